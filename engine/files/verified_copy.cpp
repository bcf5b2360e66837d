// The verified ordered copy ("prepare"): copies a selection one file at a time in
// selection order, proves every source before and after its copy, reads every copy
// back from the device, and keeps the copy manifest beside the outputs.
//
// Its steps: planning (every check, nothing written), creating the output folder and
// the manifest, then batch after batch copying (each file created and written in
// order) and proving (the batch made durable with as few flushes as the file system
// allows, each source checked again, each copy's cached pages dropped and its
// read-back digest compared, the proven files added to the manifest), and the final
// pass over every output. A file counts as verified only once it was proven; any
// failure after the manifest exists leaves it "incomplete" with what was proven.
//
// A copy that stops (cancelled, or failed) while it writes a file removes that file,
// which it created itself, so that nothing half-written lies on the stick under a
// name a player would play; the files of the cut batch that were written in full are
// still proven, so the manifest lists every good copy. Nothing else is removed.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>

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
// How far the read-back and the final pass read ahead of the file they hash.
constexpr std::size_t kReadAheadFiles = 16;
constexpr std::uint64_t kReadAheadBytes = 32ULL << 20;
constexpr char kFlushFailed[] = "Could not flush file changes to the device.";
constexpr char kReadBackFailed[] = "SHA-256 verification failed; the output is incomplete.";

struct Planned {
    std::string relative;
    std::string name;
    Fingerprint fingerprint;
    StatusStamp stamp; // taken just before the fingerprint
};

// A file of the current batch, copied and waiting for its proof.
struct Written {
    std::size_t index;
    SafeFD source;          // still open: checked again once the batch is durable
    StatusStamp opened;     // the source as it was when opened for copying
    FileIdentity output;    // the file that was written, for the read-back
    std::string digest;     // of the bytes read and written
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

// True where one syncfs of the output's file system makes a whole batch durable and
// reports a failed write-back: Linux does so from 5.8 on, reporting errors since
// the descriptor it is called on was opened. A FUSE file system flushes through
// syncfs only what its daemon chooses to, so there every file is flushed itself.
bool syncfsMakesDurable(const SafeDirectory& folder) {
    struct statfs info {};
    if (sys::fstatfs(folder.fd().raw(), &info) != 0 ||
        static_cast<unsigned long>(info.f_type) == FUSE_SUPER_MAGIC) {
        return false;
    }
    struct utsname system {};
    int major = 0;
    int minor = 0;
    if (::uname(&system) != 0 || std::sscanf(system.release, "%d.%d", &major, &minor) != 2) {
        return false;
    }
    return major > 5 || (major == 5 && minor >= 8);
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

// The text a failed copy leaves in its manifest, for any failure.
std::string failureText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const CoreFailure& core) {
        return core.message;
    } catch (const std::exception& other) {
        return other.what();
    } catch (...) {
        return "The copy failed unexpectedly.";
    }
}

// One run of "prepare".
class CopyOperation {
public:
    CopyOperation(FileEngine& engine, const CopyArguments& arguments, OperationContext& context)
        : engine(engine), tuning(engine.copyTuning), hooks(engine.copyHooks),
          statistics(engine.lastCopyStatistics), arguments(arguments), context(context) {}

    PrepareResult run() {
        statistics = {};
        plan();
        if (hooks.afterPlanning) {
            hooks.afterPlanning();
        }
        create();
        try {
            buffer.resize(kChunkSize);
            for (std::size_t first = 0; first < files.size();) {
                const std::size_t end = batchEnd(first);
                copyBatch(first, end);
                proveBatch();
                first = end;
            }
            finalPass();
        } catch (...) {
            const std::string message = failureText(std::current_exception());
            removeUnfinished();
            // Written at once, so that a program that is ended while the files of the
            // cut batch are still being proven leaves a manifest that tells the stop.
            leaveIncomplete(message);
            if (proveWrittenAfterStop()) {
                leaveIncomplete(message);
            }
            throw;
        }
        PrepareResult result;
        result.outputPath = output->path();
        result.filesCopied = static_cast<std::int64_t>(manifest.files.size());
        result.bytesCopied = copied;
        result.verified = true;
        result.manifestPath = joinPath(output->path(), kManifestFileName);
        return result;
    }

private:
    // ---- planning: the opening and argument checks, each file fingerprinted in
    // order, the space and the names; nothing is written ----
    void plan() {
        context.checkCancelled();
        sourceFolder.emplace(arguments.sourceRoot);
        target.emplace(engine.openTarget(arguments.targetPath, false));
        const SafeDirectory& targetFolder = target->folder;

        outputPath = targetFolder.path();
        if (!arguments.folderName.empty()) {
            validateDestinationFilename(arguments.folderName);
            outputPath = joinPath(targetFolder.path(), arguments.folderName);
        }
        const std::string& sourcePath = source().path();
        if (outputPath == sourcePath || outputPath.starts_with(joinPath(sourcePath, "")) ||
            sourcePath.starts_with(joinPath(outputPath, ""))) {
            throw CoreFailure("Source and destination folders must not contain each other.");
        }
        const std::unordered_set<std::string> distinct(arguments.trackPaths.begin(),
                                                       arguments.trackPaths.end());
        if (arguments.trackPaths.empty() || arguments.trackPaths.size() > kMaxFiles ||
            distinct.size() != arguments.trackPaths.size()) {
            throw CoreFailure("Select between 1 and 100,000 distinct audio files.");
        }

        const bool fat = isFAT(target->drive.fileSystem);
        files.reserve(arguments.trackPaths.size());
        std::uint64_t totalSize = 0;
        for (std::size_t i = 0; i < arguments.trackPaths.size(); ++i) {
            context.checkCancelled();
            std::string relative = FileEngine::resolveSelection(arguments.trackPaths[i], source());
            const SafeFD file = source().openFile(relative);
            StatusStamp stamp = StatusStamp::take(file, tuning.sourceSettleTime);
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
            files.push_back(Planned{std::move(relative), std::move(name), std::move(fingerprint), stamp});
        }
        manifest.intendedFiles = static_cast<std::int64_t>(files.size());
        checkSpace();
        checkNames();
    }

    void checkSpace() const {
        // The largest manifest this copy can write: every entry, still "incomplete",
        // plus room for a failure message.
        CopyManifest complete = manifest;
        for (std::size_t k = 0; k < files.size(); ++k) {
            complete.files.push_back(entryFor(k, files[k], files[k].fingerprint.sha256));
        }
        const std::uint64_t manifestSize = complete.encoded().size() + kManifestErrorAllowance;
        const std::uint64_t unit = tuning.allocationUnit.value_or(allocationUnit(target->folder));
        std::uint64_t required = kReservePerCopy;
        bool fits = addFileSpace(required, manifestSize, unit);
        for (std::size_t k = 0; fits && k < files.size(); ++k) {
            fits = addFileSpace(required, static_cast<std::uint64_t>(files[k].fingerprint.size), unit);
        }
        if (!fits || target->drive.availableBytes < required) {
            throw CoreFailure("The USB drive does not have enough free space.");
        }
    }

    void checkNames() const {
        std::vector<std::string> names;
        names.reserve(files.size() + 1);
        for (const auto& planned : files) {
            names.push_back(planned.name);
        }
        names.emplace_back(kManifestFileName);
        std::unordered_set<std::string> keys;
        for (const auto& name : names) {
            if (!keys.insert(nameKey(name)).second) {
                throw CoreFailure("Output filenames conflict, ignoring case.");
            }
        }
        if (!arguments.folderName.empty()) {
            target->folder.checkNameConflicts({arguments.folderName});
        } else {
            target->folder.checkNameConflicts(names);
        }
    }

    // ---- creation: the output folder and the first manifest; a failure here ends
    // the copy at once and leaves what was made ----
    void create() {
        context.checkCancelled();
        output.emplace(arguments.folderName.empty() ? target->folder
                                                    : target->folder.createDirectory(arguments.folderName));
        outputIdentity = output->fd().identity();
        // Listed once here; every output file is created through it.
        outputNames.emplace(*output);
        manifestFile.emplace(outputNames->createFile(kManifestFileName));
        device = *output->writeDevice();
        wholeVolume = tuning.flushWholeVolume.value_or(syncfsMakesDurable(*output));
        statistics.flushedWholeVolume = wholeVolume;
        rewriteManifest();
    }

    // ---- batches ----
    std::size_t batchEnd(std::size_t first) const {
        if (first == 0) {
            return 1;
        }
        const std::size_t most = std::max<std::size_t>(tuning.batchFiles, 1);
        std::uint64_t bytes = 0;
        std::size_t end = first;
        while (end < files.size() && end - first < most && (end == first || bytes < tuning.batchBytes)) {
            bytes += static_cast<std::uint64_t>(files[end].fingerprint.size);
            ++end;
        }
        return end;
    }

    // Creates and writes the files [first, end) one at a time, in order.
    void copyBatch(std::size_t first, std::size_t end) {
        written.clear();
        provenWritten = 0;
        written.reserve(end - first);
        for (std::size_t k = first; k < end; ++k) {
            written.push_back(copyFile(k));
        }
    }

    Written copyFile(std::size_t k) {
        const Planned& planned = files[k];
        context.checkCancelled();
        SafeFD sourceFile = source().openFile(planned.relative);
        // The source is read again only when fstat cannot prove it unchanged since
        // its fingerprint was taken.
        const StatusStamp opened = StatusStamp::take(sourceFile, tuning.sourceSettleTime);
        if (!planned.stamp.proves(sourceFile.status()) &&
            Fingerprint::make(sourceFile, false, context) != planned.fingerprint) {
            throw CoreFailure("Source changed after the copy preview.");
        }
        unfinished.emplace(Unfinished{planned.name, outputNames->createFile(planned.name)});
        const SafeFD& outputFile = unfinished->file;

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
            outputFile.writeAll(std::string_view(reinterpret_cast<const char*>(buffer.data()), bytes),
                                device);
            offset += bytes;
            // A source that keeps growing would otherwise be copied without end.
            if (offset > static_cast<std::uint64_t>(planned.fingerprint.size)) {
                throw CoreFailure("Source changed during copying.");
            }
            copied += bytes;
            copiedSinceManifest += bytes;
            context.publish(FileProgress{"copying", static_cast<std::int64_t>(k), total(), copied,
                                         planned.name});
            if (hooks.afterChunk) {
                hooks.afterChunk(k, offset);
            }
        }
        if (!wholeVolume && sys::fsync(outputFile.raw()) != 0) {
            throw CoreFailure(kFlushFailed);
        }
        std::string digest = hasher.finishHex();
        if (offset != static_cast<std::uint64_t>(planned.fingerprint.size) ||
            digest != planned.fingerprint.sha256) {
            throw CoreFailure("Source changed during copying.");
        }
        Written done{k, std::move(sourceFile), opened, outputFile.identity(), std::move(digest)};
        unfinished.reset();
        return done;
    }

    // The stop's first step: the file being written, if any, is removed (it is still
    // open, so its entry is told apart from any other that took the name since).
    // Best effort: on a pulled-out stick nothing can be removed.
    void removeUnfinished() noexcept {
        if (!unfinished) {
            return;
        }
        try {
            (void)outputNames->removeCreated(unfinished->name, unfinished->file);
        } catch (...) {
            // The stop's own failure is the one to report.
        }
        unfinished.reset();
    }

    // Makes the batch durable, proves each of its files in order and lists the
    // proven ones in the manifest.
    void proveBatch() {
        ++statistics.batches;
        proveWritten(context);
        if (manifestDue()) {
            rewriteManifest();
        }
        for (const Written& file : written) {
            context.publish(FileProgress{"verifying", static_cast<std::int64_t>(file.index + 1), total(),
                                         copied, files[file.index].name});
        }
    }

    // Makes the written files durable, then proves those not proven yet, in order,
    // listing each in the manifest once it is proven. `proof` is the context whose
    // cancellation the hashing obeys.
    void proveWritten(OperationContext& proof) {
        const int folder = output->fd().raw();
        if (wholeVolume ? sys::syncfs(folder) != 0 : sys::fsync(folder) != 0) {
            throw CoreFailure(kFlushFailed);
        }
        std::vector<bool> readAhead(written.size(), false);
        std::size_t aheadEnd = provenWritten;
        for (; provenWritten < written.size(); ++provenWritten) {
            const std::size_t j = provenWritten;
            const Written& file = written[j];
            if (hooks.afterFlush) {
                hooks.afterFlush(file.index);
            }
            proveFile(file, readAhead[j], [&] { aheadEnd = readBatchAhead(j + 1, aheadEnd, readAhead); },
                      proof);
            const Planned& planned = files[file.index];
            manifest.files.push_back(entryFor(file.index, planned, file.digest));
            if (!encodedFiles.empty()) {
                encodedFiles += ',';
            }
            encodedFiles += CopyManifest::encodedEntry(manifest.files.back());
        }
    }

    // The stop's second step: the files of the cut batch that were written in full
    // but not proven yet are proven all the same, so that the manifest lists every
    // copy on the device that is good. A cancellation does not cut this short: it is
    // bounded by one batch. The first file that cannot be proven ends it, and that
    // file and the ones after it stay unlisted. True when it listed any file.
    bool proveWrittenAfterStop() noexcept {
        const std::size_t before = provenWritten;
        if (before == written.size()) {
            return false;
        }
        try {
            OperationContext uncancelled(context.requestID);
            proveWritten(uncancelled);
        } catch (...) {
            // Unlisted: the manifest never names a file it has not proven.
        }
        return provenWritten != before;
    }

    // Has the kernel read the next copies of the batch from the device while the
    // current one is hashed: each one's cached pages are dropped first, then it is
    // read ahead, so its read-back still comes from the device. Best effort: a copy
    // that cannot be opened here is dropped and read when its turn comes.
    std::size_t readBatchAhead(std::size_t from, std::size_t end, std::vector<bool>& readAhead) {
        end = std::max(end, from);
        std::uint64_t bytes = 0;
        for (std::size_t m = from; m < end; ++m) {
            bytes += static_cast<std::uint64_t>(files[written[m].index].fingerprint.size);
        }
        while (end < written.size() && end - from < kReadAheadFiles && bytes < kReadAheadBytes) {
            const Planned& planned = files[written[end].index];
            try {
                const SafeFD ahead = output->openFile(planned.name);
                dropCachedPages(ahead);
                (void)sys::posix_fadvise(ahead.raw(), 0, 0, POSIX_FADV_WILLNEED);
                readAhead[end] = true;
            } catch (const CoreFailure&) {
                // Proven on its own turn, where any failure is reported.
            }
            bytes += static_cast<std::uint64_t>(planned.fingerprint.size);
            ++end;
        }
        return end;
    }

    // `dropped`: the copy's cached pages were dropped when it was read ahead.
    // `next`: starts reading the following copies once this one is open.
    void proveFile(const Written& file, bool dropped, const std::function<void()>& next,
                   OperationContext& proof) {
        const Planned& planned = files[file.index];
        // The copy's own digest proves what was written; this proves the source was
        // left alone while it was read, by fstat when that suffices.
        if (!file.opened.proves(file.source.status()) &&
            Fingerprint::make(file.source, false, proof) != planned.fingerprint) {
            throw CoreFailure("Source changed during copying.");
        }
        // Read back from the device, through a new descriptor of the same file.
        const SafeFD readBack = output->openFile(planned.name);
        if (readBack.identity() != file.output) {
            throw CoreFailure(kReadBackFailed);
        }
        if (!dropped) {
            dropCachedPages(readBack);
        }
        next();
        if (sha256Hex(readBack, proof) != file.digest) {
            throw CoreFailure(kReadBackFailed);
        }
    }

    // ---- the final pass over every output, then "complete" ----
    void finalPass() {
        if (hooks.beforeFinalPass) {
            hooks.beforeFinalPass();
        }
        context.checkCancelled();
        {
            const SafeDirectory again(output->path());
            if (again.fd().identity() != outputIdentity) {
                throw CoreFailure("usb_target:changed");
            }
        }
        // The outputs are opened a few files ahead of the one being hashed: each has
        // its cached pages dropped first and is then read ahead by the kernel, so the
        // digests still come from the device, which stays busy while the previous
        // file is hashed instead of waiting for one small file at a time.
        std::deque<SafeFD> ahead;
        std::size_t opened = 0;
        std::uint64_t aheadBytes = 0;
        for (std::size_t k = 0; k < manifest.files.size(); ++k) {
            while (opened < manifest.files.size() &&
                   (opened == k || (opened - k < kReadAheadFiles && aheadBytes < kReadAheadBytes))) {
                const auto& entry = manifest.files[opened++];
                SafeFD file = output->openFile(entry.outputFile);
                const struct stat info = file.status();
                if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) != entry.sizeBytes) {
                    throw CoreFailure("An output file changed before final verification.");
                }
                dropCachedPages(file);
                (void)sys::posix_fadvise(file.raw(), 0, 0, POSIX_FADV_WILLNEED);
                aheadBytes += entry.sizeBytes;
                ahead.push_back(std::move(file));
            }
            const SafeFD file = std::move(ahead.front());
            ahead.pop_front();
            aheadBytes -= manifest.files[k].sizeBytes;
            if (sha256Hex(file, context) != manifest.files[k].sha256) {
                throw CoreFailure("An output file changed before final verification.");
            }
        }
        context.checkCancelled();
        manifest.status = "complete";
        manifest.verified = true;
        rewriteManifest();
    }

    // ---- the manifest ----
    // Due after the first batch, then only when both the bytes and the time spent
    // copying since the last rewrite are at least `factor` times what that rewrite
    // wrote and took: its cost stays a bounded share of the copy at any size.
    bool manifestDue() const {
        const std::uint64_t factor = tuning.manifestRewriteFactor;
        if (statistics.manifestWrites < 2 || factor == 0) {
            return true;
        }
        const auto sinceLast = std::chrono::steady_clock::now() - lastManifestEnd;
        return copiedSinceManifest / factor >= lastManifestSize &&
               sinceLast >= lastManifestDuration * static_cast<std::int64_t>(factor);
    }

    void rewriteManifest() {
        const auto start = std::chrono::steady_clock::now();
        lastManifestSize = writeManifest(manifest.encoded(encodedFiles), *manifestFile, device, *output);
        lastManifestEnd = std::chrono::steady_clock::now();
        lastManifestDuration = lastManifestEnd - start;
        copiedSinceManifest = 0;
        ++statistics.manifestWrites;
        statistics.manifestBytes += lastManifestSize;
        statistics.manifestTime += lastManifestDuration;
    }

    // The failure path: "incomplete", the proven files, and the failure's text.
    void leaveIncomplete(const std::string& message) noexcept {
        manifest.status = "incomplete";
        manifest.verified = false;
        manifest.error = message;
        try {
            rewriteManifest();
        } catch (...) {
            // The copy already failed; its own failure is the one to report.
        }
    }

    std::int64_t total() const { return static_cast<std::int64_t>(files.size()); }
    const SafeDirectory& source() const { return *sourceFolder; }

    FileEngine& engine;
    const FileEngine::CopyTuning& tuning;
    const FileEngine::CopyHooks& hooks;
    FileEngine::CopyStatistics& statistics;
    const CopyArguments& arguments;
    OperationContext& context;

    std::optional<SafeDirectory> sourceFolder;
    std::optional<WriteTarget> target;
    std::string outputPath;
    std::vector<Planned> files;

    std::optional<SafeDirectory> output;
    FileIdentity outputIdentity;
    std::optional<KeyedOutputFolder> outputNames;
    std::optional<SafeFD> manifestFile;
    std::int32_t device = 0;
    bool wholeVolume = false;
    std::vector<unsigned char> buffer;
    std::uint64_t copied = 0;
    // The output file being written, still open, until it is complete.
    struct Unfinished {
        std::string name;
        SafeFD file;
    };
    std::optional<Unfinished> unfinished;
    // The files of the current batch written so far, in order; the first
    // `provenWritten` of them are proven and listed.
    std::vector<Written> written;
    std::size_t provenWritten = 0;

    CopyManifest manifest;
    // The byte forms of manifest.files, joined: each entry is encoded once, not at
    // every rewrite.
    std::string encodedFiles;
    std::uint64_t copiedSinceManifest = 0;
    std::uint64_t lastManifestSize = 0;
    std::chrono::steady_clock::time_point lastManifestEnd;
    std::chrono::steady_clock::duration lastManifestDuration{};
};

} // namespace

PrepareResult FileEngine::prepare(const CopyArguments& arguments, OperationContext& context) {
    return CopyOperation(*this, arguments, context).run();
}

} // namespace usbmelodrift
