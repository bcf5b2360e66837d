/*
 * Splits UTF-8 text into well-formed runs and ill-formed sequences, then case-maps, normalizes,
 * escapes, measures or orders it on top of that split. The case and NFC helpers send each
 * well-formed run through ICU, with a shortcut for plain ASCII, and copy ill-formed bytes across
 * untouched. The scalar walks decode with the same ICU macro, so they agree with the split on
 * where a bad sequence ends. Nothing here keeps state between calls. Bad input bytes never raise
 * an error, but an ICU failure in normalizing or in creating the grapheme iterator throws
 * std::runtime_error.
 */
#include "engine/foundation/unicode_text.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace usbmelodrift {
namespace {

// One past U+10FFFF, the last Unicode code point, so byte 0xFF maps to 0x1100FF and cannot be
// mistaken for a character.
constexpr char32_t kIllFormedByteBase = 0x110000;

bool isASCII(std::string_view text) {
    // The cast matters where char is signed: 0xC3 would otherwise be negative and pass as ASCII.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Pass well-formed runs only: ICU turns bad bytes into U+FFFD, and the original bytes would be
// lost.
icu::UnicodeString toICU(std::string_view wellFormed) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(wellFormed.data(), static_cast<std::int32_t>(wellFormed.size())));
}

std::string fromICU(const icu::UnicodeString& text) {
    std::string result;
    text.toUTF8String(result);
    return result;
}

// ICU owns the returned instance and shares it, so it must not be deleted.
const icu::Normalizer2& nfcNormalizer() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || normalizer == nullptr) throw std::runtime_error("ICU NFC normalizer unavailable.");
    return *normalizer;
}

// Applies the transform to every well-formed run, keeping ill-formed bytes.
template <class Transform>
std::string mapRuns(std::string_view text, Transform transform) {
    std::string result;
    // Only a starting guess, since a mapping can lengthen the text: U+0390 takes two bytes, its
    // full upper case six.
    result.reserve(text.size());
    for (const TextPiece& piece : textPieces(text)) {
        if (piece.wellFormed) {
            // Each run is mapped by itself, so a combining mark after a bad byte never composes
            // with a letter before it.
            result += transform(piece.bytes);
        } else {
            result.append(piece.bytes);
        }
    }
    return result;
}

std::string nfcRun(std::string_view run) {
    // ASCII is already in NFC, so the round trip through UTF-16 can be skipped.
    if (isASCII(run)) return std::string(run);
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString normalized = nfcNormalizer().normalize(toICU(run), status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU normalization failed.");
    return fromICU(normalized);
}

std::string upperRun(std::string_view run) {
    if (isASCII(run)) {
        std::string result(run);
        for (char& c : result) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        return result;
    }
    icu::UnicodeString text = toICU(run);
    // The root locale keeps the result independent of the system language: "i" becomes "I", never
    // the dotted Turkish capital.
    text.toUpper(icu::Locale::getRoot());
    return fromICU(text);
}

std::string lowerRun(std::string_view run) {
    if (isASCII(run)) {
        std::string result(run);
        for (char& c : result) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return result;
    }
    icu::UnicodeString text = toICU(run);
    // The run is mapped as a whole because a capital sigma looks at its neighbours: "ΟΣ" becomes
    // "ος", with the final form.
    text.toLower(icu::Locale::getRoot());
    return fromICU(text);
}

} // namespace

// The pieces are views into the text in order and without gaps, so the caller must keep its bytes
// alive. "ab\xFFc" gives "ab" (well-formed), "\xFF" (ill-formed) and "c" (well-formed); empty text
// gives no pieces.
std::vector<TextPiece> textPieces(std::string_view text) {
    std::vector<TextPiece> result;
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::int32_t length = static_cast<std::int32_t>(text.size());
    std::int32_t index = 0;
    std::int32_t runStart = 0;
    while (index < length) {
        const std::int32_t start = index;
        UChar32 scalar = 0;
        U8_NEXT(data, index, length, scalar);
        if (scalar < 0) {
            // Skips an empty run when a bad sequence opens the text or directly follows another
            // one.
            if (runStart < start) result.push_back({text.substr(runStart, start - runStart), true});
            result.push_back({text.substr(start, index - start), false});
            runStart = index;
        }
    }
    if (runStart < length) result.push_back({text.substr(runStart), true});
    return result;
}

bool isValidUTF8(std::string_view text) {
    for (const TextPiece& piece : textPieces(text)) {
        if (!piece.wellFormed) return false;
    }
    return true;
}

std::string replacingIllFormed(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (const TextPiece& piece : textPieces(text)) {
        if (piece.wellFormed) {
            result += piece.bytes;
        } else {
            // One mark per byte, not per sequence: a cut-off "\xE2\x82" is a single piece but
            // shows as two marks.
            for (std::size_t k = 0; k < piece.bytes.size(); ++k) result += "\xEF\xBF\xBD";
        }
    }
    return result;
}

std::string readableName(std::string_view name) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (const TextPiece& piece : textPieces(name)) {
        for (const char c : piece.bytes) {
            const auto byte = static_cast<std::uint8_t>(c);
            if (!piece.wellFormed) {
                text += "\\x";
                text += digits[byte >> 4];
                text += digits[byte & 0x0f];
            } else if (c == '\\') {
                // Doubling keeps the result unambiguous: a name holding the four characters \xFF
                // reads "\\xFF", while the single byte 0xFF reads "\xFF".
                text += "\\\\";
            } else {
                text += c;
            }
        }
    }
    return text;
}

std::string nfc(std::string_view utf8) { return mapRuns(utf8, nfcRun); }
std::string upperCased(std::string_view utf8) { return mapRuns(utf8, upperRun); }
std::string lowerCased(std::string_view utf8) { return mapRuns(utf8, lowerRun); }

bool appendLowerCasedScalars(std::string& out, std::string_view utf8) {
    const std::size_t start = out.size();
    const auto* data = reinterpret_cast<const std::uint8_t*>(utf8.data());
    const auto length = static_cast<std::int32_t>(utf8.size());
    std::int32_t index = 0;
    while (index < length) {
        if (data[index] < 0x80) {
            const char c = static_cast<char>(data[index++]);
            out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
            continue;
        }
        UChar32 scalar = 0;
        U8_NEXT(data, index, length, scalar);
        if (scalar < 0 || scalar == 0x130 || scalar == 0x3A3) {
            // Takes back what this call already appended; the caller's earlier content before
            // `start` stays.
            out.resize(start);
            return false;
        }
        const UChar32 lower = u_tolower(scalar);
        char bytes[U8_MAX_LENGTH];
        std::int32_t used = 0;
        // This macro checks no bounds; U8_MAX_LENGTH bytes are enough for one scalar.
        U8_APPEND_UNSAFE(bytes, used, lower);
        out.append(bytes, static_cast<std::size_t>(used));
    }
    return true;
}
// Upper-casing can leave a text that is no longer composed (U+03B0 becomes U+03A5
// U+0308 U+0301), so the key is composed once more.
std::string nameKey(std::string_view utf8) { return nfc(upperCased(nfc(utf8))); }

std::vector<char32_t> scalarValues(std::string_view utf8) {
    std::vector<char32_t> result;
    // Each value uses up at least one byte, so this reserve is never exceeded.
    result.reserve(utf8.size());
    const auto* data = reinterpret_cast<const std::uint8_t*>(utf8.data());
    const std::int32_t length = static_cast<std::int32_t>(utf8.size());
    std::int32_t index = 0;
    while (index < length) {
        const std::int32_t start = index;
        UChar32 scalar = 0;
        U8_NEXT(data, index, length, scalar);
        if (scalar < 0) {
            for (std::int32_t byte = start; byte < index; ++byte) result.push_back(kIllFormedByteBase + data[byte]);
        } else {
            result.push_back(static_cast<char32_t>(scalar));
        }
    }
    return result;
}

void appendScalarOrderBytes(std::string& out, std::string_view utf8) {
    for (const TextPiece& piece : textPieces(utf8)) {
        if (piece.wellFormed) {
            out.append(piece.bytes);
            continue;
        }
        for (const char byte : piece.bytes) {
            out += '\xF8';
            out += byte;
        }
    }
}

std::size_t utf16Length(std::string_view utf8) {
    std::size_t units = 0;
    // The upper bound keeps ill-formed bytes, whose values start at 0x110000, from counting as
    // surrogate pairs: U+1F600 counts 2, a stray 0xFF counts 1.
    for (char32_t scalar : scalarValues(utf8)) units += (scalar >= 0x10000 && scalar < kIllFormedByteBase) ? 2 : 1;
    return units;
}

std::vector<std::size_t> graphemeBoundaries(std::string_view utf8) {
    std::vector<std::size_t> boundaries{0};
    std::size_t offset = 0;
    for (const TextPiece& piece : textPieces(utf8)) {
        if (!piece.wellFormed) {
            for (std::size_t byte = 0; byte < piece.bytes.size(); ++byte) boundaries.push_back(offset + byte + 1);
            offset += piece.bytes.size();
            continue;
        }
        // ICU reports boundaries in UTF-16 units; walk the run to map them to bytes.
        icu::UnicodeString text = toICU(piece.bytes);
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> iterator(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !iterator) throw std::runtime_error("ICU grapheme iterator unavailable.");
        iterator->setText(text);
        std::int32_t unit = 0;
        std::size_t byte = 0;
        // Iteration starts at the run's beginning, which is already in the list, so next() yields
        // only cluster ends. For "e" plus U+0301 it yields unit 2, which the walk turns into byte
        // 3.
        for (std::int32_t next = iterator->next(); next != icu::BreakIterator::DONE; next = iterator->next()) {
            while (unit < next) {
                const UChar32 scalar = text.char32At(unit);
                unit += U16_LENGTH(scalar);
                byte += static_cast<std::size_t>(U8_LENGTH(scalar));
            }
            boundaries.push_back(offset + byte);
        }
        offset += piece.bytes.size();
    }
    return boundaries;
}

int compareNFCThenBytes(std::string_view a, std::string_view b) {
    const std::vector<char32_t> left = scalarValues(nfc(a));
    const std::vector<char32_t> right = scalarValues(nfc(b));
    // Ill-formed bytes take part through their values above 0x10FFFF, so "a\xFF" sorts after "a"
    // followed by any real character.
    if (left != right) return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end()) ? -1 : 1;
    // Reached only when the NFC forms match. A decomposed "é" (65 CC 81) then sorts before the
    // composed one (C3 A9).
    const int bytes = a.compare(b);
    return bytes < 0 ? -1 : (bytes > 0 ? 1 : 0);
}

} // namespace usbmelodrift
