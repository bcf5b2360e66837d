// Copy benchmark: the engine's verified copy (read-back from the device, manifest)
// against `cp` + `sync` + `sha256sum` of source and copy, on the same trees, in the
// same run. For each tree it prints the ratio, the engine's flushes per file and its
// phases; then the same copies on a modelled USB stick whose flushes each cost 20 ms
// more (added at the system-call layer), beside the estimate for flushing every file
// on its own; and the manifest's bytes and time as a share of the copy at 4,000 and
// 20,000 files.
//
// Usage: copy_bench [work folder [case label]]
//   work folder: default a new folder under /tmp; it should be on the file system under test.
//   case label:  run only that case ("64x16MiB", "4000x256KiB" or "20000x32KiB").

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

#include "engine/files/file_engine.hpp"
#include "engine/foundation/operation_context.hpp"
#include "engine/foundation/syscalls.hpp"
#include "tests/support/test_volume_policy.hpp"

namespace fs = std::filesystem;
using namespace usbmelodrift;

namespace {

// Builds a source tree of pseudo-random files for each chosen case, copies it with the engine and,
// where the case asks for it, with command-line tools, and prints the timings. Both copiers start
// from an emptied stick folder and dropped caches, and delete their copy once the clock has been
// read, so runs share only the source tree. Flushes are counted by a system-call hook, which can
// also delay them to model a slow stick. The results of one engine run travel in a single struct
// from the runner to the printing code.
double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The fixed seed gives the same bytes for the same count and size, so separate work folders hold
// equal trees. The generator runs on from file to file, so files differ from each other. It yields
// 8 bytes a step; the min() keeps the last step inside the buffer when size is not a multiple of
// 8.
void makeTree(const std::string& folder, int files, std::size_t size) {
    fs::create_directories(folder);
    std::mt19937_64 random(42);
    std::string bytes(size, '\0');
    for (int i = 0; i < files; ++i) {
        for (std::size_t j = 0; j < size; j += 8) {
            const auto value = random();
            std::memcpy(bytes.data() + j, &value, std::min<std::size_t>(8, size - j));
        }
        char name[32];
        std::snprintf(name, sizeof name, "/track-%05d.mp3", i);
        std::ofstream(folder + name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
    }
}

// Sync comes first because the kernel drops only clean pages; unwritten data would stay cached.
// Writing 3 frees the page cache plus directory entries and inodes. Without the permission the
// stream fails silently and the run goes on with warm caches.
void dropCaches() {
    ::sync();
    std::ofstream("/proc/sys/vm/drop_caches") << "3";
}

int shell(const std::string& command) { return std::system(command.c_str()); }

bool isFlush(sys::Call call) {
    return call == sys::Call::fsync || call == sys::Call::fdatasync || call == sys::Call::syncfs;
}

// Times are in seconds. planning counts from the start and finalPass back from the end, so the
// copying phase is total minus both.
struct EngineRun {
    double total = 0;
    double planning = 0;  // planning and checks
    double finalPass = 0; // final verification pass and last manifest
    std::uint64_t flushes = 0;
    FileEngine::CopyStatistics statistics;
    std::uint64_t bytes = 0;
};

enum class Flushing { batched, perFile };

EngineRun runEngine(const std::string& source, const std::string& stick, Flushing flushing,
                    std::chrono::milliseconds flushCost) {
    fs::remove_all(stick);
    fs::create_directories(stick);
    auto policy = std::make_shared<testsupport::TestVolumePolicy>(stick);
    // 2^50 bytes is 1 PiB, far above the largest tree here (1 GiB).
    policy->drive.availableBytes = 1ULL << 50;
    FileEngine engine(policy, std::nullopt);
    // A batch of one file with the whole-volume flush off makes the engine flush for each file.
    if (flushing == Flushing::perFile) {
        engine.copyTuning.batchFiles = 1;
        engine.copyTuning.flushWholeVolume = false;
    }
    CopyArguments args{source, stick, "Copy", {}, true};
    for (const auto& entry : fs::directory_iterator(source)) {
        args.trackPaths.push_back(entry.path().string());
    }
    // Directory iteration has no set order. The numbers in the names are padded to five digits, so
    // sorting by name is also sorting by number.
    std::sort(args.trackPaths.begin(), args.trackPaths.end());

    EngineRun run;
    dropCaches();
    OperationContext context("bench");
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point finalStart;
    // Both hooks write to locals by reference, so they must fire before this function returns.
    // finalPass means something only if beforeFinalPass has fired, since finalStart otherwise
    // stays at the clock's epoch.
    engine.copyHooks.afterPlanning = [&] { run.planning = seconds(start); };
    engine.copyHooks.beforeFinalPass = [&] { finalStart = std::chrono::steady_clock::now(); };
    {
        // The hook lives only for this block, so the caches' sync and the clean-up are not
        // counted. The delay is slept on the thread that makes the flush.
        sys::ScopedFaultHook hook([&run, flushCost](sys::Call call) {
            if (isFlush(call)) {
                ++run.flushes;
                if (flushCost.count() > 0) std::this_thread::sleep_for(flushCost);
            }
            return 0;
        });
        run.bytes = engine.prepare(args, context).bytesCopied;
    }
    run.total = seconds(start);
    run.finalPass = seconds(finalStart);
    run.statistics = engine.lastCopyStatistics;
    fs::remove_all(stick);
    return run;
}

double runTools(const std::string& source, const std::string& stick) {
    fs::remove_all(stick);
    fs::create_directories(stick);
    // This folder must not exist yet: cp -r then creates it as the copy itself instead of nesting
    // the source inside it, and sha256sum * finds the files directly.
    const std::string copy = stick + "/cp";
    dropCaches();
    const auto start = std::chrono::steady_clock::now();
    // Caches are not dropped between the copy and the hashing, so the sums may be read from memory
    // rather than from the device.
    shell("cp -r '" + source + "' '" + copy + "' && sync && cd '" + source + "' && sha256sum * > /dev/null && cd '" +
          copy + "' && sha256sum * > /dev/null");
    const double total = seconds(start);
    fs::remove_all(stick);
    return total;
}

void printManifest(const char* label, int files, const EngineRun& run) {
    const double time = std::chrono::duration<double>(run.statistics.manifestTime).count();
    std::printf("%-12s manifest at %d files: %llu rewrites, %.1f MiB written = %.4f of the %.0f MiB copied; "
                "%.3f s = %.4f of the copy's %.2f s\n",
                label, files, static_cast<unsigned long long>(run.statistics.manifestWrites),
                static_cast<double>(run.statistics.manifestBytes) / 1048576.0,
                static_cast<double>(run.statistics.manifestBytes) / static_cast<double>(run.bytes),
                static_cast<double>(run.bytes) / 1048576.0, time, time / run.total, run.total);
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // figures appear as they are measured
    std::string work;
    if (argc > 1) {
        work = argv[1];
        fs::create_directories(work);
    } else {
        // mkdtemp replaces the X's in place, so this has to be a writable array, not a pointer to
        // a literal.
        char pattern[] = "/tmp/usbmelodrift-bench-XXXXXX";
        work = ::mkdtemp(pattern);
    }
    std::printf("work folder: %s (page cache dropped before each run when permitted)\n", work.c_str());
    // The trees hold 1 GiB, 1000 MiB and 625 MiB. The last case prints only its manifest line.
    const struct Case {
        const char* label;
        int files;
        std::size_t size;
        bool compare; // against the tools and on the modelled stick
    } cases[] = {
        {"64x16MiB", 64, 16u << 20, true},
        {"4000x256KiB", 4000, 256u << 10, true},
        {"20000x32KiB", 20000, 32u << 10, false},
    };
    const std::string only = argc > 2 ? argv[2] : "";
    const auto modelled = std::chrono::milliseconds(20);
    for (const auto& c : cases) {
        if (!only.empty() && only != c.label) {
            continue;
        }
        const std::string source = work + "/src-" + c.label;
        // A tree left by an earlier run is reused by its label alone, so a case whose count or
        // size changes needs a new label or a fresh work folder.
        if (!fs::exists(source)) {
            makeTree(source, c.files, c.size);
        }
        const std::string stick = work + "/stick-" + c.label;
        const EngineRun engine = runEngine(source, stick, Flushing::batched, std::chrono::milliseconds(0));
        const double files = static_cast<double>(c.files);
        if (c.compare) {
            const double tools = runTools(source, stick);
            // A ratio above 1 means the engine was slower: 6 s against 4 s prints 1.50.
            std::printf("%-12s engine %7.2f s   cp+sync+sha256sum %7.2f s   ratio %.2f   %.3f flushes/file "
                        "(%llu batches, %s)\n",
                        c.label, engine.total, tools, engine.total / tools, static_cast<double>(engine.flushes) / files,
                        static_cast<unsigned long long>(engine.statistics.batches),
                        engine.statistics.flushedWholeVolume ? "one syncfs each" : "a flush per file");
            std::printf("%-12s engine phases: planning %.2f s, copying and proving %.2f s, final pass %.2f s\n", "",
                        engine.planning, engine.total - engine.planning - engine.finalPass, engine.finalPass);
        }
        printManifest(c.label, c.files, engine);
        if (c.compare) {
            const EngineRun stickRun = runEngine(source, stick, Flushing::batched, modelled);
            const EngineRun perFile = runEngine(source, stick, Flushing::perFile, std::chrono::milliseconds(0));
            // This run is not delayed; its flush cost is added by arithmetic, as if the flushes
            // ran one after another. 4,000 flushes at 0.02 s add 80 s without the bench having to
            // wait for them.
            const double perFileModelled =
                perFile.total + static_cast<double>(perFile.flushes) * std::chrono::duration<double>(modelled).count();
            std::printf("%-12s modelled stick (+20 ms per flush): engine %7.2f s with %llu flushes; "
                        "flushing every file %.2f s measured + %llu flushes = %.2f s\n",
                        "", stickRun.total, static_cast<unsigned long long>(stickRun.flushes), perFile.total,
                        static_cast<unsigned long long>(perFile.flushes), perFileModelled);
        }
    }
    // Only the temporary folder made here is deleted; a folder given by the caller keeps its
    // source trees for the next run.
    if (argc <= 1) {
        fs::remove_all(work);
    }
    return 0;
}
