#pragma once

// The state of a folder's newest in-place renaming, its undoing, and the final
// verification that closes an apply ("complete") or a restore ("restored").
// Status and restore use no state of the FileEngine beyond its volume policy and
// target opening; they change the disk only through the journal.

#include "engine/foundation/records.hpp"

namespace usbmelodrift {

class FileEngine;
class MaintenanceJournal;
class OperationContext;
class SafeDirectory;

// The journal state of the folder: {"none", false, absent} without a journal, else
// {state, state != "restored", plan folder path}. The folder is opened for reading
// only; when the policy accepts it, the scope guard runs (without cancellation); a
// policy refusal is ignored. A damaged journal is a failure, not a state.
// `context` is accepted for a uniform operation signature; the status cannot be
// cancelled.
MaintenanceStatus maintenanceStatus(FileEngine& engine, const SourceArguments& arguments,
                                    OperationContext& context);

// Undoes the newest renaming of the folder, whether it completed or stopped at any
// point (an interrupted restore included): settles a pending intent, verifies every
// file, refuses foreign files on original names, then moves every moved file to its
// undo name and then to its original name, each through the journal, and closes
// with the final verification. filesRenamed counts the entries whose names differ.
// "operation:cancelled", "maintenance:nothingToRestore", "maintenance:changed",
// "maintenance:collision", and the failures of the operations it calls.
MaintenanceResult restoreMaintenance(FileEngine& engine, const SourceArguments& arguments,
                                     OperationContext& context);

// The final verification of an apply (restore false) or a restore (restore true):
// the root's path still leads to the open root, the journal's root check passes, and
// every file is where and what the journal says (size, SHA-256, and the inode unless
// the plan's volatileIDs), hashed unless the stamp the operation holds for it lasts
// (see HeldStamp; every other stamp is dropped first); then appends "complete" or
// "restored".
// "operation:cancelled", "usb_target:changed", "maintenance:changed", and the
// failures of the root check and the append.
void finishMaintenance(const SafeDirectory& root, MaintenanceJournal& journal, const Drive& drive,
                       bool restore, OperationContext& context);

} // namespace usbmelodrift
