#include "engine/foundation/library_scan.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <iterator>
#include <string>
#include <vector>

#include "engine/foundation/core_failure.hpp"
#include "engine/foundation/safe_directory.hpp"
#include "engine/foundation/syscalls.hpp"
#include "support/reading_threads.hpp"
#include "support/scratch_folder.hpp"
#include "support/failure_of.hpp"

namespace usbmelodrift {
namespace {

using usbmelodrift::testing::failureOf;
using testing::ScratchFolder;

const std::string notice =
    "The file listing does not indicate raw FAT order or your player's actual playback order.";

std::string fixture(const std::string& name) {
    std::ifstream in(std::string(USBMELODRIFT_TEST_DATA) + "/audio/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const std::string& toneMP3() {
    static const std::string bytes = fixture("tone.mp3");
    return bytes;
}

void expectSameResult(const ScanResult& serial, const ScanResult& parallel) {
    EXPECT_EQ(parallel.rootPath, serial.rootPath);
    EXPECT_EQ(parallel.tracks, serial.tracks);
    EXPECT_EQ(parallel.skippedMetadata, serial.skippedMetadata);
    EXPECT_EQ(parallel.warnings, serial.warnings);
}

// Every scan of these tests runs twice: once reading each file on the calling thread
// at its place in the walk (the serial walk), once on several readers, started from
// the first file on. Both must give the same result, or fail with the same message.
ScanResult scan(const std::string& root, ScanLimits limits = {}, std::size_t readers = 4) {
    limits.tagReaders = 1;
    OperationContext serialContext("scan-test-serial");
    std::optional<ScanResult> serial;
    const std::string serialFailure =
        failureOf([&] { serial = scanLibrary(root, serialContext, limits); });

    limits.tagReaders = readers;
    limits.filesBeforeReaders = 1;
    OperationContext context("scan-test");
    try {
        ScanResult parallel = scanLibrary(root, context, limits);
        EXPECT_EQ(serialFailure, "");
        if (serial) expectSameResult(*serial, parallel);
        return parallel;
    } catch (const CoreFailure& failure) {
        EXPECT_EQ(failure.message, serialFailure);
        throw;
    }
}

std::vector<std::string> relativePaths(const ScanResult& result) {
    std::vector<std::string> paths;
    for (const Track& track : result.tracks) paths.push_back(track.relativePath);
    return paths;
}

TEST(LibraryScan, EmptyRoot) {
    ScratchFolder folder;
    const ScanResult result = scan(folder.path());
    EXPECT_EQ(result.rootPath, folder.path());
    EXPECT_TRUE(result.tracks.empty());
    EXPECT_EQ(result.skippedMetadata, 0);
    EXPECT_EQ(result.warnings, std::vector<std::string>{notice});
}

TEST(LibraryScan, TrackRecordFromAReadableFile) {
    ScratchFolder folder;
    folder.mkdir("Album");
    folder.write("Album/Song.MP3", toneMP3());
    const ScanResult result = scan(folder.path());
    ASSERT_EQ(result.tracks.size(), 1u);
    const Track& track = result.tracks[0];
    // sha256 of the bytes "Album/Song.MP3".
    EXPECT_EQ(track.id, "20b4f4a317fdc8c9c4f592dead134ecdf3e425aa23ef28f760b99dd43ed8bd98");
    EXPECT_EQ(track.path, folder.path() + "/Album/Song.MP3");
    EXPECT_EQ(track.relativePath, "Album/Song.MP3");
    EXPECT_EQ(track.fileName, "Song.MP3");
    EXPECT_EQ(track.fileExtension, "mp3");
    EXPECT_EQ(track.sizeBytes, toneMP3().size());
    EXPECT_EQ(track.title, "Tone Title");
    EXPECT_EQ(track.artist, "Tone Artist");
    EXPECT_EQ(track.album, "Tone Album");
    EXPECT_EQ(track.trackNumber, 3);
    EXPECT_EQ(track.discNumber, 2);
    ASSERT_TRUE(track.durationSeconds.has_value());
    EXPECT_EQ(result.warnings, std::vector<std::string>{notice});

    // The same relative path gives the same id in another scan.
    EXPECT_EQ(scan(folder.path()).tracks.at(0).id, track.id);
}

TEST(LibraryScan, UnreadableFileIsStillATrack) {
    ScratchFolder folder;
    folder.write("broken.wav", "not audio at all");
    const ScanResult result = scan(folder.path());
    ASSERT_EQ(result.tracks.size(), 1u);
    const Track& track = result.tracks[0];
    EXPECT_FALSE(track.title || track.artist || track.album || track.trackNumber ||
                 track.discNumber || track.durationSeconds);
    EXPECT_EQ(track.sizeBytes, 16u);
    EXPECT_EQ(result.warnings,
              (std::vector<std::string>{notice, "macOS could not read tags or duration: broken.wav. "
                                                "The file is still available for sorting and copying."}));
}

TEST(LibraryScan, NameRules) {
    ScratchFolder folder;
    folder.write("keep.flac", fixture("tone.flac"));
    folder.write("notes.txt", "text");
    folder.write("noextension", "x");
    folder.write(".mp3", toneMP3());           // a dot and nothing else: no extension
    folder.write("._keep.flac", "resource fork");   // system metadata
    folder.write(".DS_Store", "finder");             // system metadata
    folder.write(".ds_store", "other case");         // neither metadata nor audio
    folder.mkdir("__MACOSX");                         // system metadata, not walked
    folder.write("__MACOSX/inside.mp3", toneMP3());
    folder.mkdir(".Trashes");                         // system metadata
    for (const char* marker : {".USB-MELODRIFT", ".usb-melodrift-maintenance"}) {
        folder.mkdir(marker);                         // passed over without a trace
        folder.write(std::string(marker) + "/hidden.mp3", toneMP3());
    }
    folder.write(".usb-melodrift", "a marker that is a file");
    ASSERT_EQ(::mkfifo((folder / "pipe.mp3").c_str(), 0600), 0); // never opened
    folder.mkdir("Sub");
    folder.write("Sub/.hidden.Mp3", toneMP3());

    const ScanResult result = scan(folder.path());
    EXPECT_EQ(relativePaths(result), (std::vector<std::string>{"keep.flac", "Sub/.hidden.Mp3"}));
    EXPECT_EQ(result.tracks.at(1).fileExtension, "mp3");
    EXPECT_EQ(result.skippedMetadata, 4);
    EXPECT_EQ(result.warnings, std::vector<std::string>{notice});
}

TEST(LibraryScan, SymbolicLinksAreNotFollowed) {
    ScratchFolder folder;
    folder.mkdir("real");
    folder.write("real/a.mp3", toneMP3());
    ASSERT_EQ(::symlink("real", (folder / "linked-folder").c_str()), 0);
    ASSERT_EQ(::symlink("real/a.mp3", (folder / "linked.mp3").c_str()), 0);
    ASSERT_EQ(::symlink("/nowhere", (folder / "dangling.mp3").c_str()), 0);

    const ScanResult result = scan(folder.path());
    EXPECT_EQ(relativePaths(result), std::vector<std::string>{"real/a.mp3"});
    EXPECT_EQ(result.warnings, (std::vector<std::string>{
                                   notice, "Skipped symbolic link: dangling.mp3",
                                   "Skipped symbolic link: linked-folder",
                                   "Skipped symbolic link: linked.mp3"}));
}

TEST(LibraryScan, Order) {
    struct Case {
        std::vector<std::string> names;
        std::vector<std::string> expected;
    };
    const std::string decomposed = "e\xcc\x81.mp3"; // e + combining acute: é after NFC
    const Case cases[] = {
        {{"b.mp3", "A.mp3"}, {"A.mp3", "b.mp3"}},
        {{"a.mp3", "A.mp3"}, {"A.mp3", "a.mp3"}},
        // NFC puts é (U+00E9) after f; its decomposed bytes alone would sort before.
        {{decomposed, "f.mp3", "ez.mp3"}, {"ez.mp3", "f.mp3", decomposed}},
        {{"B/a.mp3", "a/z.mp3", "a.mp3"}, {"a.mp3", "a/z.mp3", "B/a.mp3"}},
        // Pins: equal lower-cased paths were told apart by their raw bytes, where the
        // listing compares NFC first: Ä (U+00C4) goes before a + diaeresis (U+00E4).
        {{"a\xcc\x88.mp3", "\xc3\x84.mp3"}, {"\xc3\x84.mp3", "a\xcc\x88.mp3"}},
    };
    for (const Case& c : cases) {
        ScratchFolder folder;
        for (const std::string& name : c.names) {
            const auto slash = name.find('/');
            if (slash != std::string::npos && !folder.exists(name.substr(0, slash)))
                folder.mkdir(name.substr(0, slash));
            folder.write(name, toneMP3());
        }
        EXPECT_EQ(relativePaths(scan(folder.path())), c.expected);
    }
}

TEST(LibraryScan, DepthLimit) {
    ScratchFolder folder;
    std::string relative;
    for (int level = 0; level <= 70; ++level) {
        if (level > 0) {
            relative += relative.empty() ? "d" : "/d";
            folder.mkdir(relative);
        }
        folder.write(relative.empty() ? "t.mp3" : relative + "/t.mp3", toneMP3());
    }
    const ScanResult result = scan(folder.path());
    EXPECT_EQ(result.tracks.size(), 65u); // levels 0 to 64
    std::string level65 = "d";
    for (int level = 2; level <= 65; ++level) level65 += "/d";
    EXPECT_EQ(result.warnings, (std::vector<std::string>{
                                   notice, "Skipped folders deeper than 64 levels: " + level65}));
}

TEST(LibraryScan, WarningsStopAtOneHundred) {
    const std::string unicode = "Skipped a name that cannot be represented as Unicode: ";
    struct Case {
        const char* kind;
        std::function<void(ScratchFolder&, const std::string&)> make;
        std::string first;
        std::string last;
    };
    const Case cases[] = {
        {"links",
         [](ScratchFolder& folder, const std::string& name) {
             ASSERT_EQ(::symlink("/nowhere", (folder / name).c_str()), 0);
         },
         "Skipped symbolic link: link000", "Skipped symbolic link: link098"},
        {"unreadable files",
         [](ScratchFolder& folder, const std::string& name) { folder.write(name + ".mp3", "x"); },
         "macOS could not read tags or duration: link000.mp3. The file is still available for "
         "sorting and copying.",
         "macOS could not read tags or duration: link098.mp3. The file is still available for "
         "sorting and copying."},
        {"names that are not UTF-8",
         [](ScratchFolder& folder, const std::string& name) { folder.write(name + "\xFF", "x"); },
         unicode + "link000\\xFF", unicode + "link098\\xFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        ScratchFolder folder;
        for (int i = 0; i < 150; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "link%03d", i);
            c.make(folder, name);
        }
        const ScanResult result = scan(folder.path());
        ASSERT_EQ(result.warnings.size(), 100u);
        EXPECT_EQ(result.warnings.front(), notice);
        EXPECT_EQ(result.warnings[1], c.first);
        EXPECT_EQ(result.warnings.back(), c.last);
    }
}

TEST(LibraryScan, TrackLimit) {
    ScratchFolder folder;
    folder.mkdir("a");
    for (const char* name : {"a/1.mp3", "a/2.mp3", "b.mp3"}) folder.write(name, toneMP3());
    ScanLimits limits;
    limits.maximumTracks = 3;
    EXPECT_EQ(scan(folder.path(), limits).tracks.size(), 3u);

    // One more audio file anywhere, also in a subfolder, fails the scan.
    folder.write("a/3.mp3", toneMP3());
    EXPECT_EQ(failureOf([&] { scan(folder.path(), limits); }),
              "The library exceeds 100,000 audio files.");
}

TEST(LibraryScan, Cancellation) {
    ScratchFolder folder;
    folder.write("a.mp3", toneMP3());
    folder.write("b.mp3", toneMP3());
    {
        OperationContext context("cancelled-before");
        context.markCancelled();
        EXPECT_EQ(failureOf([&] { scanLibrary(folder.path(), context); }), "operation:cancelled");
    }
    {
        // Cancelled while the first file's tags are read: the next entry stops the walk.
        OperationContext context("cancelled-during");
        sys::ScopedFaultHook hook([&](sys::Call call) {
            if (call == sys::Call::pread) context.markCancelled();
            return 0;
        });
        EXPECT_EQ(failureOf([&] { scanLibrary(folder.path(), context); }), "operation:cancelled");
    }
}

TEST(LibraryScan, CancelIsSeenWithinOneFileOnEveryReader) {
    ScratchFolder folder;
    for (int album = 0; album < 10; ++album) {
        const std::string name = "Album " + std::to_string(album);
        folder.mkdir(name);
        for (int track = 0; track < 20; ++track)
            folder.write(name + "/" + std::to_string(track) + ".mp3", toneMP3());
    }
    // Cancelled at the first read of a tag. From then on each thread may finish the
    // file it holds (opening and inspecting it takes three fstat calls before its
    // first read) and must not start another.
    OperationContext context("cancelled-while-reading");
    std::mutex lock;
    bool cancelled = false;
    std::map<std::thread::id, int> inspectionsAfterCancel;
    sys::ScopedFaultHook hook([&](sys::Call call) {
        std::lock_guard guard(lock);
        if (call == sys::Call::pread && !cancelled) {
            context.markCancelled();
            cancelled = true;
        }
        if (call == sys::Call::fstat && cancelled) ++inspectionsAfterCancel[std::this_thread::get_id()];
        return 0;
    });
    ScanLimits limits;
    limits.tagReaders = 4;
    limits.filesBeforeReaders = 1;
    EXPECT_EQ(failureOf([&] { scanLibrary(folder.path(), context, limits); }), "operation:cancelled");
    for (const auto& [thread, count] : inspectionsAfterCancel) EXPECT_LE(count, 3);
}

// A folder of a few files starts no thread: each costs more than it reads.
TEST(LibraryScan, ASmallFolderIsReadOnTheCallingThread) {
    ScratchFolder folder;
    for (const char* name : {"a.mp3", "b.mp3", "c/d.mp3"}) {
        if (std::string(name).find('/') != std::string::npos) folder.mkdir("c");
        folder.write(name, toneMP3());
    }
    const testing::ReadingThreads readingThreads;
    ScanLimits limits;
    limits.tagReaders = 8;
    OperationContext context("small-folder");
    EXPECT_EQ(scanLibrary(folder.path(), context, limits).tracks.size(), 3u);
    EXPECT_EQ(readingThreads.seen(), std::set<std::thread::id>{std::this_thread::get_id()});
}

TEST(LibraryScan, VanishedEntries) {
    ScratchFolder folder;
    folder.write("a.mp3", toneMP3());
    // Every entry looked at after listing is reported gone.
    sys::ScopedFaultHook hook([](sys::Call call) { return call == sys::Call::fstatat ? ENOENT : 0; });
    const ScanResult result = scan(folder.path());
    EXPECT_TRUE(result.tracks.empty());
    EXPECT_EQ(result.warnings,
              (std::vector<std::string>{notice, "A file disappeared: a.mp3"}));
}

TEST(LibraryScan, RootFailures) {
    ScratchFolder folder;
    folder.write("file.mp3", toneMP3());
    EXPECT_NE(failureOf([&] { scan(folder / "missing"); }), "");
    EXPECT_NE(failureOf([&] { scan(folder / "file.mp3"); }), "");
    EXPECT_EQ(failureOf([&] { scan("relative/path"); }), "Unsafe path.");
}

TEST(LibraryScan, UnlistableFolders) {
    ScratchFolder folder;
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    folder.write("a.mp3", toneMP3());
    folder.mkdir("locked", 0311); // may be searched, not listed
    folder.write("z.mp3", toneMP3());
    bool skipped = false;
    const std::string problem = testing::runAsNobody(
        [&]() -> std::string {
            // A subfolder that cannot be listed becomes a warning at its parent.
            const ScanResult result = scan(folder.path());
            if (relativePaths(result) != std::vector<std::string>{"a.mp3", "z.mp3"})
                return "unexpected tracks";
            if (result.warnings.size() != 2 || result.warnings[1].rfind("Skipped locked: ", 0) != 0)
                return "unexpected warnings";
            // With the track limit reached, the same failure ends the scan.
            ScanLimits limits;
            limits.maximumTracks = 1;
            const std::string failure = failureOf([&] { scan(folder.path(), limits); });
            if (failure != result.warnings[1].substr(std::string("Skipped locked: ").size()))
                return "limit case failed with: " + failure;
            // A root that cannot be listed fails the scan.
            if (failureOf([&] { scan(folder / "locked"); }) == "")
                return "unlistable root did not fail";
            return {};
        },
        skipped);
    if (skipped) GTEST_SKIP() << "needs root to drop to an unprivileged user";
    EXPECT_EQ(problem, "");
}

// Pins the fault: one name that is not UTF-8 anywhere in the tree failed the whole
// scan with "A filename cannot be represented as Unicode." and named no file.
TEST(LibraryScan, NamesThatAreNotUnicodeArePassedOver) {
    const std::string skipped = "Skipped a name that cannot be represented as Unicode: ";
    const std::string composed = "Caf\xc3\xa9.mp3";     // Café, NFC
    const std::string decomposed = "Cafe\xcc\x81.mp3";  // Café, e + combining acute
    ScratchFolder folder;
    folder.write("Caf\xe9.mp3", toneMP3());             // Latin-1 é
    folder.write(composed, toneMP3());
    folder.write(decomposed, toneMP3());
    folder.write("._Caf\xe9.mp3", "resource fork");      // system metadata all the same
    folder.write("back\\slash\xff.mp3", toneMP3());
    folder.write("cut\xe2\x82.mp3", toneMP3());          // a sequence cut short
    folder.write("notes\xff.txt", "not audio, still named");
    folder.mkdir("Alb\xfcm");                            // Latin-1 ü: nothing below is read
    folder.write("Alb\xfcm/song.mp3", toneMP3());
    folder.mkdir("Sub");
    folder.write("Sub/over\xc0\xaf.mp3", toneMP3());     // an overlong "/"
    folder.write("Sub/z.mp3", toneMP3());

    const ScanResult result = scan(folder.path());
    EXPECT_EQ(relativePaths(result), (std::vector<std::string>{decomposed, composed, "Sub/z.mp3"}));
    EXPECT_EQ(result.skippedMetadata, 1);
    // In listing order: a byte that is not UTF-8 sorts after every character.
    EXPECT_EQ(result.warnings, (std::vector<std::string>{
                                   notice,
                                   skipped + "Alb\\xFCm",
                                   skipped + "Caf\\xE9.mp3",
                                   skipped + "Sub/over\\xC0\\xAF.mp3",
                                   skipped + "back\\\\slash\\xFF.mp3",
                                   skipped + "cut\\xE2\\x82.mp3",
                                   skipped + "notes\\xFF.txt",
                               }));

    // What copies and renames list still refuses the folder, naming one of those names
    // (the first the file system lists) as the warnings do.
    const SafeDirectory root(folder.path());
    const auto namesOneOfThem = [&](const std::string& message) {
        for (const std::string shown : {"Alb\\xFCm", "Caf\\xE9.mp3", "back\\\\slash\\xFF.mp3",
                                        "cut\\xE2\\x82.mp3", "notes\\xFF.txt"}) {
            if (message == "A filename cannot be represented as Unicode: " + root.path() + "/" + shown) {
                return true;
            }
        }
        return false;
    };
    EXPECT_PRED1(namesOneOfThem, failureOf([&] { root.list(); }));
    EXPECT_PRED1(namesOneOfThem, failureOf([&] { FolderNameKeys keys(root); }));
    EXPECT_PRED1(namesOneOfThem, failureOf([&] { root.checkNameConflicts({"new.mp3"}); }));
}

// A library larger than the steps held at once, with warnings, failures and tracks
// interleaved, comes out the same on one reader and on eight, every time.
TEST(LibraryScan, LargeLibraryIsTheSameOnEveryRoad) {
    ScratchFolder folder;
    for (int album = 0; album < 30; ++album) {
        char name[32];
        std::snprintf(name, sizeof name, "Album %02d", album);
        folder.mkdir(name);
        for (int track = 0; track < 25; ++track) {
            char file[48];
            std::snprintf(file, sizeof file, "%s/%02d Song.mp3", name, track);
            if (track % 7 == 3) folder.write(file, "not audio");
            else if (track % 11 == 5) ASSERT_EQ(::symlink("/nowhere", (folder / file).c_str()), 0);
            else if (track % 13 == 6) folder.write(std::string(file) + "\xff", toneMP3());
            else folder.write(file, toneMP3());
        }
    }
    ScanLimits many;
    many.maximumWarnings = 1000;
    for (std::size_t readers : {2u, 8u, 8u}) {
        SCOPED_TRACE(readers);
        const ScanResult result = scan(folder.path(), many, readers);
        EXPECT_GT(result.warnings.size(), 100u);
        EXPECT_EQ(scan(folder.path(), {}, readers).warnings.size(), 100u);
    }
    // Readers that start only after the first files were found give the same.
    ScanLimits defaults;
    defaults.tagReaders = 8;
    OperationContext context("default-readers");
    expectSameResult(scan(folder.path()), scanLibrary(folder.path(), context, defaults));
    // The track limit falls while hundreds of files are still being read.
    ScanLimits limits;
    limits.maximumTracks = 300;
    EXPECT_EQ(failureOf([&] { scan(folder.path(), limits, 8); }),
              "The library exceeds 100,000 audio files.");
}

TEST(LibraryScan, ReportsTheFilesReadSoFarAndTheFolderBeingRead) {
    ScratchFolder folder;
    folder.mkdir("A");
    folder.mkdir("B");
    folder.write("A/1.mp3", toneMP3());
    folder.write("A/2.mp3", toneMP3());
    for (int n = 0; n < 260; ++n) folder.write("B/" + std::to_string(n) + ".mp3", toneMP3());
    for (const std::size_t readers : {std::size_t{1}, std::size_t{8}}) {
        SCOPED_TRACE(readers);
        std::vector<FileProgress> reports;
        OperationContext context("progress", [&](const FileProgress& progress) { reports.push_back(progress); });
        ScanLimits limits;
        limits.tagReaders = readers;
        ASSERT_EQ(scanLibrary(folder.path(), context, limits).tracks.size(), 262u);
        ASSERT_FALSE(reports.empty());
        std::vector<std::string> folders;
        std::int64_t last = 0;
        for (const FileProgress& report : reports) {
            EXPECT_EQ(report.phase, "scanning");
            EXPECT_EQ(report.totalFiles, 0); // not known in advance
            EXPECT_GE(report.completedFiles, last);
            last = report.completedFiles;
            if (folders.empty() || folders.back() != report.currentFile) folders.push_back(report.currentFile);
        }
        EXPECT_EQ(reports.front().completedFiles, 0);
        EXPECT_EQ(folders.front(), folder.path());
        EXPECT_NE(std::find(folders.begin(), folders.end(), folder.path() + "/A"), folders.end());
        EXPECT_NE(std::find(folders.begin(), folders.end(), folder.path() + "/B"), folders.end());
        // Within the folder of many files a report comes before its end.
        EXPECT_TRUE(std::any_of(reports.begin(), reports.end(),
                                [](const FileProgress& report) { return report.completedFiles == 250; }));
    }
}

// Pins the mended fault: scanning "/" must not give paths starting with "//".
TEST(LibraryScan, RootSlashIsNotDoubled) {
    ScratchFolder folder;
    folder.mkdir("x");
    folder.write("x/a.mp3", toneMP3());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::chroot(folder.path().c_str()) != 0 || ::chdir("/") != 0) ::_exit(77);
        try {
            const ScanResult result = scan("/");
            const bool ok = result.rootPath == "/" && result.tracks.size() == 1 &&
                            result.tracks[0].path == "/x/a.mp3" &&
                            result.tracks[0].relativePath == "x/a.mp3";
            ::_exit(ok ? 0 : 1);
        } catch (...) {
            ::_exit(2);
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "chroot needs root";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
} // namespace usbmelodrift
