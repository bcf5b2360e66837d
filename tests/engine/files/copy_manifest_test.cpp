/*
 * Checks the JSON text of a copy manifest and the way it is rewritten in place on a volume. The
 * encoding tests build manifests in memory and compare them with golden files or search the text
 * for a fragment. The writing tests open a target folder through FileEngine, keep one open
 * manifest file in it, and pass writeManifest the file, its folder and the expected device number.
 * Failures are provoked by a hook that gives chosen system calls an error.
 */
#include "engine/files/copy_manifest.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>

#include "engine/files/file_engine.hpp"
#include "engine/foundation/core_failure.hpp"
#include "engine/foundation/safe_directory.hpp"
#include "engine/foundation/syscalls.hpp"
#include "support/scratch_folder.hpp"
#include "support/test_volume_policy.hpp"

namespace usbmelodrift {
namespace {

using testing::readFile;
using testing::ScratchFolder;
using testsupport::TestVolumePolicy;

const char* kSongHash = "3c65ea93424a9c362fec0e3a69ea36031e8a358441479dd665cc6110eabe7b08";
const char* kZoeHash = "480c2336b410f1ad5f8bf1b28944490255804b65350c527787e74ebdd511e3a4";

std::string golden(const std::string& name) {
    std::string path = USBMELODRIFT_TEST_DATA "/manifest/";
    path += name;
    return readFile(path);
}

CopyManifest::Entry songEntry() {
    return {1, "Album/Song.mp3", "000001_QLX_Song.mp3", 300000, kSongHash};
}
CopyManifest::Entry zoeEntry() {
    return {2, "Album/Disc 1/Zo\xC3\xAB.flac", "000002_QLX_Zo\xC3\xAB.flac", 7, kZoeHash};
}

TEST(CopyManifest, EachStateEncodesToItsGoldenBytes) {
    CopyManifest created;
    created.intendedFiles = 2;
    // Each state starts as a copy of an earlier one, so the golden files differ just by the fields
    // set here; the failed state keeps the one file already listed in inProgress.
    CopyManifest inProgress = created;
    inProgress.files = {songEntry()};
    CopyManifest complete = created;
    complete.files = {songEntry(), zoeEntry()};
    complete.status = "complete";
    complete.verified = true;
    CopyManifest failed = inProgress;
    failed.error = "operation:cancelled";

    const struct {
        // A reference, so the manifests above must outlive the table, which they do as locals of
        // the same test.
        const CopyManifest& manifest;
        const char* file;
    } cases[] = {{created, "created.json"},
                 {inProgress, "in-progress.json"},
                 {complete, "complete.json"},
                 {failed, "failed.json"}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.manifest.encoded(), golden(c.file)) << c.file;
    }
}

TEST(CopyManifest, ErrorKeyOnlyWhenPresentAndBetweenFilesAndNote) {
    CopyManifest manifest;
    EXPECT_EQ(manifest.encoded().find("\"error\""), std::string::npos);
    manifest.error = "Source changed during copying.";
    const std::string text = manifest.encoded();
    // The fragment spans the end of one key and the start of the next, so it pins the key order as
    // well as the value.
    EXPECT_NE(text.find(R"("files":[],"error":"Source changed during copying.","note":)"),
              std::string::npos)
        << text;
}

TEST(CopyManifest, ControlCharactersInNamesAreEscaped) {
    CopyManifest manifest;
    // The hex escape ends at the dot, which is no hex digit, so the name holds a tab and the byte
    // 1. The tab must come out in its short form and the other byte as a four-digit escape.
    manifest.files = {{1, "a\tb\x01.mp3", "a\tb\x01.mp3", 0, kSongHash}};
    EXPECT_NE(manifest.encoded().find(R"("originalRelativePath":"a\tb\u0001.mp3")"), std::string::npos);
}

class ManifestWrite : public ::testing::Test {
protected:
    void SetUp() override {
        engine = std::make_unique<FileEngine>(std::make_shared<TestVolumePolicy>(volume.path()),
                                              std::nullopt);
        folder.emplace(engine->openTarget(volume.path(), false).folder);
        file.emplace(folder->createFile(kManifestFileName));
        // The device the folder was bound to when opened as a target; writeManifest is given it to
        // compare with the open file.
        device = *folder->writeDevice();
    }

    ScratchFolder volume;
    std::unique_ptr<FileEngine> engine;
    std::optional<SafeDirectory> folder;
    std::optional<SafeFD> file;
    std::int32_t device = 0;
};

TEST_F(ManifestWrite, ShorterRewriteLeavesNothingOfTheLongerText) {
    CopyManifest manifest;
    manifest.intendedFiles = 2;
    manifest.files = {songEntry(), zoeEntry()};
    // The first text must be the longer one: if the rewrite did not cut the file, its tail would
    // remain after the second text and the golden comparison would fail.
    manifest.error = "A long failure message that makes this text longer than the next one.";
    EXPECT_EQ(writeManifest(manifest, *file, device, *folder), manifest.encoded().size());

    CopyManifest created;
    created.intendedFiles = 2;
    writeManifest(created, *file, device, *folder);
    EXPECT_EQ(readFile(volume / kManifestFileName), golden("created.json"));
}

TEST_F(ManifestWrite, FailuresOfEachStep) {
    const struct {
        sys::Call call;
        const char* message;
    } cases[] = {
        {sys::Call::fstat, "Cannot inspect the open file."},
        {sys::Call::lseek, "Cannot update the copy manifest."},
        {sys::Call::ftruncate, "Cannot update the copy manifest."},
        {sys::Call::write, "Cannot write file; the operation is incomplete."},
        {sys::Call::fsync, "Could not flush file changes to the device."},
    };
    for (const auto& c : cases) {
        // Returning 0 lets a call through. Every call of the chosen kind fails, so the message
        // belongs to the first one reached.
        sys::ScopedFaultHook hook([&](sys::Call call) { return call == c.call ? EIO : 0; });
        try {
            writeManifest(CopyManifest{}, *file, device, *folder);
            ADD_FAILURE() << "no failure for " << sys::callName(c.call);
        } catch (const CoreFailure& failure) {
            EXPECT_EQ(failure.message, c.message) << sys::callName(c.call);
        }
    }
}

TEST_F(ManifestWrite, FolderFlushFailureIsReported) {
    int fsyncs = 0;
    sys::ScopedFaultHook hook([&](sys::Call call) {
        // The counter moves for fsync calls alone. The first flush passes and the second, the
        // folder's, fails.
        return call == sys::Call::fsync && ++fsyncs == 2 ? EIO : 0;
    });
    try {
        writeManifest(CopyManifest{}, *file, device, *folder);
        ADD_FAILURE() << "folder fsync failure not reported";
    } catch (const CoreFailure& failure) {
        EXPECT_EQ(failure.message, "Could not flush file changes to the device.");
    }
}

TEST_F(ManifestWrite, AnotherDeviceIsRefused) {
    try {
        writeManifest(CopyManifest{}, *file, device + 1, *folder);
        ADD_FAILURE() << "wrong device accepted";
    } catch (const CoreFailure& failure) {
        EXPECT_EQ(failure.message, "usb_target:changed");
    }
    // The file is still empty, so the device was compared before any byte was written.
    EXPECT_EQ(readFile(volume / kManifestFileName), "");
}

} // namespace
} // namespace usbmelodrift
