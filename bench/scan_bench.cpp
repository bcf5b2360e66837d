// Library scan against a bare TagLib loop over the same files.
//
//   scan_bench [count]      count of generated MP3 files, 20000 by default
//
// Generates `count` small tagged MP3 files (100 to a folder) in a temporary folder,
// then times, each in its own child process so that every figure is that run's alone:
//   (a) scanLibrary on the folder, with the peak resident memory of that child;
//   (b) a bare loop that opens each file by path with TagLib::FileRef and reads its
//       tag and audio properties (no walk, no ordering, no identities).
// Each is run three times, alternating; the best time of each is reported with their
// ratio. The folder is removed at the end.

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>

#include "engine/foundation/library_scan.hpp"
#include "engine/foundation/operation_context.hpp"

namespace {

using usbmelodrift::OperationContext;

void appendBigEndian32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

std::string textFrame(const char* id, const std::string& text) {
    std::string frame(id);
    appendBigEndian32(frame, static_cast<std::uint32_t>(text.size() + 1));
    frame += std::string("\0\0\0", 3); // flags, then ISO-8859-1
    return frame + text;
}

// An ID3v2.3 tag followed by silent MPEG-1 layer III frames (32 kbit/s, 32 kHz, mono:
// 144 bytes each), enough for TagLib to find the stream and its length.
std::string makeMP3(std::size_t index) {
    const std::string number = std::to_string(index);
    std::string frames = textFrame("TIT2", "Title " + number) + textFrame("TPE1", "Artist " + number) +
                         textFrame("TALB", "Album " + std::to_string(index / 100)) +
                         textFrame("TRCK", std::to_string(index % 100 + 1) + "/100");
    std::string file = std::string("ID3\x03\0\0", 6);
    const auto size = static_cast<std::uint32_t>(frames.size());
    file.push_back(static_cast<char>((size >> 21) & 0x7f));
    file.push_back(static_cast<char>((size >> 14) & 0x7f));
    file.push_back(static_cast<char>((size >> 7) & 0x7f));
    file.push_back(static_cast<char>(size & 0x7f));
    file += frames;
    std::string frame(144, '\0');
    frame[0] = '\xff';
    frame[1] = '\xfb';
    frame[2] = '\x18';
    frame[3] = '\xc4';
    for (int i = 0; i < 20; ++i) file += frame;
    return file;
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

    const auto scan = [&]() -> long long {
        OperationContext context("scan-bench");
        const auto result = usbmelodrift::scanLibrary(root, context);
        return static_cast<long long>(result.tracks.size());
    };
    const auto bare = [&]() -> long long {
        long long tagged = 0;
        for (const std::string& path : paths) {
            TagLib::FileRef file(path.c_str());
            if (file.isNull() || file.tag() == nullptr || file.audioProperties() == nullptr) continue;
            const TagLib::Tag* tag = file.tag();
            const bool any = !tag->title().isEmpty() || !tag->artist().isEmpty() ||
                             !tag->album().isEmpty() || tag->track() > 0;
            if (any && file.audioProperties()->lengthInMilliseconds() >= 0) ++tagged;
        }
        return tagged;
    };

    ChildReport bestScan{1e30, 0, 0};
    ChildReport bestBare{1e30, 0, 0};
    long maxScanRSS = 0;
    for (int round = 0; round < 3; ++round) {
        const ChildReport s = inChild(scan);
        const ChildReport b = inChild(bare);
        if (s.items != count || b.items != count) {
            std::fprintf(stderr, "expected %lld tracks, scan gave %lld, TagLib %lld\n", count,
                         s.items, b.items);
            return 1;
        }
        if (s.seconds < bestScan.seconds) bestScan = s;
        if (b.seconds < bestBare.seconds) bestBare = b;
        if (s.maxRSSKiB > maxScanRSS) maxScanRSS = s.maxRSSKiB;
    }

    std::printf("files:                  %lld\n", count);
    std::printf("scanLibrary:            %.3f s\n", bestScan.seconds);
    std::printf("bare TagLib loop:       %.3f s\n", bestBare.seconds);
    std::printf("ratio scan / TagLib:    %.3f\n", bestScan.seconds / bestBare.seconds);
    std::printf("scan peak RSS:          %.1f MiB\n", maxScanRSS / 1024.0);
    std::printf("TagLib loop peak RSS:   %.1f MiB\n", bestBare.maxRSSKiB / 1024.0);

    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return 0;
}
