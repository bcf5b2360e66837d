#pragma once

// The write-target check of the engine: only a folder on a physical, writable,
// external USB volume that is not the startup volume, and that did not change while
// it was examined, is accepted. Failures are CoreFailure values whose message is a
// fixed "usb_target:" key.
//
// The facts come from LinuxVolumeFacts (mount table, sysfs, udev, /dev/disk); the
// decision itself is classify() over those facts.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/linux_volume_facts.hpp"
#include "engine/foundation/records.hpp"
#include "engine/foundation/volume_policy.hpp"

namespace usbmelodrift {

// The facts classify() takes besides `internal` and `protocol`.
struct VolumeFlags {
    bool hasUSBAncestor = false;
    std::optional<bool> volumeNetwork;
    bool isLocal = false;
    std::optional<bool> mediaWritable;
    bool mountReadOnly = false;
    bool isStartup = false;
};

// Test seams of the policy; production uses the defaults.
struct USBVolumePolicyOptions {
    // Folders whose volume is the startup volume. Each one but the first is skipped
    // when nothing exists at its path.
    std::vector<std::string> startupReferences = {"/", "/boot"};
    // Called between the first examination of a folder and its re-examination, so a
    // test can change the folder or its mount in between.
    std::function<void()> beforeReexamination;
};

class USBVolumePolicy : public VolumePolicy {
public:
    // Reads the running system's facts.
    USBVolumePolicy();
    explicit USBVolumePolicy(std::shared_ptr<const LinuxVolumeFacts> facts,
                             USBVolumePolicyOptions options = {});

    // Opens `path` search-only and link-proof, and returns the Drive of its volume, or
    // fails with a "usb_target:" key (failures of the folder access pass unchanged).
    // `checkNestedMounts` also refuses a folder with another mount below it.
    Drive validate(const std::string& path, bool checkNestedMounts) override;

    // The Drive of every acceptable mounted volume, in mount-table order, each volume
    // once, at the first of its mounts that validates (a mount of its whole file system
    // before a bound folder of it). A volume refused for what it is, not for one
    // mount's sake, at a folder that lay on the mount listed, is validated once. Only
    // block-backed mounts are opened. Never fails.
    std::vector<Drive> listDrives() override;

    // The decision over the facts, in this order: startup volume, internal or unknown,
    // not physical USB, network or not local, read-only. Returns when acceptable.
    static void classify(std::optional<bool> internal, const std::optional<std::string>& protocol,
                         const VolumeFlags& flags);

private:
    std::shared_ptr<const LinuxVolumeFacts> facts;
    USBVolumePolicyOptions options;
};

// The namespace of the name-based UUIDs made from short volume serials:
// 4854da96-618e-468a-9fbe-a498b2258f5a. Fixed for all time: drive identities stored on
// sticks and in history files depend on it.
extern const std::array<std::uint8_t, 16> volumeSerialNamespace;

// The volume UUID of a file-system UUID text, in lower-case canonical 8-4-4-4-12 form:
// a 128-bit UUID (36 characters with hyphens, or 32 hex digits) as is; a short serial
// (FAT/exFAT "ABCD-1234", NTFS 16 hex digits) as the version-5 UUID over
// volumeSerialNamespace and the upper-cased serial text. Absent for an all-zero value
// and for any other form.
std::optional<std::string> volumeUUID(std::string_view fileSystemUUID);

// "macos:volume:" + volumeUUID(text), or absent. The prefix is the stored form of a
// drive identity and is kept on every platform.
std::optional<std::string> volumeIdentity(std::string_view fileSystemUUID);

} // namespace usbmelodrift
