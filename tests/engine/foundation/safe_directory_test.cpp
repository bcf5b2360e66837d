/*
 * Exercises folder and file access against real entries in a scratch folder: path rules, opening,
 * listing, inspecting, creating, and then writing and reading through descriptors. A folder opened
 * without a device number is only for reading; one given a number is bound to that device, passes
 * the binding on to folders opened below it, and is the only kind that may create. Refusals are
 * compared by their text through failureOf, which gives an empty string when nothing fails. Errors
 * that are hard to cause for real come from sys::ScopedFaultHook, whose callback sees each wrapped
 * system call first: returning 0 lets it proceed, and returning an errno value makes it fail. A
 * hook acts until its scope ends, so where it is placed decides which calls it affects.
 */
#include "engine/foundation/safe_directory.hpp"

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/foundation/core_failure.hpp"
#include "engine/foundation/syscalls.hpp"
#include "support/scratch_folder.hpp"
#include "support/failure_of.hpp"

namespace usbmelodrift {
namespace {

using usbmelodrift::testing::failureOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using usbmelodrift::testing::ScratchFolder;

// Uses EXPECT rather than ASSERT because a fatal assertion can only be used in a function that
// returns void.
std::int32_t deviceOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return deviceNumber(info.st_dev);
}

// Binding creates the file system entry, and closing the descriptor leaves it there for the test
// to find. The strict length check keeps one zero byte after the path, since copy() adds no
// terminator.
void makeSocket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    path.copy(address.sun_path, path.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
}

// ---- path rules ----

TEST(PathComponents, FollowTheOnePathRule) {
    const std::string max(255, 'x');
    const std::string tooLong(256, 'x');
    struct Case {
        std::string path;
        bool absolute;
        std::optional<std::vector<std::string>> components;  // nullopt: "Unsafe path."
    };
    // A path is split at "/" and every piece must be a real name of 1 to 255 bytes. A doubled or
    // trailing slash would give an empty piece, so it is refused rather than tidied up. The
    // leading slash must agree with the flag, and "/" alone is valid with no components. The rows
    // with a NUL byte pass an explicit length, because a plain literal would end at that byte.
    const std::vector<Case> cases = {
        {"/", true, std::vector<std::string>{}},
        {"/a", true, std::vector<std::string>{"a"}},
        {"/a/b c/d", true, std::vector<std::string>{"a", "b c", "d"}},
        {"a", false, std::vector<std::string>{"a"}},
        {"a/b", false, std::vector<std::string>{"a", "b"}},
        {"...", false, std::vector<std::string>{"..."}},
        {".hidden/x", false, std::vector<std::string>{".hidden", "x"}},
        {"a\\b", false, std::vector<std::string>{"a\\b"}},
        {"/" + max, true, std::vector<std::string>{max}},
        {max, false, std::vector<std::string>{max}},
        {"/" + tooLong, true, std::nullopt},
        {"a/" + tooLong, false, std::nullopt},
        {"/a//b", true, std::nullopt},
        {"/a/", true, std::nullopt},
        {"//", true, std::nullopt},
        {"a/./b", false, std::nullopt},
        {"a/../b", false, std::nullopt},
        {".", false, std::nullopt},
        {"..", false, std::nullopt},
        {"/..", true, std::nullopt},
        {"", false, std::nullopt},
        {"", true, std::nullopt},
        {"a/b", true, std::nullopt},
        {"/a", false, std::nullopt},
        {"a/", false, std::nullopt},
        {std::string("a\0b", 3), false, std::nullopt},
        {std::string("/a\0", 3), true, std::nullopt},
        {std::string("\0", 1), false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("path \"" + c.path + "\" absolute " + std::to_string(c.absolute));
        // An empty list and a refusal are different results, which is why the expected value is
        // optional: "/" expects zero components, not a failure.
        if (c.components) {
            EXPECT_EQ(pathComponents(c.path, c.absolute), *c.components);
        } else {
            EXPECT_EQ(failureOf([&] { pathComponents(c.path, c.absolute); }), "Unsafe path.");
        }
    }
}

TEST(DeviceNumber, ConvertsOrFailsClearly) {
    EXPECT_EQ(deviceNumber(static_cast<dev_t>(0)), 0);
    EXPECT_EQ(deviceNumber(static_cast<dev_t>(65024)), 65024);
    // This is the largest value a signed 32-bit number holds; one more, 2147483648, must fail
    // instead of turning negative. The 1ULL << 40 case has only zeros in its low 32 bits, so a
    // silent cut would make it look like device 0.
    EXPECT_EQ(deviceNumber(static_cast<dev_t>(0x7fffffff)), 0x7fffffff);
    EXPECT_THAT(failureOf([] { deviceNumber(static_cast<dev_t>(0x80000000ULL)); }),
                HasSubstr("2147483648 does not fit"));
    EXPECT_THAT(failureOf([] { deviceNumber(static_cast<dev_t>(1ULL << 40)); }),
                HasSubstr("does not fit"));
}

TEST(SafeFD, NegativeDescriptorNamesContextAndSystemText) {
    // The constructor takes its reason from errno, as it would right after a failed open, so errno
    // is set directly before each construction.
    errno = ENOENT;
    EXPECT_EQ(failureOf([] { SafeFD(-1, std::string("/Volumes/Stick")); }),
              std::string("File access failed (/Volumes/Stick): ") + std::strerror(ENOENT));
    errno = EACCES;
    EXPECT_EQ(failureOf([] { SafeFD(-1); }),
              std::string("File access failed: ") + std::strerror(EACCES));
}

TEST(SafeFD, ClosesItsDescriptorOnceOnRelease) {
    const int raw = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    {
        SafeFD first(raw);
        // Moving must leave -1 behind. Both objects are destroyed at the end of this block, and a
        // source that kept the number would close it a second time, perhaps after it had been
        // reused.
        SafeFD second(std::move(first));
        EXPECT_EQ(first.raw(), -1);
        EXPECT_EQ(second.raw(), raw);
        // F_GETFD changes nothing and fails on a closed descriptor, so it serves here as a probe:
        // open while the second owner lives, closed after the block.
        EXPECT_NE(::fcntl(raw, F_GETFD), -1);
    }
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
}

// ---- opening folders by absolute path ----

class SafeDirectoryTest : public ::testing::Test {
protected:
    // Must stay declared before device: members are initialized in declaration order, and the
    // device number is read from this folder's path.
    ScratchFolder scratch;
    std::int32_t device = deviceOf(scratch.path());
};

TEST_F(SafeDirectoryTest, OpensAbsolutePathsComponentByComponent) {
    scratch.mkdir("a");
    scratch.mkdir("a/b");
    const SafeDirectory folder(scratch / "a/b");
    EXPECT_EQ(folder.path(), scratch / "a/b");
    EXPECT_FALSE(folder.writeDevice());
    const SafeDirectory root("/");
    EXPECT_EQ(root.path(), "/");
    // Joining a name to the root must not double the slash, so the result is "/tmp" and not
    // "//tmp".
    EXPECT_EQ(root.openDirectory("tmp").path(), "/tmp");
    EXPECT_EQ(SafeDirectory(scratch.path(), device).writeDevice(), device);
}

TEST_F(SafeDirectoryTest, RefusesSymbolicLinksAnywhereInAnAbsolutePath) {
    scratch.mkdir("real");
    scratch.mkdir("real/inner");
    ASSERT_EQ(::symlink("real", (scratch / "link").c_str()), 0);
    // The walk stops at the link itself, so "link/inner" is also reported as a failure at "link".
    // Only the prefix is compared, leaving the system's reason open.
    const std::string prefix = "File access failed (" + (scratch / "link") + "): ";
    struct Case {
        std::string path;
        bool searchOnly;
    };
    // Both kinds of open are tried with the link as the last component and as one on the way,
    // since a check on the last component alone would let "link/inner" through.
    for (const Case& c : {Case{scratch / "link", false}, Case{scratch / "link", true},
                          Case{scratch / "link/inner", false}, Case{scratch / "link/inner", true}}) {
        SCOPED_TRACE(c.path);
        EXPECT_THAT(failureOf([&] { SafeDirectory(c.path, std::nullopt, c.searchOnly); }),
                    StartsWith(prefix));
    }
}

TEST_F(SafeDirectoryTest, AbsoluteOpenFailuresNameThePathSoFar) {
    scratch.mkdir("a");
    scratch.write("a/file", "x");
    // The message ends at the component that failed: "deeper" is not mentioned because the walk
    // never got past "a/missing".
    EXPECT_EQ(failureOf([&] { SafeDirectory(scratch / "a/missing/deeper"); }),
              "File access failed (" + (scratch / "a/missing") + "): " + std::strerror(ENOENT));
    EXPECT_EQ(failureOf([&] { SafeDirectory(scratch / "a/file"); }),
              "File access failed (" + (scratch / "a/file") + "): " + std::strerror(ENOTDIR));
    // Path rule failures carry no path or system text, unlike the failures of an actual open
    // above.
    EXPECT_EQ(failureOf([&] { SafeDirectory(scratch.path() + "/a/"); }), "Unsafe path.");
    EXPECT_EQ(failureOf([&] { SafeDirectory("relative"); }), "Unsafe path.");
}

TEST_F(SafeDirectoryTest, WriteBoundFoldersStayOnTheirDevice) {
    // Adding one gives a number that differs from the folder's real device. The check must hold
    // both when the folder is opened by path and when an already open descriptor is handed over,
    // as in the next case.
    EXPECT_EQ(failureOf([&] { SafeDirectory(scratch.path(), device + 1); }), "usb_target:changed");
    EXPECT_EQ(failureOf([&] { SafeDirectory(SafeFD(::open("/", O_RDONLY | O_DIRECTORY)), "/", device + 1); }),
              "usb_target:changed");
    // /proc is its own file system: a write-bound "/" must not reach into it.
    if (deviceOf("/proc") == deviceOf("/")) GTEST_SKIP() << "/proc is not a separate mount here";
    // The root is bound to its own device, so opening it succeeds and the refusal comes only when
    // a step enters "proc". For "proc/version" that step is the parent folder, which is why
    // inspecting an entry is refused as well as opening it.
    const SafeDirectory root("/", deviceOf("/"));
    EXPECT_EQ(failureOf([&] { root.openDirectory("proc"); }), "usb_target:changed");
    EXPECT_EQ(failureOf([&] { root.openFile("proc/version"); }), "usb_target:changed");
    EXPECT_EQ(failureOf([&] { root.statEntry("proc/version"); }), "usb_target:changed");
    // Without a write device the same folders are readable.
    EXPECT_NO_THROW(SafeDirectory("/").openFile("proc/version"));
}

// ---- listing ----

TEST_F(SafeDirectoryTest, ListsNamesAsStoredInCanonicalOrder) {
    const std::string composed = "\xC3\xA9";       // é as one scalar
    const std::string decomposed = "e\xCC\x81";    // e + combining acute
    // The names are created out of order, so a correct result cannot come from creation order.
    for (const std::string& name : {std::string("b"), std::string("a"), std::string("Z"), composed,
                                    decomposed, std::string("f"), std::string(".hidden")}) {
        scratch.write(name, "");
    }
    scratch.mkdir("dir");
    ASSERT_EQ(::symlink("nowhere", (scratch / "link").c_str()), 0);
    // Canonically equal names keep their stored bytes and a fixed order (bytes break the tie),
    // and sort with the scalar U+00E9, after "f".
    const std::vector<std::string> expected = {".hidden", "Z", "a", "b", "dir", "f", "link",
                                               decomposed, composed};
    EXPECT_EQ(SafeDirectory(scratch.path()).list(), expected);
    EXPECT_TRUE(SafeDirectory(scratch.mkdir("empty")).list().empty());
}

// A refusal names the entry by its path, each byte that is not UTF-8 as "\xNN" and a
// backslash doubled, as the scan's warnings do.
TEST_F(SafeDirectoryTest, ListingRefusesNamesThatAreNotUnicodeNamingThem) {
    const std::string refused = "A filename cannot be represented as Unicode: ";
    // Doubling the backslash keeps the shown name unambiguous: a file whose name really contains
    // the characters "\xE9" cannot look like one holding the raw byte. Valid UTF-8 in the same
    // name stays as it is, and a sequence cut short has each of its bytes escaped.
    const struct {
        const char* name; // the one entry beside "ok"
        std::string shown;
    } cases[] = {
        {"bad\xFF", "bad\\xFF"},
        {"Caf\xE9 \\ \xC3\xA9.mp3", "Caf\\xE9 \\\\ \xC3\xA9.mp3"},
        {"cut\xE2\x82", "cut\\xE2\\x82"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        ScratchFolder folder;
        folder.write("ok", "");
        folder.mkdir("Sub");
        folder.write(std::string("Sub/") + c.name, "");
        // The bad name lies one level down, so the expected text also proves that the folder's
        // full path is put before the entry.
        const SafeDirectory sub = SafeDirectory(folder.path()).openDirectory("Sub");
        const std::string expected = refused + sub.path() + "/" + c.shown;
        EXPECT_EQ(failureOf([&] { sub.list(); }), expected);
        // Building name keys and checking conflicts both depend on reading the names, so they must
        // refuse with the same text as list() rather than skip the entry.
        EXPECT_EQ(failureOf([&] { FolderNameKeys keys(sub); }), expected);
        EXPECT_EQ(failureOf([&] { sub.checkNameConflicts({"new"}); }), expected);
        // "ok" lies in the parent, so the one name counted here is the bad one: this listing keeps
        // it instead of refusing.
        EXPECT_EQ(sub.listAllNames().size(), 1u);
    }
}

TEST_F(SafeDirectoryTest, ListingFailuresOfTheSystem) {
    scratch.write("a", "");
    const SafeDirectory folder(scratch.path());
    struct Case {
        sys::Call call;
        std::string text;
    };
    // The first two calls fail before any name is read and share one text. readdir returns null
    // both at the end and on an error, so its failure needs its own check, or a partial list would
    // pass as complete.
    for (const Case& c : {Case{sys::Call::openat, "Cannot read folder."},
                          Case{sys::Call::fdopendir, "Cannot read folder."},
                          Case{sys::Call::readdir, "Cannot fully enumerate folder."}}) {
        SCOPED_TRACE(std::string(sys::callName(c.call)));
        // Installed after the folder was opened, so the injected error can only hit the calls made
        // by list().
        sys::ScopedFaultHook hook([&](sys::Call call) { return call == c.call ? EIO : 0; });
        EXPECT_EQ(failureOf([&] { folder.list(); }), c.text);
    }
}

// ---- inspecting and opening entries ----

TEST_F(SafeDirectoryTest, StatEntryGivesLinkInfoOrAbsence) {
    scratch.mkdir("sub");
    scratch.write("sub/file", "12345");
    ASSERT_EQ(::symlink("file", (scratch / "sub/link").c_str()), 0);
    const SafeDirectory folder(scratch.path());

    const auto file = folder.statEntry("sub/file");
    ASSERT_TRUE(file);
    EXPECT_TRUE(S_ISREG(file->st_mode));
    EXPECT_EQ(file->st_size, 5);
    // The entry itself is described, not its target, so the link shows as a link although "file"
    // exists beside it.
    const auto link = folder.statEntry("sub/link");
    ASSERT_TRUE(link);
    EXPECT_TRUE(S_ISLNK(link->st_mode));
    // Absence is a normal answer only for the last component. When the parent folder is missing,
    // as in "missing/file", the call fails instead.
    EXPECT_FALSE(folder.statEntry("sub/missing"));
    EXPECT_FALSE(folder.statEntry("missing"));
    EXPECT_THAT(failureOf([&] { folder.statEntry("missing/file"); }),
                StartsWith("File access failed: "));
    EXPECT_EQ(failureOf([&] { folder.statEntry("sub//file"); }), "Unsafe path.");
    {
        // An error other than a missing entry must not be reported as absence, or a caller could
        // take an unreadable entry for a free name.
        sys::ScopedFaultHook hook([](sys::Call call) { return call == sys::Call::fstatat ? EIO : 0; });
        EXPECT_EQ(failureOf([&] { folder.statEntry("sub/file"); }), "Cannot inspect sub/file.");
    }
}

TEST_F(SafeDirectoryTest, OpenFileAcceptsOnlyRegularFilesWithoutFollowingLinks) {
    scratch.mkdir("sub");
    scratch.write("sub/file", "data");
    ASSERT_EQ(::symlink("file", (scratch / "sub/link").c_str()), 0);
    ASSERT_EQ(::symlink("sub", (scratch / "dirlink").c_str()), 0);
    ASSERT_EQ(::mkfifo((scratch / "sub/fifo").c_str(), 0600), 0);
    makeSocket(scratch / "sub/socket");
    const SafeDirectory folder(scratch.path());

    const SafeFD file = folder.openFile("sub/file");
    EXPECT_EQ(file.readAll(100), "data");

    struct Case {
        std::string path;
        std::string failure;  // exact text, or a prefix when it ends with ": "
    };
    // Links are refused as the last component and as a folder on the way. "sub" and the pipe can
    // be opened, so they are turned away by their type and get a different text.
    const std::vector<Case> cases = {
        {"sub/link", "File access failed: "},
        {"dirlink/file", "File access failed: "},
        {"sub/missing", "File access failed: "},
        {"missing/file", "File access failed: "},
        {"sub/socket", "File access failed: "},  // a socket cannot be opened at all
        {"sub", "Not a regular file: sub"},
        {"sub/fifo", "Not a regular file: sub/fifo"},  // O_NONBLOCK: no hang on the pipe
        {"sub/./file", "Unsafe path."},
        {"/sub/file", "Unsafe path."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string text = failureOf([&] { folder.openFile(c.path); });
        if (c.failure.ends_with(": ")) {
            EXPECT_THAT(text, StartsWith(c.failure));
        } else {
            EXPECT_EQ(text, c.failure);
        }
    }
}

TEST_F(SafeDirectoryTest, OpenDirectoryRefusesLinksAndFiles) {
    scratch.mkdir("a");
    scratch.mkdir("a/b");
    scratch.write("a/file", "");
    ASSERT_EQ(::symlink("b", (scratch / "a/link").c_str()), 0);
    const SafeDirectory folder(scratch.path(), device);

    const SafeDirectory below = folder.openDirectory("a/b");
    EXPECT_EQ(below.path(), scratch / "a/b");
    // The write device carries over to folders opened below, so the binding cannot be lost by
    // going down a level.
    EXPECT_EQ(below.writeDevice(), device);
    for (const std::string path : {"a/link", "a/file", "a/missing", "link/b"}) {
        SCOPED_TRACE(path);
        EXPECT_THAT(failureOf([&] { folder.openDirectory(path); }), StartsWith("File access failed: "));
    }
    // "c.mp3" does not exist: only the parent folders are opened, and the last component is handed
    // back as a name. A path of one component gives the folder itself as the parent.
    const auto [parent, name] = folder.resolveParent("a/b/c.mp3");
    EXPECT_EQ(parent.path(), scratch / "a/b");
    EXPECT_EQ(name, "c.mp3");
    const auto [self, single] = folder.resolveParent("c.mp3");
    EXPECT_EQ(self.path(), folder.path());
    EXPECT_EQ(single, "c.mp3");
}

// ---- permissions (as an unprivileged user) ----

TEST_F(SafeDirectoryTest, SearchOnlyFolderCanBeOpenedButNotListed) {
    // The other user must be able to pass through the scratch folder to reach "mount". There, mode
    // 0711 leaves that user only the search bit: known names can be reached, but the folder cannot
    // be read.
    ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
    scratch.mkdir("mount", 0711);
    scratch.mkdir("mount/inside");
    scratch.write("secret", "x");
    ASSERT_EQ(::chmod((scratch / "secret").c_str(), 0600), 0);
    bool skipped = false;
    // The body reports the first broken expectation as text instead of asserting; an empty result
    // means that all of them held, and it is judged after the call.
    const std::string problem = usbmelodrift::testing::runAsNobody(
        [&]() -> std::string {
            const SafeDirectory searchOnly(scratch / "mount", std::nullopt, true);
            if (failureOf([&] { searchOnly.list(); }) != "Cannot read folder.") {
                return "listing a search-only folder did not fail as expected";
            }
            if (!searchOnly.statEntry("inside")) return "search-only folder cannot be inspected";
            if (failureOf([&] { searchOnly.openDirectory("inside").list(); }) != "") {
                return "cannot list a readable folder below a search-only one";
            }
            // The same folder without the search-only flag must fail at the open already, not
            // later when it is listed.
            if (failureOf([&] { SafeDirectory(scratch / "mount"); }).rfind(
                    "File access failed (" + (scratch / "mount") + "): ", 0) != 0) {
                return "a plain open of an unreadable folder did not fail";
            }
            if (failureOf([&] { SafeDirectory(scratch.path()).openFile("secret"); })
                    .rfind("File access failed: ", 0) != 0) {
                return "an unreadable file was opened";
            }
            return "";
        },
        skipped);
    if (skipped) GTEST_SKIP() << "needs root to drop to uid 65534";
    EXPECT_EQ(problem, "");
}

// ---- name conflicts ----

TEST_F(SafeDirectoryTest, NameConflictsIgnoreCaseAndComposition) {
    scratch.write("Song.mp3", "");
    scratch.write("caf\xC3\xA9.mp3", "");  // composed é on disk
    const SafeDirectory folder(scratch.path());
    const std::string together = "Output filenames conflict, ignoring case.";
    const std::string existing =
        "The destination already contains an output name. Existing files will not be replaced.";
    struct Case {
        std::vector<std::string> names;
        std::string failure;
    };
    // The requested names are compared with each other as well as with the folder, and each case
    // has its own text. "CAFE" followed by U+0301 matches the stored "caf\xC3\xA9" once case and
    // composition are ignored. One clash is enough to refuse the whole list, as the last row
    // shows.
    const std::vector<Case> cases = {
        {{}, ""},
        {{"new.mp3", "other.mp3"}, ""},
        {{"a.mp3", "A.MP3"}, together},
        {{"x\xC3\xA9", "X" "E\xCC\x81"}, together},
        {{"SONG.MP3"}, existing},
        {{"Song.mp3"}, existing},
        {{"CAFE\xCC\x81.MP3"}, existing},  // decomposed, upper case
        {{"new.mp3", "song.MP3"}, existing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.names));
        EXPECT_EQ(failureOf([&] { folder.checkNameConflicts(c.names); }), c.failure);
    }
    // Even an empty list lists the folder, so an unreadable folder is noticed.
    sys::ScopedFaultHook hook([](sys::Call call) { return call == sys::Call::fdopendir ? EIO : 0; });
    EXPECT_EQ(failureOf([&] { folder.checkNameConflicts({}); }), "Cannot read folder.");
}

// ---- creating ----

TEST_F(SafeDirectoryTest, CreatingNeedsAWriteBoundFolderAndOneComponent) {
    scratch.mkdir("sub");
    const SafeDirectory unbound(scratch.path());
    const SafeDirectory bound(scratch.path(), device);
    int calls = 0;
    // Installed after both folders were opened, so the count starts at zero and covers only the
    // create attempts.
    sys::ScopedFaultHook hook([&](sys::Call) { ++calls; return 0; });
    EXPECT_EQ(failureOf([&] { unbound.createFile("new"); }), "Write target was not validated.");
    EXPECT_EQ(failureOf([&] { unbound.createDirectory("new"); }), "Write target was not validated.");
    // A name with a slash would create inside a folder this object has not opened, so it gets the
    // same refusal as an unbound folder.
    EXPECT_EQ(failureOf([&] { bound.createFile("sub/new"); }), "Write target was not validated.");
    EXPECT_EQ(failureOf([&] { bound.createDirectory("sub/new"); }), "Write target was not validated.");
    EXPECT_EQ(calls, 0) << "refused before touching anything";
    EXPECT_EQ(failureOf([&] { bound.createFile(".."); }), "Unsafe path.");
    EXPECT_EQ(failureOf([&] { bound.createFile(""); }), "Unsafe path.");
    EXPECT_FALSE(scratch.exists("sub/new"));
    EXPECT_FALSE(scratch.exists("new"));
}

TEST_F(SafeDirectoryTest, CreateFileIsExclusiveAndPrivate) {
    const SafeDirectory bound(scratch.path(), device);
    {
        const SafeFD file = bound.createFile("track.mp3");
        file.writeAll("hello", device);
        struct stat info {};
        ASSERT_EQ(::fstat(file.raw(), &info), 0);
        // The mask drops the file type and keeps the permission and special bits, so the
        // comparison is exact.
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(info.st_size, 5);
        // The data comes back without a seek although the write has moved the file position to the
        // end. The limit equals the size, which is still allowed.
        EXPECT_EQ(file.readAll(5), "hello");  // open for reading as well
    }
    EXPECT_EQ(scratch.read("track.mp3"), "hello");
    const std::string existing =
        "The destination already contains an output name. Existing files will not be replaced.";
    EXPECT_EQ(failureOf([&] { bound.createFile("track.mp3"); }), existing);
    // A case-sensitive file system would accept this name beside "track.mp3"; the refusal comes
    // from the conflict check, not from the system.
    EXPECT_EQ(failureOf([&] { bound.createFile("TRACK.MP3"); }), existing);
    EXPECT_EQ(scratch.read("track.mp3"), "hello");

    // An entry that appears after the conflict check still makes the exclusive open fail.
    int opens = 0;
    sys::ScopedFaultHook hook([&](sys::Call call) {
        // The first openat lists the folder for the conflict check; the second creates.
        if (call == sys::Call::openat && ++opens == 2) scratch.write("late.mp3", "theirs");
        return 0;
    });
    // The text is the plain open failure, not the conflict message, because the check had already
    // passed. The exclusive open is what protects the other file's content.
    EXPECT_THAT(failureOf([&] { bound.createFile("late.mp3"); }),
                StartsWith("File access failed: "));
    EXPECT_EQ(scratch.read("late.mp3"), "theirs");
}

TEST_F(SafeDirectoryTest, CreateDirectoryFlushesAndReturnsTheBoundFolder) {
    const SafeDirectory bound(scratch.path(), device);
    std::vector<sys::Call> calls;
    {
        // The inner scope limits the recording to this one creation, so the fsync found below must
        // come from it.
        sys::ScopedFaultHook hook([&](sys::Call call) { calls.push_back(call); return 0; });
        const SafeDirectory created = bound.createDirectory("Album");
        EXPECT_EQ(created.path(), scratch / "Album");
        EXPECT_EQ(created.writeDevice(), device);
    }
    EXPECT_NE(std::find(calls.begin(), calls.end(), sys::Call::fsync), calls.end());
    struct stat info {};
    ASSERT_EQ(::stat((scratch / "Album").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(failureOf([&] { bound.createDirectory("ALBUM"); }),
              "The destination already contains an output name. Existing files will not be replaced.");

    struct Case {
        sys::Call call;
        std::string name;
        std::string failure;
        bool remains;
    };
    // The last field tells what is left behind. A failed mkdirat creates nothing, but when the
    // flush fails the folder already exists and is not removed, so the caller can meet a reported
    // failure together with a new folder.
    for (const Case& c : {Case{sys::Call::mkdirat, "one", "Cannot create output folder.", false},
                          Case{sys::Call::fsync, "two", "Could not flush file changes to the device.", true}}) {
        sys::ScopedFaultHook hook([&](sys::Call call) { return call == c.call ? EIO : 0; });
        EXPECT_EQ(failureOf([&] { bound.createDirectory(c.name); }), c.failure);
        EXPECT_EQ(scratch.exists(c.name), c.remains);
    }
}

// ---- full writes and bounded reads ----

TEST_F(SafeDirectoryTest, WriteAllTestsTheDeviceEvenForNothing) {
    const SafeDirectory bound(scratch.path(), device);
    const SafeFD file = bound.createFile("f");
    int writes = 0;
    sys::ScopedFaultHook hook([&](sys::Call call) {
        if (call == sys::Call::write) ++writes;
        return 0;
    });
    // The device is compared before the data is looked at, so an empty write to the wrong device
    // fails too. With the right device, empty data succeeds without a single write call.
    EXPECT_EQ(failureOf([&] { file.writeAll("", device + 1); }), "usb_target:changed");
    EXPECT_EQ(failureOf([&] { file.writeAll("data", device + 1); }), "usb_target:changed");
    EXPECT_NO_THROW(file.writeAll("", device));
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(scratch.read("f"), "");
}

TEST_F(SafeDirectoryTest, WriteAllRetriesInterruptionsOnly) {
    const SafeDirectory bound(scratch.path(), device);
    const SafeFD file = bound.createFile("f");
    int writes = 0;
    {
        sys::ScopedFaultHook hook([&](sys::Call call) {
            // The counter moves only for write calls, because && stops at the first false operand.
            // The first write is interrupted and the second delivers all three bytes, hence a
            // count of 2.
            return call == sys::Call::write && ++writes == 1 ? EINTR : 0;
        });
        file.writeAll("abc", device);
    }
    EXPECT_EQ(writes, 2);
    EXPECT_EQ(scratch.read("f"), "abc");
    // A full device is not a passing condition, so it must end the write at once; retrying it as
    // EINTR is retried would loop forever under this hook.
    sys::ScopedFaultHook hook([](sys::Call call) { return call == sys::Call::write ? ENOSPC : 0; });
    EXPECT_EQ(failureOf([&] { file.writeAll("more", device); }),
              "Cannot write file; the operation is incomplete.");
    EXPECT_EQ(failureOf([&] { file.writeAll("more", device); }),
              "Cannot write file; the operation is incomplete.");
}

TEST_F(SafeDirectoryTest, ReadAllHonoursItsLimit) {
    const SafeDirectory folder(scratch.path());
    const std::string big(200000, 'q');
    scratch.write("empty", "");
    scratch.write("big", big);
    struct Case {
        std::string file;
        std::int64_t limit;
        bool fits;
    };
    // The limit is inclusive: 200000 bytes fit a limit of 200000 but not 199999, and an empty file
    // fits even a limit of 0. Exceeding it is a failure, never a shortened result.
    for (const Case& c : {Case{"empty", 0, true}, Case{"empty", 10, true}, Case{"big", 200000, true},
                          Case{"big", 199999, false}, Case{"big", 0, false}}) {
        SCOPED_TRACE(c.file + " " + std::to_string(c.limit));
        const SafeFD fd = folder.openFile(c.file);
        if (c.fits) {
            EXPECT_EQ(fd.readAll(c.limit), scratch.read(c.file));
        } else {
            EXPECT_EQ(failureOf([&] { fd.readAll(c.limit); }),
                      "File exceeds the safe metadata size limit.");
        }
    }
}

TEST_F(SafeDirectoryTest, ReadAllNoticesGrowthAndRetriesInterruptions) {
    scratch.write("f", "0123456789");
    const SafeDirectory folder(scratch.path());
    const SafeFD fd = folder.openFile("f");
    {
        // The file grows past the limit after its size was checked.
        sys::ScopedFaultHook hook([&](sys::Call call) {
            // At this point the size check has passed, with 10 bytes against a limit of 12. The
            // rewrite makes the file 16 bytes, so the refusal can only come from counting what is
            // actually read.
            if (call == sys::Call::pread) scratch.write("f", "0123456789ABCDEF");
            return 0;
        });
        EXPECT_EQ(failureOf([&] { fd.readAll(12); }), "File exceeds the safe metadata size limit.");
    }
    // Puts the ten bytes back, since the hook above left sixteen in the file and the next read
    // allows only ten.
    scratch.write("f", "0123456789");
    int preads = 0;
    {
        sys::ScopedFaultHook hook([&](sys::Call call) {
            // Only the first pread is interrupted; the read must try again and still return the
            // whole content. The EIO case below is not retried and ends in a failure.
            return call == sys::Call::pread && ++preads == 1 ? EINTR : 0;
        });
        EXPECT_EQ(fd.readAll(10), "0123456789");
    }
    sys::ScopedFaultHook hook([](sys::Call call) { return call == sys::Call::pread ? EIO : 0; });
    EXPECT_EQ(failureOf([&] { fd.readAll(10); }), "Cannot read file.");
}

} // namespace
} // namespace usbmelodrift
