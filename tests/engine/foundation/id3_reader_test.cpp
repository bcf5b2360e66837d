/*
 * Builds ID3v2 tags byte by byte in memory and checks what applyID3v2Tag makes of them. Helpers
 * turn text into frame bodies, frames into bytes for a given version, and frames plus a ten-byte
 * header into a tag; a wrong size can be forced on a frame or on the whole tag. The table test
 * serves each tag through a read callback and applies it to metadata that already holds
 * first-stage values, so a field the tag must leave alone shows its old value. The text decoder
 * and the number parser are also tested directly.
 */
#include "engine/foundation/id3_reader.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace usbmelodrift {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A text frame's body is one encoding byte followed by the raw text. A plain literal passed as raw
// stops at its first NUL, so callers whose data contains NULs pass a std::string with an explicit
// length.
Bytes textBody(std::uint8_t encoding, std::string_view raw) {
    Bytes body;
    body.reserve(raw.size() + 1);
    body.push_back(encoding);
    body.insert(body.end(), raw.begin(), raw.end());
    return body;
}

// One frame before serialisation. The size is normally derived from body; setting sizeBytes lets a
// case declare a size that disagrees with the body or is read differently by each version.
struct Frame {
    std::string id;
    Bytes body;
    std::uint8_t statusFlags = 0;
    std::uint8_t formatFlags = 0;
    std::optional<std::array<std::uint8_t, 4>> sizeBytes = {}; // written as given when set
};

// Seven bits go into each byte, high bits first, with the top bit left clear: 128 becomes 00 00 01
// 00 and 256 becomes 00 00 02 00. Four bytes hold 28 bits, and higher bits are dropped silently.
void appendSynchsafe(Bytes& out, std::uint64_t value) {
    out.push_back(static_cast<std::uint8_t>((value >> 21) & 0x7f));
    out.push_back(static_cast<std::uint8_t>((value >> 14) & 0x7f));
    out.push_back(static_cast<std::uint8_t>((value >> 7) & 0x7f));
    out.push_back(static_cast<std::uint8_t>(value & 0x7f));
}

Bytes frameBytes(int version, const Frame& frame) {
    Bytes out = bytesOf(frame.id);
    // Sizes below 128 have the same bytes in both forms, so the small frames used by most cases
    // cannot tell a synchsafe reader from a plain one. That is left to withV4Size128Or256.
    if (frame.sizeBytes) {
        out.insert(out.end(), frame.sizeBytes->begin(), frame.sizeBytes->end());
    } else if (version == 4) {
        appendSynchsafe(out, frame.body.size());
    } else {
        const auto size = static_cast<std::uint32_t>(frame.body.size());
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(size >> shift));
    }
    out.push_back(frame.statusFlags);
    out.push_back(frame.formatFlags);
    out.insert(out.end(), frame.body.begin(), frame.body.end());
    return out;
}

// `declaredSize` is the header's size when it should not match the frames and padding.
Bytes makeTag(int version, std::uint8_t flags, const std::vector<Frame>& frames,
              std::size_t padding = 0, std::optional<std::uint64_t> declaredSize = {}) {
    Bytes body;
    for (const Frame& frame : frames) {
        const Bytes bytes = frameBytes(version, frame);
        body.insert(body.end(), bytes.begin(), bytes.end());
    }
    body.resize(body.size() + padding, 0);
    Bytes tag = {'I', 'D', '3', static_cast<std::uint8_t>(version), 0, flags};
    // The header size counts frames and padding but not the ten header bytes. A declaredSize
    // changes this number alone; the bytes that follow stay as they are.
    appendSynchsafe(tag, declaredSize.value_or(body.size()));
    tag.insert(tag.end(), body.begin(), body.end());
    return tag;
}

// The returned reader refers to data without copying it, so the bytes must outlive it. Like a
// file, it gives a short count near the end and 0 at or past the end.
PositionedRead memorySource(const Bytes& data) {
    return [&data](std::uint64_t offset, std::uint8_t* buffer, std::size_t count) -> std::int64_t {
        if (offset >= data.size()) return 0;
        const std::size_t n = std::min<std::uint64_t>(count, data.size() - offset);
        std::memcpy(buffer, data.data() + offset, n);
        return static_cast<std::int64_t>(n);
    };
}

// What the first stage is taken to have found before the ID3 stage runs.
AudioMetadata firstStage() {
    AudioMetadata metadata;
    metadata.title = "first title";
    metadata.artist = "first artist";
    metadata.album = "first album";
    metadata.track = 5;
    metadata.disc = 6;
    metadata.duration = 1.5;
    metadata.readable = true;
    return metadata;
}

Frame text(const std::string& id, std::string_view value, std::uint8_t encoding = 0) {
    Frame frame;
    frame.id = id;
    frame.body = textBody(encoding, value);
    return frame;
}

std::vector<Frame> fullFrames() {
    return {text("TIT2", "Title"), text("TPE1", "Artist"), text("TALB", "Album"),
            text("TRCK", "3/12"), text("TPOS", "2/2")};
}

// Defaults repeat the values set by firstStage(), so a case names just the fields its tag should
// change. The two must be edited together.
struct Expected {
    std::optional<std::string> title = "first title";
    std::optional<std::string> artist = "first artist";
    std::optional<std::string> album = "first album";
    std::optional<std::int64_t> track = 5;
    std::optional<std::int64_t> disc = 6;
};

const Expected unchanged{};
const Expected fullTag{"Title", "Artist", "Album", 3, 2};

struct TagCase {
    const char* name;
    Bytes data;
    Expected expected;
};

Bytes withV4Size128Or256(int version) {
    // Size bytes 00 00 01 00: 256 in version 3, 128 in version 4. The 256-byte body
    // holds, at offset 128, a complete version-4 TPE1 frame.
    Bytes body(256, 'b');
    body[0] = 0;
    // Bytes 1 to 127 are the version 4 title, which with the encoding byte fills the 128 bytes
    // that version reads. The next frame header must then start exactly at offset 128.
    std::fill(body.begin() + 1, body.begin() + 128, 'a');
    const Bytes artist = frameBytes(4, text("TPE1", "Bob"));
    std::copy(artist.begin(), artist.end(), body.begin() + 128);
    return makeTag(version, 0, {Frame{"TIT2", body, 0, 0, std::array<std::uint8_t, 4>{0, 0, 1, 0}}});
}

Bytes tagOfExactSize(std::uint64_t size) {
    // Title frame first, then zero padding up to the declared size.
    const Frame title = text("TIT2", "Big");
    const std::size_t framesSize = frameBytes(4, title).size();
    // The size excludes the ten-byte header, matching the size field. It must be at least the 14
    // bytes of the title frame, or the unsigned subtraction wraps round to a huge padding.
    return makeTag(4, 0, {title}, static_cast<std::size_t>(size) - framesSize);
}

std::vector<TagCase> tagCases() {
    std::vector<TagCase> cases;
    cases.push_back({"version3", makeTag(3, 0, fullFrames()), fullTag});
    cases.push_back({"version4", makeTag(4, 0, fullFrames()), fullTag});
    cases.push_back({"version2Ignored", makeTag(2, 0, fullFrames()), unchanged});
    cases.push_back({"version5Ignored", makeTag(5, 0, fullFrames()), unchanged});
    cases.push_back({"unsynchronisationIgnored", makeTag(4, 0x80, fullFrames()), unchanged});
    cases.push_back({"extendedHeaderIgnored", makeTag(3, 0x40, fullFrames()), unchanged});
    // 0x3f sets every flag bit except 0x80 and 0x40, the two that make the reader skip the tag in
    // the cases above.
    cases.push_back({"otherHeaderFlagsRead", makeTag(4, 0x3f, fullFrames()), fullTag});
    cases.push_back({"notID3", [] { Bytes b = makeTag(3, 0, fullFrames()); b[0] = 'X'; return b; }(),
                     unchanged});
    cases.push_back({"shortHeader", Bytes{'I', 'D', '3', 3, 0, 0, 0, 0, 0}, unchanged});
    cases.push_back({"emptyTag", makeTag(4, 0, {}), unchanged});
    // The frames take 78 bytes but the header declares 500. Although the frames present are
    // complete, a body that comes up short must change nothing.
    cases.push_back({"shortBody", makeTag(3, 0, fullFrames(), 0, 500), unchanged});
    {
        Expected e;
        e.title = std::string(127, 'a');
        e.artist = "Bob";
        cases.push_back({"frameSizeSynchsafeInVersion4", withV4Size128Or256(4), e});
    }
    {
        // In version 3 the same bytes take the whole 256-byte body as the title.
        const Bytes tag = withV4Size128Or256(3);
        Expected e;
        // The text starts after 10 bytes of tag header, 10 of frame header and 1 of encoding. The
        // embedded TPE1 frame, NUL bytes included, is part of this expected title.
        e.title = std::string(tag.begin() + 21, tag.end()); // after the encoding byte
        cases.push_back({"frameSizePlainInVersion3", tag, e});
    }
    {
        std::vector<Frame> frames = fullFrames();
        // One frame has a status flag and the next a format flag, so both bytes are checked.
        // Album, track and disc still come from the tag, which shows that a flagged frame is
        // stepped over rather than ending the walk.
        frames[0].statusFlags = 0x40;
        frames[1].formatFlags = 0x01;
        Expected e = fullTag;
        e.title = "first title";
        e.artist = "first artist";
        cases.push_back({"flaggedFramesPassedOver", makeTag(3, 0, frames), e});
    }
    {
        Expected e;
        // The text decodes but holds no positive number, so the earlier 5 is replaced by no value.
        // The next case differs: its encoding byte 4 cannot be decoded, and the 5 stays.
        e.track = std::nullopt;
        cases.push_back({"trackZeroOfTwelveClearsTrack", makeTag(4, 0, {text("TRCK", "0/12")}), e});
    }
    {
        Frame bad = text("TRCK", "7", 4);
        cases.push_back({"undecodableTrackKeepsFirstStage", makeTag(4, 0, {bad}), unchanged});
    }
    {
        Expected e;
        e.title = "Hi";
        // The explicit length keeps the NULs that are half of each UTF-16 unit. The final 00 00 is
        // a terminator and must not appear in the title.
        const std::string le("\xff\xfeH\0i\0\0\0", 8);
        cases.push_back({"utf16LittleEndianWithBOM", makeTag(3, 0, {text("TIT2", le, 1)}), e});
        const std::string be("\xfe\xff\0H\0i\0\0", 8);
        cases.push_back({"utf16BigEndianWithBOM", makeTag(3, 0, {text("TIT2", be, 1)}), e});
    }
    {
        Expected e;
        e.artist = "";
        cases.push_back({"allNULTextIsEmpty",
                         makeTag(4, 0, {text("TPE1", std::string("\0\0\0", 3))}), e});
    }
    {
        Expected e;
        // A body with just the encoding byte decodes to an empty string, which counts as a value
        // and replaces the first-stage album.
        e.album = "";
        cases.push_back({"emptyTextIsSet", makeTag(4, 0, {text("TALB", "")}), e});
    }
    {
        // Four ways to fail: an unknown encoding number, a byte that is invalid in UTF-8, and an
        // odd byte count under each of the two UTF-16 encodings.
        std::vector<Frame> frames = {text("TIT2", "ok", 5), text("TPE1", "\xff", 3),
                                     text("TALB", "odd", 1), text("TPOS", std::string("\0", 1), 2)};
        cases.push_back({"badEncodingsChangeNothing", makeTag(4, 0, frames), unchanged});
    }
    {
        Expected e;
        e.title = "second";
        cases.push_back({"laterFrameWins",
                         makeTag(3, 0, {text("TIT2", "first"), text("TIT2", "second")}), e});
    }
    {
        // Zero padding ends the walk; a frame after it is never seen.
        Bytes tag = makeTag(4, 0, {text("TIT2", "kept")}, 20);
        const Bytes late = frameBytes(4, text("TPE1", "late"));
        tag.insert(tag.end(), late.begin(), late.end());
        // makeTag worked out the size before the late frame was added. The header is rewritten to
        // cover all 50 bytes (15 + 20 + 15); otherwise the late frame would lie outside the tag
        // and the case would not test padding.
        const std::uint64_t size = tag.size() - 10;
        tag[6] = std::uint8_t((size >> 21) & 0x7f);
        tag[7] = std::uint8_t((size >> 14) & 0x7f);
        tag[8] = std::uint8_t((size >> 7) & 0x7f);
        tag[9] = std::uint8_t(size & 0x7f);
        Expected e;
        e.title = "kept";
        cases.push_back({"paddingEndsWalk", tag, e});
    }
    {
        Frame tooBig = text("TPE1", "x");
        // The frame claims 127 bytes when 18 remain after its header: its own 2 and the 16 of the
        // album frame. The walk stops there, but the title already read is kept.
        tooBig.sizeBytes = std::array<std::uint8_t, 4>{0, 0, 0, 0x7f};
        Expected e;
        e.title = "kept";
        cases.push_back({"oversizedFrameEndsWalk",
                         makeTag(4, 0, {text("TIT2", "kept"), tooBig, text("TALB", "never")}), e});
    }
    {
        Expected e;
        e.title = "Big";
        // The limit applies to the declared size, so 0x1000000 is still accepted and one byte more
        // drops the whole tag, title included.
        cases.push_back({"tagOf16MiBIsRead", tagOfExactSize(0x1000000), e});
        cases.push_back({"tagOneByteOver16MiBIsIgnored", tagOfExactSize(0x1000001), unchanged});
    }
    {
        Expected e;
        e.title = "caf\xc3\xa9";
        cases.push_back({"latin1", makeTag(3, 0, {text("TIT2", "caf\xe9")}), e});
        // The encoded text ends in a NUL that must be dropped, leaving the three bytes of the euro
        // sign.
        e.title = "\xe2\x82\xac";
        cases.push_back({"utf8", makeTag(4, 0, {text("TIT2", std::string("\xe2\x82\xac\0", 4), 3)}), e});
    }
    return cases;
}

TEST(ID3Reader, TableOfTags) {
    for (const TagCase& c : tagCases()) {
        // Names the case in any failure message. The checks below are non-fatal, so one bad tag
        // does not hide the results of the others.
        SCOPED_TRACE(c.name);
        AudioMetadata metadata = firstStage();
        applyID3v2Tag(memorySource(c.data), metadata);
        EXPECT_EQ(metadata.title, c.expected.title);
        EXPECT_EQ(metadata.artist, c.expected.artist);
        EXPECT_EQ(metadata.album, c.expected.album);
        EXPECT_EQ(metadata.track, c.expected.track);
        EXPECT_EQ(metadata.disc, c.expected.disc);
        // The tag never touches what only the decoder knows.
        EXPECT_EQ(metadata.duration, 1.5);
        EXPECT_TRUE(metadata.readable);
    }
}

TEST(ID3Reader, ReadErrorLeavesValues) {
    AudioMetadata metadata = firstStage();
    // A negative count stands for a failed read, here on the very first request.
    applyID3v2Tag([](std::uint64_t, std::uint8_t*, std::size_t) -> std::int64_t { return -1; },
                  metadata);
    EXPECT_EQ(metadata.title, "first title");
}

TEST(ID3Reader, ReadsHeaderThenBodyOnly) {
    const Bytes tag = makeTag(4, 0, fullFrames(), 64);
    std::vector<std::pair<std::uint64_t, std::size_t>> reads;
    const PositionedRead source = memorySource(tag);
    AudioMetadata metadata;
    applyID3v2Tag(
        [&](std::uint64_t offset, std::uint8_t* buffer, std::size_t count) {
            reads.emplace_back(offset, count);
            return source(offset, buffer, count);
        },
        metadata);
    // Must be fatal, since the next lines index both entries. The reader is held to one read of
    // the ten-byte header and one of exactly the declared size, padding included.
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0], std::make_pair(std::uint64_t{0}, std::size_t{10}));
    EXPECT_EQ(reads[1], std::make_pair(std::uint64_t{10}, tag.size() - 10));
    EXPECT_EQ(metadata.title, "Title");
}

TEST(ID3Reader, DecodeText) {
    struct Case {
        Bytes body;
        std::optional<std::string> expected;
    };
    // An empty body has no encoding byte and gives no value, while an encoding byte alone gives an
    // empty string. NULs are trimmed at both ends but kept inside the text. The surrogate pair
    // D83D DE00 joins into U+1F600, four bytes in UTF-8.
    const std::vector<Case> cases = {
        {{}, std::nullopt},
        {{0}, ""},
        {textBody(0, std::string("\0a\0b\0", 5)), std::string("a\0b", 3)},
        {textBody(1, std::string("\xff\xfe", 2)), ""},
        {textBody(1, std::string("\0A", 2)), "A"}, // no byte-order mark: big-endian
        {textBody(1, std::string("\xff\xfe\x3d\xd8\x00\xde", 6)), "\xf0\x9f\x98\x80"},
        {textBody(1, std::string("\xff\xfe\x3d\xd8", 4)), std::nullopt},  // lone high surrogate
        {textBody(2, std::string("\xdc\x00", 2)), std::nullopt},          // lone low surrogate
        {textBody(2, std::string("\0A\0", 3)), std::nullopt},             // odd length
        {textBody(3, "\xc0\xaf"), std::nullopt},                          // overlong
        {textBody(3, "\xed\xa0\x80"), std::nullopt},                      // surrogate
        {textBody(3, "\xf4\x90\x80\x80"), std::nullopt},                  // past U+10FFFF
        {textBody(4, "A"), std::nullopt},
        {textBody(0xff, "A"), std::nullopt},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(decodeID3Text(cases[i].body), cases[i].expected);
    }
}

TEST(ID3Reader, PositiveLeadingNumber) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> expected;
    };
    // The number is the first non-empty part between slashes, so "/12" gives 12. That whole part
    // must be digits with at most one leading plus; spaces, a minus or trailing letters give no
    // value. Zero is refused, as is a number one past INT64_MAX, which must not wrap.
    const Case cases[] = {
        {"3/12", 3},  {"07", 7},         {"/12", 12},           {"//4//", 4},
        {"+4", 4},    {"0/12", {}},      {"A1", {}},            {" 3", {}},
        {"3 ", {}},   {"-3", {}},        {"+", {}},             {"++3", {}},
        {"+-3", {}},  {"", {}},          {"/", {}},             {"0", {}},
        {"9223372036854775807", INT64_MAX}, {"9223372036854775808", {}}, {"1e3", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(positiveLeadingNumber(std::string_view(c.text)), c.expected);
    }
    // The braces select the integer overload, which keeps the same rule: a positive value passes
    // through, while zero and negatives become no value.
    EXPECT_EQ(positiveLeadingNumber(std::int64_t{12}), 12);
    EXPECT_EQ(positiveLeadingNumber(std::int64_t{0}), std::nullopt);
    EXPECT_EQ(positiveLeadingNumber(std::int64_t{-1}), std::nullopt);
}

} // namespace
} // namespace usbmelodrift
