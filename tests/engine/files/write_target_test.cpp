#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include <sys/stat.h>

#include "engine/files/file_engine.hpp"
#include "engine/foundation/core_failure.hpp"
#include "engine/foundation/safe_directory.hpp"
#include "support/copy_fixture.hpp"
#include "support/test_volume_policy.hpp"

namespace usbmelodrift {
namespace {

using testsupport::TempFolder;
using testsupport::TestVolumePolicy;
namespace fs = std::filesystem;

std::string failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const CoreFailure& failure) {
        return failure.message;
    }
    return "(no failure)";
}

class WriteTargetTest : public ::testing::Test {
protected:
    TempFolder volume;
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
        EXPECT_EQ(target.folder.writeDevice(), deviceNumber(info.st_dev));
        EXPECT_EQ(target.folder.fd().identity().inode, info.st_ino);
        EXPECT_EQ(target.drive.name, "TESTSTICK");
        EXPECT_EQ(policy->nestedMountFlags.back(), nested);
    }
}

TEST_F(WriteTargetTest, FolderReplacedWhileTheVolumeIsValidatedIsRefused) {
    fs::create_directory(volume / "Music");
    policy->whileValidating = [&](const std::string&) {
        fs::rename(volume / "Music", volume / "Old");
        fs::create_directory(volume / "Music");
    };
    EXPECT_EQ(failureOf([&] { engine.openTarget(volume / "Music", false); }), "usb_target:changed");
}

TEST_F(WriteTargetTest, PolicyRefusalAndUnsafePathsPassThrough) {
    fs::create_directory(volume / "Real");
    fs::create_directory_symlink(volume / "Real", volume / "Link");
    EXPECT_EQ(failureOf([&] { engine.openTarget(volume.path() + "/", false); }), "Unsafe path.");
    EXPECT_TRUE(failureOf([&] { engine.openTarget(volume / "Link", false); })
                    .starts_with("File access failed (" + (volume / "Link") + "): "));
    EXPECT_EQ(policy->validateCalls, 0);
    policy->refusal = "usb_target:unavailable";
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
        std::string result;
        try {
            result = FileEngine::resolveSelection(c.selected, c.source);
        } catch (const CoreFailure& failure) {
            result = failure.message;
        }
        EXPECT_EQ(result, c.result) << c.selected;
    }
}

} // namespace
} // namespace usbmelodrift
