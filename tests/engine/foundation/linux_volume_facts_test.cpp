/*
 * Checks how LinuxVolumeFacts turns the kernel's mount table, sysfs, udev records and /dev/disk
 * links into facts about a mounted volume. The text parsers are tried on plain strings first, then
 * mountOf picks the table line for an open folder, and blockDevice follows that line's device
 * number to the disk behind it. Most lookups run against a VolumeFixture, a fake system tree whose
 * roots are passed to LinuxVolumeFacts; a test has to add its mounts, devices and links there
 * before it asks. Two tests read the real mount table instead and skip themselves where
 * realMountTableProblem reports a reason.
 */
#include "engine/foundation/linux_volume_facts.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/volume_fixture.hpp"

namespace usbmelodrift {
namespace {

using testing::VolumeFixture;
using testing::deviceOf;

// ---------------------------------------------------------------------------------
// Mount table text

TEST(LinuxVolumeFactsMountInfo, ParsesLines) {
    // The number of optional fields such as shared:1 and master:2 varies, so the lone "-" is what
    // marks where the type, source and super options begin. The optional fields are not kept. The
    // escape \040 in the mount point comes out as a space, and errors=remount-ro does not make the
    // mount read-only.
    auto entry = parseMountInfoLine(
        "36 35 8:17 / /media/user/USB\\040Stick rw,nosuid,relatime shared:1 master:2 - vfat /dev/sdb1 "
        "rw,fmask=0022,errors=remount-ro");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->mountID, 36u);
    EXPECT_EQ(entry->major, 8u);
    EXPECT_EQ(entry->minor, 17u);
    EXPECT_EQ(entry->mountPoint, "/media/user/USB Stick");
    EXPECT_EQ(entry->fileSystemType, "vfat");
    EXPECT_EQ(entry->source, "/dev/sdb1");
    EXPECT_EQ(entry->mountOptions, "rw,nosuid,relatime");
    EXPECT_EQ(entry->superOptions, "rw,fmask=0022,errors=remount-ro");
    EXPECT_FALSE(entry->readOnlyOption());

    // Here no optional field stands before the "-", and ro appears only among the mount options,
    // which is enough for readOnlyOption.
    auto bare = parseMountInfoLine("27 1 254:0 / / ro,relatime - ext4 /dev/vda rw");
    ASSERT_TRUE(bare.has_value());
    EXPECT_EQ(bare->mountPoint, "/");
    EXPECT_TRUE(bare->readOnlyOption());

    // Tab, newline and backslash are escaped in the table as \011, \012 and \134. The source is
    // decoded as well as the mount point.
    auto network = parseMountInfoLine("50 27 0:52 / /mnt/a\\011b\\012c\\134d rw - nfs4 srv:/x\\040y rw,vers=4.2");
    ASSERT_TRUE(network.has_value());
    EXPECT_EQ(network->mountPoint, "/mnt/a\tb\nc\\d");
    EXPECT_EQ(network->source, "srv:/x y");

    // Each line breaks one rule: nothing at all, no "-" part, no super options, a mount ID that is
    // not a number, a device number without a colon, and a mount point that is not absolute. A
    // refused line gives no entry, not a half-filled one.
    for (const char* bad : {"", "27 1 254:0 / / rw", "27 1 254:0 / / rw - ext4 /dev/vda",
                            "x 1 254:0 / / rw - ext4 /dev/vda rw", "27 1 2540 / / rw - ext4 /dev/vda rw",
                            "27 1 254:0 / relative rw - ext4 /dev/vda rw"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parseMountInfoLine(bad).has_value());
    }
}

TEST(LinuxVolumeFactsMountInfo, Unescapes) {
    // One input goes through both decoders, because the mount table and udev escape differently
    // and neither may touch the other's form.
    struct Case {
        const char* in;
        const char* mount;
        const char* udev;
    };
    // The mount decoder knows just the octal escapes for space, tab, newline and backslash, so
    // \123 stays as it is although it is valid octal. The udev decoder takes \x with two hex
    // digits in either case, byte by byte: \xc3\xa9 becomes the two UTF-8 bytes of é. Cut-short or
    // malformed escapes are passed through unchanged.
    const std::vector<Case> cases = {
        {"plain", "plain", "plain"},
        {"a\\040b", "a b", "a\\040b"},
        {"\\011\\012\\134", "\t\n\\", "\\011\\012\\134"},
        {"keep\\123", "keep\\123", "keep\\123"},
        {"end\\04", "end\\04", "end\\04"},
        {"MY\\x20STICK", "MY\\x20STICK", "MY STICK"},
        {"\\xc3\\xa9t\\xC3\\xA9", "\\xc3\\xa9t\\xC3\\xA9", "\xc3\xa9t\xc3\xa9"},
        {"bad\\xZZ\\x2", "bad\\xZZ\\x2", "bad\\xZZ\\x2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(unescapeMountField(c.in), c.mount);
        EXPECT_EQ(unescapeUdevText(c.in), c.udev);
    }
}

TEST(LinuxVolumeFactsMountInfo, ReadOnlyOption) {
    struct Case {
        const char* mountOptions;
        const char* superOptions;
        bool readOnly;
    };
    // ro in either list makes the mount read-only, but it must be a whole option between commas:
    // rox and errors=remount-ro contain the letters and do not count. An empty list adds nothing.
    const std::vector<Case> cases = {
        {"rw,relatime", "rw", false},   {"ro,relatime", "rw", true},
        {"rw,relatime", "ro", true},    {"rw", "rw,errors=remount-ro", false},
        {"rw,rox", "norecovery", false}, {"nosuid,ro", "", true},
    };
    for (const auto& c : cases) {
        MountEntry entry;
        entry.mountOptions = c.mountOptions;
        entry.superOptions = c.superOptions;
        EXPECT_EQ(entry.readOnlyOption(), c.readOnly) << c.mountOptions << " / " << c.superOptions;
    }
}

TEST(LinuxVolumeFactsMountInfo, NetworkTypes) {
    // Names are not matched by a loose prefix: nfs and nfs4 are network types while nfsd is not,
    // and fuse.sshfs is one while plain fuse and fuseblk are not.
    for (const char* type : {"nfs", "nfs4", "cifs", "smb3", "9p", "ceph", "glusterfs", "fuse.sshfs", "ocfs2"})
        EXPECT_TRUE(LinuxVolumeFacts::isNetworkType(type)) << type;
    for (const char* type : {"vfat", "exfat", "fuseblk", "ext4", "tmpfs", "overlay", "fuse", "nfsd"})
        EXPECT_FALSE(LinuxVolumeFacts::isNetworkType(type)) << type;
}

// ---------------------------------------------------------------------------------
// The mount of an open folder

std::string realMountInfoLineFor(std::uint64_t id) {
    // Returns the raw line with this mount ID. If there is none the result is empty, which
    // parseMountInfoLine refuses, so the caller's assertion on the parsed line catches that case
    // too.
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line))
        if (auto entry = parseMountInfoLine(line); entry && entry->mountID == id) return line;
    return {};
}

TEST(LinuxVolumeFactsMountOf, MountIDOfARealFolder) {
    if (const std::string problem = testing::realMountTableProblem(); !problem.empty())
        GTEST_SKIP() << "reads this machine's mount table: " << problem;
    VolumeFixture fx;
    // O_PATH is enough to identify the folder and its mount; nothing is read through this
    // descriptor.
    int fd = ::open(fx.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto id = LinuxVolumeFacts::mountID(fd);
    ASSERT_TRUE(id.has_value());
    auto line = parseMountInfoLine(realMountInfoLineFor(*id));
    ASSERT_TRUE(line.has_value());
    // A folder's path must begin with the mount point it lies on, for example "/" or "/tmp" for a
    // folder below /tmp.
    EXPECT_EQ(fx.root.compare(0, line->mountPoint.size(), line->mountPoint), 0);

    // The system's own table finds the same line.
    auto mount = LinuxVolumeFacts().mountOf(fd, fx.root, deviceOf(fx.root));
    ASSERT_TRUE(mount.has_value());
    EXPECT_EQ(mount->mountID, *id);
    ::close(fd);
}

TEST(LinuxVolumeFactsMountOf, PrefersTheMountIDThenTheLongestPrefixOnTheDevice) {
    VolumeFixture fx;
    const dev_t device = deviceOf(fx.root);
    const dev_t other = deviceOf("/proc");
    std::string stick = fx.folder("stick");
    std::string inner = fx.folder("stick/inner");
    int fd = ::open(inner.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);

    fx.addMount(1, device, "/", "ext4", "/dev/sda2");
    fx.addMount(2, device, stick, "vfat", "/dev/sdb1");
    fx.addMount(3, other, inner, "tmpfs", "tmpfs");              // another device
    fx.addMount(4, device, stick + "/inn", "vfat", "/dev/sdc1");  // a name prefix only
    fx.addMount(5, device, stick, "vfat", "/dev/sdd1");           // on top of line 2
    LinuxVolumeFacts facts(fx.roots());
    auto mount = facts.mountOf(fd, inner, device);
    ASSERT_TRUE(mount.has_value());
    EXPECT_EQ(mount->mountID, 5u);

    auto id = LinuxVolumeFacts::mountID(fd);
    ASSERT_TRUE(id.has_value());
    // This line carries the folder's real mount ID but a mount point that is no prefix of its
    // path. It still wins, which shows that the ID is tried before any path. The same facts object
    // finds it, so the table is read again for each lookup.
    fx.addMount(*id, device, "/elsewhere", "exfat", "/dev/sde1");
    mount = facts.mountOf(fd, inner, device);
    ASSERT_TRUE(mount.has_value());
    EXPECT_EQ(mount->mountPoint, "/elsewhere");

    // A table without one usable line counts as unknown: mounts gives no value, not an empty list.
    fx.rewriteMounts("garbage\n");
    EXPECT_FALSE(facts.mountOf(fd, inner, device).has_value());
    EXPECT_FALSE(facts.mounts().has_value());
    ::close(fd);
}

// ---------------------------------------------------------------------------------
// Block devices

MountEntry mountOn(dev_t device, const std::string& source) {
    // The mount ID and both option lists are left at their defaults; the tests of blockDevice vary
    // just the device number and the source.
    MountEntry entry;
    entry.major = major(device);
    entry.minor = minor(device);
    entry.source = source;
    entry.mountPoint = "/media/x";
    entry.fileSystemType = "vfat";
    return entry;
}

// Any number works for the fake sysfs; one that no test binds twice.
const dev_t fakeDevice = makedev(8, 17);

TEST(LinuxVolumeFactsBlockDevice, USBPartition) {
    struct Case {
        const char* port;
        std::optional<bool> internal;
    };
    // "unknown" counts as external, just like "removable"; "fixed" alone means internal. An empty
    // or unfamiliar text leaves the answer open, so callers must handle three outcomes.
    const std::vector<Case> cases = {
        {"removable", false}, {"unknown", false}, {"fixed", true}, {"", std::nullopt}, {"odd", std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        VolumeFixture fx;
        std::string whole = fx.usbDisk("1-2", "sdb", c.port);
        fx.bindDevice(fakeDevice, fx.partition(whole, "sdb1"));
        auto disk = LinuxVolumeFacts(fx.roots()).blockDevice(mountOn(fakeDevice, "/dev/sdb1"));
        ASSERT_TRUE(disk.has_value());
        EXPECT_EQ(disk->kernelName, "sdb1");
        EXPECT_EQ(disk->wholeDiskName, "sdb");
        // The path is that of the whole disk sdb, although the mounted device is its partition
        // sdb1.
        EXPECT_EQ(disk->wholeDiskSysfsPath, fx.root + "/sys/" + whole);
        EXPECT_FALSE(disk->isLoop);
        ASSERT_TRUE(disk->usbDevicePath.has_value());
        EXPECT_EQ(*disk->usbDevicePath, fx.root + "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2");
        EXPECT_EQ(disk->protocol, "USB");
        EXPECT_EQ(disk->internal, c.internal);
        EXPECT_EQ(disk->mediaWritable, true);
        EXPECT_TRUE(disk->underlyingWholeDisks.empty());
    }
}

TEST(LinuxVolumeFactsBlockDevice, BusesOtherThanUSB) {
    struct Case {
        // Builds the device in the fake tree and returns its path relative to sys/, which
        // bindDevice then ties to the device number.
        const char* what;
        std::function<std::string(VolumeFixture&)> make;
        std::optional<std::string> protocol;
        std::optional<bool> internal;
        bool loop;
    };
    // SATA and eSATA share a protocol and differ in the internal flag alone. A loop device has no
    // protocol but still counts as internal.
    const std::vector<Case> cases = {
        {"SATA", [](VolumeFixture& fx) { return fx.partition(fx.sataDisk("sda"), "sda1"); }, "SATA", true, false},
        {"eSATA", [](VolumeFixture& fx) { return fx.sataDisk("sdc", "1"); }, "SATA", false, false},
        {"NVMe", [](VolumeFixture& fx) { return fx.partition(fx.nvmeDisk(), "nvme0n1p1"); }, "NVMe", true, false},
        {"loop", [](VolumeFixture& fx) { return fx.loopDisk(); }, std::nullopt, true, true},
        {"virtio",
         [](VolumeFixture& fx) {
             std::string bus = "devices/pci0000:00/0000:00:02.0/virtio1";
             fx.sysDevice(bus);
             // The subsystem link sits on virtio1, an ancestor of the disk, so the bus has to be
             // found by walking up. From inside virtio1, four steps up lead to sys, and the link
             // therefore ends at sys/bus/virtio.
             fx.link("sys/" + bus + "/subsystem", "../../../../bus/virtio");
             fx.sysDevice(bus + "/block/vda", {{"removable", "0"}, {"ro", "0"}});
             return bus + "/block/vda";
         },
         "Virtio", true, false},
        {"no facts",
         [](VolumeFixture& fx) {
             // With no attributes and no bus above it, both protocol and internal stay without a
             // value; missing facts are not turned into "external".
             fx.sysDevice("devices/virtual/block/dm-3");
             return std::string("devices/virtual/block/dm-3");
         },
         std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VolumeFixture fx;
        fx.bindDevice(fakeDevice, c.make(fx));
        auto disk = LinuxVolumeFacts(fx.roots()).blockDevice(mountOn(fakeDevice, "/dev/x"));
        ASSERT_TRUE(disk.has_value());
        EXPECT_FALSE(disk->usbDevicePath.has_value());
        EXPECT_EQ(disk->protocol, c.protocol);
        EXPECT_EQ(disk->internal, c.internal);
        EXPECT_EQ(disk->isLoop, c.loop);
    }
}

TEST(LinuxVolumeFactsBlockDevice, MediaWritableFromPartitionAndWholeDisk) {
    struct Case {
        const char* partitionRO;
        const char* diskRO;
        std::optional<bool> writable;
    };
    // Writable needs a 0 from both the partition and the whole disk. A single 1 settles it as not
    // writable, even when the partition's file is missing; a missing file beside a 0 leaves the
    // answer unknown.
    const std::vector<Case> cases = {
        {"0", "0", true}, {"1", "0", false}, {"0", "1", false}, {nullptr, "0", std::nullopt}, {nullptr, "1", false}};
    for (const auto& c : cases) {
        VolumeFixture fx;
        std::string part = fx.partition(fx.usbDisk("1-2", "sdb", "removable", c.diskRO), "sdb1");
        // Null takes the file away, which is a different case from a file that says 0.
        if (c.partitionRO == nullptr) std::filesystem::remove(fx.root + "/sys/" + part + "/ro");
        else fx.writeFile("sys/" + part + "/ro", std::string(c.partitionRO) + "\n");
        fx.bindDevice(fakeDevice, part);
        auto disk = LinuxVolumeFacts(fx.roots()).blockDevice(mountOn(fakeDevice, "/dev/sdb1"));
        ASSERT_TRUE(disk.has_value());
        EXPECT_EQ(disk->mediaWritable, c.writable) << (c.partitionRO ? c.partitionRO : "-") << c.diskRO;
    }
}

TEST(LinuxVolumeFactsBlockDevice, NotABlockDevice) {
    VolumeFixture fx;
    fx.bindDevice(fakeDevice, fx.partition(fx.usbDisk("1-2", "sdb"), "sdb1"));
    LinuxVolumeFacts facts(fx.roots());
    // The first three sources fail although the device number is bound: two are not under /dev,
    // and the third has no name after it. The last has a good source but a number with no device
    // in the fake sysfs.
    EXPECT_FALSE(facts.blockDevice(mountOn(fakeDevice, "server:/export")).has_value());
    EXPECT_FALSE(facts.blockDevice(mountOn(fakeDevice, "tmpfs")).has_value());
    EXPECT_FALSE(facts.blockDevice(mountOn(fakeDevice, "/dev/")).has_value());
    EXPECT_FALSE(facts.blockDevice(mountOn(makedev(0, 44), "/dev/sdb1")).has_value());
}

TEST(LinuxVolumeFactsBlockDevice, USBDeviceSearchStopsAfter128Levels) {
    // The device lies this many folders below the USB device. Counting the device's own folder,
    // the USB folder is the 128th looked at for depth 127 and is found; for depth 128 it would be
    // the 129th, beyond the limit.
    for (int depth : {127, 128}) {
        SCOPED_TRACE(depth);
        VolumeFixture fx;
        std::string usb = "devices/usb9/9-1";
        fx.sysDevice(usb);
        // DEVTYPE=usb_device is how sysfs tells a USB device from the interfaces and other folders
        // below it.
        fx.writeFile("sys/" + usb + "/uevent", "DEVTYPE=usb_device\n");
        fx.writeFile("sys/" + usb + "/removable", "removable\n");
        std::string device = usb;
        for (int level = 0; level < depth; ++level) device += "/d";
        fx.sysDevice(device, {{"ro", "0"}});
        fx.bindDevice(fakeDevice, device);
        auto disk = LinuxVolumeFacts(fx.roots()).blockDevice(mountOn(fakeDevice, "/dev/sdq"));
        ASSERT_TRUE(disk.has_value());
        EXPECT_EQ(disk->usbDevicePath.has_value(), depth < 128);
    }
}

TEST(LinuxVolumeFactsBlockDevice, StackedDeviceListsItsDisks) {
    VolumeFixture fx;
    std::string usbPart = fx.partition(fx.usbDisk("1-2", "sdb"), "sdb2");
    std::string nvmePart = fx.partition(fx.nvmeDisk(), "nvme0n1p3");
    // The stack is dm-0 on md0, and md0 on a USB and an NVMe partition. Five steps up from a
    // slaves folder lead to sys, where the partition paths start.
    fx.sysDevice("devices/virtual/block/md0", {{"removable", "0"}});
    fx.link("sys/devices/virtual/block/md0/slaves/sdb2", "../../../../../" + usbPart);
    fx.link("sys/devices/virtual/block/md0/slaves/nvme0n1p3", "../../../../../" + nvmePart);
    fx.sysDevice("devices/virtual/block/dm-0", {{"removable", "0"}});
    fx.link("sys/devices/virtual/block/dm-0/slaves/md0", "../../md0");
    fx.bindDevice(fakeDevice, "devices/virtual/block/dm-0");
    auto disk = LinuxVolumeFacts(fx.roots()).blockDevice(mountOn(fakeDevice, "/dev/mapper/root"));
    ASSERT_TRUE(disk.has_value());
    // The search goes through all levels: partitions are replaced by their whole disks, md0 in the
    // middle is listed too, and dm-0 itself is not. The order is not part of the promise, hence
    // the sort.
    std::vector<std::string> disks = disk->underlyingWholeDisks;
    std::sort(disks.begin(), disks.end());
    EXPECT_EQ(disks, (std::vector<std::string>{"md0", "nvme0n1", "sdb"}));
}

TEST(LinuxVolumeFactsBlockDevice, VolumeFactsFromUdevElseDiskLinks) {
    VolumeFixture fx;
    fx.bindDevice(fakeDevice, fx.partition(fx.usbDisk("1-2", "sdb"), "sdb1"));
    // Links are matched by the device they point to, so the one for sdc1 must not be taken. Their
    // names hold the value in udev's escaped form, and none of them tells the file system type.
    fx.diskLink("by-uuid", "1111-2222", "sdb1");
    fx.diskLink("by-uuid", "3333-4444", "sdc1");
    fx.diskLink("by-label", "Link\\x20Name", "sdb1");
    LinuxVolumeFacts facts(fx.roots());

    auto disk = facts.blockDevice(mountOn(fakeDevice, "/dev/sdb1"));
    ASSERT_TRUE(disk.has_value());
    EXPECT_EQ(disk->fileSystemUUID, "1111-2222");
    EXPECT_EQ(disk->label, "Link Name");
    EXPECT_FALSE(disk->fileSystemType.has_value());

    // Once a udev record exists it takes precedence over the links. ID_FS_LABEL holds a lossy
    // "Caf_", so the label must come from ID_FS_LABEL_ENC, decoded to "Café Mix".
    fx.udevRecord(fakeDevice, "S:disk/by-uuid/AAAA-BBBB\nE:ID_FS_LABEL=Caf_\nE:ID_FS_LABEL_ENC=Caf\\xc3\\xa9\\x20Mix\n"
                              "E:ID_FS_UUID_ENC=AAAA-BBBB\nE:ID_FS_UUID=AAAA-BBBB\nE:ID_FS_TYPE=exfat\n");
    disk = facts.blockDevice(mountOn(fakeDevice, "/dev/sdb1"));
    ASSERT_TRUE(disk.has_value());
    EXPECT_EQ(disk->fileSystemUUID, "AAAA-BBBB");
    EXPECT_EQ(disk->label, "Caf\xc3\xa9 Mix");
    EXPECT_EQ(disk->fileSystemType, "exfat");
}

// ---------------------------------------------------------------------------------
// This machine

TEST(LinuxVolumeFactsSystem, ReadsTheRealMountTable) {
    if (const std::string problem = testing::realMountTableProblem(); !problem.empty())
        GTEST_SKIP() << "reads this machine's mount table: " << problem;
    auto mounts = LinuxVolumeFacts().mounts();
    ASSERT_TRUE(mounts.has_value());
    // The rest of the table differs from machine to machine, so the root mount is the one entry
    // looked for.
    bool root = false;
    for (const auto& mount : *mounts) root = root || mount.mountPoint == "/";
    EXPECT_TRUE(root);
}

} // namespace
} // namespace usbmelodrift
