// The typed road gives what the JSON door gives: every record it carries comes
// back unchanged from its own JSON coding (edge values included), and the typed
// ordering replies equal the JSON door's replies for the same records.

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <sys/sysmacros.h>

#include "engine/engine.hpp"
#include "engine/foundation/unicode_text.hpp"
#include "engine/foundation/usb_volume_policy.hpp"
#include "support/btrfs_layouts.hpp"
#include "support/scratch_folder.hpp"
#include "support/test_volume_policy.hpp"
#include "support/volume_fixture.hpp"

namespace um = usbmelodrift;
using um::testsupport::TestVolumePolicy;

// A caller's reply made from an engine record: the ids of a track list, and how
// often the JSON had to be read to make one.
struct TrackIDs {
    explicit TrackIDs(std::vector<usbmelodrift::Track> tracks) {
        for (const usbmelodrift::Track& track : tracks) ids.push_back(track.id);
    }
    std::vector<std::string> ids;
    static inline int readFromJSON = 0;
};

template <>
struct usbmelodrift::ReplyCoding<TrackIDs> {
    using Record = std::vector<Track>;
    static TrackIDs decode(const nlohmann::json& json) {
        ++TrackIDs::readFromJSON;
        return TrackIDs(decodeRecord<std::vector<Track>>(json));
    }
};

namespace {

constexpr std::int64_t int64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::uint64_t uint64Max = std::numeric_limits<std::uint64_t>::max();

// Texts at the edges of what a record may hold: empty, long, and unusual Unicode
// (a NUL inside, controls, quotes and backslashes, combining marks, right-to-left
// text, the byte-order mark, a noncharacter, the last scalar, emoji with joiners).
std::vector<std::string> edgeTexts() {
    std::string long1;
    for (int i = 0; i < 20000; ++i) long1 += "Ünïcödé 曲 ";
    return {
        "",
        std::string("a\0b", 3),
        "\x01\x1f\x7f \t\n\r\"\\/",
        "e\xcc\x81 n\xcc\x83 \xef\xac\x81",
        "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xd8\xb3\xd9\x84\xd8\xa7\xd9\x85",
        "\xef\xbb\xbf" "bom",
        "\xef\xbf\xbf \xef\xbf\xbe",
        "\xf4\x8f\xbf\xbf",
        "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7 \xf0\x9f\x8e\xb5",
        "C:\\Music\\..\\a?*<>|.mp3",
        long1,
    };
}

std::vector<um::Track> edgeTracks() {
    std::vector<um::Track> tracks;
    // Only the required fields.
    tracks.push_back(um::Track{"id-min", "/m/a.mp3", "a.mp3", "a.mp3", "mp3", 0, {}, {}, {}, {}, {}, {}});
    // Every optional present but empty or at its limit.
    tracks.push_back(um::Track{"id-empty", "/m/b.mp3", "b.mp3", "b.mp3", "", uint64Max, std::string(),
                               std::string(), std::string(), int64Min, int64Max, 0.0});
    tracks.push_back(um::Track{"id-max", "/m/c.mp3", "c.mp3", "c.mp3", "MP3", uint64Max - 1, "t", "a", "b",
                               int64Max, int64Min, std::numeric_limits<double>::max()});
    tracks.push_back(um::Track{"id-small", "/m/d.flac", "d.flac", "d.flac", "flac", 1, "x", {}, "b", 0, -1,
                               std::numeric_limits<double>::denorm_min()});
    tracks.push_back(um::Track{"id-frac", "/m/e.m4a", "e.m4a", "e.m4a", "m4a", 2, {}, "a", {}, -7, {}, 0.1});
    int n = 0;
    for (const std::string& text : edgeTexts()) {
        const std::string id = "id-text-" + std::to_string(n++);
        tracks.push_back(um::Track{id, "/m/" + text, text, text, text, 3, text, text, text, 1, 2, 123.456});
    }
    return tracks;
}

// Decoding the encoding gives the record back unchanged, through the JSON value
// the typed road makes and through JSON text.
template <class Record>
void expectUnchanged(const Record& record) {
    const nlohmann::json json = um::EngineRecord::of(record).json();
    EXPECT_TRUE(um::decodeRecord<Record>(json) == record);
    EXPECT_TRUE(um::decodeRecordText<Record>(um::dumpJSON(json)) == record);
}

TEST(TypedRoad, EveryRecordItCarriesComesBackUnchangedFromItsJSON) {
    const auto tracks = edgeTracks();
    const auto texts = edgeTexts();
    expectUnchanged(tracks);
    expectUnchanged(std::vector<um::Track>{});
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 40));
        expectUnchanged(um::PathArguments{text});
        expectUnchanged(um::SourceArguments{text});
        expectUnchanged(um::ApplyArguments{text});
        expectUnchanged(um::DiagnosticArguments{text, text});
        expectUnchanged(um::OutputName{text, text, text});
        expectUnchanged(um::MaintenanceStatus{text, true, text});
        expectUnchanged(um::MaintenanceEntry{text, text});
        expectUnchanged(um::Drive{text, text, text, uint64Max, 0, true, text, text});
        expectUnchanged(um::FileProgress{text, int64Min, int64Max, uint64Max, text});
    }
    expectUnchanged(um::EmptyArguments{});
    expectUnchanged(um::ScanResult{"", {}, 0, {}});
    expectUnchanged(um::ScanResult{texts.back(), tracks, int64Max, texts});
    expectUnchanged(um::ScanResult{"/m", tracks, int64Min, {}});
    expectUnchanged(um::Drive{"", "", "", 0, uint64Max, false, {}, {}});
    expectUnchanged(std::vector<um::Drive>{});
    expectUnchanged(std::vector<um::Drive>{um::Drive{"n", "/m", "vfat", 1, 2, true, {}, "s"},
                                           um::Drive{"", "", "", 0, 0, false, "", {}}});
    expectUnchanged(um::PrepareResult{"", int64Min, uint64Max, false, "", {}});
    expectUnchanged(um::PrepareResult{texts.back(), int64Max, 0, true, texts[2], texts});
    expectUnchanged(std::vector<um::OutputName>{});
    expectUnchanged(std::vector<um::OutputName>{{"", "", ""}, {texts[3], texts[4], texts[8]}});
    expectUnchanged(um::MaintenanceStatus{"none", false, std::nullopt});
    expectUnchanged(um::MaintenancePlan{"", "", int64Min, {}});
    expectUnchanged(um::MaintenancePlan{texts[1], texts.back(), int64Max, {{"", ""}, {texts[5], texts[6]}}});
    expectUnchanged(um::MaintenanceResult{"", int64Min, false, ""});
    expectUnchanged(um::MaintenanceResult{texts[7], int64Max, true, texts.back()});
    expectUnchanged(um::CopyArguments{"", "", "", {}, false});
    expectUnchanged(um::CopyArguments{texts[1], texts[2], texts.back(), texts, true});
    expectUnchanged(um::SortArguments{{}, ""});
    expectUnchanged(um::SortArguments{tracks, texts.back()});
    expectUnchanged(um::MoveArguments{{}, "", int64Min});
    expectUnchanged(um::MoveArguments{tracks, texts[8], int64Max});
    expectUnchanged(um::OutputArguments{{}, false});
    expectUnchanged(um::OutputArguments{tracks, true});
    expectUnchanged(um::MaintenanceArguments{"", {}});
    expectUnchanged(um::MaintenanceArguments{texts.back(), texts});
}

TEST(TypedRoad, ALargeListIsCopiedWhole) {
    const auto edges = edgeTracks();
    std::vector<um::Track> tracks;
    for (std::size_t k = 0; k < 90'001; ++k) {
        um::Track track = edges[k % (edges.size() - 1)]; // all but the one with long texts
        track.id = std::to_string(k);
        tracks.push_back(std::move(track));
    }
    EXPECT_TRUE(um::copyTrackList(tracks) == tracks);
    EXPECT_TRUE(um::copyTrackList(edges) == edges);
    EXPECT_TRUE(um::copyTrackList({}).empty());
}

class TypedRoadDoorTest : public ::testing::Test {
protected:
    TypedRoadDoorTest()
        : engine(std::make_shared<TestVolumePolicy>(volume.path()), std::nullopt) {}

    // The reply of the typed road, or its failure text.
    template <class Reply, class Arguments>
    std::string typed(const std::string& operation, const Arguments& arguments, Reply* reply) {
        return typedOn(engine, operation, arguments, reply);
    }
    template <class Reply, class Arguments>
    static std::string typedOn(um::NativeEngine& door, const std::string& operation, const Arguments& arguments,
                               Reply* reply) {
        try {
            *reply = door.execute<Reply>(operation, "typed", arguments);
            return {};
        } catch (const um::CoreFailure& failure) {
            return failure.message;
        }
    }
    // The JSON door's reply for the same records, decoded, or its failure text.
    template <class Reply, class Arguments>
    static std::string codedOn(um::NativeEngine& door, const std::string& operation, const Arguments& arguments,
                               Reply* reply) {
        try {
            *reply = um::decodeRecordText<Reply>(
                door.executeJSON(operation, "json", um::encodeRecordText(arguments)));
            return {};
        } catch (const um::CoreFailure& failure) {
            return failure.message;
        }
    }
    // The engine door over the real volume policy reading a made device world, "/" played
    // by /proc.
    static std::unique_ptr<um::NativeEngine> doorOver(const um::testing::VolumeFixture& world) {
        um::USBVolumePolicyOptions options;
        options.startupReferences = {"/proc"};
        return std::make_unique<um::NativeEngine>(
            std::make_shared<um::USBVolumePolicy>(std::make_shared<um::LinuxVolumeFacts>(world.roots()), options),
            std::nullopt);
    }
    // "drives" on the typed road, checked equal to the JSON door's.
    static std::vector<um::Drive> drivesOnBothRoads(um::NativeEngine& door) {
        std::vector<um::Drive> viaRecords;
        std::vector<um::Drive> viaJSON;
        EXPECT_EQ(typedOn(door, "drives", um::EmptyArguments{}, &viaRecords), "");
        EXPECT_EQ(codedOn(door, "drives", um::EmptyArguments{}, &viaJSON), "");
        // A stick may be a folder of /tmp, whose free space moves between the two calls
        // while other programs write.
        for (std::vector<um::Drive>* drives : {&viaRecords, &viaJSON}) {
            for (um::Drive& drive : *drives) drive.availableBytes = 0;
        }
        EXPECT_TRUE(viaRecords == viaJSON);
        return viaRecords;
    }
    template <class Reply, class Arguments>
    void expectSameReply(const std::string& operation, const Arguments& arguments) {
        Reply viaRecords{};
        Reply viaJSON{};
        const std::string typedFailure = typed(operation, arguments, &viaRecords);
        const std::string codedFailure = codedOn(engine, operation, arguments, &viaJSON);
        EXPECT_EQ(typedFailure, codedFailure);
        EXPECT_TRUE(viaRecords == viaJSON);
    }

    um::testing::ScratchFolder volume;
    um::NativeEngine engine;
};

TEST_F(TypedRoadDoorTest, OrderingRepliesAndFailuresEqualTheJSONDoors) {
    const auto tracks = edgeTracks();
    for (const char* rule : {"filename", "title", "track", "manual", "Title", ""}) {
        SCOPED_TRACE(rule);
        expectSameReply<std::vector<um::Track>>("sort", um::SortArguments{tracks, rule});
    }
    const auto count = static_cast<std::int64_t>(tracks.size());
    const struct {
        std::string id;
        std::int64_t position;
    } moves[] = {{tracks.back().id, 1}, {tracks.front().id, count}, {tracks[3].id, 4},
                 {"no such id", 1}, {tracks[2].id, 0}, {tracks[2].id, count + 1}, {tracks[2].id, int64Min}};
    for (const auto& move : moves) {
        SCOPED_TRACE(move.position);
        expectSameReply<std::vector<um::Track>>("move", um::MoveArguments{tracks, move.id, move.position});
    }
    for (const bool numbered : {true, false}) {
        expectSameReply<std::vector<um::OutputName>>("outputNames", um::OutputArguments{tracks, numbered});
    }
    expectSameReply<um::Drive>("validateTarget", um::PathArguments{volume.path()});
    expectSameReply<std::vector<um::Drive>>("drives", um::EmptyArguments{});

    // Fault pinned: a USB stick whose label is not valid UTF-8 was listed on the typed
    // road while "drives" through the JSON door failed the whole list. Each byte of an
    // ill-formed sequence reads as U+FFFD on both roads.
    // Fault pinned: a stick mounted on a folder whose name is not valid UTF-8 failed the
    // whole list on the JSON door; neither road can name it, so both leave it out.
    // Fault pinned: the same stick mounted first there and then on "stick" was left out
    // on both roads; it is listed once, at "stick", whichever line comes first.
    // Fault pinned: a stick whose first mount is read-only was left out on both roads
    // although a later mount of it is writable; it is listed at that one.
    // Fault pinned: a FUSE mount (bindfs, rclone) whose source names a USB stick's
    // partition was taken for that stick; it is listed on neither road. A btrfs stick,
    // whose anonymous device number is found by the same name, is listed.
    // Fault pinned: a stick whose first mount point led to another volume (unmounted
    // after the table was read, or covered by an earlier line) was left out on both
    // roads for that volume's refusal; it is listed at its second mount.
    struct Mount {
        std::string folder;
        std::string options = "rw,relatime";
        std::string root = "/"; // the folder of the stick seen there
        // What the folder really leads to (a real mount): "" the stick; "system disk" an
        // empty folder on the system disk, whose line ("/") comes first; "tmpfs" a tmpfs
        // that an earlier line mounts on the same folder.
        std::string leadsTo = "";
    };
    const std::string readOnly = "ro,relatime";
    const struct {
        const char* label; // as udev escapes it; none when empty
        std::string name;  // empty: the stick is not listed
        std::vector<Mount> mounts = {{"stick"}}; // in table order
        std::string listedAt = "stick";
        // The mounts' type; any but vfat shows a device number that sysfs does not
        // know, and the stick's partition is found by the source's name only.
        std::string type = "vfat";
    } labels[] = {
        {"Mix\\xff", "Mix\uFFFD"},
        {"\\xe2\\x82 Tape \\xc3\\xa9", "\uFFFD\uFFFD Tape \u00e9"},
        {"Road\\x20Trip", "Road Trip"},
        {"", "", {{"\xEE"}}},
        {"", "stick", {{"\xEE"}, {"stick"}}},
        {"", "stick", {{"stick"}, {"\xEE"}}},
        {"", "stick", {{"stick-ro", readOnly}, {"stick"}}},
        {"", "bound", {{"stick-ro", readOnly}, {"bound", "rw,relatime", "/Music"}}, "bound"},
        {"", "bound", {{"bound", "rw,relatime", "/Music"}, {"stick-ro", readOnly}}, "bound"},
        {"", "stick", {{"stick-ro", readOnly}, {"stick-ro-again", readOnly}, {"stick"}}},
        {"", "stick", {{"bound", "rw,relatime", "/Music"}, {"stick"}}},
        {"", "", {{"stick"}}, "stick", "fuse.bindfs"},
        {"", "", {{"stick"}}, "stick", "fuse.rclone"},
        {"", "stick", {{"stick"}}, "stick", "btrfs"},
        {"", "stick", {{"stick-gone", "rw,relatime", "/", "system disk"}, {"stick"}}},
        {"", "stick", {{"stick-covered", "rw,relatime", "/", "tmpfs"}, {"stick"}}},
    };
    std::vector<std::string> unrun;
    for (const auto& c : labels) {
        std::string folders;
        for (const Mount& mount : c.mounts)
            folders += " on " + um::readableName(mount.folder) + " (" + mount.options + ", " + mount.root + ")" +
                       (mount.leadsTo.empty() ? "" : " leading to " + mount.leadsTo);
        SCOPED_TRACE(c.label + folders + " " + c.type);
        um::testing::VolumeFixture world;
        const dev_t stickDevice = um::testing::deviceOf(world.root);
        const dev_t systemDevice = um::testing::deviceOf("/proc");
        const std::string system = world.partition(world.nvmeDisk(), "nvme0n1p2");
        world.bindDevice(systemDevice, system);
        world.addMount(900001, systemDevice, "/proc", "ext4", "/dev/nvme0n1p2");
        const std::string stick = world.partition(world.usbDisk("1-2", "sdb"), "sdb1");
        const dev_t stickNumber = c.type == "vfat" ? stickDevice : makedev(8, 17);
        if (c.type == "vfat") {
            world.bindDevice(stickDevice, stick);
        } else {
            world.classBlock("sdb1", stick, stickNumber);
        }
        // A btrfs stick is the one member of its file system.
        const std::string uuid = "0b9d2c1e-7a6f-4e43-8d2b-5c0f6b4a9e11";
        if (c.type == "btrfs") world.btrfsMembers(uuid, {stick});
        world.udevRecord(stickNumber, "E:ID_FS_TYPE=" + c.type + "\n" +
                                          (c.type == "btrfs" ? "E:ID_FS_UUID=" + uuid + "\n" : "") +
                                          (*c.label != '\0' ? std::string("E:ID_FS_LABEL_ENC=") + c.label + "\n" : ""));
        std::uint64_t mountID = 900010;
        std::vector<std::unique_ptr<um::testing::RealMount>> elsewhere;
        for (const Mount& mount : c.mounts) {
            const std::string folder = world.folder(mount.folder);
            if (!mount.leadsTo.empty()) {
                const auto& real = *elsewhere.emplace_back(std::make_unique<um::testing::RealMount>(folder));
                if (!real.mounted()) break;
                if (mount.leadsTo == "system disk") {
                    world.bindDevice(real.device(), system);
                    world.addMount(mountID++, real.device(), "/", "ext4", "/dev/nvme0n1p2");
                } else {
                    world.addMount(mountID++, real.device(), folder, mount.leadsTo, mount.leadsTo);
                }
            }
            world.addMount(mountID++, stickDevice, folder, c.type, "/dev/sdb1", mount.options, "rw", mount.root);
        }
        if (!elsewhere.empty() && !elsewhere.back()->mounted()) {
            unrun.push_back(folders);
            continue;
        }
        const auto door = doorOver(world);
        const std::vector<um::Drive> viaRecords = drivesOnBothRoads(*door);
        if (c.name.empty()) {
            EXPECT_TRUE(viaRecords.empty());
            continue;
        }
        EXPECT_EQ(viaRecords.size(), 1u);
        if (viaRecords.size() != 1u) continue;
        EXPECT_EQ(viaRecords[0].name, c.name);
        EXPECT_EQ(viaRecords[0].mountPoint, world.folder(c.listedAt));
    }
    if (!unrun.empty()) GTEST_SKIP() << "needs root to mount a tmpfs, left out:" << ::testing::PrintToString(unrun);
}

// Fault pinned: a btrfs "/" whose mount named a stick's partition, or whose UUID udev
// did not give, refused every folder, and the list was empty on both roads. A btrfs
// stick that udev gave no UUID of, and the second of two clones, were left out.
// Each folder beside the machine's "/" is a real mount of its own, listed at once.
TEST_F(TypedRoadDoorTest, BtrfsLayoutsListAndValidateAlikeOnBothRoads) {
    std::vector<std::string> unrun;
    for (const auto& layout : um::testing::btrfsLayouts()) {
        SCOPED_TRACE(layout.what);
        um::testing::VolumeFixture world;
        const auto targets = layout.build(world, um::testing::deviceOf("/proc"));
        std::vector<std::unique_ptr<um::testing::RealMount>> mounts;
        std::vector<std::string> accepted;
        std::uint64_t mountID = 900010;
        for (const auto& target : targets) {
            const std::string folder = world.folder(target.name);
            const auto& real = *mounts.emplace_back(std::make_unique<um::testing::RealMount>(folder));
            if (!real.mounted()) break;
            if (!target.sysDevice.empty()) world.bindDevice(real.device(), target.sysDevice);
            world.addMount(mountID++, real.device(), folder, target.type, target.source);
            if (target.expected == "accepted") accepted.push_back(folder);
        }
        if (!mounts.back()->mounted()) {
            unrun.push_back(layout.what);
            continue;
        }
        const auto door = doorOver(world);
        std::vector<std::string> listed;
        for (const um::Drive& drive : drivesOnBothRoads(*door)) listed.push_back(drive.mountPoint);
        EXPECT_EQ(listed, accepted);
        for (const auto& target : targets) {
            SCOPED_TRACE(target.name);
            const um::PathArguments arguments{world.folder(target.name)};
            um::Drive typedDrive{};
            um::Drive codedDrive{};
            const std::string typedFailure = typedOn(*door, "validateTarget", arguments, &typedDrive);
            EXPECT_EQ(typedFailure.empty() ? "accepted" : typedFailure, target.expected);
            EXPECT_EQ(codedOn(*door, "validateTarget", arguments, &codedDrive), typedFailure);
        }
    }
    if (!unrun.empty()) GTEST_SKIP() << "needs root to mount a tmpfs, left out:" << ::testing::PrintToString(unrun);
}

// A record of another type than the operation reads is decoded from its JSON, as
// the JSON door would decode it; a record that lacks a key fails the same way.
TEST_F(TypedRoadDoorTest, ArgumentsOfAnotherTypeAreReadThroughTheirJSON) {
    um::Drive viaSource{};
    EXPECT_EQ(typed("validateTarget", um::SourceArguments{volume.path()}, &viaSource), "Missing key \"path\".");
    um::Drive viaJSON{};
    EXPECT_EQ(typed("validateTarget", nlohmann::json{{"path", volume.path()}}, &viaJSON), "");
    EXPECT_EQ(viaJSON.mountPoint, volume.path());
    std::vector<um::Track> sorted;
    EXPECT_EQ(typed("sort", um::OutputArguments{edgeTracks(), true}, &sorted), "Missing key \"rule\".");
}

// A reply of the caller's own that names the engine's record is made from the
// result record itself; a result of another type is read through its JSON and
// fails as the JSON door's decoder does.
TEST_F(TypedRoadDoorTest, ACallersReplyIsMadeFromTheRecordItNames) {
    const auto tracks = edgeTracks();
    TrackIDs::readFromJSON = 0;
    const auto viaRecord = engine.execute<TrackIDs>("sort", "typed", um::SortArguments{tracks, "title"});
    EXPECT_EQ(TrackIDs::readFromJSON, 0);
    EXPECT_EQ(viaRecord.ids, TrackIDs(engine.execute<std::vector<um::Track>>("sort", "typed", um::SortArguments{tracks, "title"})).ids);

    const auto failureOf = [](const auto& run) -> std::string {
        try {
            run();
        } catch (const std::exception& failure) {
            return failure.what();
        }
        return "no failure";
    };
    const um::OutputArguments names{tracks, true};
    const std::string viaJSON = failureOf([&] {
        (void)um::decodeRecordText<std::vector<um::Track>>(
            engine.executeJSON("outputNames", "json", um::encodeRecordText(names)));
    });
    EXPECT_EQ(failureOf([&] { (void)engine.execute<TrackIDs>("outputNames", "typed", names); }), viaJSON);
    EXPECT_NE(viaJSON, "no failure");
    EXPECT_EQ(TrackIDs::readFromJSON, 1);
}

} // namespace
