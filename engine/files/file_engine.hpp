#pragma once

// The owner of every operation that writes to a USB volume: the verified copy
// ("prepare"), the play-order tone copy ("diagnostic") and the journaled in-place
// renaming. The engine door holds the one instance and calls one operation at a
// time; the instance has no lock of its own.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "engine/files/write_target.hpp"
#include "engine/foundation/records.hpp"
#include "engine/foundation/volume_policy.hpp"

namespace usbmelodrift {

class OperationContext;
class SafeDirectory;

// A previewed renaming plan waiting in the plan cache. Defined by the in-place
// renaming code, which also adds the maintenance operations to FileEngine.
struct CachedMaintenance;

// The resource folder that holds "Diagnostic": the installed or build-time
// USBMELODRIFT_RESOURCE_DIR, resolved with realpath (every component is later
// opened without following links, so the stored path must hold none). Absent when
// that folder does not exist.
std::optional<std::string> defaultResourceRoot();
// defaultResourceRoot() + "/Diagnostic", resolved with realpath; absent when missing.
std::optional<std::string> defaultDiagnosticRoot();

class FileEngine {
public:
    FileEngine(std::shared_ptr<VolumePolicy> policy, std::optional<std::string> diagnosticRoot);

    FileEngine(const FileEngine&) = delete;
    FileEngine& operator=(const FileEngine&) = delete;

    const std::shared_ptr<VolumePolicy> policy;
    // Absolute, link-free path of the folder with the four play-order tones.
    const std::optional<std::string> diagnosticRoot;
    // Plan cache by plan token. Filled and drained only by the renaming preview and
    // apply; the entries are completed by the renaming code.
    std::map<std::string, std::shared_ptr<CachedMaintenance>> plans;

    // ---- verified ordered copy (verified_copy.cpp) ----
    PrepareResult prepare(const CopyArguments& arguments, OperationContext& context);
    // ---- play-order tones (tone_copy.cpp) ----
    PrepareResult diagnostic(const DiagnosticArguments& arguments, OperationContext& context);

    // ---- write targets (write_target.cpp) ----
    // Opens `path` link-proof and validates its volume with the policy; the folder
    // comes back bound to its own device. "usb_target:changed" when the path was
    // replaced while the volume was being validated; the failures of the folder
    // opening and of the policy pass through.
    WriteTarget openTarget(const std::string& path, bool checkNestedMounts);
    // The selected file's path relative to `source` (a text check that opens
    // nothing). The source path followed by "/" must be a byte-for-byte prefix:
    // "A selected file is outside the source folder."; then "Unsafe path." and
    // "Invalid audio selection." (extension, reserved marker or "._" component).
    static std::string resolveSelection(const std::string& selected, const SafeDirectory& source);

    // ---- tuning and test seams of the copy ----
    struct CopyTuning {
        // The copy writes its files one at a time in order, then makes a batch of
        // them durable together and reads each back. A batch ends after this many
        // files or once it holds this many bytes; the first batch is the first file
        // alone, so the manifest lists a proven file as early as before.
        std::size_t batchFiles = 64;
        std::uint64_t batchBytes = 64ULL << 20;
        // How a batch is made durable: absent, the copy chooses (syncfs where the
        // kernel reports write-back errors through it and the file system is not
        // served by FUSE; else a flush of each file and one of the folder). Tests
        // pin either way.
        std::optional<bool> flushWholeVolume;
        // The manifest is rewritten whole. An "in progress" rewrite (after a batch
        // was proven) happens only when the bytes copied since the last rewrite
        // reach `manifestRewriteFactor` times the manifest's size AND the time
        // since reaches that factor times what the last rewrite took, so the
        // rewrites cost at most about 1/factor of the bytes and of the time of the
        // copy at any size. It is always written after the first file, at the end
        // and on the failure path. A factor of 0 rewrites after every batch.
        std::uint64_t manifestRewriteFactor = 8;
        // Overrides the volume's allocation unit (fstatvfs) in the space estimate.
        std::optional<std::uint64_t> allocationUnit;
        // A source whose last change (status-change time) lies at least this long
        // before it was examined is proven unchanged by fstat alone (identity, size,
        // modification and status-change time all equal): any later change moves
        // its status-change time, even on file systems that keep times to 2 s.
        // A more recent source is hashed again instead, as its times could repeat
        // within one tick of the clock. Tests set 0 to reach the fstat proof.
        std::chrono::system_clock::duration sourceSettleTime = std::chrono::seconds(3);
    };
    CopyTuning copyTuning;

    // ---- tuning of the in-place renaming ----
    struct RenameTuning {
        // A file whose last status change lies at least this long before the
        // preview examined it, and whose status is unchanged at the apply, is proven
        // by fstat alone (the same rule as the copy's sourceSettleTime); any other
        // file is hashed again. Tests set 0 to reach the proof by status.
        std::chrono::system_clock::duration settleTime = std::chrono::seconds(3);
        // Whether that proof by status may be used at all: absent, it is decided from
        // the type of the renamed folder's mount (statusStampsProveContent), so on
        // FAT, exFAT, NTFS and FUSE volumes every file is hashed again. Tests pin
        // either way.
        std::optional<bool> statusProof;
    };
    RenameTuning renameTuning;

    // True when an unchanged status proves an unchanged file below `folder`: what
    // renameTuning.statusProof says, else whether the kernel's mount table shows the
    // folder's mount with a type whose change times can be trusted. False when the
    // mount cannot be found.
    bool statusProvesContent(const SafeDirectory& folder) const;

    // Hooks called at fixed points of a copy, for tests only (empty in production).
    struct CopyHooks {
        // After planning and every check, before anything is created.
        std::function<void()> afterPlanning;
        // After each chunk of file `index` (0-based) was written; `offset` is the
        // number of bytes of that file written so far.
        std::function<void(std::size_t index, std::uint64_t offset)> afterChunk;
        // After the batch holding file `index` was made durable, right before that
        // file's source is checked again and its copy read back.
        std::function<void(std::size_t index)> afterFlush;
        // After every file was copied and before the final verification pass.
        std::function<void()> beforeFinalPass;
    };
    CopyHooks copyHooks;

    // What the last copy wrote of its manifest (for the benchmark and tests).
    struct CopyStatistics {
        std::uint64_t manifestWrites = 0;
        std::uint64_t manifestBytes = 0;
        std::chrono::steady_clock::duration manifestTime{};
        std::uint64_t batches = 0;
        bool flushedWholeVolume = false;
    };
    CopyStatistics lastCopyStatistics;
};

} // namespace usbmelodrift
