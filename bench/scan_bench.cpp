// Library scan against a bare TagLib loop over the same files.
//
//   scan_bench [count]      count of generated MP3 files, 20000 by default
//
// Generates `count` small tagged MP3 files (100 to a folder) in a temporary folder,
// then times, each in its own child process so that every figure is that run's alone:
//   (a) scanLibrary on the folder with its own tag readers, with the peak resident
//       memory of that child;
//   (b) the same scan with one tag reader, the serial walk;
//   (c) a bare loop that opens each file by path with TagLib::FileRef and reads its
//       tag and audio properties (no walk, no ordering, no identities) on one thread.
// Each is run three times on warm caches, in turn; the best time of each is reported,
// with the ratio of (a) to (c). Then, where the page cache can be dropped (root may
// write /proc/sys/vm/drop_caches), (a) runs once on a cold cache beside the bare loop
// spread over four threads, also on a cold cache. The load average is printed before
// and after, as other work on the machine changes every figure. The folder is removed
// at the end.

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>

#include "bench/bench_library.hpp"
#include "engine/foundation/library_scan.hpp"
#include "engine/foundation/operation_context.hpp"

namespace {

using usbmelodrift::OperationContext;

// Tagged with plain ASCII texts.
std::string makeMP3(std::size_t index) {
    const std::string number = std::to_string(index);
    return usbmelodrift::bench::taggedMP3({{"TIT2", "Title " + number},
                                           {"TPE1", "Artist " + number},
                                           {"TALB", "Album " + std::to_string(index / 100)},
                                           {"TRCK", std::to_string(index % 100 + 1) + "/100"}});
}

struct ChildReport {
    double seconds = 0;
    long maxRSSKiB = 0;
    long long items = 0;
};

// Runs `work` in a child; the child reports its time, its peak RSS and a count.
ChildReport inChild(const std::function<long long()>& work) {
    int channel[2];
    if (pipe(channel) != 0) std::exit(2);
    const pid_t child = fork();
    if (child < 0) std::exit(2);
    if (child == 0) {
        close(channel[0]);
        ChildReport report;
        const auto start = std::chrono::steady_clock::now();
        report.items = work();
        report.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        report.maxRSSKiB = usage.ru_maxrss;
        if (write(channel[1], &report, sizeof report) != sizeof report) _exit(3);
        _exit(0);
    }
    close(channel[1]);
    ChildReport report;
    const bool got = read(channel[0], &report, sizeof report) == sizeof report;
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "a benchmark child failed\n");
        std::exit(1);
    }
    return report;
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string line;
    std::getline(in, line);
    return line.empty() ? "unknown" : line;
}

// Writes back dirty pages and drops the clean ones, so the next reads come from the
// disk. Returns "" or why it could not.
std::string dropPageCache() {
    sync();
    std::ofstream out("/proc/sys/vm/drop_caches");
    if (!out) return std::string("cannot open /proc/sys/vm/drop_caches: ") + std::strerror(errno);
    out << "1\n";
    out.flush();
    if (!out) return "writing /proc/sys/vm/drop_caches failed";
    return "";
}

// Reads the tags and audio properties of each file by path; true when it had any.
bool readWithFileRef(const std::string& path) {
    TagLib::FileRef file(path.c_str());
    if (file.isNull() || file.tag() == nullptr || file.audioProperties() == nullptr) return false;
    const TagLib::Tag* tag = file.tag();
    const bool any = !tag->title().isEmpty() || !tag->artist().isEmpty() ||
                     !tag->album().isEmpty() || tag->track() > 0;
    return any && file.audioProperties()->lengthInMilliseconds() >= 0;
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const long long count = argc > 1 ? std::atoll(argv[1]) : 20000;
    if (count <= 0 || count > 100000) {
        std::fprintf(stderr, "usage: %s [count 1..100000]\n", argv[0]);
        return 2;
    }

    char pattern[] = "/tmp/usbmelodrift-scan-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const std::string root = pattern;
    std::vector<std::string> paths;
    paths.reserve(static_cast<std::size_t>(count));
    for (long long i = 0; i < count; ++i) {
        const std::string folder = root + "/Artist " + std::to_string(i / 100);
        if (i % 100 == 0) mkdir(folder.c_str(), 0755);
        char name[32];
        std::snprintf(name, sizeof name, "/%02lld Song.mp3", i % 100 + 1);
        paths.push_back(folder + name);
        std::ofstream(paths.back(), std::ios::binary) << makeMP3(static_cast<std::size_t>(i));
    }
    std::printf("generated %lld files in %s\n", count, root.c_str());

    std::printf("load average before:    %s\n", loadAverage().c_str());

    const auto scanWith = [&](std::size_t readers) {
        return [&root, readers]() -> long long {
            OperationContext context("scan-bench");
            usbmelodrift::ScanLimits limits;
            limits.tagReaders = readers;
            const auto result = usbmelodrift::scanLibrary(root, context, limits);
            return static_cast<long long>(result.tracks.size());
        };
    };
    const std::size_t readers = usbmelodrift::defaultTagReaders();
    const auto scan = scanWith(readers);
    const auto serialScan = scanWith(1);
    const auto bare = [&]() -> long long {
        long long tagged = 0;
        for (const std::string& path : paths) tagged += readWithFileRef(path) ? 1 : 0;
        return tagged;
    };
    const auto bareOnThreads = [&](int threads) {
        return [&paths, threads]() -> long long {
            std::atomic<std::size_t> next{0};
            std::atomic<long long> tagged{0};
            std::vector<std::thread> workers;
            for (int t = 0; t < threads; ++t) {
                workers.emplace_back([&] {
                    for (std::size_t i = next++; i < paths.size(); i = next++)
                        if (readWithFileRef(paths[i])) ++tagged;
                });
            }
            for (std::thread& worker : workers) worker.join();
            return tagged.load();
        };
    };

    const auto check = [&](const char* what, const ChildReport& report) {
        if (report.items == count) return;
        std::fprintf(stderr, "expected %lld tracks, %s gave %lld\n", count, what, report.items);
        std::exit(1);
    };

    ChildReport bestScan{1e30, 0, 0};
    ChildReport bestSerial{1e30, 0, 0};
    ChildReport bestBare{1e30, 0, 0};
    long maxScanRSS = 0;
    for (int round = 0; round < 3; ++round) {
        const ChildReport s = inChild(scan);
        const ChildReport one = inChild(serialScan);
        const ChildReport b = inChild(bare);
        check("the scan", s);
        check("the scan with one reader", one);
        check("TagLib", b);
        if (s.seconds < bestScan.seconds) bestScan = s;
        if (one.seconds < bestSerial.seconds) bestSerial = one;
        if (b.seconds < bestBare.seconds) bestBare = b;
        if (s.maxRSSKiB > maxScanRSS) maxScanRSS = s.maxRSSKiB;
    }

    std::printf("files:                  %lld\n", count);
    std::printf("tag readers:            %zu\n", readers);
    std::printf("scanLibrary:            %.3f s\n", bestScan.seconds);
    std::printf("scan, one reader:       %.3f s\n", bestSerial.seconds);
    std::printf("bare TagLib loop:       %.3f s\n", bestBare.seconds);
    std::printf("ratio scan / TagLib:    %.3f\n", bestScan.seconds / bestBare.seconds);
    std::printf("ratio one reader / TagLib: %.3f\n", bestSerial.seconds / bestBare.seconds);
    std::printf("scan peak RSS:          %.1f MiB\n", maxScanRSS / 1024.0);
    std::printf("TagLib loop peak RSS:   %.1f MiB\n", bestBare.maxRSSKiB / 1024.0);

    const std::string problem = dropPageCache();
    if (!problem.empty()) {
        std::printf("cold cache:             skipped (%s)\n", problem.c_str());
    } else {
        const ChildReport coldScan = inChild(scan);
        check("the cold scan", coldScan);
        dropPageCache();
        const ChildReport coldBare = inChild(bareOnThreads(4));
        check("the cold TagLib loop", coldBare);
        std::printf("cold scanLibrary:       %.3f s\n", coldScan.seconds);
        std::printf("cold bare TagLib loop, 4 threads: %.3f s\n", coldBare.seconds);
        std::printf("ratio cold scan / TagLib 4 threads: %.3f\n",
                    coldScan.seconds / coldBare.seconds);
    }
    std::printf("load average after:     %s\n", loadAverage().c_str());

    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return 0;
}
