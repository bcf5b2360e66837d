#include "engine/foundation/ordering.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <limits>
#include <numeric>

#include "engine/foundation/core_failure.hpp"
#include "engine/foundation/file_names.hpp"
#include "engine/foundation/parallel_parts.hpp"
#include "engine/foundation/unicode_text.hpp"

namespace usbmelodrift {
namespace {

using Scalars = std::vector<char32_t>;

bool isASCIIDigit(unsigned char byte) { return byte >= '0' && byte <= '9'; }

// A natural-comparison key is the text lower-cased, in bytes that compare as its
// scalars do; an ASCII digit is a byte of its own, so digit runs are found in the
// bytes as in the scalars.
void appendNaturalKey(std::string& key, std::string_view text) {
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        for (const char c : text) key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        return;
    }
    // Lower-cased scalar by scalar where that is the full mapping (nearly always),
    // without the allocations of the general road.
    if (appendLowerCasedScalars(key, text)) return;
    appendScalarOrderBytes(key, lowerCased(text));
}

int naturalCompareKeys(std::string_view left, std::string_view right) {
    const auto* a = reinterpret_cast<const unsigned char*>(left.data());
    const auto* b = reinterpret_cast<const unsigned char*>(right.data());
    const std::size_t sizeA = left.size();
    const std::size_t sizeB = right.size();
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < sizeA) {
        if (j >= sizeB) return 1;
        if (isASCIIDigit(a[i]) && isASCIIDigit(b[j])) {
            std::size_t endA = i;
            while (endA < sizeA && isASCIIDigit(a[endA])) ++endA;
            std::size_t endB = j;
            while (endB < sizeB && isASCIIDigit(b[endB])) ++endB;
            std::size_t startA = i;
            while (startA < endA && a[startA] == '0') ++startA;
            std::size_t startB = j;
            while (startB < endB && b[startB] == '0') ++startB;
            const std::size_t lengthA = endA - startA;
            const std::size_t lengthB = endB - startB;
            if (lengthA != lengthB) return lengthA < lengthB ? -1 : 1;
            for (std::size_t k = 0; k < lengthA; ++k) {
                if (a[startA + k] != b[startB + k]) return a[startA + k] < b[startB + k] ? -1 : 1;
            }
            i = endA;
            j = endB;
            continue;
        }
        if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
        ++i;
        ++j;
    }
    return j >= sizeB ? 0 : -1;
}

enum class SortRule { filename, title, track };

std::optional<SortRule> parseRule(std::string_view rule) {
    if (rule == "filename") return SortRule::filename;
    if (rule == "title") return SortRule::title;
    if (rule == "track") return SortRule::track;
    return std::nullopt;
}

// Everything the comparator reads of one track. The key texts live in texts shared
// by many keys (one per thread that builds them), so a long list makes a few
// allocations instead of two per track.
struct SortKey {
    std::int64_t disc = 1;
    std::int64_t number = std::numeric_limits<std::int64_t>::max();
    const char* text = nullptr;     // holds the name's key
    const char* pathText = nullptr; // holds the relative path's key
    std::size_t nameStart = 0;
    std::size_t nameLength = 0;
    std::size_t pathStart = 0;
    std::size_t pathLength = 0;
    std::size_t position = 0;

    std::string_view name() const { return {text + nameStart, nameLength}; }
    std::string_view relativePath() const { return {pathText + pathStart, pathLength}; }
};

// Appends the track's name key to `text`; the key points into it once `text` has
// stopped growing (see pointInto).
SortKey nameSortKey(const Track& track, std::size_t position, SortRule rule, std::string& text) {
    SortKey key;
    key.disc = track.discNumber.value_or(1);
    key.number = track.trackNumber.value_or(std::numeric_limits<std::int64_t>::max());
    const bool byTitle = rule == SortRule::title && track.title && !track.title->empty();
    key.nameStart = text.size();
    appendNaturalKey(text, byTitle ? *track.title : track.fileName);
    key.nameLength = text.size() - key.nameStart;
    key.position = position;
    return key;
}

// Appends the track's relative path key to `text`; the key points into it once
// `text` has stopped growing.
void addPathKey(SortKey& key, const Track& track, std::string& text) {
    key.pathStart = text.size();
    appendNaturalKey(text, track.relativePath);
    key.pathLength = text.size() - key.pathStart;
}

SortKey sortKey(const Track& track, std::size_t position, SortRule rule, std::string& text) {
    SortKey key = nameSortKey(track, position, rule, text);
    addPathKey(key, track, text);
    return key;
}

void pointInto(const std::string& text, SortKey* begin, SortKey* end) {
    for (SortKey* key = begin; key != end; ++key) key->text = key->pathText = text.data();
}

// The order of two keys by everything before their relative paths.
int compareNames(const SortKey& a, const SortKey& b, SortRule rule) {
    if (rule == SortRule::track) {
        if (a.disc != b.disc) return a.disc < b.disc ? -1 : 1;
        if (a.number != b.number) return a.number < b.number ? -1 : 1;
    }
    return naturalCompareKeys(a.name(), b.name());
}

bool precedes(const SortKey& a, const SortKey& b, SortRule rule) {
    if (const int order = compareNames(a, b, rule); order != 0) return order < 0;
    if (const int order = naturalCompareKeys(a.relativePath(), b.relativePath()); order != 0) return order < 0;
    return a.position < b.position;
}

constexpr std::size_t kKeysPerThread = 5'000;
constexpr std::size_t kMostKeyThreads = 8;

constexpr std::size_t kBuiltNameLimit = 241; // a built name stays below this in bytes and UTF-16 units
constexpr std::size_t kValidNameBytes = 256;
constexpr std::size_t kValidNameUnits = 255;

bool isForbiddenScalar(char32_t scalar) {
    switch (scalar) {
    case U'<': case U'>': case U':': case U'"': case U'/': case U'\\': case U'|': case U'?': case U'*':
        return true;
    default:
        return scalar < 0x20;
    }
}

// Removes one leading "%06d_QLX_"-shaped prefix (six or more ASCII digits, then
// "_QLX_" in any letter case); false when the stem does not start with one.
bool removePositionPrefix(std::string& stem) {
    std::size_t digits = 0;
    while (digits < stem.size() && stem[digits] >= '0' && stem[digits] <= '9') ++digits;
    if (digits < 6 || stem.size() < digits + 5) return false;
    static constexpr std::string_view marker = "_qlx_";
    for (std::size_t k = 0; k < marker.size(); ++k) {
        char c = stem[digits + k];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != marker[k]) return false;
    }
    stem.erase(0, digits + 5);
    return true;
}

std::string trimmedSpacesAndFullStops(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" .");
    if (first == std::string::npos) return {};
    const std::size_t last = text.find_last_not_of(" .");
    return text.substr(first, last - first + 1);
}

// The longest whole-cluster beginning of the stem that keeps the name below the
// built-name limit in both UTF-8 bytes and UTF-16 units.
std::string cutStem(const std::string& stem, std::size_t fixedBytes, std::size_t fixedUnits) {
    if (fixedBytes + stem.size() < kBuiltNameLimit && fixedUnits + utf16Length(stem) < kBuiltNameLimit) {
        return stem;
    }
    const std::vector<std::size_t> boundaries = graphemeBoundaries(stem);
    std::size_t keep = 0;
    std::size_t units = fixedUnits;
    for (std::size_t k = 1; k < boundaries.size(); ++k) {
        units += utf16Length(std::string_view(stem).substr(boundaries[k - 1], boundaries[k] - boundaries[k - 1]));
        if (fixedBytes + boundaries[k] >= kBuiltNameLimit || units >= kBuiltNameLimit) break;
        keep = boundaries[k];
    }
    return stem.substr(0, keep);
}

} // namespace

std::vector<Track> sortTracks(std::vector<Track> tracks, const std::string& rule) {
    if (rule == "manual") return tracks;
    const std::optional<SortRule> parsed = parseRule(rule);
    if (!parsed) throw CoreFailure("Invalid sorting rule.");
    // Lower-casing the names is most of a sort's work: a large list builds its keys
    // on a few threads, each into its own text. The relative paths decide only
    // between tracks whose names tie, so only those get a path key.
    std::vector<SortKey> keys;
    reserveLargeList(keys, tracks.size());
    keys.resize(tracks.size());
    std::vector<std::string> texts(kMostKeyThreads);
    std::atomic<std::size_t> nextText{0};
    runInParts(tracks.size(), kKeysPerThread, kMostKeyThreads, [&](std::size_t begin, std::size_t end) {
        std::string& text = texts[nextText++];
        for (std::size_t position = begin; position < end; ++position) {
            keys[position] = nameSortKey(tracks[position], position, *parsed, text);
        }
        for (std::size_t position = begin; position < end; ++position) keys[position].text = text.data();
    });
    sortInParts(keys, kKeysPerThread, kMostKeyThreads, [&](const SortKey& a, const SortKey& b) {
        if (const int order = compareNames(a, b, *parsed); order != 0) return order < 0;
        return a.position < b.position;
    });
    // The runs of tied names, in list order, each then put in path order.
    std::vector<std::pair<std::size_t, std::size_t>> ties;
    for (std::size_t first = 0; first < keys.size();) {
        std::size_t end = first + 1;
        while (end < keys.size() && compareNames(keys[first], keys[end], *parsed) == 0) ++end;
        if (end - first > 1) ties.emplace_back(first, end);
        first = end;
    }
    std::vector<std::string> pathTexts(kMostKeyThreads);
    std::atomic<std::size_t> nextPathText{0};
    std::size_t tied = 0;
    for (const auto& [first, end] : ties) tied += end - first;
    const std::size_t tieParts = std::clamp<std::size_t>(tied / kKeysPerThread, 1, kMostKeyThreads);
    runInParts(ties.size(), (ties.size() + tieParts - 1) / tieParts, tieParts, [&](std::size_t begin, std::size_t end) {
        std::string& text = pathTexts[nextPathText++];
        for (std::size_t tie = begin; tie < end; ++tie) {
            for (std::size_t slot = ties[tie].first; slot < ties[tie].second; ++slot)
                addPathKey(keys[slot], tracks[keys[slot].position], text);
        }
        for (std::size_t tie = begin; tie < end; ++tie) {
            const auto first = keys.begin() + static_cast<std::ptrdiff_t>(ties[tie].first);
            const auto last = keys.begin() + static_cast<std::ptrdiff_t>(ties[tie].second);
            for (auto key = first; key != last; ++key) key->pathText = text.data();
            std::sort(first, last, [&](const SortKey& a, const SortKey& b) { return precedes(a, b, *parsed); });
        }
    });
    // The list is put in key order where it is: each cycle of the permutation is
    // followed once, with one track held aside.
    std::vector<std::size_t> source(keys.size());
    for (std::size_t slot = 0; slot < keys.size(); ++slot) source[slot] = keys[slot].position;
    keys = {};
    for (std::size_t first = 0; first < source.size(); ++first) {
        if (source[first] == first) continue;
        Track held = std::move(tracks[first]);
        std::size_t slot = first;
        while (source[slot] != first) {
            const std::size_t from = source[slot];
            tracks[slot] = std::move(tracks[from]);
            source[slot] = slot;
            slot = from;
        }
        tracks[slot] = std::move(held);
        source[slot] = slot;
    }
    return tracks;
}

bool trackPrecedes(const Track& a, std::size_t positionA, const Track& b, std::size_t positionB,
                   std::string_view rule) {
    const SortRule parsed = parseRule(rule).value_or(SortRule::filename);
    std::string text;
    SortKey keys[2] = {sortKey(a, positionA, parsed, text), sortKey(b, positionB, parsed, text)};
    pointInto(text, keys, keys + 2);
    return precedes(keys[0], keys[1], parsed);
}

int naturalCompare(std::string_view a, std::string_view b) {
    std::string keyA;
    std::string keyB;
    appendNaturalKey(keyA, a);
    appendNaturalKey(keyB, b);
    return naturalCompareKeys(keyA, keyB);
}

std::vector<Track> moveTrack(std::vector<Track> tracks, const std::string& id, std::int64_t position) {
    if (position < 1 || static_cast<std::uint64_t>(position) > tracks.size()) {
        throw CoreFailure("ordering:invalidPosition");
    }
    const auto found = std::find_if(tracks.begin(), tracks.end(), [&](const Track& track) { return track.id == id; });
    if (found == tracks.end()) throw CoreFailure("ordering:missingTrack");
    // One pass over the tracks between the two places, which each shift by one.
    const auto target = tracks.begin() + (position - 1);
    if (found < target) {
        std::rotate(found, found + 1, target + 1);
    } else {
        std::rotate(target, found, found + 1);
    }
    return tracks;
}

std::vector<OutputName> outputNames(const std::vector<Track>& tracks, bool numbered) {
    std::vector<OutputName> names;
    names.reserve(tracks.size());
    for (std::size_t k = 0; k < tracks.size(); ++k) {
        const std::optional<std::int64_t> index =
            numbered ? std::optional<std::int64_t>(static_cast<std::int64_t>(k) + 1) : std::nullopt;
        names.push_back({tracks[k].id, tracks[k].path, outputFileName(tracks[k].fileName, index)});
    }
    return names;
}

std::string positionPrefix(std::int64_t position) {
    char text[48];
    std::snprintf(text, sizeof text, "%06" PRId64 "_QLX_", position);
    return text;
}

std::string outputFileName(std::string_view name, std::optional<std::int64_t> index) {
    NameSplit split = splitFileName(name);
    if (index) {
        while (removePositionPrefix(split.stem)) {
        }
    }
    // A byte that is not UTF-8 cannot be written as a name on a FAT or exFAT
    // volume; it becomes "_" like a forbidden character.
    std::string stem;
    for (char32_t scalar : scalarValues(split.stem)) stem += sanitizedFilenameScalar(scalar);
    stem = trimmedSpacesAndFullStops(stem);
    if (stem.empty()) stem = "Track";
    const std::string prefix = index ? positionPrefix(*index) : std::string();
    const std::string suffix = split.extension.empty() ? std::string() : '.' + lowerCased(split.extension);
    stem = cutStem(stem, prefix.size() + suffix.size(), utf16Length(prefix) + utf16Length(suffix));
    std::string result = prefix + stem + suffix;
    try {
        validateDestinationFilename(result);
    } catch (const CoreFailure&) {
        return "_" + result;
    }
    return result;
}

void validateDestinationFilename(std::string_view name) {
    const bool invalid = name.empty() || name == "." || name == ".." || name.size() >= kValidNameBytes ||
                         !isValidUTF8(name) || utf16Length(name) > kValidNameUnits || name.back() == ' ' ||
                         name.back() == '.' || containsForbiddenFilenameCharacter(name);
    if (invalid) throw CoreFailure("Invalid destination filename: " + std::string(name));

    std::string_view first;
    for (std::size_t start = 0; start <= name.size();) {
        const std::size_t stop = std::min(name.find('.', start), name.size());
        if (stop > start) {
            first = name.substr(start, stop - start);
            break;
        }
        start = stop + 1;
    }
    static const std::array<std::string_view, 22> reserved{
        "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
        "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
    const std::string key = upperCased(first);
    if (std::find(reserved.begin(), reserved.end(), key) != reserved.end()) {
        throw CoreFailure("Reserved destination filename: " + std::string(name));
    }
}

bool containsForbiddenFilenameCharacter(std::string_view name) {
    const Scalars scalars = scalarValues(name);
    return std::any_of(scalars.begin(), scalars.end(), isForbiddenScalar);
}

std::string sanitizedFilenameScalar(char32_t scalar) {
    // Values that are not Unicode scalars (surrogates, beyond U+10FFFF, the
    // stand-ins for bytes that are not UTF-8) cannot be written either.
    if (isForbiddenScalar(scalar) || (scalar >= 0xD800 && scalar <= 0xDFFF) || scalar > 0x10FFFF) return "_";
    std::string text;
    if (scalar < 0x80) {
        text += static_cast<char>(scalar);
    } else if (scalar < 0x800) {
        text += static_cast<char>(0xC0 | (scalar >> 6));
        text += static_cast<char>(0x80 | (scalar & 0x3F));
    } else if (scalar < 0x10000) {
        text += static_cast<char>(0xE0 | (scalar >> 12));
        text += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (scalar & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (scalar >> 18));
        text += static_cast<char>(0x80 | ((scalar >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (scalar & 0x3F));
    }
    return text;
}

} // namespace usbmelodrift
