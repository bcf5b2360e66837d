#pragma once

// Which container an audio file is, told by its content, and the duration of the
// AAC streams no decoder library here reads (ADTS and ADIF).

#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/foundation/id3_reader.hpp"

namespace usbmelodrift {

enum class AudioContainer {
    unknown,
    mpeg,      // MPEG-1/2/2.5 audio frames (mp3, mp2)
    aacADTS,   // AAC in ADTS frames
    aacADIF,   // AAC with one ADIF header
    flac,
    oggVorbis,
    oggOpus,
    oggFLAC,
    oggSpeex,
    mp4,       // ISO base media (m4a, alac)
    asf,       // wma
    wav,
    aiff,
    ape,
    wavPack,
    mpc,
    trueAudio,
};

// The container of a file of `size` bytes by its first bytes, after any ID3v2 tags
// at its start. Where the content does not tell (no known signature, or an Ogg
// stream of an unknown codec), the lower-case `extension` decides; unknown when
// neither does. Reads at most a few hundred bytes, with positioned reads only.
AudioContainer detectAudioContainer(const PositionedRead& read, std::uint64_t size,
                                    std::string_view extension);

// The byte offset just after the ID3v2 tags at the start of a file (0 without one).
std::uint64_t skipLeadingID3v2(const PositionedRead& read, std::uint64_t size);

// What the AAC reader found: the stream's sample rate and its estimated duration in
// seconds (finite, not negative).
struct AACStream {
    std::uint32_t sampleRate = 0;
    double duration = 0;
};

// ADTS: walks the frame headers from `start`; at most the first MiB of frames is
// walked and the rest estimated from their average length. Absent unless the first
// frames are well-formed.
std::optional<AACStream> readADTSStream(const PositionedRead& read, std::uint64_t start,
                                        std::uint64_t size);
// ADIF: the header's bit rate and first program's sample rate; the duration is the
// stream's bits over that rate. Absent for a malformed header or a rate of 0.
std::optional<AACStream> readADIFStream(const PositionedRead& read, std::uint64_t start,
                                        std::uint64_t size);

} // namespace usbmelodrift
