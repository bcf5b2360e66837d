#pragma once

// Turns a music folder into the list of its audio files, walking it through
// link-proof folder descriptors.

#include <cstddef>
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
    // Threads that read tags; 0 takes the number of cores, at most 8. With 1 every
    // file is read on the calling thread at its place in the walk. The result never
    // depends on this number.
    std::size_t tagReaders = 0;
    // Files found before the first reader thread starts: a folder smaller than this
    // is read on the calling thread alone, as starting threads would cost more.
    std::size_t filesBeforeReaders = 32;
};

// The tag readers a scan uses when its limits do not say: the cores, at most 8.
std::size_t defaultTagReaders();

// Scans `rootPath` (absolute) and returns its audio files ordered by lower-cased
// NFC relative path, then by the unchanged relative path. The folders are walked on
// the calling thread, in listing order; the tags of the files found are read on a
// few threads at once and taken back in walk order, so tracks, warnings and failures
// come out as one serial walk would give them. A name that is not valid UTF-8 is
// passed over with the warning "Skipped a name that cannot be represented as
// Unicode: " + its relative path, its invalid bytes written as \xNN.
// Publishes its progress (phase "scanning", no total) on `context` as it enters each
// folder and every 250 audio files: the files taken back so far and the folder.
// Fails with a CoreFailure when the root cannot be opened or listed, on cancellation
// ("operation:cancelled", seen by every reader before its next file) and with
// "The library exceeds 100,000 audio files.".
ScanResult scanLibrary(const std::string& rootPath, OperationContext& context);
ScanResult scanLibrary(const std::string& rootPath, OperationContext& context,
                       const ScanLimits& limits);

} // namespace usbmelodrift
