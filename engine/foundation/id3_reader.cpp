/*
 * Reads the ID3v2 tag at the start of a byte source into the audio metadata. The tag header is
 * checked, the whole body is loaded into memory, and its frames are walked in order, the text of
 * the wanted ones being decoded to UTF-8. The checks on header and body come before the first
 * field is written, so a tag refused there changes nothing, while a bad frame size ends the walk
 * but keeps what earlier frames set. The descriptor form only wraps its reads as a byte source, so
 * both forms share one parser.
 */
#include "engine/foundation/id3_reader.hpp"

#include <charconv>
#include <cstring>
#include <vector>

#include "engine/foundation/syscalls.hpp"

namespace usbmelodrift {
namespace {

// Also the offset of the tag body. Frame headers are 10 bytes long too, but the frame walk writes
// that number out itself and does not follow this constant.
constexpr std::uint64_t headerSize = 10;

// Fills `count` bytes at `offset`; false on an error or when the source ends first.
// A source that returns part of a request is asked again for the rest.
bool readExactly(const PositionedRead& read, std::uint64_t offset, std::uint8_t* buffer,
                 std::uint64_t count) {
    std::uint64_t done = 0;
    while (done < count) {
        const std::int64_t got = read(offset + done, buffer + done, count - done);
        // Zero has to stop the loop as well as an error, since `done` would otherwise never
        // advance.
        if (got <= 0) return false;
        done += static_cast<std::uint64_t>(got);
    }
    return true;
}

// Joins four groups of 7 bits, so the result is below 2^28. The top bit of each byte is masked
// off, not checked. Bytes 00 00 02 01 give 2 * 128 + 1 = 257.
std::uint64_t synchsafe(const std::uint8_t* bytes) {
    return (std::uint64_t{bytes[0] & 0x7fu} << 21) | (std::uint64_t{bytes[1] & 0x7fu} << 14) |
           (std::uint64_t{bytes[2] & 0x7fu} << 7) | std::uint64_t{bytes[3] & 0x7fu};
}

std::uint64_t bigEndian32(const std::uint8_t* bytes) {
    return (std::uint64_t{bytes[0]} << 24) | (std::uint64_t{bytes[1]} << 16) |
           (std::uint64_t{bytes[2]} << 8) | std::uint64_t{bytes[3]};
}

// Checks nothing itself: a surrogate would be encoded like any other three-byte value, so callers
// must pass scalar values only. U+00E9 becomes 0xc0 | 3 = c3, then 0x80 | 0x29 = a9.
void appendUTF8(std::string& text, char32_t scalar) {
    if (scalar < 0x80) {
        text.push_back(static_cast<char>(scalar));
    } else if (scalar < 0x800) {
        text.push_back(static_cast<char>(0xc0 | (scalar >> 6)));
        text.push_back(static_cast<char>(0x80 | (scalar & 0x3f)));
    } else if (scalar < 0x10000) {
        text.push_back(static_cast<char>(0xe0 | (scalar >> 12)));
        text.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3f)));
        text.push_back(static_cast<char>(0x80 | (scalar & 0x3f)));
    } else {
        text.push_back(static_cast<char>(0xf0 | (scalar >> 18)));
        text.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3f)));
        text.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3f)));
        text.push_back(static_cast<char>(0x80 | (scalar & 0x3f)));
    }
}

// Cannot fail, because each Latin-1 byte is its own code point. Bytes from 0x80 up grow to two, so
// the reserved size is only a lower bound.
std::string latin1ToUTF8(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::uint8_t byte : bytes) appendUTF8(text, byte);
    return text;
}

std::optional<std::string> utf16ToUTF8(std::span<const std::uint8_t> bytes, bool bigEndian) {
    // An even length is what keeps the second byte read by `unitAt` in range.
    if (bytes.size() % 2 != 0) return std::nullopt;
    std::string text;
    text.reserve(bytes.size());
    const auto unitAt = [&](std::size_t i) -> char32_t {
        return bigEndian ? char32_t(bytes[i] << 8 | bytes[i + 1])
                         : char32_t(bytes[i + 1] << 8 | bytes[i]);
    };
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        const char32_t unit = unitAt(i);
        if (unit >= 0xd800 && unit <= 0xdbff) {
            if (i + 2 >= bytes.size()) return std::nullopt;
            const char32_t low = unitAt(i + 2);
            if (low < 0xdc00 || low > 0xdfff) return std::nullopt;
            // A pair carries 10 bits in each half: d83d de00 gives 0x10000 + 0xf400 + 0x200 =
            // U+1F600.
            appendUTF8(text, 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00));
            i += 2;
        } else if (unit >= 0xdc00 && unit <= 0xdfff) {
            return std::nullopt;
        } else {
            appendUTF8(text, unit);
        }
    }
    return text;
}

bool isValidUTF8(std::span<const std::uint8_t> bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t lead = bytes[i];
        std::size_t length;
        char32_t scalar;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xc2 && lead <= 0xdf) {
            // Leads 0xc0 and 0xc1 could only begin overlong forms of ASCII, so they are refused as
            // leads and the overlong test below needs no case for two bytes.
            length = 2;
            scalar = lead & 0x1f;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            length = 3;
            scalar = lead & 0x0f;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            length = 4;
            scalar = lead & 0x07;
        } else {
            return false;
        }
        if (bytes.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((bytes[i + k] & 0xc0) != 0x80) return false;
            scalar = (scalar << 6) | (bytes[i + k] & 0x3f);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((length == 3 && scalar < 0x800) || (length == 4 && scalar < 0x10000) ||
            (scalar >= 0xd800 && scalar <= 0xdfff) || scalar > 0x10ffff)
            return false;
        i += length;
    }
    return true;
}

std::string trimNULs(std::string text) {
    const auto first = text.find_first_not_of('\0');
    // Text of nothing but NULs becomes an empty string, not an absent one, so such a frame still
    // replaces its field.
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of('\0');
    return text.substr(first, last - first + 1);
}

} // namespace

std::optional<std::string> decodeID3Text(std::span<const std::uint8_t> body) {
    if (body.empty()) return std::nullopt;
    const auto bytes = body.subspan(1);
    std::optional<std::string> text;
    switch (body[0]) {
    case 0:
        text = latin1ToUTF8(bytes);
        break;
    case 1:
        // The mark chooses the byte order and is then cut off, or it would appear in the text as
        // U+FEFF.
        if (bytes.size() >= 2 && bytes[0] == 0xff && bytes[1] == 0xfe) {
            text = utf16ToUTF8(bytes.subspan(2), false);
        } else if (bytes.size() >= 2 && bytes[0] == 0xfe && bytes[1] == 0xff) {
            text = utf16ToUTF8(bytes.subspan(2), true);
        } else {
            text = utf16ToUTF8(bytes, true);
        }
        break;
    case 2:
        text = utf16ToUTF8(bytes, true);
        break;
    case 3:
        if (isValidUTF8(bytes)) text = std::string(bytes.begin(), bytes.end());
        break;
    default:
        return std::nullopt;
    }
    if (!text) return std::nullopt;
    // NULs are trimmed only after decoding, because in UTF-16 a zero byte is often half of an
    // ordinary character.
    return trimNULs(std::move(*text));
}

std::optional<std::int64_t> positiveLeadingNumber(std::string_view text) {
    std::string_view piece;
    std::size_t start = 0;
    // Empty pieces are passed over: for "//7/9" `start` moves from 0 to 1 to 2, and the piece is
    // "7".
    while (start <= text.size()) {
        const std::size_t slash = text.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? text.size() : slash;
        if (end > start) {
            piece = text.substr(start, end - start);
            break;
        }
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    if (piece.empty()) return std::nullopt;

    // An optional sign, then decimal digits only; from_chars alone takes no "+".
    bool negative = false;
    if (piece.front() == '+' || piece.front() == '-') {
        negative = piece.front() == '-';
        piece.remove_prefix(1);
    }
    // Refuses a lone sign and a second one, as in "+-3".
    if (piece.empty() || piece.front() == '+' || piece.front() == '-') return std::nullopt;
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), magnitude);
    // The parse must use up the whole piece: "12a" stops at the "a" and is refused. Numbers too
    // large for 64 bits arrive here as an error.
    if (error != std::errc{} || end != piece.data() + piece.size()) return std::nullopt;
    // Negative values within range are below 1 anyway; only range matters for them.
    if (negative) return std::nullopt;
    if (magnitude < 1 || magnitude > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

std::optional<std::int64_t> positiveLeadingNumber(std::int64_t number) {
    if (number < 1) return std::nullopt;
    return number;
}

void applyID3v2Tag(const PositionedRead& read, AudioMetadata& metadata) {
    std::uint8_t header[headerSize];
    if (!readExactly(read, 0, header, headerSize)) return;
    if (header[0] != 'I' || header[1] != 'D' || header[2] != '3') return;
    const std::uint8_t version = header[3];
    if (version != 3 && version != 4) return;
    // Unsynchronisation (0x80) and an extended header (0x40) are not supported.
    if (header[5] > 0x3f) return;

    const std::uint64_t tagSize = synchsafe(header + 6);
    // Tested before the allocation, as the four size bytes can claim almost 256 MiB.
    if (tagSize > maximumID3TagSize) return;
    std::vector<std::uint8_t> body(tagSize, 0);
    if (tagSize > 0 && !readExactly(read, headerSize, body.data(), tagSize)) return;

    std::uint64_t pos = 0;
    while (pos + 10 <= tagSize) {
        const std::uint8_t* frame = body.data() + pos;
        // Version 4 stores frame sizes in 7-bit groups, version 3 as plain integers: 00 00 02 01
        // means 257 in the first and 513 in the second.
        const std::uint64_t frameSize = version == 4 ? synchsafe(frame + 4) : bigEndian32(frame + 4);
        // The loop condition guarantees room for the frame header, so the subtraction cannot wrap.
        // Zero bytes used as padding after the last frame read as size 0 and end the walk here.
        if (frameSize == 0 || frameSize > tagSize - pos - 10) break;

        // A frame with any flag set is stepped over, not decoded; its size is still used to reach
        // the next one.
        if (frame[8] == 0 && frame[9] == 0) {
            const std::string_view id(reinterpret_cast<const char*>(frame), 4);
            const bool wanted = id == "TIT2" || id == "TPE1" || id == "TALB" || id == "TRCK" ||
                                id == "TPOS";
            if (wanted) {
                const auto text = decodeID3Text(
                    std::span<const std::uint8_t>(frame + 10, static_cast<std::size_t>(frameSize)));
                if (text) {
                    // When a frame occurs twice the later one wins. A TRCK or TPOS text without a
                    // usable number clears the field instead of leaving the earlier value.
                    if (id == "TIT2") metadata.title = *text;
                    else if (id == "TPE1") metadata.artist = *text;
                    else if (id == "TALB") metadata.album = *text;
                    else if (id == "TRCK") metadata.track = positiveLeadingNumber(*text);
                    else metadata.disc = positiveLeadingNumber(*text);
                }
            }
        }
        pos += 10 + frameSize;
    }
}

// The descriptor is borrowed: it is not closed here, and it must stay open until the call returns.
void applyID3v2Tag(int fd, AudioMetadata& metadata) {
    const PositionedRead read = [fd](std::uint64_t offset, std::uint8_t* buffer,
                                     std::size_t count) -> std::int64_t {
        return sys::pread(fd, buffer, count, static_cast<off_t>(offset));
    };
    applyID3v2Tag(read, metadata);
}

} // namespace usbmelodrift
