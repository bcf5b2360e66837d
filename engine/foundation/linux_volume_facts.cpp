#include "engine/foundation/linux_volume_facts.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "engine/foundation/unicode_text.hpp"

namespace usbmelodrift {
namespace {

// Deepest device tree walked upwards; sysfs trees are a few dozen levels at most.
constexpr int maxAncestorLevels = 128;
// Deepest chain of stacked devices followed through `slaves` (dm over md over disks).
constexpr int maxStackDepth = 16;

std::optional<std::string> readSmallFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
}

// A one-line sysfs attribute without its trailing newline.
std::optional<std::string> readAttribute(const std::string& path) {
    auto text = readSmallFile(path);
    if (!text) return std::nullopt;
    while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) text->pop_back();
    return text;
}

bool exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

std::optional<std::string> realPath(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return std::nullopt;
    std::string result(resolved);
    std::free(resolved);
    return result;
}

std::optional<std::string> readLink(const std::string& path) {
    std::array<char, 4096> buffer{};
    ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

std::string baseName(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string parentPath(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

std::vector<std::string> folderEntries(const std::string& path) {
    std::vector<std::string> names;
    DIR* stream = ::opendir(path.c_str());
    if (stream == nullptr) return names;
    while (struct dirent* entry = ::readdir(stream)) {
        std::string name(entry->d_name);
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    ::closedir(stream);
    return names;
}

template <typename Number>
bool parseNumber(std::string_view text, Number& value) {
    if (text.empty()) return false;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

bool hasOption(std::string_view options, std::string_view wanted) {
    std::size_t start = 0;
    while (start <= options.size()) {
        std::size_t comma = options.find(',', start);
        std::size_t end = comma == std::string_view::npos ? options.size() : comma;
        if (options.substr(start, end - start) == wanted) return true;
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return false;
}

// "/a/b" is below "/a" and "/", never below "/a/bc".
bool isPathPrefix(const std::string& mountPoint, const std::string& path) {
    if (mountPoint == "/") return !path.empty() && path.front() == '/';
    if (path.size() < mountPoint.size() || path.compare(0, mountPoint.size(), mountPoint) != 0)
        return false;
    return path.size() == mountPoint.size() || path[mountPoint.size()] == '/';
}

// The "E:KEY=value" properties of one udev database record.
std::optional<std::string> udevProperty(const std::string& record, std::string_view key) {
    std::istringstream lines(record);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.size() > key.size() + 3 && line.compare(0, 2, "E:") == 0 &&
            line.compare(2, key.size(), key) == 0 && line[2 + key.size()] == '=')
            return line.substr(3 + key.size());
    }
    return std::nullopt;
}

// The name of the /dev/disk/<kind> link that points at the device `kernelName`.
std::optional<std::string> diskLinkName(const std::string& folder, const std::string& kernelName) {
    for (const auto& name : folderEntries(folder)) {
        auto target = readLink(folder + "/" + name);
        if (target && baseName(*target) == kernelName) return unescapeUdevText(name);
    }
    return std::nullopt;
}

bool hasDevTypeUSBDevice(const std::string& folder) {
    auto uevent = readSmallFile(folder + "/uevent");
    if (!uevent) return false;
    std::istringstream lines(*uevent);
    std::string line;
    while (std::getline(lines, line))
        if (line == "DEVTYPE=usb_device") return true;
    return false;
}

// The bus above a disk that has no USB device above it, from the device tree.
std::optional<std::string> busProtocol(const std::string& wholeDisk, const std::string& stopAt) {
    bool ata = false, nvme = false, mmc = false, virtio = false, scsi = false;
    std::string folder = wholeDisk;
    for (int level = 0; level < maxAncestorLevels && folder.size() > stopAt.size(); ++level) {
        std::string name = baseName(folder);
        if (name.size() > 3 && name.compare(0, 3, "ata") == 0 &&
            name.find_first_not_of("0123456789", 3) == std::string::npos)
            ata = true;
        if (auto subsystem = readLink(folder + "/subsystem")) {
            std::string bus = baseName(*subsystem);
            nvme = nvme || bus == "nvme";
            mmc = mmc || bus == "mmc" || bus == "mmc_host";
            virtio = virtio || bus == "virtio";
            scsi = scsi || bus == "scsi";
        }
        folder = parentPath(folder);
    }
    if (ata) return "SATA";
    if (nvme) return "NVMe";
    if (mmc) return "SD";
    if (virtio) return "Virtio";
    if (scsi) return "SCSI";
    return std::nullopt;
}

// The whole disks below a stacked device, by name, with their sysfs folders. Only the
// bottom of each chain counts as a disk for the USB ancestry (`leaves`).
void collectUnderlyingDisks(const std::string& folder, int depth, std::vector<std::string>& disks,
                            std::vector<std::string>& leaves) {
    if (depth >= maxStackDepth) return;
    std::string slaves = folder + "/slaves";
    for (const auto& name : folderEntries(slaves)) {
        auto resolved = realPath(slaves + "/" + name);
        if (!resolved) continue;
        std::string whole = exists(*resolved + "/partition") ? parentPath(*resolved) : *resolved;
        std::string wholeName = baseName(whole);
        bool known = false;
        for (const auto& disk : disks) known = known || disk == wholeName;
        if (!known) disks.push_back(wholeName);
        if (folderEntries(*resolved + "/slaves").empty()) leaves.push_back(whole);
        collectUnderlyingDisks(*resolved, depth + 1, disks, leaves);
    }
}

// The first ancestor of a sysfs device folder that is a USB device.
std::optional<std::string> usbAncestor(std::string folder, const std::string& sysfsRoot) {
    for (int level = 0; level < maxAncestorLevels && folder.size() > sysfsRoot.size(); ++level) {
        if (hasDevTypeUSBDevice(folder)) return folder;
        folder = parentPath(folder);
    }
    return std::nullopt;
}

// The USB device a block device lies under: its own USB ancestor, else, for a stacked
// device (an unlocked LUKS volume, LVM, md), the one USB device under which every disk
// below it lies. Absent when there is none.
std::optional<std::string> usbDeviceOf(const std::string& device, const std::string& sysfsRoot) {
    if (auto own = usbAncestor(device, sysfsRoot)) return own;
    const std::string whole = exists(device + "/partition") ? parentPath(device) : device;
    std::vector<std::string> disks;
    std::vector<std::string> leaves;
    collectUnderlyingDisks(whole, 0, disks, leaves);
    if (leaves.empty()) return std::nullopt;
    std::optional<std::string> common = usbAncestor(leaves.front(), sysfsRoot);
    for (const auto& leaf : leaves)
        if (!common || usbAncestor(leaf, sysfsRoot) != common) return std::nullopt;
    return common;
}

// The member devices of the mounted btrfs file system that holds `device` (its sysfs
// folder, resolved), resolved and in the order of their names. The kernel keeps one
// folder per mounted btrfs under fs/btrfs/, named by its fsid, whose devices/ links to
// each member's block device; the folder is found by the device, not by the UUID udev
// reports: a minimal system may have no udev record, and a second clone of a file
// system mounted beside the first is listed under a temporary fsid. Should more than
// one folder hold it, the members of each count. Absent when no folder holds the
// device, or one that does holds a link that cannot be followed.
std::optional<std::vector<std::string>> btrfsMemberDevices(const std::string& sysfs, const std::string& device) {
    const std::string mounted = sysfs + "/fs/btrfs";
    std::vector<std::string> members;
    bool found = false;
    for (const auto& fsid : folderEntries(mounted)) {
        const std::string listed = mounted + "/" + fsid + "/devices";
        std::vector<std::string> names = folderEntries(listed);
        std::sort(names.begin(), names.end());
        std::vector<std::optional<std::string>> resolved;
        bool holds = false;
        for (const auto& name : names) {
            resolved.push_back(realPath(listed + "/" + name));
            holds = holds || resolved.back() == device;
        }
        if (!holds) continue;
        found = true;
        for (auto& member : resolved) {
            if (!member) return std::nullopt;
            if (std::find(members.begin(), members.end(), *member) == members.end())
                members.push_back(std::move(*member));
        }
    }
    if (!found) return std::nullopt;
    return members;
}

// The overlay options naming folders: lowerdir (several, ":"-separated), upperdir.
std::vector<std::string> overlayFolders(const std::string& options) {
    std::vector<std::string> folders;
    std::size_t start = 0;
    while (start <= options.size()) {
        std::size_t comma = options.find(',', start);
        std::size_t end = comma == std::string::npos ? options.size() : comma;
        std::string_view option(options.data() + start, end - start);
        std::string_view value;
        if (option.starts_with("lowerdir=")) value = option.substr(9);
        else if (option.starts_with("upperdir=")) value = option.substr(9);
        std::size_t from = 0;
        while (!value.empty() && from <= value.size()) {
            std::size_t colon = value.find(':', from);
            std::size_t to = colon == std::string_view::npos ? value.size() : colon;
            if (to > from) folders.push_back(unescapeMountField(value.substr(from, to - from)));
            if (colon == std::string_view::npos) break;
            from = colon + 1;
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return folders;
}

} // namespace

bool MountEntry::readOnlyOption() const {
    return hasOption(mountOptions, "ro") || hasOption(superOptions, "ro");
}

std::string unescapeMountField(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            std::string_view code = field.substr(i + 1, 3);
            char decoded = 0;
            if (code == "040") decoded = ' ';
            else if (code == "011") decoded = '\t';
            else if (code == "012") decoded = '\n';
            else if (code == "134") decoded = '\\';
            if (decoded != 0) {
                out.push_back(decoded);
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

std::string unescapeUdevText(std::string_view text) {
    auto hexValue = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            int high = hexValue(text[i + 2]), low = hexValue(text[i + 3]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 3;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::optional<MountEntry> parseMountInfoLine(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (start < line.size()) {
        std::size_t space = line.find(' ', start);
        std::size_t end = space == std::string_view::npos ? line.size() : space;
        fields.push_back(line.substr(start, end - start));
        if (space == std::string_view::npos) break;
        start = space + 1;
    }
    // id parent MAJ:MIN root mount-point options [optional...] - type source super-options
    std::size_t separator = 6;
    while (separator < fields.size() && fields[separator] != "-") ++separator;
    if (separator + 4 > fields.size()) return std::nullopt;

    MountEntry entry;
    auto colon = fields[2].find(':');
    if (!parseNumber(fields[0], entry.mountID) || colon == std::string_view::npos ||
        !parseNumber(fields[2].substr(0, colon), entry.major) ||
        !parseNumber(fields[2].substr(colon + 1), entry.minor))
        return std::nullopt;
    entry.root = unescapeMountField(fields[3]);
    entry.mountPoint = unescapeMountField(fields[4]);
    entry.mountOptions = std::string(fields[5]);
    entry.fileSystemType = unescapeMountField(fields[separator + 1]);
    entry.source = unescapeMountField(fields[separator + 2]);
    entry.superOptions = std::string(fields[separator + 3]);
    if (entry.mountPoint.empty() || entry.mountPoint.front() != '/') return std::nullopt;
    return entry;
}

LinuxVolumeFacts::LinuxVolumeFacts() : where() {}

LinuxVolumeFacts::LinuxVolumeFacts(LinuxFactRoots roots) : where(std::move(roots)) {}

std::optional<std::vector<MountEntry>> LinuxVolumeFacts::readMountTable() const {
    auto text = readSmallFile(where.mountInfo);
    if (!text) return std::nullopt;
    std::vector<MountEntry> entries;
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line))
        if (auto entry = parseMountInfoLine(line)) entries.push_back(std::move(*entry));
    if (entries.empty()) return std::nullopt;
    return entries;
}

std::optional<std::vector<MountEntry>> LinuxVolumeFacts::mounts() const { return readMountTable(); }

std::optional<std::uint64_t> LinuxVolumeFacts::mountID(int fd) {
    struct statx info {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &info) == 0 && (info.stx_mask & STATX_MNT_ID))
        return info.stx_mnt_id;
    auto text = readSmallFile("/proc/self/fdinfo/" + std::to_string(fd));
    if (!text) return std::nullopt;
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.compare(0, 7, "mnt_id:") != 0) continue;
        std::string_view value(line);
        value.remove_prefix(7);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        std::uint64_t id = 0;
        if (parseNumber(value, id)) return id;
    }
    return std::nullopt;
}

std::optional<MountEntry> LinuxVolumeFacts::mountOf(int fd, const std::string& path, dev_t device) const {
    auto entries = readMountTable();
    if (!entries) return std::nullopt;
    if (auto id = mountID(fd)) {
        for (const auto& entry : *entries)
            if (entry.mountID == *id) return entry;
    }
    // No line with the descriptor's mount ID (a table read while mounts changed, or a
    // fixture): the deepest mount on the same device whose mount point holds the path.
    // Among equal mount points the later line is the one on top.
    const MountEntry* best = nullptr;
    for (const auto& entry : *entries) {
        if (makedev(entry.major, entry.minor) != device || !isPathPrefix(entry.mountPoint, path)) continue;
        if (best == nullptr || entry.mountPoint.size() >= best->mountPoint.size()) best = &entry;
    }
    if (best == nullptr) return std::nullopt;
    return *best;
}

std::optional<BlockDeviceFacts> LinuxVolumeFacts::blockDevice(const MountEntry& mount) const {
    if (mount.source.size() <= 5 || mount.source.compare(0, 5, "/dev/") != 0) return std::nullopt;
    // A FUSE file system is served by a program, which names its own source: bindfs
    // and its kin say "/dev/sdb1" as readily as anything else, and may serve another
    // folder or another user's files. It is never a block device, whatever it names.
    // (fuseblk is not among them: the kernel opened its device for it, and the mount
    // carries that device's own number.)
    if (isFuseServed(mount.fileSystemType)) return std::nullopt;
    const std::string number = std::to_string(mount.major) + ":" + std::to_string(mount.minor);
    auto device = realPath(where.sysfs + "/dev/block/" + number);
    if (!device) {
        // btrfs shows an anonymous device number (0:NN) that sysfs does not know: the
        // source names the device instead. Only btrfs: the kernel itself sets its
        // source to the device it opened. On any other file system a number sysfs does
        // not know is no block device, whatever the source text says.
        if (mount.fileSystemType != "btrfs") return std::nullopt;
        const std::string name = baseName(mount.source);
        if (name.empty() || name == "." || name == "..") return std::nullopt;
        device = realPath(where.sysfs + "/class/block/" + name);
        if (!device && mount.source.compare(0, 12, "/dev/mapper/") == 0) {
            for (const auto& entry : folderEntries(where.sysfs + "/class/block")) {
                if (readAttribute(where.sysfs + "/class/block/" + entry + "/dm/name") == name) {
                    device = realPath(where.sysfs + "/class/block/" + entry);
                    break;
                }
            }
        }
        if (!device) return std::nullopt;
        auto numbered = readAttribute(*device + "/dev");
        if (!numbered) return std::nullopt;
        return deviceFacts(*numbered, *device, true);
    }
    return deviceFacts(number, *device, mount.fileSystemType == "btrfs");
}

std::optional<BlockDeviceFacts> LinuxVolumeFacts::deviceFacts(const std::string& number,
                                                              const std::string& sysfsDevice, bool btrfs) const {
    const std::optional<std::string> device = sysfsDevice;
    const std::string sysfsRoot = realPath(where.sysfs).value_or(where.sysfs);

    BlockDeviceFacts facts;
    facts.sysfsPath = *device;
    facts.kernelName = baseName(*device);
    facts.wholeDiskSysfsPath = exists(*device + "/partition") ? parentPath(*device) : *device;
    facts.wholeDiskName = baseName(facts.wholeDiskSysfsPath);
    facts.isLoop = facts.wholeDiskName.compare(0, 4, "loop") == 0 ||
                   exists(facts.wholeDiskSysfsPath + "/loop");

    // A stacked device (an unlocked LUKS volume, LVM, md) is on USB when every disk
    // below it lies under one and the same USB device.
    facts.usbDevicePath = usbDeviceOf(*device, sysfsRoot);
    std::vector<std::string> leaves;
    collectUnderlyingDisks(facts.wholeDiskSysfsPath, 0, facts.underlyingWholeDisks, leaves);

    // The label is gathered in a plain string, empty for none, and set once.
    std::string label;
    if (auto record = readSmallFile(where.udevData + "/b" + number)) {
        if (auto type = udevProperty(*record, "ID_FS_TYPE"); type && !type->empty())
            facts.fileSystemType = *type;
        if (auto uuid = udevProperty(*record, "ID_FS_UUID"); uuid && !uuid->empty())
            facts.fileSystemUUID = *uuid;
        if (auto encoded = udevProperty(*record, "ID_FS_LABEL_ENC")) label = unescapeUdevText(*encoded);
    }
    if (!facts.fileSystemUUID)
        facts.fileSystemUUID = diskLinkName(where.devDisk + "/by-uuid", facts.kernelName);
    if (label.empty()) label = diskLinkName(where.devDisk + "/by-label", facts.kernelName).value_or("");
    // A label is only shown: one stored in another encoding is still text.
    if (!label.empty()) facts.label = replacingIllFormed(label);

    // A btrfs file system may span several devices ("btrfs device add"), and the mount
    // names one of them. Every member's disk and USB device holds the file system as
    // much as the one named: a btrfs root that spans a stick makes that stick a startup
    // disk too. As a place to write, it is on USB only when each of its members lies
    // under the USB device of the one named (spansBeyondUSBDevice).
    if (btrfs) {
        const auto members = btrfsMemberDevices(where.sysfs, facts.sysfsPath);
        bool everyMemberOnUSB = members.has_value();
        for (const auto& member : members.value_or(std::vector<std::string>{})) {
            const std::string whole = exists(member + "/partition") ? parentPath(member) : member;
            const std::string wholeName = baseName(whole);
            if (wholeName != facts.wholeDiskName &&
                std::find(facts.underlyingWholeDisks.begin(), facts.underlyingWholeDisks.end(), wholeName) ==
                    facts.underlyingWholeDisks.end())
                facts.underlyingWholeDisks.push_back(wholeName);
            collectUnderlyingDisks(whole, 0, facts.underlyingWholeDisks, leaves);
            auto usb = usbDeviceOf(member, sysfsRoot);
            if (!usb) everyMemberOnUSB = false;
            else if (std::find(facts.memberUSBDevices.begin(), facts.memberUSBDevices.end(), *usb) ==
                     facts.memberUSBDevices.end())
                facts.memberUSBDevices.push_back(std::move(*usb));
        }
        facts.spansBeyondUSBDevice =
            facts.usbDevicePath && !(everyMemberOnUSB && facts.memberUSBDevices.size() == 1 &&
                                     facts.memberUSBDevices.front() == *facts.usbDevicePath);
    }

    if (facts.usbDevicePath) {
        facts.protocol = "USB";
        // The port's connect type: a device wired inside the computer is "fixed".
        auto port = readAttribute(*facts.usbDevicePath + "/removable");
        if (port == "fixed") facts.internal = true;
        else if (port == "removable" || port == "unknown") facts.internal = false;
    } else {
        facts.protocol = busProtocol(facts.wholeDiskSysfsPath, sysfsRoot);
        auto removable = readAttribute(facts.wholeDiskSysfsPath + "/removable");
        if (removable == "0") facts.internal = true;
        else if (removable == "1") facts.internal = false;
    }

    auto partitionRO = readAttribute(*device + "/ro");
    auto diskRO = readAttribute(facts.wholeDiskSysfsPath + "/ro");
    if (partitionRO == "1" || diskRO == "1") facts.mediaWritable = false;
    else if (partitionRO == "0" && diskRO == "0") facts.mediaWritable = true;
    return facts;
}

std::vector<BlockDeviceFacts> LinuxVolumeFacts::underlyingMedia(const MountEntry& mount) const {
    std::vector<BlockDeviceFacts> media;
    if (auto table = readMountTable()) collectMedia(mount, *table, 0, media);
    return media;
}

void LinuxVolumeFacts::collectMedia(const MountEntry& mount, const std::vector<MountEntry>& table, int depth,
                                    std::vector<BlockDeviceFacts>& media) const {
    if (depth >= 4) return;
    // The mount whose folder holds `path` (the last of the deepest ones is on top).
    const auto holder = [&table](const std::string& path) -> const MountEntry* {
        const MountEntry* best = nullptr;
        for (const auto& entry : table)
            if (isPathPrefix(entry.mountPoint, path) &&
                (best == nullptr || entry.mountPoint.size() >= best->mountPoint.size()))
                best = &entry;
        return best;
    };
    std::vector<std::string> folders;
    if (auto disk = blockDevice(mount)) {
        if (!disk->isLoop) {
            media.push_back(std::move(*disk));
            return;
        }
        // A disk image: the medium is wherever its backing file lies.
        auto backing = readAttribute(disk->wholeDiskSysfsPath + "/loop/backing_file");
        if (backing && !backing->empty() && backing->front() == '/') folders.push_back(*backing);
    } else if (mount.fileSystemType == "overlay") {
        folders = overlayFolders(mount.superOptions);
    }
    for (const auto& folder : folders) {
        const MountEntry* below = holder(folder);
        if (below != nullptr && below != &mount) collectMedia(*below, table, depth + 1, media);
    }
}

bool LinuxVolumeFacts::isFuseServed(std::string_view type) {
    return type == "fuse" || type.starts_with("fuse.");
}

bool LinuxVolumeFacts::isNetworkType(std::string_view type) {
    static constexpr std::array<std::string_view, 20> network = {
        "nfs",  "nfs4",  "cifs",       "smb3",      "smbfs",      "9p",           "ceph",
        "glusterfs", "afs", "ncpfs",   "coda",      "lustre",     "davfs",        "gfs2",
        "ocfs2", "fuse.sshfs", "fuse.glusterfs", "fuse.s3fs", "fuse.rclone", "fuse.davfs2"};
    for (auto name : network)
        if (type == name) return true;
    return false;
}

} // namespace usbmelodrift
