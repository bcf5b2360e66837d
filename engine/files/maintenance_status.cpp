#include "engine/files/maintenance_status.hpp"

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/files/file_engine.hpp"
#include "engine/files/maintenance_journal.hpp"
#include "engine/files/maintenance_names.hpp"
#include "engine/files/scope_guard.hpp"
#include "engine/foundation/core_failure.hpp"
#include "engine/foundation/fingerprint.hpp"
#include "engine/foundation/operation_context.hpp"
#include "engine/foundation/safe_directory.hpp"
#include "engine/foundation/unicode_text.hpp"

namespace usbmelodrift {
namespace {

// Every file of the journal must be where the journal says and be what it recorded:
// size, SHA-256 and, unless the volume hands out new inode numbers, the inode.
// A file this operation still holds a proving status stamp for is not read again.
void verifyJournalFiles(const SafeDirectory& root, MaintenanceJournal& journal,
                        OperationContext& context) {
    for (std::size_t i = 0; i < journal.current.size(); ++i) {
        const Fingerprint measured = journal.fingerprintNow(root, i, context);
        if (!journal.sameFile(journal.fingerprints[i], measured)) {
            throw CoreFailure("maintenance:changed");
        }
    }
}

// A foreign entry that has taken one of the original names since the renaming, ignoring
// letter case and canonical composition, would be replaced by nothing but would make two
// names collide on case-insensitive volumes: refuse before anything moves. A file of the
// plan that sits on such a name is fine.
void checkOriginalNames(const SafeDirectory& root, const MaintenanceJournal& journal) {
    std::set<std::string> own;
    for (const std::string& path : journal.current) own.insert(nameKey(path));

    FolderKeyCache folders(root);
    for (const MaintenanceRecord::Entry& entry : journal.record.entries) {
        const std::string name = pathComponents(entry.from, false).back();
        const std::string prefix = folderPrefix(entry.from);
        for (const std::string& existing : folders.namesWithKey(prefix, nameKey(name))) {
            if (own.count(nameKey(prefix + existing)) == 0) {
                throw CoreFailure("maintenance:collision");
            }
        }
    }
}

// The restore's first check: every file must be where the journal says and be what it
// recorded, and each is hashed here but the one whose intent resolvePending has just
// settled, which is proven by the stamp taken around that hash while it still holds
// (else hashed again, keeping a stamp that never lasts). The stamp taken around each
// hash is held for the renames, and lasts as hashKeepingStamp says.
void proveEveryFile(const SafeDirectory& root, MaintenanceJournal& journal,
                    std::chrono::system_clock::duration settleTime, bool statusProves, OperationContext& context) {
    for (std::size_t i = 0; i < journal.current.size(); ++i) {
        Fingerprint measured;
        if (i < journal.stamps.size() && journal.stamps[i]) {
            measured = journal.fingerprintNow(root, i, context);
        } else {
            FirstHash first =
                hashKeepingStamp(root.openFile(journal.current[i]), settleTime, statusProves, context);
            measured = std::move(first.fingerprint);
            journal.holdStamp(i, std::move(first.stamp));
        }
        if (!journal.sameFile(journal.fingerprints[i], measured)) {
            throw CoreFailure("maintenance:changed");
        }
    }
}

} // namespace

MaintenanceStatus maintenanceStatus(FileEngine& engine, const SourceArguments& arguments,
                                    OperationContext& /*context*/) {
    const SafeDirectory root(arguments.sourceRoot);

    // A folder that is not on an acceptable USB volume still gets its status, without
    // the scope guard.
    std::optional<Drive> drive;
    try {
        drive = engine.policy->validate(arguments.sourceRoot, false);
    } catch (const CoreFailure&) {
        drive.reset();
    }
    if (drive) verifyMaintenanceScope(root, drive->mountPoint, nullptr);

    const std::optional<MaintenanceJournal> journal = MaintenanceJournal::load(root);
    if (!journal) return MaintenanceStatus{"none", false, std::nullopt};
    return MaintenanceStatus{journal->state, journal->state != "restored", journal->directory.path()};
}

void finishMaintenance(const SafeDirectory& root, MaintenanceJournal& journal, const Drive& drive,
                       bool restore, OperationContext& context) {
    context.checkCancelled();

    // The path must still lead to the folder that was worked on.
    {
        const SafeDirectory reopened(root.path());
        if (reopened.fd().identity() != root.fd().identity()) {
            throw CoreFailure("usb_target:changed");
        }
    }
    journal.checkRoot(root, drive);
    journal.dropStampsThatDoNotLast();
    verifyJournalFiles(root, journal, context);

    context.checkCancelled();
    journal.append(JournalEvent::named(restore ? "restored" : "complete"));
}

MaintenanceResult restoreMaintenance(FileEngine& engine, const SourceArguments& arguments,
                                     OperationContext& context) {
    context.checkCancelled();
    const WriteTarget target = engine.openTarget(arguments.sourceRoot, true);
    const SafeDirectory& root = target.folder;
    verifyMaintenanceScope(root, target.drive.mountPoint, &context);

    std::optional<MaintenanceJournal> loaded = MaintenanceJournal::load(root);
    if (!loaded || loaded->state == "restored") throw CoreFailure("maintenance:nothingToRestore");
    MaintenanceJournal& journal = *loaded;

    journal.checkRoot(root, target.drive);

    // Each file is read twice at most: once before anything moves (here, or by the
    // settling of a pending intent) and once by the final check after the last
    // rename, and once more for each time its status moves during the restore while
    // its bytes do not (a chmod, a touch): every hash taken here and by the renames
    // keeps the stamp taken around it for the steps that follow (see
    // MaintenanceJournal::rename). The renames in between rely on the status stamp
    // taken around that first hash, in this restore, whatever its age; a journal loaded
    // from the volume holds no stamp. That is sound because what the restore calls
    // verified does not rest on it: the final check hashes again every file the restore
    // renamed (our own rename moved the change time its stamp rests on) and every file
    // whose stamp proves nothing lasting (see HeldStamp), so a file changed at any
    // point of the restore before the final check reads it, even with its times put
    // back, fails it with "maintenance:changed" and the journal is never "restored". A
    // restore interrupted at any point starts again from the journal.
    const bool statusProves = engine.statusProvesContent(root);
    journal.resolvePending(root, context);
    proveEveryFile(root, journal, engine.renameTuning.settleTime, statusProves, context);
    checkOriginalNames(root, journal);

    journal.append(JournalEvent::named("restoring"));

    const std::vector<MaintenanceRecord::Entry>& entries = journal.record.entries;
    const auto total = static_cast<std::int64_t>(entries.size());

    // Phase 1 empties every target and temporary name of the plan, so that names the
    // renaming swapped between files never clash when phase 2 hands them back.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string& now = journal.current[i];
        if (now != entries[i].from && now != entries[i].undo) {
            journal.rename(static_cast<std::int64_t>(i), entries[i].undo, root, context);
        }
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (journal.current[i] != entries[i].from) {
            journal.rename(static_cast<std::int64_t>(i), entries[i].from, root, context);
            context.publish(FileProgress{"restoring", static_cast<std::int64_t>(i) + 1, total, 0,
                                         entries[i].from});
        }
    }

    finishMaintenance(root, journal, target.drive, true, context);

    std::int64_t renamed = 0;
    for (const MaintenanceRecord::Entry& entry : entries) {
        if (entry.from != entry.to) ++renamed;
    }
    return MaintenanceResult{root.path(), renamed, true, journal.directory.path()};
}

} // namespace usbmelodrift
