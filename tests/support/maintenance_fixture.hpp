#pragma once

// Helpers for tests of the in-place renaming: a folder tree of small "audio" files
// under a test volume, snapshots of names and bytes, and one-line wrappers around
// preview, apply, status and restore that return the failure message instead of
// throwing.

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/files/file_engine.hpp"
#include "engine/files/maintenance_plan.hpp"
#include "engine/files/maintenance_status.hpp"
#include "engine/foundation/core_failure.hpp"
#include "engine/foundation/operation_context.hpp"
#include "tests/support/failure_of.hpp"
#include "tests/support/scratch_folder.hpp"
#include "tests/support/test_volume_policy.hpp"

namespace usbmelodrift::testing {

// relative path -> bytes of every regular file below a folder, the journal excluded.
using TreeSnapshot = std::map<std::string, std::string>;

inline TreeSnapshot snapshotTree(const std::string& folder) {
    TreeSnapshot files;
    namespace fs = std::filesystem;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().filename().string();
        if (it->is_directory() && name == ".usb-melodrift-maintenance") {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file()) continue;
        std::ifstream in(it->path(), std::ios::binary);
        files[fs::relative(it->path(), folder).string()] =
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
}

// Distinct, deterministic content for a test file (not real audio: the scan lists
// files by extension and tolerates unreadable tags).
inline std::string fileContent(const std::string& name, std::size_t size = 300) {
    std::string bytes = "content of " + name + "\n";
    while (bytes.size() < size) bytes += static_cast<char>('a' + bytes.size() % 26);
    return bytes;
}

// Rewrites 64 bytes in the middle of a file in place (same size), then puts its
// access and modification times back, as tag editors that keep the file date do.
// False when any step failed.
inline bool rewriteKeepingTimes(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const std::string bytes(64, '#');
    const bool written = ::pwrite(fd, bytes.data(), bytes.size(), info.st_size / 2) == 64;
    if (::close(fd) != 0 || !written) return false;
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

// One test volume (a folder the policy accepts as a USB mount point) with a FileEngine.
struct RenamingVolume {
    explicit RenamingVolume(const std::string& mountPoint, const std::string& fileSystem = "ext4")
        : policy(std::make_shared<testsupport::TestVolumePolicy>(mountPoint)),
          engine(std::make_unique<FileEngine>(policy, std::nullopt)) {
        policy->drive.fileSystem = fileSystem;
        policy->drive.volumeId = volumeIdentity;
    }

    // The identity the policy reports, in the stored "macos:volume:" form.
    static constexpr const char* volumeIdentity = "macos:volume:0f1e2d3c-4b5a-4978-8796-a5b4c3d2e1f0";

    // A new engine on the same policy: an empty plan cache, as after a restart.
    void restartEngine() { engine = std::make_unique<FileEngine>(policy, std::nullopt); }

    MaintenancePlan preview(const std::string& root, const std::vector<std::string>& relativeOrder) {
        MaintenanceArguments arguments{root, {}};
        for (const auto& relative : relativeOrder) arguments.trackPaths.push_back(root + "/" + relative);
        OperationContext context("preview");
        return previewMaintenance(*engine, arguments, context);
    }
    MaintenanceResult apply(const std::string& token) {
        OperationContext context("apply");
        return applyMaintenance(*engine, ApplyArguments{token}, context);
    }
    MaintenanceStatus status(const std::string& root) {
        OperationContext context("status");
        return maintenanceStatus(*engine, SourceArguments{root}, context);
    }
    MaintenanceResult restore(const std::string& root) {
        OperationContext context("restore");
        return restoreMaintenance(*engine, SourceArguments{root}, context);
    }

    std::shared_ptr<testsupport::TestVolumePolicy> policy;
    std::unique_ptr<FileEngine> engine;
};

} // namespace usbmelodrift::testing
