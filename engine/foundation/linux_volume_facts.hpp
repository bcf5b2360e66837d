#pragma once

// The facts about mounted volumes on which the USB volume policy decides, read from
// the kernel's mount table, sysfs, the udev database and /dev/disk.
//
// Every source is read below a root that a test may point at a fixture tree, so the
// real policy can validate a real temporary folder as if it were a USB stick:
//
// - The mount of an open folder is found by its mount ID (statx STATX_MNT_ID, else
//   /proc/self/fdinfo/<fd>) in the mount table. When no line carries that ID, the line
//   whose mount point is the longest component-wise prefix of the folder's path and
//   whose MAJ:MIN equals the folder's st_dev is taken. A fixture therefore describes a
//   temporary folder by a line with an unused mount ID, the folder's real st_dev as
//   MAJ:MIN and the folder (or a parent) as mount point.
// - A mount is block-backed when its source is a "/dev/..." node and sysfs has
//   dev/block/<MAJ:MIN> for the mount's MAJ:MIN. /dev itself is never stat-ed, so a
//   fixture needs no device nodes: the device number comes from the mount table.
//
// Nothing here throws; a fact that cannot be read is absent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace usbmelodrift {

// Where the facts are read from. The defaults are the running system's.
struct LinuxFactRoots {
    std::string mountInfo = "/proc/self/mountinfo";
    std::string sysfs = "/sys";
    std::string udevData = "/run/udev/data";
    std::string devDisk = "/dev/disk";
};

// One line of the mount table, with the mount point and source unescaped.
struct MountEntry {
    std::uint64_t mountID = 0;
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::string root = "/";     // the folder of the file system seen at the mount point
    std::string mountPoint;
    std::string fileSystemType; // e.g. "vfat", "fuseblk", "nfs4"
    std::string source;         // e.g. "/dev/sdb1", "server:/export"
    std::string mountOptions;   // per-mount options ("rw,relatime")
    std::string superOptions;   // per-superblock options

    // "ro" among either option list.
    bool readOnlyOption() const;
};

// What sysfs, udev and /dev/disk say about one block device (the platform's "disk
// description").
struct BlockDeviceFacts {
    std::string kernelName;         // "sdb1"
    std::string sysfsPath;          // real path of /sys/dev/block/MAJ:MIN
    std::string wholeDiskName;      // "sdb" (the device itself when not a partition)
    std::string wholeDiskSysfsPath; // real path of the whole disk's sysfs folder
    bool isLoop = false;            // a loop device, i.e. a disk image
    // The sysfs path of the first ancestor whose uevent says DEVTYPE=usb_device
    // (searched at most 128 levels up); its identity in the device tree.
    std::optional<std::string> usbDevicePath;
    // "USB" below a USB device, else the bus found above the disk ("SATA", "NVMe",
    // "SCSI", "SD", "Virtio"), else absent.
    std::optional<std::string> protocol;
    // Under USB: the USB device's port `removable` ("fixed" -> true, "removable" or
    // "unknown" -> false). Otherwise the whole disk's `removable` (0 -> true, 1 -> false).
    // Absent when unknown.
    std::optional<bool> internal;
    // Both the partition's and the whole disk's `ro` read "0"; false when either is "1".
    std::optional<bool> mediaWritable;
    // The whole disks below a stacked device (device-mapper, md), found through
    // `slaves`, recursively; empty for a plain disk. A stacked device with no USB
    // device above it takes the USB ancestry (and `protocol` and `internal`) of its
    // disks when every one of them lies under one and the same USB device. For btrfs,
    // the whole disks of every member of the file system too.
    std::vector<std::string> underlyingWholeDisks;
    // For btrfs, which may span several devices while its mount names one: the USB
    // devices its members lie under. The members are those the kernel lists in the
    // sysfs folder fs/btrfs/<fsid>/devices/ that holds this device.
    std::vector<std::string> memberUSBDevices;
    // A btrfs file system on a device under a USB device whose members are not all
    // shown to lie under that same USB device (another disk was added, or its member
    // list cannot be found or read). The facts above stay the named device's own, which
    // is what it is as the startup disk; as a place to write it is on no known bus.
    bool spansBeyondUSBDevice = false;
    // From the udev database (ID_FS_TYPE, ID_FS_UUID, ID_FS_LABEL_ENC unescaped), with
    // /dev/disk/by-uuid and /dev/disk/by-label as the fallback for UUID and label.
    // The label is text: each byte of an ill-formed UTF-8 sequence is U+FFFD.
    std::optional<std::string> fileSystemType;
    std::optional<std::string> fileSystemUUID;
    std::optional<std::string> label;
};

class LinuxVolumeFacts {
public:
    LinuxVolumeFacts();
    explicit LinuxVolumeFacts(LinuxFactRoots roots);
    virtual ~LinuxVolumeFacts() = default;

    const LinuxFactRoots& roots() const { return where; }

    // The mount table in the kernel's order; absent when it cannot be read or is empty.
    // Used for the mount list (nested mounts, listing drives); virtual so a test can
    // make the list unreadable while single lookups still work.
    virtual std::optional<std::vector<MountEntry>> mounts() const;

    // The mount of an open folder `fd` reached by the absolute `path`, whose st_dev is
    // `device` (see the class comment for the lookup). Absent when not found.
    std::optional<MountEntry> mountOf(int fd, const std::string& path, dev_t device) const;

    // The block device behind a mount: the source is a "/dev/..." path and sysfs has an
    // entry for the mount's MAJ:MIN, or, for btrfs, which shows an anonymous device
    // number, for the source's name (sysfs class/block/<name>, or the device-mapper
    // device of that name). Absent otherwise: network and pseudo file systems such as
    // overlay and tmpfs, and every FUSE file system but fuseblk, whatever its source.
    std::optional<BlockDeviceFacts> blockDevice(const MountEntry& mount) const;

    // The block devices a mount finally rests on, where the table and sysfs show them:
    // the mount's own device; for a loop device, the devices holding its backing file;
    // for an overlay, those holding its lower and upper folders (a live system's
    // medium). Followed a few levels deep; loop devices themselves are not listed.
    std::vector<BlockDeviceFacts> underlyingMedia(const MountEntry& mount) const;

    // The kernel's mount ID of an open descriptor: statx STATX_MNT_ID, else the
    // "mnt_id:" line of /proc/self/fdinfo/<fd>.
    static std::optional<std::uint64_t> mountID(int fd);

    // "fuse" and "fuse.<name>": a file system served by a program, with a source text
    // of that program's choosing. Not "fuseblk", which rests on a block device.
    static bool isFuseServed(std::string_view type);

    // nfs, nfs4, cifs, smb3, smbfs, 9p, ceph, glusterfs, afs, fuse.sshfs and kin, and the
    // shared-disk cluster file systems gfs2 and ocfs2 (other machines write them too).
    static bool isNetworkType(std::string_view type);

private:
    std::optional<std::vector<MountEntry>> readMountTable() const;
    std::optional<BlockDeviceFacts> deviceFacts(const std::string& number, const std::string& device,
                                                bool btrfs) const;
    void collectMedia(const MountEntry& mount, const std::vector<MountEntry>& table, int depth,
                      std::vector<BlockDeviceFacts>& media) const;

    LinuxFactRoots where;
};

// Parses one mountinfo line; absent when malformed.
std::optional<MountEntry> parseMountInfoLine(std::string_view line);
// Undoes the mount table's octal escapes ("\040" space, "\011" tab, "\012" newline,
// "\134" backslash); other text is kept as is.
std::string unescapeMountField(std::string_view field);
// Undoes udev's "\xHH" escapes (ID_FS_LABEL_ENC, /dev/disk/by-label names).
std::string unescapeUdevText(std::string_view text);

} // namespace usbmelodrift
