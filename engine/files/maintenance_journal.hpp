#pragma once

// The in-memory journal of one plan folder: the plan, where each file of the plan
// is now and what it is, the one rename that may be under way, and how far the
// renaming or its undoing got. Every event passes apply(), both when the loader
// replays the volume's lines and right after append() has put a new line on the
// volume; a journal that apply() refuses is unusable ("maintenance:invalidRecord").
//
// Storage (maintenanceFolder, create, load, append) is in journal_storage.cpp; the
// journaled rename, the root check and the settling of an interrupted rename are in
// journaled_rename.cpp.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/files/maintenance_record.hpp"
#include "engine/foundation/fingerprint.hpp"
#include "engine/foundation/records.hpp"
#include "engine/foundation/safe_directory.hpp"

namespace usbmelodrift {

class OperationContext;

class MaintenanceJournal final {
public:
    // A fresh journal of a plan folder: every file at its `from`, nothing pending,
    // "incomplete", chain head sha256Hex(recordData), `bytes` its size, no segment.
    MaintenanceJournal(MaintenanceRecord record, SafeDirectory directory,
                       std::string_view recordData);

    MaintenanceJournal(MaintenanceJournal&&) = default;
    MaintenanceJournal& operator=(MaintenanceJournal&&) = default;
    MaintenanceJournal(const MaintenanceJournal&) = delete;
    MaintenanceJournal& operator=(const MaintenanceJournal&) = delete;

    MaintenanceRecord record;
    SafeDirectory directory;              // the plan folder
    std::vector<std::string> current;     // where each entry's file is now
    std::vector<Fingerprint> fingerprints; // what each entry's file is now
    std::optional<JournalEvent> pending;  // an intent awaiting its outcome
    std::string state;                    // "incomplete", "complete", "restored"
    bool restoring = false;
    std::string digest;                   // chain head
    std::int64_t segments = 0;
    std::int64_t bytes = 0;
    std::optional<SafeFD> writer;         // the segment this journal appends to

    // In memory for the one operation that holds this journal, never stored:
    // the name keys of each folder it renames in ("" for the root, else "Live/"),
    // listed at its first rename there and kept current by every rename it makes;
    std::map<std::string, FolderNameKeys> nameKeys;
    // and, per entry, a status stamp under which the file is known to be what
    // `fingerprints` records (filled by the apply and the restore from their first
    // check of each file; empty for a journal loaded from the volume, whose files are
    // all hashed).
    std::vector<std::optional<StatusStamp>> stamps;

    // The state machine. Fails with "maintenance:invalidRecord" and changes nothing
    // when the event is not accepted in the current state.
    void apply(const JournalEvent& event);
    // The same judgement without the change: fails exactly when apply() would.
    void check(const JournalEvent& event) const;

    // ---- storage (journal_storage.cpp) ---------------------------------------

    // The root's ".usb-melodrift-maintenance", created with its "format" when
    // missing and `create` is set; nullopt when missing and not `create`.
    static std::optional<SafeDirectory> maintenanceFolder(const SafeDirectory& root, bool create);

    // The journal of the newest plan folder that is ready, every stored event
    // replayed through the chain and apply(); nullopt when there is none.
    static std::optional<MaintenanceJournal> load(const SafeDirectory& root);

    // Validates the record, then writes a new plan folder with "record.json" and
    // "ready" below the write-bound root. The journal has no segment yet.
    static MaintenanceJournal create(const SafeDirectory& root, const MaintenanceRecord& record);

    // Puts one event line on the volume (a new segment at the first append of this
    // object), flushes it, then applies the event.
    void append(const JournalEvent& event);

    // The plan folder's name in the maintenance folder: "%08d-" + token.
    // "maintenance:journalTooLarge" for a number that does not fit eight digits.
    static std::string planFolderName(std::int64_t number, std::string_view token);

    // ---- journal steps (journaled_rename.cpp) --------------------------------

    // Renames the file of entry `index` from where it is now to `to` (relative to
    // the root): proves the file, checks that `to` is free, logs the intent,
    // renames with verification, proves the moved file and logs the outcome.
    void rename(std::int64_t index, const std::string& to, const SafeDirectory& root,
                OperationContext& context);

    // Proves that `root` is the folder the plan was made for, on the same volume.
    // "maintenance:changed", "Cannot inspect the open file.".
    void checkRoot(const SafeDirectory& root, const Drive& drive);

    // Settles an intent left without its outcome: finds the file under whichever
    // of the intent's two names holds it and logs "resolved" there. The file keeps
    // the stamp taken around that hash, as hashKeepingStamp says.
    void resolvePending(const SafeDirectory& root, OperationContext& context);

    // Fingerprints the open file of entry `index` (single link required) and keeps in
    // `stamps`[index] the status read just before the hash when the file still shows
    // it after, so that this operation's renames need not read the file again. It is
    // kept whatever its age: one that `settleTime` does not call settled is kept as
    // settled at once (a settle time of 0), although a file changed within one tick
    // of the clock of its last change could keep that status, so it must never spare
    // a final check its read. Returns the fingerprint and the stamp as `settleTime`
    // judges it: whether it is settled says whether the kept stamp may do that too.
    std::pair<Fingerprint, StatusStamp> hashKeepingStamp(const SafeFD& file, std::size_t index,
                                                         std::chrono::system_clock::duration settleTime,
                                                         OperationContext& context);

    // What the file of entry `index` is now, at `current`[index] below the root:
    // the recorded size and digest with the measured identity when the entry's
    // stamp still proves it unchanged, else its fingerprint (single link required).
    Fingerprint fingerprintNow(const SafeDirectory& root, std::size_t index,
                               OperationContext& context);

    // True when `measured` is the file `recorded` describes: same size and SHA-256
    // and, unless the plan's volatileIDs, same inode. Devices are not compared.
    bool sameFile(const Fingerprint& recorded, const Fingerprint& measured) const;

private:
    // How many entries are not at their `to` and not at their `from` path, kept by
    // apply(), so that "complete" and "restored" are judged without a walk over
    // every entry: a journal may repeat them hundreds of thousands of times.
    std::size_t awayFromTarget = 0;
    std::size_t awayFromOrigin = 0;
};

} // namespace usbmelodrift
