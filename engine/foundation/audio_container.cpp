/*
 * Works out which audio container a file holds from its leading bytes, and estimates sample rate
 * and duration for raw AAC streams. All file access goes through the caller's PositionedRead, and
 * nothing is kept between calls. Detection steps over leading ID3v2 tags, tries distinctive
 * signatures, then the weaker frame-sync tests, and falls back to the file extension. The two AAC
 * readers take absolute offsets: start is where the stream begins and size is the end of the file,
 * so the stream's byte count is size - start.
 */
#include "engine/foundation/audio_container.hpp"

#include <array>
#include <cstring>
#include <vector>

namespace usbmelodrift {
namespace {

// Indexed by the 4-bit rate index of ADTS and ADIF headers, so the order is fixed. Indices 13 to
// 15 have no entry and must be rejected before the lookup.
constexpr std::array<std::uint32_t, 13> aacSampleRates = {
    96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};

// Reads up to `count` bytes at `offset`; fewer at the end of the file or on an error.
std::vector<std::uint8_t> readAt(const PositionedRead& read, std::uint64_t offset, std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    std::size_t got = 0;
    while (got < count) {
        const std::int64_t n = read(offset + got, bytes.data() + got, count - got);
        // A short read is retried from where it stopped. Callers therefore have to check the
        // returned size, since an error and the end of the file look alike.
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

bool startsWith(const std::vector<std::uint8_t>& bytes, std::size_t at, std::string_view magic) {
    return bytes.size() >= at + magic.size() && std::memcmp(bytes.data() + at, magic.data(), magic.size()) == 0;
}

// An ADTS header at `at` of `bytes`: returns its frame length, or 0 when it is not one.
std::size_t adtsFrameLength(const std::uint8_t* h, std::size_t available, std::uint32_t* sampleRate = nullptr,
                            std::uint32_t* blocks = nullptr) {
    if (available < 7) return 0;
    // The mask leaves out the MPEG version bit and the CRC bit, so both FF F1 and FF F9 pass.
    if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0) return 0; // sync, layer 00
    const unsigned rateIndex = (h[2] >> 2) & 0x0F;
    if (rateIndex >= aacSampleRates.size()) return 0;
    // The 13-bit length is spread over three bytes and includes the header. With low bits 0 in
    // h[3], h[4] = 0x2E and h[5] = 0xE0 it is 46 * 8 + 7 = 375.
    const std::size_t length = (static_cast<std::size_t>(h[3] & 0x03) << 11) |
                               (static_cast<std::size_t>(h[4]) << 3) | (h[5] >> 5);
    const std::size_t header = (h[1] & 0x01) ? 7 : 9;
    // The header is 9 bytes when a CRC is present. Refusing shorter lengths also guarantees that a
    // walk from frame to frame moves forward.
    if (length < header) return 0;
    if (sampleRate) *sampleRate = aacSampleRates[rateIndex];
    if (blocks) *blocks = (h[6] & 0x03) + 1u;
    return length;
}

// An MPEG audio frame header (not ADTS): sync, a defined version, layer, bit rate and
// sample rate.
bool isMPEGHeader(const std::uint8_t* h, std::size_t available) {
    if (available < 4) return false;
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return false;
    if (((h[1] >> 3) & 0x03) == 0x01) return false; // reserved version
    if (((h[1] >> 1) & 0x03) == 0x00) return false; // reserved layer
    const unsigned bitrate = h[2] >> 4;
    // Bit rate index 15 is invalid; index 0 (free format) is also refused, which makes chance
    // matches rarer.
    if (bitrate == 0x0F || bitrate == 0) return false;
    return ((h[2] >> 2) & 0x03) != 0x03;
}

AudioContainer byExtension(std::string_view extension) {
    struct Pair {
        std::string_view extension;
        AudioContainer container;
    };
    static constexpr Pair pairs[] = {
        {"mp3", AudioContainer::mpeg},   {"flac", AudioContainer::flac},      {"m4a", AudioContainer::mp4},
        {"alac", AudioContainer::mp4},   {"aac", AudioContainer::aacADTS},    {"wav", AudioContainer::wav},
        {"ogg", AudioContainer::oggVorbis}, {"opus", AudioContainer::oggOpus}, {"wma", AudioContainer::asf},
        {"aiff", AudioContainer::aiff},  {"aif", AudioContainer::aiff},       {"ape", AudioContainer::ape},
    };
    // The comparison is exact, so the extension must come in lower case and without a dot.
    for (const Pair& pair : pairs)
        if (pair.extension == extension) return pair.container;
    return AudioContainer::unknown;
}

// An Ogg stream's codec, from the first packet of its first page.
AudioContainer oggCodec(const std::vector<std::uint8_t>& bytes, std::string_view extension) {
    if (bytes.size() < 27) return byExtension(extension);
    // Byte 26 counts the segment table entries that follow the 27-byte page header; with one
    // segment the packet starts at 28. The largest start is 282, so the longest signature still
    // fits in the 320 bytes that detectAudioContainer reads.
    const std::size_t packet = 27 + static_cast<std::size_t>(bytes[26]);
    if (startsWith(bytes, packet, "\x01vorbis")) return AudioContainer::oggVorbis;
    if (startsWith(bytes, packet, "OpusHead")) return AudioContainer::oggOpus;
    // The literal is split because F is a hex digit and would otherwise be taken into the \x7F
    // escape.
    if (startsWith(bytes, packet, "\x7F" "FLAC")) return AudioContainer::oggFLAC;
    if (startsWith(bytes, packet, "Speex   ")) return AudioContainer::oggSpeex;
    const AudioContainer named = byExtension(extension);
    return named == AudioContainer::oggOpus ? named : AudioContainer::oggVorbis;
}

} // namespace

std::uint64_t skipLeadingID3v2(const PositionedRead& read, std::uint64_t size) {
    std::uint64_t offset = 0;
    // Some files carry several tags in a row; a handful is plenty.
    for (int tags = 0; tags < 8 && offset + 10 <= size; ++tags) {
        const std::vector<std::uint8_t> h = readAt(read, offset, 10);
        if (h.size() < 10 || !startsWith(h, 0, "ID3") || h[3] == 0xFF || h[4] == 0xFF) break;
        // Tag sizes store seven bits per byte, so a set high bit means this is not a valid tag
        // header.
        if ((h[6] | h[7] | h[8] | h[9]) & 0x80) break;
        const std::uint64_t body = (std::uint64_t{h[6]} << 21) | (std::uint64_t{h[7]} << 14) |
                                   (std::uint64_t{h[8]} << 7) | h[9];
        // The size excludes the 10-byte header and the optional 10-byte footer. Size bytes 00 00
        // 02 01 give 2 * 128 + 1 = 257, so the offset moves by 267 without a footer.
        offset += 10 + body + ((h[5] & 0x10) ? 10 : 0);
    }
    return offset;
}

AudioContainer detectAudioContainer(const PositionedRead& read, std::uint64_t size,
                                    std::string_view extension) {
    const std::uint64_t start = skipLeadingID3v2(read, size);
    const std::vector<std::uint8_t> b = readAt(read, start, 320);
    if (startsWith(b, 0, "fLaC")) return AudioContainer::flac;
    if (startsWith(b, 0, "OggS")) return oggCodec(b, extension);
    if (startsWith(b, 4, "ftyp")) return AudioContainer::mp4;
    if (startsWith(b, 0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11")) return AudioContainer::asf;
    if (startsWith(b, 0, "RIFF") && startsWith(b, 8, "WAVE")) return AudioContainer::wav;
    if (startsWith(b, 0, "FORM") && (startsWith(b, 8, "AIFF") || startsWith(b, 8, "AIFC")))
        return AudioContainer::aiff;
    if (startsWith(b, 0, "MAC ")) return AudioContainer::ape;
    if (startsWith(b, 0, "wvpk")) return AudioContainer::wavPack;
    if (startsWith(b, 0, "MPCK") || startsWith(b, 0, "MP+")) return AudioContainer::mpc;
    if (startsWith(b, 0, "TTA1")) return AudioContainer::trueAudio;
    if (startsWith(b, 0, "ADIF")) return AudioContainer::aacADIF;
    if (const std::size_t length = adtsFrameLength(b.data(), b.size())) {
        // A second frame right after the first, or the end of the file, confirms it.
        const std::vector<std::uint8_t> next = readAt(read, start + length, 7);
        // If the next header does not match, the AAC guess is dropped. The MPEG test below cannot
        // accept the same bytes, because it refuses layer 00, so the extension decides.
        if (next.empty() || adtsFrameLength(next.data(), next.size()) != 0) return AudioContainer::aacADTS;
    }
    if (isMPEGHeader(b.data(), b.size())) return AudioContainer::mpeg;
    return byExtension(extension);
}

std::optional<AACStream> readADTSStream(const PositionedRead& read, std::uint64_t start, std::uint64_t size) {
    constexpr std::uint64_t walkLimit = 1 << 20;
    constexpr std::size_t chunk = 64 * 1024;
    std::vector<std::uint8_t> window;
    std::uint64_t windowStart = 0;
    std::uint64_t offset = start;
    std::uint64_t samples = 0;
    std::uint64_t frames = 0;
    std::uint32_t sampleRate = 0;
    while (offset < size && offset - start < walkLimit) {
        // Only the 7 header bytes need to be in the window, as frame bodies are skipped. A header
        // cut by the window's end causes a reload starting at that header.
        if (offset < windowStart || offset + 7 > windowStart + window.size()) {
            window = readAt(read, offset, chunk);
            windowStart = offset;
            if (window.size() < 7) break;
        }
        std::uint32_t rate = 0;
        std::uint32_t blocks = 0;
        const std::size_t at = static_cast<std::size_t>(offset - windowStart);
        const std::size_t length = adtsFrameLength(window.data() + at, window.size() - at, &rate, &blocks);
        if (length == 0 || (sampleRate != 0 && rate != sampleRate)) break; // trailing tag or damage
        sampleRate = rate;
        samples += std::uint64_t{blocks} * 1024;
        ++frames;
        offset += length;
    }
    if (frames == 0 || sampleRate == 0) return std::nullopt;
    const std::uint64_t walked = offset - start;
    double total = static_cast<double>(samples);
    // Scales up only when the walk stopped at its limit; after a break on damage or a trailing
    // tag, just the counted frames matter. If 1 MiB was walked of a 4 MiB stream, the total is
    // multiplied by 4.
    if (offset < size && walked >= walkLimit) {
        // The rest of the stream at the walked frames' average density.
        total *= static_cast<double>(size - start) / static_cast<double>(walked);
    }
    return AACStream{sampleRate, total / sampleRate};
}

std::optional<AACStream> readADIFStream(const PositionedRead& read, std::uint64_t start, std::uint64_t size) {
    const std::vector<std::uint8_t> h = readAt(read, start, 32);
    if (h.size() < 20 || !startsWith(h, 0, "ADIF")) return std::nullopt;
    // A big-endian bit reader over the header after "ADIF".
    std::size_t bit = 32;
    bool shortHeader = false;
    const auto bits = [&](unsigned count) {
        std::uint32_t value = 0;
        for (unsigned i = 0; i < count; ++i, ++bit) {
            if (bit / 8 >= h.size()) {
                shortHeader = true;
                return 0u;
            }
            value = (value << 1) | ((h[bit / 8] >> (7 - bit % 8)) & 1u);
        }
        return value;
    };
    if (bits(1)) bit += 72;           // copyright_id
    bit += 2;                         // original_copy, home
    const bool constantRate = bits(1) == 0;
    const std::uint32_t bitRate = bits(23);
    bit += 4;                         // num_program_config_elements
    // The buffer fullness field exists only in constant-rate streams; skipping it wrongly would
    // shift the rate index.
    if (constantRate) bit += 20;      // adif_buffer_fullness
    bit += 4 + 2;                     // element_instance_tag, object_type
    const std::uint32_t rateIndex = bits(4);
    if (shortHeader || rateIndex >= aacSampleRates.size() || bitRate == 0) return std::nullopt;
    // The zero check above protects this division. For example, 1,600,000 bytes at 128,000 bits
    // per second give 100 seconds.
    const double seconds = static_cast<double>(size - start) * 8.0 / bitRate;
    return AACStream{aacSampleRates[rateIndex], seconds};
}

} // namespace usbmelodrift
