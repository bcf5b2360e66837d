#pragma once

// The renaming journal's records as they lie on the volume: the plan record of
// one renaming, the events of its log and the hash-chained event lines, with the
// exact bytes of each. Digests are taken over these bytes as stored, so a reader
// never re-encodes what it has read.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/fingerprint.hpp"

namespace usbmelodrift {

// Most files one renaming may hold: a plan of more is refused, and so is a record.
inline constexpr std::size_t maximumMaintenanceFiles = 10000;

// The 41 bytes of the maintenance folder's "format" file.
inline constexpr std::string_view maintenanceHeader = "USB Melodrift Quill maintenance format 1\n";

// The plan of one in-place renaming.
struct MaintenanceRecord {
    // One file of the plan. All four paths are relative to the root and share
    // one parent folder.
    struct Entry {
        std::string from;
        std::string to;
        std::string temporary;
        std::string undo;
        Fingerprint fingerprint;
    };

    std::int64_t format = 1;
    std::string token;
    FileIdentity rootIdentity;
    std::optional<std::string> volumeID;
    bool volatileIDs = false;
    std::vector<Entry> entries;

    // Fails with "maintenance:invalidRecord" for every broken rule of the plan,
    // or with "Unsafe path." when a path of an entry breaks the path rules.
    void validate() const;
};

// One event of the journal. Which members an event carries depends on its name.
struct JournalEvent {
    std::string event; // "intent", "done", "resolved", "restoring", "complete", "restored"
    std::optional<std::int64_t> index;
    std::optional<std::string> from;
    std::optional<std::string> to;
    std::optional<Fingerprint> fingerprint;

    static JournalEvent intent(std::int64_t index, std::string from, std::string to,
                               Fingerprint fingerprint);
    static JournalEvent done(std::int64_t index, std::string to, Fingerprint fingerprint);
    static JournalEvent resolved(std::int64_t index, std::string to, Fingerprint fingerprint);
    static JournalEvent named(std::string event); // "restoring", "complete", "restored"
};

// One line of an event segment: the chain head before it and the event.
struct JournalLine {
    std::string previous;
    JournalEvent value;
};

// The temporary and undo names of entry `index` of the plan `token`:
// ".usb-melodrift-" + token + "-" + index + ".tmp" / ".undo".
std::string maintenanceTemporaryName(std::string_view token, std::int64_t index);
std::string maintenanceUndoName(std::string_view token, std::int64_t index);

// Exact bytes: compact, members sorted by key, absent members left out, "/"
// written as "\/", no line feed after the object.
std::string encodeMaintenanceRecord(const MaintenanceRecord& record);
std::string encodeJournalLine(const JournalLine& line); // without its line feed

// Strict readers: any member order and whitespace, unknown members ignored, a
// missing or null optional member read as absent; a missing required member or a
// value of the wrong type fails with the decoder's own failure.
MaintenanceRecord decodeMaintenanceRecord(std::string_view bytes);
JournalLine decodeJournalLine(std::string_view bytes);

} // namespace usbmelodrift
