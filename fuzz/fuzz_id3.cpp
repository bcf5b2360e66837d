// The ID3v2 stage on arbitrary bytes: never fails, never reads outside the input,
// and whatever it yields is valid UTF-8 and a positive number.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "engine/foundation/id3_reader.hpp"
#include "engine/foundation/unicode_text.hpp"
#include "fuzz/fuzz_check.hpp"

using namespace usbmelodrift;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const PositionedRead read = [data, size](std::uint64_t offset, std::uint8_t* buffer,
                                             std::size_t count) -> std::int64_t {
        // Reading at or past the end yields zero bytes. Without this return, size - offset below
        // could wrap around to a huge count.
        if (offset >= size) return 0;
        // A read across the end is cut short: size 10, offset 8 and count 4 give 2 bytes.
        const std::size_t n = std::min<std::size_t>(count, size - offset);
        std::memcpy(buffer, data + offset, n);
        return static_cast<std::int64_t>(n);
    };
    AudioMetadata metadata;
    // Set beforehand so that the check after the call can tell that the tag stage left the
    // duration alone.
    metadata.duration = 1.5;
    applyID3v2Tag(read, metadata);
    FUZZ_CHECK(metadata.duration == 1.5 && !metadata.readable);
    for (const auto* text : {&metadata.title, &metadata.artist, &metadata.album})
        if (*text) FUZZ_CHECK(isValidUTF8(**text));
    if (metadata.track) FUZZ_CHECK(*metadata.track >= 1);
    if (metadata.disc) FUZZ_CHECK(*metadata.disc >= 1);

    // The same bytes also go straight to the text decoder, without a tag around them. Returning no
    // text is accepted.
    if (const auto text = decodeID3Text(std::span<const std::uint8_t>(data, size))) {
        FUZZ_CHECK(isValidUTF8(*text));
    }
    const std::string_view chars(reinterpret_cast<const char*>(data), size);
    if (const auto number = positiveLeadingNumber(chars)) FUZZ_CHECK(*number >= 1);
    return 0;
}
