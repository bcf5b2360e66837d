/*
 * Exercises readAudioMetadata, which takes an open descriptor and a format hint and gives back
 * tags, a duration and whether the audio is readable. The input is either a fixture file or bytes
 * put together here: fixtures with a patched codec or an extra block, AAC streams built bit by
 * bit, tags set in front of other data, and files cut short. Built bytes go through a
 * ScratchFolder to get a path, and readPath opens that path, reads it and closes it. The hint is
 * often wrong on purpose, since the content has to decide the container.
 */
#include "engine/foundation/tag_reader.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "support/scratch_folder.hpp"

namespace usbmelodrift {
namespace {

const std::string audioFolder = std::string(USBMELODRIFT_TEST_DATA) + "/audio/";

// A file that cannot be opened gives an empty string, not a test failure.
std::string fixtureBytes(const std::string& name) {
    std::ifstream in(audioFolder + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

AudioMetadata readPath(const std::string& path, std::string_view hint) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // ASSERT_GE cannot be used in a function that returns a value, so after a failed open the
    // reader is still called, with -1.
    EXPECT_GE(fd, 0) << path;
    const AudioMetadata metadata = readAudioMetadata(fd, hint);
    ::close(fd);
    return metadata;
}

// The ID3 tag at the start of the MP3 fixture, without the audio after it.
std::string id3TagOfToneMP3() {
    const std::string mp3 = fixtureBytes("tone.mp3");
    const auto byte = [&](int i) { return static_cast<std::uint64_t>(mp3[i] & 0x7f); };
    // The ID3v2 size is stored in bytes 6 to 9 with seven bits in each: 0, 0, 2, 1 means 2 * 128 +
    // 1 = 257. It leaves out the ten-byte header, which is added below.
    const std::uint64_t size = byte(6) << 21 | byte(7) << 14 | byte(8) << 7 | byte(9);
    return mp3.substr(0, 10 + size);
}

// One fixture read under one hint. An empty optional means that the field must be absent, not that
// it is unchecked.
struct FixtureCase {
    const char* file;
    const char* hint;
    bool readable;
    std::optional<std::string> title;
    std::optional<std::string> artist;
    std::optional<std::string> album;
    std::optional<std::int64_t> track;
    std::optional<std::int64_t> disc;
};

TEST(TagReader, ReadsEachContainer) {
    const FixtureCase cases[] = {
        {"tone.mp3", "mp3", true, "Tone Title", "Tone Artist", "Tone Album", 3, 2},
        {"untagged.mp3", "mp3", true, {}, {}, {}, {}, {}},
        {"tone.flac", "flac", true, "Flac Title", "Flac Artist", "Flac Album", 7, {}},
        {"tone.m4a", "m4a", true, "M4A Title", "M4A Artist", "M4A Album", 5, {}},
        {"tone.opus", "opus", true, "Opus Title", "Opus Artist", "Opus Album", 4, {}},
        {"tone.ogg", "ogg", true, "Vorbis Title", {}, {}, {}, {}},
        {"tone.wav", "wav", true, {}, {}, {}, {}, {}},
        // Named for the wrong container, or not named at all: found by content.
        {"tone.flac", "mp3", true, "Flac Title", "Flac Artist", "Flac Album", 7, {}},
        {"tone.m4a", "", true, "M4A Title", "M4A Artist", "M4A Album", 5, {}},
        {"tone.wav", "alac", true, {}, {}, {}, {}, {}},
        {"not-audio.mp3", "mp3", false, {}, {}, {}, {}, {}},
    };
    for (const FixtureCase& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " as " + c.hint);
        const AudioMetadata metadata = readPath(audioFolder + c.file, c.hint);
        EXPECT_EQ(metadata.readable, c.readable);
        EXPECT_EQ(metadata.title, c.title);
        EXPECT_EQ(metadata.artist, c.artist);
        EXPECT_EQ(metadata.album, c.album);
        EXPECT_EQ(metadata.track, c.track);
        EXPECT_EQ(metadata.disc, c.disc);
        if (c.readable) {
            // Guards the dereference below; a missing duration ends the whole test, not just this
            // case.
            ASSERT_TRUE(metadata.duration.has_value());
            // One second of tone; encoders add a frame or so of padding.
            EXPECT_NEAR(*metadata.duration, 1.0, 0.2);
        } else {
            EXPECT_FALSE(metadata.duration.has_value());
        }
    }
}

// The M4A fixture with its sample entry renamed to another codec: TagLib still reads
// the container's length and tags, but no sample rate.
std::string m4aHolding(const std::string& codec) {
    std::string bytes = fixtureBytes("tone.m4a");
    const std::size_t entry = bytes.find("mp4a");
    EXPECT_NE(entry, std::string::npos);
    // The codec must be four characters long, or the box sizes and offsets in the file would no
    // longer fit. If "mp4a" was not found, replace throws std::out_of_range.
    bytes.replace(entry, 4, codec);
    return bytes;
}

// ADTS frames of 1024 samples each at 8 kHz (sample rate index 11), `frames` of them,
// each `length` bytes long.
std::string adtsStream(int frames, std::size_t length = 64) {
    // The seven header bytes overwrite the start of this filler, so length must be at least 7, and
    // at most 8191 to fit the 13-bit length field.
    std::string frame(length, '\x55');
    frame[0] = '\xFF';
    frame[1] = '\xF1';                                      // MPEG-4, no CRC
    frame[2] = static_cast<char>((1 << 6) | (11 << 2));    // AAC LC, 8 kHz
    // The frame length, header included, is split into 2, 8 and 3 bits over bytes 3 to 5. For 64
    // these are 0, 8 and 0, giving 0x40, 0x08 and 0x1F; the other set bits hold the channel count
    // and the buffer fullness.
    frame[3] = static_cast<char>(0x40 | ((length >> 11) & 0x03));
    frame[4] = static_cast<char>((length >> 3) & 0xFF);
    frame[5] = static_cast<char>(((length & 0x07) << 5) | 0x1F);
    frame[6] = '\xFC';                                      // one raw data block
    std::string stream;
    for (int i = 0; i < frames; ++i) stream += frame;
    return stream;
}

// An ADIF header (constant rate, 16 kbit/s, 8 kHz) followed by payload up to `size` bytes.
std::string adifStream(std::size_t size) {
    // Bits after "ADIF": copyright 0, original 0, home 0, bitstream_type 0,
    // bitrate 16000 (23 bits), 0 programs (4), buffer fullness 0 (20), tag 0 (4),
    // object type 1 (2), sample rate index 11 (4).
    std::string bits = "0000";
    for (int i = 22; i >= 0; --i) bits += ((16000 >> i) & 1) ? '1' : '0';
    bits.append(4 + 20 + 4, '0');
    bits += "011011";
    while (bits.size() % 8 != 0) bits += '0';
    std::string header = "ADIF";
    // 4 + 23 + 28 + 6 = 61 bits are padded to 64, so eight bytes follow "ADIF" and the header is
    // 12 bytes long.
    for (std::size_t i = 0; i < bits.size(); i += 8)
        header += static_cast<char>(std::stoi(bits.substr(i, 8), nullptr, 2));
    // size must be at least 12, or the unsigned subtraction wraps around.
    return header + std::string(size - header.size(), '\x21');
}

// The FLAC fixture with an application block holding MPEG audio frames, which a reader
// that guesses by the name (".mp3") takes for the audio.
std::string flacWithMPEGFramesInside() {
    const std::string flac = fixtureBytes("tone.flac");
    const std::string mp3 = fixtureBytes("untagged.mp3").substr(0, 600);
    const std::string data = "test" + mp3;
    // Type 2 is an application block, and the clear top bit says that more metadata follows. The
    // 24-bit length comes next, high byte first: 4 + 600 = 604 gives 00 02 5C.
    std::string block(1, '\x02');
    block += static_cast<char>((data.size() >> 16) & 0xFF);
    block += static_cast<char>((data.size() >> 8) & 0xFF);
    block += static_cast<char>(data.size() & 0xFF);
    block += data;
    // "fLaC" takes 4 bytes and STREAMINFO 4 + 34, which makes 42. STREAMINFO has to stay the first
    // block, so the new one goes right behind it.
    return flac.substr(0, 42) + block + flac.substr(42); // after "fLaC" and STREAMINFO
}

TEST(TagReader, ContainerByContentAndEveryAcceptedFormat) {
    // Pins: MP4 holding FLAC, Opus, AC-3 or E-AC-3 was unreadable (no sample rate);
    // ".aac" was never readable and had no duration; a FLAC stream named ".mp3" was
    // read as MP3 from false frame syncs, losing its tags.
    struct Case {
        const char* what;
        std::string bytes;
        const char* name;
        double duration;
        std::optional<std::string> title;
    };
    const std::string tag = id3TagOfToneMP3();
    // ADTS durations are frames * blocks * 1024 / 8000: 8 frames give 1.024 s, as do 4 frames of
    // two blocks, and 40,000 give 5120 s. ADIF has only its bit rate to go by: 2000 * 8 / 16000 =
    // 1 s.
    const Case cases[] = {
        {"MP4 holding FLAC", m4aHolding("fLaC"), "a.m4a", 1.0, "M4A Title"},
        {"MP4 holding Opus", m4aHolding("Opus"), "a.m4a", 1.0, "M4A Title"},
        {"MP4 holding AC-3", m4aHolding("ac-3"), "a.m4a", 1.0, "M4A Title"},
        {"MP4 holding E-AC-3", m4aHolding("ec-3"), "a.m4a", 1.0, "M4A Title"},
        {"ADTS", adtsStream(8), "a.aac", 1.024, std::nullopt},
        {"ADTS after an ID3 tag", tag + adtsStream(8), "a.aac", 1.024, "Tone Title"},
        {"ADTS with two blocks a frame", [] {
             std::string s = adtsStream(4);
             // The low two bits of byte 6 hold the number of blocks minus one, so 0xFD means two.
             // The step of 64 is adtsStream's default frame length.
             for (std::size_t at = 0; at < s.size(); at += 64) s[at + 6] = '\xFD';
             return s;
         }(), "a.aac", 1.024, std::nullopt},
        {"long ADTS, estimated past the first MiB", adtsStream(40'000, 200), "a.aac", 5120.0, std::nullopt},
        {"ADIF", adifStream(2000), "a.aac", 1.0, std::nullopt},
        {"ADTS named .mp3", adtsStream(8), "a.mp3", 1.024, std::nullopt},
        {"FLAC with MPEG frames inside, named .mp3", flacWithMPEGFramesInside(), "a.mp3", 1.0, "Flac Title"},
        {"FLAC after an ID3 tag, named .m4a", tag + fixtureBytes("tone.flac"), "a.m4a", 1.0, "Tone Title"},
        {"Opus named .ogg", fixtureBytes("tone.opus"), "a.ogg", 1.0, "Opus Title"},
        {"Vorbis named .opus", fixtureBytes("tone.ogg"), "a.opus", 1.0, "Vorbis Title"},
    };
    testing::ScratchFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = folder.write(c.name, c.bytes);
        const std::string name(c.name);
        // The hint is whatever follows the first dot, so "a.aac" is read as "aac".
        const AudioMetadata metadata = readPath(path, name.substr(name.find('.') + 1));
        EXPECT_TRUE(metadata.readable);
        ASSERT_TRUE(metadata.duration.has_value());
        // The 2 % matters only for the long stream, where it allows the estimate 102.4 s; the
        // short ones get 0.2 s.
        EXPECT_NEAR(*metadata.duration, c.duration, std::max(0.2, c.duration * 0.02)); // encoder padding
        EXPECT_EQ(metadata.title, c.title);
    }
}

TEST(TagReader, DamagedAACStreamsAreNotAudio) {
    std::string badRate = adtsStream(3);
    // 0x7C keeps the AAC LC bits and sets all four rate index bits, a value with no sample rate
    // behind it.
    for (std::size_t at = 0; at < badRate.size(); at += 64) badRate[at + 2] = static_cast<char>(0x7C); // index 15
    std::string shortADIF = adifStream(2000).substr(0, 7);
    std::string zeroRate = adifStream(2000);
    // The bit rate starts in the low half of byte 4 and ends in byte 7. For 16000 its set bits all
    // lie in bytes 5 to 7, so clearing these makes the rate zero, and no length can be worked out
    // from it.
    for (int i = 5; i < 8; ++i) zeroRate[i] = '\0';
    testing::ScratchFolder folder;
    for (const std::string& bytes : {badRate, shortADIF, zeroRate, std::string("\xFF\xF1", 2)}) {
        const AudioMetadata metadata = readPath(folder.write("bad.aac", bytes), "aac");
        EXPECT_FALSE(metadata.readable);
        EXPECT_FALSE(metadata.duration.has_value());
    }
}

TEST(TagReader, TagWithoutAudioIsNotReadableButGivesTags) {
    testing::ScratchFolder folder;
    const std::string tag = id3TagOfToneMP3();
    // The second file goes on after the tag, so the reader also meets bytes that are not audio
    // instead of the end of the file.
    const std::string files[] = {folder.write("only-tag.mp3", tag),
                                 folder.write("tag-then-text.mp3", tag + std::string(500, 'x'))};
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        const AudioMetadata metadata = readPath(path, "mp3");
        EXPECT_FALSE(metadata.readable);
        EXPECT_FALSE(metadata.duration.has_value());
        EXPECT_EQ(metadata.title, "Tone Title");
        EXPECT_EQ(metadata.artist, "Tone Artist");
        EXPECT_EQ(metadata.album, "Tone Album");
        EXPECT_EQ(metadata.track, 3);
        EXPECT_EQ(metadata.disc, 2);
    }
}

TEST(TagReader, ID3TagOverridesTheDecodersTags) {
    // An ID3v2.4 tag with only a title, in front of a FLAC stream with its own comments.
    std::string frame("TIT2\0\0\0\x09\0\0\x03", 11);
    // The frame's size byte 9 counts the encoding byte (3, UTF-8) and these eight letters; another
    // title needs another size.
    frame += "Override";
    // The explicit length 9 keeps the zero bytes in the literal. The frame is 11 + 8 = 19 bytes,
    // below 128, so the last size byte alone can hold it.
    std::string tag = std::string("ID3\x04\0\0\0\0\0", 9) + static_cast<char>(frame.size());
    tag += frame;
    testing::ScratchFolder folder;
    const std::string path = folder.write("tagged.flac", tag + fixtureBytes("tone.flac"));
    const AudioMetadata metadata = readPath(path, "flac");
    EXPECT_TRUE(metadata.readable);
    EXPECT_EQ(metadata.title, "Override");
    // Fields that the ID3 tag lacks still come from the FLAC comments.
    EXPECT_EQ(metadata.artist, "Flac Artist");
    EXPECT_EQ(metadata.track, 7);
}

TEST(TagReader, LeavesTheDescriptorAsItWas) {
    const int fd = ::open((audioFolder + "tone.mp3").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // An offset other than 0 shows both that reading starts at the beginning of the file wherever
    // the descriptor stands, and that the old position is put back.
    ASSERT_EQ(::lseek(fd, 7, SEEK_SET), 7);
    const AudioMetadata metadata = readAudioMetadata(fd, "mp3");
    EXPECT_TRUE(metadata.readable);
    EXPECT_EQ(metadata.title, "Tone Title");
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 7);
    // Succeeds only if the reader left the descriptor open.
    EXPECT_EQ(::close(fd), 0);
}

TEST(TagReader, EmptyFileAndBadDescriptorGiveNothing) {
    testing::ScratchFolder folder;
    const AudioMetadata empty = readPath(folder.write("empty.mp3", ""), "mp3");
    EXPECT_FALSE(empty.readable);
    EXPECT_FALSE(empty.title || empty.artist || empty.album || empty.track || empty.disc ||
                 empty.duration);

    const AudioMetadata closed = readAudioMetadata(-1, "mp3");
    EXPECT_FALSE(closed.readable);
    EXPECT_FALSE(closed.title.has_value());
}

TEST(TagReader, CutFilesNeverFail) {
    testing::ScratchFolder folder;
    for (const char* name : {"tone.mp3", "tone.flac", "tone.m4a", "tone.ogg", "tone.opus", "tone.wav"}) {
        const std::string bytes = fixtureBytes(name);
        // Each name starts with "tone.", five characters, so the rest is the extension.
        const std::string extension = std::string(name).substr(5);
        // 9, 10 and 11 lie around the end of a ten-byte ID3 header; the last length drops a single
        // byte.
        for (std::size_t length : {std::size_t{1}, std::size_t{9}, std::size_t{10}, std::size_t{11},
                                   std::size_t{64}, std::size_t{300}, bytes.size() / 2,
                                   bytes.size() - 1}) {
            SCOPED_TRACE(std::string(name) + " cut to " + std::to_string(length));
            const std::string path = folder.write("cut." + extension, bytes.substr(0, length));
            const AudioMetadata metadata = readPath(path, extension);
            // Whether a cut file is readable depends on where the cut falls, so only a negative or
            // NaN duration fails here, and a missing one passes.
            EXPECT_GE(metadata.duration.value_or(0.0), 0.0);
        }
    }
}

} // namespace
} // namespace usbmelodrift
