#pragma once

// The in-place renaming of a folder on a USB volume: the preview that plans,
// fingerprints and caches a renaming under a fresh token, and the apply that proves
// nothing changed since and renames every changed file in two journaled phases
// (each to its temporary name, then each to its target name), so that an
// interruption at any point can be undone by restoreMaintenance.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/files/maintenance_record.hpp"
#include "engine/foundation/fingerprint.hpp"
#include "engine/foundation/records.hpp"

namespace usbmelodrift {

class FileEngine;
class OperationContext;
class SafeDirectory;

// One previewed plan in FileEngine::plans.
struct CachedMaintenance {
    std::string root;                        // the root's path as opened at the preview
    MaintenanceRecord record;                // the complete plan
    std::optional<std::string> priorVersion; // "<plan folder path>:<chain head>", or absent
    // Per entry, what fstat said of the file just before the preview hashed it: the
    // apply takes a file whose settled stamp still holds as the one the preview
    // proved, without reading it again.
    std::vector<StatusStamp> stamps;
};

// Plans the renaming of every audio file below `arguments.sourceRoot` into the order
// of `arguments.trackPaths` (which must be exactly the folder's audio files), checks
// it, and replaces the engine's plan cache with it. Writes nothing.
// "operation:cancelled", "maintenance:recoveryRequired", "maintenance:trackLimit",
// "maintenance:changed", nameClashMessage(), "maintenance:collision", and the
// failures of the operations it calls.
MaintenancePlan previewMaintenance(FileEngine& engine, const MaintenanceArguments& arguments,
                                   OperationContext& context);

// Takes the plan out of the cache (it is consumed whatever happens), proves folder,
// volume, journal, listing and fingerprints unchanged, then renames under a new plan
// folder of the journal and ends with the final verification.
// "maintenance:stalePlan", "operation:cancelled", "maintenance:changed",
// "maintenance:collision", and the failures of the operations it calls.
MaintenanceResult applyMaintenance(FileEngine& engine, const ApplyArguments& arguments,
                                   OperationContext& context);

// Refuses a foreign entry on a target name (ignoring case and canonical composition)
// with "maintenance:collision", and any existing entry on a temporary or undo name with
// the folder layer's "The destination already contains an output name. Existing files
// will not be replaced.". Writes nothing.
void checkCollisions(const SafeDirectory& root,
                     const std::vector<MaintenanceRecord::Entry>& entries);

// The preview's refusal of two selected files whose paths (relative to the root)
// share one name key, the earlier one first: "The names of two files differ only in
// letter case or accent encoding: “<first>” and “<second>”. Rename one of them before
// saving a new order."
std::string nameClashMessage(const std::string& first, const std::string& second);

// A new random plan token: a version-4 UUID as 36 upper-case characters.
std::string makePlanToken();

// True for the Linux type names of file systems without stable inode numbers, as the
// volume policy reports them: "msdos", "fat32", "vfat", "exfat" (whole, lower-cased).
bool hasVolatileFileIdentities(const std::string& fileSystem);

} // namespace usbmelodrift
