// What the in-place renaming costs beyond its renames: each folder is listed once per
// operation whatever its size, and the apply reads no file again that the preview
// proved and whose status has not moved since.

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "engine/foundation/library_scan.hpp"
#include "engine/foundation/syscalls.hpp"
#include "engine/native/native_engine.hpp"
#include "tests/support/maintenance_fixture.hpp"
#include "tests/support/scratch_folder.hpp"

namespace usbmelodrift {
namespace {

namespace fs = std::filesystem;
using testing::failureOf;
using testing::fileContent;
using testing::snapshotTree;
using testing::writeFile;

// Calls of one kind made by `action`.
std::size_t callsOf(sys::Call kind, const std::function<void()>& action) {
    std::size_t count = 0;
    sys::ScopedFaultHook hook([&](sys::Call call) {
        if (call == kind) ++count;
        return 0;
    });
    action();
    return count;
}

// Fault pinned: every journaled rename listed its folder two or three times, so a
// renaming grew with the square of the folder's size.
TEST(RenameCost, EachFolderIsListedOncePerOperationWhateverItsSize) {
    std::vector<std::size_t> listings;
    for (const int files : {6, 60}) {
        testing::ScratchFolder scratch;
        testing::RenamingVolume volume(scratch.path());
        const std::string root = scratch.path() + "/Music";
        std::vector<std::string> order;
        for (int i = files; i > 0; --i) {
            const std::string name = (i % 2 == 0 ? "Live/" : "") + std::string("t") + std::to_string(i) + ".mp3";
            writeFile(root + "/" + name, fileContent(name));
            order.push_back(name);
        }
        const auto before = snapshotTree(root);
        const std::string token = volume.preview(root, order).token;
        const std::size_t apply = callsOf(sys::Call::fdopendir, [&] { volume.apply(token); });
        const std::size_t restore = callsOf(sys::Call::fdopendir, [&] { volume.restore(root); });
        EXPECT_EQ(snapshotTree(root), before);
        listings.push_back(apply);
        listings.push_back(restore);
    }
    EXPECT_EQ(listings[0], listings[2]) << "apply";
    EXPECT_EQ(listings[1], listings[3]) << "restore";
}

// Files of several 256 KiB chunks, so that hashing one shows in the reads. On tmpfs,
// whose change times the kernel keeps, so that a stamp proves what it says unless a
// test says otherwise.
class StatusProof : public ::testing::Test {
public:
    StatusProof() : volume(scratch.path()), root(scratch.path() + "/Music") {
        for (const auto& name : original) writeFile(at(name), fileContent(name, 600000));
        before = snapshotTree(root);
        volume.engine->renameTuning.settleTime = std::chrono::seconds(0);
    }
    std::string at(const std::string& relative) const { return root + "/" + relative; }

    // The reads the apply's own scan makes: everything beyond them is hashing.
    std::size_t scanReads() {
        OperationContext context("scan");
        return callsOf(sys::Call::pread, [&] { scanLibrary(root, context); });
    }

    // Where the apply's renames put a file of the current plan.
    std::string renamed(const std::string& relative) const {
        for (const MaintenanceEntry& entry : plan.entries) {
            if (entry.fromPath == relative) return at(entry.toPath);
        }
        return {};
    }

    const std::vector<std::string> original = {"b.mp3", "a.mp3", "Live/d.mp3", "Live/c.mp3"};
    const std::vector<std::string> order = {"a.mp3", "b.mp3", "Live/c.mp3", "Live/d.mp3"};
    testing::ScratchFolder scratch{"/dev/shm", "usbmelodrift-status"};
    testing::RenamingVolume volume;
    std::string root;
    testing::TreeSnapshot before;
    MaintenancePlan plan;
    // Run before every system call the apply makes, when set.
    std::function<void()> duringApply;
};

// Fault pinned (the rows whose change times prove nothing): on exFAT through FUSE a
// rewrite in place with the times put back left the status as it was, so the apply
// renamed a changed file, called it verified, and the restore then refused it.
TEST_F(StatusProof, AcceptedWhenUnchangedAndHashedWhenTheStatusMoved) {
    const auto setModified = [](const std::string& path, time_t seconds) {
        const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    const auto modifiedOf = [](const std::string& path) {
        struct stat info {};
        ::stat(path.c_str(), &info);
        return info.st_mtim.tv_sec;
    };
    // Whether the volume's change times prove anything: absent, decided from the
    // folder's mount (tmpfs: they do).
    const std::optional<bool> fromMount;
    const std::optional<bool> untrusted = false;
    const auto rewrite = [](StatusProof& t) { ASSERT_TRUE(testing::rewriteKeepingTimes(t.at("b.mp3"))); };
    // Rewrites b.mp3 in place with its times put back as soon as its last rename has
    // moved it, before that rename takes the moved file's status.
    const auto rewriteOnceRenamed = [](StatusProof& t) {
        t.duringApply = [&t, done = false]() mutable {
            const std::string moved = t.renamed("b.mp3");
            if (!done && ::access(moved.c_str(), F_OK) == 0) done = testing::rewriteKeepingTimes(moved);
        };
    };
    const struct {
        const char* name;
        const char* fileSystem;
        std::optional<bool> statusProof;
        std::function<void(StatusProof&)> settle;  // before the preview
        std::function<void(StatusProof&)> change;  // between preview and apply (or sets duringApply)
        std::string failure;
        bool hashed;
    } cases[] = {
        {"nothing changed", "ext4", fromMount, nullptr, nullptr, "", false},
        {"a modification time moved, the bytes did not", "ext4", fromMount, nullptr,
         [&](StatusProof& t) { setModified(t.at("b.mp3"), 1000000000); }, "", true},
        {"rewritten, its modification time put back", "ext4", fromMount, nullptr,
         [&](StatusProof& t) {
             const time_t modified = modifiedOf(t.at("b.mp3"));
             writeFile(t.at("b.mp3"), fileContent("other", 600000));
             setModified(t.at("b.mp3"), modified);
         },
         "maintenance:changed", true},
        {"rewritten in place, its times put back", "ext4", fromMount, nullptr, rewrite, "maintenance:changed",
         true},
        {"the same bytes under a new inode on exFAT", "exfat", fromMount, nullptr,
         [](StatusProof& t) {
             fs::copy_file(t.at("Live/c.mp3"), t.at("Live/c.copy"));
             fs::rename(t.at("Live/c.copy"), t.at("Live/c.mp3"));
         },
         "", true},
        {"changed too recently before the preview", "ext4", fromMount,
         [](StatusProof& t) { t.volume.engine->renameTuning.settleTime = std::chrono::hours(1); }, nullptr, "",
         true},
        {"nothing changed, change times prove nothing", "exfat", untrusted, nullptr, nullptr, "", true},
        {"rewritten in place, its times put back, change times prove nothing", "exfat", untrusted, nullptr,
         rewrite, "maintenance:changed", true},
        // Fault pinned: the renames' stamps let the final check call a file changed during the apply verified.
        {"rewritten in place during the apply, its times put back, change times prove nothing", "exfat",
         untrusted, nullptr, rewriteOnceRenamed, "maintenance:changed", true},
    };
    // Preads of hashing every file once: three chunks and the read that finds the end.
    const std::size_t onePass = original.size() * (600000 / (256 * 1024) + 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root);
        for (const auto& name : original) writeFile(at(name), fileContent(name, 600000));
        volume.restartEngine();
        volume.engine->renameTuning.settleTime = std::chrono::seconds(0);
        volume.policy->drive.fileSystem = c.fileSystem;
        volume.engine->renameTuning.statusProof = c.statusProof;
        duringApply = nullptr;
        if (c.settle) c.settle(*this);

        plan = volume.preview(root, order);
        if (c.change) c.change(*this);
        const std::size_t scan = scanReads();
        std::string failure;
        std::size_t reads = 0;
        {
            sys::ScopedFaultHook hook([&](sys::Call call) {
                if (call == sys::Call::pread) ++reads;
                if (duringApply) {
                    const int callersErrno = errno; // readdir's caller reads it afterwards
                    duringApply();
                    errno = callersErrno;
                }
                return 0;
            });
            failure = failureOf([&] { volume.apply(plan.token); });
        }
        EXPECT_EQ(failure, c.failure);
        if (!c.failure.empty()) {
            EXPECT_NE(volume.status(root).state, "complete") << "a changed file was recorded verified";
        }
        if (c.statusProof == false && c.failure.empty()) {
            // Hashed by the apply's check and by the final check; the renames in
            // between rely on the check's stamps.
            EXPECT_EQ(reads, scan + 2 * onePass);
        } else if (c.hashed) {
            EXPECT_GE(reads, scan + 3) << "no file was read again";
        } else {
            EXPECT_EQ(reads, scan) << "a file proven by its status was read again";
        }
        if (c.failure.empty()) {
            // The journal holds what a hashing apply would have recorded: the restore,
            // which hashes every file, accepts it and brings every name back.
            volume.restore(root);
            EXPECT_EQ(snapshotTree(root), before);
        }
    }
}

// The user's road: "scan", "previewMaintenance" of the scanned paths in a new order,
// then "applyMaintenance", all through one door. Pins that nothing on that road (the
// plan cache, the coding of the arguments, the door's own file engine) loses the
// preview's proof: a file settled before the preview is not read by the apply. A file
// changed less than the settle time before the preview is read again, as it must be;
// that is what a set-up measures which writes its files and renames them at once.
TEST(StatusProofThroughTheDoor, TheApplyReadsOnlyFilesChangedTooRecentlyBeforeThePreview) {
    using nlohmann::json;
    const struct {
        const char* name;
        std::chrono::system_clock::duration settleTime;
        bool hashed;
    } cases[] = {
        {"every file settled", std::chrono::seconds(0), false},
        {"every file changed within the settle time", std::chrono::hours(1), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScratchFolder scratch{"/dev/shm", "usbmelodrift-status"};
        const std::string root = scratch.path() + "/Album";
        for (const char* name : {"a.mp3", "b.mp3", "Live/c.mp3", "Live/d.mp3"}) {
            writeFile(root + "/" + name, fileContent(name, 600000));
        }
        testing::RenamingVolume volume(scratch.path(), "exfat");
        NativeEngine door(volume.policy, std::nullopt);
        door.fileEngine().renameTuning.settleTime = c.settleTime;

        const json scan = json::parse(door.executeJSON("scan", "scan", json{{"path", root}}.dump()));
        std::vector<std::string> order;
        for (const json& track : scan.at("tracks")) order.insert(order.begin(), track.at("path").get<std::string>());
        ASSERT_EQ(order.size(), 4u);
        const json plan = json::parse(door.executeJSON(
            "previewMaintenance", "preview", json{{"sourceRoot", root}, {"trackPaths", order}}.dump()));

        std::size_t scanReads = 0;
        {
            OperationContext context("count");
            scanReads = callsOf(sys::Call::pread, [&] { scanLibrary(root, context); });
        }
        const std::size_t reads = callsOf(sys::Call::pread, [&] {
            door.executeJSON("applyMaintenance", "apply", json{{"token", plan.at("token")}}.dump());
        });
        if (c.hashed) {
            EXPECT_GE(reads, scanReads + 4 * 3) << "the files were not read again";
        } else {
            EXPECT_EQ(reads, scanReads) << "a file the preview proved was read again";
        }
    }
}

} // namespace
} // namespace usbmelodrift
