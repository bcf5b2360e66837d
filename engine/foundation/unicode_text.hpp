#pragma once

// Unicode helpers on UTF-8 text, all with ICU's root locale and full mappings.
//
// File names on Linux are bytes and need not be valid UTF-8. None of these
// helpers fails or crashes on such input: every maximal well-formed run is
// transformed, and every byte of an ill-formed sequence is kept unchanged, in
// place. So "a\xFF" and "A\xFF" share one name key, and no byte is ever lost.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace usbmelodrift {

// True when the bytes are well-formed UTF-8 (no surrogates, no overlongs).
bool isValidUTF8(std::string_view text);

// A piece of a text: a maximal well-formed UTF-8 run, or the bytes of one
// ill-formed sequence (as ICU's U8_NEXT ends it).
struct TextPiece {
    std::string_view bytes;
    bool wellFormed;
};
std::vector<TextPiece> textPieces(std::string_view text);

// The text as well-formed UTF-8 for display: well-formed runs as they are, each byte
// of an ill-formed sequence as U+FFFD. For texts that are only shown (a volume's
// label), never for names the engine opens.
std::string replacingIllFormed(std::string_view text);

// A file name as readable text that still tells every stored byte: well-formed
// UTF-8 stays as it is, each byte of an ill-formed sequence becomes "\xNN" (upper-
// case hex) and a backslash becomes "\\". For messages that name a file.
std::string readableName(std::string_view name);

// Canonical composition (NFC).
std::string nfc(std::string_view utf8);
// Full upper-case mapping ("ß" -> "SS").
std::string upperCased(std::string_view utf8);
// Full lower-case mapping.
std::string lowerCased(std::string_view utf8);
// Appends lowerCased(utf8) to `out` and returns true where the text is well-formed
// UTF-8 whose full lower-case mapping is that of each scalar alone (every text but
// those holding U+0130 or U+03A3, whose mappings grow or depend on their
// neighbours): no allocation beyond `out`'s own. Otherwise appends nothing and
// returns false.
bool appendLowerCasedScalars(std::string& out, std::string_view utf8);
// The one case-insensitive name key of the engine: nfc(upperCased(nfc(name))).
std::string nameKey(std::string_view utf8);

// The text as Unicode scalar values. A byte of an ill-formed sequence becomes
// the value 0x110000 + byte: outside the Unicode range, so it never equals a
// real scalar and sorts after all of them.
std::vector<char32_t> scalarValues(std::string_view utf8);

// Appends the text so that comparing its bytes compares scalarValues: well-formed
// UTF-8 as it is (its byte order is the order of its scalars), each byte of an
// ill-formed sequence as 0xF8 and the byte, which sorts above every scalar (0xF8
// never starts a UTF-8 sequence) and by the byte among such bytes. An ASCII byte
// stays a byte of its own.
void appendScalarOrderBytes(std::string& out, std::string_view utf8);

// Number of UTF-16 code units of the text; a byte of an ill-formed sequence
// counts as one unit (as its replacement character would).
std::size_t utf16Length(std::string_view utf8);

// Byte offsets of the extended grapheme cluster boundaries, starting with 0 and
// ending with text.size() (just {0} for empty text). A byte of an ill-formed
// sequence is a cluster of its own.
std::vector<std::size_t> graphemeBoundaries(std::string_view utf8);

// Listing order of names: by the scalar values of their NFC forms, then by the
// raw bytes, so two canonically equal names stored differently keep a fixed
// order. Returns -1, 0 or 1; 0 only for identical bytes.
int compareNFCThenBytes(std::string_view a, std::string_view b);

} // namespace usbmelodrift
