#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include <sys/stat.h>

#include "engine/files/file_engine.hpp"
#include "engine/foundation/core_failure.hpp"
#include "engine/foundation/safe_directory.hpp"
#include "support/scratch_folder.hpp"
#include "support/test_volume_policy.hpp"
#include "support/failure_of.hpp"

namespace usbmelodrift {
namespace {

using usbmelodrift::testing::failureOf;
using testing::ScratchFolder;
using testsupport::TestVolumePolicy;
namespace fs = std::filesystem;

class WriteTargetTest : public ::testing::Test {
protected:
    ScratchFolder volume;
    // Members are built in the order they are declared: the policy needs the volume's path and the
    // engine needs the policy, so this order must stay. The tests keep their own pointer to the
    // policy so that they can steer it after the engine has been built.
    std::shared_ptr<TestVolumePolicy> policy = std::make_shared<TestVolumePolicy>(volume.path());
    FileEngine engine{policy, std::nullopt};
};

TEST_F(WriteTargetTest, OpensTheFolderBoundToItsOwnDeviceWithThePolicysDrive) {
    fs::create_directory(volume / "Music");
    for (const bool nested : {false, true}) {
        const auto target = engine.openTarget(volume / "Music", nested);
        struct stat info {};
        ASSERT_EQ(::stat((volume / "Music").c_str(), &info), 0);
        EXPECT_EQ(target.folder.path(), volume / "Music");
        // The expected value goes through deviceNumber because the folder reports its device in
        // that converted form and not as the raw st_dev.
        EXPECT_EQ(target.folder.writeDevice(), deviceNumber(info.st_dev));
        EXPECT_EQ(target.folder.fd().identity().inode, info.st_ino);
        EXPECT_EQ(target.drive.name, "TESTSTICK");
        // The last recorded flag belongs to the call just made, so each pass checks its own value,
        // false first and then true.
        EXPECT_EQ(policy->nestedMountFlags.back(), nested);
    }
}

TEST_F(WriteTargetTest, FolderReplacedWhileTheVolumeIsValidatedIsRefused) {
    fs::create_directory(volume / "Music");
    // The old folder is renamed and not removed, so its inode stays in use and the new Music must
    // get another one. If it were deleted, the file system could hand out the same inode number
    // again and the swap might not show.
    policy->whileValidating = [&](const std::string&) {
        fs::rename(volume / "Music", volume / "Old");
        fs::create_directory(volume / "Music");
    };
    EXPECT_EQ(failureOf([&] { engine.openTarget(volume / "Music", false); }), "usb_target:changed");
}

TEST_F(WriteTargetTest, PolicyRefusalAndUnsafePathsPassThrough) {
    fs::create_directory(volume / "Real");
    fs::create_directory_symlink(volume / "Real", volume / "Link");
    // A trailing slash is refused outright, and the link is refused when it is opened. The second
    // message goes on with more text after the colon, so only its start is compared.
    EXPECT_EQ(failureOf([&] { engine.openTarget(volume.path() + "/", false); }), "Unsafe path.");
    EXPECT_TRUE(failureOf([&] { engine.openTarget(volume / "Link", false); })
                    .starts_with("File access failed (" + (volume / "Link") + "): "));
    // Zero calls show that both paths were turned down before the policy was consulted.
    EXPECT_EQ(policy->validateCalls, 0);
    policy->refusal = "usb_target:unavailable";
    // The folder itself is fine here, so the message can only be the policy's own, handed on
    // unchanged.
    EXPECT_EQ(failureOf([&] { engine.openTarget(volume / "Real", false); }), "usb_target:unavailable");
}

TEST_F(WriteTargetTest, ResolveSelection) {
    const std::string music = volume / "Music";
    fs::create_directory(music);
    // The same folder name stored decomposed (e + combining acute).
    const std::string decomposed = volume / "Cafe\xCC\x81";
    fs::create_directory(decomposed);
    const SafeDirectory source(music);
    const SafeDirectory decomposedSource(decomposed);

    // No selected file exists on disk, so the answers cannot depend on opening one. Music2/a.mp3
    // begins with the same letters as the source folder and must still count as outside, so a
    // plain prefix match without the slash is not enough. The extension may be in capitals, but
    // hidden names and marker folders are refused at any depth, the latter in any letter case.
    const struct {
        const SafeDirectory& source;
        std::string selected;
        std::string result; // the relative path, or the failure message
    } cases[] = {
        {source, music + "/Album/Track.MP3", "Album/Track.MP3"},
        {source, music + "/a.flac", "a.flac"},
        {source, music, "A selected file is outside the source folder."},
        {source, volume / "Music2/a.mp3", "A selected file is outside the source folder."},
        {source, "/elsewhere/a.mp3", "A selected file is outside the source folder."},
        {source, music + "//a.mp3", "Unsafe path."},
        {source, music + "/", "Unsafe path."},
        {source, music + "/Album/../a.mp3", "Unsafe path."},
        {source, music + "/" + std::string(256, 'x') + ".mp3", "Unsafe path."},
        {source, music + "/Album/._Track.mp3", "Invalid audio selection."},
        {source, music + "/._Album/Track.mp3", "Invalid audio selection."},
        {source, music + "/.USB-Melodrift/Track.mp3", "Invalid audio selection."},
        {source, music + "/.usb-melodrift-MAINTENANCE/Track.mp3", "Invalid audio selection."},
        {source, music + "/Album/Track", "Invalid audio selection."},
        {source, music + "/Album/Track.txt", "Invalid audio selection."},
        // Fault pinned: the prefix is matched byte for byte; a canonically equal but
        // differently stored folder name is another folder on Linux.
        {decomposedSource, volume / "Caf\xC3\xA9/a.mp3", "A selected file is outside the source folder."},
        {decomposedSource, decomposed + "/a.mp3", "a.mp3"},
    };
    for (const auto& c : cases) {
        // A path and a failure message share one string, so a refusal where a path was expected,
        // or the reverse, fails the same comparison.
        std::string result;
        try {
            result = FileEngine::resolveSelection(c.selected, c.source);
        } catch (const CoreFailure& failure) {
            result = failure.message;
        }
        EXPECT_EQ(result, c.result) << c.selected;
    }
}

// One listing serves every creation; the refusals are those of createFile.
TEST_F(WriteTargetTest, KeyedOutputFolderRefusesEveryKnownKeyAndNeverReplaces) {
    testing::writeFile(volume / "SONG.MP3", "theirs");
    testing::writeFile(volume / "Caf\xC3\xA9.mp3", "theirs");
    const auto target = engine.openTarget(volume.path(), false);
    KeyedOutputFolder folder(target.folder);
    // By the time this returns the existing names have been listed. The new name has to join them,
    // since the MINE.mp3 case below relies on it.
    folder.createFile("mine.mp3");
    // Made by someone else after the listing: the exact name still exists on disk.
    testing::writeFile(volume / "late.mp3", "theirs");

    const char* exists =
        "The destination already contains an output name. Existing files will not be replaced.";
    const char* notValidated = "Write target was not validated.";
    const struct {
        std::string name;
        std::string message;
    } cases[] = {
        {"song.mp3", exists},               // listed, another letter case
        {"Cafe\xCC\x81.mp3", exists},        // listed, decomposed against precomposed
        {"MINE.mp3", exists},               // created through this folder
        {"late.mp3", exists},               // appeared after the listing
        {"a/b.mp3", notValidated},
        {"..", "Unsafe path."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failureOf([&] { folder.createFile(c.name); }), c.message) << c.name;
    }
    // The message alone would not show that the existing files kept their bytes, so they are read
    // again.
    EXPECT_EQ(testing::readFile(volume / "late.mp3"), "theirs");
    EXPECT_EQ(testing::readFile(volume / "SONG.MP3"), "theirs");

    // Opened from a path alone, this directory has no write device, and creating through it must
    // fail without leaving a file. The same name then succeeds through the bound folder, which
    // shows that the name was not the reason.
    const SafeDirectory unbound(volume.path());
    EXPECT_EQ(failureOf([&] { KeyedOutputFolder(unbound).createFile("new.mp3"); }), notValidated);
    EXPECT_FALSE(fs::exists(volume / "new.mp3"));
    const SafeFD created = folder.createFile("new.mp3");
    // The mask keeps the permission bits. A common umask such as 022 takes nothing away from 0600,
    // so the value shows the mode that was asked for: read and write for the owner alone.
    EXPECT_EQ(created.status().st_mode & 0777, 0600u);
}

} // namespace
} // namespace usbmelodrift
