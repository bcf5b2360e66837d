#pragma once

// A volume policy for tests: accepts one folder (usually a temp folder) and every
// path below it as if it were a USB volume mounted there, and reports a Drive whose
// facts the test sets (file system, free space, identity). It can refuse with a
// chosen "usb_target:" message and run a hook while it validates, which is when the
// real policy would be looking at the volume.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/core_failure.hpp"
#include "engine/foundation/records.hpp"
#include "engine/foundation/volume_policy.hpp"

namespace usbmelodrift::testsupport {

class TestVolumePolicy : public VolumePolicy {
public:
    explicit TestVolumePolicy(std::string mountPoint) : drive(defaultDrive(std::move(mountPoint))) {}

    static Drive defaultDrive(std::string mountPoint) {
        Drive drive;
        drive.name = "TESTSTICK";
        drive.mountPoint = std::move(mountPoint);
        drive.fileSystem = "exfat";
        drive.totalBytes = 64ULL << 30;
        drive.availableBytes = 32ULL << 30;
        drive.removable = true;
        drive.volumeId = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
        drive.volumeSerial = "1234-ABCD";
        return drive;
    }

    // What validate() reports; its mountPoint is the accepted folder.
    Drive drive;
    // When set, validate() fails with this message (e.g. "usb_target:unavailable").
    std::optional<std::string> refusal;
    // Message for a path that is neither the mount point nor below it.
    std::string outsideMessage = "usb_target:unavailable";
    // Runs inside validate() after the path was accepted.
    std::function<void(const std::string& path)> whileValidating;

    int validateCalls = 0;
    std::vector<bool> nestedMountFlags;

    Drive validate(const std::string& path, bool checkNestedMounts) override {
        ++validateCalls;
        nestedMountFlags.push_back(checkNestedMounts);
        if (refusal) {
            throw CoreFailure(*refusal);
        }
        const std::string& root = drive.mountPoint;
        if (path != root && !path.starts_with(root + "/")) {
            throw CoreFailure(outsideMessage);
        }
        if (whileValidating) {
            whileValidating(path);
        }
        return drive;
    }

    std::vector<Drive> listDrives() override { return {drive}; }
};

} // namespace usbmelodrift::testsupport
