// What the in-place renaming costs beyond its renames: each folder is listed once per
// operation whatever its size, the apply reads a file that the preview proved, and whose
// status has not moved since, only once, by its final check after renaming it, and the
// apply and the restore read each file twice at most, and once more for each move of
// its status while its bytes stay.

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "engine/files/maintenance_record.hpp"
#include "engine/foundation/library_scan.hpp"
#include "engine/foundation/ordering.hpp"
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
    // Every file changed within the settle time before the preview and the apply.
    const auto justWritten = [](StatusProof& t) { t.volume.engine->renameTuning.settleTime = std::chrono::hours(1); };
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
        {"changed too recently before the preview", "ext4", fromMount, justWritten, nullptr, "", true},
        {"nothing changed, change times prove nothing", "exfat", untrusted, nullptr, nullptr, "", true},
        {"rewritten in place, its times put back, change times prove nothing", "exfat", untrusted, nullptr,
         rewrite, "maintenance:changed", true},
        // Fault pinned: the renames' stamps let the final check call a file changed during the apply verified.
        {"rewritten in place during the apply, its times put back, change times prove nothing", "exfat",
         untrusted, nullptr, rewriteOnceRenamed, "maintenance:changed", true},
        // Fault pinned: the stamps the apply took around its first hash of files just
        // written, which spare its renames a read, let the final check call a file
        // changed during the apply verified.
        {"just written, rewritten in place during the apply, its times put back", "ext4", fromMount, justWritten,
         rewriteOnceRenamed, "maintenance:changed", true},
        // Fault pinned: the stamp carried over the apply's own rename kept counting as
        // proof, though that rename had moved the change time it rests on.
        {"settled, rewritten in place during the apply, its times put back", "ext4", fromMount, nullptr,
         rewriteOnceRenamed, "maintenance:changed", true},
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
            // Every file of the plan is renamed: the final check reads each once, as
            // our own rename moved the change time its stamp rested on.
            EXPECT_EQ(reads, scan + onePass) << "a file proven by its status was read again, or a renamed one not";
        }
        if (c.failure.empty()) {
            // The journal holds what a hashing apply would have recorded: the restore,
            // which hashes every file, accepts it and brings every name back.
            volume.restore(root);
            EXPECT_EQ(snapshotTree(root), before);
        }
    }
}

// A renaming of four files of different sizes on tmpfs, so that the reads of one hash
// tell which file it read: a hash is one unbroken run of preads, one per 256 KiB chunk
// and one that finds the end, and no two files take runs of the same length (nor as
// short as the journal's own reads).
class RestoreReads : public ::testing::Test {
public:
    RestoreReads() : volume(scratch.path()), root(scratch.path() + "/Music") {}

    void writeFiles() {
        fs::remove_all(root);
        for (const auto& [name, size] : sizes) writeFile(root + "/" + name, fileContent(name, size));
        before = snapshotTree(root);
    }

    // Hashes of each file made by `action`, by original name. `also`, when set, runs
    // before every system call.
    std::map<std::string, int> hashesDuring(const std::function<void()>& action,
                                            const std::function<void(sys::Call)>& also = nullptr) {
        std::map<std::size_t, std::string> byRun;
        for (const auto& [name, size] : sizes) byRun[(size + kChunk - 1) / kChunk + 1] = name;
        std::map<std::string, int> hashes;
        std::size_t run = 0;
        const auto endRun = [&] {
            if (const auto file = byRun.find(run); file != byRun.end()) ++hashes[file->second];
            run = 0;
        };
        {
            sys::ScopedFaultHook hook([&](sys::Call call) {
                if (call == sys::Call::pread) {
                    ++run;
                } else {
                    endRun();
                }
                if (also) {
                    const int callersErrno = errno; // readdir's caller reads it afterwards
                    also(call);
                    errno = callersErrno;
                }
                return 0;
            });
            action();
        }
        endRun();
        return hashes;
    }

    // Runs `action` (an apply or a restore) so that it stops at its rename number
    // `rename` (from 1): before that rename (the rename fails), or right after it (the
    // flush of its folder fails), either way leaving its intent pending.
    static std::string interrupted(const std::function<void()>& action, int rename, bool afterTheMove) {
        int renames = 0;
        bool failNextFlush = false;
        sys::ScopedFaultHook hook([&](sys::Call call) {
            if (call == sys::Call::renameat2 || call == sys::Call::renameat) {
                if (++renames != rename) return 0;
                if (!afterTheMove) return EIO;
                failNextFlush = true;
            }
            if (call == sys::Call::fsync && failNextFlush) {
                failNextFlush = false;
                return EIO;
            }
            return 0;
        });
        return failureOf(action);
    }

    // A road a renaming takes: the volume's file system, whether its change times prove
    // content (absent: as its type says), and the settle time of the preview and after.
    struct Road {
        const char* name;
        const char* fileSystem;
        std::optional<bool> statusProof;
        std::chrono::system_clock::duration settleTime;
    };
    static inline const Road settled{"change times prove content, every file settled", "ext4", std::nullopt,
                                     std::chrono::seconds(0)};
    static inline const Road justWritten{"change times prove content, every file just written", "ext4",
                                         std::nullopt, std::chrono::hours(1)};
    static inline const Road proofless{"change times prove nothing", "exfat", false, std::chrono::seconds(0)};

    // Fresh files, and a fresh engine on `road`.
    void startOn(const Road& road) {
        writeFiles();
        volume.restartEngine();
        volume.policy->drive.fileSystem = road.fileSystem;
        volume.engine->renameTuning.statusProof = road.statusProof;
        volume.engine->renameTuning.settleTime = road.settleTime;
    }

    static int hashesOf(const std::map<std::string, int>& hashes, const std::string& name) {
        const auto found = hashes.find(name);
        return found == hashes.end() ? 0 : found->second;
    }

    static constexpr std::size_t kChunk = 256 * 1024;
    const std::vector<std::pair<std::string, std::size_t>> sizes = {
        {"b.mp3", 900000}, {"a.mp3", 1100000}, {"Live/d.mp3", 1400000}, {"Live/c.mp3", 1700000}};
    const std::vector<std::string> order = {"a.mp3", "b.mp3", "Live/c.mp3", "Live/d.mp3"};
    testing::ScratchFolder scratch{"/dev/shm", "usbmelodrift-restore"};
    testing::RenamingVolume volume;
    std::string root;
    testing::TreeSnapshot before;
};

// Fault pinned: the restore hashed every file before it moved anything, again before
// and after each of its two renames and in its final check: ten reads of the folder,
// on every file system.
TEST_F(RestoreReads, EachFileIsReadOnceBeforeAnythingMovesAndOnceByTheFinalCheckAtMost) {
    // Every file changes its name; the apply renames the four to their temporary
    // names (renames 1 to 4), then to their new names (5 to 8); the restore renames
    // them to their undo names (1 to 4), then back (5 to 8). b.mp3 is the second file
    // of the plan, so rename 2 and rename 6 are its own.
    const auto applyStopped = [](int rename, bool afterTheMove) {
        return [rename, afterTheMove](RestoreReads& t) {
            const std::string token = t.volume.preview(t.root, t.order).token;
            EXPECT_EQ(interrupted([&] { t.volume.apply(token); }, rename, afterTheMove),
                      afterTheMove ? "Could not flush file changes to the device."
                                   : "Rename failed; use recovery before trying again.");
        };
    };
    const struct {
        const char* name;
        std::function<void(RestoreReads&)> before;  // brings the folder to the restore
        const char* pending;                        // the file of the intent left pending, if any
    } restores[] = {
        {"after a complete apply",
         [](RestoreReads& t) { t.volume.apply(t.volume.preview(t.root, t.order).token); }, nullptr},
        {"after an apply interrupted in its first phase", applyStopped(2, false), "b.mp3"},
        {"after an apply interrupted in its second phase", applyStopped(6, true), "b.mp3"},
        {"after a restore interrupted in its second phase",
         [](RestoreReads& t) {
             t.volume.apply(t.volume.preview(t.root, t.order).token);
             EXPECT_EQ(interrupted([&] { t.volume.restore(t.root); }, 6, true),
                       "Could not flush file changes to the device.");
         },
         "b.mp3"},
    };
    const struct {
        const char* name;
        const char* fileSystem;
        std::optional<bool> statusProof;
        std::chrono::system_clock::duration settleTime;
        bool finalCheckHashes;  // every file, whatever its stamp shows
    } roads[] = {
        {"change times prove content, every file settled", "ext4", std::nullopt, std::chrono::seconds(0), false},
        {"change times prove content, every file changed within the settle time", "ext4", std::nullopt,
         std::chrono::hours(1), true},
        {"change times prove nothing", "exfat", false, std::chrono::seconds(0), true},
    };
    for (const auto& road : roads) {
        for (const auto& restore : restores) {
            SCOPED_TRACE(std::string(road.name) + ", " + restore.name);
            writeFiles();
            volume.restartEngine();
            volume.policy->drive.fileSystem = road.fileSystem;
            volume.engine->renameTuning.statusProof = road.statusProof;
            volume.engine->renameTuning.settleTime = std::chrono::seconds(0);
            restore.before(*this);
            ASSERT_EQ(volume.status(root).state, restore.pending ? "incomplete" : "complete");
            // The files the restore has to rename: those not under their own names now.
            std::map<std::string, bool> moves;
            for (const auto& [name, size] : sizes) moves[name] = !fs::exists(root + "/" + name);
            volume.engine->renameTuning.settleTime = road.settleTime;

            const std::map<std::string, int> hashes = hashesDuring([&] { volume.restore(root); });
            EXPECT_EQ(snapshotTree(root), before);
            EXPECT_EQ(volume.status(root).state, "restored");
            for (const auto& [name, size] : sizes) {
                SCOPED_TRACE(name);
                const auto found = hashes.find(name);
                const int count = found == hashes.end() ? 0 : found->second;
                // Settling the pending intent is the pending file's first read; the final
                // check reads every file the restore renamed, as its rename moved the
                // change time that the stamp carried over it rested on.
                const bool pending = restore.pending != nullptr && name == restore.pending;
                EXPECT_EQ(count, road.finalCheckHashes || pending || moves[name] ? 2 : 1);
            }
        }
    }
}

// The same renaming, its apply counted.
class ApplyReads : public RestoreReads {};

// Fault pinned: an apply of files written within the settle time before its preview
// held no stamp for them, so it hashed every file before anything moved, before and
// after each of its two renames and in its final check: ten reads of the folder, on
// every file system.
TEST_F(ApplyReads, EachFileIsReadTwiceAtMostHoweverRecentlyItWasWritten) {
    using std::chrono::hours;
    using std::chrono::seconds;
    const struct {
        const char* name;
        const char* fileSystem;
        std::optional<bool> statusProof;
        std::chrono::system_clock::duration settleAtPreview, settleAtApply;
        int hashes;  // of each file
    } roads[] = {
        // Read by the final check alone: the preview's stamps spare the apply's check and
        // its renames, but not the final check, as our own rename moved the change time.
        {"change times prove content, every file settled", "ext4", std::nullopt, seconds(0), seconds(0), 1},
        {"change times prove content, every file just written", "ext4", std::nullopt, hours(1), hours(1), 2},
        {"change times prove content, every file just written at the preview, settled at the apply", "ext4",
         std::nullopt, hours(1), seconds(0), 2},
        {"change times prove nothing, every file settled", "exfat", false, seconds(0), seconds(0), 2},
        {"change times prove nothing, every file just written", "exfat", false, hours(1), hours(1), 2},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        writeFiles();
        volume.restartEngine();
        volume.policy->drive.fileSystem = road.fileSystem;
        volume.engine->renameTuning.statusProof = road.statusProof;
        volume.engine->renameTuning.settleTime = road.settleAtPreview;
        const std::string token = volume.preview(root, order).token;
        volume.engine->renameTuning.settleTime = road.settleAtApply;

        const std::map<std::string, int> hashes = hashesDuring([&] { volume.apply(token); });
        EXPECT_EQ(volume.status(root).state, "complete");
        for (const auto& [name, size] : sizes) {
            SCOPED_TRACE(name);
            const auto found = hashes.find(name);
            EXPECT_EQ(found == hashes.end() ? 0 : found->second, road.hashes);
        }
        volume.restore(root);
        EXPECT_EQ(snapshotTree(root), before);
    }
}

// A file that already bears its new name is not renamed. Where change times prove
// content and the file had settled before the preview, nothing reads it: the preview's
// stamp still holds and no rename of ours moved its change time. Anywhere else the
// apply reads it before anything moves and the final check reads it again.
TEST_F(ApplyReads, AFileThatKeepsItsNameIsNotReadWhereItsSettledStatusProvesIt) {
    const struct {
        Road road;
        int kept, renamed;  // hashes of the file that keeps its name, and of each other
    } cases[] = {{settled, 0, 1}, {justWritten, 2, 2}, {proofless, 2, 2}};
    const std::string keeper = outputFileName("a.mp3", 1);
    std::vector<std::string> keeping = order;
    keeping.front() = keeper;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.road.name);
        startOn(c.road);
        fs::rename(root + "/a.mp3", root + "/" + keeper);
        const MaintenancePlan plan = volume.preview(root, keeping);
        ASSERT_EQ(plan.entries.front().toPath, keeper);
        ASSERT_EQ(plan.changedFiles, 3);

        const std::map<std::string, int> hashes = hashesDuring([&] { volume.apply(plan.token); });
        EXPECT_EQ(volume.status(root).state, "complete");
        for (const auto& [name, size] : sizes) {
            SCOPED_TRACE(name);
            EXPECT_EQ(hashesOf(hashes, name), name == "a.mp3" ? c.kept : c.renamed);
        }
    }
}

// Fault pinned: a file whose status moved between its two renames while its bytes did
// not (a chmod) was read four times more, not once: by the journal's rename, by the
// verified rename before and after the move, and by the journal's look at the moved
// file. The stamp taken around the journal's hash now proves it through the rename,
// and the final check still reads it.
TEST_F(ApplyReads, AFileWhoseStatusMovesBetweenItsRenamesIsReadOnceMore) {
    const struct {
        Road road;
        int apply, restore;  // hashes of each file whose status does not move
    } cases[] = {{settled, 1, 2}, {justWritten, 2, 2}, {proofless, 2, 2}};
    for (const auto& c : cases) {
        for (const bool restoring : {false, true}) {
            SCOPED_TRACE(std::string(c.road.name) + (restoring ? ", the restore" : ", the apply"));
            startOn(c.road);
            const std::string token = volume.preview(root, order).token;
            if (restoring) volume.apply(token);

            // Every file leaves its name in renames 1 to 4 and takes its new one in 5
            // to 8; b.mp3, the plan's second file, moves in renames 2 and 6. Its mode
            // changes once all four have left their names.
            const std::string between =
                root + "/" + (restoring ? maintenanceUndoName(token, 1) : maintenanceTemporaryName(token, 1));
            int renames = 0;
            bool modeChanged = false;
            const std::map<std::string, int> hashes = hashesDuring(
                [&] {
                    if (restoring) {
                        volume.restore(root);
                    } else {
                        volume.apply(token);
                    }
                },
                [&](sys::Call call) {
                    if (!modeChanged && renames == 4) {
                        modeChanged = true;
                        EXPECT_EQ(::chmod(between.c_str(), 0600), 0);
                    }
                    if (call == sys::Call::renameat2 || call == sys::Call::renameat) ++renames;
                });
            EXPECT_TRUE(modeChanged);
            EXPECT_EQ(volume.status(root).state, restoring ? "restored" : "complete");
            const int unmoved = restoring ? c.restore : c.apply;
            for (const auto& [name, size] : sizes) {
                SCOPED_TRACE(name);
                EXPECT_EQ(hashesOf(hashes, name), name == "b.mp3" ? unmoved + 1 : unmoved);
            }
        }
    }
}

// Fault pinned: a file whose status moved inside one of its renames, or just after the
// restore had settled its pending intent, was read up to four times more, not once: the
// verified rename hashed the source and then the moved file without keeping a stamp,
// the journal hashed the moved file once more and the file's next rename did again.
// Every hash taken while the renaming runs now keeps the status stamp taken around it
// for the steps that follow, and the final check still reads every renamed file.
TEST_F(ApplyReads, EachMoveOfAFilesStatusWhileItsBytesStayCostsOneRead) {
    // The plan's second file, b.mp3, moves in renames 2 and 6 of the apply and of the
    // restore. Its intent is the second line written after the rename before its own
    // (the first is that rename's outcome); a restore that settles a pending intent
    // writes that settling first of all. After the move the verified rename opens the
    // moved file, then the journal opens it for its own look.
    enum class When { intentWrite, afterTheMove, movedFileLookedAt, settled };
    const struct {
        const char* name;
        When when;
        int rename;  // b.mp3's rename at which it happens (none for the settling)
        bool touch;  // else a chmod
    } moments[] = {
        {"a chmod while its first rename writes its intent", When::intentWrite, 2, false},
        {"a chmod while its last rename writes its intent", When::intentWrite, 6, false},
        {"a touch just after its first rename's move", When::afterTheMove, 2, true},
        {"a touch just after its last rename's move", When::afterTheMove, 6, true},
        {"a chmod between the verified rename's look at the moved file and the journal's, at its first rename",
         When::movedFileLookedAt, 2, false},
        {"a chmod just after the restore settled its pending intent", When::settled, 0, false},
    };
    enum class Operation { apply, restore, recover };
    const struct {
        const char* name;
        Operation operation;
        int stoppedAt;      // the apply's rename at which a recovered apply stopped
        bool afterTheMove;  // and whether it stopped after that rename's move
    } operations[] = {
        {"the apply", Operation::apply, 0, false},
        {"the restore", Operation::restore, 0, false},
        {"the restore of an apply stopped just after b.mp3's last move", Operation::recover, 6, true},
        // b.mp3 is settled under its own name and the restore does not rename it.
        {"the restore of an apply stopped just before b.mp3's first move", Operation::recover, 2, false},
    };
    const struct {
        Road road;
        // Hashes of each file whose status does not move: by the apply, and by the
        // restore of a file it does not rename and whose intent it does not settle
        // (2 for every other file).
        int apply, restoreKept;
    } roads[] = {{settled, 1, 1}, {justWritten, 2, 2}, {proofless, 2, 2}};
    for (const auto& road : roads) {
        for (const auto& operation : operations) {
            for (const auto& moment : moments) {
                // Only a restore that finds an intent pending settles one.
                if ((moment.when == When::settled) != (operation.operation == Operation::recover)) continue;
                SCOPED_TRACE(std::string(road.road.name) + ", " + operation.name + ", " + moment.name);
                startOn(road.road);
                const MaintenancePlan plan = volume.preview(root, order);
                ASSERT_EQ(plan.entries.at(1).fromPath, "b.mp3");
                // b.mp3's names before its first rename, between its renames and after its last.
                std::vector<std::string> names = {"b.mp3", maintenanceTemporaryName(plan.token, 1),
                                                  plan.entries[1].toPath};
                if (operation.operation != Operation::apply) {
                    if (operation.operation == Operation::restore) {
                        volume.apply(plan.token);
                    } else {
                        EXPECT_EQ(interrupted([&] { volume.apply(plan.token); }, operation.stoppedAt,
                                              operation.afterTheMove),
                                  operation.afterTheMove ? "Could not flush file changes to the device."
                                                         : "Rename failed; use recovery before trying again.");
                    }
                    names = {plan.entries[1].toPath, maintenanceUndoName(plan.token, 1), "b.mp3"};
                    if (operation.operation == Operation::recover && !operation.afterTheMove) names[0] = "b.mp3";
                }
                // The files the restore renames: those not under their own names now.
                std::map<std::string, bool> renamed;
                for (const auto& [name, size] : sizes) renamed[name] = !fs::exists(root + "/" + name);
                const std::string at =
                    root + "/" +
                    (moment.when == When::intentWrite ? names[moment.rename == 2 ? 0 : 1]
                     : moment.when == When::settled ? names[0]
                                                     : names[moment.rename == 2 ? 1 : 2]);

                int renames = 0;
                int writes = 0;  // since the last rename
                int opens = 0;   // since the last rename
                bool moved = false;
                const auto move = [&] {
                    moved = true;
                    if (moment.touch) {
                        EXPECT_EQ(::utimensat(AT_FDCWD, at.c_str(), nullptr, 0), 0);
                    } else {
                        EXPECT_EQ(::chmod(at.c_str(), 0600), 0);
                    }
                };
                const std::map<std::string, int> hashes = hashesDuring(
                    [&] {
                        if (operation.operation == Operation::apply) {
                            volume.apply(plan.token);
                        } else {
                            volume.restore(root);
                        }
                    },
                    [&](sys::Call call) {
                        if (call == sys::Call::write) ++writes;
                        if (call == sys::Call::openat) ++opens;
                        if (!moved) {
                            switch (moment.when) {
                            case When::intentWrite:
                                if (renames == moment.rename - 1 && writes == 2) move();
                                break;
                            case When::afterTheMove:
                                if (renames == moment.rename) move();
                                break;
                            case When::movedFileLookedAt:
                                if (renames == moment.rename && opens == 2) move();
                                break;
                            case When::settled:
                                if (writes == 1) move();
                                break;
                            }
                        }
                        if (call == sys::Call::renameat2 || call == sys::Call::renameat) {
                            ++renames;
                            writes = 0;
                            opens = 0;
                        }
                    });
                EXPECT_TRUE(moved);
                EXPECT_EQ(volume.status(root).state,
                          operation.operation == Operation::apply ? "complete" : "restored");
                for (const auto& [name, size] : sizes) {
                    SCOPED_TRACE(name);
                    const bool settledHere = operation.operation == Operation::recover && name == "b.mp3";
                    const int unmoved = operation.operation == Operation::apply     ? road.apply
                                        : renamed[name] || settledHere ? 2
                                                                       : road.restoreKept;
                    EXPECT_EQ(hashesOf(hashes, name), name == "b.mp3" ? unmoved + 1 : unmoved);
                }
            }
        }
    }
}

// Fault pinned: a file rewritten during the restore with its times put back, once it
// is back under its original name, must not be recorded "restored", whatever the
// stamps the renames relied on showed: neither after the restore's last rename, nor
// inside the file's own last rename, whose move of the change time hid the rewrite
// from the stamp carried over it, also when that stamp is one taken around a hash
// that a move of the file's status called for, before that rename or inside it.
TEST_F(RestoreReads, AFileRewrittenAfterItsLastRenameIsRefusedByTheFinalCheck) {
    // The restore's eighth and last rename brings Live/d.mp3 back; b.mp3 has been back
    // since the sixth. b.mp3 is rewritten at the first call after the rename named.
    // Its mode may change first: once the restore's first four renames have taken
    // every file to its undo name, or while its last rename writes its intent (the
    // second line written after the fifth rename).
    enum class Chmod { none, betweenItsRenames, atItsLastIntent };
    const struct {
        const char* name;
        int afterRename;
        Chmod chmod;
    } moments[] = {
        {"after the restore's last rename", 8, Chmod::none},
        {"inside its own last rename, before the moved file is looked at", 6, Chmod::none},
        {"inside its own last rename, before the moved file is looked at, its mode changed between its renames", 6,
         Chmod::betweenItsRenames},
        {"inside its own last rename, before the moved file is looked at, its mode changed at that rename's intent",
         6, Chmod::atItsLastIntent},
    };
    for (const auto& moment : moments) {
        for (const bool statusProof : {true, false}) {
            SCOPED_TRACE(std::string(moment.name) + ", " +
                         (statusProof ? "change times prove content" : "change times prove nothing"));
            writeFiles();
            volume.restartEngine();
            volume.policy->drive.fileSystem = statusProof ? "ext4" : "exfat";
            volume.engine->renameTuning.statusProof = statusProof;
            volume.engine->renameTuning.settleTime = std::chrono::seconds(0);
            const std::string token = volume.preview(root, order).token;
            volume.apply(token);
            const std::string between = root + "/" + maintenanceUndoName(token, 1);

            int renames = 0;
            int writes = 0;  // since the last rename
            bool modeChanged = moment.chmod == Chmod::none;
            bool rewritten = false;
            std::string failure;
            hashesDuring([&] { failure = failureOf([&] { volume.restore(root); }); },
                         [&](sys::Call call) {
                             if (rewritten) return;
                             if (call == sys::Call::write) ++writes;
                             if (!modeChanged && ((moment.chmod == Chmod::betweenItsRenames && renames == 4) ||
                                                  (moment.chmod == Chmod::atItsLastIntent && renames == 5 &&
                                                   writes == 2))) {
                                 modeChanged = true;
                                 EXPECT_EQ(::chmod(between.c_str(), 0600), 0);
                             }
                             if (renames == moment.afterRename) {
                                 rewritten = true;
                                 EXPECT_TRUE(testing::rewriteKeepingTimes(root + "/b.mp3"));
                             }
                             if (call == sys::Call::renameat2 || call == sys::Call::renameat) {
                                 ++renames;
                                 writes = 0;
                             }
                         });
            EXPECT_TRUE(modeChanged);
            EXPECT_TRUE(rewritten);
            EXPECT_EQ(failure, "maintenance:changed");
            EXPECT_EQ(volume.status(root).state, "incomplete");
        }
    }
}

// The user's road: "scan", "previewMaintenance" of the scanned paths in a new order,
// then "applyMaintenance", all through one door. Pins that nothing on that road (the
// plan cache, the coding of the arguments, the door's own file engine) loses the
// preview's proof: a file settled before the preview is read by the apply only once,
// by the final check after its renames. A file changed less than the settle time
// before the preview is read before its renames too, as it must be; that is what a
// set-up measures which writes its files and renames them at once.
TEST(StatusProofThroughTheDoor, TheApplyReadsBeforeItsRenamesOnlyFilesChangedTooRecentlyBeforeThePreview) {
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
        // Preads of hashing the four files once: three chunks and the read that finds the end.
        const std::size_t onePass = 4 * 4;
        if (c.hashed) {
            EXPECT_EQ(reads, scanReads + 2 * onePass) << "the files were not read before their renames";
        } else {
            EXPECT_EQ(reads, scanReads + onePass) << "a file the preview proved was read before its renames";
        }
    }
}

} // namespace
} // namespace usbmelodrift
