/*
 * Drives FileEngine::prepare through whole copies on a scratch disk and checks what is left there:
 * the output files, the manifest byte for byte or by its decisive parts, the result and the
 * progress reports. The fixture builds a source folder, a target folder, an engine and a context;
 * a test arranges its files, sets hooks that run at fixed points inside the copy, calls run and
 * compares the returned message. Those hooks change files, cancel the context or make chosen
 * system calls fail, so each failure strikes at a known chunk or stage. Hooks, tuning, context and
 * the process's fault hook outlive a single run, so tests that loop over cases reset whatever the
 * previous case changed before they arrange the next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/files/copy_manifest.hpp"
#include "engine/files/file_engine.hpp"
#include "engine/foundation/core_failure.hpp"
#include "engine/foundation/fingerprint.hpp"
#include "engine/foundation/operation_context.hpp"
#include "engine/foundation/syscalls.hpp"
#include "support/scratch_folder.hpp"
#include "support/test_volume_policy.hpp"

namespace usbmelodrift {
namespace {

using testing::readFile;
using testing::ScratchFolder;
using testsupport::TestVolumePolicy;
using testing::writeFile;
namespace fs = std::filesystem;

// Reads an expected manifest from the test data folder, which the build passes in as a macro.
// Callers compare it byte for byte, so key order, escaping and spacing all count.
std::string golden(const std::string& name) {
    return readFile(std::string(USBMELODRIFT_TEST_DATA) + "/manifest/" + name);
}

// Builds content in which a misplaced chunk shows. The period of 251 does not divide the chunk
// size of 262144, so the second chunk starts with the value 100 (262144 % 251), not with 0 again.
// A shorter pattern is also a prefix of a longer one, which lets a test name the bytes of a
// half-written file.
std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(i % 251);
    }
    return bytes;
}

// A source folder "Music" and a volume folder that the test policy accepts.
class VerifiedCopy : public ::testing::Test {
public:
    // The folders come first because the policy is built on the Stick folder and the engine on the
    // policy.
    void SetUp() override {
        fs::create_directory(root / "Music");
        fs::create_directory(root / "Stick");
        policy = std::make_shared<TestVolumePolicy>(root / "Stick");
        engine = std::make_unique<FileEngine>(policy, std::nullopt);
        engine->copyTuning.manifestRewriteFactor = 0; // every state is written
    }

    std::string music(const std::string& relative) const { return root / ("Music/" + relative); }
    std::string stick(const std::string& relative) const { return root / ("Stick/" + relative); }

    // The two-file selection whose manifests are the golden files.
    std::vector<std::string> goldenSelection() {
        writeFile(music("Album/Song.mp3"), pattern(300000));
        writeFile(music("Album/Disc 1/Zo\xC3\xAB.flac"), "second\n");
        return {music("Album/Song.mp3"), music("Album/Disc 1/Zo\xC3\xAB.flac")};
    }

    // Copies from Music to Stick with numbered names unless told otherwise. An empty folder name
    // puts the files straight into the target instead of a new folder below it.
    CopyArguments arguments(std::vector<std::string> paths, std::string folder = "Copy",
                            bool numbered = true) const {
        return CopyArguments{root / "Music", root / "Stick", std::move(folder), std::move(paths),
                             numbered};
    }

    // Runs the copy; returns "" on success or the failure's message.
    std::string run(const CopyArguments& args) {
        try {
            result = engine->prepare(args, *context);
            return "";
        } catch (const CoreFailure& failure) {
            return failure.message;
        }
    }

    // Declared first and therefore destroyed last, after the engine and the context that work
    // inside it.
    ScratchFolder root;
    // Shared with the engine, so a test can change the drive's mount point, file system or free
    // space after the engine was built and the next run sees it.
    std::shared_ptr<TestVolumePolicy> policy;
    std::unique_ptr<FileEngine> engine;
    std::vector<FileProgress> progress;
    // Runs inside the copy after each report is recorded. A test may read the manifest or cancel
    // from here; when it is empty, reports are only recorded.
    std::function<void(const FileProgress&)> onProgress;
    // The callback looks up onProgress at the time of each report, so a test can set it after the
    // context was made. Reports from successive contexts all go into the same progress list.
    std::unique_ptr<OperationContext> makeContext() {
        return std::make_unique<OperationContext>("request-1", [this](const FileProgress& p) {
            progress.push_back(p);
            if (onProgress) {
                onProgress(p);
            }
        });
    }
    std::unique_ptr<OperationContext> context = makeContext();
    PrepareResult result;
};

TEST_F(VerifiedCopy, CopiesInOrderWithTheExactManifestAtEveryState) {
    const auto paths = goldenSelection();
    std::vector<std::string> states;
    const std::string manifestPath = stick("Copy/USB-Melodrift-manifest.json");
    // The first file reports two chunks, at 262144 and 300000 bytes; the check for empty states
    // keeps only the first reading. At that moment the manifest exists but no file is listed in it
    // yet.
    engine->copyHooks.afterChunk = [&](std::size_t index, std::uint64_t) {
        if (index == 0 && states.empty()) {
            states.push_back(readFile(manifestPath));
        }
    };
    // The report that the first file is verified comes after the manifest was rewritten with that
    // file, so reading it here catches the state between created and complete.
    onProgress = [&](const FileProgress& p) {
        if (p.phase == "verifying" && p.completedFiles == 1) {
            states.push_back(readFile(manifestPath));
        }
    };
    // An assertion rather than an expectation, because after a failed copy the comparisons below
    // would only repeat the same failure.
    ASSERT_EQ(run(arguments(paths)), "");
    states.push_back(readFile(manifestPath));

    // Checked before indexing: a hook that did not fire would leave fewer than three states.
    ASSERT_EQ(states.size(), 3u);
    EXPECT_EQ(states[0], golden("created.json"));
    EXPECT_EQ(states[1], golden("in-progress.json"));
    EXPECT_EQ(states[2], golden("complete.json"));

    EXPECT_EQ(result.outputPath, stick("Copy"));
    EXPECT_EQ(result.manifestPath, manifestPath);
    EXPECT_EQ(result.filesCopied, 2);
    EXPECT_EQ(result.bytesCopied, 300007u);
    EXPECT_TRUE(result.verified);
    EXPECT_TRUE(result.warnings.empty());
    EXPECT_EQ(readFile(stick("Copy/000001_QLX_Song.mp3")), pattern(300000));
    EXPECT_EQ(readFile(stick("Copy/000002_QLX_Zo\xC3\xAB.flac")), "second\n");
    // Only the owner may read, write or enter the new folder.
    EXPECT_EQ(fs::status(stick("Copy")).permissions(), fs::perms::owner_all);

    // Two chunks of the first file, one of the second, each file then verified.
    const std::vector<std::tuple<std::string, std::int64_t, std::uint64_t, std::string>> expected{
        {"copying", 0, 262144, "000001_QLX_Song.mp3"},
        {"copying", 0, 300000, "000001_QLX_Song.mp3"},
        {"verifying", 1, 300000, "000001_QLX_Song.mp3"},
        {"copying", 1, 300007, "000002_QLX_Zo\xC3\xAB.flac"},
        {"verifying", 2, 300007, "000002_QLX_Zo\xC3\xAB.flac"},
    };
    ASSERT_EQ(progress.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(progress[i].phase, std::get<0>(expected[i]));
        EXPECT_EQ(progress[i].completedFiles, std::get<1>(expected[i]));
        EXPECT_EQ(progress[i].totalFiles, 2);
        EXPECT_EQ(progress[i].copiedBytes, std::get<2>(expected[i]));
        EXPECT_EQ(progress[i].currentFile, std::get<3>(expected[i]));
    }
}

// Cancels from inside the report that the first file is verified, so the failed manifest has one
// proven file to list along with the error.
TEST_F(VerifiedCopy, FailedCopyLeavesTheExactFailedManifest) {
    const auto paths = goldenSelection();
    onProgress = [&](const FileProgress& p) {
        if (p.phase == "verifying" && p.completedFiles == 1) {
            context->markCancelled();
        }
    };
    EXPECT_EQ(run(arguments(paths)), "operation:cancelled");
    EXPECT_EQ(readFile(stick("Copy/USB-Melodrift-manifest.json")), golden("failed.json"));
}

// With plain names the source's subfolder is dropped from the output, so a/empty.ogg becomes
// empty.ogg, while the manifest keeps the relative source path.
TEST_F(VerifiedCopy, PlainNamesIntoTheTargetItselfAndAnEmptyFile) {
    writeFile(music("b.mp3"), "bee");
    writeFile(music("a/empty.ogg"), "");
    ASSERT_EQ(run(arguments({music("b.mp3"), music("a/empty.ogg")}, "", false)), "");
    EXPECT_EQ(result.outputPath, root / "Stick");
    EXPECT_EQ(readFile(stick("b.mp3")), "bee");
    EXPECT_EQ(readFile(stick("empty.ogg")), "");
    const std::string manifest = readFile(stick("USB-Melodrift-manifest.json"));
    // The empty file gets a full entry with size 0 and a digest like any other file. The slash in
    // the path is expected in its escaped form, as the encoder writes it.
    EXPECT_NE(manifest.find(R"({"sequence":2,"originalRelativePath":"a\/empty.ogg","outputFile":"empty.ogg","sizeBytes":0,"sha256":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"})"),
              std::string::npos)
        << manifest;
    // A file without bytes has no chunk, so it may appear in a verifying report but not in a
    // copying one.
    for (const auto& p : progress) {
        EXPECT_FALSE(p.phase == "copying" && p.currentFile == "empty.ogg");
    }
}

// Each row breaks one rule and expects that rule's message. The selected paths mostly do not exist
// or lie outside the given source folder, so a check that opened files first would report
// something else.
TEST_F(VerifiedCopy, ArgumentChecksFailBeforeAnythingIsRead) {
    writeFile(music("a.mp3"), "a");
    fs::create_directory(root / "Stick/Music");
    // One more than the permitted 100,000, and all names differ, so the count alone is at fault
    // and not a duplicate.
    std::vector<std::string> tooMany(100001);
    for (std::size_t i = 0; i < tooMany.size(); ++i) {
        tooMany[i] = music(std::to_string(i) + ".mp3"); // never opened
    }
    // An empty selection, one that is too long and one that names a file twice share this message.
    const char* select = "Select between 1 and 100,000 distinct audio files.";
    // The comparison is with the output folder, that is the target plus the folder name. The rows
    // cover an output folder that contains the source, equals it, lies above it, or lies inside
    // it.
    const char* nested = "Source and destination folders must not contain each other.";
    const struct {
        CopyArguments args;
        std::string message;
    } cases[] = {
        {arguments({}), select},
        {arguments(tooMany), select},
        {arguments({music("a.mp3"), music("a.mp3")}), select},
        {{root / "Stick/Music", root / "Stick", "", {music("a.mp3")}, false}, nested},
        {{root / "Stick/Music", root / "Stick", "Music", {music("a.mp3")}, false}, nested},
        {{root / "Stick/Music/Deep", root / "Stick", "Music", {music("a.mp3")}, false}, nested},
        {{root / "Stick", root / "Stick/Music", "", {music("a.mp3")}, false}, nested},
        {arguments({music("a.mp3")}, "bad/name"), "Invalid destination filename: bad/name"},
        {arguments({root / "Music2/a.mp3"}), "A selected file is outside the source folder."},
        {arguments({music("a.txt")}), "Invalid audio selection."},
    };
    // The rows hold only path text, so creating this folder after the table is early enough; it
    // just has to exist before the loop runs.
    fs::create_directory(root / "Stick/Music/Deep");
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.args), c.message) << c.args.sourceRoot << " -> " << c.args.targetPath << "/"
                                          << c.args.folderName;
    }
    // The rows made with the default folder name were refused before that folder was created.
    EXPECT_FALSE(fs::exists(stick("Copy")));
    // A sibling whose name begins with the source folder's name is no nesting.
    fs::create_directory(root / "Music2");
    writeFile(root / "Music2/x.mp3", "x");
    // The target of the next copy is the scratch folder itself, so the drive's mount point moves
    // up from Stick to it.
    policy->drive.mountPoint = root.path();
    // The source Music2 lies inside the target but beside the output folder Music2copy. A plain
    // text prefix test would call these two nested; a comparison by path component does not.
    EXPECT_EQ(run({root / "Music2", root.path(), "Music2copy", {root / "Music2/x.mp3"}, false}), "");
}

// Covers the three places where a name can clash: between two selected files, with an entry
// already in the target, and with the manifest.
TEST_F(VerifiedCopy, NameConflicts) {
    writeFile(music("A/Song.mp3"), "1");
    writeFile(music("B/song.MP3"), "2");
    // The two names differ only in letter case once their folders are dropped, so they would be
    // one entry on a volume that ignores case.
    const std::vector<std::string> both{music("A/Song.mp3"), music("B/song.MP3")};
    EXPECT_EQ(run(arguments(both, "", false)), "Output filenames conflict, ignoring case.");
    writeFile(music("C/usb-melodrift-MANIFEST.json.mp3"), "3");

    // Existing entries: by case, by composition, and the manifest's own name.
    writeFile(stick("Existing/SONG.MP3"), "x");
    // This name holds the accented letter as one code point, while the selected source below
    // spells it as a plain e followed by a combining accent. The bytes differ but the names are
    // equivalent in Unicode, so the copy has to be refused.
    writeFile(stick("Composed/Caf\xC3\xA9.mp3"), "x");
    writeFile(stick("Manifest/usb-melodrift-manifest.JSON"), "x");
    writeFile(music("Cafe\xCC\x81.mp3"), "4");
    // The targets below are subfolders of Stick, and the drive is described as mounted at the
    // scratch folder for the rest of this test.
    policy->drive.mountPoint = root.path();
    const char* exists = "The destination already contains an output name. Existing files will not be replaced.";
    const struct {
        std::string target;
        std::string selected;
    } cases[] = {
        {root / "Stick/Existing", music("A/Song.mp3")},
        {root / "Stick/Composed", music("Cafe\xCC\x81.mp3")},
        {root / "Stick/Manifest", music("A/Song.mp3")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run({root / "Music", c.target, "", {c.selected}, false}), exists) << c.target;
    }
    // With a folder name only the folder name is checked against the target.
    EXPECT_EQ(run({root / "Music", root / "Stick", "existing", {music("A/Song.mp3")}, false}), exists);

    // Numbered names keep the two songs apart.
    EXPECT_EQ(run({root / "Music", root / "Stick", "Numbered", both, true}), "");
    // A second copy into the same folder name is refused before anything is written.
    EXPECT_EQ(run({root / "Music", root / "Stick", "Numbered", both, true}), exists);
}

// A name that is not UTF-8 in the target refuses the copy before anything is written,
// and the refusal names it.
TEST_F(VerifiedCopy, ANameThatIsNotUnicodeInTheTargetIsNamed) {
    writeFile(music("1.mp3"), "one");
    writeFile(stick("old\xFF.mp3"), "old");
    // The target is listed whether the copy makes a new folder or writes into the target itself,
    // so both ways must refuse.
    for (const std::string folder : {"Copy", ""}) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(run(arguments({music("1.mp3")}, folder)),
                  "A filename cannot be represented as Unicode: " + stick("old\\xFF.mp3"));
        EXPECT_FALSE(fs::exists(stick("Copy")));
        EXPECT_FALSE(fs::exists(stick("USB-Melodrift-manifest.json")));
    }
}

// FAT32 stores a file's size in 32 bits, so 4294967295 bytes is the largest size that fits and one
// byte more is too large.
TEST_F(VerifiedCopy, FATSizeLimitAppliesToFATNamesOnly) {
    const std::string big = music("big.wav");
    writeFile(big, "");
    fs::resize_file(big, 4294967296ULL); // sparse
    const std::string justFits = music("fits.wav");
    writeFile(justFits, "");
    fs::resize_file(justFits, 4294967295ULL);
    // This makes the two checks tell themselves apart: the size limit is tested first, so reaching
    // the space message proves that the limit let the file pass. No row copies any of these huge
    // files.
    policy->drive.availableBytes = 1000; // a file that passes the limit then fails on space
    const char* tooLarge = "A file is too large for FAT32. Use an exFAT USB drive.";
    const char* noSpace = "The USB drive does not have enough free space.";
    const struct {
        const char* fileSystem;
        // Refers to the strings above, which live longer than the table.
        const std::string& file;
        const char* message;
    } cases[] = {
        {"msdos", big, tooLarge},
        {"VFAT", big, tooLarge},
        {"fat32", big, tooLarge},
        {"msdos", justFits, noSpace},
        {"exfat", big, noSpace},
    };
    // The file system name is matched whatever its letter case. Each run is refused during the
    // checks, so the same folder name can be used again for the next row.
    for (const auto& c : cases) {
        policy->drive.fileSystem = c.fileSystem;
        EXPECT_EQ(run(arguments({c.file})), c.message) << c.fileSystem;
    }
}

// Pins the required space to the byte: one byte less is refused, the exact amount is enough.
TEST_F(VerifiedCopy, FreeSpaceCountsReservesManifestAndAllocationUnits) {
    const auto paths = goldenSelection();
    const std::uint64_t sizes = 300007;
    // The largest manifest: every entry, "incomplete"/false (3 bytes longer than
    // "complete"/true) and room for a failure message.
    const std::uint64_t manifest = golden("complete.json").size() + 3 + 4096;
    const std::uint64_t unit = 131072;
    // Rounds up to whole units with integer division. For 300000 bytes this is 431071 / 131072 = 3
    // units, or 393216 bytes; for 7 bytes it is one unit of 131072.
    const auto roundUp = [&](std::uint64_t size) { return (size + unit - 1) / unit * unit; };
    const struct {
        std::optional<std::uint64_t> unit;
        // For the first row the fixed part is 196608 + 1048576 = 1245184 bytes, to which 300007
        // bytes of audio and the manifest are added. The reserve of 65536 counts three files: two
        // songs and the manifest.
        std::uint64_t required;
    } cases[] = {
        // Units up to 64 KiB: 65,536 per file (the manifest is one) + 1 MiB + the sizes.
        {4096, 65536 * 3 + 1048576 + sizes + manifest},
        // Fault pinned: larger clusters round every file, and the manifest, up.
        {unit, 65536 * 3 + 1048576 + roundUp(300000) + roundUp(7) + roundUp(manifest)},
    };
    int attempt = 0;
    // The successful run leaves its folder behind, so every run gets a name of its own; otherwise
    // the second row would fail on an existing name instead of on space.
    for (const auto& c : cases) {
        engine->copyTuning.allocationUnit = c.unit;
        policy->drive.availableBytes = c.required - 1;
        EXPECT_EQ(run(arguments(paths, "a" + std::to_string(attempt))),
                  "The USB drive does not have enough free space.");
        policy->drive.availableBytes = c.required;
        EXPECT_EQ(run(arguments(paths, "b" + std::to_string(attempt))), "") << attempt;
        ++attempt;
    }
    // The refusal for lack of space comes before the output folder is created.
    EXPECT_FALSE(fs::exists(stick("a0")));
}

// One way to break a copy. The message is expected twice: as the text of the failure and as the
// error in the manifest.
struct FailureCase {
    const char* name;
    std::string message;
    // Gets the fixture and a freshly cleared set of hooks, and only installs hooks; the damage is
    // done later, while run is under way.
    std::function<void(VerifiedCopy&, FileEngine::CopyHooks&)> arrange;
    // The first output stays: it was written in full before the failure.
    bool firstStays = true;
};

// Every failure leaves the manifest "incomplete" with its text; a failure while the
// first file is written removes that file, and no failure removes anything else.
TEST_F(VerifiedCopy, ChangesAndFailuresLeaveAnIncompleteManifestAndRemoveOnlyTheFileBeingWritten) {
    writeFile(music("1.mp3"), pattern(300000));
    writeFile(music("2.mp3"), "two");
    const std::vector<std::string> paths{music("1.mp3"), music("2.mp3")};
    // Adds four bytes, so the size changes along with the content: 300000 becomes 300004.
    const auto append = [](const std::string& path) {
        std::ofstream(path, std::ios::app) << "more";
    };
    // Opening for both reading and writing keeps the file's length, so only the first bytes are
    // replaced. The size stays as planned and only content and times can give the change away.
    const auto overwrite = [](const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::in | std::ios::out | std::ios::binary) << bytes;
    };
    const FailureCase cases[] = {
        {"source changed after planning", "Source changed after the copy preview.",
         [&](VerifiedCopy& t, FileEngine::CopyHooks& h) {
             h.afterPlanning = [&] { append(t.music("1.mp3")); };
         },
         false},
        {"source grows while copied", "Source changed during copying.",
         [&](VerifiedCopy& t, FileEngine::CopyHooks& h) {
             h.afterChunk = [&](std::size_t k, std::uint64_t offset) {
                 // Offset 262144 is the end of the first of two chunks, so the source grows while
                 // part of it is still to be read.
                 if (k == 0 && offset == 262144) append(t.music("1.mp3"));
             };
         },
         false},
        // Fault pinned: a source that grows as fast as it is read was copied without end.
        {"source keeps growing", "Source changed during copying.",
         [&](VerifiedCopy& t, FileEngine::CopyHooks& h) {
             h.afterChunk = [&](std::size_t k, std::uint64_t) {
                 // Four bytes are added after every chunk, so the end of the file keeps moving
                 // away. The run has to end with a failure instead of following it.
                 if (k == 0) append(t.music("1.mp3"));
             };
         },
         false},
        // Written moments before the copy: its times cannot prove it unchanged, so
        // the source is hashed again after it was read.
        {"source rewritten after it was read", "Source changed during copying.",
         [&](VerifiedCopy& t, FileEngine::CopyHooks& h) {
             h.afterFlush = [&](std::size_t k) {
                 if (k == 0) overwrite(t.music("1.mp3"), "XYZ");
             };
         }},
        {"output changed on the device", "SHA-256 verification failed; the output is incomplete.",
         [&](VerifiedCopy& t, FileEngine::CopyHooks& h) {
             h.afterFlush = [&](std::size_t k) {
                 // Three bytes change on the output while its size stays 300000, so the read-back
                 // has to compare the content.
                 if (k == 0) overwrite(t.stick("Copy/000001_QLX_1.mp3"), "XYZ");
             };
         }},
        {"output replaced by another file", "SHA-256 verification failed; the output is incomplete.",
         [&](VerifiedCopy& t, FileEngine::CopyHooks& h) {
             h.afterFlush = [&](std::size_t k) {
                 if (k != 0) return;
                 // The copy made under the old name has the same bytes, so its digest would match.
                 // It is refused because the name now leads to a different file from the one that
                 // was written.
                 fs::rename(t.stick("Copy/000001_QLX_1.mp3"), t.stick("Copy/moved"));
                 fs::copy_file(t.stick("Copy/moved"), t.stick("Copy/000001_QLX_1.mp3"));
             };
         }},
        {"output changed before the final pass", "An output file changed before final verification.",
         [&](VerifiedCopy& t, FileEngine::CopyHooks& h) {
             // The replacement has the same three-byte length as the original, so the final pass
             // cannot rely on size here.
             h.beforeFinalPass = [&] { overwrite(t.stick("Copy/000002_QLX_2.mp3"), "TWO"); };
         }},
        {"output grew before the final pass", "An output file changed before final verification.",
         [&](VerifiedCopy& t, FileEngine::CopyHooks& h) {
             h.beforeFinalPass = [&] { append(t.stick("Copy/000002_QLX_2.mp3")); };
         }},
        {"output folder replaced before the final pass", "usb_target:changed",
         [&](VerifiedCopy& t, FileEngine::CopyHooks& h) {
             h.beforeFinalPass = [&] {
                 // The files themselves stay intact in the moved folder, and an empty folder takes
                 // their place. The engine must notice that the path no longer leads to the folder
                 // it created.
                 fs::rename(t.stick("Copy"), t.stick("Moved"));
                 fs::create_directory(t.stick("Copy"));
             };
         }},
        {"source read fails", "Cannot read the source file.",
         [&](VerifiedCopy&, FileEngine::CopyHooks& h) {
             h.afterChunk = [&](std::size_t k, std::uint64_t) {
                 // A fault hook is asked before each wrapped system call: a nonzero return is the
                 // errno the call fails with, and 0 lets it go ahead. Set after the first chunk,
                 // this one hits the read of the second, with the output half written.
                 if (k == 0) sys::setFaultHook([](sys::Call c) { return c == sys::Call::pread ? EIO : 0; });
             };
         },
         false},
        {"output flush fails", "Could not flush file changes to the device.",
         [&](VerifiedCopy&, FileEngine::CopyHooks& h) {
             h.afterChunk = [&](std::size_t k, std::uint64_t) {
                 if (k == 0) {
                     // Both calls fail, so the case works whichever way of flushing the engine
                     // uses on this platform.
                     sys::setFaultHook([](sys::Call c) {
                         return c == sys::Call::fsync || c == sys::Call::syncfs ? EIO : 0;
                     });
                 }
             };
         }},
        {"read-back read fails", "Cannot verify file contents.",
         [&](VerifiedCopy&, FileEngine::CopyHooks& h) {
             h.afterFlush = [&](std::size_t k) {
                 if (k != 1) return;
                 // The read-back drops the output's cached pages, then reads: that read fails.
                 sys::setFaultHook([dropped = false](sys::Call c) mutable {
                     // The flag stays set once the cache has been dropped, so reads before that
                     // point succeed and every later one fails.
                     dropped = dropped || c == sys::Call::posix_fadvise;
                     return c == sys::Call::pread && dropped ? EIO : 0;
                 });
             };
         }},
        {"final pass cannot inspect", "Cannot inspect the open file.",
         [&](VerifiedCopy&, FileEngine::CopyHooks& h) {
             h.beforeFinalPass = [&] {
                 sys::setFaultHook([n = 0](sys::Call c) mutable {
                     // The counter moves only on fstat, because the comparison before it decides
                     // whether it is evaluated. Only the first fstat after the hook is installed
                     // fails.
                     return c == sys::Call::fstat && ++n == 1 ? EIO : 0;
                 });
             };
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root / "Stick/Copy");
        fs::remove_all(root / "Stick/Moved");
        // An earlier case may have changed the sources, so both are written anew. Otherwise a
        // longer first file would spoil the chunk offsets the hooks wait for.
        writeFile(music("1.mp3"), pattern(300000));
        writeFile(music("2.mp3"), "two");
        engine->copyHooks = {};
        c.arrange(*this, engine->copyHooks);
        const std::string message = run(arguments(paths));
        // Cleared only after run has returned, so the incomplete manifest had to be written while
        // the fault was still in force. It must be gone before the next case starts its own copy.
        sys::clearFaultHook();
        EXPECT_EQ(message, c.message);
        // When a case moved the output folder away, its manifest went with it, and the empty
        // folder now under the old name has none.
        const std::string manifestPath =
            fs::exists(stick("Moved")) ? stick("Moved/USB-Melodrift-manifest.json")
                                       : stick("Copy/USB-Melodrift-manifest.json");
        const std::string manifest = readFile(manifestPath);
        EXPECT_NE(manifest.find(R"("status":"incomplete","verified":false)"), std::string::npos) << manifest;
        // The key that follows is part of the search, so the error must match in full and not
        // merely begin with the expected text.
        EXPECT_NE(manifest.find(",\"error\":\"" + c.message + "\",\"note\":"), std::string::npos) << manifest;
        // Where each file is flushed as it is written, a failed flush cuts the first
        // file short; one flush of the whole volume comes after it was written.
        const bool firstStays = c.firstStays && (c.message != "Could not flush file changes to the device." ||
                                                 engine->lastCopyStatistics.flushedWholeVolume);
        // Looked up beside the manifest that was found, so this also holds for the moved folder.
        EXPECT_EQ(fs::exists(fs::path(manifestPath).parent_path() / "000001_QLX_1.mp3"), firstStays);
    }
}

// The output folder is listed once, when the copy starts creating files; every file
// is still refused when its name is taken, and nothing existing is replaced.
TEST_F(VerifiedCopy, NamesTakenAfterTheChecksAreRefusedAtTheirFile) {
    writeFile(music("a.mp3"), "a");
    writeFile(music("b.mp3"), "b");
    const struct {
        const char* name;
        const char* taken; // the entry someone else makes in the target
        std::function<void(FileEngine::CopyHooks&, const std::string& path)> arrange;
    } cases[] = {
        {"another letter case, before the copy starts", "B.MP3",
         [](FileEngine::CopyHooks& h, const std::string& path) {
             // Runs after the name checks have passed and before any output exists. The path is
             // captured by value because the hook runs after this function has returned.
             h.afterPlanning = [path] { writeFile(path, "theirs"); };
         }},
        {"the exact name, while the first file is copied", "b.mp3",
         [](FileEngine::CopyHooks& h, const std::string& path) {
             h.afterChunk = [path](std::size_t k, std::uint64_t) {
                 // The first file has one byte and so one chunk, which makes this write happen
                 // once, before the second file is created.
                 if (k == 0) writeFile(path, "theirs");
             };
         }},
    };
    int attempt = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first song is kept in every case, so each case needs an empty target of its own.
        const std::string target = stick("t" + std::to_string(attempt++));
        fs::create_directory(target);
        engine->copyHooks = {};
        c.arrange(engine->copyHooks, target + "/" + c.taken);
        const std::string message =
            run({root / "Music", target, "", {music("a.mp3"), music("b.mp3")}, false});
        EXPECT_EQ(message,
                  "The destination already contains an output name. Existing files will not be replaced.");
        EXPECT_EQ(readFile(target + "/a.mp3"), "a");
        // The other party's file keeps its content, and the entry without a sequence 2 below shows
        // that it is not claimed as an output.
        EXPECT_EQ(readFile(target + "/" + c.taken), "theirs");
        const std::string manifest = readFile(target + "/USB-Melodrift-manifest.json");
        EXPECT_NE(manifest.find(R"("files":[{"sequence":1,"originalRelativePath":"a.mp3")"), std::string::npos);
        EXPECT_EQ(manifest.find(R"("sequence":2,)"), std::string::npos);
        EXPECT_NE(manifest.find(",\"error\":\"" + message + "\",\"note\":"), std::string::npos);
    }
}

// A source whose last change lies further back than the settle time is proven
// unchanged by its identity, size and times; once those move, it is hashed again.
TEST_F(VerifiedCopy, SettledSourcesAreProvenByTheirTimesUntilTheyMove) {
    engine->copyTuning.sourceSettleTime = std::chrono::seconds(0); // every source counts as settled
    // Sets access and modification time to one fixed value in the past, far from the time at which
    // the test wrote the file. The assertion only leaves this function, not the test that calls
    // it.
    const auto setTimes = [](const std::string& path) {
        const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    const auto overwrite = [](const std::string& path) {
        std::ofstream(path, std::ios::in | std::ios::out | std::ios::binary) << "XYZ";
    };
    const struct {
        const char* name;
        std::function<void(VerifiedCopy&, FileEngine::CopyHooks&)> arrange;
        std::string message;
    } cases[] = {
        {"left alone", [](VerifiedCopy&, FileEngine::CopyHooks&) {}, ""},
        {"times moved, content the same",
         [&](VerifiedCopy& t, FileEngine::CopyHooks& h) {
             // The times no longer match the plan, so they prove nothing, but the second hash
             // finds the same content and the copy goes through.
             h.afterPlanning = [&] { setTimes(t.music("1.mp3")); };
         },
         ""},
        {"rewritten after planning",
         [&](VerifiedCopy& t, FileEngine::CopyHooks& h) {
             h.afterPlanning = [&] {
                 // Content first, then times: writing would set the modification time to the
                 // present again. The size does not change.
                 overwrite(t.music("1.mp3"));
                 setTimes(t.music("1.mp3"));
             };
         },
         "Source changed after the copy preview."},
        {"rewritten after it was read",
         [&](VerifiedCopy& t, FileEngine::CopyHooks& h) {
             h.afterFlush = [&](std::size_t k) {
                 if (k != 0) return;
                 overwrite(t.music("1.mp3"));
                 setTimes(t.music("1.mp3"));
             };
         },
         "Source changed during copying."},
    };
    int attempt = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rewriting both sources undoes the changes of the case before, ahead of the planning in
        // this run.
        writeFile(music("1.mp3"), pattern(300000));
        writeFile(music("2.mp3"), "two");
        engine->copyHooks = {};
        c.arrange(*this, engine->copyHooks);
        // Successful cases leave complete folders, so each case copies into a new one.
        const std::string folder = "s" + std::to_string(attempt++);
        EXPECT_EQ(run(arguments({music("1.mp3"), music("2.mp3")}, folder)), c.message);
        if (c.message.empty()) {
            EXPECT_EQ(readFile(stick(folder + "/000001_QLX_1.mp3")), pattern(300000));
            EXPECT_EQ(readFile(stick(folder + "/000002_QLX_2.mp3")), "two");
        }
    }
}

// Every file has 300000 bytes and thus two chunks, so a cancel after a first chunk leaves that
// file unfinished.
TEST_F(VerifiedCopy, CancellationAtEachStage) {
    const std::vector<std::string> names{"1.mp3", "2.mp3", "3.mp3", "4.mp3", "5.mp3"};
    std::vector<std::string> paths;
    for (const auto& name : names) {
        writeFile(music(name), pattern(300000));
        paths.push_back(music(name));
    }
    const struct {
        const char* stage;
        // Must run after the hooks were cleared and the new context was made: the first stage
        // cancels that context at once, and the others add to the empty hooks.
        std::function<void()> arrange;
        int listedFiles; // -1: nothing may be created
    } cases[] = {
        {"before the copy starts", [&] { context->markCancelled(); }, -1},
        {"after planning", [&] { engine->copyHooks.afterPlanning = [&] { context->markCancelled(); }; }, -1},
        // The first file is a batch of its own; the batch of files 2 to 5 is cut
        // while the third is written: the second, written in full, is proven and
        // listed all the same.
        {"while the third file is copied",
         [&] {
             engine->copyHooks.afterChunk = [&](std::size_t k, std::uint64_t) {
                 if (k == 2) context->markCancelled();
             };
         },
         2},
        {"after the last file, before the final pass",
         [&] { engine->copyHooks.beforeFinalPass = [&] { context->markCancelled(); }; }, 5},
        {"while the final pass hashes", [&] {
             engine->copyHooks.beforeFinalPass = [&] {
                 sys::setFaultHook([this, n = 0](sys::Call c) mutable {
                     // Counts the reads from the start of the final pass and cancels at the third.
                     // The hook still returns 0, so no read fails and only the cancellation can
                     // stop the pass. All five files were verified before, hence all stay listed.
                     if (c == sys::Call::pread && ++n == 3) context->markCancelled();
                     return 0;
                 });
             };
         }, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stage);
        fs::remove_all(root / "Stick/Copy");
        engine->copyHooks = {};
        // A fresh context per stage: cancellation cannot be undone.
        context = makeContext();
        c.arrange();
        const std::string message = run(arguments(paths));
        sys::clearFaultHook();
        EXPECT_EQ(message, "operation:cancelled");
        // A cancel this early must leave no folder at all, so there is no manifest to look at.
        if (c.listedFiles < 0) {
            EXPECT_FALSE(fs::exists(stick("Copy")));
        } else {
            const std::string manifest = readFile(stick("Copy/USB-Melodrift-manifest.json"));
            EXPECT_NE(manifest.find(R"("status":"incomplete","verified":false,"intendedFiles":5)"),
                      std::string::npos);
            EXPECT_NE(manifest.find(R"("error":"operation:cancelled")"), std::string::npos);
            // Entry n must be there and entry n + 1 must not. The comma ends the number, so a
            // search for 1 would not match 10.
            EXPECT_NE(manifest.find("\"sequence\":" + std::to_string(c.listedFiles) + ","), std::string::npos);
            EXPECT_EQ(manifest.find("\"sequence\":" + std::to_string(c.listedFiles + 1) + ","), std::string::npos);
            // Every listed file stays; the one being written, if any, is removed.
            for (int i = 0; i < 5; ++i) {
                EXPECT_EQ(fs::exists(stick("Copy/00000" + std::to_string(i + 1) + "_QLX_" + names[i])),
                          i < c.listedFiles);
            }
        }
    }
}

// Twenty tiny files, copied once with throttling and once without, must end in the same manifest
// although the number of writes differs.
TEST_F(VerifiedCopy, ManifestRewritesAreThrottledButEveryStateIsStillExact) {
    std::vector<std::string> paths;
    for (int i = 0; i < 20; ++i) {
        writeFile(music(std::to_string(i) + ".mp3"), "tiny");
        paths.push_back(music(std::to_string(i) + ".mp3"));
    }
    engine->copyTuning.manifestRewriteFactor = 8;
    ASSERT_EQ(run(arguments(paths)), "");
    // Fault pinned: the manifest was rewritten whole after every file (quadratic
    // bytes, flash wear). Created, after the first file, and complete.
    EXPECT_EQ(engine->lastCopyStatistics.manifestWrites, 3u);
    const std::string manifest = readFile(stick("Copy/USB-Melodrift-manifest.json"));
    EXPECT_NE(manifest.find(R"("status":"complete","verified":true,"intendedFiles":20)"), std::string::npos);
    EXPECT_NE(manifest.find(R"("sequence":20,)"), std::string::npos);

    engine->copyTuning.manifestRewriteFactor = 0;
    engine->copyTuning.batchFiles = 1;
    ASSERT_EQ(run(arguments(paths, "Every")), "");
    // 22 is one write for the created state, one after each of the 20 single-file batches and one
    // for the complete state.
    EXPECT_EQ(engine->lastCopyStatistics.manifestWrites, 22u);
    // The two copies differ in folder name and number of rewrites, and neither leaves a trace in
    // the final manifest.
    EXPECT_EQ(readFile(stick("Every/USB-Melodrift-manifest.json")), manifest);
}

// Sequence numbers listed in a manifest, in order.
std::vector<int> listedSequences(const std::string& manifest) {
    std::vector<int> sequences;
    const std::string key = "\"sequence\":";
    for (auto at = manifest.find(key); at != std::string::npos; at = manifest.find(key, at + 1)) {
        sequences.push_back(std::stoi(manifest.substr(at + key.size())));
    }
    return sequences;
}

// The expected counterpart of listedSequences: 3 gives 1, 2, 3, and 0 gives an empty list.
std::vector<int> oneTo(int last) {
    std::vector<int> numbers;
    for (int n = 1; n <= last; ++n) numbers.push_back(n);
    return numbers;
}

// Seven files in batches {1}, {2, 3, 4}, {5, 6, 7}: whatever cuts a batch, the
// manifest lists exactly the files proven, those of the cut batch that were written in
// full and still prove good included, by either way of flushing; the file being
// written when it stopped is removed and every other stays.
TEST_F(VerifiedCopy, ABatchCutByAFailureOrACancelListsExactlyTheProvenFiles) {
    std::vector<std::string> paths;
    for (int i = 1; i <= 7; ++i) {
        // The sizes run from 1001 to 1007 bytes, so each file is a single chunk and no two files
        // have the same content.
        writeFile(music(std::to_string(i) + ".mp3"), pattern(1000 + static_cast<std::size_t>(i)));
        paths.push_back(music(std::to_string(i) + ".mp3"));
    }
    const std::string readBack = "SHA-256 verification failed; the output is incomplete.";
    const struct {
        const char* name;
        std::function<void(VerifiedCopy&, FileEngine::CopyHooks&)> arrange;
        std::string message;
        // The number of files the manifest must list. It can be smaller than the number left on
        // disk, because a file that was written but not proven stays without being listed.
        int proven;
        // Output files left (1 to n), with one syncfs per batch and with a flush per file.
        std::pair<int, int> left;
    } cases[] = {
        {"cancelled while the third file is copied",
         [](VerifiedCopy& t, FileEngine::CopyHooks& h) {
             h.afterChunk = [&t](std::size_t k, std::uint64_t) {
                 // The fixture outlives the hook, so a reference is enough, and the context is
                 // looked up when the hook runs.
                 if (k == 2) t.context->markCancelled();
             };
         },
         "operation:cancelled", 2, {2, 2}},
        {"cancelled while the sixth file is copied",
         [](VerifiedCopy& t, FileEngine::CopyHooks& h) {
             h.afterChunk = [&t](std::size_t k, std::uint64_t) {
                 if (k == 5) t.context->markCancelled();
             };
         },
         "operation:cancelled", 5, {5, 5}},
        {"cancelled while the batch is read back",
         [](VerifiedCopy& t, FileEngine::CopyHooks& h) {
             h.afterFlush = [&t](std::size_t k) {
                 // By now all files of the last batch are written and flushed, so the cancel
                 // removes none of them and all seven are still proven and listed.
                 if (k == 5) t.context->markCancelled();
             };
         },
         "operation:cancelled", 7, {7, 7}},
        {"the third copy differs on the device",
         [](VerifiedCopy& t, FileEngine::CopyHooks& h) {
             h.afterFlush = [&t](std::size_t k) {
                 // Replaces one byte of the third output and keeps its size. Files 3 and 4 stay on
                 // disk, but the list ends at 2: it stops before the first file that fails, even
                 // though the fourth was written in full.
                 if (k == 2) std::ofstream(t.stick("Copy/000003_QLX_3.mp3"), std::ios::in | std::ios::out) << "X";
             };
         },
         readBack, 2, {4, 4}},
        {"the second batch cannot be made durable",
         [](VerifiedCopy&, FileEngine::CopyHooks& h) {
             h.afterChunk = [](std::size_t k, std::uint64_t) {
                 // Index 3 is the fourth file, the last of the second batch. With one syncfs all
                 // of that batch is already written, so four files stay; with a flush per file the
                 // fourth fails during its own flush and is removed. Either way none of the batch
                 // counts as proven, which leaves only file 1.
                 if (k != 3) return;
                 sys::setFaultHook([](sys::Call c) {
                     return c == sys::Call::syncfs || c == sys::Call::fsync ? EIO : 0;
                 });
             };
         },
         "Could not flush file changes to the device.", 1, {4, 3}},
    };
    int attempt = 0;
    for (const bool wholeVolume : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (wholeVolume ? ", one syncfs per batch" : ", a flush per file"));
            fs::remove_all(root / "Stick/Copy");
            context = makeContext();
            engine->copyHooks = {};
            // Goes back to the default tuning, which also drops the rewrite factor of 0 from
            // SetUp. The failed manifest must therefore be exact when rewrites are not forced
            // after every state.
            engine->copyTuning = {};
            engine->copyTuning.batchFiles = 3;
            engine->copyTuning.flushWholeVolume = wholeVolume;
            c.arrange(*this, engine->copyHooks);
            const std::string message = run(arguments(paths));
            sys::clearFaultHook();
            EXPECT_EQ(message, c.message);
            const std::string manifest = readFile(stick("Copy/USB-Melodrift-manifest.json"));
            EXPECT_EQ(listedSequences(manifest), oneTo(c.proven)) << manifest;
            EXPECT_NE(manifest.find(R"("status":"incomplete","verified":false,"intendedFiles":7)"),
                      std::string::npos);
            EXPECT_NE(manifest.find(",\"error\":\"" + c.message + "\",\"note\":"), std::string::npos);
            const int left = wholeVolume ? c.left.first : c.left.second;
            for (int i = 1; i <= 7; ++i) {
                EXPECT_EQ(fs::exists(stick("Copy/00000" + std::to_string(i) + "_QLX_" + std::to_string(i) + ".mp3")),
                          i <= left)
                    << i;
            }
            ++attempt;
        }
    }
    // Five cases in two ways of flushing; this guards against a loop that skipped some.
    EXPECT_EQ(attempt, 10);
}

// Each batch is made durable before any of its files is read back: by one syncfs,
// or by a flush of each file and one of the folder.
TEST_F(VerifiedCopy, EachBatchIsFlushedOnceBeforeItIsReadBack) {
    std::vector<std::string> paths;
    for (int i = 1; i <= 7; ++i) {
        writeFile(music(std::to_string(i) + ".mp3"), pattern(5000));
        paths.push_back(music(std::to_string(i) + ".mp3"));
    }
    for (const bool wholeVolume : {true, false}) {
        SCOPED_TRACE(wholeVolume ? "one syncfs per batch" : "a flush per file");
        engine->copyTuning.batchFiles = 3;
        engine->copyTuning.flushWholeVolume = wholeVolume;
        std::vector<sys::Call> calls;
        std::string message;
        {
            // Returning 0 lets each call go ahead, so this only listens. The hook ends with the
            // block, before the checks below do any reading of their own.
            sys::ScopedFaultHook hook([&](sys::Call c) {
                calls.push_back(c);
                return 0;
            });
            message = run(arguments(paths, wholeVolume ? "Volume" : "Files"));
        }
        ASSERT_EQ(message, "");
        const auto count = [&](sys::Call call) { return std::count(calls.begin(), calls.end(), call); };
        // Each manifest write accounts for two fsync calls, which have to be set apart from those
        // for the audio files.
        const auto manifestFlushes = 2 * static_cast<long>(engine->lastCopyStatistics.manifestWrites);
        EXPECT_EQ(engine->lastCopyStatistics.batches, 3u);
        EXPECT_EQ(count(sys::Call::syncfs), wholeVolume ? 3 : 0);
        // With m manifest writes this is 2m + 1 for the syncfs way. A flush per file adds one for
        // each of the seven files and one for the folder in each of the three batches, giving 2m +
        // 11.
        EXPECT_EQ(count(sys::Call::fsync), manifestFlushes + (wholeVolume ? 0 : 7 + 3) + 1);
        if (wholeVolume) {
            // Each batch's syncfs comes before the read-backs of that batch: the
            // first copy's cache dropped, the others dropped and read ahead while
            // it is hashed; the final pass drops and reads ahead all seven again.
            std::string order;
            for (const sys::Call c : calls) {
                if (c == sys::Call::syncfs) order += 'S';
                if (c == sys::Call::posix_fadvise) order += 'r';
            }
            // S is a syncfs and r a cache call. The first batch has one r, each later batch of
            // three has 1 + 2 * 2 = 5, and the final pass has 7 * 2 = 14. An r ahead of its S
            // would mean a file was read back before it was durable.
            EXPECT_EQ(order, "Sr" "Srrrrr" "Srrrrr" "rrrrrrrrrrrrrr");
        }
        // The total of 25 is the same for both ways, since flushing does not change how files are
        // read back.
        EXPECT_EQ(count(sys::Call::posix_fadvise), (1 + 5 + 5) + 7 * 2);
        EXPECT_EQ(readFile(stick((wholeVolume ? "Volume" : "Files") + std::string("/000007_QLX_7.mp3"))),
                  pattern(5000));
    }
}

// Fault pinned: a copy cut short left a truncated track under its final, numbered name,
// and its manifest listed only the first file although the next ones were good.
TEST_F(VerifiedCopy, AStoppedCopyRemovesTheFileItWasWritingAndListsEveryGoodFile) {
    // The second file has two chunks, the fourth four.
    const std::vector<std::size_t> sizes{1000, 300000, 5000, 3 * 262144 + 100, 7};
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        // The index is added to the size, so the real sizes are 1000, 300001, 5002, 786535 and 11
        // bytes. The checks below must add it in the same way.
        writeFile(music(std::to_string(i + 1) + ".mp3"), pattern(sizes[i] + i));
        paths.push_back(music(std::to_string(i + 1) + ".mp3"));
    }
    const auto outputName = [](std::size_t i) {
        return "00000" + std::to_string(i + 1) + "_QLX_" + std::to_string(i + 1) + ".mp3";
    };
    const std::string noSpace = "Cannot write file; the operation is incomplete.";
    // How the copy is stopped, right after the given chunk of a file was written.
    const std::function<void(VerifiedCopy&)> cancel = [](VerifiedCopy& t) { t.context->markCancelled(); };
    const std::function<void(VerifiedCopy&)> fillStick = [](VerifiedCopy&) {
        // Only the first write after the hook is set fails, which is the next chunk of the current
        // file. Later writes succeed, so the manifest can still be brought up to date.
        sys::setFaultHook([n = 0](sys::Call c) mutable { return c == sys::Call::write && n++ == 0 ? ENOSPC : 0; });
    };
    const struct {
        const char* name;
        std::function<void(VerifiedCopy&)> stop;
        std::string message;
        std::size_t file;  // 0-based: the file being written when it stops
        std::uint64_t chunk; // bytes of it written when it stops
    } cases[] = {
        {"cancelled in the second file", cancel, "operation:cancelled", 1, 262144},
        {"stick full in the second file", fillStick, noSpace, 1, 262144},
        {"cancelled in the middle of a large file", cancel, "operation:cancelled", 3, 2 * 262144},
        {"stick full in the middle of a large file", fillStick, noSpace, 3, 2 * 262144},
    };
    for (const auto& c : cases) {
        for (const bool wholeVolume : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (wholeVolume ? ", one syncfs per batch" : ", a flush per file"));
            fs::remove_all(root / "Stick/Copy");
            context = makeContext();
            engine->copyTuning.flushWholeVolume = wholeVolume;
            engine->copyHooks = {};
            engine->copyHooks.afterChunk = [&](std::size_t k, std::uint64_t offset) {
                // Both must match: the chunk offset alone would also be reached in other files.
                // For the fourth file 2 * 262144 stops the copy with two of its four chunks
                // written.
                if (k == c.file && offset == c.chunk) c.stop(*this);
            };
            const std::string message = run(arguments(paths));
            sys::clearFaultHook();
            ASSERT_EQ(message, c.message);

            // Left: the files before the stopped one, byte for byte, and the manifest.
            std::vector<std::string> expected{kManifestFileName};
            for (std::size_t i = 0; i < c.file; ++i) {
                expected.push_back(outputName(i));
                EXPECT_EQ(readFile(stick("Copy/" + outputName(i))), pattern(sizes[i] + i)) << i;
            }
            std::vector<std::string> present;
            for (const auto& entry : fs::directory_iterator(stick("Copy"))) {
                present.push_back(entry.path().filename().string());
            }
            // A directory is listed in no particular order, so both lists are sorted before they
            // are compared.
            std::sort(present.begin(), present.end());
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(present, expected);

            // The manifest lists each of them, in order, and names the stop.
            CopyManifest manifest;
            manifest.intendedFiles = static_cast<std::int64_t>(sizes.size());
            for (std::size_t i = 0; i < c.file; ++i) {
                manifest.files.push_back({static_cast<std::int64_t>(i + 1), std::to_string(i + 1) + ".mp3",
                                          outputName(i), sizes[i] + i, sha256Hex(pattern(sizes[i] + i))});
            }
            manifest.error = c.message;
            EXPECT_EQ(readFile(stick("Copy/USB-Melodrift-manifest.json")), manifest.encoded());
        }
    }
}

// Only the file the copy created is removed: one that took its name meanwhile stays.
TEST_F(VerifiedCopy, AStoppedCopyLeavesAFileThatTookTheNameOfItsOwn) {
    writeFile(music("1.mp3"), pattern(300000));
    const std::string output = stick("Copy/000001_QLX_1.mp3");
    // Moves the output away while the copy is still writing it and puts another file under its
    // name. The cancel then makes the engine clean up at a moment when the name no longer belongs
    // to its own file.
    engine->copyHooks.afterChunk = [&](std::size_t, std::uint64_t) {
        fs::rename(output, stick("Copy/set aside"));
        writeFile(output, "not the copy's");
        context->markCancelled();
    };
    EXPECT_EQ(run(arguments({music("1.mp3")})), "operation:cancelled");
    EXPECT_EQ(readFile(output), "not the copy's");
    // The engine's own file also stays under its new name, holding just the first chunk, because
    // clean-up does not go looking for it elsewhere.
    EXPECT_EQ(readFile(stick("Copy/set aside")), pattern(262144));
}

// Fault pinned: only a CoreFailure took the failure path, so any other exception left
// the manifest saying nothing of the failure.
TEST_F(VerifiedCopy, AnyFailureLeavesAnIncompleteManifestWithItsText) {
    writeFile(music("1.mp3"), pattern(1000));
    writeFile(music("2.mp3"), pattern(2000));
    engine->copyHooks.afterChunk = [](std::size_t k, std::uint64_t) {
        // Thrown inside the second file, after the first was written in full. It is no
        // CoreFailure, so run does not catch it and the engine has to record it and let it pass on
        // unchanged.
        if (k == 1) throw std::runtime_error("the stick was pulled out");
    };
    EXPECT_THROW(run(arguments({music("1.mp3"), music("2.mp3")})), std::runtime_error);
    const std::string manifest = readFile(stick("Copy/USB-Melodrift-manifest.json"));
    // The first file is still proven and listed although the exception came from a hook and not
    // from the engine's own checks.
    EXPECT_EQ(listedSequences(manifest), oneTo(1));
    EXPECT_NE(manifest.find(R"("status":"incomplete","verified":false)"), std::string::npos) << manifest;
    EXPECT_NE(manifest.find(R"(,"error":"the stick was pulled out","note":)"), std::string::npos) << manifest;
}

} // namespace
} // namespace usbmelodrift
