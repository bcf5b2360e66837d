#include "engine/files/maintenance_plan.hpp"

#include <array>
#include <cstdio>
#include <random>
#include <set>
#include <unordered_map>
#include <utility>

#include "engine/files/file_engine.hpp"
#include "engine/files/maintenance_journal.hpp"
#include "engine/files/maintenance_names.hpp"
#include "engine/files/maintenance_status.hpp"
#include "engine/files/scope_guard.hpp"
#include "engine/foundation/core_failure.hpp"
#include "engine/foundation/fingerprint.hpp"
#include "engine/foundation/library_scan.hpp"
#include "engine/foundation/operation_context.hpp"
#include "engine/foundation/ordering.hpp"
#include "engine/foundation/safe_directory.hpp"
#include "engine/foundation/unicode_text.hpp"

namespace usbmelodrift {
namespace {

[[noreturn]] void changed() { throw CoreFailure("maintenance:changed"); }

// The journal's version: any journal activity since the preview changes it.
std::optional<std::string> journalVersion(const std::optional<MaintenanceJournal>& journal) {
    if (!journal) return std::nullopt;
    return journal->directory.path() + ":" + journal->digest;
}

// On a volume without stable inode numbers that recorded its identity, the volume
// identity (compared separately) stands in for the root folder's device and inode:
// both may change between the preview and the apply when the stick is evicted or
// plugged back. Everywhere else the folder must be the very same one.
bool sameRoot(const MaintenanceRecord& record, const FileIdentity& now) {
    if (record.volatileIDs && record.volumeID) return true;
    return now == record.rootIdentity;
}

// A file of the plan is unchanged when its size and content are; the inode counts
// unless the volume hands out new ones, and the device unless the volume identity was
// proven (the open through the write-bound root already ties it to this volume).
bool sameAsPlanned(const MaintenanceRecord& record, const Fingerprint& planned,
                   const Fingerprint& now) {
    if (planned.size != now.size || planned.sha256 != now.sha256) return false;
    if (!record.volatileIDs) return planned.identity == now.identity;
    return record.volumeID || planned.identity.device == now.identity.device;
}

std::int64_t changedCount(const std::vector<MaintenanceRecord::Entry>& entries) {
    std::int64_t count = 0;
    for (const auto& entry : entries) {
        if (entry.from != entry.to) ++count;
    }
    return count;
}

} // namespace

std::string makePlanToken() {
    std::random_device source;
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        const std::uint32_t word = source();
        for (std::size_t k = 0; k < 4; ++k) bytes[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40); // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80); // RFC 4122 variant
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string token;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) token.push_back('-');
        token.push_back(digits[bytes[i] >> 4]);
        token.push_back(digits[bytes[i] & 0x0f]);
    }
    return token;
}

std::string nameClashMessage(const std::string& first, const std::string& second) {
    return "The names of two files differ only in letter case or accent encoding: \u201c" + first +
           "\u201d and \u201c" + second + "\u201d. Rename one of them before saving a new order.";
}

bool hasVolatileFileIdentities(const std::string& fileSystem) {
    static const std::set<std::string> volatileTypes = {"msdos", "fat32", "vfat", "exfat"};
    return volatileTypes.count(lowerCased(fileSystem)) != 0;
}

void checkCollisions(const SafeDirectory& root,
                     const std::vector<MaintenanceRecord::Entry>& entries) {
    std::set<std::string> own;
    for (const auto& entry : entries) own.insert(nameKey(entry.from));

    FolderKeyCache folders(root);
    for (const auto& entry : entries) {
        // An existing entry on the target name must be one of the plan's own files.
        const std::string targetName = pathComponents(entry.to, false).back();
        const std::string targetPrefix = folderPrefix(entry.to);
        for (const std::string& existing : folders.namesWithKey(targetPrefix, nameKey(targetName))) {
            if (own.count(nameKey(targetPrefix + existing)) == 0) {
                throw CoreFailure("maintenance:collision");
            }
        }
        // Temporary and undo names must be free, whoever holds them.
        for (const std::string* path : {&entry.temporary, &entry.undo}) {
            const std::string name = pathComponents(*path, false).back();
            if (!folders.namesWithKey(folderPrefix(*path), nameKey(name)).empty()) {
                throw CoreFailure("The destination already contains an output name. "
                                  "Existing files will not be replaced.");
            }
        }
    }
}

MaintenancePlan previewMaintenance(FileEngine& engine, const MaintenanceArguments& arguments,
                                   OperationContext& context) {
    context.checkCancelled();
    const WriteTarget target = engine.openTarget(arguments.sourceRoot, true);
    const SafeDirectory& root = target.folder;
    verifyMaintenanceScope(root, target.drive.mountPoint, &context);

    const std::optional<MaintenanceJournal> journal = MaintenanceJournal::load(root);
    if (journal && journal->state == "incomplete") throw CoreFailure("maintenance:recoveryRequired");

    const ScanResult scan = scanLibrary(root.path(), context);

    const std::vector<std::string>& paths = arguments.trackPaths;
    const std::size_t n = paths.size();
    if (n == 0 || n > maximumMaintenanceFiles) throw CoreFailure("maintenance:trackLimit");
    const std::set<std::string> selected(paths.begin(), paths.end());
    if (selected.size() != n) changed();
    std::set<std::string> scanned;
    for (const Track& track : scan.tracks) scanned.insert(track.path);
    // The selection is always the whole folder tree; only its order is the user's.
    if (selected != scanned) changed();

    // The renaming tells files apart by name key, so two paths with one key (names
    // that differ only in letter case or canonical composition, which a
    // case-sensitive volume can hold side by side) cannot both be planned. Found
    // before any file is read, and named to the user.
    std::vector<std::string> froms;
    froms.reserve(n);
    std::unordered_map<std::string, std::size_t> keys;
    keys.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        froms.push_back(FileEngine::resolveSelection(paths[i], root));
        const auto [earlier, unique] = keys.emplace(nameKey(froms.back()), i);
        if (!unique) throw CoreFailure(nameClashMessage(froms[earlier->second], froms.back()));
    }

    MaintenanceRecord record;
    record.format = 1;
    record.token = makePlanToken();
    record.entries.reserve(n);
    std::vector<StatusStamp> stamps;
    stamps.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        context.checkCancelled();
        const std::string& from = froms[i];
        const auto [parent, name] = root.resolveParent(from);
        const std::string prefix = folderPrefix(from);

        const SafeFD file = root.openFile(from);
        stamps.push_back(StatusStamp::take(file, engine.renameTuning.settleTime));
        Fingerprint fingerprint = Fingerprint::make(file, true, context);

        const std::string targetName = outputFileName(name, static_cast<std::int64_t>(i) + 1);
        validateDestinationFilename(targetName);

        const auto index = static_cast<std::int64_t>(i);
        record.entries.push_back(MaintenanceRecord::Entry{
            from, prefix + targetName, prefix + maintenanceTemporaryName(record.token, index),
            prefix + maintenanceUndoName(record.token, index), std::move(fingerprint)});
        context.publish(FileProgress{"verifying", index + 1, static_cast<std::int64_t>(n), 0, from});
    }

    record.rootIdentity = root.fd().identity();
    record.volumeID = target.drive.normalizedVolumeId();
    record.volatileIDs = hasVolatileFileIdentities(target.drive.fileSystem);
    record.validate();
    checkCollisions(root, record.entries);

    MaintenancePlan plan;
    plan.token = record.token;
    plan.sourceRoot = root.path();
    plan.changedFiles = changedCount(record.entries);
    plan.entries.reserve(n);
    for (const auto& entry : record.entries) plan.entries.push_back(MaintenanceEntry{entry.from, entry.to});

    // One plan at a time: any earlier token becomes stale.
    engine.plans.clear();
    const std::string token = record.token;
    engine.plans.emplace(token, std::make_shared<CachedMaintenance>(
                                    CachedMaintenance{root.path(), std::move(record),
                                                      journalVersion(journal), std::move(stamps)}));
    return plan;
}

MaintenanceResult applyMaintenance(FileEngine& engine, const ApplyArguments& arguments,
                                   OperationContext& context) {
    // The plan is consumed whatever happens next; a retry with this token is stale.
    const auto cached = engine.plans.find(arguments.token);
    if (cached == engine.plans.end()) throw CoreFailure("maintenance:stalePlan");
    const std::shared_ptr<const CachedMaintenance> plan = cached->second;
    engine.plans.erase(cached);
    const MaintenanceRecord& record = plan->record;

    context.checkCancelled();
    const WriteTarget target = engine.openTarget(plan->root, true);
    const SafeDirectory& root = target.folder;
    verifyMaintenanceScope(root, target.drive.mountPoint, &context);

    if (!sameRoot(record, root.fd().identity())) changed();
    if (target.drive.normalizedVolumeId() != record.volumeID) changed();

    // Any journal activity since the preview, by this system or another, voids the plan.
    if (journalVersion(MaintenanceJournal::load(root)) != plan->priorVersion) changed();

    const ScanResult scan = scanLibrary(root.path(), context);
    std::set<std::string> scanned;
    for (const Track& track : scan.tracks) scanned.insert(track.relativePath);
    std::set<std::string> planned;
    for (const auto& entry : record.entries) planned.insert(entry.from);
    if (scanned != planned) changed();

    checkCollisions(root, record.entries);

    // Every file must still be what the preview proved, and each is read twice at
    // most, however recently it was written: once here and once by the final check
    // after the last rename, and once more for each time its status moves during the
    // renaming while its bytes do not (a chmod, a touch): every hash the renames take
    // keeps the stamp taken around it for the steps that follow (see
    // MaintenanceJournal::rename). Where the volume's change times prove content, a
    // file whose settled preview stamp still holds is not read here; every other file is
    // hashed, and the status stamp taken around that hash, in this apply, whatever its
    // age, spares its renames a read (see hashKeepingStamp). That is sound because
    // what the apply calls verified does not rest on it: the final check hashes again
    // every file that was renamed, since our own rename moved the change time its
    // stamp rests on, and every file whose stamp was not settled when it was taken
    // (see StatusStamp); only a file left under its name, on a volume whose change
    // times prove content, is spared by a settled stamp. On FAT, exFAT, NTFS and FUSE,
    // where a tool can rewrite a file and put its times back without moving its
    // status, it hashes every file. So a file changed at any point of the apply before
    // the final check reads it, its times put back included, fails it with
    // "maintenance:changed", and the renaming is not recorded "complete". A change made
    // after the final check has read that file is not seen: no single reading can.
    const bool statusProves = engine.statusProvesContent(root);
    std::vector<std::optional<HeldStamp>> held(record.entries.size());
    for (std::size_t i = 0; i < record.entries.size(); ++i) {
        const auto& entry = record.entries[i];
        const SafeFD file = root.openFile(entry.from);
        if (statusProves && i < plan->stamps.size() && plan->stamps[i].proves(file.status())) {
            held[i] = HeldStamp{plan->stamps[i], true};
            continue;
        }
        FirstHash first = hashKeepingStamp(file, engine.renameTuning.settleTime, statusProves, context);
        if (!sameAsPlanned(record, entry.fingerprint, first.fingerprint)) changed();
        held[i] = std::move(first.stamp);
    }

    context.checkCancelled(); // the last point at which nothing has been written

    MaintenanceJournal journal = MaintenanceJournal::create(root, record);
    journal.stamps = std::move(held);
    const auto total = static_cast<std::int64_t>(record.entries.size());
    // Every changed file leaves its old name before any file takes a new one, so a
    // target name may be another file's current name without a clash.
    for (std::size_t i = 0; i < record.entries.size(); ++i) {
        const auto& entry = record.entries[i];
        if (entry.from == entry.to) continue;
        journal.rename(static_cast<std::int64_t>(i), entry.temporary, root, context);
        context.publish(FileProgress{"renaming", static_cast<std::int64_t>(i), total, 0, entry.from});
    }
    for (std::size_t i = 0; i < record.entries.size(); ++i) {
        const auto& entry = record.entries[i];
        if (entry.from == entry.to) continue;
        journal.rename(static_cast<std::int64_t>(i), entry.to, root, context);
        context.publish(FileProgress{"renaming", static_cast<std::int64_t>(i) + 1, total, 0, entry.to});
    }

    finishMaintenance(root, journal, target.drive, false, context);
    return MaintenanceResult{root.path(), changedCount(record.entries), true, journal.directory.path()};
}

} // namespace usbmelodrift
