// Copy benchmark: the engine's verified copy (read-back from the device, manifest)
// against `cp` + `sync` + `sha256sum` of source and copy, on the same trees.
// Usage: copy_bench [work folder [case label [engine]]]
//   work folder: default a new folder under /tmp; it should be on the file system under test.
//   case label:  run only that case ("64x16MiB" or "4000x256KiB"), for profiling.
//   engine:      run only the engine's throttled copy (no tools, no every-file manifest run).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

#include "engine/files/file_engine.hpp"
#include "engine/foundation/operation_context.hpp"
#include "tests/support/test_volume_policy.hpp"

namespace fs = std::filesystem;
using namespace usbmelodrift;

namespace {

double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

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

void dropCaches() {
    ::sync();
    std::ofstream("/proc/sys/vm/drop_caches") << "3";
}

int shell(const std::string& command) { return std::system(command.c_str()); }

struct Figures {
    double engine = 0;
    double planning = 0;  // the engine's planning and checks
    double finalPass = 0; // the engine's final verification pass and last manifest
    double tools = 0;
    std::uint64_t manifestBytes = 0;
    std::uint64_t manifestWrites = 0;
};

Figures runCase(const std::string& work, const std::string& label, int files, std::size_t size,
                bool throttle, bool measureTools) {
    const std::string source = work + "/src-" + label;
    if (!fs::exists(source)) {
        makeTree(source, files, size);
    }
    const std::string stick = work + "/stick-" + label + (throttle ? "-t" : "-every");
    fs::remove_all(stick);
    fs::create_directories(stick);

    auto policy = std::make_shared<testsupport::TestVolumePolicy>(stick);
    policy->drive.availableBytes = 1ULL << 50;
    FileEngine engine(policy, std::nullopt);
    if (!throttle) {
        engine.copyTuning.manifestRewriteFactor = 0;
    }
    CopyArguments args{source, stick, "Copy", {}, true};
    for (const auto& entry : fs::directory_iterator(source)) {
        args.trackPaths.push_back(entry.path().string());
    }
    std::sort(args.trackPaths.begin(), args.trackPaths.end());

    Figures figures;
    dropCaches();
    OperationContext context("bench");
    auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point finalStart;
    engine.copyHooks.afterPlanning = [&] { figures.planning = seconds(start); };
    engine.copyHooks.beforeFinalPass = [&] { finalStart = std::chrono::steady_clock::now(); };
    engine.prepare(args, context);
    figures.engine = seconds(start);
    figures.finalPass = seconds(finalStart);
    figures.manifestBytes = engine.lastCopyStatistics.manifestBytes;
    figures.manifestWrites = engine.lastCopyStatistics.manifestWrites;

    if (measureTools) {
        const std::string copy = stick + "/cp";
        dropCaches();
        start = std::chrono::steady_clock::now();
        shell("cp -r '" + source + "' '" + copy + "' && sync && cd '" + source +
              "' && sha256sum * > /dev/null && cd '" + copy + "' && sha256sum * > /dev/null");
        figures.tools = seconds(start);
    }
    fs::remove_all(stick);
    return figures;
}

} // namespace

int main(int argc, char** argv) {
    std::string work;
    if (argc > 1) {
        work = argv[1];
        fs::create_directories(work);
    } else {
        char pattern[] = "/tmp/usbmelodrift-bench-XXXXXX";
        work = ::mkdtemp(pattern);
    }
    std::printf("work folder: %s (page cache dropped before each run when permitted)\n", work.c_str());
    struct Case {
        const char* label;
        int files;
        std::size_t size;
    } cases[] = {{"64x16MiB", 64, 16u << 20}, {"4000x256KiB", 4000, 256u << 10}};
    const std::string only = argc > 2 ? argv[2] : "";
    const bool engineOnly = argc > 3 && std::string(argv[3]) == "engine";
    for (const auto& c : cases) {
        if (!only.empty() && only != c.label) {
            continue;
        }
        const Figures throttled = runCase(work, c.label, c.files, c.size, true, !engineOnly);
        if (engineOnly) {
            std::printf("%-12s engine %7.2f s (planning %.2f, copying %.2f, final pass %.2f)"
                        "   manifest %llu writes, %llu bytes\n",
                        c.label, throttled.engine, throttled.planning,
                        throttled.engine - throttled.planning - throttled.finalPass,
                        throttled.finalPass, static_cast<unsigned long long>(throttled.manifestWrites),
                        static_cast<unsigned long long>(throttled.manifestBytes));
            continue;
        }
        const Figures every = runCase(work, c.label, c.files, c.size, false, false);
        std::printf("%-12s engine %7.2f s   cp+sync+sha256sum %7.2f s   ratio %.2f\n", c.label,
                    throttled.engine, throttled.tools, throttled.engine / throttled.tools);
        std::printf("%-12s engine phases: planning %.2f s, copying %.2f s, final pass %.2f s\n", "",
                    throttled.planning, throttled.engine - throttled.planning - throttled.finalPass,
                    throttled.finalPass);
        std::printf("%-12s manifest: throttled %llu writes, %llu bytes; every file %llu writes, %llu bytes"
                    " (engine %.2f s)\n",
                    "", static_cast<unsigned long long>(throttled.manifestWrites),
                    static_cast<unsigned long long>(throttled.manifestBytes),
                    static_cast<unsigned long long>(every.manifestWrites),
                    static_cast<unsigned long long>(every.manifestBytes), every.engine);
    }
    if (argc <= 1) {
        fs::remove_all(work);
    }
    return 0;
}
