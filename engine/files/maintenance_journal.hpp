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
#include <vector>

#include "engine/files/maintenance_record.hpp"
#include "engine/foundation/fingerprint.hpp"
#include "engine/foundation/records.hpp"
#include "engine/foundation/safe_directory.hpp"

namespace usbmelodrift {

class OperationContext;

// A status stamp under which an operation knows a file of its journal to be what the
// journal records, so that its renames need not read the file again.
struct HeldStamp {
    StatusStamp status;
    // Whether it may also spare the final check its read: only where the volume's
    // change times prove content, the stamp was settled when it was taken (see
    // StatusStamp) and no rename of ours has moved the file since. Any other stamp
    // rests on a status that a file changed within one tick of its clock, or rewritten
    // with its times put back (on any volume, during our own rename), could keep.
    bool lasting = false;
};

// An operation's hash of a file and the stamp kept around it (see hashKeepingStamp).
struct FirstHash {
    Fingerprint fingerprint;
    std::optional<HeldStamp> stamp;
};

// Fingerprints an open file (single link required) and keeps the status read just
// before the hash when the file still shows it after, whatever its age: one that
// `settleTime` does not call settled is kept as settled at once (a settle time of 0),
// so that the operation's renames need not read the file again. The stamp lasts (see
// HeldStamp) only when `statusProves` and `settleTime` calls it settled. Every hash
// taken once a renaming runs passes a settle time of 0 and `statusProves` false: its
// stamp spares the steps that follow a read and never lasts.
FirstHash hashKeepingStamp(const SafeFD& file, std::chrono::system_clock::duration settleTime, bool statusProves,
                           OperationContext& context);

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
    // and, per entry, the stamp this operation holds for the file (filled by the apply
    // and the restore from their first check of each file and kept current by their
    // renames; empty for a journal loaded from the volume, whose files are all hashed).
    std::vector<std::optional<HeldStamp>> stamps;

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
    // renames with verification, proves the moved file and logs the outcome. Each
    // look relies on the stamp the entry holds or the one kept around the last hash,
    // so a file is hashed here only when its status moved since; the entry then
    // holds the moved file's stamp, which never lasts.
    void rename(std::int64_t index, const std::string& to, const SafeDirectory& root,
                OperationContext& context);

    // Proves that `root` is the folder the plan was made for, on the same volume.
    // "maintenance:changed", "Cannot inspect the open file.".
    void checkRoot(const SafeDirectory& root, const Drive& drive);

    // Settles an intent left without its outcome: finds the file under whichever
    // of the intent's two names holds it and logs "resolved" there. The file keeps
    // the stamp taken around that hash, which never lasts (see hashKeepingStamp).
    void resolvePending(const SafeDirectory& root, OperationContext& context);

    // Holds `stamp` for entry `index` (nothing: holds none).
    void holdStamp(std::size_t index, std::optional<HeldStamp> stamp);

    // Drops every stamp that does not last, before the final check: what it calls
    // verified rests on no other stamp.
    void dropStampsThatDoNotLast();

    // What the file of entry `index` is now, at `current`[index] below the root:
    // the recorded size and digest with the measured identity when the entry's
    // stamp still proves it unchanged, else its fingerprint (single link required),
    // and the entry then holds the stamp taken around that hash, which never lasts
    // (see hashKeepingStamp), or none.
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
