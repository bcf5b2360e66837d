// In-place renaming benchmark.
//
// 1. Preview, apply and restore of 1,000 and of 10,000 files of 4 KiB in ONE folder,
//    listed in reverse name order, on tmpfs and on an exFAT loop image mounted through
//    FUSE (where this process may mount one): time per file, flushes and system calls
//    per file (counted at the system-call layer), and the 10,000/1,000 ratio of the
//    per-file times.
// 2. The apply's and the restore's reads from the device on the road a user takes,
//    through one engine door: "scan", "previewMaintenance", "applyMaintenance" and
//    "restoreMaintenance" of a folder of 8 MiB files, side by side on an ext4 loop
//    image (the kernel keeps a change time that no call can set, so the preview's
//    proof by status spares the apply's first check and its renames; its final check
//    reads each renamed file again, as our own rename moved the change time) and on
//    an exFAT loop image mounted through FUSE (no change time: the apply hashes every
//    file before its renames and again after them). The page cache is dropped
//    after the preview and again after the apply (echo 1), and the loop device's
//    sector counter is read around the apply and around the restore: it counts the
//    FUSE daemon's reads, which /proc/self/io of this process would miss; the bytes
//    the process read (its rchar), page cache or not, are printed beside them. The
//    restore hashes every file before anything moves and, once it has renamed it,
//    by its final check. Each
//    road runs twice: with files settled before the preview, and with files just
//    written, every file changed within the settle time before the preview (as when a
//    set-up writes the files and renames them at once); on ext4 the latter is the
//    peer, whose preview proves nothing by status.
//
// Usage: rename_bench [small count, default 1000] [large count, default 10000]
//                     [big files, default 64] ["tmpfs": only part 1 on tmpfs;
//                     "exfat": part 1 only on exFAT]
// A small count of 0 leaves part 1 out, a big count of 0 part 2.
// Needs root for the loop images and for dropping the page cache; what it cannot do
// it says and skips.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "engine/files/file_engine.hpp"
#include "engine/files/maintenance_plan.hpp"
#include "engine/files/maintenance_status.hpp"
#include "engine/foundation/operation_context.hpp"
#include "engine/foundation/syscalls.hpp"
#include "engine/native/native_engine.hpp"
#include "tests/support/exfat_volume.hpp"
#include "tests/support/loop_volume.hpp"
#include "tests/support/test_volume_policy.hpp"

using namespace usbmelodrift;
namespace fs = std::filesystem;

namespace {

struct Counts {
    std::array<std::uint64_t, 64> perCall{};
    std::uint64_t flushes() const {
        return perCall[static_cast<std::size_t>(sys::Call::fsync)] +
               perCall[static_cast<std::size_t>(sys::Call::fdatasync)] +
               perCall[static_cast<std::size_t>(sys::Call::syncfs)];
    }
    std::uint64_t total() const {
        std::uint64_t sum = 0;
        for (auto n : perCall) sum += n;
        return sum;
    }
};

struct Step {
    double seconds = 0;
    double flushSeconds = 0; // from each flush to the next call: the flush itself
    Counts counts;
};

bool isFlush(sys::Call call) {
    return call == sys::Call::fsync || call == sys::Call::fdatasync || call == sys::Call::syncfs;
}

Step measure(const std::function<void()>& step) {
    using Clock = std::chrono::steady_clock;
    Step result;
    const auto start = Clock::now();
    std::optional<Clock::time_point> flushStart;
    {
        sys::ScopedFaultHook hook([&result, &flushStart](sys::Call call) {
            const auto now = Clock::now();
            if (flushStart) result.flushSeconds += std::chrono::duration<double>(now - *flushStart).count();
            flushStart.reset();
            if (isFlush(call)) flushStart = now;
            ++result.counts.perCall[static_cast<std::size_t>(call)];
            return 0;
        });
        step();
    }
    const auto end = Clock::now();
    if (flushStart) result.flushSeconds += std::chrono::duration<double>(end - *flushStart).count();
    result.seconds = std::chrono::duration<double>(end - start).count();
    return result;
}

void print(const char* place, const char* name, std::size_t files, const Step& step) {
    const double n = static_cast<double>(files);
    std::printf("  %-7s %-8s %6zu files %9.3f s %8.3f ms/file (%7.3f in flushes) %6.2f flushes/file %8.1f "
                "calls/file\n",
                place, name, files, step.seconds, step.seconds * 1000.0 / n, step.flushSeconds * 1000.0 / n,
                static_cast<double>(step.counts.flushes()) / n, static_cast<double>(step.counts.total()) / n);
}

std::shared_ptr<testsupport::TestVolumePolicy> policyFor(const std::string& volume,
                                                         const std::string& fileSystem = "exfat") {
    auto policy = std::make_shared<testsupport::TestVolumePolicy>(volume);
    policy->drive.fileSystem = fileSystem;
    policy->drive.volumeId = "macos:volume:0f1e2d3c-4b5a-4978-8796-a5b4c3d2e1f0";
    policy->drive.availableBytes = 1ULL << 40;
    return policy;
}

// `files` files in one folder, each `size` bytes; returns the list order (reversed
// names). The content is a run of MPEG audio frames (128 kbit/s, 44.1 kHz, 417 bytes
// each) with the file's number in the first one, so that the scan's tag reader finds
// audio at once, as in real files, instead of searching the whole file for it. Waits
// until every file is older than the settle time, as files on a stick that a user
// renames are.
std::vector<std::string> makeFolder(const std::string& root, std::size_t files, std::size_t size) {
    fs::create_directories(root);
    std::vector<std::string> order;
    std::string bytes(size, '\0');
    constexpr std::size_t kFrame = 417;
    for (std::size_t at = 0; at + 4 <= size; at += kFrame) {
        bytes[at] = '\xFF';
        bytes[at + 1] = '\xFB';
        bytes[at + 2] = '\x90';
        bytes[at + 3] = '\x64';
    }
    for (std::size_t i = 0; i < files; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "Track %05zu.mp3", i);
        if (size >= 64) bytes.replace(16, std::string(name).size(), name);
        std::ofstream(root + "/" + name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
        order.push_back(root + "/" + name);
    }
    std::reverse(order.begin(), order.end());
    ::sync();
    std::this_thread::sleep_for(std::chrono::milliseconds(3100));
    return order;
}

struct Round {
    Step preview, apply, restore;
};

Round renameRound(const std::string& volume, const std::string& root, std::size_t files) {
    const std::vector<std::string> order = makeFolder(root, files, 4096);
    FileEngine engine(policyFor(volume), std::nullopt);
    Round round;
    MaintenancePlan plan;
    round.preview = measure([&] {
        OperationContext context("preview");
        plan = previewMaintenance(engine, MaintenanceArguments{root, order}, context);
    });
    round.apply = measure([&] {
        OperationContext context("apply");
        applyMaintenance(engine, ApplyArguments{plan.token}, context);
    });
    round.restore = measure([&] {
        OperationContext context("restore");
        restoreMaintenance(engine, SourceArguments{root}, context);
    });
    fs::remove_all(root);
    return round;
}

void renameRounds(const char* place, const std::string& volume, std::size_t small, std::size_t large) {
    const Round a = renameRound(volume, volume + "/Small", small);
    print(place, "preview", small, a.preview);
    print(place, "apply", small, a.apply);
    print(place, "restore", small, a.restore);
    const Round b = renameRound(volume, volume + "/Large", large);
    print(place, "preview", large, b.preview);
    print(place, "apply", large, b.apply);
    print(place, "restore", large, b.restore);
    const auto perFile = [](const Step& step, std::size_t files) { return step.seconds / static_cast<double>(files); };
    const auto outside = [](const Step& step, std::size_t files) {
        return (step.seconds - step.flushSeconds) / static_cast<double>(files);
    };
    std::printf("  %-7s per-file time %zu vs %zu files: apply %.2fx, restore %.2fx; outside the flushes: apply %.2fx, "
                "restore %.2fx\n",
                place, large, small, perFile(b.apply, large) / perFile(a.apply, small),
                perFile(b.restore, large) / perFile(a.restore, small), outside(b.apply, large) / outside(a.apply, small),
                outside(b.restore, large) / outside(a.restore, small));
}

// "1": the page cache; "3": the page cache and the cached inodes and names.
bool dropCaches(const char* what = "3") {
    ::sync();
    std::ofstream out("/proc/sys/vm/drop_caches");
    out << what;
    out.flush();
    return static_cast<bool>(out);
}

// Bytes this process has read so far (rchar of /proc/self/io): what it asked the
// file system for, whether or not the page cache held it.
std::optional<std::uint64_t> bytesReadByThisProcess() {
    std::ifstream in("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (in >> key >> value) {
        if (key == "rchar:") return value;
    }
    return std::nullopt;
}

// Sectors (512 bytes) read from the block device so far.
std::optional<std::uint64_t> sectorsRead(const std::string& device) {
    const std::string name = fs::path(device).filename().string();
    std::ifstream in("/sys/block/" + name + "/stat");
    std::uint64_t ios = 0, merges = 0, sectors = 0;
    if (!(in >> ios >> merges >> sectors)) return std::nullopt;
    return sectors;
}

// What one operation read, as a fraction of the folder's bytes: from the device, and
// by this process (page cache or not); absent where this machine cannot measure it.
struct Reads {
    std::optional<double> device, process;
};

// The reads of the apply and of the restore.
struct DeviceReads {
    Reads apply, restore;
};

// The apply's and the restore's reads from the device on the road a user takes,
// through one door: "scan" of the folder, "previewMaintenance" of the scanned paths in
// reverse order, the page cache dropped, "applyMaintenance", the page cache dropped,
// then "restoreMaintenance", which puts the names back. `fresh`: every file counts as
// changed within the settle time before the preview.
DeviceReads doorRound(testing::LoopVolume& stick, const char* place, const char* fileSystem, std::size_t files,
                      bool fresh, const char* label) {
    using nlohmann::json;
    const std::size_t size = 8u << 20;
    const std::string root = stick.mountPoint + "/Album";
    makeFolder(root, files, size);
    // The files were put on the stick earlier: what the system knows of them
    // comes from the volume (FUSE keeps finer times for files it just wrote).
    dropCaches();
    NativeEngine door(policyFor(stick.mountPoint, fileSystem), std::nullopt);
    if (fresh) door.fileEngine().renameTuning.settleTime = std::chrono::hours(24 * 365 * 100);

    json plan;
    const Step preview = measure([&] {
        const json scan = json::parse(door.executeJSON("scan", "scan", json{{"path", root}}.dump()));
        std::vector<std::string> order;
        for (const json& track : scan.at("tracks")) order.insert(order.begin(), track.at("path").get<std::string>());
        plan = json::parse(door.executeJSON("previewMaintenance", "preview",
                                            json{{"sourceRoot", root}, {"trackPaths", order}}.dump()));
    });
    DeviceReads reads;
    // One operation with the page cache dropped before it: the fraction of the
    // folder's bytes it read from the device, printed.
    const auto deviceRead = [&](const char* name, const std::function<void()>& operation) -> Reads {
        if (!dropCaches("1")) {
            std::printf("  device reads: cannot drop the caches here (needs root)\n");
            operation();
            return {};
        }
        const auto before = sectorsRead(stick.loop);
        const auto askedBefore = bytesReadByThisProcess();
        const Step step = measure(operation);
        const auto askedAfter = bytesReadByThisProcess();
        const auto after = sectorsRead(stick.loop);
        if (!before || !after) {
            std::printf("  device reads: no sector counter for %s\n", stick.loop.c_str());
            return {};
        }
        const double bytes = static_cast<double>(*after - *before) * 512.0;
        const double folder = static_cast<double>(files) * static_cast<double>(size);
        std::optional<double> asked;
        if (askedBefore && askedAfter) asked = static_cast<double>(*askedAfter - *askedBefore) / folder;
        std::printf("  %-7s %zu files of 8 MiB, %-7s %6.2f s: read %7.1f MiB from %s = %.3f of the folder's bytes "
                    "(the process read %.3f: rchar), %llu preads (%s)\n",
                    place, files, name, step.seconds, bytes / 1048576.0, stick.loop.c_str(), bytes / folder, asked.value_or(-1),
                    static_cast<unsigned long long>(step.counts.perCall[static_cast<std::size_t>(sys::Call::pread)]),
                    label);
        return Reads{bytes / folder, asked};
    };
    std::printf("  %-7s %zu files of 8 MiB, scan + preview %.1f s\n", place, files, preview.seconds);
    reads.apply = deviceRead("apply", [&] {
        door.executeJSON("applyMaintenance", "apply", json{{"token", plan.at("token")}}.dump());
    });
    reads.restore = deviceRead("restore", [&] {
        door.executeJSON("restoreMaintenance", "restore", json{{"sourceRoot", root}}.dump());
    });
    fs::remove_all(root);
    return reads;
}

// Both roads in one run, ext4 (proof by status) and exFAT through FUSE (hashed
// again), each with files settled before the preview and with files just written
// (on ext4 the peer).
void deviceReads(std::size_t files) {
    std::printf("rename_bench: the apply's and the restore's device reads on the user's road through the door "
                "(scan, preview, page cache dropped, apply, page cache dropped, restore)\n");
    const int megabytes = static_cast<int>(files * 8 + 256);
    DeviceReads ext4, exfat, peer, exfatFresh;
    {
        testing::LoopVolume volume(testing::LoopVolume::Kind::ext4);
        const std::string problem = volume.prepare(megabytes);
        if (!problem.empty()) {
            std::printf("  ext4    skipped: %s\n", problem.c_str());
        } else {
            ext4 = doorRound(volume, "ext4", "ext4", files, false,
                             "files settled before the preview: the kernel keeps the change time, proof by status "
                             "until the final check, which reads each renamed file");
            peer = doorRound(volume, "ext4", "ext4", files, true,
                             "peer, files just written: every file changed within the settle time before the "
                             "preview, so its stamp proves nothing");
        }
    }
    {
        testing::ExfatVolume stick;
        const std::string problem = stick.prepare(megabytes);
        if (!problem.empty()) {
            std::printf("  exFAT   skipped: %s\n", problem.c_str());
        } else {
            exfat = doorRound(stick, "exFAT", "exfat", files, false,
                              "files settled before the preview: no change time on exFAT, so hashed again");
            exfatFresh = doorRound(stick, "exFAT", "exfat", files, true,
                                   "files just written: every file changed within the settle time before the "
                                   "preview, and no change time on exFAT");
        }
    }
    const auto figure = [](const Reads& reads) {
        if (!reads.device) return std::string("-");
        char text[64];
        std::snprintf(text, sizeof text, "%.3f (process %.3f)", *reads.device, reads.process.value_or(-1));
        return std::string(text);
    };
    std::printf("  rename reads of the user's road, page cache dropped, in the folder's bytes, from the device (and by "
                "this process):\n");
    std::printf("  apply, files settled before the preview: ext4 loop image %s (proof by status before the renames, "
                "each renamed file hashed by the final check), exFAT through FUSE %s (every file hashed before and "
                "after)\n",
                figure(ext4.apply).c_str(), figure(exfat.apply).c_str());
    std::printf("  apply, files just written (every file changed within the settle time before the preview): ext4 "
                "loop image, the peer, %s; exFAT through FUSE %s\n",
                figure(peer.apply).c_str(), figure(exfatFresh.apply).c_str());
    std::printf("  restore, files settled before the preview: ext4 loop image %s, exFAT through FUSE %s; files just "
                "written: ext4 peer %s, exFAT through FUSE %s (each file hashed before anything moves and, once "
                "renamed, by the final check)\n",
                figure(ext4.restore).c_str(), figure(exfat.restore).c_str(), figure(peer.restore).c_str(),
                figure(exfatFresh.restore).c_str());
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // figures appear as they are measured
    const std::size_t small = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000;
    const std::size_t large = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 10000;
    const std::size_t big = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 64;
    const std::string only = argc > 4 ? argv[4] : "";
    int status = 0;
    try {
        if (small > 0) {
            std::printf("rename_bench: one folder, 4 KiB files in reverse name order\n");
            if (only != "exfat") {
                testing::ScratchFolder tmpfs("/dev/shm", "rename-bench");
                renameRounds("tmpfs", tmpfs.path(), small, large);
            }
            if (only == "tmpfs") return 0;
            // Room for the files of the largest run and their journal.
            const int megabytes = static_cast<int>(large * 40 / 1000 + 256);
            testing::ExfatVolume stick;
            const std::string problem = stick.prepare(megabytes);
            if (!problem.empty()) {
                std::printf("  exFAT   skipped: %s\n", problem.c_str());
            } else {
                renameRounds("exFAT", stick.mountPoint, small, large);
            }
        }
        if (big > 0) deviceReads(big);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "failed: %s\n", failure.what());
        status = 1;
    }
    return status;
}
