// Journals that a stick can hold but that no engine wrote: each is answered or refused
// promptly with its own text, within bounded memory.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/files/maintenance_journal.hpp"
#include "engine/files/maintenance_record.hpp"
#include "engine/foundation/ordering.hpp"
#include "engine/foundation/records_json.hpp"
#include "tests/engine/files/journal_fixture.hpp"
#include "tests/support/maintenance_fixture.hpp"

namespace usbmelodrift {
namespace {

using testing::kToken;
using testing::ScratchFolder;

const std::string kPlanFolder = std::string(".usb-melodrift-maintenance/00000000-") + kToken;

// The status text of a folder, or the text of whatever it threw.
std::string statusOrFailure(const ScratchFolder& folder) {
    testing::RenamingVolume volume(folder.path());
    try {
        const MaintenanceStatus status = volume.status(folder.path());
        return "state " + status.state;
    } catch (const std::exception& failure) {
        return failure.what();
    }
}

// Puts a plan folder with `record` (any bytes), a matching "ready" and the segment.
void writePlan(const ScratchFolder& folder, const std::string& record, const std::string& segment = "") {
    folder.mkdir(".usb-melodrift-maintenance");
    folder.write(".usb-melodrift-maintenance/format", maintenanceHeader);
    folder.mkdir(kPlanFolder);
    folder.write(kPlanFolder + "/record.json", record);
    folder.write(kPlanFolder + "/ready", sha256Hex(record));
    if (!segment.empty()) folder.write(kPlanFolder + "/events-00000000.jsonl", segment);
}

// A valid plan of `count` files that already carry their numbered names, so that it
// may be "complete" from the start.
MaintenanceRecord numberedPlan(const SafeDirectory& root, int count) {
    MaintenanceRecord record;
    record.token = kToken;
    record.rootIdentity = root.fd().identity();
    for (int i = 0; i < count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "%06d_QLX_Song.mp3", i + 1);
        MaintenanceRecord::Entry entry;
        entry.from = name;
        entry.to = name;
        entry.temporary = maintenanceTemporaryName(kToken, i);
        entry.undo = maintenanceUndoName(kToken, i);
        entry.fingerprint.identity = FileIdentity{record.rootIdentity.device, static_cast<std::uint64_t>(1000 + i)};
        entry.fingerprint.size = 1;
        entry.fingerprint.sha256 = std::string(64, '0');
        record.entries.push_back(entry);
    }
    return record;
}

TEST(HostileJournal, SixtyFourMebibytesOfOpeningBracketsAreRefusedByTheirDepth) {
    // Pins: a record of nothing but "[" took gigabytes for minutes and then failed
    // with the allocator's text.
    ScratchFolder folder;
    writePlan(folder, std::string(64u << 20, '['));
    EXPECT_EQ(statusOrFailure(folder), "Invalid JSON text: nested deeper than 32 levels.");
}

TEST(HostileJournal, HundredsOfThousandsOfChainedCompletesAreReplayedAtOnce) {
    // Pins: every repeated "complete" compared the whole plan again (10,000 entries
    // times 583,613 events), so the status took well over a minute.
    ScratchFolder folder;
    const SafeDirectory root(folder.path());
    const std::string record = encodeMaintenanceRecord(numberedPlan(root, 10'000));
    constexpr int events = 583'613;
    std::string segment;
    segment.reserve(static_cast<std::size_t>(events) * 110);
    std::string head = sha256Hex(record);
    for (int i = 0; i < events; ++i) {
        const std::string line = encodeJournalLine(JournalLine{head, JournalEvent::named("complete")});
        segment += line;
        segment += '\n';
        head = sha256Hex(line);
    }
    ASSERT_LE(record.size() + segment.size(), 64u << 20);
    writePlan(folder, record, segment);
    EXPECT_EQ(statusOrFailure(folder), "state complete");
}

} // namespace
} // namespace usbmelodrift
