#pragma once

// The ID3v2.3/2.4 stage of the tag reader, on any positioned byte source, so that
// tags made in memory can be read the same way as files.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/foundation/tag_reader.hpp"

namespace usbmelodrift {

// Reads up to `count` bytes at `offset` into `buffer`; returns the number of bytes
// read (fewer near the end, 0 at the end) or -1 on a read error.
using PositionedRead =
    std::function<std::int64_t(std::uint64_t offset, std::uint8_t* buffer, std::size_t count)>;

// The largest tag body read (16 MiB); one byte more and the tag is ignored.
inline constexpr std::uint64_t maximumID3TagSize = 0x1000000;

// Reads an ID3v2 tag of version 3 or 4 at offset 0 and lets its TIT2, TPE1, TALB,
// TRCK and TPOS frames replace `metadata`'s title, artist, album, track and disc.
// `duration` and `readable` are never changed. A missing, unsupported, flagged,
// oversized or short tag leaves `metadata` as it was.
void applyID3v2Tag(const PositionedRead& read, AudioMetadata& metadata);

// The same on an open descriptor, with pread.
void applyID3v2Tag(int fd, AudioMetadata& metadata);

// Decodes an ID3v2 text frame body (encoding byte, then text) to UTF-8, without
// NUL characters at either end. Absent for an empty body, an unknown encoding or
// bytes that are not valid in the encoding. UTF-16 without a byte-order mark is
// read as big-endian.
std::optional<std::string> decodeID3Text(std::span<const std::uint8_t> body);

// The first "/"-separated piece of `text` as a base-10 integer of at least 1
// ("3/12" -> 3, "07" -> 7, "/12" -> 12); absent for "0/12", "A1", " 3" and the like.
std::optional<std::int64_t> positiveLeadingNumber(std::string_view text);
std::optional<std::int64_t> positiveLeadingNumber(std::int64_t number);

} // namespace usbmelodrift
