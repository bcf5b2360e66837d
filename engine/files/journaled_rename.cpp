#include "engine/files/journaled_rename.hpp"

#include <chrono>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "engine/files/maintenance_names.hpp"
#include "engine/foundation/core_failure.hpp"
#include "engine/foundation/operation_context.hpp"

namespace usbmelodrift {

namespace {

[[noreturn]] void changed() { throw CoreFailure("maintenance:changed"); }

// What an outcome event records: the device the journal holds (device numbers
// stay the plan's throughout the journal), the inode and content as measured.
Fingerprint outcome(const Fingerprint& recorded, const Fingerprint& measured) {
    Fingerprint fingerprint;
    fingerprint.identity.device = recorded.identity.device;
    fingerprint.identity.inode = measured.identity.inode;
    fingerprint.size = recorded.size;
    fingerprint.sha256 = measured.sha256;
    return fingerprint;
}

} // namespace

namespace {

// The name keys of the folder that holds `path`, listed at the first rename there.
FolderNameKeys& folderKeys(std::map<std::string, FolderNameKeys>& table, const SafeDirectory& root,
                           const std::string& path) {
    const std::string prefix = folderPrefix(path);
    auto found = table.find(prefix);
    if (found == table.end()) found = table.emplace(prefix, listFolderKeys(root, prefix)).first;
    return found->second;
}

Fingerprint withIdentity(const struct stat& info, const Fingerprint& content) {
    return Fingerprint{FileIdentity{deviceNumber(info.st_dev), static_cast<std::uint64_t>(info.st_ino)},
                       content.size, content.sha256};
}

} // namespace

FirstHash hashKeepingStamp(const SafeFD& file, std::chrono::system_clock::duration settleTime, bool statusProves,
                           OperationContext& context) {
    const auto readAt = std::chrono::system_clock::now();
    const struct stat info = file.status();
    FirstHash first{Fingerprint::make(file, true, context), std::nullopt};
    const StatusStamp weighed = StatusStamp::of(info, readAt, settleTime);
    StatusStamp kept = weighed.settled ? weighed : StatusStamp::of(info, readAt, std::chrono::seconds(0));
    if (kept.proves(file.status())) first.stamp = HeldStamp{std::move(kept), statusProves && weighed.settled};
    return first;
}

void MaintenanceJournal::holdStamp(std::size_t index, std::optional<HeldStamp> stamp) {
    if (stamps.size() < current.size()) stamps.resize(current.size());
    stamps.at(index) = std::move(stamp);
}

void MaintenanceJournal::dropStampsThatDoNotLast() {
    for (std::optional<HeldStamp>& stamp : stamps) {
        if (stamp && !stamp->lasting) stamp.reset();
    }
}

Fingerprint MaintenanceJournal::fingerprintNow(const SafeDirectory& root, std::size_t index,
                                               OperationContext& context) {
    const SafeFD file = root.openFile(current.at(index));
    if (index < stamps.size() && stamps[index]) {
        const struct stat info = file.status();
        if (stamps[index]->status.proves(info)) return withIdentity(info, fingerprints[index]);
    }
    FirstHash hashed = hashKeepingStamp(file, std::chrono::seconds(0), false, context);
    holdStamp(index, std::move(hashed.stamp));
    return std::move(hashed.fingerprint);
}

void MaintenanceJournal::rename(std::int64_t index, const std::string& to, const SafeDirectory& root,
                                OperationContext& context) {
    if (index < 0 || static_cast<std::uint64_t>(index) >= record.entries.size()) {
        throw CoreFailure("maintenance:invalidRecord");
    }
    const auto i = static_cast<std::size_t>(index);
    const std::string name = current[i];
    const Fingerprint recorded = fingerprints[i];

    // Proven by the stamp this operation holds for the file, else hashed. Every hash
    // taken here, in the verified rename (of the source and of the moved file) and in
    // the look at the moved file keeps the status stamp taken around it, at a settle
    // time of 0, and the steps that follow rely on it: the moved file and the file's
    // next rename. So a file whose status moves while its bytes do not (a chmod, a
    // touch, an extended attribute) is read once more for each such move, wherever in
    // the rename it falls. None of those stamps lasts: the final check still reads the
    // file.
    std::optional<HeldStamp> proof;
    if (i < stamps.size()) proof = std::exchange(stamps[i], std::nullopt);
    Fingerprint fresh;
    {
        const SafeFD file = root.openFile(name);
        const struct stat info = file.status();
        if (proof && proof->status.proves(info)) {
            fresh = withIdentity(info, recorded);
        } else {
            FirstHash hashed = hashKeepingStamp(file, std::chrono::seconds(0), false, context);
            fresh = std::move(hashed.fingerprint);
            proof = std::move(hashed.stamp);
        }
    }
    if (!sameFile(recorded, fresh)) changed();

    // A destination that is taken would refuse the rename after the intent is on the
    // volume and leave a pending intent behind; refuse it while nothing is written.
    // The folder's name keys are listed once per operation, not once per rename.
    FolderNameKeys& keys = folderKeys(nameKeys, root, to);
    keys.requireFree(pathComponents(to, false).back());

    append(JournalEvent::intent(index, name, to, recorded));
    std::optional<StatusStamp> moved;
    root.renameVerified(name, to, fresh, record.volatileIDs, context,
                        RenameAids{&keys, proof ? &proof->status : nullptr, &moved});

    Fingerprint after;
    {
        const SafeFD file = root.openFile(to);
        const struct stat info = file.status();
        if (moved && moved->proves(info)) {
            after = withIdentity(info, fresh);
        } else {
            FirstHash hashed = hashKeepingStamp(file, std::chrono::seconds(0), false, context);
            after = std::move(hashed.fingerprint);
            moved = hashed.stamp ? std::optional<StatusStamp>(std::move(hashed.stamp->status)) : std::nullopt;
        }
    }
    if (after.size != recorded.size || after.sha256 != fresh.sha256) changed();
    if (!record.volatileIDs && after.identity.inode != fresh.identity.inode) changed();
    append(JournalEvent::done(index, to, outcome(recorded, after)));
    // The stamp of the moved file spares the file's next rename a read, and no more:
    // carried over our own rename, it rests on a change time that rename moved, so a
    // rewrite with its times put back between the move and the look at the moved file
    // left no trace in it; taken around a hash, it rests on a status the file may have
    // taken within the last tick of its clock. It never lasts, and the final check
    // reads every file we renamed.
    if (moved) holdStamp(i, HeldStamp{std::move(*moved), false});
}

void MaintenanceJournal::checkRoot(const SafeDirectory& root, const Drive& drive) {
    const FileIdentity id = root.fd().identity();
    const std::optional<std::string> volume = drive.normalizedVolumeId();
    if (record.volatileIDs && record.volumeID) {
        // FAT and exFAT hand out new inode numbers after a remount, and the stick may
        // come back under another device number: the volume identity is the proof.
        if (volume != record.volumeID) changed();
        return;
    }
    if (id.inode != record.rootIdentity.inode) changed();
    if (record.volumeID) {
        if (volume != record.volumeID) changed();
    } else if (id.device != record.rootIdentity.device) {
        changed();
    }
}

void MaintenanceJournal::resolvePending(const SafeDirectory& root, OperationContext& context) {
    if (!pending || !pending->index || !pending->from || !pending->to) return;
    const std::int64_t index = *pending->index;
    const std::string from = *pending->from;
    const std::string to = *pending->to;
    const auto slot = static_cast<std::size_t>(index);
    const Fingerprint recorded = fingerprints.at(slot);

    const bool fromExists = root.statEntry(from).has_value();
    const bool toExists = root.statEntry(to).has_value();
    if (!fromExists && !toExists) changed();

    std::string found;
    Fingerprint measured;
    if (fromExists && toExists) {
        // A rename cut short on vfat can leave the new entry beside the old one. Only
        // when exactly one of the two is the recorded file is it known where it lies.
        std::vector<std::pair<std::string, FirstHash>> matches;
        for (const std::string& path : {from, to}) {
            try {
                FirstHash candidate = hashKeepingStamp(root.openFile(path), std::chrono::seconds(0), false, context);
                if (sameFile(recorded, candidate.fingerprint)) matches.emplace_back(path, std::move(candidate));
            } catch (const CoreFailure& failure) {
                if (failure.message == "operation:cancelled") throw;
            }
        }
        if (matches.size() != 1) changed();
        found = matches.front().first;
        measured = matches.front().second.fingerprint;
        holdStamp(slot, std::move(matches.front().second.stamp));
    } else {
        found = fromExists ? from : to;
        FirstHash first = hashKeepingStamp(root.openFile(found), std::chrono::seconds(0), false, context);
        if (!sameFile(recorded, first.fingerprint)) changed();
        measured = std::move(first.fingerprint);
        holdStamp(slot, std::move(first.stamp));
    }
    append(JournalEvent::resolved(index, found, outcome(recorded, measured)));
}

} // namespace usbmelodrift
