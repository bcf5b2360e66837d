/*
 * Pins the value rules of the track and drive records: how a duration becomes text, which volume
 * ids normalize, and what makes two tracks equal. Most tests run a table or a set of single-field
 * variants against one base track, so a failure points at one input. Equality and hashing are
 * checked together, because a hash set works only if equal tracks also hash alike.
 */
#include "engine/foundation/records.hpp"

#include <cmath>
#include <limits>
#include <unordered_set>

#include <gtest/gtest.h>

namespace usbmelodrift {
namespace {

// Title, artist, album and the track and disc numbers stay at their defaults; the equality and
// hash tests rely on an unset title being different from an empty one.
Track trackWithDuration(std::optional<double> seconds) {
    Track track;
    track.id = "id";
    track.path = "/music/a.mp3";
    track.relativePath = "a.mp3";
    track.fileName = "a.mp3";
    track.fileExtension = "mp3";
    track.sizeBytes = 10;
    track.durationSeconds = seconds;
    return track;
}

TEST(TrackDurationText, Table) {
    const std::string dash = "\u2014";
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::optional<double> seconds;
        std::string text;
    };
    // Fractions are cut off, not rounded, and minutes never roll over into hours: 3599.9 gives
    // 3599 whole seconds, so "59:59", and 3600 gives "60:00". The last row is the largest value
    // that fits a signed 64-bit count, 153722867280912913 * 60 + 4.
    const Case cases[] = {
        {std::nullopt, dash},
        {std::numeric_limits<double>::quiet_NaN(), dash},
        {inf, dash},
        {-inf, dash},
        {-1.0, dash},
        {-0.5, dash},
        {9223372036854775808.0, dash}, // 2^63
        {0.0, "0:00"},
        {-0.0, "0:00"},
        {59.999, "0:59"},
        {60.0, "1:00"},
        {3599.9, "59:59"},
        {3600.0, "60:00"},
        {36000.0, "600:00"},
        {9223372036854774784.0, "153722867280912913:04"}, // largest double below 2^63
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trackWithDuration(c.seconds).durationText(), c.text)
            << (c.seconds ? std::to_string(*c.seconds) : "absent");
    }
}

TEST(DriveNormalizedVolumeId, Table) {
    struct Case {
        std::optional<std::string> volumeId;
        std::optional<std::string> expected;
    };
    const std::string upperUUID = "0A1B2C3D-4E5F-6789-ABCD-EF0123456789";
    const std::string lowerUUID = "0a1b2c3d-4e5f-6789-abcd-ef0123456789";
    // Only the prefix plus a hyphenated 36-character UUID passes, in either case, and comes back
    // in lower case. The 35 and 37 character rows bracket that length, while the "\xFF" row keeps
    // it at 36, so the bad digit alone must cause the refusal.
    const Case cases[] = {
        {"MACOS:VOLUME:" + upperUUID, "macos:volume:" + lowerUUID},
        {"macos:volume:" + lowerUUID, "macos:volume:" + lowerUUID},
        {"MACOS:VOLUME:" + upperUUID + " ", std::nullopt},
        {" macos:volume:" + lowerUUID, std::nullopt},
        {"macos:volume:{" + lowerUUID + "}", std::nullopt},
        {"macos:volume:0a1b2c3d4e5f6789abcdef0123456789", std::nullopt},
        {"macos:volume:" + lowerUUID.substr(0, 35), std::nullopt},
        {"macos:volume:" + lowerUUID + "0", std::nullopt},
        {"macos:volume:0a1b2c3d-4e5f-6789-abcd-ef012345678g", std::nullopt},
        {"macos:volume:00000000-0000-0000-0000-000000000000", std::nullopt},
        {"macos:volume:", std::nullopt},
        {"linux:volume:" + lowerUUID, std::nullopt},
        {"macos:volume:\xFF" + lowerUUID.substr(1), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        Drive drive;
        drive.volumeId = c.volumeId;
        EXPECT_EQ(drive.normalizedVolumeId(), c.expected) << c.volumeId.value_or("<absent>");
    }
}

TEST(TrackEquality, ZeroAndNegativeZeroDurationsAreEqualAndHashEqually) {
    const Track positive = trackWithDuration(0.0);
    const Track negative = trackWithDuration(-0.0);
    EXPECT_TRUE(positive == negative);
    // The two zeros differ in their sign bit, so a hash over the raw bits would separate tracks
    // that compare equal.
    EXPECT_EQ(TrackHash{}(positive), TrackHash{}(negative));
}

TEST(TrackEquality, NaNDurationIsNotEqualToItsOwnCopy) {
    const Track track = trackWithDuration(std::numeric_limits<double>::quiet_NaN());
    const Track copy = track;
    EXPECT_FALSE(track == copy);
}

TEST(TrackEquality, EveryFieldCounts) {
    const Track base = trackWithDuration(12.5);
    // Each variant changes one field. The duration takes two slots: absent, and 12.75, which shows
    // the same "0:12" as 12.5 but must still count as different.
    std::vector<Track> variants(13, base);
    variants[0].id = "other";
    variants[1].path = "/other";
    variants[2].relativePath = "other";
    variants[3].fileName = "other";
    variants[4].fileExtension = "flac";
    variants[5].sizeBytes = 11;
    variants[6].title = "";
    variants[7].artist = "x";
    variants[8].album = "x";
    variants[9].trackNumber = 1;
    variants[10].discNumber = 1;
    variants[11].durationSeconds = std::nullopt;
    variants[12].durationSeconds = 12.75;
    for (std::size_t k = 0; k < variants.size(); ++k) EXPECT_FALSE(base == variants[k]) << k;

    // Linux file names are bytes: canonically equal but differently stored names differ.
    Track composed = base;
    composed.fileName = "\xC3\xA9.mp3";
    Track decomposed = base;
    decomposed.fileName = "e\xCC\x81.mp3";
    EXPECT_FALSE(composed == decomposed);
}

TEST(TrackHash, EqualTracksHashEquallyAndAbsentDiffersFromEmpty) {
    const Track base = trackWithDuration(3.0);
    Track copy = base;
    EXPECT_EQ(TrackHash{}(base), TrackHash{}(copy));

    Track withEmptyTitle = base;
    withEmptyTitle.title = "";
    std::unordered_set<Track, TrackHash> set{base, copy, withEmptyTitle};
    EXPECT_EQ(set.size(), 2u);
}

} // namespace
} // namespace usbmelodrift
