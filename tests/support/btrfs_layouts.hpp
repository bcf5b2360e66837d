#pragma once

// Machines with btrfs on them, for the volume policy's tests and the engine door's: a
// btrfs "/" that spans an internal disk and a stick, one on a stick that udev says
// nothing of, btrfs sticks found by the kernel alone. Each says which folders beside it
// are mounted, and what each must get.
//
// "/" is played by /proc, whose real device number `rootDevice` the made sysfs either
// binds to the system's partition or, for a btrfs "/", leaves unknown, as for the
// anonymous number of a real btrfs mount.

#include <functional>
#include <string>
#include <vector>

#include <sys/sysmacros.h>

#include "support/volume_fixture.hpp"

namespace usbmelodrift::testing {

// A folder mounted beside "/".
struct LayoutTarget {
    std::string name;      // the folder's name
    std::string sysDevice; // the partition a vfat mount's device number is bound to; empty for btrfs
    std::string type;
    std::string source;
    std::string expected;  // "accepted", or the refusal
};

struct BtrfsLayout {
    const char* what;
    // Makes the machine in `fx` and returns the folders to mount beside it, in table order.
    std::function<std::vector<LayoutTarget>(VolumeFixture& fx, dev_t rootDevice)> build;
};

inline const std::string btrfsRootUUID = "5d1c8a3e-2b7f-4c19-9e0a-7f3b6d2c1a40";
inline const std::string btrfsStickUUID = "0b9d2c1e-7a6f-4e43-8d2b-5c0f6b4a9e11";

namespace btrfs_layout {

inline const dev_t namedNumber = makedev(8, 17);

inline void btrfsRoot(VolumeFixture& fx, dev_t rootDevice, const std::vector<std::string>& members,
                      const std::string& named, const std::string& udevUUID) {
    fx.btrfs(btrfsRootUUID, members, named, namedNumber, udevUUID);
    fx.addMount(900001, rootDevice, "/proc", "btrfs", "/dev/" + named, "rw", "rw,subvol=/@");
}

inline void ext4RootOnNVMe(VolumeFixture& fx, dev_t rootDevice) {
    fx.bindDevice(rootDevice, fx.partition(fx.nvmeDisk(), "nvme0n1p2"));
    fx.addMount(900001, rootDevice, "/proc", "ext4", "/dev/nvme0n1p2");
}

inline LayoutTarget vfat(const std::string& name, const std::string& partition, const std::string& expected) {
    const std::string kernelName = partition.substr(partition.find_last_of('/') + 1);
    return {name, partition, "vfat", "/dev/" + kernelName, expected};
}

// A btrfs "/" over the internal NVMe disk and stick A (sdb, port 1-2), its mount
// naming `named`; stick A's other partition, and stick B (sdc, port 1-3).
inline std::vector<LayoutTarget> rootOverInternalAndStick(VolumeFixture& fx, dev_t rootDevice,
                                                          const std::string& named) {
    const std::string stickA = fx.usbDisk("1-2", "sdb");
    btrfsRoot(fx, rootDevice, {fx.partition(fx.nvmeDisk(), "nvme0n1p2"), fx.partition(stickA, "sdb1")}, named,
              btrfsRootUUID);
    return {vfat("A-other", fx.partition(stickA, "sdb2"), "usb_target:startup_volume"),
            vfat("B", fx.partition(fx.usbDisk("1-3", "sdc"), "sdc1"), "accepted")};
}

} // namespace btrfs_layout

inline const std::vector<BtrfsLayout>& btrfsLayouts() {
    using namespace btrfs_layout;
    static const std::vector<BtrfsLayout> layouts = {
        {"btrfs / over an internal disk and stick A, the mount naming stick A's partition",
         [](VolumeFixture& fx, dev_t root) { return rootOverInternalAndStick(fx, root, "sdb1"); }},
        {"btrfs / over an internal disk and stick A, the mount naming the internal partition",
         [](VolumeFixture& fx, dev_t root) {
             auto targets = rootOverInternalAndStick(fx, root, "nvme0n1p2");
             // The card in the other slot of stick A's reader: another disk of its USB device.
             targets.push_back(vfat("A-slot-2", fx.partition(fx.usbDisk("1-2", "sdd", "removable", "0", 1), "sdd1"),
                                    "usb_target:startup_volume"));
             return targets;
         }},
        {"btrfs / on stick A, udev knowing no UUID of it",
         [](VolumeFixture& fx, dev_t root) {
             const std::string stickA = fx.usbDisk("1-2", "sdb");
             btrfsRoot(fx, root, {fx.partition(stickA, "sdb1")}, "sdb1", "");
             return std::vector<LayoutTarget>{
                 vfat("A-other", fx.partition(stickA, "sdb2"), "usb_target:startup_volume"),
                 vfat("B", fx.partition(fx.usbDisk("1-3", "sdc"), "sdc1"), "accepted")};
         }},
        {"btrfs stick, udev knowing no UUID of it",
         [](VolumeFixture& fx, dev_t root) {
             ext4RootOnNVMe(fx, root);
             fx.btrfs(btrfsStickUUID, {fx.partition(fx.usbDisk("1-3", "sdc"), "sdc1")}, "sdc1", makedev(8, 33), "");
             return std::vector<LayoutTarget>{{"B", "", "btrfs", "/dev/sdc1", "accepted"}};
         }},
        {"two clones of one btrfs stick, the second listed under a temporary fsid",
         [](VolumeFixture& fx, dev_t root) {
             ext4RootOnNVMe(fx, root);
             fx.btrfs(btrfsStickUUID, {fx.partition(fx.usbDisk("1-2", "sdb"), "sdb1")}, "sdb1", makedev(8, 17),
                      btrfsStickUUID);
             fx.btrfs("9a4f1c27-63d8-4b5e-8f02-c1d7e6a3b590", {fx.partition(fx.usbDisk("1-3", "sdc"), "sdc1")},
                      "sdc1", makedev(8, 33), btrfsStickUUID);
             return std::vector<LayoutTarget>{{"clone-1", "", "btrfs", "/dev/sdb1", "accepted"},
                                              {"clone-2", "", "btrfs", "/dev/sdc1", "accepted"}};
         }},
    };
    return layouts;
}

} // namespace usbmelodrift::testing
