#pragma once

// A fake Linux device world for the volume facts and the USB volume policy: a sysfs
// tree, a udev database, /dev/disk links and a mount table, all in one temp folder,
// beside real folders that play the volumes.
//
// The real folders all live on the file system of /tmp, so they share one real st_dev.
// A mount line for such a folder carries that st_dev as MAJ:MIN and an unused mount
// ID; the facts then find it by the longest mount-point prefix, and sysfs's
// dev/block/<MAJ:MIN> link says which fake disk the number belongs to. A second real
// device (the one of /proc) can be bound to another fake disk, which is how a startup
// reference on a different disk is made.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "engine/foundation/linux_volume_facts.hpp"

namespace usbmelodrift::testing {

inline std::string escapeMountField(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == ' ') out += "\\040";
        else if (c == '\t') out += "\\011";
        else if (c == '\n') out += "\\012";
        else if (c == '\\') out += "\\134";
        else out.push_back(c);
    }
    return out;
}

inline dev_t deviceOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_dev;
}

inline std::string deviceText(dev_t device) {
    return std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

// Why this machine's own mount table cannot be relied on, or "" when it can: in a
// bare chroot (as package builders use) "/" is not a mount point, and the table
// shows no line for it or for the folders below it.
inline std::string realMountTableProblem() {
    std::ifstream in("/proc/self/mountinfo");
    if (!in) return "/proc/self/mountinfo cannot be read";
    std::string line;
    while (std::getline(in, line)) {
        // id parent MAJ:MIN root mount-point ...
        std::size_t field = 0, start = 0;
        for (; field < 4 && start != std::string::npos; ++field) {
            start = line.find(' ', start);
            if (start != std::string::npos) ++start;
        }
        if (start != std::string::npos && line.compare(start, 2, "/ ") == 0) return "";
    }
    return "\"/\" is not a mount point here (a chroot?)";
}

// A private tmpfs mounted on a folder for as long as it lives: a real mount with a device
// number of its own, which the made sysfs may bind to any disk. Mounting needs root;
// mounted() says whether it was allowed.
class RealMount {
public:
    explicit RealMount(const std::string& folder) : folder(folder) {
        made = ::mount("usbmelodrift-volume", folder.c_str(), "tmpfs", 0, "size=1m") == 0;
    }
    ~RealMount() {
        if (made) ::umount2(folder.c_str(), MNT_DETACH);
    }
    RealMount(const RealMount&) = delete;
    RealMount& operator=(const RealMount&) = delete;

    bool mounted() const { return made; }
    dev_t device() const { return deviceOf(folder); }

private:
    std::string folder;
    bool made = false;
};

class VolumeFixture {
public:
    VolumeFixture() {
        char pattern[] = "/tmp/umd-volume-XXXXXX";
        char* made = ::mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        root = made != nullptr ? made : "/tmp";
        for (const char* folder : {"sys/dev/block", "sys/devices", "udev", "disk/by-uuid", "disk/by-label",
                                   "volumes"})
            std::filesystem::create_directories(root + "/" + folder);
        writeFile("mountinfo", "");
    }
    ~VolumeFixture() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    VolumeFixture(const VolumeFixture&) = delete;
    VolumeFixture& operator=(const VolumeFixture&) = delete;

    LinuxFactRoots roots() const {
        return LinuxFactRoots{root + "/mountinfo", root + "/sys", root + "/udev", root + "/disk"};
    }

    void writeFile(const std::string& relative, const std::string& text) const {
        std::string path = root + "/" + relative;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }
    void link(const std::string& relative, const std::string& target) const {
        std::string path = root + "/" + relative;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::filesystem::create_symlink(target, path);
    }

    // A sysfs device folder (relative to sys/) with attribute files.
    void sysDevice(const std::string& relative,
                   std::initializer_list<std::pair<std::string, std::string>> attributes = {}) const {
        std::filesystem::create_directories(root + "/sys/" + relative);
        for (const auto& [name, value] : attributes) writeFile("sys/" + relative + "/" + name, value + "\n");
    }
    // sys/dev/block/MAJ:MIN -> the device folder, as the kernel links it.
    void bindDevice(dev_t device, const std::string& relative) const {
        link("sys/dev/block/" + deviceText(device), "../../" + relative);
    }
    // sys/class/block/<name> -> the device folder, with its "dev" number, which is how
    // a device is found by name when a mount shows an anonymous device number.
    void classBlock(const std::string& name, const std::string& relative, dev_t device) const {
        link("sys/class/block/" + name, "../../" + relative);
        writeFile("sys/" + relative + "/dev", deviceText(device) + "\n");
    }
    // sys/fs/btrfs/<uuid>/devices/<name> -> each member's device folder (relative to
    // sys/), as the kernel lists the devices of a mounted btrfs file system.
    void btrfsMembers(const std::string& uuid, const std::vector<std::string>& devices) const {
        for (const auto& device : devices)
            link("sys/fs/btrfs/" + uuid + "/devices/" + device.substr(device.find_last_of('/') + 1),
                 "../../../../" + device);
    }
    // A mounted btrfs file system made of `members` (sysfs devices), listed under `fsid`.
    // A mount of it shows an anonymous device number and names the member `named`, found
    // by that name (class/block/<named>, its own number `number`). udev knows the file
    // system's UUID only when `udevUUID` is not empty.
    void btrfs(const std::string& fsid, const std::vector<std::string>& members, const std::string& named,
               dev_t number, const std::string& udevUUID) const {
        btrfsMembers(fsid, members);
        for (const auto& member : members)
            if (member.substr(member.find_last_of('/') + 1) == named) classBlock(named, member, number);
        udevRecord(number, "E:ID_FS_TYPE=btrfs\n" + (udevUUID.empty() ? "" : "E:ID_FS_UUID=" + udevUUID + "\n"));
    }
    void udevRecord(dev_t device, const std::string& text) const {
        writeFile("udev/b" + deviceText(device), text);
    }
    // /dev/disk/<kind>/<name> -> ../../<kernelName>
    void diskLink(const std::string& kind, const std::string& name, const std::string& kernelName) const {
        link("disk/" + kind + "/" + name, "../../" + kernelName);
    }

    void addMount(std::uint64_t id, dev_t device, const std::string& mountPoint, const std::string& type,
                  const std::string& source, const std::string& mountOptions = "rw,relatime",
                  const std::string& superOptions = "rw", const std::string& mountRoot = "/") {
        table += std::to_string(id) + " 1 " + deviceText(device) + " " + escapeMountField(mountRoot) + " " +
                 escapeMountField(mountPoint) + " " +
                 mountOptions + " shared:1 - " + type + " " + escapeMountField(source) + " " + superOptions +
                 "\n";
        writeFile("mountinfo", table);
    }
    void rewriteMounts(const std::string& text) {
        table = text;
        writeFile("mountinfo", table);
    }
    const std::string& mountTable() const { return table; }

    // A real folder that plays a volume (or a folder on one).
    std::string folder(const std::string& relative) const {
        std::string path = root + "/volumes/" + relative;
        std::filesystem::create_directories(path);
        return path;
    }

    // Typical disks; each returns the whole disk's folder relative to sys/.
    // A USB mass-storage disk: controller root hub, the device on `port`, its
    // interface, the SCSI host and the disk, the SCSI device's logical unit `lun` (a card
    // reader shows a disk for each slot). `portRemovable` empty leaves the USB device's
    // `removable` attribute out.
    std::string usbDisk(const std::string& port, const std::string& disk,
                        const std::string& portRemovable = "removable", const std::string& diskRO = "0",
                        int lun = 0) {
        const std::string hub = "devices/pci0000:00/0000:00:14.0/usb1";
        sysDevice(hub, {{"uevent", "DEVTYPE=usb_device"}, {"removable", "unknown"}});
        const std::string device = hub + "/" + port;
        sysDevice(device);
        writeFile("sys/" + device + "/uevent", "MAJOR=189\nMINOR=2\nDEVNAME=bus/usb/001/003\nDEVTYPE=usb_device\n");
        if (!portRemovable.empty()) writeFile("sys/" + device + "/removable", portRemovable + "\n");
        const std::string interface = device + "/" + port + ":1.0";
        sysDevice(interface, {{"uevent", "DEVTYPE=usb_interface"}});
        const std::string scsi = interface + "/host6/target6:0:0/6:0:0:" + std::to_string(lun);
        sysDevice(scsi);
        link("sys/" + scsi + "/subsystem", "/sys/bus/scsi");
        const std::string whole = scsi + "/block/" + disk;
        sysDevice(whole, {{"removable", "1"}, {"ro", diskRO}, {"uevent", "DEVTYPE=disk"}});
        return whole;
    }
    std::string sataDisk(const std::string& disk, const std::string& removable = "0") {
        const std::string scsi = "devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0";
        sysDevice(scsi);
        link("sys/" + scsi + "/subsystem", "/sys/bus/scsi");
        const std::string whole = scsi + "/block/" + disk;
        sysDevice(whole, {{"removable", removable}, {"ro", "0"}, {"uevent", "DEVTYPE=disk"}});
        return whole;
    }
    std::string nvmeDisk(const std::string& disk = "nvme0n1") {
        const std::string controller = "devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0";
        sysDevice(controller);
        link("sys/" + controller + "/subsystem", "/sys/class/nvme");
        const std::string whole = controller + "/" + disk;
        sysDevice(whole, {{"removable", "0"}, {"ro", "0"}, {"uevent", "DEVTYPE=disk"}});
        return whole;
    }
    std::string loopDisk(const std::string& disk = "loop0") {
        const std::string whole = "devices/virtual/block/" + disk;
        sysDevice(whole, {{"removable", "0"}, {"ro", "0"}, {"loop/backing_file", "/home/user/stick.img"}});
        return whole;
    }
    // A partition of a whole disk; returns its folder relative to sys/.
    std::string partition(const std::string& whole, const std::string& name, const std::string& ro = "0") {
        const std::string part = whole + "/" + name;
        sysDevice(part, {{"partition", "1"}, {"ro", ro}, {"uevent", "DEVTYPE=partition"}});
        return part;
    }

    std::string root;

private:
    std::string table;
};

} // namespace usbmelodrift::testing
