#include "engine/foundation/usb_volume_policy.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "engine/foundation/core_failure.hpp"
#include "engine/foundation/file_identity.hpp"
#include "engine/foundation/safe_directory.hpp"
#include "engine/foundation/syscalls.hpp"
#include "engine/foundation/unicode_text.hpp"

namespace usbmelodrift {

const std::array<std::uint8_t, 16> volumeSerialNamespace = {
    0x48, 0x54, 0xda, 0x96, 0x61, 0x8e, 0x46, 0x8a,
    0x9f, 0xbe, 0xa4, 0x98, 0xb2, 0x25, 0x8f, 0x5a};

namespace {

[[noreturn]] void fail(const char* key) { throw CoreFailure(key); }

// A refusal of a folder whose mount was found: the key, and the mount ID of the table
// line the folder lies on.
struct RefusalOnMount : CoreFailure {
    RefusalOnMount(std::string key, std::uint64_t mountID) : CoreFailure(std::move(key)), mountID(mountID) {}
    std::uint64_t mountID;
};

// What the first examination of a folder found.
struct Examination {
    FileIdentity identity;
    dev_t device = 0;
    struct statvfs stats {};
    MountEntry mount;
    bool readOnly = false;
};

// Statistics and mount of an open folder; "usb_target:unavailable" when either
// cannot be read.
void readVolume(const LinuxVolumeFacts& facts, const SafeDirectory& folder, dev_t device,
                struct statvfs& stats, MountEntry& mount) {
    if (sys::fstatvfs(folder.fd().raw(), &stats) != 0) fail("usb_target:unavailable");
    auto entry = facts.mountOf(folder.fd().raw(), folder.path(), device);
    if (!entry) fail("usb_target:unavailable");
    mount = std::move(*entry);
}

bool mountIsReadOnly(const struct statvfs& stats, const MountEntry& mount) {
    return (stats.f_flag & ST_RDONLY) != 0 || mount.readOnlyOption();
}

bool sameWholeDisk(const BlockDeviceFacts& folder, const BlockDeviceFacts& reference) {
    if (folder.wholeDiskName == reference.wholeDiskName) return true;
    for (const auto& disk : reference.underlyingWholeDisks)
        if (disk == folder.wholeDiskName) return true;
    return false;
}

// Whether the folder's disk lies under a USB device that the reference's volume
// occupies: its own, or one of its btrfs members'.
bool sameUSBDevice(const BlockDeviceFacts& folder, const BlockDeviceFacts& reference) {
    if (!folder.usbDevicePath) return false;
    if (reference.usbDevicePath == folder.usbDevicePath) return true;
    return std::find(reference.memberUSBDevices.begin(), reference.memberUSBDevices.end(), *folder.usbDevicePath) !=
           reference.memberUSBDevices.end();
}

std::string lastPathComponent(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (path == "/" || slash == std::string::npos) return path;
    return path.substr(slash + 1);
}

std::string fileSystemName(const MountEntry& mount, const BlockDeviceFacts& disk) {
    const std::string& type = mount.fileSystemType;
    if (type == "fuseblk" || type.compare(0, 8, "fuseblk.") == 0) {
        if (disk.fileSystemType) return *disk.fileSystemType;
        if (type.size() > 8) return type.substr(8);
    }
    return type;
}

std::uint64_t byteCount(unsigned long unit, fsblkcnt_t blocks) {
    std::uint64_t result = 0;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(unit), static_cast<std::uint64_t>(blocks),
                               &result))
        fail("usb_target:unavailable");
    return result;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string canonicalUUID(const std::array<std::uint8_t, 16>& bytes) {
    std::string text;
    char digits[3];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
        text += digits;
    }
    return text;
}

std::optional<std::array<std::uint8_t, 16>> nameBasedUUID(std::string_view name) {
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context == nullptr) return std::nullopt;
    bool ok = EVP_DigestInit_ex(context, EVP_sha1(), nullptr) == 1 &&
              EVP_DigestUpdate(context, volumeSerialNamespace.data(), volumeSerialNamespace.size()) == 1 &&
              EVP_DigestUpdate(context, name.data(), name.size()) == 1 &&
              EVP_DigestFinal_ex(context, digest.data(), &length) == 1 && length >= 16;
    EVP_MD_CTX_free(context);
    if (!ok) return std::nullopt;
    std::array<std::uint8_t, 16> uuid{};
    for (std::size_t i = 0; i < uuid.size(); ++i) uuid[i] = digest[i];
    uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0f) | 0x50);
    uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3f) | 0x80);
    return uuid;
}

} // namespace

std::optional<std::string> volumeUUID(std::string_view text) {
    std::string hex;
    std::size_t hyphens = 0;
    for (char c : text) {
        if (c == '-') {
            ++hyphens;
            continue;
        }
        if (hexDigit(c) < 0) return std::nullopt;
        hex.push_back(c);
    }
    if (hex.find_first_not_of('0') == std::string::npos) return std::nullopt;

    const bool canonical128 = text.size() == 36 && hyphens == 4 && text[8] == '-' && text[13] == '-' &&
                              text[18] == '-' && text[23] == '-';
    if (canonical128 || (hyphens == 0 && hex.size() == 32)) {
        std::array<std::uint8_t, 16> bytes{};
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(hexDigit(hex[2 * i]) * 16 + hexDigit(hex[2 * i + 1]));
        return canonicalUUID(bytes);
    }
    const bool fatSerial = text.size() == 9 && hyphens == 1 && text[4] == '-';
    const bool ntfsSerial = text.size() == 16 && hyphens == 0;
    if (!fatSerial && !ntfsSerial) return std::nullopt;
    std::string serial(text);
    for (char& c : serial)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    auto uuid = nameBasedUUID(serial);
    if (!uuid) return std::nullopt;
    return canonicalUUID(*uuid);
}

std::optional<std::string> volumeIdentity(std::string_view fileSystemUUID) {
    auto uuid = volumeUUID(fileSystemUUID);
    if (!uuid) return std::nullopt;
    return "macos:volume:" + *uuid;
}

USBVolumePolicy::USBVolumePolicy() : facts(std::make_shared<const LinuxVolumeFacts>()) {}

USBVolumePolicy::USBVolumePolicy(std::shared_ptr<const LinuxVolumeFacts> facts, USBVolumePolicyOptions options)
    : facts(facts ? std::move(facts) : std::make_shared<const LinuxVolumeFacts>()), options(std::move(options)) {}

void USBVolumePolicy::classify(std::optional<bool> internal, const std::optional<std::string>& protocol,
                               const VolumeFlags& flags) {
    if (flags.isStartup) fail("usb_target:startup_volume");
    if (!internal.has_value() || *internal) fail("usb_target:internal_or_unknown");
    if (!protocol.has_value() || *protocol != "USB" || !flags.hasUSBAncestor)
        fail("usb_target:not_physical_usb");
    if (flags.volumeNetwork.value_or(false) || !flags.isLocal) fail("usb_target:network_or_unknown");
    if (!flags.mediaWritable.value_or(false) || flags.mountReadOnly) fail("usb_target:read_only");
}

Drive USBVolumePolicy::validate(const std::string& path, bool checkNestedMounts) {
    // First examination: the folder, its statistics, its mount and its disk.
    SafeDirectory folder(path, std::nullopt, true);
    Examination first;
    first.identity = folder.fd().identity();
    first.device = folder.fd().status().st_dev;
    readVolume(*facts, folder, first.device, first.stats, first.mount);
    // Every refusal from here on names the mount the folder was found on: the drive
    // list holds a refusal of what a volume is against the volume only when the folder
    // it validated lay on the mount it listed.
    try {
        first.readOnly = mountIsReadOnly(first.stats, first.mount);

        // Only a block device that is not a disk image can be a physical volume; network
        // shares and pseudo file systems end here.
        auto disk = facts->blockDevice(first.mount);
        if (!disk || disk->isLoop) fail("usb_target:not_physical_usb");
        if (disk->wholeDiskName.empty()) fail("usb_target:unavailable");
        const std::optional<std::string> devicePath =
            disk->wholeDiskSysfsPath.empty() ? std::nullopt : std::optional(disk->wholeDiskSysfsPath);

        // Startup volume: the folder shares a whole disk, a device or a USB device with one
        // of the references.
        bool isStartup = false;
        for (std::size_t index = 0; index < options.startupReferences.size(); ++index) {
            const std::string& referencePath = options.startupReferences[index];
            struct stat present {};
            if (index > 0 && ::stat(referencePath.c_str(), &present) != 0) continue;

            SafeDirectory reference(referencePath, std::nullopt, true);
            const dev_t referenceDevice = reference.fd().status().st_dev;
            struct statvfs referenceStats {};
            MountEntry referenceMount;
            readVolume(*facts, reference, referenceDevice, referenceStats, referenceMount);
            if (referenceDevice == first.device) isStartup = true;

            // Whatever the reference finally rests on counts as the startup disk too: the
            // medium of a live system under an overlay root or a root image.
            for (const BlockDeviceFacts& medium : facts->underlyingMedia(referenceMount)) {
                if (sameWholeDisk(*disk, medium) || sameUSBDevice(*disk, medium)) isStartup = true;
            }

            // A reference without a block device (an overlay root in a container, ZFS) has
            // nothing more to compare than its device and its media.
            auto referenceDisk = facts->blockDevice(referenceMount);
            if (!referenceDisk) continue;
            if (referenceDisk->wholeDiskName.empty()) fail("usb_target:unavailable");
            if (sameWholeDisk(*disk, *referenceDisk) || sameUSBDevice(*disk, *referenceDisk)) isStartup = true;
            if (devicePath && !referenceDisk->wholeDiskSysfsPath.empty() &&
                *devicePath == referenceDisk->wholeDiskSysfsPath)
                isStartup = true;

            if (referenceDisk->protocol == "USB") {
                if (!referenceDisk->usbDevicePath) fail("usb_target:startup_unavailable");
            } else if (!referenceDisk->protocol) {
                if (referenceDisk->internal != true) fail("usb_target:startup_unavailable");
            }
        }

        // A btrfs volume that reaches beyond the USB device its mount names is on no known
        // bus as a place to write: a copy could land on the other disk.
        const bool wholeOnItsDevice = !disk->spansBeyondUSBDevice;
        VolumeFlags flags;
        flags.hasUSBAncestor = wholeOnItsDevice && disk->usbDevicePath.has_value();
        flags.volumeNetwork = LinuxVolumeFacts::isNetworkType(first.mount.fileSystemType);
        flags.isLocal = !*flags.volumeNetwork; // block-backed, as tested above
        flags.mediaWritable = disk->mediaWritable;
        flags.mountReadOnly = first.readOnly;
        flags.isStartup = isStartup;
        classify(wholeOnItsDevice ? disk->internal : std::nullopt,
                 wholeOnItsDevice ? disk->protocol : std::nullopt, flags);

        if (sys::faccessat(folder.fd().raw(), ".", W_OK, 0) != 0) fail("usb_target:read_only");

        if (checkNestedMounts) {
            auto mounts = facts->mounts();
            if (!mounts) fail("usb_target:mounts_unavailable");
            const std::string below = path + "/";
            for (const auto& mount : *mounts)
                if (mount.mountPoint.compare(0, below.size(), below) == 0) fail("usb_target:nested_mount");
        }

        std::optional<std::string> volumeId;
        if (disk->fileSystemUUID) volumeId = volumeIdentity(*disk->fileSystemUUID);

        if (options.beforeReexamination) options.beforeReexamination();

        // Re-examination: the same folder on the same mounted device, still writable.
        {
            SafeDirectory again(path, std::nullopt, true);
            const dev_t againDevice = again.fd().status().st_dev;
            struct statvfs againStats {};
            MountEntry againMount;
            readVolume(*facts, again, againDevice, againStats, againMount);
            const FileIdentity againIdentity = again.fd().identity();
            if (againIdentity != first.identity || againMount.source != first.mount.source ||
                mountIsReadOnly(againStats, againMount))
                fail("usb_target:changed");
        }

        Drive drive;
        // The name is only shown: a folder name stored in another encoding is made text too.
        drive.name = disk->label ? *disk->label : replacingIllFormed(lastPathComponent(folder.path()));
        drive.mountPoint = first.mount.mountPoint;
        drive.fileSystem = fileSystemName(first.mount, *disk);
        const unsigned long unit = first.stats.f_frsize != 0 ? first.stats.f_frsize : first.stats.f_bsize;
        drive.totalBytes = byteCount(unit, first.stats.f_blocks);
        drive.availableBytes = byteCount(unit, first.stats.f_bavail);
        drive.removable = true;
        drive.volumeId = volumeId;
        return drive;
    } catch (const CoreFailure& failure) {
        throw RefusalOnMount(failure.message, first.mount.mountID);
    }
}

namespace {

// "/a/b" lies in "/a" and in "/", never in "/a/bc".
bool liesIn(const std::string& path, const std::string& folder) {
    if (folder == "/") return true;
    return path.compare(0, folder.size(), folder) == 0 &&
           (path.size() == folder.size() || path[folder.size()] == '/');
}

// A mount hidden by a later one on its mount point or on a folder above it: its path
// leads into the other mount, which may be a share whose server does not answer.
bool isCovered(const std::vector<MountEntry>& mounts, std::size_t index) {
    for (std::size_t later = index + 1; later < mounts.size(); ++later)
        if (liesIn(mounts[index].mountPoint, mounts[later].mountPoint)) return true;
    return false;
}

// Whether every text of the drive is valid UTF-8. A drive mounted on a folder whose
// name is not (or with another text that is not) can be named neither by the window
// nor in JSON, so no caller could choose it, and one such drive must not fail the
// coding of the whole list.
bool namable(const Drive& drive) {
    for (const std::optional<std::string>& text :
         {std::optional<std::string>(drive.name), std::optional<std::string>(drive.mountPoint),
          std::optional<std::string>(drive.fileSystem), drive.volumeId, drive.volumeSerial}) {
        if (text && !isValidUTF8(*text)) return false;
    }
    return true;
}

// Whether a refusal holds for the volume itself, and so at each of its mounts: what
// its disk is (the startup disk, internal or unknown, not physical USB, a disk image)
// and what its file system is (shared over the network). Every other refusal may be
// that one mount's: a read-only or unwritable mount, or a mount point that cannot be
// opened or that changed while it was examined. "usb_target:read_only" stands also for
// a write-protected medium, which then refuses each mount in turn.
bool refusesTheVolume(const std::string& key) {
    return key == "usb_target:startup_volume" || key == "usb_target:startup_unavailable" ||
           key == "usb_target:internal_or_unknown" || key == "usb_target:not_physical_usb" ||
           key == "usb_target:network_or_unknown";
}

} // namespace

std::vector<Drive> USBVolumePolicy::listDrives() {
    std::vector<Drive> drives;
    auto mounts = facts->mounts();
    if (!mounts) return drives;

    // The Drive of one mount, or why not: a mount point that is not valid UTF-8 (it
    // could not be named, and is never opened), a failed validation, or a drive with
    // another text that is not valid UTF-8.
    enum class Refused { mount, volume };
    const auto driveAt = [this](const MountEntry& mount) -> std::variant<Drive, Refused> {
        if (!isValidUTF8(mount.mountPoint)) return Refused::mount;
        try {
            Drive drive = validate(mount.mountPoint, false);
            if (namable(drive)) return drive;
        } catch (const RefusalOnMount& refusal) {
            // An unacceptable mount is left out without a trace. What is refused holds for
            // the volume only where the folder lay on this very line's mount: a mount point
            // unmounted since the table was read (its empty folder on the system disk), or
            // one another mount covers, led to another volume, whose refusal says nothing
            // of this one.
            if (refusesTheVolume(refusal.message) && refusal.mountID == mount.mountID) return Refused::volume;
        } catch (const CoreFailure&) {
            // The folder could not be opened or its mount not found: this mount's failure.
        }
        return Refused::mount;
    };

    // One mount per volume: the same stick at two mount points, or a folder of it
    // bound elsewhere, is listed once. Its mounts are tried in turn, those of its whole
    // file system first, each group in table order, and the first one accepted lists
    // it: a mount refused for a reason of its own (read-only, say, where a later one is
    // writable) is passed over for the next. A volume refused for what it is (the
    // startup or an internal disk, a disk image) at a folder that lay on the mount
    // listed is refused at every mount, so it is validated once: a desktop with many
    // btrfs subvolumes, or a host with hundreds of bind mounts of its system disk,
    // would otherwise read the whole mount table again at each of them. Never open a
    // mount that is not on a local block device, nor one a later mount covers: a dead
    // network share would block the whole list.
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<std::size_t>> volumes;
    for (std::size_t pass = 0; pass < 2; ++pass) {
        for (std::size_t index = 0; index < mounts->size(); ++index) {
            const MountEntry& mount = (*mounts)[index];
            if ((pass == 0) != (mount.root == "/")) continue;
            if (LinuxVolumeFacts::isNetworkType(mount.fileSystemType) || isCovered(*mounts, index)) continue;
            if (!facts->blockDevice(mount)) continue;
            volumes[{mount.major, mount.minor}].push_back(index);
        }
    }

    std::vector<std::pair<std::size_t, Drive>> listed;
    for (const auto& volume : volumes) {
        for (std::size_t index : volume.second) {
            auto found = driveAt((*mounts)[index]);
            if (auto* drive = std::get_if<Drive>(&found)) {
                listed.emplace_back(index, std::move(*drive));
                break;
            }
            if (std::get<Refused>(found) == Refused::volume) break;
        }
    }
    std::sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& entry : listed) drives.push_back(std::move(entry.second));
    return drives;
}

} // namespace usbmelodrift
