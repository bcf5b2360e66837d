#pragma once

// Turns a music folder into the list of its audio files, walking it through
// link-proof folder descriptors.

#include <cstdint>
#include <string>

#include "engine/foundation/operation_context.hpp"
#include "engine/foundation/records.hpp"

namespace usbmelodrift {

// The fixed first warning of every scan result.
inline constexpr const char* scanNoticeWarning =
    "The file listing does not indicate raw FAT order or your player's actual playback order.";

// The bounds of one scan. Only tests pass other values than these.
struct ScanLimits {
    std::int64_t maximumDepth = 64;       // a folder deeper than this is not read
    std::size_t maximumTracks = 100000;   // one audio file more fails the scan
    std::size_t maximumWarnings = 100;    // the opening notice included
};

// Scans `rootPath` (absolute) and returns its audio files ordered by lower-cased
// NFC relative path, then by the unchanged relative path. Fails with a CoreFailure
// when the root cannot be opened or listed, on cancellation ("operation:cancelled")
// and with "The library exceeds 100,000 audio files.".
ScanResult scanLibrary(const std::string& rootPath, OperationContext& context);
ScanResult scanLibrary(const std::string& rootPath, OperationContext& context,
                       const ScanLimits& limits);

} // namespace usbmelodrift
