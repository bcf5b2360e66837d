/*
 * Drives the renaming of audio files into a chosen play order through preview, apply, status and
 * restore, on real files in a scratch folder with a test volume policy in place of a USB drive. A
 * preview returns a plan and keeps it in the engine under a token; an apply spends that token,
 * renames the files and leaves a journal inside the folder; status and restore then work from that
 * journal. Tests alter files, folder, policy or rename calls between these steps and check the
 * failure code or message. Tree snapshots taken before and after show whether names and contents
 * moved as planned or stayed put.
 */
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <cerrno>
#include <gtest/gtest.h>
#include <unistd.h>

#include "engine/files/file_engine.hpp"
#include "engine/files/maintenance_journal.hpp"
#include "engine/files/maintenance_plan.hpp"
#include "engine/files/maintenance_status.hpp"
#include "engine/foundation/core_failure.hpp"
#include "engine/foundation/operation_context.hpp"
#include "engine/foundation/syscalls.hpp"
#include "tests/support/maintenance_fixture.hpp"
#include "tests/support/scratch_folder.hpp"

namespace usbmelodrift {
namespace {

namespace fs = std::filesystem;
using testing::failureOf;
using testing::fileContent;
using testing::snapshotTree;
using testing::writeFile;

// Gives each test its own folder of five files, an engine over it and a snapshot of the untouched
// tree. Members initialise in declaration order, so scratch must stay above volume and root, which
// are built from its path, and both name lists must stay above the constructor's use of them.
class RenamingTest : public ::testing::Test {
public:
    // The snapshot has to come after the files are written, since later checks compare a restored
    // tree with it.
    RenamingTest() : volume(scratch.path()), root(scratch.path() + "/Music") {
        for (const auto& name : original) writeFile(root + "/" + name, fileContent(name));
        before = snapshotTree(root);
    }

    // Turns a path relative to the root into a full one. previewMaintenance takes full paths,
    // while the fixture's volume.preview is handed the folder and relative names.
    std::string at(const std::string& relative) const { return root + "/" + relative; }

    // The list order the tests use: across both folders, one name changing only in case.
    const std::vector<std::string> original = {"b.mp3", "a.mp3", "000003_qlx_c.mp3", "Live/e.flac",
                                               "Live/d.mp3"};
    // Position in this list decides the number: a.mp3 comes first and becomes 000001_QLX_a.mp3,
    // b.mp3 second and becomes 000002_QLX_b.mp3. The third file already carries a number and
    // marker, so its prefix is replaced rather than stacked.
    const std::vector<std::string> order = {"a.mp3", "b.mp3", "000003_qlx_c.mp3", "Live/e.flac",
                                            "Live/d.mp3"};
    testing::ScratchFolder scratch;
    testing::RenamingVolume volume;
    std::string root;
    testing::TreeSnapshot before;
};

// Follows one plan through all the steps and compares the tree after each. The steps are called
// directly rather than through the volume helper so that a context with a progress callback can be
// passed in.
TEST_F(RenamingTest, PreviewApplyStatusRestoreRoundTrip) {
    // The scan inside each step reports its own "scanning" progress first; counted
    // apart, so that the steps' own reports keep their places.
    std::vector<FileProgress> reports;
    int scanReports = 0;
    const auto record = [&](const FileProgress& p) {
        if (p.phase == "scanning") {
            ++scanReports;
        } else {
            reports.push_back(p);
        }
    };
    OperationContext previewContext("p", record);
    MaintenanceArguments arguments{root, {}};
    for (const auto& relative : order) arguments.trackPaths.push_back(at(relative));
    const MaintenancePlan plan = previewMaintenance(*volume.engine, arguments, previewContext);

    EXPECT_EQ(plan.sourceRoot, root);
    EXPECT_EQ(plan.changedFiles, 5);
    // Numbering runs on across folders instead of starting again in each: the fourth and fifth
    // files stay in Live and get 000004 and 000005. The entries keep the list order, which the
    // index-by-index comparison below relies on.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"a.mp3", "000001_QLX_a.mp3"},
        {"b.mp3", "000002_QLX_b.mp3"},
        {"000003_qlx_c.mp3", "000003_QLX_c.mp3"},
        {"Live/e.flac", "Live/000004_QLX_e.flac"},
        {"Live/d.mp3", "Live/000005_QLX_d.mp3"}};
    ASSERT_EQ(plan.entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(plan.entries[i].fromPath, expected[i].first);
        EXPECT_EQ(plan.entries[i].toPath, expected[i].second);
    }
    EXPECT_GT(scanReports, 0);
    // One report per file, so index 4 is the last one and already counts all five as completed.
    // The assertion must stop the test on a shorter list, as the next lines index into it.
    ASSERT_EQ(reports.size(), 5u);
    EXPECT_EQ(reports[4].phase, "verifying");
    EXPECT_EQ(reports[4].completedFiles, 5);
    EXPECT_EQ(reports[4].currentFile, "Live/d.mp3");
    // The preview writes nothing and caches exactly this plan.
    EXPECT_EQ(snapshotTree(root), before);
    EXPECT_FALSE(fs::exists(at(".usb-melodrift-maintenance")));
    // The plan lives in the engine's memory under its token, which is how the apply finds it again
    // from the token alone.
    ASSERT_EQ(volume.engine->plans.size(), 1u);
    EXPECT_EQ(volume.engine->plans.begin()->first, plan.token);

    reports.clear();
    OperationContext applyContext("a", record);
    const MaintenanceResult applied = applyMaintenance(*volume.engine, ApplyArguments{plan.token}, applyContext);
    EXPECT_EQ(applied.sourceRoot, root);
    EXPECT_EQ(applied.filesRenamed, 5);
    EXPECT_TRUE(applied.verified);
    EXPECT_EQ(applied.recordPath, root + "/.usb-melodrift-maintenance/00000000-" + plan.token);
    EXPECT_TRUE(volume.engine->plans.empty());
    // An apply reports twice per file, giving 10 for five files. The first report names a file by
    // its old path with nothing completed, the last by its new path with five completed.
    ASSERT_EQ(reports.size(), 10u);
    EXPECT_EQ(reports[0].completedFiles, 0);
    EXPECT_EQ(reports[0].currentFile, "a.mp3");
    EXPECT_EQ(reports[9].completedFiles, 5);
    EXPECT_EQ(reports[9].currentFile, "Live/000005_QLX_d.mp3");

    // The expected tree pairs each new name with the content its old name had, so a file given
    // another file's number would show up even if the set of names were right. The journal folder
    // is not part of the snapshot.
    testing::TreeSnapshot renamed;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        renamed[expected[i].second] = before.at(expected[i].first);
    }
    EXPECT_EQ(snapshotTree(root), renamed);

    MaintenanceStatus status = volume.status(root);
    EXPECT_EQ(status.state, "complete");
    EXPECT_TRUE(status.canRestore);
    EXPECT_EQ(status.recordPath, applied.recordPath);

    reports.clear();
    OperationContext restoreContext("r", record);
    const MaintenanceResult restored = restoreMaintenance(*volume.engine, SourceArguments{root}, restoreContext);
    EXPECT_EQ(restored.filesRenamed, 5);
    EXPECT_TRUE(restored.verified);
    EXPECT_EQ(restored.recordPath, applied.recordPath);
    // A restore makes a single report per file. Index 2 is the third entry of the plan, reported
    // under the original name it returns to.
    ASSERT_EQ(reports.size(), 5u);
    EXPECT_EQ(reports[2].phase, "restoring");
    EXPECT_EQ(reports[2].currentFile, "000003_qlx_c.mp3");
    EXPECT_EQ(snapshotTree(root), before);

    status = volume.status(root);
    EXPECT_EQ(status.state, "restored");
    EXPECT_FALSE(status.canRestore);
    // A finished restore closes the journal entry, so a second restore has nothing left to undo
    // and fails instead of reporting zero files.
    EXPECT_EQ(failureOf([&] { volume.restore(root); }), "maintenance:nothingToRestore");

    // A second renaming of the same folder gets the next plan folder.
    const MaintenancePlan again = volume.preview(root, order);
    EXPECT_EQ(volume.apply(again.token).recordPath,
              root + "/.usb-melodrift-maintenance/00000001-" + again.token);
}

// Each target is the other file's present name, so renaming directly would land on an existing
// file. It works because files first move to temporary names. Listing 000002_QLX_s.mp3 first gives
// it number 1, so "second" ends up under 000001_QLX_s.mp3 and "first" under 000002_QLX_s.mp3.
TEST_F(RenamingTest, NamesSwappedBetweenFilesDoNotClash) {
    const std::string folder = scratch.path() + "/Swap";
    writeFile(folder + "/000001_QLX_s.mp3", "first");
    writeFile(folder + "/000002_QLX_s.mp3", "second");
    const MaintenancePlan plan = volume.preview(folder, {"000002_QLX_s.mp3", "000001_QLX_s.mp3"});
    EXPECT_EQ(plan.changedFiles, 2);
    volume.apply(plan.token);
    EXPECT_EQ(snapshotTree(folder),
              (testing::TreeSnapshot{{"000001_QLX_s.mp3", "second"}, {"000002_QLX_s.mp3", "first"}}));
    volume.restore(folder);
    EXPECT_EQ(snapshotTree(folder),
              (testing::TreeSnapshot{{"000001_QLX_s.mp3", "first"}, {"000002_QLX_s.mp3", "second"}}));
}

// Files already in order still yield a valid plan. Applying it writes a journal that reads as
// complete, and restoring that succeeds with zero renames, so callers need no special path for an
// empty change.
TEST_F(RenamingTest, PlanWithoutChangesCompletesWithNoRenames) {
    const std::string folder = scratch.path() + "/Ordered";
    writeFile(folder + "/000001_QLX_x.mp3", "x");
    writeFile(folder + "/000002_QLX_y.mp3", "y");
    const MaintenancePlan plan = volume.preview(folder, {"000001_QLX_x.mp3", "000002_QLX_y.mp3"});
    EXPECT_EQ(plan.changedFiles, 0);
    const MaintenanceResult result = volume.apply(plan.token);
    EXPECT_EQ(result.filesRenamed, 0);
    EXPECT_TRUE(fs::exists(result.recordPath + "/ready"));
    EXPECT_EQ(volume.status(folder).state, "complete");
    EXPECT_EQ(volume.restore(folder).filesRenamed, 0);
}

// The selection must match the audio files found in the folder one for one, and hold between 1 and
// 10000 paths. Each row breaks one of these rules, and none may leave a plan behind.
TEST_F(RenamingTest, PreviewFailures) {
    struct Case {
        const char* name;
        std::function<std::vector<std::string>()> selection;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"Empty", [] { return std::vector<std::string>{}; }, "maintenance:trackLimit"},
        {"TenThousandAndOne", [&] { return std::vector<std::string>(10001, at("a.mp3")); },
         "maintenance:trackLimit"},
        {"Duplicate",
         [&] {
             std::vector<std::string> paths;
             for (const auto& r : order) paths.push_back(at(r));
             // Overwriting the last path keeps the count at five, so comparing counts alone would
             // not notice that a.mp3 is listed twice and Live/d.mp3 is missing.
             paths.back() = at("a.mp3");
             return paths;
         },
         "maintenance:changed"},
        {"MissingOne",
         [&] {
             std::vector<std::string> paths;
             for (const auto& r : order) paths.push_back(at(r));
             paths.pop_back();
             return paths;
         },
         "maintenance:changed"},
        {"ForeignPath",
         [&] {
             std::vector<std::string> paths;
             for (const auto& r : order) paths.push_back(at(r));
             // Again five paths, but the last names a file that does not exist in the folder.
             paths.back() = at("Live/zzz.mp3");
             return paths;
         },
         "maintenance:changed"},
    };
    for (const auto& c : cases) {
        OperationContext context("p");
        EXPECT_EQ(failureOf([&] { previewMaintenance(*volume.engine, {root, c.selection()}, context); }),
                  c.expected)
            << c.name;
    }
    EXPECT_TRUE(volume.engine->plans.empty());
}

// Three refusals in turn, each undone before the next so that one cause cannot hide another. The
// second link lies outside the music folder, so it is the file's link count that gives it away,
// not a second name found by the scan.
TEST_F(RenamingTest, PreviewRefusesHardLinkCollisionsAndCancellation) {
    // A file of the plan with a second link.
    fs::create_hard_link(at("a.mp3"), scratch.path() + "/outside-link");
    EXPECT_EQ(failureOf([&] { volume.preview(root, order); }), "maintenance:unsafePath");
    fs::remove(scratch.path() + "/outside-link");

    // A foreign entry (a folder, so the scan does not list it) on a target name in other case.
    fs::create_directory(at("000001_qlx_A.MP3"));
    EXPECT_EQ(failureOf([&] { volume.preview(root, order); }), "maintenance:collision");
    fs::remove(at("000001_qlx_A.MP3"));

    OperationContext cancelled("p");
    cancelled.markCancelled();
    MaintenanceArguments arguments{root, {}};
    for (const auto& relative : order) arguments.trackPaths.push_back(at(relative));
    EXPECT_EQ(failureOf([&] { previewMaintenance(*volume.engine, arguments, cancelled); }),
              "operation:cancelled");
    EXPECT_TRUE(volume.engine->plans.empty());
}

// Fault pinned: names that differ only in letter case or canonical composition failed
// the preview with "maintenance:invalidRecord", which tells of a damaged recovery record.
TEST_F(RenamingTest, PathsThatShareANameKeyAreRefusedNamingBoth) {
    // The same visible name in two encodings: here the accented letter is one code point, below it
    // is a plain "a" followed by a combining accent. As byte strings they differ.
    const std::string composed = "Live/\u00e1.mp3";
    const std::string decomposed = "Live/a\u0301.mp3";
    const struct {
        const char* name;
        std::vector<std::string> extra; // added after the fixture's files, in list order
        std::string first, second;
    } cases[] = {
        {"letter case", {"A.MP3"}, "a.mp3", "A.MP3"},
        {"composition", {composed, decomposed}, composed, decomposed},
        {"a folder's letter case", {"LIVE/d.mp3"}, "Live/d.mp3", "LIVE/d.mp3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> paths;
        for (const auto& relative : order) paths.push_back(at(relative));
        for (const auto& relative : c.extra) {
            writeFile(at(relative), fileContent(relative));
            paths.push_back(at(relative));
        }
        const auto files = snapshotTree(root);
        OperationContext context("p");
        EXPECT_EQ(failureOf([&] { previewMaintenance(*volume.engine, {root, paths}, context); }),
                  "The names of two files differ only in letter case or accent encoding: \u201c" + c.first +
                      "\u201d and \u201c" + c.second +
                      "\u201d. Rename one of them before saving a new order.");
        // Nothing on the volume changed and no plan was kept.
        EXPECT_EQ(snapshotTree(root), files);
        EXPECT_FALSE(fs::exists(at(".usb-melodrift-maintenance")));
        EXPECT_TRUE(volume.engine->plans.empty());
        for (const auto& relative : c.extra) fs::remove(at(relative));
        // Removes the folder left by the third case. For the other cases it does not exist, and
        // remove_all simply returns zero then.
        fs::remove_all(at("LIVE"));
    }
}

// Fault pinned: one name that is not UTF-8 anywhere in the folder, even of a file that
// is not audio, refused the preview without naming it.
TEST_F(RenamingTest, ANameThatIsNotUnicodeRefusesThePreviewNamingIt) {
    const struct {
        const char* name;
        std::string shown;
    } cases[] = {
        {"notes\xFF.txt", "notes\\xFF.txt"},
        {"Live/Caf\xE9.mp3", "Live/Caf\\xE9.mp3"},
    };
    std::vector<std::string> paths;
    for (const auto& relative : order) paths.push_back(at(relative));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        writeFile(at(c.name), "not read");
        OperationContext context("p");
        EXPECT_EQ(failureOf([&] { previewMaintenance(*volume.engine, {root, paths}, context); }),
                  "A filename cannot be represented as Unicode: " + root + "/" + c.shown);
        EXPECT_TRUE(volume.engine->plans.empty());
        fs::remove(at(c.name));
    }
}

// Checks the token's form, 36 characters with hyphens at 8, 13, 18 and 23, and how long it stays
// usable. Index 14 opens the third group and holds the UUID version, 4 for a random one.
TEST_F(RenamingTest, TokensAreFreshUpperCaseUUIDs) {
    const MaintenancePlan first = volume.preview(root, order);
    const MaintenancePlan second = volume.preview(root, order);
    EXPECT_NE(first.token, second.token);
    for (const std::string& token : {first.token, second.token}) {
        ASSERT_EQ(token.size(), 36u);
        for (std::size_t i = 0; i < token.size(); ++i) {
            if (i == 8 || i == 13 || i == 18 || i == 23) {
                EXPECT_EQ(token[i], '-');
            } else {
                EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(token[i])) ||
                            (token[i] >= 'A' && token[i] <= 'F'))
                    << token;
            }
        }
        EXPECT_EQ(token[14], '4');
    }
    // Only the newest preview's plan can be applied.
    EXPECT_EQ(failureOf([&] { volume.apply(first.token); }), "maintenance:stalePlan");
    // Trying the outdated token did not use up the newer plan. Applying that plan does, so the
    // same token is refused the second time.
    EXPECT_EQ(volume.apply(second.token).filesRenamed, 5);
    EXPECT_EQ(failureOf([&] { volume.apply(second.token); }), "maintenance:stalePlan");
}

// The stored plan is replaced once a new preview succeeds, not when one starts, so an empty
// selection leaves the earlier token usable.
TEST_F(RenamingTest, FailedPreviewKeepsTheEarlierPlan) {
    const MaintenancePlan plan = volume.preview(root, order);
    EXPECT_EQ(failureOf([&] { volume.preview(root, {}); }), "maintenance:trackLimit");
    EXPECT_EQ(volume.apply(plan.token).filesRenamed, 5);
}

// Everything the preview relied on is checked again at apply: contents, file identities, the set
// of audio files, the volume, the root folder and the target names. A refusal must come before the
// journal folder is created, and it still uses up the token.
TEST_F(RenamingTest, ApplyRefusesWhatChangedSincePreview) {
    struct Case {
        const char* name;
        std::function<void(RenamingTest&)> change;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"ContentEdited", [](RenamingTest& t) { writeFile(t.at("b.mp3"), "edited"); }, "maintenance:changed"},
        {"ReplacedBySameBytes",
         [](RenamingTest& t) {
             fs::copy_file(t.at("b.mp3"), t.at("b.copy"));
             fs::rename(t.at("b.copy"), t.at("b.mp3"));
         },
         "maintenance:changed"},
        {"NewAudioFile", [](RenamingTest& t) { writeFile(t.at("Live/new.mp3"), "n"); }, "maintenance:changed"},
        {"VolumeIdentityChanged",
         [](RenamingTest& t) { t.volume.policy->drive.volumeId = "macos:volume:11111111-2222-4333-8444-555555555555"; },
         "maintenance:changed"},
        {"RootReplaced",
         [](RenamingTest& t) {
             fs::rename(t.root, t.scratch.path() + "/Old");
             fs::create_directory(t.root);
             for (const auto& name : t.original) {
                 fs::create_directories(fs::path(t.at(name)).parent_path());
                 fs::copy_file(t.scratch.path() + "/Old/" + name, t.at(name));
             }
         },
         "maintenance:changed"},
        {"TemporaryNameTaken",
         [](RenamingTest& t) {
             // Temporary names contain the plan's token, which is known only after the preview, so
             // it is read from the engine's stored plans.
             const std::string token = t.volume.engine->plans.begin()->first;
             writeFile(t.at("Live/.usb-melodrift-" + token + "-4.undo"), "x");
         },
         "The destination already contains an output name. Existing files will not be replaced."},
        {"ForeignEntryOnTargetName",
         [](RenamingTest& t) { fs::create_directory(t.at("Live/000004_QLX_E.FLAC")); },
         "maintenance:collision"},
        {"ScopeMarkerAppeared",
         [](RenamingTest& t) { fs::create_directory(t.at("Live/.usb-melodrift")); },
         "maintenance:scopeConflict"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from freshly written files and a reset drive, because the cases before
        // it edit files, replace the root or change the volume identity. The reset must come
        // before the preview, which records the state that the change then breaks.
        fs::remove_all(root);
        fs::remove_all(scratch.path() + "/Old");
        for (const auto& name : original) writeFile(at(name), fileContent(name));
        volume.policy->drive = testsupport::TestVolumePolicy::defaultDrive(scratch.path());
        volume.policy->drive.fileSystem = "ext4";
        volume.policy->drive.volumeId = testing::RenamingVolume::volumeIdentity;

        const MaintenancePlan plan = volume.preview(root, order);
        c.change(*this);
        EXPECT_EQ(failureOf([&] { volume.apply(plan.token); }), c.expected);
        EXPECT_FALSE(fs::exists(at(".usb-melodrift-maintenance")));
        // The failed apply consumed the plan.
        EXPECT_EQ(failureOf([&] { volume.apply(plan.token); }), "maintenance:stalePlan");
    }
}

TEST_F(RenamingTest, ApplyRefusesAJournalThatMovedOnAndCancellation) {
    // A restore of the folder's earlier renaming between preview and apply.
    volume.apply(volume.preview(root, order).token);
    const std::vector<std::string> renamedOrder = {"000001_QLX_a.mp3", "000002_QLX_b.mp3", "000003_QLX_c.mp3",
                                                   "Live/000004_QLX_e.flac", "Live/000005_QLX_d.mp3"};
    const MaintenancePlan plan = volume.preview(root, renamedOrder);
    // The restore gives the files their earlier names and moves the journal on from complete to
    // restored, so the plan made from the renamed files no longer fits the folder.
    volume.restore(root);
    EXPECT_EQ(failureOf([&] { volume.apply(plan.token); }), "maintenance:changed");

    const MaintenancePlan next = volume.preview(root, order);
    OperationContext cancelled("a");
    cancelled.markCancelled();
    EXPECT_EQ(failureOf([&] { applyMaintenance(*volume.engine, {next.token}, cancelled); }),
              "operation:cancelled");
    // A cancelled apply consumes its plan just as a failed one does; a new preview is needed to
    // try again.
    EXPECT_EQ(failureOf([&] { volume.apply(next.token); }), "maintenance:stalePlan");
    EXPECT_EQ(snapshotTree(root), before);
}

// A half-done apply must be recoverable from disk alone. Until the restore is done, a new preview
// is refused, because it would plan from a mixture of old and temporary names.
TEST_F(RenamingTest, InterruptedApplyBlocksPreviewUntilRestored) {
    const MaintenancePlan plan = volume.preview(root, order);
    int renames = 0;
    {
        // The fourth rename of the apply fails: phase 1 is part done, an intent pending.
        sys::ScopedFaultHook hook([&](sys::Call call) {
            if (call == sys::Call::renameat2 || call == sys::Call::renameat) return ++renames == 4 ? EIO : 0;
            return 0;
        });
        EXPECT_EQ(failureOf([&] { volume.apply(plan.token); }), "Rename failed; use recovery before trying again.");
    }
    EXPECT_EQ(failureOf([&] { volume.preview(root, order); }), "maintenance:recoveryRequired");
    // A restarted engine has no plans in memory, so the status and the restore below depend on the
    // journal.
    volume.restartEngine();
    const MaintenanceStatus status = volume.status(root);
    EXPECT_EQ(status.state, "incomplete");
    EXPECT_TRUE(status.canRestore);
    // The count covers the whole plan, although the apply stopped before it had renamed all five
    // files.
    EXPECT_EQ(volume.restore(root).filesRenamed, 5);
    EXPECT_EQ(snapshotTree(root), before);
    EXPECT_EQ(volume.status(root).state, "restored");
}

// A restore checks the files and their original names before it moves anything, so a refusal
// leaves the tree and the journal state as they were, and a later restore can succeed once the
// obstacle is gone.
TEST_F(RenamingTest, RestoreRefusesChangedFilesAndForeignOriginalNames) {
    volume.apply(volume.preview(root, order).token);
    const testing::TreeSnapshot renamed = snapshotTree(root);
    const std::string status = volume.status(root).state;

    writeFile(at("000002_QLX_b.mp3"), "edited");
    EXPECT_EQ(failureOf([&] { volume.restore(root); }), "maintenance:changed");
    writeFile(at("000002_QLX_b.mp3"), renamed.at("000002_QLX_b.mp3"));
    // Rewriting in place keeps the inode: the restore may go on once the bytes are back.

    writeFile(at("Live/D.MP3"), "foreign");
    EXPECT_EQ(failureOf([&] { volume.restore(root); }), "maintenance:collision");
    fs::remove(at("Live/D.MP3"));
    // Nothing moved and nothing was appended.
    EXPECT_EQ(snapshotTree(root), renamed);
    EXPECT_EQ(volume.status(root).state, status);

    EXPECT_EQ(volume.restore(root).filesRenamed, 5);
    EXPECT_EQ(snapshotTree(root), before);
}

// Without a journal, status answers "none" with no record path, while restore fails. A cancelled
// restore leaves the finished renaming as it was, still complete.
TEST_F(RenamingTest, RestoreWithoutJournalAndCancelled) {
    EXPECT_EQ(failureOf([&] { volume.restore(root); }), "maintenance:nothingToRestore");
    const MaintenanceStatus none = volume.status(root);
    EXPECT_EQ(none.state, "none");
    EXPECT_FALSE(none.canRestore);
    EXPECT_FALSE(none.recordPath.has_value());

    volume.apply(volume.preview(root, order).token);
    OperationContext cancelled("r");
    cancelled.markCancelled();
    EXPECT_EQ(failureOf([&] { restoreMaintenance(*volume.engine, {root}, cancelled); }), "operation:cancelled");
    EXPECT_EQ(volume.status(root).state, "complete");
}

// Status stays readable on a volume the policy refuses, so a user can still learn that a renaming
// could be undone. The restore itself writes, so it is refused there with the policy's own code.
TEST_F(RenamingTest, StatusOutsideAcceptableVolumeSkipsTheScopeGuard) {
    volume.apply(volume.preview(root, order).token);
    fs::create_directory(scratch.path() + "/.usb-melodrift");
    // On the USB volume, a marker above the folder is a scope conflict.
    EXPECT_EQ(failureOf([&] { volume.status(root); }), "maintenance:scopeConflict");
    // Refused by the policy: the status is still reported, without the guard.
    volume.policy->refusal = "usb_target:not_physical_usb";
    const MaintenanceStatus status = volume.status(root);
    EXPECT_EQ(status.state, "complete");
    EXPECT_TRUE(status.canRestore);
    EXPECT_EQ(failureOf([&] { volume.restore(root); }), "usb_target:not_physical_usb");
}

TEST_F(RenamingTest, FinishRefusesARootWhosePathNowLeadsElsewhere) {
    const MaintenancePlan plan = volume.preview(root, order);
    volume.apply(plan.token);
    // The target is opened before the folder is moved. Afterwards it still stands for the moved
    // folder, while the path leads to a new, empty one; finishing must notice that the two no
    // longer agree.
    const WriteTarget target = volume.engine->openTarget(root, true);
    std::optional<MaintenanceJournal> journal = MaintenanceJournal::load(target.folder);
    ASSERT_TRUE(journal);
    fs::rename(root, scratch.path() + "/Moved");
    fs::create_directory(root);
    OperationContext context("f");
    EXPECT_EQ(failureOf([&] { finishMaintenance(target.folder, *journal, target.drive, false, context); }),
              "usb_target:changed");
}

// File systems of the FAT family are matched by whole name, ignoring case: "VFAT" counts, "exfat2"
// and an empty name do not. The result is stored in the journal record, so a later restore knows
// how far to rely on inode numbers.
TEST_F(RenamingTest, VolatileIdentityVolumesAreRecordedAsSuch) {
    for (const auto& [fileSystem, expected] : std::vector<std::pair<std::string, bool>>{
             {"exfat", true}, {"vfat", true}, {"msdos", true}, {"fat32", true}, {"VFAT", true},
             {"ext4", false}, {"fuseblk", false}, {"exfat2", false}, {"", false}}) {
        EXPECT_EQ(hasVolatileFileIdentities(fileSystem), expected) << fileSystem;
    }
    volume.policy->drive.fileSystem = "exfat";
    volume.apply(volume.preview(root, order).token);
    const WriteTarget target = volume.engine->openTarget(root, true);
    const auto journal = MaintenanceJournal::load(target.folder);
    ASSERT_TRUE(journal);
    EXPECT_TRUE(journal->record.volatileIDs);
    EXPECT_EQ(journal->record.volumeID, volume.policy->drive.normalizedVolumeId());
}

// The same swap that is refused on ext4 is accepted here, once between preview and apply and once
// between apply and restore. The matching bytes have to carry the proof instead.
TEST_F(RenamingTest, VolatileIdentitiesToleratePlanInodeChanges) {
    // On FAT and exFAT a file may come back under a new inode number with the same bytes.
    volume.policy->drive.fileSystem = "exfat";
    const MaintenancePlan plan = volume.preview(root, order);
    fs::copy_file(at("b.mp3"), at("b.copy"));
    fs::rename(at("b.copy"), at("b.mp3"));
    volume.apply(plan.token);
    fs::copy_file(at("000002_QLX_b.mp3"), at("b.copy"));
    fs::rename(at("b.copy"), at("000002_QLX_b.mp3"));
    EXPECT_EQ(volume.restore(root).filesRenamed, 5);
    EXPECT_EQ(snapshotTree(root), before);
}

TEST_F(RenamingTest, VolatileRootIsProvenByVolumeIdentityOnlyWhenOneWasRecorded) {
    // Copies the folder while the old one still exists, so the root and its files get new inodes
    // with the same names and contents. The old folder is deleted afterwards.
    const auto replaceRoot = [&] {
        fs::rename(root, scratch.path() + "/Old");
        fs::copy(scratch.path() + "/Old", root, fs::copy_options::recursive);
        fs::remove_all(scratch.path() + "/Old");
    };
    volume.policy->drive.fileSystem = "exfat";
    // With a recorded volume identity the folder may come back under new numbers.
    MaintenancePlan plan = volume.preview(root, order);
    replaceRoot();
    EXPECT_EQ(volume.apply(plan.token).filesRenamed, 5);
    volume.restore(root);
    EXPECT_EQ(snapshotTree(root), before);

    // Without one the folder's device and inode must be the very same.
    volume.policy->drive.volumeId.reset();
    plan = volume.preview(root, order);
    replaceRoot();
    EXPECT_EQ(failureOf([&] { volume.apply(plan.token); }), "maintenance:changed");
}

// Exactly 10000 files is still within the limit; 10001 paths are refused in PreviewFailures. The
// last file, i = 9999, lies in folder 9999 % 50 = 49 and is number 10000, padded to six digits as
// 010000.
TEST_F(RenamingTest, TenThousandFilesArePreviewed) {
    const std::string folder = scratch.path() + "/Large";
    std::vector<std::string> selection;
    for (int i = 0; i < 10000; ++i) {
        const std::string relative = "Disc " + std::to_string(i % 50) + "/t" + std::to_string(i) + ".mp3";
        writeFile(folder + "/" + relative, std::to_string(i));
        selection.push_back(relative);
    }
    const MaintenancePlan plan = volume.preview(folder, selection);
    EXPECT_EQ(plan.changedFiles, 10000);
    EXPECT_EQ(plan.entries.back().toPath, "Disc 49/010000_QLX_t9999.mp3");
}

} // namespace
} // namespace usbmelodrift
