#include "engine/foundation/library_scan.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>


#include "engine/foundation/core_failure.hpp"
#include "engine/foundation/file_names.hpp"
#include "engine/foundation/fingerprint.hpp"
#include "engine/foundation/safe_directory.hpp"
#include "engine/foundation/tag_reader.hpp"
#include "engine/foundation/unicode_text.hpp"

namespace usbmelodrift {
namespace {

constexpr std::array<std::string_view, 5> systemMetadataNames = {
    ".DS_Store", ".Spotlight-V100", ".Trashes", ".fseventsd", "__MACOSX"};

constexpr std::size_t mostTagReaders = 8;

// Steps of the walk held before the oldest are taken back. It bounds what waits in
// memory: tracks not yet merged, and the folder descriptors of files not yet read.
constexpr std::size_t stepWindow = 256;
// Audio files taken back between two progress reports within one folder.
constexpr std::size_t filesPerReport = 250;

bool isSystemMetadata(std::string_view name) {
    return name.starts_with("._") ||
           std::find(systemMetadataNames.begin(), systemMetadataNames.end(), name) !=
               systemMetadataNames.end();
}

// What reading one audio file gave.
struct FileRead {
    Track track;
    std::string sortKey;                 // NFC of the lower-cased relative path
    std::string composedPath;            // NFC of the relative path
    bool readable = false;               // the tag reader's verdict
    std::optional<std::string> failure;  // the file could not be opened or inspected
    std::exception_ptr error;            // anything else that went wrong
};

// One entry of the walk that leaves a trace in the result, held in walk order until
// it is taken back into the result.
struct Step {
    enum class Kind { warning, failure, file };
    Kind kind = Kind::warning;
    std::string text;          // the warning, or the failure's message
    std::string relativePath;  // of the failed entry or of the file
    // A file: its folder (kept open until it is read), name and lower-cased extension.
    std::optional<SafeDirectory> folder;
    std::string name;
    std::string extension;
    // Set by whoever reads the file, before `done`.
    bool skipped = false;  // the scan was cancelled before the read began
    FileRead read;
    std::atomic<bool> done{false};
};

void readFile(Step& step, const std::string& rootPath) {
    FileRead& read = step.read;
    try {
        const SafeFD file = step.folder->openFile(step.name);
        const struct stat info = file.status();
        const AudioMetadata metadata = readAudioMetadata(file.raw(), step.extension);
        const std::string& relativePath = step.relativePath;
        Track& track = read.track;
        track.id = sha256Hex(std::string_view(relativePath));
        // The root "/" already ends with the separator.
        track.path = !rootPath.empty() && rootPath.back() == '/' ? rootPath + relativePath
                                                                 : rootPath + "/" + relativePath;
        track.relativePath = relativePath;
        track.fileName = step.name;
        track.fileExtension = step.extension;
        track.sizeBytes = info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
        track.title = metadata.title;
        track.artist = metadata.artist;
        track.album = metadata.album;
        track.trackNumber = metadata.track;
        track.discNumber = metadata.disc;
        track.durationSeconds = metadata.duration;
        read.readable = metadata.readable;
        read.sortKey = nfc(lowerCased(relativePath));
        read.composedPath = nfc(relativePath);
    } catch (const CoreFailure& failure) {
        read.failure = failure.message;
    } catch (...) {
        read.error = std::current_exception();
    }
    step.folder.reset();
}

// Reads the files the walk hands in on up to `count` threads, started as work comes.
// With one reader, or when no thread can be started at all, a file is read where it
// is handed in. A scanning thread that waits for a file reads queued files itself in
// the meantime. The threads stop, each after the file it is reading, when the readers
// are destroyed.
class TagReaders {
public:
    TagReaders(OperationContext& context, const std::string& rootPath, std::size_t count,
               std::size_t filesBeforeThreads)
        : context(context), rootPath(rootPath), count(count), filesBeforeThreads(filesBeforeThreads) {}

    ~TagReaders() {
        {
            std::lock_guard guard(mutex);
            stopping = true;
        }
        work.notify_all();
        for (std::thread& thread : threads) thread.join();
    }

    TagReaders(const TagReaders&) = delete;
    TagReaders& operator=(const TagReaders&) = delete;

    // True when every file is read as it is handed in.
    bool inPlace() const { return count <= 1; }

    void submit(Step& step) {
        if (inPlace()) {
            readOrSkip(step);
            step.done.store(true, std::memory_order_release);
            return;
        }
        batch.push_back(&step);
        ++handedIn;
        if (batch.size() >= batchSize) handOver();
    }

    // Hands the files held back for a batch to the readers now.
    void handOver() {
        if (batch.empty()) return;
        std::size_t queued = 0;
        bool wake = false;
        {
            std::lock_guard guard(mutex);
            queue.insert(queue.end(), batch.begin(), batch.end());
            queued = queue.size();
            wake = idle > 0;
        }
        batch.clear();
        if (wake) work.notify_all();
        // More readers while there is more work than the running ones could take.
        while (handedIn >= filesBeforeThreads && threads.size() < count && threads.size() < queued &&
               startThread()) {
        }
    }

    void waitFor(const Step& step) {
        handOver();
        while (!step.done.load(std::memory_order_acquire)) {
            std::unique_lock guard(mutex);
            if (step.done.load(std::memory_order_acquire)) return;
            if (queue.empty()) {
                awaited = &step;
                finished.wait(guard, [&] { return step.done.load(std::memory_order_acquire); });
                awaited = nullptr;
                return;
            }
            // Rather than sleep, read the oldest file no reader has taken yet.
            Step* next = queue.front();
            queue.pop_front();
            guard.unlock();
            readOrSkip(*next);
            next->done.store(true, std::memory_order_release);
        }
    }

private:
    // Files are handed to the readers in batches, so that a reader is woken once for
    // many files, not for each.
    static constexpr std::size_t batchSize = 32;

    bool startThread() {
        try {
            threads.emplace_back([this] { run(); });
            return true;
        } catch (const std::system_error&) {
            if (!threads.empty()) return false; // the running readers take the work
            // Not one thread: read what is queued here, and every later file too.
            count = 1;
            std::deque<Step*> waiting;
            {
                std::lock_guard guard(mutex);
                waiting.swap(queue);
            }
            for (Step* step : waiting) {
                readOrSkip(*step);
                step->done.store(true, std::memory_order_release);
            }
            return false;
        }
    }

    // A cancelled scan starts no new read; taking the step back reports the cancel.
    void readOrSkip(Step& step) {
        if (context.isCancelled()) {
            step.skipped = true;
            return;
        }
        readFile(step, rootPath);
    }

    void run() {
        std::unique_lock guard(mutex);
        while (true) {
            if (queue.empty() && !stopping) {
                ++idle;
                work.wait(guard, [&] { return stopping || !queue.empty(); });
                --idle;
            }
            if (stopping) return;
            Step* step = queue.front();
            queue.pop_front();
            guard.unlock();
            readOrSkip(*step);
            guard.lock();
            step->done.store(true, std::memory_order_release);
            if (awaited == step) finished.notify_one();
        }
    }

    OperationContext& context;
    const std::string& rootPath;
    std::size_t count;
    const std::size_t filesBeforeThreads;
    std::size_t handedIn = 0;         // files handed in so far
    std::mutex mutex;
    std::condition_variable work;
    std::condition_variable finished;
    std::vector<Step*> batch;         // handed in, not yet handed over to the readers
    std::deque<Step*> queue;          // handed over, not yet taken by a reader
    std::size_t idle = 0;             // readers waiting for work
    const Step* awaited = nullptr;    // the step the scanning thread sleeps for
    bool stopping = false;
    std::vector<std::thread> threads; // only the scanning thread touches the list
};

// How a step taken back ends the scan. It is not a CoreFailure, so no level of the
// walk takes it for a failure of its own entry.
struct ScanStopped {
    CoreFailure failure;
};

// The UTF-8 bytes of NFC text order like its scalar values, so both keys compare as
// bytes. Two paths equal after lower-casing compare like the listing compares names:
// NFC first, then the bytes as stored.
struct SortEntry {
    std::string key;       // NFC of the lower-cased path
    std::string composed;  // NFC of the path
    std::size_t index;
};

// The running state of one scan. The walk itself (listing, inspecting, the limits of
// depth) runs on the scanning thread; every entry that leaves a trace becomes a step,
// and the steps are taken back into the result strictly in walk order, so the
// result is the one a serial walk gives, whatever the readers' timing.
struct Walk {
    Walk(const SafeDirectory& root, OperationContext& context, const ScanLimits& limits,
         std::size_t readerCount)
        : root(root), context(context), limits(limits),
          window(readerCount <= 1 ? 1 : stepWindow), ring(new Step[window]),
          readers(context, root.path(), readerCount, limits.filesBeforeReaders) {}

    const SafeDirectory& root;
    OperationContext& context;
    const ScanLimits& limits;

    // The result so far, in walk order.
    std::vector<std::string> warnings;
    std::int64_t skippedMetadata = 0;
    std::deque<Track> tracks;  // never moved while it grows
    std::vector<SortEntry> order;

    // The steps not yet taken back: a ring of `window` steps, reused, oldest at `first`.
    // Declared before the readers, which hold pointers into it until they are joined.
    const std::size_t window;
    std::unique_ptr<Step[]> ring;
    std::size_t first = 0;
    std::size_t held = 0;
    TagReaders readers;

    // How far the walk has come: the audio files taken back so far and the folder
    // being listed, as an absolute path.
    std::string folderPath;
    void report() {
        FileProgress progress;
        progress.phase = "scanning";
        progress.completedFiles = static_cast<std::int64_t>(tracks.size());
        progress.currentFile = folderPath;
        context.publish(progress);
    }

    // Past the cap a warning is dropped without a trace.
    void warn(std::string text) {
        if (warnings.size() < limits.maximumWarnings) warnings.push_back(std::move(text));
    }

    // ---- taking steps back, in walk order ----

    void takeFile(Step& step) {
        context.checkCancelled();
        if (tracks.size() >= limits.maximumTracks)
            throw CoreFailure("The library exceeds 100,000 audio files.");
        if (step.skipped) throw CoreFailure("operation:cancelled");
        FileRead& read = step.read;
        if (read.error) std::rethrow_exception(read.error);
        if (read.failure) {
            warn("Skipped " + step.relativePath + ": " + *read.failure);
            return;
        }
        if (!read.readable)
            warn("macOS could not read tags or duration: " + step.relativePath +
                 ". The file is still available for sorting and copying.");
        order.push_back({std::move(read.sortKey), std::move(read.composedPath), tracks.size()});
        tracks.push_back(std::move(read.track));
        // Also within a folder of many files, now and then.
        if (tracks.size() % filesPerReport == 0) report();
    }

    void take(Step& step) {
        try {
            switch (step.kind) {
            case Step::Kind::warning: warn(std::move(step.text)); return;
            case Step::Kind::failure:
                // With the track limit reached, a failure of any entry ends the scan.
                context.checkCancelled();
                if (tracks.size() >= limits.maximumTracks) throw CoreFailure(step.text);
                warn("Skipped " + step.relativePath + ": " + step.text);
                return;
            case Step::Kind::file: takeFile(step); return;
            }
        } catch (const CoreFailure& failure) {
            throw ScanStopped{failure};
        }
    }

    // Takes back the oldest steps while more than `keep` are held. With `wait` it
    // waits for files still being read; without, it stops at the first of them.
    void takeBack(std::size_t keep, bool wait) {
        while (held > keep) {
            Step& step = ring[first];
            if (step.kind == Step::Kind::file) {
                if (!wait && !step.done.load(std::memory_order_acquire)) return;
                readers.waitFor(step);
            }
            take(step);
            first = (first + 1) % window;
            --held;
        }
    }

    Step& add(Step::Kind kind, std::string text, std::string relativePath) {
        Step& step = ring[(first + held) % window];
        ++held;
        step.kind = kind;
        step.text = std::move(text);
        step.relativePath = std::move(relativePath);
        step.folder.reset();
        step.skipped = false;
        step.read = FileRead{};
        step.done.store(false, std::memory_order_relaxed);
        return step;
    }

    // Keeps the ring from filling: takes back what is ready, and when the ring is
    // full, waits for the older half.
    void makeRoom() {
        if (held >= window) takeBack(window / 2, true);
        else takeBack(0, false);
    }

    void addWarning(std::string text) {
        add(Step::Kind::warning, std::move(text), {});
        makeRoom();
    }

    void addFile(const SafeDirectory& folder, const std::string& name, std::string extension,
                 const std::string& relativePath) {
        Step& step = add(Step::Kind::file, {}, relativePath);
        step.folder = folder;
        step.name = name;
        step.extension = std::move(extension);
        readers.submit(step);
        makeRoom();
    }

    // ---- the walk ----

    void visitEntry(const SafeDirectory& folder, const std::string& name,
                    const std::string& relativePath, std::int64_t depth) {
        const std::optional<struct stat> info = folder.statEntry(name);
        if (!info) {
            addWarning("A file disappeared: " + relativePath);
            return;
        }
        const mode_t kind = info->st_mode & S_IFMT;
        if (kind == S_IFLNK) {
            addWarning("Skipped symbolic link: " + relativePath);
        } else if (kind == S_IFDIR) {
            const SafeDirectory child = folder.openDirectory(name);
            walkFolder(child, relativePath, depth + 1);
        } else if (kind == S_IFREG) {
            std::string extension = lowerCasedExtension(name);
            if (supportedAudioExtensions().count(extension) == 0) return;
            addFile(folder, name, std::move(extension), relativePath);
        }
        // Devices, pipes and sockets are passed over.
    }

    void walkFolder(const SafeDirectory& folder, const std::string& relativePath,
                    std::int64_t depth) {
        context.checkCancelled();
        if (depth > limits.maximumDepth) {
            addWarning("Skipped folders deeper than 64 levels: " + relativePath);
            return;
        }
        folderPath = root.path();
        if (!relativePath.empty()) folderPath += (folderPath.ends_with('/') ? "" : "/") + relativePath;
        report();
        // Listing may wait for the disk; the readers need not wait with it.
        readers.handOver();
        const std::vector<std::string> names = folder.listAllNames();
        for (const std::string& name : names) {
            context.checkCancelled();
            if (scopeMarkerNames().count(lowerCased(name)) != 0) continue;
            if (isSystemMetadata(name)) {
                ++skippedMetadata;
                continue;
            }
            // A name that is not UTF-8 cannot become a track or a path of one; it is
            // passed over, and so is everything below it.
            if (!isValidUTF8(name)) {
                addWarning("Skipped a name that cannot be represented as Unicode: " +
                           (relativePath.empty() ? "" : relativePath + "/") + readableName(name));
                continue;
            }
            const std::string entryPath = relativePath.empty() ? name : relativePath + "/" + name;
            try {
                visitEntry(folder, name, entryPath, depth);
            } catch (const CoreFailure& failure) {
                context.checkCancelled();
                // Whether it ends the scan depends on the tracks before it.
                add(Step::Kind::failure, failure.message, entryPath);
                makeRoom();
            }
        }
    }

    std::vector<Track> sortedTracks() {
        std::sort(order.begin(), order.end(), [&](const SortEntry& a, const SortEntry& b) {
            if (a.key != b.key) return a.key < b.key;
            if (a.composed != b.composed) return a.composed < b.composed;
            return tracks[a.index].relativePath < tracks[b.index].relativePath;
        });
        std::vector<Track> sorted;
        sorted.reserve(tracks.size());
        for (const SortEntry& entry : order) sorted.push_back(std::move(tracks[entry.index]));
        tracks.clear();
        order.clear();
        return sorted;
    }
};

} // namespace

std::size_t defaultTagReaders() {
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, mostTagReaders);
}

ScanResult scanLibrary(const std::string& rootPath, OperationContext& context,
                       const ScanLimits& limits) {
    const SafeDirectory root(rootPath);
    Walk walk(root, context, limits,
              limits.tagReaders != 0 ? limits.tagReaders : defaultTagReaders());
    walk.warnings.emplace_back(scanNoticeWarning);
    try {
        walk.walkFolder(root, "", 0);
        walk.takeBack(0, true);
    } catch (const ScanStopped& stopped) {
        throw stopped.failure;
    }
    std::vector<Track> tracks = walk.sortedTracks();
    return ScanResult{root.path(), std::move(tracks), walk.skippedMetadata,
                      std::move(walk.warnings)};
}

ScanResult scanLibrary(const std::string& rootPath, OperationContext& context) {
    return scanLibrary(rootPath, context, ScanLimits{});
}

} // namespace usbmelodrift
