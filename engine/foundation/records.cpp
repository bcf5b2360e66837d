/*
 * Gives the records their few behaviours: the text of a duration, the checked form of a volume id,
 * and equality and hashing of tracks. Equality and the hash read the same twelve fields, and must
 * go on doing so, because equal tracks have to hash alike. Nothing here throws for unusable
 * values; they turn into a dash or an absent result.
 */
#include "engine/foundation/records.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

#include "engine/foundation/unicode_text.hpp"

// Texts compare byte for byte: file names on Linux are bytes, so two names that
// are canonically equal but stored differently are different files.

namespace usbmelodrift {

std::string Track::durationText() const {
    static const std::string unknown = "\u2014";
    if (!durationSeconds) return unknown;
    const double seconds = *durationSeconds;
    // 2^63: the first value that no longer fits a signed 64-bit whole number.
    if (!std::isfinite(seconds) || seconds < 0 || seconds >= 9223372036854775808.0) return unknown;
    // The fraction is dropped, not rounded, and hours are not split off: 125.9 gives "2:05" and
    // 3600 gives "60:00".
    const auto whole = static_cast<long long>(std::trunc(seconds));
    char text[48];
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    return text;
}

namespace {

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace

bool isUUIDText(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t index = 0; index < text.size(); ++index) {
        // The hyphens stand after 8, 12, 16 and 20 digits, which with the earlier hyphens makes
        // the indexes 8, 13, 18 and 23.
        const bool hyphenPlace = index == 8 || index == 13 || index == 18 || index == 23;
        if (hyphenPlace ? text[index] != '-' : !isHexDigit(text[index])) return false;
    }
    return true;
}

std::optional<std::string> Drive::normalizedVolumeId() const {
    static constexpr std::string_view prefix = "macos:volume:";
    if (!volumeId) return std::nullopt;
    // The lowered copy is both checked and returned, so ids that differ only in letter case give
    // the same result.
    const std::string lowered = lowerCased(*volumeId);
    if (lowered.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    // A view into `lowered`, which must therefore stay alive and unchanged until the checks are
    // done.
    const std::string_view uuid = std::string_view(lowered).substr(prefix.size());
    if (!isUUIDText(uuid)) return std::nullopt;
    if (uuid == "00000000-0000-0000-0000-000000000000") return std::nullopt;
    return lowered;
}

bool operator==(const Track& a, const Track& b) {
    // Optional<double> compares by value: 0 equals -0, NaN equals nothing.
    return a.id == b.id && a.path == b.path && a.relativePath == b.relativePath && a.fileName == b.fileName &&
           a.fileExtension == b.fileExtension && a.sizeBytes == b.sizeBytes && a.title == b.title &&
           a.artist == b.artist && a.album == b.album && a.trackNumber == b.trackNumber &&
           a.discNumber == b.discNumber && a.durationSeconds == b.durationSeconds;
}

namespace {

void combine(std::size_t& seed, std::size_t value) {
    // The shifts of the old seed make the order of the calls matter, so a text moved from title to
    // artist normally changes the hash.
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

void combineText(std::size_t& seed, const std::string& text) {
    combine(seed, std::hash<std::string>{}(text));
}

} // namespace

// A field added to operator== may be left out here at the cost of collisions, but a field hashed
// here and not compared there would break lookups.
std::size_t TrackHash::operator()(const Track& track) const {
    std::size_t seed = 0;
    combineText(seed, track.id);
    combineText(seed, track.path);
    combineText(seed, track.relativePath);
    combineText(seed, track.fileName);
    combineText(seed, track.fileExtension);
    combine(seed, std::hash<std::uint64_t>{}(track.sizeBytes));
    for (const auto* text : {&track.title, &track.artist, &track.album}) {
        // The presence mark separates an absent text from an empty one: absent mixes in 0 only,
        // empty mixes in 1 and then the hash of the empty text.
        combine(seed, text->has_value() ? 1 : 0);
        if (*text) combineText(seed, **text);
    }
    for (const auto* number : {&track.trackNumber, &track.discNumber}) {
        combine(seed, number->has_value() ? 1 : 0);
        if (*number) combine(seed, std::hash<std::int64_t>{}(**number));
    }
    combine(seed, track.durationSeconds.has_value() ? 1 : 0);
    if (track.durationSeconds) {
        // 0 and -0 compare equal but have different bits, so both are hashed as 0.0.
        const double duration = *track.durationSeconds == 0 ? 0.0 : *track.durationSeconds;
        std::uint64_t bits = 0;
        std::memcpy(&bits, &duration, sizeof bits);
        combine(seed, std::hash<std::uint64_t>{}(bits));
    }
    return seed;
}

} // namespace usbmelodrift
