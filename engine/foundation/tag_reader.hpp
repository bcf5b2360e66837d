#pragma once

// Reads the tags and the duration of one open audio file. Nothing here fails:
// whatever cannot be read stays absent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace usbmelodrift {

// The values the scan copies into a Track. Not coded to JSON.
struct AudioMetadata {
    std::optional<std::string> title;
    std::optional<std::string> artist;
    std::optional<std::string> album;
    std::optional<std::int64_t> track;   // at least 1 when present
    std::optional<std::int64_t> disc;    // at least 1 when present
    std::optional<double> duration;      // seconds, finite and not negative when present
    bool readable = false;               // the audio decoder (TagLib) opened the file as audio
};

// Reads `fd` (an open, read-only regular file) in two stages: TagLib through a
// stream over the descriptor, then the ID3v2.3/2.4 tag at the start of the file,
// whose values replace TagLib's. Only positioned reads are used; the descriptor's
// offset is never touched and the descriptor stays open. `extensionHint` (lower
// case, without the dot, e.g. "mp3") helps TagLib choose the container; content
// detection is used when it does not fit.
AudioMetadata readAudioMetadata(int fd, std::string_view extensionHint = {});

} // namespace usbmelodrift
