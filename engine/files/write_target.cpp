#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>

#include "engine/files/file_engine.hpp"
#include "engine/foundation/core_failure.hpp"
#include "engine/foundation/file_names.hpp"
#include "engine/foundation/fingerprint.hpp"
#include "engine/foundation/linux_volume_facts.hpp"
#include "engine/foundation/safe_directory.hpp"
#include "engine/foundation/syscalls.hpp"
#include "engine/foundation/unicode_text.hpp"

namespace usbmelodrift {

WriteTarget FileEngine::openTarget(const std::string& path, bool checkNestedMounts) {
    SafeDirectory first(path);
    const FileIdentity before = first.fd().identity();
    Drive drive = policy->validate(path, checkNestedMounts);
    // A second open proves that the validated path still names the folder we hold,
    // not another volume mounted over it while the policy looked.
    {
        const SafeDirectory second(path);
        if (second.fd().identity() != before) {
            throw CoreFailure("usb_target:changed");
        }
    }
    // The write-bound folder must be the one opened first. Its descriptor is shared
    // and cannot be handed over, so it is reopened through itself (".", never by
    // path) and proven to be the same folder before it is bound to the device.
    SafeFD own(sys::openat(first.fd().raw(), ".", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC),
               path);
    if (own.identity() != before) {
        throw CoreFailure("usb_target:changed");
    }
    SafeDirectory folder(std::move(own), first.path(), before.device);
    return WriteTarget{std::move(folder), std::move(drive)};
}

bool FileEngine::statusProvesContent(const SafeDirectory& folder) const {
    if (renameTuning.statusProof) return *renameTuning.statusProof;
    // The running system's table, whatever the policy reads: this is about the
    // kernel's own mount of the descriptor.
    const LinuxVolumeFacts facts;
    const std::optional<MountEntry> mount =
        facts.mountOf(folder.fd().raw(), folder.path(), folder.fd().status().st_dev);
    return mount && statusStampsProveContent(mount->fileSystemType);
}

KeyedOutputFolder::KeyedOutputFolder(SafeDirectory folder)
    : directory(std::move(folder)), keys(directory) {}

SafeFD KeyedOutputFolder::createFile(std::string_view name) {
    constexpr char kNotValidated[] = "Write target was not validated.";
    constexpr char kExists[] =
        "The destination already contains an output name. Existing files will not be replaced.";
    const auto device = directory.writeDevice();
    if (!device || pathComponents(name, false).size() != 1) {
        throw CoreFailure(kNotValidated);
    }
    directory.fd().requireDevice(device);
    keys.requireFree(name);
    const std::string entry(name);
    const int raw = sys::openat(directory.fd().raw(), entry.c_str(),
                                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (raw < 0 && errno == EEXIST) {
        throw CoreFailure(kExists);
    }
    SafeFD file(raw);
    keys.added(name);
    file.requireDevice(device);
    return file;
}

bool KeyedOutputFolder::removeCreated(std::string_view name, const SafeFD& file) {
    const std::string entry(name);
    struct stat own {};
    struct stat listed {};
    if (sys::fstat(file.raw(), &own) != 0 ||
        sys::fstatat(directory.fd().raw(), entry.c_str(), &listed, AT_SYMLINK_NOFOLLOW) != 0 ||
        listed.st_dev != own.st_dev || listed.st_ino != own.st_ino ||
        sys::unlinkat(directory.fd().raw(), entry.c_str(), 0) != 0) {
        return false;
    }
    keys.removed(name);
    return true;
}

std::string FileEngine::resolveSelection(const std::string& selected, const SafeDirectory& source) {
    // Byte for byte: on Linux a canonically equal but differently stored folder
    // name is another folder, so no normalisation takes part in the prefix test.
    const std::string prefix = source.path() == "/" ? std::string("/") : source.path() + "/";
    if (selected.compare(0, prefix.size(), prefix) != 0) {
        throw CoreFailure("A selected file is outside the source folder.");
    }
    std::string relative = selected.substr(prefix.size());
    const std::vector<std::string> components = pathComponents(relative, false);

    if (supportedAudioExtensions().count(lowerCasedExtension(components.back())) == 0) {
        throw CoreFailure("Invalid audio selection.");
    }
    for (const auto& component : components) {
        if (scopeMarkerNames().count(lowerCased(component)) != 0 || component.starts_with("._")) {
            throw CoreFailure("Invalid audio selection.");
        }
    }
    return relative;
}

} // namespace usbmelodrift
