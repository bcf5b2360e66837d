// The whole engine through its JSON door, on temp folders under a test volume
// policy: scan, the sort rules, a move, the output names, a verified copy, the
// tones, and an in-place renaming with its status and restore; then cancellation
// in the middle of a copy and of a renaming, and a reply type that does not match.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/engine.hpp"
#include "engine/files/file_engine.hpp"
#include "support/scratch_folder.hpp"
#include "support/test_volume_policy.hpp"

namespace um = usbmelodrift;
namespace fs = std::filesystem;
using um::testing::readFile;
using um::testing::ScratchFolder;
using um::testsupport::TestVolumePolicy;
using um::testing::writeFile;

namespace {

// An ID3v2.3 tag with a title and a track number in front of an untagged MP3.
std::string taggedMP3(const std::string& title, const std::string& track) {
    // A frame is its id, a four-byte size, two flag bytes and the body. The size covers the body
    // alone, with its encoding byte: "Bravo" gives 6 and a frame of 16 bytes.
    auto frame = [](const std::string& id, const std::string& text) {
        const std::string body = std::string(1, '\0') + text; // ISO-8859-1
        std::string bytes = id;
        for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(char((body.size() >> shift) & 0xff));
        bytes.append(2, '\0');
        return bytes + body;
    };
    const std::string frames = frame("TIT2", title) + frame("TRCK", track);
    std::string tag = "ID3";
    // The length is given because the text holds zero bytes, at the first of which a plain C
    // string would end. The bytes are version 3, revision 0 and no flags.
    tag += std::string("\x03\x00\x00", 3);
    // Unlike the frame sizes, the tag size uses seven bits per byte with the top bit clear, and
    // leaves out the ten-byte header. "Bravo" with track "3" is 16 + 12 = 28, written 00 00 00 1c.
    for (int shift = 21; shift >= 0; shift -= 7) tag.push_back(char((frames.size() >> shift) & 0x7f));
    return tag + frames +
           readFile(std::string(USBMELODRIFT_TEST_DATA) + "/audio/untagged.mp3");
}

std::vector<std::string> fileNames(const std::vector<um::Track>& tracks) {
    std::vector<std::string> names;
    for (const auto& track : tracks) names.push_back(track.fileName);
    return names;
}

// Directory iteration has no set order, so the names are sorted to compare with a fixed list.
// Subfolders are listed by name but not entered.
std::vector<std::string> folderListing(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Gives each test three tagged songs in `music` and an empty `stick` to write to, both inside the
// one volume the policy is built on. The songs in `music` are never changed, so tests use them as
// the reference for file contents.
class DoorEndToEndTest : public ::testing::Test {
protected:
    DoorEndToEndTest()
        : policy(std::make_shared<TestVolumePolicy>(volume.path())),
          engine(policy, um::defaultDiagnosticRoot()) {
        // Names, titles and track numbers each give another order.
        writeFile(volume / "music/a.mp3", taggedMP3("Bravo", "3"));
        writeFile(volume / "music/b.mp3", taggedMP3("Charlie", "1"));
        writeFile(volume / "music/c.mp3", taggedMP3("Alpha", "2"));
        fs::create_directories(volume / "stick");
    }
    // A hook set by cancelOnFirst points back to this fixture, so it is removed before the members
    // go.
    ~DoorEndToEndTest() override { engine.setTestHooks({}); }

    // Sends the arguments through their JSON form and decodes the reply, as an outside caller
    // would. A failure is not caught here and ends the test.
    template <class Reply, class Arguments>
    Reply call(const std::string& operation, const Arguments& arguments) {
        // Each call gets an id of its own, so a cancel meant for one request cannot hit another.
        const std::string id = "request-" + std::to_string(++requests);
        return um::decodeRecordText<Reply>(
            engine.executeJSON(operation, id, um::encodeRecordText(arguments)));
    }

    // Takes the id and the raw JSON from the caller, so a test can send arguments that do not fit
    // the operation. If nothing is thrown the test is marked failed and the message is empty.
    std::string failureOf(const std::string& operation, const std::string& requestID,
                          const std::string& argumentsJSON) {
        try {
            engine.executeJSON(operation, requestID, argumentsJSON);
        } catch (const um::CoreFailure& failure) {
            return failure.message;
        }
        ADD_FAILURE() << operation << " did not fail";
        return {};
    }

    // Cancels the request the first time it reports progress in `phase`.
    void cancelOnFirst(const std::string& phase) {
        // The hook stays in place and acts on any later request that reports the same phase, until
        // the hooks are replaced. The cancel is made from inside the progress report, so the
        // engine has to accept it there.
        engine.setTestHooks({{}, [this, phase](const std::string& requestID, const um::FileProgress& p) {
                                 if (p.phase == phase) engine.cancel(requestID);
                             }});
    }

    std::vector<um::Track> scanMusic() {
        return call<um::ScanResult>("scan", um::PathArguments{volume / "music"}).tracks;
    }

    // Declared first because the policy is built from its path, and so destroyed last, after the
    // engine.
    ScratchFolder volume;
    std::shared_ptr<TestVolumePolicy> policy;
    um::NativeEngine engine;
    int requests = 0;
};

TEST_F(DoorEndToEndTest, EveryOperationOfTheTableEndToEnd) {
    // Checked first, since the tones step further down cannot work without them.
    ASSERT_TRUE(um::defaultDiagnosticRoot().has_value()) << "installed tones are missing";

    const auto scan = call<um::ScanResult>("scan", um::PathArguments{volume / "music"});
    ASSERT_EQ(fileNames(scan.tracks), (std::vector<std::string>{"a.mp3", "b.mp3", "c.mp3"}));
    EXPECT_EQ(scan.tracks[0].title, "Bravo");
    EXPECT_EQ(scan.tracks[0].trackNumber, 3);

    struct RuleCase {
        std::string rule;
        std::vector<std::string> order;
    };
    // The three orders all differ, so a rule that fell back to another would be caught.
    const std::vector<RuleCase> rules = {{"filename", {"a.mp3", "b.mp3", "c.mp3"}},
                                         {"title", {"c.mp3", "a.mp3", "b.mp3"}},
                                         {"track", {"b.mp3", "c.mp3", "a.mp3"}}};
    for (const auto& rule : rules) {
        SCOPED_TRACE(rule.rule);
        EXPECT_EQ(fileNames(call<std::vector<um::Track>>("sort", um::SortArguments{scan.tracks, rule.rule})),
                  rule.order);
    }
    const auto byTitle = call<std::vector<um::Track>>("sort", um::SortArguments{scan.tracks, "title"});
    // The manual rule keeps the order it is given. It gets c, a, b rather than the scan's order,
    // so that any sorting would show.
    EXPECT_EQ(call<std::vector<um::Track>>("sort", um::SortArguments{byTitle, "manual"}), byTitle);

    const auto byTrack = call<std::vector<um::Track>>("sort", um::SortArguments{scan.tracks, "track"});
    // Positions count from 1: the track order is b, c, a, and moving its last track to 1 puts
    // a.mp3 in front. Counted from 0 the result would be b, a, c.
    const auto moved =
        call<std::vector<um::Track>>("move", um::MoveArguments{byTrack, byTrack[2].id, 1});
    EXPECT_EQ(fileNames(moved), (std::vector<std::string>{"a.mp3", "b.mp3", "c.mp3"}));

    const auto names = call<std::vector<um::OutputName>>("outputNames", um::OutputArguments{byTrack, true});
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0].fileName, "000001_QLX_b.mp3");
    EXPECT_EQ(names[2].fileName, "000003_QLX_a.mp3");
    EXPECT_EQ(names[0].sourcePath, byTrack[0].path);

    // The verified copy, in track order with numbered names.
    um::CopyArguments copy{volume / "music", volume / "stick", "Copy", {}, true};
    // The order of the paths is the play order, and the numbers in the output names follow it.
    for (const auto& track : byTrack) copy.trackPaths.push_back(track.path);
    const auto copied = call<um::PrepareResult>("prepare", copy);
    EXPECT_TRUE(copied.verified);
    EXPECT_EQ(copied.filesCopied, 3);
    EXPECT_EQ(copied.outputPath, volume / "stick/Copy");
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Looks up each copy under the name outputNames gave, so the two operations have to agree
        // on names as well as on order.
        EXPECT_EQ(readFile(copied.outputPath + "/" + names[i].fileName), readFile(byTrack[i].path));
    }
    EXPECT_EQ(nlohmann::json::parse(readFile(copied.manifestPath))["status"], "complete");

    // The play-order tones.
    const auto tones = call<um::PrepareResult>("diagnostic", um::DiagnosticArguments{volume / "stick", "Tones"});
    EXPECT_TRUE(tones.verified);
    EXPECT_EQ(tones.filesCopied, 4);
    // Five entries for four copied files: the manifest lies beside the tones and is not counted in
    // filesCopied.
    EXPECT_EQ(folderListing(volume / "stick/Tones"),
              (std::vector<std::string>{"01-tone.mp3", "02-tone.mp3", "03-tone.mp3", "04-tone.mp3",
                                        "USB-Melodrift-manifest.json"}));

    // An in-place renaming of a folder on the stick, its status, and its undoing.
    const std::string album = volume / "stick/Album";
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3"}) {
        writeFile(album + "/" + name, readFile(volume / "music" + "/" + name));
    }
    const auto none = call<um::MaintenanceStatus>("maintenanceStatus", um::SourceArguments{album});
    EXPECT_EQ(none.state, "none");
    EXPECT_FALSE(none.canRestore);

    // The order c, a, b moves every file from its alphabetical place, and all three get a new
    // name.
    const auto plan = call<um::MaintenancePlan>(
        "previewMaintenance",
        um::MaintenanceArguments{album, {album + "/c.mp3", album + "/a.mp3", album + "/b.mp3"}});
    EXPECT_EQ(plan.changedFiles, 3);
    // A preview only plans; the folder still has its old names.
    EXPECT_EQ(folderListing(album), (std::vector<std::string>{"a.mp3", "b.mp3", "c.mp3"}));

    // The token alone names the plan to carry out, so the order is not sent again.
    const auto applied = call<um::MaintenanceResult>("applyMaintenance", um::ApplyArguments{plan.token});
    EXPECT_TRUE(applied.verified);
    EXPECT_EQ(applied.filesRenamed, 3);
    // The names have changed, so each file is recognised by its contents, compared with the
    // untouched original in `music`.
    for (const auto& entry : plan.entries) {
        // Entries name files relative to the renamed folder.
        EXPECT_EQ(readFile(album + "/" + entry.toPath), readFile(volume / "music/" + entry.fromPath));
        EXPECT_FALSE(fs::exists(album + "/" + entry.fromPath)) << entry.fromPath;
    }
    const auto complete = call<um::MaintenanceStatus>("maintenanceStatus", um::SourceArguments{album});
    EXPECT_EQ(complete.state, "complete");
    EXPECT_TRUE(complete.canRestore);
    EXPECT_EQ(complete.recordPath, applied.recordPath);

    // The restore is given only the folder and has to find what to undo from the record kept by
    // the renaming.
    const auto restored = call<um::MaintenanceResult>("restoreMaintenance", um::SourceArguments{album});
    EXPECT_TRUE(restored.verified);
    EXPECT_EQ(restored.filesRenamed, 3);
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3"}) {
        EXPECT_EQ(readFile(album + "/" + name), readFile(volume / "music" + "/" + name));
    }
    const auto after = call<um::MaintenanceStatus>("maintenanceStatus", um::SourceArguments{album});
    EXPECT_EQ(after.state, "restored");
    // A renaming can be undone once; after that nothing is left to restore.
    EXPECT_FALSE(after.canRestore);

    // Every operation that needs a policy used the door's one policy.
    EXPECT_GT(policy->validateCalls, 0);
}

TEST_F(DoorEndToEndTest, CancelDuringACopyLeavesAnIncompleteManifest) {
    const auto tracks = scanMusic();
    um::CopyArguments copy{volume / "music", volume / "stick", "Copy", {}, false};
    for (const auto& track : tracks) copy.trackPaths.push_back(track.path);
    // Set after the scan, so that only the copy can be cancelled. The cancel comes with the first
    // verification, when a.mp3 has been written and c.mp3 has not.
    cancelOnFirst("verifying");
    EXPECT_EQ(failureOf("prepare", "copy-1", um::encodeRecordText(copy)), "operation:cancelled");
    // What was written stays, and the manifest says the copy did not complete.
    const auto manifest = nlohmann::json::parse(readFile(volume / "stick/Copy/USB-Melodrift-manifest.json"));
    EXPECT_EQ(manifest["status"], "incomplete");
    EXPECT_EQ(manifest["verified"], false);
    EXPECT_TRUE(fs::exists(volume / "stick/Copy/a.mp3"));
    EXPECT_FALSE(fs::exists(volume / "stick/Copy/c.mp3"));
    // A cancelled operation must also leave the door idle, with no progress left behind.
    EXPECT_FALSE(engine.progressSnapshot().has_value());
}

TEST_F(DoorEndToEndTest, CancelDuringARenamingIsRestorable) {
    const std::string album = volume / "stick/Album";
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3"}) {
        writeFile(album + "/" + name, readFile(volume / "music" + "/" + name));
    }
    const auto plan = call<um::MaintenancePlan>(
        "previewMaintenance",
        um::MaintenanceArguments{album, {album + "/c.mp3", album + "/a.mp3", album + "/b.mp3"}});
    cancelOnFirst("renaming");
    EXPECT_EQ(failureOf("applyMaintenance", "apply-1", um::encodeRecordText(um::ApplyArguments{plan.token})),
              "operation:cancelled");
    // Removed before the restore, which would be cancelled as well if it reported the same phase.
    engine.setTestHooks({});
    // Makes sure the cancel came after at least one name had changed; otherwise the restore would
    // have nothing to prove.
    EXPECT_NE(folderListing(album), (std::vector<std::string>{"a.mp3", "b.mp3", "c.mp3"}));

    const auto status = call<um::MaintenanceStatus>("maintenanceStatus", um::SourceArguments{album});
    // The exact state is left open. What matters is that the renaming is not taken for finished
    // and can be undone.
    EXPECT_NE(status.state, "complete");
    EXPECT_TRUE(status.canRestore);
    call<um::MaintenanceResult>("restoreMaintenance", um::SourceArguments{album});
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3"}) {
        EXPECT_EQ(readFile(album + "/" + name), readFile(volume / "music" + "/" + name));
    }
}

TEST_F(DoorEndToEndTest, AReplyTypeThatDoesNotMatchFailsAfterTheWorkStands) {
    const auto tracks = scanMusic();
    um::CopyArguments copy{volume / "music", volume / "stick", "Copy", {tracks[0].path}, false};
    std::string message;
    try {
        // The reply is decoded only after the operation has run, so the wrong type is noticed when
        // the files are already written.
        engine.execute<um::MaintenanceStatus>("prepare", "mismatch", copy);
        ADD_FAILURE() << "the mismatched reply was accepted";
    } catch (const um::CoreFailure& failure) {
        message = failure.message;
    }
    // The message has to name a key that the expected type needs and the copy's reply lacks.
    EXPECT_NE(message.find("state"), std::string::npos) << message;
    // The copy itself ran to its end.
    EXPECT_EQ(readFile(volume / "stick/Copy/a.mp3"), readFile(tracks[0].path));
    EXPECT_EQ(nlohmann::json::parse(readFile(volume / "stick/Copy/USB-Melodrift-manifest.json"))["status"],
              "complete");
    // An optional reply receives a present value.
    const auto status = engine.execute<std::optional<um::MaintenanceStatus>>(
        "maintenanceStatus", "optional", um::SourceArguments{volume / "stick/Copy"});
    ASSERT_TRUE(status.has_value());
    // The folder was made by a copy and never renamed, so its manifest must not be taken for a
    // renaming record.
    EXPECT_EQ(status->state, "none");
}

TEST_F(DoorEndToEndTest, UnknownOperationAndArgumentsLackingAKeyRunNothing) {
    // Operation names are case sensitive: "prepare" exists, "Prepare" does not.
    EXPECT_EQ(failureOf("Prepare", "u1", "{}"), "Unknown native operation: Prepare");
    const std::string message =
        failureOf("prepare", "u2", um::encodeRecordText(um::DiagnosticArguments{volume / "stick", "X"}));
    // Arguments of another operation stand in for incomplete ones: they have no source folder, and
    // the message has to name the missing key.
    EXPECT_NE(message.find("sourceRoot"), std::string::npos) << message;
    // The stick started empty, so a single entry here would mean that work began before the
    // arguments were checked.
    EXPECT_TRUE(folderListing(volume / "stick").empty());
}

} // namespace
