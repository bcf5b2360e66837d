// In-place renaming benchmark: preview, apply and restore of 2,000 files in a temp
// folder accepted by a test volume policy. Prints the time of each step, the flushes
// per file (counted at the system-call layer) and the journal bytes written.
//
// Usage: rename_bench [parent folder, default /tmp] [file count, default 2000]

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/files/file_engine.hpp"
#include "engine/files/maintenance_plan.hpp"
#include "engine/files/maintenance_status.hpp"
#include "engine/foundation/operation_context.hpp"
#include "engine/foundation/syscalls.hpp"
#include "tests/support/test_volume_policy.hpp"

using namespace usbmelodrift;
namespace fs = std::filesystem;

namespace {

struct Counts {
    std::array<std::uint64_t, 64> perCall{};
    std::uint64_t flushes() const {
        return perCall[static_cast<std::size_t>(sys::Call::fsync)] +
               perCall[static_cast<std::size_t>(sys::Call::fdatasync)];
    }
    std::uint64_t total() const {
        std::uint64_t sum = 0;
        for (auto n : perCall) sum += n;
        return sum;
    }
};

std::uintmax_t journalBytes(const std::string& root) {
    std::uintmax_t bytes = 0;
    const fs::path journal = root + "/.usb-melodrift-maintenance";
    if (!fs::exists(journal)) return 0;
    for (const auto& entry : fs::recursive_directory_iterator(journal)) {
        if (entry.is_regular_file()) bytes += entry.file_size();
    }
    return bytes;
}

template <typename Step>
void measure(const char* name, std::size_t files, const std::string& root, Step step) {
    Counts counts;
    const std::uintmax_t journalBefore = journalBytes(root);
    const auto start = std::chrono::steady_clock::now();
    {
        sys::ScopedFaultHook hook([&counts](sys::Call call) {
            ++counts.perCall[static_cast<std::size_t>(call)];
            return 0;
        });
        step();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-8s %8.3f s  %7.2f ms/file  %6llu fsyncs  %5.2f fsyncs/file  %8llu calls  "
                "journal +%llu bytes\n",
                name, seconds, seconds * 1000.0 / static_cast<double>(files),
                static_cast<unsigned long long>(counts.flushes()),
                static_cast<double>(counts.flushes()) / static_cast<double>(files),
                static_cast<unsigned long long>(counts.total()),
                static_cast<unsigned long long>(journalBytes(root) - journalBefore));
}

} // namespace

int main(int argc, char** argv) {
    const std::string parent = argc > 1 ? argv[1] : "/tmp";
    const std::size_t files = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 2000;

    std::string pattern = parent + "/rename-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string volume = pattern;
    const std::string root = volume + "/Music";

    // Ten album folders of 4 KiB files, listed in reverse name order.
    std::vector<std::string> order;
    for (std::size_t i = 0; i < files; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "Album %02zu/Track %05zu.mp3", i % 10, i);
        const fs::path path = fs::path(root) / name;
        fs::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        std::string bytes(4096, static_cast<char>('a' + i % 26));
        bytes.replace(0, std::min(bytes.size(), std::string(name).size()), name);
        out << bytes;
        order.push_back(path.string());
    }
    std::reverse(order.begin(), order.end());

    auto policy = std::make_shared<testsupport::TestVolumePolicy>(volume);
    policy->drive.fileSystem = "exfat";
    policy->drive.volumeId = "macos:volume:0f1e2d3c-4b5a-4978-8796-a5b4c3d2e1f0";
    FileEngine engine(policy, std::nullopt);

    std::printf("rename_bench: %zu files of 4 KiB in 10 folders under %s\n", files, parent.c_str());
    MaintenancePlan plan;
    int status = 0;
    try {
        measure("preview", files, root, [&] {
            OperationContext context("preview");
            plan = previewMaintenance(engine, MaintenanceArguments{root, order}, context);
        });
        measure("apply", files, root, [&] {
            OperationContext context("apply");
            applyMaintenance(engine, ApplyArguments{plan.token}, context);
        });
        measure("restore", files, root, [&] {
            OperationContext context("restore");
            restoreMaintenance(engine, SourceArguments{root}, context);
        });
        std::printf("journal total %llu bytes (%.1f bytes per file)\n",
                    static_cast<unsigned long long>(journalBytes(root)),
                    static_cast<double>(journalBytes(root)) / static_cast<double>(files));
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "failed: %s\n", failure.what());
        status = 1;
    }
    fs::remove_all(volume);
    return status;
}
