/*
 * Opens folders and files one path component at a time, each relative to the descriptor of the
 * folder before it and refusing symbolic links, so later work is bound to opened objects and not
 * to path text. Path text is first split and checked, then walked with openat; SafeFD owns each
 * descriptor and throws CoreFailure when an open failed. A SafeDirectory may carry a device
 * number, and the folders and files it opens below itself must then lie on that device. Creating
 * an entry requires such a device and first compares the new name's key with the names already in
 * the folder. FolderNameKeys keeps such keys in memory, so its callers must report their own
 * additions, removals and renames to it.
 */
#include "engine/foundation/safe_directory.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <unordered_set>

#include <fcntl.h>

#include "engine/foundation/core_failure.hpp"
#include "engine/foundation/syscalls.hpp"
#include "engine/foundation/unicode_text.hpp"

namespace usbmelodrift {

namespace {

constexpr char kUnsafePath[] = "Unsafe path.";
constexpr char kCannotInspect[] = "Cannot inspect the open file.";
constexpr char kChanged[] = "usb_target:changed";
constexpr char kNotValidated[] = "Write target was not validated.";

// Linux has no O_SEARCH; an O_PATH descriptor of a folder can be searched through
// with the *at calls without read permission, but cannot be listed, read or flushed.
constexpr int kSearchOnly = O_PATH;
// O_NOFOLLOW guards just the last component of a path, which is why the walks below pass a single
// component to each openat call.
constexpr int kFolderFlags = O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Joins the first `count` components: {"a", "b", "c"} with 2 gives "a/b", and 0 gives an empty
// string. `count` must not exceed the number of components.
std::string joinComponents(const std::vector<std::string>& components, std::size_t count) {
    std::string joined;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) joined += '/';
        joined += components[i];
    }
    return joined;
}

// The slash is added only where the parent lacks one, so "/" and "a" give "/a", not "//a".
std::string childPath(const std::string& parent, std::string_view relative) {
    std::string path = parent;
    if (path.empty() || path.back() != '/') path += '/';
    path += relative;
    return path;
}

} // namespace

// Splits a path without normalising it: "/a/b" gives {"a", "b"} and "/" gives no components. A
// relative path yields at least one component or throws, which openDirectory and resolveParent
// rely on when they use the last one unchecked.
std::vector<std::string> pathComponents(std::string_view path, bool absolute) {
    // The components later reach the system calls as C strings, which would end at an embedded NUL
    // and name a different entry.
    if (path.find('\0') != std::string_view::npos) throw CoreFailure(kUnsafePath);
    const bool leadingSlash = !path.empty() && path.front() == '/';
    if (leadingSlash != absolute) throw CoreFailure(kUnsafePath);
    if (absolute) {
        if (path == "/") return {};
        path.remove_prefix(1);
    }
    std::vector<std::string> components;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        const std::string_view piece =
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos
                                                                : slash - start);
        // An empty piece comes from "", "a//b" or a trailing slash as in "a/", so all three are
        // refused. The length is counted in bytes, 255 being the longest accepted.
        if (piece.empty() || piece == "." || piece == ".." || piece.size() >= 256) {
            throw CoreFailure(kUnsafePath);
        }
        components.emplace_back(piece);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return components;
}

// Narrows the system's device number to the 32-bit form used in comparisons. A larger value throws
// instead of being cut, since a cut number could equal that of another device.
std::int32_t deviceNumber(dev_t device) {
    const auto value = static_cast<std::uint64_t>(device);
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
        throw CoreFailure("The device number " + std::to_string(value) +
                          " does not fit in a signed 32-bit value.");
    }
    return static_cast<std::int32_t>(value);
}

// ---- SafeFD ----

SafeFD::SafeFD(int raw, const std::optional<std::string>& context) : descriptor(raw) {
    if (raw < 0) {
        // errno is saved before the message is built, because the string work may allocate and
        // change it.
        const int error = errno;
        std::string message = "File access failed";
        if (context) message += " (" + *context + ")";
        message += ": ";
        message += std::strerror(error);
        throw CoreFailure(message);
    }
}

// A moved-from object holds -1, so each descriptor is closed by one owner only.
SafeFD::~SafeFD() {
    if (descriptor >= 0) sys::close(descriptor);
}

SafeFD::SafeFD(SafeFD&& other) noexcept : descriptor(other.descriptor) { other.descriptor = -1; }

SafeFD& SafeFD::operator=(SafeFD&& other) noexcept {
    // Without this test a self-move would close the descriptor and then lose it.
    if (this != &other) {
        if (descriptor >= 0) sys::close(descriptor);
        descriptor = other.descriptor;
        other.descriptor = -1;
    }
    return *this;
}

struct stat SafeFD::status() const {
    struct stat info {};
    if (sys::fstat(descriptor, &info) != 0) throw CoreFailure(kCannotInspect);
    return info;
}

// Device and inode are taken from one fstat call, so the pair describes a single object.
FileIdentity SafeFD::identity() const {
    const struct stat info = status();
    return FileIdentity{deviceNumber(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// No expected device means no restriction, and fstat is not even called.
void SafeFD::requireDevice(std::optional<std::int32_t> device) const {
    if (!device) return;
    if (deviceNumber(status().st_dev) != *device) throw CoreFailure(kChanged);
}

// Checks the device once, before the first byte, and then loops because write may accept only part
// of the data. On failure the bytes already written stay in the file. Empty input does just the
// device check.
void SafeFD::writeAll(std::string_view bytes, std::int32_t device) const {
    requireDevice(device);
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = sys::write(descriptor, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR) continue;
        // A count of zero is an error too; carrying on would repeat the same call without
        // progress.
        if (count <= 0) throw CoreFailure("Cannot write file; the operation is incomplete.");
        written += static_cast<std::size_t>(count);
    }
}

// Reads from offset 0 with pread, so the descriptor's own file position is neither used nor moved.
// The largest 64-bit limit is refused because `limit + 1` below would overflow.
std::string SafeFD::readAll(std::int64_t limit) const {
    if (limit < 0 || limit == std::numeric_limits<std::int64_t>::max()) {
        throw CoreFailure("Invalid read limit.");
    }
    constexpr char kTooLarge[] = "File exceeds the safe metadata size limit.";
    // Refuses an oversized file before reading it. The loop checks again, since the file can grow
    // after this call.
    if (status().st_size > limit) throw CoreFailure(kTooLarge);

    constexpr std::int64_t kChunk = 65536;
    std::string bytes;
    std::string buffer(static_cast<std::size_t>(kChunk), '\0');
    while (true) {
        const std::int64_t collected = static_cast<std::int64_t>(bytes.size());
        // Asks for up to one byte beyond the limit, so that an excess shows. With limit 10 the
        // first request is 11 bytes: receiving 10 leaves a request for 1, which returns 0 at the
        // end of the file, while receiving 11 throws. The request is never 0, as `collected`
        // cannot exceed the limit here.
        const std::int64_t want = std::min(kChunk, limit + 1 - collected);
        const ssize_t count = sys::pread(descriptor, buffer.data(), static_cast<std::size_t>(want),
                                         static_cast<off_t>(collected));
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) throw CoreFailure("Cannot read file.");
        if (count == 0) return bytes;
        bytes.append(buffer.data(), static_cast<std::size_t>(count));
        if (static_cast<std::int64_t>(bytes.size()) > limit) throw CoreFailure(kTooLarge);
    }
}

// ---- SafeDirectory ----

SafeDirectory::SafeDirectory(const std::string& path, std::optional<std::int32_t> writeDevice,
                             bool searchOnly)
    : device(writeDevice) {
    const std::vector<std::string> components = pathComponents(path, true);

    int rootFlags = O_DIRECTORY | O_CLOEXEC;
    // The root is opened for reading only when it is itself the folder wanted; otherwise search
    // permission on it is enough.
    if (!components.empty() || searchOnly) rootFlags |= kSearchOnly;
    SafeFD current(sys::openat(AT_FDCWD, "/", rootFlags), std::string("/"));

    for (std::size_t k = 0; k < components.size(); ++k) {
        const bool last = k + 1 == components.size();
        int flags = kFolderFlags;
        // Folders on the way need search permission only. The last one is opened for reading,
        // unless the caller asked for search only.
        if (!last || searchOnly) flags |= kSearchOnly;
        SafeFD next(sys::openat(current.raw(), components[k].c_str(), flags),
                    '/' + joinComponents(components, k + 1));
        // The move closes the parent, which is no longer needed once the child is open.
        current = std::move(next);
    }
    // Only the final folder is compared: the way from "/" to a mounted drive passes through other
    // devices.
    current.requireDevice(device);
    // Shared ownership lets copies of a SafeDirectory, such as the one resolveParent returns, use
    // one descriptor, closed with the last copy.
    descriptor = std::make_shared<const SafeFD>(std::move(current));
    folderPath = components.empty() ? "/" : '/' + joinComponents(components, components.size());
}

// Takes over a descriptor that is already open. `path` is stored as given and not compared with
// what the descriptor refers to.
SafeDirectory::SafeDirectory(SafeFD fd, std::string path, std::optional<std::int32_t> writeDevice)
    : folderPath(std::move(path)), device(writeDevice) {
    fd.requireDevice(device);
    descriptor = std::make_shared<const SafeFD>(std::move(fd));
}

namespace {

// Every name of the folder except "." and "..", in the order the file system gives them.
// With `refuseNonUnicode` a name that is not valid UTF-8 fails the whole listing, naming
// the entry (below the folder's `path`) in readable form.
std::vector<std::string> enumerateNames(const SafeFD& folder, const std::string& path,
                                        bool refuseNonUnicode = true) {
    constexpr char kCannotRead[] = "Cannot read folder.";
    // Opening "." gives the listing its own read position, so repeated listings start at the
    // beginning and the folder's descriptor stays open when the stream closes.
    const int listing = sys::openat(folder.raw(), ".", kFolderFlags);
    if (listing < 0) throw CoreFailure(kCannotRead);
    DIR* stream = sys::fdopendir(listing);
    if (stream == nullptr) {
        // Once fdopendir succeeds the stream owns `listing` and closedir closes it; after a
        // failure it must be closed here.
        sys::close(listing);
        throw CoreFailure(kCannotRead);
    }

    std::vector<std::string> names;
    while (true) {
        // readdir returns null both at the end and on an error. Only errno, cleared before each
        // call, tells the two apart.
        errno = 0;
        const struct dirent* entry = sys::readdir(stream);
        if (entry == nullptr) {
            if (errno != 0) {
                sys::closedir(stream);
                throw CoreFailure("Cannot fully enumerate folder.");
            }
            break;
        }
        const std::string_view name(entry->d_name);
        if (refuseNonUnicode && !isValidUTF8(name)) {
            // The entry lives in the stream's buffer: the message is made before it closes.
            std::string message = "A filename cannot be represented as Unicode: " + childPath(path, readableName(name));
            sys::closedir(stream);
            throw CoreFailure(message);
        }
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
    sys::closedir(stream);
    return names;
}

// Sorts names by their NFC scalar values. Each name's key is computed once; the raw
// bytes break ties so two canonically equal names stored differently always come out
// in the same order. A byte that is not part of valid UTF-8 sorts after every scalar.
void sortListing(std::vector<std::string>& names) {
    struct Keyed {
        std::vector<char32_t> key;
        std::string name;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(names.size());
    // Braced initialisers are evaluated left to right, so the key is computed before the name is
    // moved away.
    for (std::string& name : names) keyed.push_back({scalarValues(nfc(name)), std::move(name)});
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.key != b.key) return a.key < b.key;
        return a.name < b.name;
    });
    names.clear();
    for (Keyed& entry : keyed) names.push_back(std::move(entry.name));
}

} // namespace

std::vector<std::string> SafeDirectory::list() const {
    std::vector<std::string> names = enumerateNames(*descriptor, folderPath);
    sortListing(names);
    return names;
}

// Unlike list(), keeps names that are not valid UTF-8 instead of failing on them.
std::vector<std::string> SafeDirectory::listAllNames() const {
    std::vector<std::string> names = enumerateNames(*descriptor, folderPath, false);
    sortListing(names);
    return names;
}

// Describes the entry itself, even if it is a symbolic link. Only a missing last component gives
// nullopt: for "a/b", a missing "b" is absent, but a missing "a" throws while the parent is being
// opened.
std::optional<struct stat> SafeDirectory::statEntry(std::string_view relativePath) const {
    const auto [parent, name] = resolveParent(relativePath);
    struct stat info {};
    if (sys::fstatat(parent.fd().raw(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return info;
    if (errno == ENOENT) return std::nullopt;
    throw CoreFailure("Cannot inspect " + std::string(relativePath) + ".");
}

// Walks down from this folder's descriptor and checks the device at every level, so a different
// file system mounted on the way is refused as well. The result inherits the write device.
SafeDirectory SafeDirectory::openDirectory(std::string_view relativePath) const {
    const std::vector<std::string> components = pathComponents(relativePath, false);
    std::optional<SafeFD> current;
    for (const std::string& component : components) {
        const int base = current ? current->raw() : descriptor->raw();
        SafeFD next(sys::openat(base, component.c_str(), kFolderFlags));
        next.requireDevice(device);
        current = std::move(next);
    }
    return SafeDirectory(std::move(*current), childPath(folderPath, relativePath), device);
}

SafeFD SafeDirectory::openFile(std::string_view relativePath) const {
    const auto [parent, name] = resolveParent(relativePath);
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer. The type is then
    // checked on the opened descriptor, so the object tested is the object returned.
    SafeFD file(sys::openat(parent.fd().raw(), name.c_str(),
                            O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!S_ISREG(file.status().st_mode)) {
        throw CoreFailure("Not a regular file: " + std::string(relativePath));
    }
    file.requireDevice(device);
    return file;
}

// Splits "a/b/c" into the opened folder "a/b" and the name "c". A single name returns a copy of
// this folder and opens nothing. The last component is not looked up, so it need not exist.
std::pair<SafeDirectory, std::string> SafeDirectory::resolveParent(
    std::string_view relativePath) const {
    std::vector<std::string> components = pathComponents(relativePath, false);
    std::string name = std::move(components.back());
    if (components.size() == 1) return {*this, std::move(name)};
    return {openDirectory(joinComponents(components, components.size() - 1)), std::move(name)};
}

// Takes one snapshot of the folder. Each key holds a list, because a folder can contain several
// names that share a key.
FolderNameKeys::FolderNameKeys(const SafeDirectory& folder) {
    for (std::string& name : enumerateNames(folder.fd(), folder.path())) {
        byKey[nameKey(name)].push_back(std::move(name));
    }
}

const std::vector<std::string>& FolderNameKeys::namesWithKey(const std::string& key) const {
    // A static empty list lets the function return a reference for an unknown key too. A reference
    // to a found list ends when removed() erases that key.
    static const std::vector<std::string> none;
    const auto found = byKey.find(key);
    return found == byKey.end() ? none : found->second;
}

bool FolderNameKeys::containsKeyOf(std::string_view name) const {
    return byKey.count(nameKey(name)) != 0;
}

void FolderNameKeys::requireFree(std::string_view name) const {
    if (containsKeyOf(name)) {
        throw CoreFailure(
            "The destination already contains an output name. Existing files will not be replaced.");
    }
}

// Does not look for conflicts; callers that need a free name call requireFree first.
void FolderNameKeys::added(std::string_view name) { byKey[nameKey(name)].emplace_back(name); }

// Removes just the exact spelling; other names under the same key remain. An unknown name is
// ignored.
void FolderNameKeys::removed(std::string_view name) {
    const auto found = byKey.find(nameKey(name));
    if (found == byKey.end()) return;
    auto& names = found->second;
    names.erase(std::remove(names.begin(), names.end(), name), names.end());
    // containsKeyOf tests only whether the key exists, so an empty list left behind would still
    // count as taken.
    if (names.empty()) byKey.erase(found);
}

void FolderNameKeys::renamed(std::string_view from, std::string_view to) {
    removed(from);
    added(to);
}

// Compares the new names with each other first and then with the folder's present names. This is a
// check at one moment and reserves nothing.
void SafeDirectory::checkNameConflicts(const std::vector<std::string>& names) const {
    std::unordered_set<std::string> newKeys;
    for (const std::string& name : names) {
        if (!newKeys.insert(nameKey(name)).second) {
            throw CoreFailure("Output filenames conflict, ignoring case.");
        }
    }
    // Order does not matter here, so the listing is not sorted: this runs before every
    // created file and every rename.
    for (const std::string& existing : enumerateNames(*descriptor, folderPath)) {
        if (newKeys.count(nameKey(existing)) != 0) {
            throw CoreFailure(
                "The destination already contains an output name. Existing files will not be "
                "replaced.");
        }
    }
}

namespace {

// Steps shared by both creators: a write-bound folder, one plain component, still on
// the write device, no entry of that name under any letter case.
void prepareCreate(const SafeDirectory& folder, std::string_view name) {
    // Without a write device the requireDevice call below would pass unconditionally, so its
    // absence is refused here.
    if (!folder.writeDevice()) throw CoreFailure(kNotValidated);
    if (pathComponents(name, false).size() != 1) throw CoreFailure(kNotValidated);
    folder.fd().requireDevice(folder.writeDevice());
    folder.checkNameConflicts({std::string(name)});
}

} // namespace

// An entry that appears after the name check makes mkdirat fail, so it is not replaced. The new
// folder is then opened through openDirectory, which checks its type and device.
SafeDirectory SafeDirectory::createDirectory(std::string_view name) const {
    prepareCreate(*this, name);
    const std::string entry(name);
    if (sys::mkdirat(descriptor->raw(), entry.c_str(), 0700) != 0) {
        throw CoreFailure("Cannot create output folder.");
    }
    // Flushes the parent, since that is where the new entry is recorded. If this fails the call
    // throws, but the created folder remains.
    if (sys::fsync(descriptor->raw()) != 0) {
        throw CoreFailure("Could not flush file changes to the device.");
    }
    return openDirectory(entry);
}

SafeFD SafeDirectory::createFile(std::string_view name) const {
    prepareCreate(*this, name);
    const std::string entry(name);
    // O_EXCL makes the kernel refuse an entry of this exact name that appeared after the check in
    // prepareCreate. The parent folder is not flushed here, unlike in createDirectory.
    SafeFD file(sys::openat(descriptor->raw(), entry.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    file.requireDevice(device);
    return file;
}

} // namespace usbmelodrift
