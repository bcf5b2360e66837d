/*
 * Exercises the on-disk maintenance journal: creating a plan folder, appending events to it and
 * loading it back. The tests start from an album of two real files, then change what lies on the
 * volume through the scratch folder and compare the resulting failure text, where an empty text
 * means success. The files form a hash chain: "ready" holds the digest of record.json, the first
 * event line names that digest as its previous one, and each later line names the digest of the
 * line before it. Damage that an interrupted write can leave is tolerated, while other damage is
 * refused.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/files/journal_storage.hpp"
#include "engine/foundation/core_failure.hpp"
#include "engine/foundation/records_json.hpp"
#include "engine/foundation/syscalls.hpp"
#include "tests/engine/files/journal_fixture.hpp"
#include "tests/support/failure_of.hpp"

namespace usbmelodrift {
namespace {

using usbmelodrift::testing::failureOf;
using testing::kToken;
using testing::ScratchFolder;

// The first plan in a fresh maintenance folder gets number 0, written with eight digits before the
// token.
const std::string kPlanFolder = std::string(".usb-melodrift-maintenance/00000000-") + kToken;
const std::string kAnotherEngine =
    "This folder contains a recovery record from another engine. Restore it with the previous build "
    "before saving a new order.";

class JournalStorage : public testing::AlbumJournalTest {
protected:
    // The base set-up must run first: planFor opens and hashes the two files, so they and the root
    // have to exist by then.
    void SetUp() override {
        AlbumJournalTest::SetUp();
        record = testing::planFor(*root, {"a.mp3", "b.mp3"});
    }
    // Gives a path relative to the scratch folder; without an argument it is the plan folder
    // itself.
    std::string plan(std::string_view file = "") const {
        return file.empty() ? kPlanFolder : kPlanFolder + "/" + std::string(file);
    }
    // Announces the move of file 0 from its original name to its temporary one. No file is really
    // renamed in these tests; only the journal's own account changes.
    JournalEvent firstIntent() const {
        const auto& entry = record.entries[0];
        return JournalEvent::intent(0, entry.from, entry.temporary, entry.fingerprint);
    }
    // Confirms the move announced by firstIntent, so it is appended after that one. It names the
    // place where the file now is.
    JournalEvent firstDone() const {
        const auto& entry = record.entries[0];
        return JournalEvent::done(0, entry.temporary, entry.fingerprint);
    }
};

TEST_F(JournalStorage, CreateWritesTheLayoutAndTheFirstAppendItsSegment) {
    EXPECT_FALSE(MaintenanceJournal::load(*root).has_value());
    MaintenanceJournal journal = MaintenanceJournal::create(*root, record);
    const std::string bytes = encodeMaintenanceRecord(record);
    EXPECT_EQ(folder.read(".usb-melodrift-maintenance/format"), "USB Melodrift Quill maintenance format 1\n");
    EXPECT_EQ(folder.read(plan("record.json")), bytes);
    EXPECT_EQ(folder.read(plan("ready")), sha256Hex(bytes));
    EXPECT_EQ(journal.digest, sha256Hex(bytes));
    EXPECT_EQ(journal.directory.path(), folder.path() + "/" + kPlanFolder);
    EXPECT_EQ(journal.bytes, static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(journal.segments, 0);
    // Creating a plan makes no segment; the file appears with the first append.
    EXPECT_FALSE(folder.exists(plan("events-00000000.jsonl")));
    for (const char* name : {".usb-melodrift-maintenance", kPlanFolder.c_str()}) {
        struct stat info {};
        ::stat((folder / name).c_str(), &info);
        // The mask drops the file type bits and keeps the permission bits: the folders are open to
        // their owner alone.
        EXPECT_EQ(info.st_mode & 07777, 0700u) << name;
    }

    journal.append(firstIntent());
    const std::string line = encodeJournalLine(JournalLine{sha256Hex(bytes), firstIntent()});
    EXPECT_EQ(folder.read(plan("events-00000000.jsonl")), line + "\n");
    // The digest covers the line without its line feed, although the file holds both.
    EXPECT_EQ(journal.digest, sha256Hex(line));
    EXPECT_EQ(journal.segments, 1);
    // An intent stays pending until its "done" is appended.
    EXPECT_TRUE(journal.pending.has_value());
}

TEST_F(JournalStorage, ChainRunsAcrossSegmentsAndEachJournalWritesItsOwn) {
    {
        MaintenanceJournal journal = MaintenanceJournal::create(*root, record);
        journal.append(firstIntent());
    }
    std::string head;
    {
        MaintenanceJournal journal = *MaintenanceJournal::load(*root);
        EXPECT_TRUE(journal.pending.has_value());
        // Loading counts the segment already there, so the next append goes to number 1 and leaves
        // segment 0 as it was.
        EXPECT_EQ(journal.segments, 1);
        journal.append(firstDone());
        journal.append(JournalEvent::named("restoring"));
        head = journal.digest;
    }
    const std::string first = folder.read(plan("events-00000000.jsonl"));
    const std::string second = folder.read(plan("events-00000001.jsonl"));
    const JournalLine opening = decodeJournalLine(second.substr(0, second.find('\n')));
    // The first segment holds a single line, so dropping its final line feed gives exactly the
    // text whose digest the second segment must continue from.
    EXPECT_EQ(opening.previous, sha256Hex(first.substr(0, first.size() - 1)));

    const auto journal = MaintenanceJournal::load(*root);
    ASSERT_TRUE(journal.has_value());
    EXPECT_EQ(journal->segments, 2);
    EXPECT_EQ(journal->digest, head);
    EXPECT_TRUE(journal->restoring);
    // Replaying the "done" moved file 0 to its temporary name in the loaded state.
    EXPECT_EQ(journal->current[0], record.entries[0].temporary);
    // The byte count takes in the record and both segments with their line feeds, but not "format"
    // or "ready".
    EXPECT_EQ(journal->bytes,
              static_cast<std::int64_t>(encodeMaintenanceRecord(record).size() + first.size() + second.size()));
}

TEST_F(JournalStorage, NothingReadyLoadsAsNoJournal) {
    folder.mkdir(".usb-melodrift-maintenance");
    folder.write(".usb-melodrift-maintenance/format", std::string(maintenanceHeader));
    EXPECT_FALSE(MaintenanceJournal::load(*root).has_value());
    folder.mkdir(plan());
    // This is not even valid JSON, yet the load does not fail: without "ready" the plan counts as
    // never made.
    folder.write(plan("record.json"), "{");
    EXPECT_FALSE(MaintenanceJournal::load(*root).has_value());
}

// Pins the mend: a "format" cut short while being written is this engine's own.
TEST_F(JournalStorage, FormatFileVariants) {
    folder.mkdir(".usb-melodrift-maintenance");
    const std::string header(maintenanceHeader);
    // Tries every proper prefix of the header, from the empty file to the header without its line
    // feed.
    for (std::size_t length = 0; length < header.size(); ++length) {
        folder.write(".usb-melodrift-maintenance/format", header.substr(0, length));
        EXPECT_EQ(failureOf([&] { MaintenanceJournal::load(*root); }), "") << length;
    }
    struct Case {
        std::string bytes;
        std::string failure;
    };
    // "USB" passes because it is a prefix of the header. The two long texts straddle the size
    // limit: 128 bytes are still read and found foreign, 129 are refused for their size.
    const std::vector<Case> cases = {
        {"USB Melodrift Quill maintenance format 2\n", kAnotherEngine},
        {header + "x", kAnotherEngine},
        {"USB", ""},
        {std::string(129, 'x'), "File exceeds the safe metadata size limit."},
        {std::string(128, 'x'), kAnotherEngine},
    };
    for (const auto& c : cases) {
        folder.write(".usb-melodrift-maintenance/format", c.bytes);
        EXPECT_EQ(failureOf([&] { MaintenanceJournal::load(*root); }), c.failure) << c.bytes;
        // The path that prepares the folder for a new plan must judge "format" the same way as a
        // load does.
        EXPECT_EQ(failureOf([&] { MaintenanceJournal::maintenanceFolder(*root, true); }), c.failure) << c.bytes;
    }
}

// Pins the mend: an interruption right after the maintenance folder was made.
TEST_F(JournalStorage, MissingFormatInAnEmptyFolderIsOursOtherwiseItFails) {
    folder.mkdir(".usb-melodrift-maintenance");
    EXPECT_FALSE(MaintenanceJournal::load(*root).has_value());
    // A load writes nothing: the missing "format" is put there only by the create that follows.
    EXPECT_FALSE(folder.exists(".usb-melodrift-maintenance/format"));
    MaintenanceJournal::create(*root, record);
    EXPECT_EQ(folder.read(".usb-melodrift-maintenance/format"), std::string(maintenanceHeader));

    ::unlink((folder / ".usb-melodrift-maintenance/format").c_str());
    // The folder now holds a plan, so a missing "format" no longer looks like an interrupted start
    // and is an error.
    EXPECT_TRUE(failureOf([&] { MaintenanceJournal::load(*root); }).starts_with("File access failed"));
}

TEST_F(JournalStorage, MaintenanceEntryThatIsNoFolder) {
    folder.write(".usb-melodrift-maintenance", "x");
    EXPECT_EQ(failureOf([&] { MaintenanceJournal::load(*root); }), "maintenance:invalidRecord");
    EXPECT_EQ(failureOf([&] { MaintenanceJournal::create(*root, record); }), "maintenance:invalidRecord");
    ::unlink((folder / ".usb-melodrift-maintenance").c_str());
    folder.mkdir("elsewhere");
    ::symlink((folder / "elsewhere").c_str(), (folder / ".usb-melodrift-maintenance").c_str());
    // The link leads to a real folder and is refused all the same, so the maintenance entry itself
    // must be a folder.
    EXPECT_EQ(failureOf([&] { MaintenanceJournal::load(*root); }), "maintenance:invalidRecord");
}

TEST_F(JournalStorage, NamesInTheMaintenanceFolder) {
    MaintenanceJournal::create(*root, record);
    const std::string base = ".usb-melodrift-maintenance/";
    struct Case {
        std::string name;
        bool folder;
        std::string failure;
    };
    // In turn: a name of another shape, a number of nine digits, a token in lower case, which is
    // accepted, and a token whose last character is no hex digit. The accepted folder is empty, so
    // it is skipped as a plan that never became ready.
    const std::vector<Case> cases = {
        {"notes.txt", false, "maintenance:invalidRecord"},
        {"000000001-" + std::string(kToken), true, "maintenance:invalidRecord"},
        {"00000001-3f2504e0-4f89-41d3-9a0c-0305e82c3301", true, ""},
        {"00000002-3F2504E0-4F89-41D3-9A0C-0305E82C330G", true, "maintenance:invalidRecord"},
    };
    for (const auto& c : cases) {
        if (c.folder) folder.mkdir(base + c.name);
        else folder.write(base + c.name, "");
        EXPECT_EQ(failureOf([&] { MaintenanceJournal::load(*root); }), c.failure) << c.name;
        // Removed before the next case, or an invalid name would go on failing the loads after it.
        std::filesystem::remove_all(folder / (base + c.name));
    }
    // The name is well formed, so the load gets past the name check and fails on opening the entry
    // as a folder.
    folder.write(base + "00000005-" + kToken, "not a folder");
    EXPECT_TRUE(failureOf([&] { MaintenanceJournal::load(*root); }).starts_with("File access failed"));
}

TEST_F(JournalStorage, PlanNumbersFollowTheLargest) {
    const std::string base = ".usb-melodrift-maintenance/";
    MaintenanceJournal::maintenanceFolder(*root, true);
    // Neither folder holds a ready plan, yet both count for the numbering. The next number is the
    // largest plus one, 7 + 1 = 8; the gaps below it are not filled.
    folder.mkdir(base + "00000003-" + kToken);
    folder.mkdir(base + "00000007-" + kToken);
    const MaintenanceJournal journal = MaintenanceJournal::create(*root, record);
    EXPECT_EQ(journal.directory.path(), folder / (base + "00000008-" + kToken));
}

// Pins the mend: a ninth digit would make a plan folder that no load can read.
TEST_F(JournalStorage, PlanNumberBeyondEightDigitsIsRefused) {
    MaintenanceJournal::maintenanceFolder(*root, true);
    // The largest number that fits: the next would be 100000000, which has nine digits.
    folder.mkdir(".usb-melodrift-maintenance/99999999-" + std::string(kToken));
    EXPECT_EQ(failureOf([&] { MaintenanceJournal::create(*root, record); }), "maintenance:journalTooLarge");
    EXPECT_EQ(MaintenanceJournal::planFolderName(99'999'999, "T"), "99999999-T");
    EXPECT_EQ(MaintenanceJournal::planFolderName(0, "T"), "00000000-T");
    EXPECT_EQ(failureOf([] { MaintenanceJournal::planFolderName(100'000'000, "T"); }),
              "maintenance:journalTooLarge");
}

TEST_F(JournalStorage, PlanFolderLimit) {
    const std::string base = ".usb-melodrift-maintenance/";
    MaintenanceJournal::maintenanceFolder(*root, true);
    char name[64];
    // Numbers 0 to 1022 make 1023 empty plan folders, so the create below takes number 1023 and
    // reaches the limit of 1024 exactly.
    for (int i = 0; i < 1023; ++i) {
        std::snprintf(name, sizeof name, "%08d-%s", i, kToken);
        folder.mkdir(base + name);
    }
    EXPECT_FALSE(MaintenanceJournal::load(*root).has_value());
    MaintenanceJournal::create(*root, record); // the 1024th
    EXPECT_EQ(failureOf([&] { MaintenanceJournal::create(*root, record); }), "maintenance:journalTooLarge");
    // A folder at the limit still loads; it only takes no further plan.
    EXPECT_EQ(failureOf([&] { MaintenanceJournal::load(*root); }), "");
    // A number far above those in use adds a 1025th folder by hand, which a load refuses as
    // invalid, whereas create reported the limit as too large.
    std::snprintf(name, sizeof name, "%08d-%s", 5000, kToken);
    folder.mkdir(base + name);
    EXPECT_EQ(failureOf([&] { MaintenanceJournal::load(*root); }), "maintenance:invalidRecord");
}

TEST_F(JournalStorage, ReadyVariants) {
    MaintenanceJournal::create(*root, record);
    const std::string digest = folder.read(plan("ready"));
    // Pins the mend: a "ready" cut short while being written marks a plan that never became ready.
    for (std::size_t length = 0; length < digest.size(); ++length) {
        folder.write(plan("ready"), digest.substr(0, length));
        EXPECT_FALSE(MaintenanceJournal::load(*root).has_value()) << length;
    }
    std::string upper = digest;
    // The cast to unsigned char matters because toupper is undefined for negative values other
    // than EOF.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        std::string bytes;
        std::string failure;
    };
    // One extra line feed already exceeds the size limit of "ready". The digest is compared with
    // its letter case, and "x" is refused because it is no beginning of the digest, unlike the cut
    // texts above.
    const std::vector<Case> cases = {
        {digest + "\n", "File exceeds the safe metadata size limit."},
        {upper, "maintenance:invalidRecord"},
        {"x", "maintenance:invalidRecord"},
        {digest, ""},
    };
    for (const auto& c : cases) {
        folder.write(plan("ready"), c.bytes);
        EXPECT_EQ(failureOf([&] { MaintenanceJournal::load(*root); }), c.failure) << c.bytes;
    }
}

TEST_F(JournalStorage, RecordIsDecodedAndValidatedOnLoad) {
    MaintenanceJournal::create(*root, record);
    MaintenanceRecord broken = record;
    broken.format = 2;
    const std::string bytes = encodeMaintenanceRecord(broken);
    folder.write(plan("record.json"), bytes);
    // "ready" is renewed to match the changed record, so the failure comes from the record's
    // content and not from a digest that differs.
    folder.write(plan("ready"), sha256Hex(bytes));
    EXPECT_EQ(failureOf([&] { MaintenanceJournal::load(*root); }), "maintenance:invalidRecord");
    folder.write(plan("record.json"), "[]");
    folder.write(plan("ready"), sha256Hex(std::string_view("[]")));
    // Valid JSON of the wrong shape fails in the decoder, with its own exception type, before the
    // record's rules are checked.
    EXPECT_THROW(MaintenanceJournal::load(*root), JSONCodingError);
    // The same rules hold when writing: a plan without entries is refused by create too.
    EXPECT_EQ(failureOf([&] {
                  MaintenanceRecord invalid = record;
                  invalid.entries.clear();
                  MaintenanceJournal::create(*root, invalid);
              }),
              "maintenance:invalidRecord");
}

TEST_F(JournalStorage, SegmentNames) {
    {
        MaintenanceJournal journal = MaintenanceJournal::create(*root, record);
        journal.append(firstIntent());
    }
    struct Case {
        std::string name;
        std::string failure;
    };
    // Unlike in the maintenance folder, an unrelated name is ignored here. Any name that begins
    // like a segment must be a proper one, and number 2 is refused because only segment 0 exists,
    // which leaves a gap at 1.
    const std::vector<Case> cases = {
        {"notes.txt", ""},
        {"events-00000002.jsonl", "maintenance:invalidRecord"},
        {"events-old", "maintenance:invalidRecord"},
        {"events-1.jsonl", "maintenance:invalidRecord"},
    };
    for (const auto& c : cases) {
        folder.write(plan(c.name), "");
        EXPECT_EQ(failureOf([&] { MaintenanceJournal::load(*root); }), c.failure) << c.name;
        ::unlink((folder / plan(c.name)).c_str());
    }
    ::link((folder / plan("events-00000000.jsonl")).c_str(), (folder / "second-link").c_str());
    // The segment's bytes are unchanged; it is refused because a second hard link gives the same
    // file another name.
    EXPECT_EQ(failureOf([&] { MaintenanceJournal::load(*root); }), "maintenance:invalidRecord");
}

TEST_F(JournalStorage, SegmentLimit) {
    { MaintenanceJournal::create(*root, record); }
    // Empty segments are valid and add no events, so the count limit can be reached without any
    // chain.
    for (int i = 0; i < 1024; ++i) folder.write(plan(segmentFileName(i)), "");
    MaintenanceJournal journal = *MaintenanceJournal::load(*root);
    EXPECT_EQ(journal.segments, 1024);
    // A loaded journal appends to a new segment, which here would be the 1025th.
    EXPECT_EQ(failureOf([&] { journal.append(firstIntent()); }), "maintenance:journalTooLarge");
    folder.write(plan(segmentFileName(1024)), "");
    EXPECT_EQ(failureOf([&] { MaintenanceJournal::load(*root); }), "maintenance:journalTooLarge");
}

TEST_F(JournalStorage, ByteLimitOfAnAppend) {
    MaintenanceJournal journal = MaintenanceJournal::create(*root, record);
    // The added 1 is the line feed, which counts towards the limit.
    const auto lineBytes = static_cast<std::int64_t>(
        encodeJournalLine(JournalLine{journal.digest, firstIntent()}).size() + 1);
    // Sets the count so that the line would end one byte past the limit; further down, one byte
    // less lets it end exactly on it.
    journal.bytes = maxJournalBytes - lineBytes + 1;
    EXPECT_EQ(failureOf([&] { journal.append(firstIntent()); }), "maintenance:journalTooLarge");
    EXPECT_FALSE(journal.pending.has_value());
    // The segment file was already made when the line was refused, but nothing was written into
    // it.
    EXPECT_EQ(folder.read(plan("events-00000000.jsonl")), "");
    journal.bytes = maxJournalBytes - lineBytes;
    journal.append(firstIntent());
    EXPECT_EQ(journal.bytes, maxJournalBytes);
}

TEST_F(JournalStorage, ByteLimitOfALoad) {
    { MaintenanceJournal::create(*root, record); }
    const std::string recordBytes = folder.read(plan("record.json"));
    folder.write(plan("events-00000000.jsonl"), "");
    // A sparse segment that brings the journal one byte past the limit.
    ASSERT_EQ(::truncate((folder / plan("events-00000000.jsonl")).c_str(),
                         maxJournalBytes - static_cast<off_t>(recordBytes.size()) + 1),
              0);
    // With a record of r bytes the segment has limit - r + 1, so together they are one byte over.
    // The text is that of a file too large to read, not the journal's own.
    EXPECT_EQ(failureOf([&] { MaintenanceJournal::load(*root); }), "File exceeds the safe metadata size limit.");
}

TEST_F(JournalStorage, RecordTooLargeIsRefusedAfterThePlanFolderWasMade) {
    // Long folder names make a valid record of more than 32 MiB.
    std::string parent;
    // Four names of 240 characters and three slashes give a parent path of 963 bytes. Each entry
    // carries it four times, so 10,000 entries hold over 38 million bytes in paths alone.
    for (int level = 0; level < 4; ++level) parent += (level ? "/" : "") + std::string(240, 'd');
    MaintenanceRecord big = record;
    big.entries.clear();
    for (std::int64_t i = 0; i < 10'000; ++i) {
        const std::string name = "t" + std::to_string(i) + ".mp3";
        MaintenanceRecord::Entry entry = record.entries[0];
        entry.from = parent + "/" + name;
        entry.to = parent + "/" + outputFileName(name, i + 1);
        entry.temporary = parent + "/" + maintenanceTemporaryName(kToken, i);
        entry.undo = parent + "/" + maintenanceUndoName(kToken, i);
        // The entries are copies of the first one; without this they would all claim to be the
        // same file.
        entry.fingerprint.identity.inode = 1000 + static_cast<std::uint64_t>(i);
        big.entries.push_back(entry);
    }
    ASSERT_GT(encodeMaintenanceRecord(big).size(), static_cast<std::size_t>(maxRecordBytes));
    EXPECT_EQ(failureOf([&] { MaintenanceJournal::create(*root, big); }), "maintenance:journalTooLarge");
    // The size is checked after the plan folder is made but before the record is written. The
    // empty folder left behind has no "ready", so the load passes over it.
    EXPECT_TRUE(folder.exists(plan()));
    EXPECT_FALSE(folder.exists(plan("record.json")));
    EXPECT_FALSE(MaintenanceJournal::load(*root).has_value());
}

TEST_F(JournalStorage, OlderUnfinishedPlanFailsTheLoad) {
    { MaintenanceJournal::create(*root, record); }
    MaintenanceRecord second = record;
    second.token = "11111111-2222-3333-4444-555555555555";
    for (std::size_t i = 0; i < second.entries.size(); ++i) {
        // Temporary and undo names are derived from the token, so the second plan needs its own to
        // be valid.
        second.entries[i].temporary = "Album/" + maintenanceTemporaryName(second.token, static_cast<std::int64_t>(i));
        second.entries[i].undo = "Album/" + maintenanceUndoName(second.token, static_cast<std::int64_t>(i));
    }
    { MaintenanceJournal::create(*root, second); }
    // The first plan was made ready but never brought to an end, and a newer ready plan must not
    // hide it.
    EXPECT_EQ(failureOf([&] { MaintenanceJournal::load(*root); }), "maintenance:invalidRecord");
}

TEST_F(JournalStorage, OlderCompletePlanAndUnreadyNewerOne) {
    {
        MaintenanceJournal journal = MaintenanceJournal::create(*root, record);
        // No file was moved, so the restore can be declared finished directly after it began.
        journal.append(JournalEvent::named("restoring"));
        journal.append(JournalEvent::named("restored"));
    }
    folder.mkdir(".usb-melodrift-maintenance/00000001-" + std::string(kToken));
    const auto journal = MaintenanceJournal::load(*root);
    ASSERT_TRUE(journal.has_value());
    // The newer folder has no "ready", so the load falls back to the older plan.
    EXPECT_EQ(journal->state, "restored");
}

TEST_F(JournalStorage, LinesThatBreakTheChainOrDoNotDecode) {
    {
        MaintenanceJournal journal = MaintenanceJournal::create(*root, record);
        journal.append(firstIntent());
        journal.append(firstDone());
    }
    const std::string segment = folder.read(plan("events-00000000.jsonl"));
    const std::string firstLine = segment.substr(0, segment.find('\n') + 1);
    const std::string secondLine = segment.substr(firstLine.size());
    JournalLine forged = decodeJournalLine(secondLine.substr(0, secondLine.size() - 1));
    // Only the link to the previous line is spoilt; the event itself stays valid.
    forged.previous = std::string(64, '0');
    struct Case {
        const char* name;
        std::string bytes;
        std::string failure;
    };
    // The damaged lines stand in the middle, followed by an intact line, because damage at the
    // very end would pass as a torn tail. The last case is at the end but decodes and continues
    // the chain correctly, so it counts as a real event and is refused: nothing was being
    // restored.
    const std::vector<Case> cases = {
        {"intact", segment, ""},
        {"wrong previous in the middle", firstLine + encodeJournalLine(forged) + "\n" + secondLine,
         "maintenance:invalidRecord"},
        {"empty line in the middle", firstLine + "\n" + secondLine, "JSON"},
        {"garbage line in the middle", firstLine + "garbage\n" + secondLine, "JSON"},
        {"event refused by the state machine",
         segment + encodeJournalLine(JournalLine{sha256Hex(secondLine.substr(0, secondLine.size() - 1)),
                                                 JournalEvent::named("restored")}) +
             "\n",
         "maintenance:invalidRecord"},
    };
    for (const auto& c : cases) {
        folder.write(plan("events-00000000.jsonl"), c.bytes);
        std::string failure;
        try {
            MaintenanceJournal::load(*root);
        } catch (const CoreFailure& error) {
            failure = error.message;
        } catch (const JSONCodingError&) {
            failure = "JSON";
        }
        EXPECT_EQ(failure, c.failure) << c.name;
    }
}

// Pins the mend: a torn last line of the newest segment does not block the folder.
TEST_F(JournalStorage, TornTailOfTheNewestSegment) {
    std::string before;
    {
        MaintenanceJournal journal = MaintenanceJournal::create(*root, record);
        journal.append(firstIntent());
        // The head after the intent, to which every variant must fall back once the damaged "done"
        // is dropped.
        before = journal.digest;
        journal.append(firstDone());
    }
    const std::string segment = folder.read(plan("events-00000000.jsonl"));
    const std::size_t lastStart = segment.find('\n') + 1;
    const std::string last = segment.substr(lastStart);

    std::vector<std::string> variants;
    for (std::size_t cut = 0; cut < last.size(); ++cut) {
        variants.push_back(segment.substr(0, lastStart) + last.substr(0, cut));        // no line feed
        // The longest cut lacks just the line feed, and adding it would rebuild the intact line.
        // With a line of "abcd" and its feed, cut 3 yields "abc" plus a feed, while cut 4 is left
        // out here.
        if (cut + 1 < last.size()) {
            variants.push_back(segment.substr(0, lastStart) + last.substr(0, cut) + "\n"); // stale line feed
        }
    }
    variants.push_back(segment.substr(0, lastStart) + "garbage\n");
    // Zero bytes with a line feed, then an unfinished piece: the damage may span more than one
    // line.
    variants.push_back(segment.substr(0, lastStart) + std::string(16, '\0') + "\n" + "tail");
    JournalLine chainBreaking = decodeJournalLine(last.substr(0, last.size() - 1));
    chainBreaking.previous = std::string(64, 'a');
    // This line decodes well but names a wrong previous digest; at the very end that too is taken
    // as torn.
    variants.push_back(segment.substr(0, lastStart) + encodeJournalLine(chainBreaking) + "\n");

    for (std::size_t v = 0; v < variants.size(); ++v) {
        // Restores the starting point for each variant; the segment that an earlier sample
        // appended is removed below.
        folder.write(plan("events-00000000.jsonl"), variants[v]);
        ::unlink((folder / plan("events-00000001.jsonl")).c_str());
        {
            auto journal = MaintenanceJournal::load(*root);
            ASSERT_TRUE(journal.has_value()) << v;
            EXPECT_EQ(journal->digest, before) << v;
            EXPECT_TRUE(journal->pending.has_value()) << v;
            // The torn bytes stay on the volume and still count towards the size, though they
            // carry no event.
            EXPECT_EQ(journal->bytes,
                      static_cast<std::int64_t>(folder.read(plan("record.json")).size() + variants[v].size()))
                << v;
            // Appending flushes, which is slow on some disks: a sample of the cut points,
            // and every variant that is no plain cut, carries on.
            if (v % 50 != 0 && v + 3 < variants.size()) continue;
            // The next operation appends to a segment of its own, chained past the torn line.
            journal->append(firstDone());
            EXPECT_EQ(journal->segments, 2) << v;
        }
        // And the folder still loads after that append.
        const auto again = MaintenanceJournal::load(*root);
        ASSERT_TRUE(again.has_value()) << v;
        // The repeated "done" was accepted after the intent, so the torn line in segment 0 did no
        // harm to the chain.
        EXPECT_FALSE(again->pending.has_value()) << v;
        EXPECT_EQ(again->current[0], record.entries[0].temporary) << v;
    }
}

TEST_F(JournalStorage, AppendIntoAReplacedPlanFolderFails) {
    MaintenanceJournal journal = MaintenanceJournal::create(*root, record);
    // The open journal still refers to the folder that was moved away, while its old name now
    // leads to a new, empty one. The append must notice this instead of writing into either.
    std::filesystem::rename(folder / plan(), folder / "moved");
    folder.mkdir(plan());
    EXPECT_EQ(failureOf([&] { journal.append(firstIntent()); }), "maintenance:changed");
}

TEST_F(JournalStorage, RefusedEventNeverReachesTheVolume) {
    MaintenanceJournal journal = MaintenanceJournal::create(*root, record);
    // The files do not yet carry their numbered names, so the plan cannot be complete. The event
    // is checked before the segment is made, hence no file and an unchanged digest.
    EXPECT_EQ(failureOf([&] { journal.append(JournalEvent::named("complete")); }), "maintenance:invalidRecord");
    EXPECT_FALSE(folder.exists(plan("events-00000000.jsonl")));
    EXPECT_EQ(journal.digest, sha256Hex(folder.read(plan("record.json"))));
}

TEST_F(JournalStorage, AppendOnAJournalLoadedForReadingFails) {
    { MaintenanceJournal::create(*root, record); }
    // Opened without a device number, unlike the fixture's root, so it may be read but not written
    // through.
    const SafeDirectory readOnly(folder.path());
    MaintenanceJournal journal = *MaintenanceJournal::load(readOnly);
    EXPECT_EQ(failureOf([&] { journal.append(firstIntent()); }), "Write target was not validated.");
    EXPECT_EQ(failureOf([&] { MaintenanceJournal::create(readOnly, record); }), "Write target was not validated.");
}

// System-call failures at chosen calls: every failure leaves the in-memory state as it
// was, and what is on the volume still loads.
TEST_F(JournalStorage, FailedCallsDuringAppendLeaveTheJournalUnchanged) {
    struct Case {
        sys::Call call;
        int occurrence; // 1-based among calls of that kind during the append
        std::string failure;
    };
    // The three flushes of a first append come in the order new segment, plan folder, line. The
    // occurrence picks one of them, counting only calls of the same kind.
    const std::vector<Case> cases = {
        {sys::Call::fsync, 1, "Could not flush file changes to the device."}, // new segment
        {sys::Call::fsync, 2, "Could not flush file changes to the device."}, // plan folder
        {sys::Call::write, 1, "Cannot write file; the operation is incomplete."},
        {sys::Call::fsync, 3, "Could not flush file changes to the device."}, // the line
        {sys::Call::openat, 1, "File access failed"},
    };
    for (const auto& c : cases) {
        // Every case gets a volume and journal of its own, since a failed append may leave a
        // segment behind that would shift the counts of the next case.
        ScratchFolder scratch;
        scratch.mkdir("Album");
        scratch.write("Album/a.mp3", "first file");
        const SafeDirectory target = testing::openWriteRoot(scratch);
        const MaintenanceRecord plan = testing::planFor(target, {"a.mp3"});
        MaintenanceJournal journal = MaintenanceJournal::create(target, plan);
        const std::string digest = journal.digest;
        const std::int64_t bytes = journal.bytes;
        int seen = 0;
        std::string failure;
        {
            sys::ScopedFaultHook hook([&](sys::Call call) {
                // The count rises only on a matching call, and just the chosen occurrence fails;
                // earlier and later ones go through.
                return call == c.call && ++seen == c.occurrence ? EIO : 0;
            });
            failure = failureOf([&] {
                journal.append(JournalEvent::intent(0, plan.entries[0].from, plan.entries[0].temporary,
                                                    plan.entries[0].fingerprint));
            });
        }
        // Only the beginning is compared, as the text for a failed open goes on after these words.
        EXPECT_TRUE(failure.starts_with(c.failure)) << sys::callName(c.call) << c.occurrence << ": " << failure;
        EXPECT_EQ(journal.digest, digest);
        EXPECT_EQ(journal.bytes, bytes);
        EXPECT_FALSE(journal.pending.has_value());
        // The hook's block has ended, so this load runs without injected errors and judges only
        // what the append left on the volume.
        EXPECT_EQ(failureOf([&] { MaintenanceJournal::load(target); }), "") << sys::callName(c.call);
    }
}

TEST_F(JournalStorage, FailedFlushWhileCreating) {
    int seen = 0;
    std::string failure;
    {
        // The first flush succeeds and the second fails, which stops the creation partway.
        sys::ScopedFaultHook hook([&](sys::Call call) { return call == sys::Call::fsync && ++seen == 2 ? EIO : 0; });
        failure = failureOf([&] { MaintenanceJournal::create(*root, record); });
    }
    EXPECT_EQ(failure, "Could not flush file changes to the device.");
    // Whatever an interrupted creation left behind, the folder still loads and a new plan can be made.
    EXPECT_EQ(failureOf([&] { MaintenanceJournal::load(*root); }), "");
    MaintenanceJournal::create(*root, record);
}

} // namespace
} // namespace usbmelodrift
