#include "engine/files/journal_storage.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "engine/foundation/core_failure.hpp"
#include "engine/foundation/records_json.hpp"
#include "engine/foundation/syscalls.hpp"

namespace usbmelodrift {

namespace {

[[noreturn]] void invalidRecord() { throw CoreFailure("maintenance:invalidRecord"); }
[[noreturn]] void tooLarge() { throw CoreFailure("maintenance:journalTooLarge"); }

void flush(int fd) {
    if (sys::fsync(fd) != 0) throw CoreFailure("Could not flush file changes to the device.");
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexOrHyphen(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
}

// A strict prefix (the empty text included) of `whole`: what an interrupted write
// of `whole` into a new file leaves behind.
bool isStrictPrefix(std::string_view part, std::string_view whole) {
    return part.size() < whole.size() && whole.starts_with(part);
}

// The names of a maintenance folder other than "format".
std::vector<std::string> planNames(const SafeDirectory& folder) {
    std::vector<std::string> names = folder.list();
    std::erase(names, std::string(maintenanceFormatFileName));
    return names;
}

// The value of the first eight characters of a name when they read as a decimal
// integer with an optional sign.
std::optional<std::int64_t> leadingNumber(std::string_view name) {
    std::string_view text = name.substr(0, 8);
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !std::all_of(text.begin(), text.end(), isDigit)) return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) value = value * 10 + (c - '0');
    return negative ? -value : value;
}

std::int32_t writeDeviceOf(const SafeDirectory& folder) {
    if (!folder.writeDevice()) throw CoreFailure("Write target was not validated.");
    return *folder.writeDevice();
}

void writeNewFile(const SafeDirectory& folder, std::string_view name, std::string_view bytes,
                  std::int32_t device) {
    SafeFD file = folder.createFile(name);
    file.writeAll(bytes, device);
    flush(file.raw());
    flush(folder.fd().raw());
}

// Replays one segment's lines into the journal. A line that cannot be decoded or
// does not continue the chain is tolerated only as the segment's last line: a power
// loss can leave stale bytes ending in a line feed after the last durable line, and
// every operation appends to a segment of its own, so nothing is ever written after
// such a line. Since the chain head is not advanced past it, a line of a later
// segment that does follow it must chain to the line before it.
void replaySegment(MaintenanceJournal& journal, std::string_view data) {
    std::size_t start = 0;
    while (true) {
        const std::size_t end = data.find('\n', start);
        if (end == std::string_view::npos) return; // an unterminated tail enters nothing
        const std::string_view line = data.substr(start, end - start);
        const bool lastLine = data.find('\n', end + 1) == std::string_view::npos;
        std::optional<JournalLine> decoded;
        try {
            decoded = decodeJournalLine(line);
        } catch (const std::exception&) {
            if (lastLine) return;
            throw;
        }
        if (decoded->previous != journal.digest) {
            if (lastLine) return;
            invalidRecord();
        }
        journal.apply(decoded->value);
        journal.digest = sha256Hex(line);
        start = end + 1;
    }
}

} // namespace

std::string segmentFileName(std::int64_t number) {
    char name[40];
    std::snprintf(name, sizeof name, "events-%08lld.jsonl", static_cast<long long>(number));
    return name;
}

bool isPlanFolderName(std::string_view name) {
    if (name.size() != 8 + 1 + 36) return false;
    if (!std::all_of(name.begin(), name.begin() + 8, isDigit)) return false;
    if (name[8] != '-') return false;
    return std::all_of(name.begin() + 9, name.end(), isHexOrHyphen);
}

std::string MaintenanceJournal::planFolderName(std::int64_t number, std::string_view token) {
    // A ninth digit would make a name the loader refuses, blocking every later load.
    if (number < 0 || number > maxPlanNumber) tooLarge();
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%08lld-", static_cast<long long>(number));
    return prefix + std::string(token);
}

std::optional<SafeDirectory> MaintenanceJournal::maintenanceFolder(const SafeDirectory& root,
                                                                   bool create) {
    const auto entry = root.statEntry(maintenanceFolderName);
    if (!entry) {
        if (!create) return std::nullopt;
        SafeDirectory folder = root.createDirectory(maintenanceFolderName);
        writeNewFile(folder, maintenanceFormatFileName, maintenanceHeader, writeDeviceOf(root));
        return folder;
    }
    if (!S_ISDIR(entry->st_mode)) invalidRecord();
    SafeDirectory folder = root.openDirectory(maintenanceFolderName);

    // Interrupted right after the folder was made: no "format" and nothing else yet.
    // That is this engine's own unfinished creation, not another engine's record.
    if (!folder.statEntry(maintenanceFormatFileName) && folder.list().empty()) {
        if (create) {
            writeNewFile(folder, maintenanceFormatFileName, maintenanceHeader,
                         writeDeviceOf(root));
        }
        return folder;
    }
    const std::string format = folder.openFile(maintenanceFormatFileName).readAll(formatReadLimit);
    // An empty or partly written "format" is likewise our own interrupted creation.
    if (format == maintenanceHeader || isStrictPrefix(format, maintenanceHeader)) return folder;
    throw CoreFailure(
        "This folder contains a recovery record from another engine. Restore it with the previous "
        "build before saving a new order.");
}

MaintenanceJournal MaintenanceJournal::create(const SafeDirectory& root,
                                              const MaintenanceRecord& record) {
    record.validate();
    SafeDirectory folder = *maintenanceFolder(root, true);
    const std::vector<std::string> names = planNames(folder);
    if (static_cast<std::int64_t>(names.size()) > maxPlanFolders - 1) tooLarge();

    std::optional<std::int64_t> largest;
    for (const auto& name : names) {
        if (auto value = leadingNumber(name)) largest = std::max(largest.value_or(*value), *value);
    }
    // A stray negative name must not lead to a name the loader cannot read.
    const std::int64_t number = largest ? std::max<std::int64_t>(*largest + 1, 0) : 0;
    SafeDirectory plan = folder.createDirectory(planFolderName(number, record.token));

    const std::string bytes = encodeMaintenanceRecord(record);
    if (static_cast<std::int64_t>(bytes.size()) > maxRecordBytes) tooLarge();
    const std::int32_t device = writeDeviceOf(root);
    writeNewFile(plan, maintenanceRecordFileName, bytes, device);
    writeNewFile(plan, maintenanceReadyFileName, sha256Hex(bytes), device);
    return MaintenanceJournal(record, std::move(plan), bytes);
}

std::optional<MaintenanceJournal> MaintenanceJournal::load(const SafeDirectory& root) {
    std::optional<SafeDirectory> folder = maintenanceFolder(root, false);
    if (!folder) return std::nullopt;
    std::vector<std::string> names = planNames(*folder);
    if (static_cast<std::int64_t>(names.size()) > maxPlanFolders) invalidRecord();
    for (const auto& name : names) {
        if (!isPlanFolderName(name)) invalidRecord();
    }
    std::sort(names.begin(), names.end());

    std::optional<MaintenanceJournal> previous;
    for (const auto& name : names) {
        SafeDirectory plan = folder->openDirectory(name);
        if (!plan.statEntry(maintenanceReadyFileName)) continue;
        const std::string recordBytes = plan.openFile(maintenanceRecordFileName).readAll(maxJournalBytes);
        const std::string ready = plan.openFile(maintenanceReadyFileName).readAll(readyReadLimit);
        const std::string expected = sha256Hex(recordBytes);
        if (ready != expected) {
            // "ready" interrupted while being written: the plan folder never became ready.
            if (isStrictPrefix(ready, expected)) continue;
            invalidRecord();
        }
        MaintenanceRecord record = decodeMaintenanceRecord(recordBytes);
        record.validate();
        MaintenanceJournal journal(std::move(record), plan, recordBytes);

        std::vector<std::string> segmentNames = plan.list();
        std::erase_if(segmentNames, [](const std::string& entry) { return !entry.starts_with("events-"); });
        std::sort(segmentNames.begin(), segmentNames.end());
        if (static_cast<std::int64_t>(segmentNames.size()) > maxSegments) tooLarge();
        for (std::size_t c = 0; c < segmentNames.size(); ++c) {
            if (segmentNames[c] != segmentFileName(static_cast<std::int64_t>(c))) invalidRecord();
            SafeFD segment = plan.openFile(segmentNames[c]);
            if (segment.status().st_nlink != 1) invalidRecord();
            const std::string data = segment.readAll(maxJournalBytes - journal.bytes);
            journal.bytes += static_cast<std::int64_t>(data.size());
            replaySegment(journal, data);
        }
        journal.segments = static_cast<std::int64_t>(segmentNames.size());

        if (previous && previous->state == "incomplete") invalidRecord();
        previous = std::move(journal);
    }
    return previous;
}

void MaintenanceJournal::append(const JournalEvent& event) {
    const SafeDirectory reopened(directory.path(), std::nullopt, false);
    if (reopened.fd().identity() != directory.fd().identity()) {
        throw CoreFailure("maintenance:changed");
    }
    // A line the state machine refuses would make every later load of this plan
    // fail, so it never reaches the volume.
    check(event);

    if (!writer) {
        if (segments > maxSegments - 1) tooLarge();
        writer = directory.createFile(segmentFileName(segments));
        ++segments;
        flush(writer->raw());
        flush(directory.fd().raw());
    }

    std::string line = encodeJournalLine(JournalLine{digest, event});
    const auto lineBytes = static_cast<std::int64_t>(line.size());
    if (bytes + lineBytes + 1 > maxJournalBytes) tooLarge();
    line.push_back('\n');
    writer->writeAll(line, writeDeviceOf(directory));
    flush(writer->raw());

    apply(event);
    line.pop_back();
    digest = sha256Hex(line);
    bytes += lineBytes + 1;
}

} // namespace usbmelodrift
