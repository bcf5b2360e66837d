#pragma once

// Names and limits of the maintenance journal on the volume. The operations that
// create, load and append are MaintenanceJournal's (maintenance_journal.hpp).

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/files/maintenance_journal.hpp"

namespace usbmelodrift {

inline constexpr std::string_view maintenanceFolderName = ".usb-melodrift-maintenance";
inline constexpr std::string_view maintenanceFormatFileName = "format";
inline constexpr std::string_view maintenanceRecordFileName = "record.json";
inline constexpr std::string_view maintenanceReadyFileName = "ready";

// Every byte of one journal: "record.json", all segments and any unterminated tail.
inline constexpr std::int64_t maxJournalBytes = 67'108'864;
// "record.json" as written by create.
inline constexpr std::int64_t maxRecordBytes = 33'554'431;
// Plan folders of a maintenance folder, and event segments of a plan folder.
inline constexpr std::int64_t maxPlanFolders = 1024;
inline constexpr std::int64_t maxSegments = 1024;
// The largest plan number that "%08d-" writes in eight digits.
inline constexpr std::int64_t maxPlanNumber = 99'999'999;

inline constexpr std::int64_t formatReadLimit = 128;
inline constexpr std::int64_t readyReadLimit = 64;

// "events-%08d.jsonl".
std::string segmentFileName(std::int64_t number);

// True for names of the form "^[0-9]{8}-[A-Fa-f0-9-]{36}$".
bool isPlanFolderName(std::string_view name);

} // namespace usbmelodrift
