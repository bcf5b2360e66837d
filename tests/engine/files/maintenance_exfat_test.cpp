// The in-place renaming on a real exFAT file system through exfat-fuse: names that
// compare without regard to letter case, inode numbers that change after a remount,
// a device number that changes with each mount, and no RENAME_NOREPLACE. Needs root,
// loop devices and FUSE; skips with a message elsewhere.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/foundation/library_scan.hpp"
#include "engine/foundation/operation_context.hpp"
#include "engine/foundation/syscalls.hpp"
#include "tests/support/exfat_volume.hpp"
#include "tests/support/maintenance_fixture.hpp"
#include "tests/support/scratch_folder.hpp"

namespace usbmelodrift {
namespace {

namespace fs = std::filesystem;

class ExfatRenamingTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string reason = stick.prepare();
        if (!reason.empty()) GTEST_SKIP() << "exFAT integration test skipped: " << reason;
        root = stick.mountPoint + "/Music";
        for (const auto& name : original) testing::writeFile(root + "/" + name, testing::fileContent(name, 5000));
        before = testing::snapshotTree(root);
        volume = std::make_unique<testing::RenamingVolume>(stick.mountPoint, "exfat");
    }

    dev_t deviceOfRoot() const {
        struct stat info {};
        ::stat(root.c_str(), &info);
        return info.st_dev;
    }

    void remount() {
        stick.unmount();
        ASSERT_TRUE(stick.mount());
        volume->restartEngine();
    }

    const std::vector<std::string> original = {"b.mp3", "a.mp3", "000003_qlx_c.mp3", "Live/e.flac", "Live/d.mp3"};
    const std::vector<std::string> order = {"a.mp3", "b.mp3", "000003_qlx_c.mp3", "Live/e.flac", "Live/d.mp3"};
    testing::ExfatVolume stick;
    std::string root;
    testing::TreeSnapshot before;
    std::unique_ptr<testing::RenamingVolume> volume;
};

TEST_F(ExfatRenamingTest, ApplyRemountStatusRestore) {
    const MaintenancePlan plan = volume->preview(root, order);
    EXPECT_EQ(plan.changedFiles, 5);
    const MaintenanceResult applied = volume->apply(plan.token);
    EXPECT_EQ(applied.filesRenamed, 5);
    // The name that only changed in case carries its new case on the volume.
    bool caseChanged = false;
    for (const auto& entry : fs::directory_iterator(root)) {
        caseChanged = caseChanged || entry.path().filename() == "000003_QLX_c.mp3";
    }
    EXPECT_TRUE(caseChanged);

    // After a remount inode and device numbers are new; the volume identity holds.
    const dev_t device = deviceOfRoot();
    remount();
    std::printf("[ exfat    ] device %llu before the remount, %llu after\n",
                static_cast<unsigned long long>(device), static_cast<unsigned long long>(deviceOfRoot()));
    MaintenanceStatus status = volume->status(root);
    EXPECT_EQ(status.state, "complete");
    EXPECT_EQ(status.recordPath, applied.recordPath);

    EXPECT_EQ(volume->restore(root).filesRenamed, 5);
    EXPECT_EQ(testing::snapshotTree(root), before);
    status = volume->status(root);
    EXPECT_EQ(status.state, "restored");
    EXPECT_FALSE(status.canRestore);
}

TEST_F(ExfatRenamingTest, InterruptedApplyIsUndoneAfterRemount) {
    const MaintenancePlan plan = volume->preview(root, order);
    int renames = 0;
    {
        sys::ScopedFaultHook hook([&](sys::Call call) {
            if (call != sys::Call::renameat2 && call != sys::Call::renameat) return 0;
            return ++renames == 8 ? EIO : 0;
        });
        EXPECT_FALSE(testing::failureOf([&] { volume->apply(plan.token); }).empty());
    }
    remount();
    EXPECT_EQ(volume->status(root).state, "incomplete");
    EXPECT_EQ(testing::failureOf([&] { volume->preview(root, order); }), "maintenance:recoveryRequired");
    EXPECT_EQ(volume->restore(root).filesRenamed, 5);
    EXPECT_EQ(testing::snapshotTree(root), before);
}

TEST_F(ExfatRenamingTest, ForeignNameInOtherCaseCollides) {
    // On exFAT "000001_qlx_A.MP3" and the target "000001_QLX_a.mp3" are one name.
    fs::create_directory(root + "/000001_qlx_A.MP3");
    EXPECT_EQ(testing::failureOf([&] { volume->preview(root, order); }), "maintenance:collision");
}

// exFAT keeps no change time, so an unchanged status proves nothing there: the apply
// reads every file again, in the same mount as after a remount (where the inode
// numbers moved too), even with the settle time at 0, and both renamings undo.
TEST_F(ExfatRenamingTest, ApplyHashesEveryFileInTheSameMountAndAfterARemount) {
    volume->engine->renameTuning.settleTime = std::chrono::seconds(0);
    for (const bool remounted : {false, true}) {
        SCOPED_TRACE(remounted ? "remounted after the preview" : "same mount");
        const MaintenancePlan plan = volume->preview(root, order);
        if (remounted) {
            const auto cache = std::move(volume->engine->plans);
            remount();
            volume->engine->plans = cache;
            volume->engine->renameTuning.settleTime = std::chrono::seconds(0);
        }
        std::size_t scanReads = 0;
        {
            OperationContext context("scan");
            sys::ScopedFaultHook hook([&](sys::Call call) {
                scanReads += call == sys::Call::pread;
                return 0;
            });
            scanLibrary(root, context);
        }
        std::size_t reads = 0;
        {
            sys::ScopedFaultHook hook([&](sys::Call call) {
                reads += call == sys::Call::pread;
                return 0;
            });
            EXPECT_EQ(volume->apply(plan.token).filesRenamed, 5);
        }
        EXPECT_GT(reads, scanReads) << "a file was proven by its status";
        EXPECT_EQ(volume->restore(root).filesRenamed, 5);
        EXPECT_EQ(testing::snapshotTree(root), before);
    }
}

// Fault pinned: exfat-fuse shows a file rewritten in place whose times were put back
// with its inode, size and times unchanged (its change time is the modification
// time); the apply took that status as proof, recorded the renaming "complete", and
// the restore after a remount refused the file.
TEST_F(ExfatRenamingTest, RewriteInPlaceWithTimesPutBackIsRefusedByTheApply) {
    volume->engine->renameTuning.settleTime = std::chrono::seconds(0);
    const MaintenancePlan plan = volume->preview(root, order);
    const std::string file = root + "/b.mp3";
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    ASSERT_TRUE(testing::rewriteKeepingTimes(file));
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    const auto same = [](const struct timespec& a, const struct timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    std::printf("[ exfat    ] after the rewrite: inode %s, size %s, mtime %s, ctime %s\n",
                after.st_ino == before.st_ino ? "same" : "moved", after.st_size == before.st_size ? "same" : "moved",
                same(after.st_mtim, before.st_mtim) ? "same" : "moved",
                same(after.st_ctim, before.st_ctim) ? "same" : "moved");

    EXPECT_EQ(testing::failureOf([&] { volume->apply(plan.token); }), "maintenance:changed");
    EXPECT_EQ(volume->status(root).state, "none");
}

// Fault pinned: the restore's renames rely on the stamps taken around its first hash,
// which on exFAT prove nothing; a file rewritten in place with its times put back
// after that hash must still be refused by the final check, and the journal must not
// be recorded "restored".
TEST_F(ExfatRenamingTest, RewriteInPlaceWithTimesPutBackDuringTheRestoreIsRefused) {
    volume->engine->renameTuning.settleTime = std::chrono::seconds(0);
    const MaintenancePlan plan = volume->preview(root, order);
    std::string renamed;
    for (const MaintenanceEntry& entry : plan.entries) {
        if (entry.fromPath == "b.mp3") renamed = root + "/" + entry.toPath;
    }
    ASSERT_FALSE(renamed.empty());
    EXPECT_EQ(volume->apply(plan.token).filesRenamed, 5);

    // At the restore's first rename every file has been hashed once; b.mp3 still
    // carries its new name.
    bool rewritten = false;
    std::string failure;
    {
        sys::ScopedFaultHook hook([&](sys::Call call) {
            if (!rewritten && (call == sys::Call::renameat2 || call == sys::Call::renameat)) {
                rewritten = true;
                EXPECT_TRUE(testing::rewriteKeepingTimes(renamed));
            }
            return 0;
        });
        failure = testing::failureOf([&] { volume->restore(root); });
    }
    EXPECT_TRUE(rewritten);
    EXPECT_EQ(failure, "maintenance:changed");
    EXPECT_EQ(volume->status(root).state, "incomplete");
}

// Fault pinned: the apply's renames rely on the stamps taken around its first hash,
// whatever their age, which on exFAT prove nothing; a file written just before the
// preview and rewritten in place with its times put back after that hash must still be
// refused by the final check, and the renaming must not be recorded "complete".
TEST_F(ExfatRenamingTest, RewriteInPlaceWithTimesPutBackDuringTheApplyOfFilesJustWrittenIsRefused) {
    // SetUp has just written the files: with an hour's settle time they count as just
    // written however long this takes.
    volume->engine->renameTuning.settleTime = std::chrono::hours(1);
    const MaintenancePlan plan = volume->preview(root, order);

    // At the apply's first rename every file has been hashed once; b.mp3, the second
    // file of the plan, still carries its old name.
    bool rewritten = false;
    std::string failure;
    {
        sys::ScopedFaultHook hook([&](sys::Call call) {
            if (!rewritten && (call == sys::Call::renameat2 || call == sys::Call::renameat)) {
                rewritten = true;
                EXPECT_TRUE(testing::rewriteKeepingTimes(root + "/b.mp3"));
            }
            return 0;
        });
        failure = testing::failureOf([&] { volume->apply(plan.token); });
    }
    EXPECT_TRUE(rewritten);
    EXPECT_EQ(failure, "maintenance:changed");
    EXPECT_EQ(volume->status(root).state, "incomplete");
}

} // namespace
} // namespace usbmelodrift
