#include "engine/foundation/tag_reader.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "support/scratch_folder.hpp"

namespace usbmelodrift {
namespace {

const std::string audioFolder = std::string(USBMELODRIFT_TEST_DATA) + "/audio/";

std::string fixtureBytes(const std::string& name) {
    std::ifstream in(audioFolder + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

AudioMetadata readPath(const std::string& path, std::string_view hint) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    const AudioMetadata metadata = readAudioMetadata(fd, hint);
    ::close(fd);
    return metadata;
}

// The ID3 tag at the start of the MP3 fixture, without the audio after it.
std::string id3TagOfToneMP3() {
    const std::string mp3 = fixtureBytes("tone.mp3");
    const auto byte = [&](int i) { return static_cast<std::uint64_t>(mp3[i] & 0x7f); };
    const std::uint64_t size = byte(6) << 21 | byte(7) << 14 | byte(8) << 7 | byte(9);
    return mp3.substr(0, 10 + size);
}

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
            ASSERT_TRUE(metadata.duration.has_value());
            // One second of tone; encoders add a frame or so of padding.
            EXPECT_NEAR(*metadata.duration, 1.0, 0.2);
        } else {
            EXPECT_FALSE(metadata.duration.has_value());
        }
    }
}

TEST(TagReader, TagWithoutAudioIsNotReadableButGivesTags) {
    testing::ScratchFolder folder;
    const std::string tag = id3TagOfToneMP3();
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
    const std::string frame = std::string("TIT2\0\0\0\x09\0\0\x03", 11) + "Override";
    std::string tag = std::string("ID3\x04\0\0\0\0\0", 9) + static_cast<char>(frame.size());
    tag += frame;
    testing::ScratchFolder folder;
    const std::string path = folder.write("tagged.flac", tag + fixtureBytes("tone.flac"));
    const AudioMetadata metadata = readPath(path, "flac");
    EXPECT_TRUE(metadata.readable);
    EXPECT_EQ(metadata.title, "Override");
    EXPECT_EQ(metadata.artist, "Flac Artist");
    EXPECT_EQ(metadata.track, 7);
}

TEST(TagReader, LeavesTheDescriptorAsItWas) {
    const int fd = ::open((audioFolder + "tone.mp3").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::lseek(fd, 7, SEEK_SET), 7);
    const AudioMetadata metadata = readAudioMetadata(fd, "mp3");
    EXPECT_TRUE(metadata.readable);
    EXPECT_EQ(metadata.title, "Tone Title");
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 7);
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
        const std::string extension = std::string(name).substr(5);
        for (std::size_t length : {std::size_t{1}, std::size_t{9}, std::size_t{10}, std::size_t{11},
                                   std::size_t{64}, std::size_t{300}, bytes.size() / 2,
                                   bytes.size() - 1}) {
            SCOPED_TRACE(std::string(name) + " cut to " + std::to_string(length));
            const std::string path = folder.write("cut." + extension, bytes.substr(0, length));
            const AudioMetadata metadata = readPath(path, extension);
            EXPECT_GE(metadata.duration.value_or(0.0), 0.0);
        }
    }
}

} // namespace
} // namespace usbmelodrift
