/*
 * Tests verifyMaintenanceScope and scanForNestedScope against real folder trees built in a
 * temporary directory that plays the mounted volume. The fixture's guard() turns the outcome into
 * a string, empty for a pass and the failure message otherwise, so a table row needs just an
 * arrangement, a root and an expected text. Separate tests cover what the table cannot express:
 * other mount paths, the depth limit, cancellation, and system call faults injected through a
 * hook. Trees must be complete, and directories opened, before a hook is installed or the guard
 * runs.
 */
#include "engine/files/scope_guard.hpp"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ostream>
#include <unistd.h>

#include "engine/foundation/core_failure.hpp"
#include "engine/foundation/operation_context.hpp"
#include "engine/foundation/safe_directory.hpp"
#include "engine/foundation/syscalls.hpp"

namespace usbmelodrift {
namespace {

namespace fs = std::filesystem;

class ScopeGuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/usbmelodrift-scope-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        volume = pattern;
    }
    // remove_all deletes a symlink itself and does not follow it, so the link cases leave their
    // targets to be removed as ordinary entries.
    void TearDown() override { fs::remove_all(volume); }

public:
    // Public because the table's lambdas reach the fixture from outside the class. An empty
    // argument gives the volume with no trailing slash, which matters since a mount path ending in
    // a slash is refused; "Music" gives the volume plus "/Music".
    std::string path(const std::string& relative) const {
        return relative.empty() ? volume : volume + "/" + relative;
    }
    void folder(const std::string& relative) const { fs::create_directories(path(relative)); }
    // Creates missing parents first, so one call can arrange a marker several levels deep.
    void file(const std::string& relative) const {
        fs::create_directories(fs::path(path(relative)).parent_path());
        std::ofstream(path(relative)) << "x";
    }

    // The guard's message, or "" when it passes.
    std::string guard(const std::string& rootRelative, const std::string& mount,
                      OperationContext* context = nullptr) const {
        try {
            // Opened inside the try block, so a CoreFailure from opening the root is returned as
            // text as well. An exception of another type escapes and fails the test.
            const SafeDirectory root(path(rootRelative));
            verifyMaintenanceScope(root, mount, context);
            return "";
        } catch (const CoreFailure& failure) {
            return failure.message;
        }
    }

    std::string volume;
};

struct ScopeCase {
    const char* name;
    std::function<void(ScopeGuardTest&)> arrange;
    const char* root;       // relative to the volume
    const char* expected;   // "" for success
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of a raw
// dump of the struct's bytes.
void PrintTo(const ScopeCase& scopeCase, std::ostream* out) { *out << scopeCase.name; }

class ScopeGuardCases : public ScopeGuardTest,
                        public ::testing::WithParamInterface<ScopeCase> {};

// The rows tell three places apart. Above the root, a marker counts in its exact lower-case
// spelling, and .USB-MELODRIFT passes. Directly in the root, a marker folder is skipped in either
// case, but a scope file conflicts. Below that, a marker name conflicts in upper case too, while
// the scope file still has to match exactly.
TEST_P(ScopeGuardCases, Decides) {
    const ScopeCase& c = GetParam();
    c.arrange(*this);
    EXPECT_EQ(guard(c.root, volume), c.expected) << c.name;
}

// Each arrangement builds a small tree below the mount point (the temp folder).
const ScopeCase scopeCases[] = {
    {"RootIsMountWithOwnJournal",
     [](ScopeGuardTest& t) { t.folder(".usb-melodrift-maintenance/00000000-x"); t.file("a.mp3"); },
     "", ""},
    {"OwnJournalFolderIsNotWalked",
     [](ScopeGuardTest& t) { t.file(".usb-melodrift-maintenance/sub/.usb-melodrift-scope.json"); },
     "", ""},
    {"MarkerInParent",
     [](ScopeGuardTest& t) { t.folder("Music/Album"); t.folder("Music/.usb-melodrift"); },
     "Music/Album", "maintenance:scopeConflict"},
    {"MarkerAtMountPoint",
     [](ScopeGuardTest& t) { t.folder("Music/Album"); t.file(".usb-melodrift-maintenance"); },
     "Music/Album", "maintenance:scopeConflict"},
    {"ScopeFileInAncestor",
     [](ScopeGuardTest& t) { t.folder("Music/Album"); t.file("Music/.usb-melodrift-scope.json"); },
     "Music/Album", "maintenance:scopeConflict"},
    {"SymlinkMarkerInAncestorIsFoundNotFollowed",
     [](ScopeGuardTest& t) {
         t.folder("Music/Album");
         // The target does not exist, so a probe that followed the link would find nothing and
         // wrongly pass. The expected conflict proves that the link itself is examined.
         fs::create_symlink("/nonexistent-target", t.path("Music/.usb-melodrift"));
     },
     "Music/Album", "maintenance:scopeConflict"},
    {"UpperCaseMarkerInAncestorIsNotAMarker",
     [](ScopeGuardTest& t) { t.folder("Music/Album"); t.folder("Music/.USB-MELODRIFT"); },
     "Music/Album", ""},
    {"ScopeFileInRoot",
     [](ScopeGuardTest& t) { t.file("Music/.usb-melodrift-scope.json"); },
     "Music", "maintenance:scopeConflict"},
    {"UpperCaseMarkerFolderOneLevelDown",
     [](ScopeGuardTest& t) { t.folder("Music/Live/.USB-MELODRIFT"); },
     "Music", "maintenance:scopeConflict"},
    {"PlainFileNamedLikeJournalOneLevelDown",
     [](ScopeGuardTest& t) { t.file("Music/Live/.usb-melodrift-maintenance"); },
     "Music", "maintenance:scopeConflict"},
    {"MixedCaseMarkerInRootIsSkipped",
     [](ScopeGuardTest& t) { t.file("Music/.Usb-Melodrift/.usb-melodrift-scope.json"); },
     "Music", ""},
    {"ScopeFileInSubfolder",
     [](ScopeGuardTest& t) { t.file("Music/Live/Deep/.usb-melodrift-scope.json"); },
     "Music", "maintenance:scopeConflict"},
    {"UpperCaseScopeFileInSubfolderIsNotMatched",
     [](ScopeGuardTest& t) { t.file("Music/Live/.USB-MELODRIFT-SCOPE.JSON"); },
     "Music", ""},
    {"SymlinkToFolderIsNotWalked",
     [](ScopeGuardTest& t) {
         t.folder("Music/Live");
         // This marker lies outside the root Music and can be reached from it only through the
         // link. Following Music/Live/link would turn the expected pass into a conflict.
         t.folder("Elsewhere/.usb-melodrift");
         fs::create_directory_symlink(t.path("Elsewhere"), t.path("Music/Live/link"));
     },
     "Music", ""},
};

// The case name becomes part of the test name, so each row needs a unique one made of letters and
// digits, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Table, ScopeGuardCases, ::testing::ValuesIn(scopeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScopeGuardTest, RootMustLieOnTheVolumeByComponent) {
    folder("USB/Music");
    folder("USB2/Music");
    // "USB2" begins with the text "USB", so a plain string prefix check would accept this root.
    // The next call reverses the nesting, with the root above the mount point.
    EXPECT_EQ(guard("USB2/Music", path("USB")), "maintenance:unsafePath");
    EXPECT_EQ(guard("USB", path("USB/Music")), "maintenance:unsafePath");
    EXPECT_EQ(guard("USB/Music", path("USB")), "");
}

TEST_F(ScopeGuardTest, UnsafeVolumePathPassesThrough) {
    EXPECT_EQ(guard("", volume + "/"), "Unsafe path.");
}

TEST_F(ScopeGuardTest, DepthBoundIs64Levels) {
    std::string deep;
    // Builds "d/d/.../d" with 64 components; the first gets no leading slash. Below "ok" that is
    // exactly the limit and passes, and one more "d" below "deep" makes 65 and is refused.
    for (int level = 1; level <= 64; ++level) deep += (level == 1 ? "" : "/") + std::string("d");
    folder("ok/" + deep);
    EXPECT_EQ(guard("ok", volume), "");
    folder("deep/" + deep + "/d"); // 65 levels, the deepest empty
    EXPECT_EQ(guard("deep", volume), "maintenance:unsafePath");
}

TEST_F(ScopeGuardTest, CancellationIsSeenAtTheStartOfAFolder) {
    folder("Music/Live");
    // The tree holds no marker, so the cancelled context is the only thing that can make this walk
    // fail.
    OperationContext context("r");
    context.markCancelled();
    EXPECT_EQ(guard("Music", volume, &context), "operation:cancelled");
    // Without a context (the status) the same walk runs to its end.
    EXPECT_EQ(guard("Music", volume, nullptr), "");
}

TEST_F(ScopeGuardTest, EntryVanishingAfterListingIsSkipped) {
    file("Music/a.mp3");
    const SafeDirectory root(path("Music"));
    const std::string victim = path("Music/a.mp3");
    bool removed = false;
    // The file is deleted just before the first fstatat, when the folder has already been listed,
    // so the walk holds a name that no longer exists. Returning 0 injects no error and lets the
    // real call report the missing file.
    sys::ScopedFaultHook hook([&](sys::Call call) {
        if (call == sys::Call::fstatat && !removed) {
            removed = true;
            ::unlink(victim.c_str());
        }
        return 0;
    });
    EXPECT_NO_THROW(scanForNestedScope(root, 0, nullptr));
    // Guards against an empty pass: if the walk never called fstatat, nothing would have vanished.
    EXPECT_TRUE(removed);
}

TEST_F(ScopeGuardTest, FailedInspectionNamesTheEntry) {
    file("Music/a.mp3");
    const SafeDirectory root(path("Music"));
    // Only fstatat fails, so the listing still succeeds and the message can name the single entry.
    sys::ScopedFaultHook hook([](sys::Call call) { return call == sys::Call::fstatat ? EIO : 0; });
    try {
        scanForNestedScope(root, 0, nullptr);
        FAIL() << "expected a failure";
    } catch (const CoreFailure& failure) {
        EXPECT_EQ(failure.message, "Cannot inspect a.mp3.");
    }
}

TEST_F(ScopeGuardTest, FailedAncestorProbeNamesTheProbedName) {
    folder("Music/Album");
    const SafeDirectory root(path("Music/Album"));
    sys::ScopedFaultHook hook([](sys::Call call) { return call == sys::Call::fstatat ? EACCES : 0; });
    try {
        verifyMaintenanceScope(root, volume, nullptr);
        FAIL() << "expected a failure";
    } catch (const CoreFailure& failure) {
        // rfind with position 0 tests for a prefix. Several marker names start with
        // .usb-melodrift, so the check does not depend on which of them is probed first.
        EXPECT_EQ(failure.message.rfind("Cannot inspect .usb-melodrift", 0), 0u) << failure.message;
    }
}

} // namespace
} // namespace usbmelodrift
