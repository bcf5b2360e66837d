/*
 * Drives journaled renames on real files and then reads the volume to see what a later run would
 * find. A plan gives each file a chain of names, and every move is logged as an intent before the
 * file is touched, so a reloaded journal can settle a move that was cut short. The first tests
 * cover the full round trip and the refusals, two tables cover root matching and settling, and the
 * last tests stop a rename at each system call. Results are often checked through a second load,
 * because only what reached the disk helps after an interruption.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "engine/files/journal_storage.hpp"
#include "engine/files/journaled_rename.hpp"
#include "engine/foundation/core_failure.hpp"
#include "engine/foundation/syscalls.hpp"
#include "tests/engine/files/journal_fixture.hpp"
#include "tests/support/failure_of.hpp"

namespace usbmelodrift {
namespace {

using usbmelodrift::testing::failureOf;
using testing::kVolumeID;
using testing::ScratchFolder;

class JournaledRename : public testing::AlbumJournalTest {
protected:
    // Keeps the plan in record because entry() reads the names from there, so call this before
    // entry(). The journal is built from the same plan, which keeps the names passed to rename()
    // in step with its entries.
    MaintenanceJournal start(bool volatileIDs = false) {
        record = testing::planFor(*root, {"a.mp3", "b.mp3"}, "Album", volatileIDs);
        return MaintenanceJournal::create(*root, record);
    }
    const MaintenanceRecord::Entry& entry(std::size_t i) const { return record.entries[i]; }
    OperationContext context{"test"};
};

TEST_F(JournaledRename, ApplyAndUndoThroughTheJournal) {
    {
        MaintenanceJournal journal = start();
        // Both files move to temporary names before either takes its final one. A final name equal
        // to the other file's old name would therefore be free by the second pass.
        for (std::int64_t i : {0, 1}) journal.rename(i, entry(i).temporary, *root, context);
        for (std::int64_t i : {0, 1}) journal.rename(i, entry(i).to, *root, context);
        journal.append(JournalEvent::named("complete"));
    }
    EXPECT_EQ(folder.read("Album/000001_QLX_a.mp3"), "first file");
    EXPECT_EQ(folder.read("Album/000002_QLX_b.mp3"), "second file");
    {
        // Loads from the folder rather than reusing the first journal, so the state below must
        // come from the logged events.
        MaintenanceJournal journal = *MaintenanceJournal::load(*root);
        EXPECT_EQ(journal.state, "complete");
        journal.resolvePending(*root, context); // nothing pending: nothing appended
        EXPECT_EQ(journal.segments, 1);
        journal.append(JournalEvent::named("restoring"));
        // Going back also takes two passes, through the separate undo names, before the original
        // names are used again.
        for (std::int64_t i : {0, 1}) journal.rename(i, entry(i).undo, *root, context);
        for (std::int64_t i : {0, 1}) journal.rename(i, entry(i).from, *root, context);
        journal.append(JournalEvent::named("restored"));
    }
    EXPECT_EQ(folder.read("Album/a.mp3"), "first file");
    EXPECT_EQ(folder.read("Album/b.mp3"), "second file");
    EXPECT_EQ(MaintenanceJournal::load(*root)->state, "restored");
}

// The plan's fingerprint was taken while the file held "first file", so the later write makes it
// stale. The missing first events file shows that the check runs before the intent is logged and
// that create() writes no event itself.
TEST_F(JournaledRename, ChangedFileIsRefusedBeforeAnythingIsWritten) {
    MaintenanceJournal journal = start();
    folder.write("Album/a.mp3", "edited file");
    EXPECT_EQ(failureOf([&] { journal.rename(0, entry(0).temporary, *root, context); }), "maintenance:changed");
    EXPECT_FALSE(folder.exists(std::string(".usb-melodrift-maintenance/00000000-") + testing::kToken +
                               "/events-00000000.jsonl"));
}

// Pins the mend: a taken destination is refused before the intent is logged.
TEST_F(JournaledRename, TakenDestinationLeavesNoPendingIntent) {
    MaintenanceJournal journal = start();
    // Builds a name that differs from the temporary one only in case. The exact name is still
    // free, so a check that compared case would let the rename through.
    std::string taken = entry(0).temporary;
    for (char& c : taken) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Drops the six characters of the upper-cased "Album/" and puts the real folder name back, so
    // only the file name differs in case.
    folder.write("Album/" + taken.substr(6), "someone else");
    EXPECT_EQ(failureOf([&] { journal.rename(0, entry(0).temporary, *root, context); }),
              "The destination already contains an output name. Existing files will not be replaced.");
    // Checked in memory and again from disk, since a logged intent would come back as pending on
    // the next load.
    EXPECT_FALSE(journal.pending.has_value());
    EXPECT_FALSE(MaintenanceJournal::load(*root)->pending.has_value());
}

// The copy is written while the original still exists, and the original is then only moved aside.
// Both inodes stay in use, so the new a.mp3 cannot be handed the old number.
TEST_F(JournaledRename, VolatileIdentitiesAcceptANewInode) {
    MaintenanceJournal journal = start(true);
    // Same content under a new inode, as FAT hands out after a remount.
    folder.write("Album/copy", folder.read("Album/a.mp3"));
    ::rename((folder / "Album/a.mp3").c_str(), (folder / "Album/old").c_str());
    ::rename((folder / "Album/copy").c_str(), (folder / "Album/a.mp3").c_str());
    journal.rename(0, entry(0).temporary, *root, context);
    EXPECT_EQ(journal.current[0], entry(0).temporary);
    // The journal now holds the identity of the file it actually moved, while the plan's entry
    // keeps the old one.
    EXPECT_NE(journal.fingerprints[0].identity.inode, entry(0).fingerprint.identity.inode);

    // With stable identities the same difference is refused.
    journal.record.volatileIDs = false;
    // Shifts the recorded inode instead of replacing b.mp3, which gives the same mismatch with the
    // content untouched.
    journal.fingerprints[1].identity.inode += 1;
    EXPECT_EQ(failureOf([&] { journal.rename(1, entry(1).temporary, *root, context); }), "maintenance:changed");
}

// With a recorded volume ID, the drive must report the same one, and a changed device number is
// then accepted. The inode must still match unless identities are volatile. Without a volume ID
// the folder's own identity decides, and the volatile flag does not excuse another inode.
TEST_F(JournaledRename, RootCheck) {
    MaintenanceJournal journal = start();
    const FileIdentity id = root->fd().identity();
    Drive sameVolume;
    sameVolume.volumeId = kVolumeID;
    Drive otherVolume;
    otherVolume.volumeId = "macos:volume:00000000-0000-0000-0000-000000000001";
    const Drive noVolume;
    struct Case {
        const char* name;
        bool volatileIDs;
        std::optional<std::string> volumeID;
        FileIdentity recorded;
        Drive drive;
        bool passes;
    };
    const std::vector<Case> cases = {
        {"same folder", false, std::nullopt, id, noVolume, true},
        {"other inode", false, std::nullopt, {id.device, id.inode + 1}, noVolume, false},
        {"other device, no volume id", false, std::nullopt, {id.device + 1, id.inode}, noVolume, false},
        {"other device, same volume id", false, kVolumeID, {id.device + 1, id.inode}, sameVolume, true},
        {"same volume id, other inode", false, kVolumeID, {id.device, id.inode + 1}, sameVolume, false},
        {"other volume id", false, kVolumeID, id, otherVolume, false},
        {"drive without volume id", false, kVolumeID, id, noVolume, false},
        // Pins the mend: FAT and exFAT get new inodes and device numbers after a remount.
        {"volatile, same volume id, other inode and device", true, kVolumeID, {id.device + 1, id.inode + 1},
         sameVolume, true},
        {"volatile, other volume id", true, kVolumeID, id, otherVolume, false},
        {"volatile without volume id, other inode", true, std::nullopt, {id.device, id.inode + 1}, noVolume,
         false},
        {"volatile without volume id, same folder", true, std::nullopt, id, noVolume, true},
    };
    // One journal serves all rows, so each round sets all three recorded fields and nothing
    // carries over. An empty string from failureOf means the check passed.
    for (const auto& c : cases) {
        journal.record.volatileIDs = c.volatileIDs;
        journal.record.volumeID = c.volumeID;
        journal.record.rootIdentity = c.recorded;
        EXPECT_EQ(failureOf([&] { journal.checkRoot(*root, c.drive); }), c.passes ? "" : "maintenance:changed")
            << c.name;
    }
}

// Settling an intent left by an interruption, for each way the files can lie.
TEST_F(JournaledRename, SettlingAPendingIntent) {
    struct Case {
        const char* name;
        bool volatileIDs;
        // Runs after the intent is on disk and before the journal is loaded again, so it stands
        // for whatever the interruption left behind.
        std::function<void(ScratchFolder&, const MaintenanceRecord::Entry&)> arrange;
        std::string failure;
        std::string settledAt; // "from" or "to"
    };
    // Renames directly, without the journal, like a move that reached the disk while its
    // completion was never logged.
    const auto move = [](ScratchFolder& f, const std::string& from, const std::string& to) {
        ::rename((f / from).c_str(), (f / to).c_str());
    };
    // The file is recognised by its fingerprint, not by the name it lies under. A stray under the
    // other name does not matter as long as one of the two matches. When both match, as with equal
    // content under volatile identities, there is no telling them apart and settling must refuse.
    const std::vector<Case> cases = {
        {"never renamed", false, [](ScratchFolder&, const auto&) {}, "", "from"},
        {"renamed", false, [&](ScratchFolder& f, const auto& e) { move(f, e.from, e.temporary); }, "", "to"},
        {"under neither name", false, [&](ScratchFolder& f, const auto& e) { move(f, e.from, "Album/elsewhere"); },
         "maintenance:changed", ""},
        {"changed content", false, [](ScratchFolder& f, const auto& e) { f.write(e.from, "edited file"); },
         "maintenance:changed", ""},
        {"both names, a different file under the new one", false,
         [](ScratchFolder& f, const auto& e) { f.write(e.temporary, "stray"); }, "", "from"},
        // Pins the mend: vfat can leave the new entry beside the old one.
        {"both names, the file under the new one", false,
         [&](ScratchFolder& f, const auto& e) {
             // The move has to come first. Writing "stray" while the file still had its old name
             // would overwrite the content that settling looks for.
             move(f, e.from, e.temporary);
             f.write(e.from, "stray");
         },
         "", "to"},
        {"both names, both the recorded content", true,
         [](ScratchFolder& f, const auto& e) { f.write(e.temporary, f.read(e.from)); }, "maintenance:changed", ""},
        {"both names, neither the file", false,
         [](ScratchFolder& f, const auto& e) {
             f.write(e.temporary, "stray");
             f.write(e.from, "edited file");
         },
         "maintenance:changed", ""},
    };
    for (const auto& c : cases) {
        ScratchFolder scratch;
        scratch.mkdir("Album");
        scratch.write("Album/a.mp3", "first file");
        const SafeDirectory target = testing::openWriteRoot(scratch);
        const MaintenanceRecord plan = testing::planFor(target, {"a.mp3"}, "Album", c.volatileIDs);
        const auto& e = plan.entries[0];
        {
            // Logs the intent without renaming, then drops the journal, leaving the folder as a
            // process that ended right after logging would.
            MaintenanceJournal journal = MaintenanceJournal::create(target, plan);
            journal.append(JournalEvent::intent(0, e.from, e.temporary, e.fingerprint));
        }
        c.arrange(scratch, e);
        MaintenanceJournal journal = *MaintenanceJournal::load(target);
        ASSERT_TRUE(journal.pending.has_value()) << c.name;
        EXPECT_EQ(failureOf([&] { journal.resolvePending(target, context); }), c.failure) << c.name;
        // A refusal must keep the intent pending, so that a later attempt can still settle it. The
        // single segment is the one holding the intent.
        if (!c.failure.empty()) {
            EXPECT_TRUE(journal.pending.has_value()) << c.name;
            EXPECT_EQ(journal.segments, 1) << c.name << ": nothing may be appended";
            continue;
        }
        EXPECT_FALSE(journal.pending.has_value()) << c.name;
        EXPECT_EQ(journal.current[0], c.settledAt == "from" ? e.from : e.temporary) << c.name;
        // The outcome must be on disk too, or the next load would find the intent pending again.
        const auto reloaded = MaintenanceJournal::load(target);
        EXPECT_EQ(reloaded->current[0], journal.current[0]) << c.name;
    }
}

// Runs one journaled rename with the N-th system call failed (or the process ended
// there), for every N the rename makes, then settles from the volume alone and
// checks that the file is intact where the journal says it is.
void renameWithCallStopped(std::uint64_t stopAt, bool endProcess, std::uint64_t& callsMade) {
    ScratchFolder scratch;
    scratch.mkdir("Album");
    scratch.write("Album/a.mp3", "first file");
    const SafeDirectory target = testing::openWriteRoot(scratch);
    const MaintenanceRecord plan = testing::planFor(target, {"a.mp3"});
    { MaintenanceJournal::create(target, plan); }
    OperationContext context("stop");

    const auto run = [&] {
        // Loaded before the hook is installed, so calls made by loading are not counted and call 1
        // belongs to the rename.
        MaintenanceJournal journal = *MaintenanceJournal::load(target);
        sys::resetCallCount();
        std::uint64_t seen = 0;
        // Counting starts at 1, so a stopAt of 0 never matches and the rename runs undisturbed.
        // Otherwise exactly one call gets EIO and later ones go through, including any the rename
        // makes while handling the failure. Ending with _exit skips destructors, so nothing is
        // tidied up on the way out.
        sys::ScopedFaultHook hook([&](sys::Call) -> int {
            if (++seen != stopAt) return 0;
            if (endProcess) ::_exit(0);
            return EIO;
        });
        // Whether the rename reports a failure is left open here, because the state of the volume
        // is what gets judged afterwards.
        try {
            journal.rename(0, plan.entries[0].temporary, target, context);
        } catch (const CoreFailure&) {
        }
        // In a forked child this sets only the child's copy, so the parent learns no count from an
        // ended process.
        callsMade = seen;
    };
    if (endProcess) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // If the child outlives the rename, the _exit below keeps it from running the checks
            // meant for the parent. Both ways out give status 0, so the parent's check only
            // catches a child killed by a signal.
            run();
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << stopAt;
    } else {
        run();
    }

    // Starts from the files alone, as the next run of the program would, with the hook already
    // gone.
    MaintenanceJournal journal = *MaintenanceJournal::load(target);
    journal.resolvePending(target, context);
    EXPECT_FALSE(journal.pending.has_value()) << stopAt;
    EXPECT_EQ(scratch.read(journal.current[0]), "first file") << stopAt;
    // The file must lie under exactly one of its two names. If the journal settles on the old
    // name, the temporary one must not exist, and the reverse.
    const std::string other = journal.current[0] == plan.entries[0].from ? plan.entries[0].temporary
                                                                         : plan.entries[0].from;
    EXPECT_FALSE(scratch.exists(other)) << stopAt;
}

TEST(JournaledRenameInterrupted, EveryFailedCall) {
    std::uint64_t total = 0;
    renameWithCallStopped(0, false, total); // count the calls of an undisturbed rename
    // Guards against a hook that sees nothing: with a total of 0 the loop would not run and the
    // test would pass without checking anything.
    ASSERT_GT(total, 10u);
    // Each round builds a new folder and plan, so damage from stopping at one call cannot affect
    // the next.
    for (std::uint64_t n = 1; n <= total; ++n) {
        std::uint64_t ignored = 0;
        renameWithCallStopped(n, false, ignored);
    }
    std::printf("failed each of %llu calls of a journaled rename\n", static_cast<unsigned long long>(total));
}

TEST(JournaledRenameInterrupted, EveryEndedProcess) {
    std::uint64_t total = 0;
    // The count comes from a run inside this process, since a child could not hand its total back.
    renameWithCallStopped(0, false, total);
    for (std::uint64_t n = 1; n <= total; ++n) {
        std::uint64_t ignored = 0;
        renameWithCallStopped(n, true, ignored);
    }
    std::printf("ended the process at each of %llu calls of a journaled rename\n",
                static_cast<unsigned long long>(total));
}

} // namespace
} // namespace usbmelodrift
