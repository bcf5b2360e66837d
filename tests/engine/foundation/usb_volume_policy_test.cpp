#include "engine/foundation/usb_volume_policy.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/sysmacros.h>

#include "engine/foundation/core_failure.hpp"
#include "engine/foundation/syscalls.hpp"
#include "support/btrfs_layouts.hpp"
#include "support/volume_fixture.hpp"

namespace usbmelodrift {
namespace {

using testing::RealMount;
using testing::VolumeFixture;
using testing::deviceOf;

// ---------------------------------------------------------------------------------
// classify: every combination that matters, in the order the checks are made.

struct ClassifyCase {
    const char* what;
    std::optional<bool> internal;
    std::optional<std::string> protocol;
    VolumeFlags flags;
    const char* expected; // nullptr: acceptable
};

VolumeFlags goodFlags() {
    VolumeFlags flags;
    flags.hasUSBAncestor = true;
    flags.volumeNetwork = false;
    flags.isLocal = true;
    flags.mediaWritable = true;
    flags.mountReadOnly = false;
    flags.isStartup = false;
    return flags;
}

VolumeFlags with(std::function<void(VolumeFlags&)> change) {
    VolumeFlags flags = goodFlags();
    change(flags);
    return flags;
}

TEST(USBVolumePolicyClassify, DecidesInOrder) {
    const std::vector<ClassifyCase> cases = {
        {"external USB, writable", false, "USB", goodFlags(), nullptr},
        {"no network value, local", false, "USB", with([](auto& f) { f.volumeNetwork.reset(); }), nullptr},
        {"startup", false, "USB", with([](auto& f) { f.isStartup = true; }), "usb_target:startup_volume"},
        {"startup wins over read-only and internal", true, std::nullopt,
         with([](auto& f) {
             f.isStartup = true;
             f.mountReadOnly = true;
             f.mediaWritable = false;
         }),
         "usb_target:startup_volume"},
        {"internal", true, "USB", goodFlags(), "usb_target:internal_or_unknown"},
        {"internal unknown", std::nullopt, "USB", goodFlags(), "usb_target:internal_or_unknown"},
        {"internal wins over protocol", true, "SATA", with([](auto& f) { f.hasUSBAncestor = false; }),
         "usb_target:internal_or_unknown"},
        {"no protocol", false, std::nullopt, goodFlags(), "usb_target:not_physical_usb"},
        {"other protocol", false, "SATA", goodFlags(), "usb_target:not_physical_usb"},
        {"protocol case differs", false, "usb", goodFlags(), "usb_target:not_physical_usb"},
        {"USB without USB device", false, "USB", with([](auto& f) { f.hasUSBAncestor = false; }),
         "usb_target:not_physical_usb"},
        {"not USB wins over network", false, "SATA", with([](auto& f) { f.volumeNetwork = true; }),
         "usb_target:not_physical_usb"},
        {"network", false, "USB", with([](auto& f) { f.volumeNetwork = true; }),
         "usb_target:network_or_unknown"},
        {"not local", false, "USB", with([](auto& f) { f.isLocal = false; }),
         "usb_target:network_or_unknown"},
        {"not local, no network value", false, "USB",
         with([](auto& f) {
             f.isLocal = false;
             f.volumeNetwork.reset();
         }),
         "usb_target:network_or_unknown"},
        {"network wins over read-only", false, "USB",
         with([](auto& f) {
             f.volumeNetwork = true;
             f.mountReadOnly = true;
         }),
         "usb_target:network_or_unknown"},
        {"media read-only", false, "USB", with([](auto& f) { f.mediaWritable = false; }),
         "usb_target:read_only"},
        {"media writable unknown", false, "USB", with([](auto& f) { f.mediaWritable.reset(); }),
         "usb_target:read_only"},
        {"mount read-only", false, "USB", with([](auto& f) { f.mountReadOnly = true; }), "usb_target:read_only"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.expected == nullptr) {
            EXPECT_NO_THROW(USBVolumePolicy::classify(c.internal, c.protocol, c.flags));
            continue;
        }
        try {
            USBVolumePolicy::classify(c.internal, c.protocol, c.flags);
            ADD_FAILURE() << "accepted";
        } catch (const CoreFailure& failure) {
            EXPECT_EQ(failure.message, c.expected);
        }
    }
}

// ---------------------------------------------------------------------------------
// Identity of a volume from its file-system UUID.

TEST(USBVolumePolicyIdentity, UUIDsAndSerials) {
    struct Case {
        const char* uuid;
        std::optional<std::string> identity;
    };
    const std::vector<Case> cases = {
        {"3F2504E0-4F89-11D3-9A0C-0305E82C3301", "macos:volume:3f2504e0-4f89-11d3-9a0c-0305e82c3301"},
        {"3f2504e04f8911d39a0c0305e82c3301", "macos:volume:3f2504e0-4f89-11d3-9a0c-0305e82c3301"},
        // Short serials become a version-5 UUID over the project's namespace and the
        // upper-cased serial, so both spellings give the same, fixed identity.
        {"ABCD-1234", "macos:volume:8ede5e52-573c-5218-9583-001d12521a94"},
        {"abcd-1234", "macos:volume:8ede5e52-573c-5218-9583-001d12521a94"},
        {"0123456789ABCDEF", "macos:volume:4617dcdb-61a7-5076-951e-a263e137a4bd"},
        {"0000-0000", std::nullopt},
        {"0000000000000000", std::nullopt},
        {"00000000-0000-0000-0000-000000000000", std::nullopt},
        {"", std::nullopt},
        {"ABCD-12345", std::nullopt},
        {"2020-01-01-00-00-00-00", std::nullopt},
        {"not-a-uuid", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uuid);
        EXPECT_EQ(volumeIdentity(c.uuid), c.identity);
    }
}

// ---------------------------------------------------------------------------------
// validate() end to end: the real policy on real temp folders described by a fake
// device world.

// Mount IDs of the fake table; far above the real ones so a real ID never hits.
constexpr std::uint64_t fakeID = 900000;

class PolicyWorld {
public:
    PolicyWorld() : tmpDevice(deviceOf(fx.root)), procDevice(deviceOf("/proc")) {}

    // The startup reference "/proc" plays the computer's internal NVMe system disk.
    void internalSystemDisk() {
        std::string part = fx.partition(fx.nvmeDisk(), "nvme0n1p2");
        systemPartition = part;
        fx.bindDevice(procDevice, part);
        fx.addMount(fakeID + 1, procDevice, "/proc", "ext4", "/dev/nvme0n1p2");
    }

    // A real folder mounted (in the fake table) from `source`, whose device number is
    // bound to the sysfs device `sysDevice` (relative to sys/).
    std::string volume(const std::string& name, const std::string& sysDevice, const std::string& type,
                       const std::string& source, const std::string& options = "rw,relatime") {
        std::string path = fx.folder(name);
        if (!sysDevice.empty()) fx.bindDevice(tmpDevice, sysDevice);
        fx.addMount(fakeID + 10, tmpDevice, path, type, source, options);
        return path;
    }

    // A vfat USB stick on sdb1 with a udev record, below the internal system disk.
    std::string usbStick(const std::string& name = "STICK", const std::string& udev = "") {
        internalSystemDisk();
        std::string part = fx.partition(fx.usbDisk("1-2", "sdb"), "sdb1");
        fx.udevRecord(tmpDevice, udev.empty() ? "E:ID_FS_TYPE=vfat\nE:ID_FS_UUID=ABCD-1234\n" : udev);
        return volume(name, part, "vfat", "/dev/sdb1");
    }

    USBVolumePolicy policy() {
        USBVolumePolicyOptions options;
        options.startupReferences = startup;
        options.beforeReexamination = hook;
        return USBVolumePolicy(facts ? facts : std::make_shared<LinuxVolumeFacts>(fx.roots()), options);
    }

    std::string failure(const std::string& path, bool nested = false) {
        try {
            policy().validate(path, nested);
        } catch (const CoreFailure& failure) {
            return failure.message;
        }
        return "accepted";
    }

    VolumeFixture fx;
    dev_t tmpDevice;
    dev_t procDevice;
    std::string systemPartition; // the system disk's sysfs device, once made
    std::vector<std::string> startup = {"/proc"};
    std::function<void()> hook;
    std::shared_ptr<const LinuxVolumeFacts> facts;
};

TEST(USBVolumePolicyValidate, AcceptsVfatStick) {
    PolicyWorld world;
    std::string path = world.usbStick("STICK", "E:ID_FS_TYPE=vfat\nE:ID_FS_UUID=ABCD-1234\n"
                                               "E:ID_FS_LABEL=MY_STICK\nE:ID_FS_LABEL_ENC=MY\\x20STICK\n");
    Drive drive = world.policy().validate(path, true);
    EXPECT_EQ(drive.name, "MY STICK");
    EXPECT_EQ(drive.mountPoint, path);
    EXPECT_EQ(drive.fileSystem, "vfat");
    EXPECT_TRUE(drive.removable);
    EXPECT_EQ(drive.volumeId, "macos:volume:8ede5e52-573c-5218-9583-001d12521a94");
    EXPECT_FALSE(drive.volumeSerial.has_value());
    EXPECT_GT(drive.totalBytes, 0u);
    EXPECT_LE(drive.availableBytes, drive.totalBytes);
}

TEST(USBVolumePolicyValidate, FolderBelowMountPointWithSpaceAndNoLabel) {
    PolicyWorld world;
    std::string mountPoint = world.usbStick("USB Stick\tA", "E:ID_FS_TYPE=vfat\n");
    std::string folder = mountPoint + "/My Music";
    std::filesystem::create_directory(folder);
    Drive drive = world.policy().validate(folder, true);
    EXPECT_EQ(drive.mountPoint, mountPoint);
    EXPECT_EQ(drive.name, "My Music");
    EXPECT_FALSE(drive.volumeId.has_value());
}

// A drive's name is text even where the stored bytes are not UTF-8: each byte of an
// ill-formed sequence, in a label or in the folder's own name, reads as U+FFFD.
TEST(USBVolumePolicyValidate, NamesThatAreNotUTF8AreMadeText) {
    const struct {
        const char* udev;
        const char* folder;
        const char* name;
    } cases[] = {
        {"E:ID_FS_TYPE=vfat\nE:ID_FS_LABEL_ENC=Mix\\xff\\xfe\n", "Music", "Mix\uFFFD\uFFFD"},
        {"E:ID_FS_TYPE=vfat\n", "Music \xe2\x82", "Music \uFFFD\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PolicyWorld world;
        const std::string folder = world.usbStick("STICK", c.udev) + "/" + c.folder;
        std::filesystem::create_directory(folder);
        EXPECT_EQ(world.policy().validate(folder, false).name, c.name);
    }
}

TEST(USBVolumePolicyValidate, ExfatThroughFuseblkUsesUdevTypeAndByLinks) {
    PolicyWorld world;
    world.internalSystemDisk();
    std::string part = world.fx.partition(world.fx.usbDisk("1-2", "sdb"), "sdb1");
    world.fx.udevRecord(world.tmpDevice, "E:ID_FS_TYPE=exfat\n");
    world.fx.diskLink("by-uuid", "1A2B-3C4D", "sdb1");
    world.fx.diskLink("by-label", "Road\\x20Trip", "sdb1");
    std::string path = world.volume("exfat", part, "fuseblk", "/dev/sdb1",
                                    "rw,nosuid,nodev,relatime");
    Drive drive = world.policy().validate(path, false);
    EXPECT_EQ(drive.fileSystem, "exfat");
    EXPECT_EQ(drive.name, "Road Trip");
    EXPECT_EQ(drive.volumeId, volumeIdentity("1A2B-3C4D"));
    EXPECT_TRUE(drive.volumeId.has_value());
}

TEST(USBVolumePolicyValidate, WholeDiskWith128BitUUID) {
    PolicyWorld world;
    world.internalSystemDisk();
    std::string whole = world.fx.usbDisk("1-2", "sdc");
    world.fx.udevRecord(world.tmpDevice, "E:ID_FS_TYPE=ext4\nE:ID_FS_UUID=0B9D2C1E-7A6F-4E43-8D2B-5C0F6B4A9E11\n");
    std::string path = world.volume("ext", whole, "ext4", "/dev/sdc");
    Drive drive = world.policy().validate(path, false);
    EXPECT_EQ(drive.volumeId, "macos:volume:0b9d2c1e-7a6f-4e43-8d2b-5c0f6b4a9e11");
    EXPECT_EQ(drive.fileSystem, "ext4");
}

TEST(USBVolumePolicyValidate, USBSATABridgeReportingAtaIsStillUSB) {
    PolicyWorld world;
    world.internalSystemDisk();
    std::string part = world.fx.partition(world.fx.usbDisk("2-1", "sdd"), "sdd1");
    world.fx.udevRecord(world.tmpDevice, "E:ID_BUS=ata\nE:ID_FS_TYPE=ntfs\nE:ID_FS_UUID=0123456789abcdef\n");
    std::string path = world.volume("bridge", part, "fuseblk", "/dev/sdd1");
    Drive drive = world.policy().validate(path, false);
    EXPECT_EQ(drive.fileSystem, "ntfs");
    EXPECT_EQ(drive.volumeId, "macos:volume:4617dcdb-61a7-5076-951e-a263e137a4bd");
}

TEST(USBVolumePolicyValidate, NonBlockStartupReferenceOnAnotherDeviceDoesNotFail) {
    // A container's overlay root: compared by device only.
    PolicyWorld world;
    std::string part = world.fx.partition(world.fx.usbDisk("1-2", "sdb"), "sdb1");
    world.fx.addMount(fakeID + 1, world.procDevice, "/proc", "overlay", "overlay");
    std::string path = world.volume("STICK", part, "vfat", "/dev/sdb1");
    EXPECT_EQ(world.failure(path), "accepted");
}

TEST(USBVolumePolicyValidate, MissingLaterStartupReferenceIsSkipped) {
    PolicyWorld world;
    std::string path = world.usbStick();
    world.startup = {"/proc", world.fx.root + "/no-boot"};
    EXPECT_EQ(world.failure(path), "accepted");
}

// Each refusal, reached through the real steps on a fake device world.
struct RefusalCase {
    const char* what;
    std::function<std::string(PolicyWorld&)> setUp; // returns the folder to validate
    bool nested;
    const char* expected;
};

std::string onDisk(PolicyWorld& w, const std::string& sysDevice, const std::string& type = "vfat",
                   const std::string& source = "/dev/sdb1", const std::string& options = "rw,relatime") {
    w.internalSystemDisk();
    return w.volume("VOL", sysDevice, type, source, options);
}

// A folder mounted as `type` from "/dev/sdb1" on a device number that sysfs does not
// know, while sysfs does know a USB stick's partition of that name (class/block/sdb1),
// as a btrfs stick shows itself. `members` gives what sysfs lists as the members of the
// file system of that UUID (sysfs devices; none: no member list), from the stick's
// whole disk; by default the partition alone, as for a one-device btrfs stick.
const dev_t sdb1Number = makedev(8, 17);
const std::string stickUUID = "0b9d2c1e-7a6f-4e43-8d2b-5c0f6b4a9e11";
using Members = std::function<std::vector<std::string>(PolicyWorld&, const std::string& stickDisk)>;
std::string besideNamedStick(PolicyWorld& w, const std::string& type, const Members& members = {}) {
    w.internalSystemDisk();
    const std::string whole = w.fx.usbDisk("1-2", "sdb");
    const std::string part = w.fx.partition(whole, "sdb1");
    w.fx.classBlock("sdb1", part, sdb1Number);
    w.fx.udevRecord(sdb1Number, "E:ID_FS_TYPE=" + type + "\nE:ID_FS_UUID=" + stickUUID + "\n");
    w.fx.btrfsMembers(stickUUID, members ? members(w, whole) : std::vector<std::string>{part});
    return w.volume("VOL", "", type, "/dev/sdb1");
}

class LosingMountList : public LinuxVolumeFacts {
public:
    using LinuxVolumeFacts::LinuxVolumeFacts;
    std::optional<std::vector<MountEntry>> mounts() const override { return std::nullopt; }
};

const std::vector<RefusalCase>& refusalCases() {
    static const std::vector<RefusalCase> cases = {
        {"internal SATA disk",
         [](PolicyWorld& w) { return onDisk(w, w.fx.partition(w.fx.sataDisk("sda"), "sda1"), "ext4", "/dev/sda1"); },
         false, "usb_target:internal_or_unknown"},
        {"internal NVMe disk, other partition",
         [](PolicyWorld& w) {
             w.startup = {};
             return w.volume("VOL", w.fx.partition(w.fx.nvmeDisk(), "nvme0n1p3"), "ext4", "/dev/nvme0n1p3");
         },
         false, "usb_target:internal_or_unknown"},
        {"USB device wired inside the computer (fixed port)",
         [](PolicyWorld& w) { return onDisk(w, w.fx.partition(w.fx.usbDisk("1-4", "sdb", "fixed"), "sdb1")); },
         false, "usb_target:internal_or_unknown"},
        {"USB device without a port value",
         [](PolicyWorld& w) { return onDisk(w, w.fx.partition(w.fx.usbDisk("1-4", "sdb", ""), "sdb1")); }, false,
         "usb_target:internal_or_unknown"},
        {"removable disk on another bus (eSATA)",
         [](PolicyWorld& w) {
             return onDisk(w, w.fx.partition(w.fx.sataDisk("sdb", "1"), "sdb1"));
         },
         false, "usb_target:not_physical_usb"},
        {"loop image",
         [](PolicyWorld& w) { return onDisk(w, w.fx.loopDisk(), "vfat", "/dev/loop0"); }, false,
         "usb_target:not_physical_usb"},
        {"NFS mount",
         [](PolicyWorld& w) { return onDisk(w, "", "nfs4", "server:/export/music"); }, false,
         "usb_target:not_physical_usb"},
        {"block source without a sysfs entry",
         [](PolicyWorld& w) { return onDisk(w, "", "vfat", "/dev/sdz1"); }, false,
         "usb_target:not_physical_usb"},
        // Pins: a FUSE mount whose source names the stick's partition (bindfs with
        // fsname=/dev/sdb1) was taken for the stick, through the lookup by name meant
        // for btrfs; rclone's was refused only because its type counts as network.
        {"FUSE mount (bindfs) naming a USB stick's partition",
         [](PolicyWorld& w) { return besideNamedStick(w, "fuse.bindfs"); }, false, "usb_target:not_physical_usb"},
        {"FUSE mount (rclone) naming a USB stick's partition",
         [](PolicyWorld& w) { return besideNamedStick(w, "fuse.rclone"); }, false, "usb_target:not_physical_usb"},
        {"FUSE mount without a subtype naming a USB stick's partition",
         [](PolicyWorld& w) { return besideNamedStick(w, "fuse"); }, false, "usb_target:not_physical_usb"},
        {"FUSE mount on a device number that sysfs knows",
         [](PolicyWorld& w) { return onDisk(w, w.fx.partition(w.fx.usbDisk("1-2", "sdb"), "sdb1"), "fuse.bindfs"); },
         false, "usb_target:not_physical_usb"},
        {"FUSE mount without a subtype on a device number that sysfs knows",
         [](PolicyWorld& w) { return onDisk(w, w.fx.partition(w.fx.usbDisk("1-2", "sdb"), "sdb1"), "fuse"); },
         false, "usb_target:not_physical_usb"},
        {"ext4 mount on a number sysfs does not know, naming a USB stick's partition",
         [](PolicyWorld& w) { return besideNamedStick(w, "ext4"); }, false, "usb_target:not_physical_usb"},
        {"cluster file system shared over the network",
         [](PolicyWorld& w) { return onDisk(w, w.fx.partition(w.fx.usbDisk("1-2", "sdb"), "sdb1"), "ocfs2"); },
         false, "usb_target:network_or_unknown"},
        {"read-only mount",
         [](PolicyWorld& w) {
             return onDisk(w, w.fx.partition(w.fx.usbDisk("1-2", "sdb"), "sdb1"), "vfat", "/dev/sdb1", "ro,relatime");
         },
         false, "usb_target:read_only"},
        {"read-only media (write-protect switch)",
         [](PolicyWorld& w) { return onDisk(w, w.fx.partition(w.fx.usbDisk("1-2", "sdb", "removable", "1"), "sdb1", "1")); },
         false, "usb_target:read_only"},
        {"media writable unknown",
         [](PolicyWorld& w) {
             std::string part = w.fx.partition(w.fx.usbDisk("1-2", "sdb"), "sdb1");
             std::filesystem::remove(w.fx.root + "/sys/" + part + "/ro");
             return onDisk(w, part);
         },
         false, "usb_target:read_only"},
        {"startup disk on USB (other partition of the same stick)",
         [](PolicyWorld& w) {
             std::string whole = w.fx.usbDisk("1-2", "sdb");
             w.fx.bindDevice(w.procDevice, w.fx.partition(whole, "sdb2"));
             w.fx.addMount(fakeID + 1, w.procDevice, "/proc", "ext4", "/dev/sdb2");
             return w.volume("VOL", w.fx.partition(whole, "sdb1"), "vfat", "/dev/sdb1");
         },
         false, "usb_target:startup_volume"},
        {"startup on the same device",
         [](PolicyWorld& w) {
             std::string path = w.usbStick();
             w.startup = {path};
             return path;
         },
         false, "usb_target:startup_volume"},
        {"startup behind device-mapper on the same stick",
         [](PolicyWorld& w) {
             // Pins: a root on device-mapper over the stick's other partition counted as another disk.
             std::string whole = w.fx.usbDisk("1-2", "sdb");
             std::string root = w.fx.partition(whole, "sdb2");
             w.fx.sysDevice("devices/virtual/block/dm-0", {{"removable", "0"}, {"ro", "0"}});
             w.fx.link("sys/devices/virtual/block/dm-0/slaves/sdb2", "../../../../../" + root);
             w.fx.bindDevice(w.procDevice, "devices/virtual/block/dm-0");
             w.fx.addMount(fakeID + 1, w.procDevice, "/proc", "ext4", "/dev/mapper/root");
             return w.volume("VOL", w.fx.partition(whole, "sdb1"), "vfat", "/dev/sdb1");
         },
         false, "usb_target:startup_volume"},
        {"startup reference without bus and without internal value",
         [](PolicyWorld& w) {
             w.fx.sysDevice("devices/virtual/block/dm-0", {{"ro", "0"}});
             w.fx.bindDevice(w.procDevice, "devices/virtual/block/dm-0");
             w.fx.addMount(fakeID + 1, w.procDevice, "/proc", "ext4", "/dev/mapper/root");
             return w.volume("VOL", w.fx.partition(w.fx.usbDisk("1-2", "sdb"), "sdb1"), "vfat", "/dev/sdb1");
         },
         false, "usb_target:startup_unavailable"},
        {"startup reference with an unreadable mount",
         [](PolicyWorld& w) {
             return w.volume("VOL", w.fx.partition(w.fx.usbDisk("1-2", "sdb"), "sdb1"), "vfat", "/dev/sdb1");
         },
         false, "usb_target:unavailable"},
        {"folder without a mount line",
         [](PolicyWorld& w) {
             w.internalSystemDisk();
             return w.fx.folder("unlisted");
         },
         false, "usb_target:unavailable"},
        {"nested mount",
         [](PolicyWorld& w) {
             std::string path = w.usbStick();
             w.fx.addMount(fakeID + 20, w.procDevice, path + "/image", "iso9660", "/dev/loop3", "ro");
             return path;
         },
         true, "usb_target:nested_mount"},
        {"mount list unreadable for the nested test",
         [](PolicyWorld& w) {
             std::string path = w.usbStick();
             w.facts = std::make_shared<LosingMountList>(w.fx.roots());
             return path;
         },
         true, "usb_target:mounts_unavailable"},
        {"folder replaced between the examinations",
         [](PolicyWorld& w) {
             std::string path = w.usbStick();
             w.hook = [path] {
                 std::filesystem::rename(path, path + ".old");
                 std::filesystem::create_directory(path);
             };
             return path;
         },
         false, "usb_target:changed"},
        {"mounted device changed between the examinations",
         [](PolicyWorld& w) {
             std::string path = w.usbStick();
             w.hook = [&w] {
                 std::string table = w.fx.mountTable();
                 table.replace(table.find("/dev/sdb1"), 9, "/dev/sdc1");
                 w.fx.rewriteMounts(table);
             };
             return path;
         },
         false, "usb_target:changed"},
        {"remounted read-only between the examinations",
         [](PolicyWorld& w) {
             std::string path = w.usbStick();
             w.hook = [&w] {
                 std::string table = w.fx.mountTable();
                 std::size_t line = table.rfind("rw,relatime");
                 table.replace(line, 2, "ro");
                 w.fx.rewriteMounts(table);
             };
             return path;
         },
         false, "usb_target:changed"},
    };
    return cases;
}

// Layouts of real machines, each with the answer it must get.
struct LayoutCase {
    const char* what;
    std::function<std::string(PolicyWorld&)> setUp; // returns the folder to validate
    const char* expected;
};

// A device-mapper device (an unlocked LUKS volume, LVM) over the given sysfs devices.
std::string mapperOver(PolicyWorld& w, const std::string& name, const std::vector<std::string>& slaves) {
    const std::string dm = "devices/virtual/block/" + name;
    w.fx.sysDevice(dm, {{"removable", "0"}, {"ro", "0"}, {"dm/name", "crypt-" + name}});
    for (const auto& slave : slaves) {
        const std::string slaveName = slave.substr(slave.find_last_of('/') + 1);
        w.fx.link("sys/" + dm + "/slaves/" + slaveName, "../../../../../" + slave);
    }
    return dm;
}

const dev_t sdb2Number = makedev(8, 18);

const std::vector<LayoutCase>& layoutCases() {
    static const std::vector<LayoutCase> cases = {
        {"unlocked LUKS volume on a USB stick",
         [](PolicyWorld& w) {
             // Pins: the USB ancestry was looked for above the dm device only.
             w.internalSystemDisk();
             std::string dm = mapperOver(w, "dm-1", {w.fx.partition(w.fx.usbDisk("1-2", "sdb"), "sdb1")});
             return w.volume("VOL", dm, "ext4", "/dev/mapper/crypt-dm-1");
         },
         "accepted"},
        {"LVM volume over two partitions of one USB stick",
         [](PolicyWorld& w) {
             w.internalSystemDisk();
             std::string whole = w.fx.usbDisk("1-2", "sdb");
             std::string dm = mapperOver(w, "dm-2", {w.fx.partition(whole, "sdb1"), w.fx.partition(whole, "sdb2")});
             return w.volume("VOL", dm, "ext4", "/dev/mapper/vg-music");
         },
         "accepted"},
        {"device-mapper volume over a USB stick and an internal disk",
         [](PolicyWorld& w) {
             w.internalSystemDisk();
             std::string dm = mapperOver(w, "dm-3", {w.fx.partition(w.fx.usbDisk("1-2", "sdb"), "sdb1"),
                                                     w.fx.partition(w.fx.sataDisk("sda"), "sda3")});
             return w.volume("VOL", dm, "ext4", "/dev/mapper/vg-mixed");
         },
         "usb_target:internal_or_unknown"},
        {"btrfs stick: anonymous device number, found by its source",
         [](PolicyWorld& w) {
             // Pins: the device number 0:NN has no sysfs entry, so the stick was not physical.
             return besideNamedStick(w, "btrfs");
         },
         "accepted"},
        {"btrfs over two partitions of one USB stick",
         [](PolicyWorld& w) {
             return besideNamedStick(w, "btrfs", [](PolicyWorld& w, const std::string& stick) {
                 return std::vector<std::string>{w.fx.partition(stick, "sdb1"), w.fx.partition(stick, "sdb2")};
             });
         },
         "accepted"},
        {"btrfs on an internal disk with a USB stick's partition added, the internal member listed first",
         [](PolicyWorld& w) {
             // Pins: only the device the mount names was looked at, so a copy could land
             // on the internal disk.
             return besideNamedStick(w, "btrfs", [](PolicyWorld& w, const std::string& stick) {
                 return std::vector<std::string>{w.fx.partition(w.fx.sataDisk("sda"), "sda3"),
                                                 w.fx.partition(stick, "sdb1")};
             });
         },
         "usb_target:internal_or_unknown"},
        {"btrfs on an internal disk with a USB stick's partition added, the internal member listed last",
         [](PolicyWorld& w) {
             // Pins: the USB device was checked of the first member alone.
             return besideNamedStick(w, "btrfs", [](PolicyWorld& w, const std::string& stick) {
                 return std::vector<std::string>{w.fx.partition(stick, "sdb1"),
                                                 w.fx.partition(w.fx.sataDisk("sdc"), "sdc3")};
             });
         },
         "usb_target:internal_or_unknown"},
        {"btrfs stick that no member list of the kernel holds",
         [](PolicyWorld& w) {
             return besideNamedStick(w, "btrfs", [](PolicyWorld&, const std::string&) {
                 return std::vector<std::string>{};
             });
         },
         "usb_target:internal_or_unknown"},
        {"btrfs stick whose member list holds a link that cannot be followed",
         [](PolicyWorld& w) {
             return besideNamedStick(w, "btrfs", [](PolicyWorld& w, const std::string& stick) {
                 w.fx.link("sys/fs/btrfs/" + stickUUID + "/devices/sdz1", "../../../../devices/gone/sdz1");
                 return std::vector<std::string>{w.fx.partition(stick, "sdb1")};
             });
         },
         "usb_target:internal_or_unknown"},
        {"btrfs stick whose UUID's member list does not hold the partition the mount names",
         [](PolicyWorld& w) {
             // The list is another file system's (a clone of the stick's on its other
             // partition), so it says nothing of this one.
             return besideNamedStick(w, "btrfs", [](PolicyWorld& w, const std::string& stick) {
                 return std::vector<std::string>{w.fx.partition(stick, "sdb2")};
             });
         },
         "usb_target:internal_or_unknown"},
        {"btrfs root on a USB disk, other partition of that disk",
         [](PolicyWorld& w) {
             // Pins: the root's anonymous device number hid its disk, so the disk's other
             // partitions were acceptable.
             std::string whole = w.fx.usbDisk("1-2", "sdb");
             w.fx.classBlock("sdb2", w.fx.partition(whole, "sdb2"), sdb2Number);
             w.fx.udevRecord(sdb2Number, "E:ID_FS_TYPE=btrfs\nE:ID_FS_UUID=" + stickUUID + "\n");
             w.fx.btrfsMembers(stickUUID, {w.fx.partition(whole, "sdb2")});
             w.fx.addMount(fakeID + 1, w.procDevice, "/proc", "btrfs", "/dev/sdb2", "rw", "rw,subvol=/@");
             return w.volume("VOL", w.fx.partition(whole, "sdb1"), "vfat", "/dev/sdb1");
         },
         "usb_target:startup_volume"},
        {"btrfs root on an internal disk with a USB stick's partition added, other partition of that stick",
         [](PolicyWorld& w) {
             // Pins: only the disk the root's mount names counted as the startup disk.
             const dev_t sda3Number = makedev(8, 3);
             std::string stick = w.fx.usbDisk("1-2", "sdb");
             std::string internal = w.fx.partition(w.fx.sataDisk("sda"), "sda3");
             w.fx.classBlock("sda3", internal, sda3Number);
             w.fx.udevRecord(sda3Number, "E:ID_FS_TYPE=btrfs\nE:ID_FS_UUID=" + stickUUID + "\n");
             w.fx.btrfsMembers(stickUUID, {internal, w.fx.partition(stick, "sdb2")});
             w.fx.addMount(fakeID + 1, w.procDevice, "/proc", "btrfs", "/dev/sda3", "rw", "rw,subvol=/@");
             return w.volume("VOL", w.fx.partition(stick, "sdb1"), "vfat", "/dev/sdb1");
         },
         "usb_target:startup_volume"},
        {"live system booted from the stick: overlay root over a squashfs image on it",
         [](PolicyWorld& w) {
             // Pins: the stick that holds a live system's medium left its other
             // partitions acceptable.
             std::string whole = w.fx.usbDisk("1-2", "sdb");
             w.fx.bindDevice(sdb1Number, w.fx.partition(whole, "sdb1"));
             w.fx.addMount(fakeID + 2, sdb1Number, "/run/live/medium", "iso9660", "/dev/sdb1", "ro");
             w.fx.sysDevice("devices/virtual/block/loop0",
                            {{"removable", "0"}, {"ro", "1"}, {"loop/backing_file", "/run/live/medium/live/filesystem.squashfs"}});
             w.fx.bindDevice(makedev(7, 0), "devices/virtual/block/loop0");
             w.fx.addMount(fakeID + 3, makedev(7, 0), "/run/live/rootfs/filesystem.squashfs", "squashfs", "/dev/loop0", "ro");
             w.fx.addMount(fakeID + 1, w.procDevice, "/proc", "overlay", "overlay", "rw",
                           "rw,lowerdir=/run/live/rootfs/filesystem.squashfs/,upperdir=/run/live/overlay/rw,"
                           "workdir=/run/live/overlay/work");
             return w.volume("VOL", w.fx.partition(whole, "sdb2"), "vfat", "/dev/sdb2");
         },
         "usb_target:startup_volume"},
        {"live system from another stick leaves this one acceptable",
         [](PolicyWorld& w) {
             std::string other = w.fx.usbDisk("1-3", "sdc");
             w.fx.bindDevice(sdb1Number, w.fx.partition(other, "sdc1"));
             w.fx.addMount(fakeID + 2, sdb1Number, "/run/live/medium", "iso9660", "/dev/sdc1", "ro");
             w.fx.addMount(fakeID + 1, w.procDevice, "/proc", "overlay", "overlay", "rw",
                           "rw,lowerdir=/run/live/medium/live/root,upperdir=/run/live/overlay/rw");
             return w.volume("VOL", w.fx.partition(w.fx.usbDisk("1-2", "sdb"), "sdb1"), "vfat", "/dev/sdb1");
         },
         "accepted"},
    };
    return cases;
}

TEST(USBVolumePolicyValidate, LayoutsOfRealMachines) {
    for (const auto& c : layoutCases()) {
        SCOPED_TRACE(c.what);
        PolicyWorld world;
        std::string path = c.setUp(world);
        EXPECT_EQ(world.failure(path), c.expected);
    }
}

// Pins: a btrfs "/" whose mount named a stick's partition, or whose UUID udev did not
// give, was a startup disk of no known place, and every folder was refused
// "usb_target:startup_unavailable".
// Pins: a btrfs stick was found only through the UUID udev gave, so one without it, and
// the second of two clones (listed under a temporary fsid), were refused.
// Pins: the other disks of a USB device that a btrfs "/" spans (a card reader's other
// slot) were acceptable.
TEST(USBVolumePolicyValidate, BtrfsLayouts) {
    for (const auto& layout : testing::btrfsLayouts()) {
        for (std::size_t index = 0;; ++index) {
            PolicyWorld world;
            const auto targets = layout.build(world.fx, world.procDevice);
            if (index == targets.size()) break;
            const auto& target = targets[index];
            SCOPED_TRACE(std::string(layout.what) + ": " + target.name);
            std::string path = world.volume(target.name, target.sysDevice, target.type, target.source);
            EXPECT_EQ(world.failure(path), target.expected);
        }
    }
}

TEST(USBVolumePolicyValidate, RefusesEachUnacceptableVolume) {
    for (const auto& c : refusalCases()) {
        SCOPED_TRACE(c.what);
        PolicyWorld world;
        std::string path = c.setUp(world);
        EXPECT_EQ(world.failure(path, c.nested), c.expected);
    }
}

TEST(USBVolumePolicyValidate, NestedTestOnlyWhenAsked) {
    PolicyWorld world;
    std::string path = world.usbStick();
    // The folder's own mount point, and a mount that only shares a name prefix, are
    // not nested.
    world.fx.addMount(fakeID + 21, world.procDevice, path + "x/y", "tmpfs", "tmpfs");
    EXPECT_EQ(world.failure(path, true), "accepted");
    world.fx.addMount(fakeID + 20, world.procDevice, path + "/image", "iso9660", "/dev/loop3", "ro");
    EXPECT_EQ(world.failure(path, false), "accepted");
    EXPECT_EQ(world.failure(path, true), "usb_target:nested_mount");
}

TEST(USBVolumePolicyValidate, SystemCallFailures) {
    struct Case {
        sys::Call call;
        int error;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {sys::Call::fstatvfs, EIO, "usb_target:unavailable"},
        {sys::Call::faccessat, EROFS, "usb_target:read_only"},
        {sys::Call::faccessat, EACCES, "usb_target:read_only"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(sys::callName(c.call)));
        PolicyWorld world;
        std::string path = world.usbStick();
        sys::ScopedFaultHook fault([&c](sys::Call call) { return call == c.call ? c.error : 0; });
        EXPECT_EQ(world.failure(path), c.expected);
    }
}

TEST(USBVolumePolicyValidate, FolderAccessFailuresPassUnchanged) {
    PolicyWorld world;
    std::string path = world.usbStick();
    EXPECT_EQ(world.failure(path + "/"), "Unsafe path.");
    EXPECT_EQ(world.failure(path + "/../STICK"), "Unsafe path.");
    std::filesystem::create_directory_symlink(path, world.fx.root + "/volumes/link");
    EXPECT_EQ(world.failure(world.fx.root + "/volumes/link").rfind("File access failed (", 0), 0u);
}

// ---------------------------------------------------------------------------------
// listDrives()

TEST(USBVolumePolicyListDrives, KeepsAcceptableVolumesInTableOrder) {
    PolicyWorld world;
    std::string stick = world.usbStick("STICK");
    // Network and pseudo mounts are never opened: their mount points do not even exist.
    world.fx.addMount(fakeID + 30, world.procDevice, "/nonexistent/nfs", "nfs4", "server:/music");
    world.fx.addMount(fakeID + 31, world.procDevice, "/nonexistent/tmp", "tmpfs", "tmpfs");
    std::vector<Drive> drives = world.policy().listDrives();
    ASSERT_EQ(drives.size(), 1u);
    EXPECT_EQ(drives[0].mountPoint, stick);
}

TEST(USBVolumePolicyListDrives, StackedMountsOfOnePointGiveOneDrive) {
    // Pins: two table lines for one mount point listed the same drive twice.
    PolicyWorld world;
    std::string stick = world.usbStick("STICK");
    world.fx.addMount(fakeID + 11, world.tmpDevice, stick, "vfat", "/dev/sdb1");
    EXPECT_EQ(world.policy().listDrives().size(), 1u);
}

TEST(USBVolumePolicyListDrives, EachVolumeOnceByItsWholeMountWhereOneIsUsable) {
    // Pins: a bind mount of a folder on the stick, or the stick at a second mount
    // point, listed the same volume twice.
    // Pins: a stick mounted first on a folder whose name is not UTF-8 and then on one
    // whose name is was left out, because its mount was chosen before the first folder
    // was passed over.
    // Pins: a stick whose first mount was refused (read-only, not writable) was left
    // out although a later mount of it was usable: only the chosen mount was validated.
    // Pins: a stick whose first mount point led to another volume (unmounted after the
    // table was read, or covered by an earlier line) was left out for that volume's
    // refusal, and its second, usable mount was never tried.
    struct Mount {
        std::string folder;
        std::string root = "/"; // the folder of the stick seen there
        std::string options = "rw,relatime";
        // What the folder really leads to, though the table lists the stick there (a
        // real mount): "" the stick; "system disk" an empty folder on the system disk,
        // whose line ("/") comes first; "tmpfs" a tmpfs that an earlier line mounts on
        // the same folder.
        std::string leadsTo = "";
    };
    struct Case {
        const char* what;
        std::vector<Mount> mounts; // in table order, all of one stick
        std::string listed;        // the folder it is listed at
        int unwritable = 0;        // how many of the first write tests fail
    };
    const char* const readOnly = "ro,relatime";
    const Case cases[] = {
        {"bound folder, whole stick, whole stick again",
         {{"bound-music", "/Music"}, {"STICK"}, {"STICK-again"}}, "STICK"},
        {"first on a folder that is not UTF-8", {{"\xEE"}, {"STICK"}}, "STICK"},
        {"then on a folder that is not UTF-8", {{"STICK"}, {"\xEE"}}, "STICK"},
        {"whole stick only on a folder that is not UTF-8", {{"\xEE"}, {"bound-music", "/Music"}}, "bound-music"},
        {"whole stick read-only, then writable", {{"STICK-ro", "/", readOnly}, {"STICK"}}, "STICK"},
        {"whole stick read-only, writable bound folder",
         {{"STICK-ro", "/", readOnly}, {"bound-music", "/Music"}}, "bound-music"},
        {"writable bound folder, whole stick read-only",
         {{"bound-music", "/Music"}, {"STICK-ro", "/", readOnly}}, "bound-music"},
        {"whole stick read-only twice, then writable",
         {{"STICK-ro", "/", readOnly}, {"STICK-ro-again", "/", readOnly}, {"STICK"}}, "STICK"},
        {"whole stick not writable, then writable", {{"STICK-locked"}, {"STICK"}}, "STICK", 1},
        {"first mount point unmounted since, its folder on the system disk",
         {{"STICK-gone", "/", "rw,relatime", "system disk"}, {"STICK"}}, "STICK"},
        {"first mount point covered by an earlier line",
         {{"STICK-covered", "/", "rw,relatime", "tmpfs"}, {"STICK"}}, "STICK"},
    };
    std::vector<std::string> unrun;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PolicyWorld world;
        world.internalSystemDisk();
        std::string part = world.fx.partition(world.fx.usbDisk("1-2", "sdb"), "sdb1");
        world.fx.bindDevice(world.tmpDevice, part);
        std::uint64_t id = fakeID + 10;
        std::vector<std::unique_ptr<RealMount>> elsewhere;
        for (const Mount& mount : c.mounts) {
            const std::string folder = world.fx.folder(mount.folder);
            if (!mount.leadsTo.empty()) {
                const RealMount& real = *elsewhere.emplace_back(std::make_unique<RealMount>(folder));
                if (!real.mounted()) break;
                if (mount.leadsTo == "system disk") {
                    world.fx.bindDevice(real.device(), world.systemPartition);
                    world.fx.addMount(id++, real.device(), "/", "ext4", "/dev/nvme0n1p2");
                } else {
                    world.fx.addMount(id++, real.device(), folder, mount.leadsTo, mount.leadsTo);
                }
            }
            world.fx.addMount(id++, world.tmpDevice, folder, "vfat", "/dev/sdb1", mount.options, "rw", mount.root);
        }
        if (!elsewhere.empty() && !elsewhere.back()->mounted()) {
            unrun.push_back(c.what);
            continue;
        }
        int unwritable = c.unwritable;
        sys::ScopedFaultHook fault(
            [&unwritable](sys::Call call) { return call == sys::Call::faccessat && unwritable-- > 0 ? EACCES : 0; });
        std::vector<std::string> listed;
        for (const Drive& drive : world.policy().listDrives()) listed.push_back(drive.mountPoint);
        EXPECT_EQ(listed, std::vector<std::string>{world.fx.folder(c.listed)});
    }
    if (!unrun.empty()) GTEST_SKIP() << "needs root to mount a tmpfs, left out: " << ::testing::PrintToString(unrun);
}

TEST(USBVolumePolicyListDrives, AFUSEMountNamingAStickIsNotListedAsIt) {
    // Pins: a bindfs mount whose source names a USB stick's partition was listed as
    // that stick. The btrfs stick, found by the same name, is listed.
    const struct {
        const char* type;
        bool listed;
    } cases[] = {{"fuse.bindfs", false}, {"fuse.rclone", false}, {"fuse", false}, {"btrfs", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        PolicyWorld world;
        const std::string path = besideNamedStick(world, c.type);
        std::vector<std::string> listed;
        for (const Drive& drive : world.policy().listDrives()) listed.push_back(drive.mountPoint);
        EXPECT_EQ(listed, c.listed ? std::vector<std::string>{path} : std::vector<std::string>{});
    }
}

// The policy, keeping the folders that the drive list asks it to validate.
class CountingPolicy : public USBVolumePolicy {
public:
    using USBVolumePolicy::USBVolumePolicy;
    Drive validate(const std::string& path, bool checkNestedMounts) override {
        validated.push_back(path);
        return USBVolumePolicy::validate(path, checkNestedMounts);
    }
    std::vector<std::string> validated;
};

TEST(USBVolumePolicyListDrives, AVolumeRefusedForWhatItIsIsValidatedOnce) {
    // Pins: each mount of a refused volume was validated in turn, each validation
    // reading the whole mount table again: a host with hundreds of bind mounts of its
    // system disk paid for all of them at every refresh.
    const struct {
        const char* what;
        std::function<std::string(PolicyWorld&)> disk; // the volume's sysfs device
        bool startup = false; // its whole mount is a startup reference too
    } cases[] = {
        {"internal disk", [](PolicyWorld& w) { return w.fx.partition(w.fx.sataDisk("sda"), "sda3"); }},
        {"removable disk on another bus",
         [](PolicyWorld& w) { return w.fx.partition(w.fx.sataDisk("sdc", "1"), "sdc1"); }},
        {"disk image", [](PolicyWorld& w) { return w.fx.loopDisk(); }},
        {"the startup disk, a USB stick",
         [](PolicyWorld& w) { return w.fx.partition(w.fx.usbDisk("1-2", "sdb"), "sdb1"); }, true},
    };
    constexpr int mountsOfTheVolume = 40;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PolicyWorld world;
        world.internalSystemDisk();
        world.fx.bindDevice(world.tmpDevice, c.disk(world));
        std::uint64_t id = fakeID + 100;
        world.fx.addMount(id++, world.tmpDevice, world.fx.folder("whole"), "ext4", "/dev/volume");
        for (int bound = 1; bound < mountsOfTheVolume; ++bound)
            world.fx.addMount(id++, world.tmpDevice, world.fx.folder("bound-" + std::to_string(bound)), "ext4",
                              "/dev/volume", "rw,relatime", "rw", "/home/" + std::to_string(bound));
        USBVolumePolicyOptions options;
        options.startupReferences = {"/proc"};
        if (c.startup) options.startupReferences.push_back(world.fx.folder("whole"));
        CountingPolicy policy(std::make_shared<LinuxVolumeFacts>(world.fx.roots()), options);
        EXPECT_TRUE(policy.listDrives().empty());
        // The system disk's own mount ("/proc" here) is validated too, once.
        EXPECT_EQ(std::count_if(policy.validated.begin(), policy.validated.end(),
                                [&world](const std::string& path) { return path.starts_with(world.fx.root); }),
                  1);
    }
}

TEST(USBVolumePolicyListDrives, NeverOpensAMountThatAnotherCovers) {
    // Pins: a stick's mount point under a network share mounted later was opened,
    // which blocks on a dead server.
    struct Case {
        const char* what;
        bool coverParent;
    };
    for (const Case& c : {Case{"share on the mount point", false}, Case{"share on the folder above", true}}) {
        SCOPED_TRACE(c.what);
        PolicyWorld world;
        std::string stick = world.usbStick("STICK");
        const std::string cover = c.coverParent ? stick.substr(0, stick.find_last_of('/')) : stick;
        world.fx.addMount(fakeID + 40, world.procDevice, cover, "nfs4", "server:/music");
        EXPECT_TRUE(world.policy().listDrives().empty());
    }
}

TEST(USBVolumePolicyListDrives, OpensNothingForNonBlockMounts) {
    PolicyWorld world;
    world.fx.addMount(fakeID + 30, world.procDevice, "/nonexistent/nfs", "nfs4", "server:/music");
    world.fx.addMount(fakeID + 31, world.procDevice, "/nonexistent/sshfs", "fuse.sshfs", "me@host:/");
    world.fx.addMount(fakeID + 32, world.procDevice, "/nonexistent/tmp", "tmpfs", "tmpfs");
    sys::resetCallCount();
    EXPECT_TRUE(world.policy().listDrives().empty());
    EXPECT_EQ(sys::callCount(), 0u);
}

TEST(USBVolumePolicyListDrives, UnreadableMountListGivesEmptyList) {
    PolicyWorld world;
    world.usbStick();
    world.facts = std::make_shared<LosingMountList>(world.fx.roots());
    EXPECT_TRUE(world.policy().listDrives().empty());
}

TEST(USBVolumePolicyListDrives, ThisMachineWithoutUSBGivesEmptyList) {
    EXPECT_TRUE(USBVolumePolicy().listDrives().empty());
}

} // namespace
} // namespace usbmelodrift
