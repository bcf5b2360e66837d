/*
 * Keeps the state of one rename plan in memory: where each file lies now, its last known
 * fingerprint, at most one pending intent, and how far the plan has come. Every event passes
 * check, which throws before anything is altered, and then apply, which moves the state on. Going
 * forward, a file travels from its origin over a temporary name to its target; once "restoring" is
 * recorded, it travels over an undo name back to the origin.
 */
#include "engine/files/maintenance_journal.hpp"

#include <utility>

#include "engine/foundation/core_failure.hpp"

namespace usbmelodrift {

namespace {

[[noreturn]] void refuse() { throw CoreFailure("maintenance:invalidRecord"); }

void require(bool condition) {
    if (!condition) refuse();
}

// "done" and "resolved" may carry a new inode: the file was moved, and on some
// volumes a move hands out a new one.
bool sameExceptInode(const Fingerprint& a, const Fingerprint& b) {
    return a.identity.device == b.identity.device && a.size == b.size && a.sha256 == b.sha256;
}

} // namespace

// The digest of the record's bytes starts the hash chain, so the first journal line must name it
// as its predecessor.
MaintenanceJournal::MaintenanceJournal(MaintenanceRecord plan, SafeDirectory folder,
                                       std::string_view recordData)
    : record(std::move(plan)),
      directory(std::move(folder)),
      state("incomplete"),
      digest(sha256Hex(recordData)),
      bytes(static_cast<std::int64_t>(recordData.size())) {
    current.reserve(record.entries.size());
    fingerprints.reserve(record.entries.size());
    for (const auto& entry : record.entries) {
        current.push_back(entry.from);
        fingerprints.push_back(entry.fingerprint);
        // An entry whose two names are equal is at its target from the start; three entries with
        // one such give a count of 2.
        if (entry.from != entry.to) ++awayFromTarget;
    }
}

void MaintenanceJournal::check(const JournalEvent& event) const {
    // "restored" is final, while "complete" may still be followed by "restoring".
    require(state != "restored");

    const auto indexed = [&]() -> std::size_t {
        require(event.index.has_value());
        require(*event.index >= 0 &&
                static_cast<std::uint64_t>(*event.index) < record.entries.size());
        return static_cast<std::size_t>(*event.index);
    };

    if (event.event == "intent") {
        require(!pending && state == "incomplete");
        const std::size_t i = indexed();
        require(event.from && event.to && event.fingerprint);
        require(current[i] == *event.from);
        require(*event.fingerprint == fingerprints[i]);
        const auto& entry = record.entries[i];
        const std::string& from = *event.from;
        const std::string& to = *event.to;
        if (!restoring) {
            require((from == entry.from && to == entry.temporary && entry.from != entry.to) ||
                    (from == entry.temporary && to == entry.to));
        } else {
            // A restore may begin with the file at its temporary or its target name; a file
            // already at its origin is refused.
            require((from != entry.from && from != entry.undo && to == entry.undo) ||
                    (from == entry.undo && to == entry.from));
        }
        return;
    }

    if (event.event == "done" || event.event == "resolved") {
        require(pending.has_value() && pending->index.has_value());
        const std::size_t i = indexed();
        require(*event.index == *pending->index);
        require(event.to && event.fingerprint);
        require(sameExceptInode(*event.fingerprint, fingerprints[i]));
        const bool atTarget = pending->to && *event.to == *pending->to;
        const bool atSource = pending->from && *event.to == *pending->from;
        // An interrupted rename may never have happened, so "resolved" may also name the source.
        require(event.event == "done" ? atTarget : (atTarget || atSource));
        return;
    }

    if (event.event == "restoring") {
        require(!pending);
        return;
    }

    if (event.event == "complete") {
        require(!pending && !restoring);
        require(awayFromTarget == 0);
        return;
    }

    if (event.event == "restored") {
        require(!pending && restoring);
        require(awayFromOrigin == 0);
        return;
    }

    refuse();
}

void MaintenanceJournal::apply(const JournalEvent& event) {
    check(event);
    if (event.event == "intent") {
        pending = event;
    } else if (event.event == "done" || event.event == "resolved") {
        const auto i = static_cast<std::size_t>(*event.index);
        const auto& entry = record.entries[i];
        // Each difference is -1, 0 or 1. Temporary to target gives 0 - 1 = -1 here; a file
        // resolved at its source changes neither count.
        awayFromTarget += (*event.to != entry.to) - (current[i] != entry.to);
        awayFromOrigin += (*event.to != entry.from) - (current[i] != entry.from);
        current[i] = *event.to;
        fingerprints[i] = *event.fingerprint;
        pending.reset();
    } else if (event.event == "restoring") {
        restoring = true;
        // Reopens a completed plan, since check accepts intents only while the state is
        // "incomplete".
        state = "incomplete";
    } else if (event.event == "complete") {
        state = "complete";
    } else {
        state = "restored";
    }
}

bool MaintenanceJournal::sameFile(const Fingerprint& recorded, const Fingerprint& measured) const {
    if (recorded.size != measured.size || recorded.sha256 != measured.sha256) return false;
    // Where inode numbers are volatile, size and hash alone decide.
    return record.volatileIDs || recorded.identity.inode == measured.identity.inode;
}

} // namespace usbmelodrift
