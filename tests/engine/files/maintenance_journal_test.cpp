/*
 * Replays lists of journal events on a MaintenanceJournal and checks which next event it takes in
 * each state. A two-entry plan supplies the paths and fingerprints, small builders turn them into
 * events for entry 0, and journalAfter() feeds a history to a new journal. The large table tries
 * one more event on such a state, through apply() and again through check(), and compares
 * snapshots to see that a refusal or a mere check leaves the journal as it was. The later tests
 * follow a file through a whole renaming and its undo, and cover a plan without changes and the
 * comparison of fingerprints.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/files/maintenance_journal.hpp"
#include "engine/foundation/core_failure.hpp"
#include "tests/engine/files/journal_fixture.hpp"

namespace usbmelodrift {
namespace {

using testing::kToken;

// Both entries share this digest, so their inodes (10 and 11) and sizes (100 and 200) are what
// tell their fingerprints apart.
const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Entry 0 moves (a.mp3 -> 000001_QLX_a.mp3); entry 1 keeps its name.
MaintenanceRecord plan() {
    MaintenanceRecord record;
    record.token = kToken;
    record.rootIdentity = FileIdentity{5, 2};
    // Temporary and undo names are built from the token and the entry's index, inside the file's
    // own folder. Entry 1 has equal from and to paths, so a history can reach "complete" with
    // moves of entry 0 alone.
    record.entries = {
        {"Album/a.mp3", "Album/000001_QLX_a.mp3", "Album/" + maintenanceTemporaryName(kToken, 0),
         "Album/" + maintenanceUndoName(kToken, 0), Fingerprint{FileIdentity{5, 10}, 100, kDigest}},
        {"Album/000002_QLX_b.mp3", "Album/000002_QLX_b.mp3", "Album/" + maintenanceTemporaryName(kToken, 1),
         "Album/" + maintenanceUndoName(kToken, 1), Fingerprint{FileIdentity{5, 11}, 200, kDigest}},
    };
    return record;
}

// Must stay below kDigest and above the histories: objects at namespace scope are initialised in
// the order they stand in the file, plan() reads kDigest, and the histories read A.
const MaintenanceRecord kPlan = plan();
// A and B refer into the vector of kPlan; they stay valid because kPlan is const, so its entries
// are never moved or erased.
const auto& A = kPlan.entries[0];
const auto& B = kPlan.entries[1];

// Works on its own copy, so the plan's fingerprint keeps its inode and only the returned one
// differs.
Fingerprint withInode(Fingerprint fingerprint, std::uint64_t inode) {
    fingerprint.identity.inode = inode;
    return fingerprint;
}

// Events of entry 0 with the fingerprint the journal holds at each step of the
// table (the inode stays 10 unless a row says otherwise).
JournalEvent intent0(const std::string& from, const std::string& to, std::uint64_t inode = 10) {
    return JournalEvent::intent(0, from, to, withInode(A.fingerprint, inode));
}
JournalEvent done0(const std::string& to, std::uint64_t inode = 10) {
    return JournalEvent::done(0, to, withInode(A.fingerprint, inode));
}
JournalEvent resolved0(const std::string& to) { return JournalEvent::resolved(0, to, A.fingerprint); }
JournalEvent named(const char* name) { return JournalEvent::named(name); }

// Histories that lead to the states of the table.
const std::vector<JournalEvent> kFresh = {};
// An intent without an outcome: the journal still has it pending, and the file counts as being at
// its old name.
const std::vector<JournalEvent> kPendingForward = {intent0(A.from, A.temporary)};
// The "done" settles the intent, so the next step may start from the temporary name.
const std::vector<JournalEvent> kAtTemporary = {intent0(A.from, A.temporary), done0(A.temporary)};
// A forward renaming takes two steps, from -> temporary -> to, each an intent followed by its
// outcome. "complete" is accepted only after the second outcome, when entry 0 is at its target as
// entry 1 has been from the start.
const std::vector<JournalEvent> kComplete = {intent0(A.from, A.temporary), done0(A.temporary),
                                             intent0(A.temporary, A.to), done0(A.to), named("complete")};
const std::vector<JournalEvent> kRestoringFromComplete = {intent0(A.from, A.temporary), done0(A.temporary),
                                                          intent0(A.temporary, A.to), done0(A.to),
                                                          named("complete"), named("restoring")};
// No file has moved yet, so every entry is still at its old name when the restore begins.
const std::vector<JournalEvent> kRestoringAtFrom = {named("restoring")};
// The renaming stopped halfway: the file goes from its temporary name to its undo name without
// ever having reached its target.
const std::vector<JournalEvent> kRestoringAtUndo = {intent0(A.from, A.temporary), done0(A.temporary),
                                                    named("restoring"), intent0(A.temporary, A.undo),
                                                    done0(A.undo)};
// With nothing moved there is nothing to undo, so "restored" may follow "restoring" at once.
const std::vector<JournalEvent> kRestored = {named("restoring"), named("restored")};

// A history must consist of acceptable events. One that is refused throws from here, outside the
// try blocks of the table, and so fails the test instead of passing for the refusal a row expects.
MaintenanceJournal journalAfter(const std::vector<JournalEvent>& history) {
    MaintenanceJournal journal(kPlan, SafeDirectory("/tmp"), "{}");
    for (const auto& event : history) journal.apply(event);
    return journal;
}

// The parts of a journal that an event can change, taken as values so that they can be compared
// after the journal has moved on. Of a pending intent it keeps only whether there is one.
struct Snapshot {
    std::vector<std::string> current;
    std::vector<Fingerprint> fingerprints;
    bool pending;
    std::string state;
    bool restoring;
    bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(const MaintenanceJournal& journal) {
    return {journal.current, journal.fingerprints, journal.pending.has_value(), journal.state, journal.restoring};
}

TEST(MaintenanceJournalStateMachine, FreshJournal) {
    const MaintenanceJournal journal = journalAfter(kFresh);
    EXPECT_EQ(journal.current, (std::vector<std::string>{A.from, B.from}));
    EXPECT_EQ(journal.state, "incomplete");
    EXPECT_FALSE(journal.pending || journal.restoring || journal.writer);
    // The digest and the byte count start from the text handed to the constructor, here the two
    // bytes "{}", before any event is added.
    EXPECT_EQ(journal.digest, sha256Hex(std::string_view("{}")));
    EXPECT_EQ(journal.bytes, 2);
    EXPECT_EQ(journal.segments, 0);
}

// Each row brings a journal into a state by its history, then offers one event and says whether it
// is taken. A new event name or a changed rule needs rows here for the states that accept it as
// well as for those that refuse it.
TEST(MaintenanceJournalStateMachine, TableOfStatesAndEvents) {
    struct Case {
        const char* name;
        std::vector<JournalEvent> history;
        JournalEvent event;
        bool accepted;
        std::string stateAfter; // when accepted
    };
    // An intent must carry the fingerprint the journal holds: inode 99 instead of 10, or size 101
    // instead of 100, is refused. An outcome may bring a new inode, as 77 does, but not another
    // size or device. "done" has to name the intent's target, while "resolved" may name either
    // end, since it can also say that the rename did not happen.
    const std::vector<Case> cases = {
        // forward intents
        {"intent from to temporary", kFresh, intent0(A.from, A.temporary), true, "incomplete"},
        {"intent temporary to to, file still at from", kFresh, intent0(A.temporary, A.to), false, ""},
        {"intent of an unchanged file", kFresh,
         JournalEvent::intent(1, B.from, B.temporary, B.fingerprint), false, ""},
        {"intent straight to the target", kFresh, intent0(A.from, A.to), false, ""},
        {"intent whose inode differs", kFresh, intent0(A.from, A.temporary, 99), false, ""},
        {"intent whose size differs", kFresh,
         JournalEvent::intent(0, A.from, A.temporary, Fingerprint{FileIdentity{5, 10}, 101, kDigest}), false, ""},
        {"intent index -1", kFresh, JournalEvent::intent(-1, A.from, A.temporary, A.fingerprint), false, ""},
        {"intent index past the end", kFresh, JournalEvent::intent(2, A.from, A.temporary, A.fingerprint), false,
         ""},
        {"intent without fingerprint", kFresh, JournalEvent{"intent", 0, A.from, A.temporary, std::nullopt},
         false, ""},
        {"intent without index", kFresh, JournalEvent{"intent", std::nullopt, A.from, A.temporary, A.fingerprint},
         false, ""},
        {"second intent while one is pending", kPendingForward, intent0(A.from, A.temporary), false, ""},
        {"intent temporary to to", kAtTemporary, intent0(A.temporary, A.to), true, "incomplete"},
        {"undo intent while not restoring", kAtTemporary, intent0(A.temporary, A.undo), false, ""},
        // outcomes
        {"done at the intent's to, new inode", kPendingForward, done0(A.temporary, 77), true, "incomplete"},
        {"done at the intent's from", kPendingForward, done0(A.from), false, ""},
        {"done at another path", kPendingForward, done0(A.to), false, ""},
        {"done for another index", kPendingForward, JournalEvent::done(1, A.temporary, B.fingerprint), false, ""},
        {"done with another size", kPendingForward,
         JournalEvent::done(0, A.temporary, Fingerprint{FileIdentity{5, 10}, 1, kDigest}), false, ""},
        {"done with another device", kPendingForward,
         JournalEvent::done(0, A.temporary, Fingerprint{FileIdentity{6, 10}, 100, kDigest}), false, ""},
        {"done without pending", kFresh, done0(A.temporary), false, ""},
        {"resolved at the intent's to", kPendingForward, resolved0(A.temporary), true, "incomplete"},
        {"resolved at the intent's from", kPendingForward, resolved0(A.from), true, "incomplete"},
        {"resolved elsewhere", kPendingForward, resolved0(A.undo), false, ""},
        {"resolved without pending", kFresh, resolved0(A.from), false, ""},
        // restoring
        {"restoring while pending", kPendingForward, named("restoring"), false, ""},
        {"restoring when fresh", kFresh, named("restoring"), true, "incomplete"},
        {"restoring after complete", kComplete, named("restoring"), true, "incomplete"},
        {"restoring twice", kRestoringAtFrom, named("restoring"), true, "incomplete"},
        {"undo intent from from", kRestoringAtFrom, intent0(A.from, A.undo), false, ""},
        {"undo intent from to", kRestoringFromComplete, intent0(A.to, A.undo), true, "incomplete"},
        {"undo intent from temporary", {intent0(A.from, A.temporary), done0(A.temporary), named("restoring")},
         intent0(A.temporary, A.undo), true, "incomplete"},
        {"forward intent while restoring", kRestoringAtFrom, intent0(A.from, A.temporary), false, ""},
        {"back from undo to from", kRestoringAtUndo, intent0(A.undo, A.from), true, "incomplete"},
        {"undo to to while restoring", kRestoringAtUndo, intent0(A.undo, A.to), false, ""},
        // complete
        {"complete with a file at its from", kFresh, named("complete"), false, ""},
        {"complete with a file at its temporary", kAtTemporary, named("complete"), false, ""},
        {"complete while pending", kPendingForward, named("complete"), false, ""},
        {"complete while restoring",
         std::vector<JournalEvent>{intent0(A.from, A.temporary), done0(A.temporary), intent0(A.temporary, A.to),
                                   done0(A.to), named("restoring")},
         named("complete"), false, ""},
        {"intent after complete", kComplete, intent0(A.to, A.undo), false, ""},
        {"done after complete", kComplete, done0(A.to), false, ""},
        {"resolved after complete", kComplete, resolved0(A.to), false, ""},
        // restored
        {"restored without restoring", kFresh, named("restored"), false, ""},
        {"restored with every file at from", kRestoringAtFrom, named("restored"), true, "restored"},
        {"restored with a file at undo", kRestoringAtUndo, named("restored"), false, ""},
        {"restoring after restored", kRestored, named("restoring"), false, ""},
        {"restored after restored", kRestored, named("restored"), false, ""},
        {"intent after restored", kRestored, intent0(A.from, A.undo), false, ""},
        // names
        {"empty name", kFresh, named(""), false, ""},
        {"upper-case name", kFresh, named("INTENT"), false, ""},
        {"unknown name", kFresh, named("finished"), false, ""},
    };
    for (const auto& c : cases) {
        // Every row gets a new journal, so an accepted event cannot leak into the next row.
        MaintenanceJournal journal = journalAfter(c.history);
        const Snapshot before = snapshot(journal);
        bool accepted = true;
        std::string message;
        try {
            journal.apply(c.event);
        } catch (const CoreFailure& failure) {
            accepted = false;
            message = failure.message;
        }
        EXPECT_EQ(accepted, c.accepted) << c.name;
        if (accepted) {
            EXPECT_EQ(journal.state, c.stateAfter) << c.name;
        } else {
            // All refusals share one message, so the row's name in the output is what tells which
            // rule was at work.
            EXPECT_EQ(message, "maintenance:invalidRecord") << c.name;
            // The event has to be judged in full before anything is assigned; a path or inode
            // updated ahead of a failing test would show up here.
            EXPECT_EQ(snapshot(journal), before) << c.name << ": a refused event changed the journal";
        }
        // check() judges exactly as apply() does.
        MaintenanceJournal probe = journalAfter(c.history);
        bool checked = true;
        try {
            // The probe is a second journal because the first one may already have taken the
            // event, and would then judge it from a later state.
            probe.check(c.event);
        } catch (const CoreFailure&) {
            checked = false;
        }
        EXPECT_EQ(checked, c.accepted) << c.name;
        // Compared with a third journal that was never asked: check() must not change anything,
        // even for an event it accepts.
        EXPECT_EQ(snapshot(probe), snapshot(journalAfter(c.history))) << c.name;
    }
}

// Shows that the inode of an outcome replaces the planned one and becomes the measure for the next
// intent.
TEST(MaintenanceJournalStateMachine, OutcomesMoveTheFileAndRecordTheNewInode) {
    MaintenanceJournal journal = journalAfter(kPendingForward);
    journal.apply(done0(A.temporary, 77));
    EXPECT_EQ(journal.current[0], A.temporary);
    EXPECT_EQ(journal.fingerprints[0].identity.inode, 77u);
    EXPECT_FALSE(journal.pending);

    // The next intent must carry the inode the journal now holds.
    EXPECT_THROW(journal.apply(intent0(A.temporary, A.to, 10)), CoreFailure);
    // The refused intent above left nothing pending, so the same step with inode 77 is still
    // possible.
    journal.apply(intent0(A.temporary, A.to, 77));

    // A "resolved" at the intent's from leaves the file where it was.
    journal.apply(JournalEvent::resolved(0, A.temporary, withInode(A.fingerprint, 78)));
    EXPECT_EQ(journal.current[0], A.temporary);
    // The path stays the same, yet the inode goes from 77 to 78: a "resolved" renews the
    // fingerprint even when the file did not move.
    EXPECT_EQ(journal.fingerprints[0].identity.inode, 78u);
}

// The undo mirrors the way forward with its own name in between: to -> undo -> from. "restoring"
// has to come first, because a complete journal refuses intents.
TEST(MaintenanceJournalStateMachine, FullRenamingAndItsUndo) {
    MaintenanceJournal journal = journalAfter(kComplete);
    EXPECT_EQ(journal.state, "complete");
    EXPECT_EQ(journal.current, (std::vector<std::string>{A.to, B.to}));
    journal.apply(named("restoring"));
    journal.apply(intent0(A.to, A.undo));
    journal.apply(done0(A.undo));
    journal.apply(intent0(A.undo, A.from));
    journal.apply(done0(A.from));
    journal.apply(named("restored"));
    EXPECT_EQ(journal.state, "restored");
    // Entry 1 appears in no event; it is listed at the same path before, during and after.
    EXPECT_EQ(journal.current, (std::vector<std::string>{A.from, B.from}));
}

// Erasing entry 0 leaves the entry whose name does not change. It is at its target from the start,
// so "complete" is accepted without a single intent.
TEST(MaintenanceJournalStateMachine, PlanWithoutChangesGoesStraightToComplete) {
    MaintenanceRecord record = kPlan;
    record.entries.erase(record.entries.begin());
    MaintenanceJournal journal(record, SafeDirectory("/tmp"), "{}");
    journal.apply(named("complete"));
    EXPECT_EQ(journal.state, "complete");
}

// The device number is left out of the comparison in either mode: 77 against 5 still counts as the
// same file.
TEST(MaintenanceJournalStateMachine, SameFileComparesInodesOnlyWithStableIdentities) {
    MaintenanceJournal journal = journalAfter(kFresh);
    const Fingerprint moved = withInode(A.fingerprint, 99);
    Fingerprint otherDevice = A.fingerprint;
    otherDevice.identity.device = 77;
    EXPECT_TRUE(journal.sameFile(A.fingerprint, A.fingerprint));
    EXPECT_TRUE(journal.sameFile(A.fingerprint, otherDevice));
    EXPECT_FALSE(journal.sameFile(A.fingerprint, moved));
    // With volatile identities the inode stops counting too, so 99 against 10 now matches, while
    // the size below must still agree.
    journal.record.volatileIDs = true;
    EXPECT_TRUE(journal.sameFile(A.fingerprint, moved));
    Fingerprint resized = A.fingerprint;
    resized.size = 1;
    EXPECT_FALSE(journal.sameFile(A.fingerprint, resized));
}

} // namespace
} // namespace usbmelodrift
