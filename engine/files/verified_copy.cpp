// The verified ordered copy ("prepare"): copies a selection one file at a time in
// selection order, proves every source before and after its copy, reads every copy
// back from the device, and keeps the copy manifest beside the outputs.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include <fcntl.h>
#include <sys/statvfs.h>

#include "engine/files/copy_manifest.hpp"
#include "engine/files/file_engine.hpp"
#include "engine/foundation/core_failure.hpp"
#include "engine/foundation/fingerprint.hpp"
#include "engine/foundation/operation_context.hpp"
#include "engine/foundation/ordering.hpp"
#include "engine/foundation/safe_directory.hpp"
#include "engine/foundation/syscalls.hpp"
#include "engine/foundation/unicode_text.hpp"

namespace usbmelodrift {

namespace {

constexpr std::size_t kChunkSize = 262144;
constexpr std::size_t kMaxFiles = 100000;
constexpr std::uint64_t kReservePerFile = 65536;
constexpr std::uint64_t kReservePerCopy = 1048576;
constexpr std::uint64_t kLargestFATFile = 4294967295ULL;
// Room in the space estimate for the failure message a failed copy's manifest adds.
constexpr std::uint64_t kManifestErrorAllowance = 4096;

// What fstat says of a source at one moment. When the source's last change lay far
// enough back (settled), any later change moves its status-change time, so an equal
// stamp taken later proves the content unchanged without reading it again.
struct SourceStamp {
    struct stat info {};
    bool settled = false;
};

SourceStamp stampOf(const SafeFD& file, std::chrono::system_clock::duration settleTime) {
    // The clock is read first, so the stamp is at least as late as `now`.
    const auto now = std::chrono::system_clock::now();
    SourceStamp stamp;
    stamp.info = file.status();
    const auto changed = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(stamp.info.st_ctim.tv_sec) +
            std::chrono::nanoseconds(stamp.info.st_ctim.tv_nsec)));
    stamp.settled = now - changed >= settleTime;
    return stamp;
}

bool sameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// True when the source still shows the stamp that `earlier` proved settled.
bool unchangedSince(const SourceStamp& earlier, const struct stat& now) {
    const struct stat& then = earlier.info;
    return earlier.settled && now.st_dev == then.st_dev && now.st_ino == then.st_ino &&
           now.st_size == then.st_size && sameTime(now.st_mtim, then.st_mtim) &&
           sameTime(now.st_ctim, then.st_ctim);
}

struct Planned {
    std::string relative;
    std::string name;
    Fingerprint fingerprint;
    SourceStamp stamp; // taken just before the fingerprint
};

bool isFAT(const std::string& fileSystem) {
    const std::string name = lowerCased(fileSystem);
    return name == "msdos" || name == "fat32" || name == "vfat";
}

std::string lastComponent(const std::string& relative) {
    const auto slash = relative.rfind('/');
    return slash == std::string::npos ? relative : relative.substr(slash + 1);
}

std::string joinPath(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

bool addChecked(std::uint64_t& total, std::uint64_t value) {
    if (value > std::numeric_limits<std::uint64_t>::max() - total) {
        return false;
    }
    total += value;
    return true;
}

void flushFileAndFolder(const SafeFD& file, const SafeDirectory& folder) {
    if (sys::fsync(file.raw()) != 0 || sys::fsync(folder.fd().raw()) != 0) {
        throw CoreFailure("Could not flush file changes to the device.");
    }
}

// Drops the file's clean cached pages so that the next read comes from the device,
// not from memory: a stick that silently loses writes must not pass as verified.
// Best effort: a file system whose own cache cannot be dropped (a FUSE daemon's)
// is still read, from wherever the kernel serves it.
void dropCachedPages(const SafeFD& file) {
    (void)sys::posix_fadvise(file.raw(), 0, 0, POSIX_FADV_DONTNEED);
}

// The volume's allocation unit, or 0 when it cannot be read.
std::uint64_t allocationUnit(const SafeDirectory& folder) {
    struct statvfs info {};
    if (sys::fstatvfs(folder.fd().raw(), &info) != 0) {
        return 0;
    }
    return info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
}

// Space one file takes: its size, rounded up to the allocation unit when that unit
// is larger than the per-file reserve (exFAT sticks of 32 GB and more use 128 KiB
// clusters), plus the per-file reserve. False on overflow.
bool addFileSpace(std::uint64_t& total, std::uint64_t size, std::uint64_t unit) {
    std::uint64_t allocated = size;
    if (unit > kReservePerFile && size % unit != 0) {
        const std::uint64_t clusters = size / unit + 1;
        if (clusters > std::numeric_limits<std::uint64_t>::max() / unit) {
            return false;
        }
        allocated = clusters * unit;
    }
    return addChecked(total, allocated) && addChecked(total, kReservePerFile);
}

CopyManifest::Entry entryFor(std::size_t index, const Planned& planned, const std::string& digest) {
    CopyManifest::Entry entry;
    entry.sequence = static_cast<std::int64_t>(index + 1);
    entry.originalRelativePath = planned.relative;
    entry.outputFile = planned.name;
    entry.sizeBytes = static_cast<std::uint64_t>(planned.fingerprint.size);
    entry.sha256 = digest;
    return entry;
}

} // namespace

PrepareResult FileEngine::prepare(const CopyArguments& arguments, OperationContext& context) {
    lastCopyStatistics = {};

    // ---- opening and argument checks ----
    context.checkCancelled();
    const SafeDirectory source(arguments.sourceRoot);
    WriteTarget target = openTarget(arguments.targetPath, false);

    std::string outputPath = target.folder.path();
    if (!arguments.folderName.empty()) {
        validateDestinationFilename(arguments.folderName);
        outputPath = joinPath(target.folder.path(), arguments.folderName);
    }
    const std::string& sourcePath = source.path();
    if (outputPath == sourcePath || outputPath.starts_with(joinPath(sourcePath, "")) ||
        sourcePath.starts_with(joinPath(outputPath, ""))) {
        throw CoreFailure("Source and destination folders must not contain each other.");
    }
    {
        const std::unordered_set<std::string> distinct(arguments.trackPaths.begin(),
                                                       arguments.trackPaths.end());
        if (arguments.trackPaths.empty() || arguments.trackPaths.size() > kMaxFiles ||
            distinct.size() != arguments.trackPaths.size()) {
            throw CoreFailure("Select between 1 and 100,000 distinct audio files.");
        }
    }

    // ---- planning ----
    const bool fat = isFAT(target.drive.fileSystem);
    std::vector<Planned> plan;
    plan.reserve(arguments.trackPaths.size());
    std::uint64_t totalSize = 0;
    for (std::size_t i = 0; i < arguments.trackPaths.size(); ++i) {
        context.checkCancelled();
        std::string relative = resolveSelection(arguments.trackPaths[i], source);
        const SafeFD file = source.openFile(relative);
        SourceStamp stamp = stampOf(file, copyTuning.sourceSettleTime);
        Fingerprint fingerprint = Fingerprint::make(file, false, context);
        std::string name = outputFileName(
            lastComponent(relative),
            arguments.numberedNames ? std::optional<std::int64_t>(static_cast<std::int64_t>(i + 1))
                                    : std::nullopt);
        validateDestinationFilename(name);
        const auto size = static_cast<std::uint64_t>(fingerprint.size);
        if (fat && size > kLargestFATFile) {
            throw CoreFailure("A file is too large for FAT32. Use an exFAT USB drive.");
        }
        if (!addChecked(totalSize, size)) {
            throw CoreFailure("Source sizes exceed the supported range.");
        }
        plan.push_back(Planned{std::move(relative), std::move(name), std::move(fingerprint), stamp});
    }

    // ---- capacity and names ----
    CopyManifest manifest;
    manifest.intendedFiles = static_cast<std::int64_t>(plan.size());
    {
        // The largest manifest this copy can write: every entry, still "incomplete",
        // plus room for a failure message.
        CopyManifest complete = manifest;
        for (std::size_t k = 0; k < plan.size(); ++k) {
            complete.files.push_back(entryFor(k, plan[k], plan[k].fingerprint.sha256));
        }
        const std::uint64_t manifestSize = complete.encoded().size() + kManifestErrorAllowance;
        const std::uint64_t unit = copyTuning.allocationUnit.value_or(allocationUnit(target.folder));
        std::uint64_t required = kReservePerCopy;
        bool fits = addFileSpace(required, manifestSize, unit);
        for (std::size_t k = 0; fits && k < plan.size(); ++k) {
            fits = addFileSpace(required, static_cast<std::uint64_t>(plan[k].fingerprint.size), unit);
        }
        if (!fits || target.drive.availableBytes < required) {
            throw CoreFailure("The USB drive does not have enough free space.");
        }
    }
    std::vector<std::string> names;
    names.reserve(plan.size() + 1);
    for (const auto& planned : plan) {
        names.push_back(planned.name);
    }
    names.emplace_back(kManifestFileName);
    {
        std::unordered_set<std::string> keys;
        for (const auto& name : names) {
            if (!keys.insert(nameKey(name)).second) {
                throw CoreFailure("Output filenames conflict, ignoring case.");
            }
        }
    }
    if (!arguments.folderName.empty()) {
        target.folder.checkNameConflicts({arguments.folderName});
    } else {
        target.folder.checkNameConflicts(names);
    }
    if (copyHooks.afterPlanning) {
        copyHooks.afterPlanning();
    }

    // ---- creation ----
    context.checkCancelled();
    const SafeDirectory output = arguments.folderName.empty()
                                     ? target.folder
                                     : target.folder.createDirectory(arguments.folderName);
    const FileIdentity outputIdentity = output.fd().identity();
    // Listed once here; every output file is created through it.
    KeyedOutputFolder outputNames(output);
    const SafeFD manifestFile = outputNames.createFile(kManifestFileName);
    const std::int32_t device = *output.writeDevice();

    using Clock = std::chrono::steady_clock;
    auto lastManifestWrite = Clock::now();
    std::uint64_t lastManifestSize = 0;
    std::uint64_t copiedSinceManifest = 0;
    // The byte forms of manifest.files, joined: each entry is encoded once, not at
    // every rewrite.
    std::string encodedFiles;
    auto rewriteManifest = [&] {
        lastManifestSize = writeManifest(manifest.encoded(encodedFiles), manifestFile, device, output);
        lastManifestWrite = Clock::now();
        copiedSinceManifest = 0;
        ++lastCopyStatistics.manifestWrites;
        lastCopyStatistics.manifestBytes += lastManifestSize;
    };
    rewriteManifest();

    // ---- copying, final verification; a failure leaves an "incomplete" manifest ----
    std::uint64_t copied = 0;
    const auto total = static_cast<std::int64_t>(plan.size());
    try {
        std::vector<unsigned char> buffer(kChunkSize);
        for (std::size_t k = 0; k < plan.size(); ++k) {
            const Planned& planned = plan[k];
            context.checkCancelled();
            const SafeFD sourceFile = source.openFile(planned.relative);
            // The source is read again only when fstat cannot prove it unchanged
            // since its fingerprint was taken.
            const SourceStamp opened = stampOf(sourceFile, copyTuning.sourceSettleTime);
            if (!unchangedSince(planned.stamp, opened.info) &&
                Fingerprint::make(sourceFile, false, context) != planned.fingerprint) {
                throw CoreFailure("Source changed after the copy preview.");
            }
            const SafeFD outputFile = outputNames.createFile(planned.name);

            StreamingSHA256 hasher;
            std::uint64_t offset = 0;
            for (;;) {
                context.checkCancelled();
                const ssize_t count = sys::pread(sourceFile.raw(), buffer.data(), buffer.size(),
                                                 static_cast<off_t>(offset));
                if (count < 0) {
                    if (errno == EINTR) {
                        continue;
                    }
                    throw CoreFailure("Cannot read the source file.");
                }
                if (count == 0) {
                    break;
                }
                const auto bytes = static_cast<std::size_t>(count);
                hasher.update(buffer.data(), bytes);
                outputFile.writeAll(
                    std::string_view(reinterpret_cast<const char*>(buffer.data()), bytes), device);
                offset += bytes;
                // A source that keeps growing would otherwise be copied without end.
                if (offset > static_cast<std::uint64_t>(planned.fingerprint.size)) {
                    throw CoreFailure("Source changed during copying.");
                }
                copied += bytes;
                copiedSinceManifest += bytes;
                context.publish(FileProgress{"copying", static_cast<std::int64_t>(k), total, copied,
                                             planned.name});
                if (copyHooks.afterChunk) {
                    copyHooks.afterChunk(k, offset);
                }
            }
            flushFileAndFolder(outputFile, output);
            if (copyHooks.afterFlush) {
                copyHooks.afterFlush(k);
            }
            const std::string digest = hasher.finishHex();
            if (offset != static_cast<std::uint64_t>(planned.fingerprint.size) ||
                digest != planned.fingerprint.sha256) {
                throw CoreFailure("Source changed during copying.");
            }
            // The copy's own digest proves what was written; this proves the source
            // was left alone while it was read, by fstat when that suffices.
            if (!unchangedSince(opened, sourceFile.status()) &&
                Fingerprint::make(sourceFile, false, context) != planned.fingerprint) {
                throw CoreFailure("Source changed during copying.");
            }

            // Read back from the device, through a new descriptor of the same file.
            const SafeFD readBack = output.openFile(planned.name);
            if (readBack.identity() != outputFile.identity()) {
                throw CoreFailure("SHA-256 verification failed; the output is incomplete.");
            }
            dropCachedPages(readBack);
            if (sha256Hex(readBack, context) != digest) {
                throw CoreFailure("SHA-256 verification failed; the output is incomplete.");
            }

            manifest.files.push_back(entryFor(k, planned, digest));
            if (!encodedFiles.empty()) {
                encodedFiles += ',';
            }
            encodedFiles += CopyManifest::encodedEntry(manifest.files.back());
            const bool due = k == 0 || copyTuning.manifestRewriteFactor == 0 ||
                             copiedSinceManifest / copyTuning.manifestRewriteFactor >= lastManifestSize ||
                             Clock::now() - lastManifestWrite >= copyTuning.manifestRewriteInterval;
            if (due) {
                rewriteManifest();
            }
            context.publish(FileProgress{"verifying", static_cast<std::int64_t>(k + 1), total, copied,
                                         planned.name});
        }

        if (copyHooks.beforeFinalPass) {
            copyHooks.beforeFinalPass();
        }
        context.checkCancelled();
        {
            const SafeDirectory again(output.path());
            if (again.fd().identity() != outputIdentity) {
                throw CoreFailure("usb_target:changed");
            }
        }
        for (const auto& entry : manifest.files) {
            const SafeFD file = output.openFile(entry.outputFile);
            const struct stat info = file.status();
            if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) != entry.sizeBytes) {
                throw CoreFailure("An output file changed before final verification.");
            }
            dropCachedPages(file);
            if (sha256Hex(file, context) != entry.sha256) {
                throw CoreFailure("An output file changed before final verification.");
            }
        }
        context.checkCancelled();
        manifest.status = "complete";
        manifest.verified = true;
        rewriteManifest();
    } catch (const CoreFailure& failure) {
        manifest.status = "incomplete";
        manifest.verified = false;
        manifest.error = failure.message;
        try {
            rewriteManifest();
        } catch (const CoreFailure&) {
            // The copy already failed; its own failure is the one to report.
        }
        throw;
    }

    PrepareResult result;
    result.outputPath = output.path();
    result.filesCopied = static_cast<std::int64_t>(manifest.files.size());
    result.bytesCopied = copied;
    result.verified = true;
    result.manifestPath = joinPath(output.path(), kManifestFileName);
    return result;
}

} // namespace usbmelodrift
