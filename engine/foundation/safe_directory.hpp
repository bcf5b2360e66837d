#pragma once

// Link-proof file access. Every file and folder the engine touches is reached through
// descriptors: an absolute path is opened from "/" one component at a time, no
// component is followed if it is a symbolic link, and every later operation names one
// entry relative to an open folder. A folder of a validated write target carries its
// volume's device number; every descriptor opened, created or written through it is
// compared with that device so a swapped or remounted volume is refused, not written.
//
// All system calls go through engine/foundation/syscalls.hpp. Failures are thrown as
// CoreFailure with this layer's fixed texts.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

#include "engine/foundation/file_identity.hpp"

namespace usbmelodrift {

class OperationContext;
class FolderNameKeys;
struct Fingerprint;
struct StatusStamp;

// The one path rule of the engine: splits a path into plain components. Refuses
// ("Unsafe path.") a NUL anywhere, a leading slash on a relative path or a missing one
// on an absolute path, and any component that is empty, ".", ".." or 256 bytes or
// longer. "/" gives no components; a relative path has at least one.
std::vector<std::string> pathComponents(std::string_view path, bool absolute);

// st_dev as the signed 32-bit device number the records store. Linux dev_t is 64-bit;
// a device that does not fit fails with a CoreFailure instead of being truncated.
// Every device comparison of the engine goes through this helper.
std::int32_t deviceNumber(dev_t device);

// An owned descriptor, closed when the object is destroyed (close failures ignored).
// Move-only; a moved-from SafeFD holds -1 and closes nothing.
class SafeFD {
public:
    // Takes ownership of `raw`. A negative descriptor fails with "File access failed",
    // then " (" + context + ")" when a context is given, then ": " + strerror(errno).
    explicit SafeFD(int raw, const std::optional<std::string>& context = std::nullopt);
    ~SafeFD();
    SafeFD(SafeFD&& other) noexcept;
    SafeFD& operator=(SafeFD&& other) noexcept;
    SafeFD(const SafeFD&) = delete;
    SafeFD& operator=(const SafeFD&) = delete;

    int raw() const { return descriptor; }

    // fstat of the descriptor; "Cannot inspect the open file." on failure.
    struct stat status() const;
    // Device and inode of the open file; "Cannot inspect the open file.".
    FileIdentity identity() const;
    // No-op without a device; else "usb_target:changed" unless the file is on it.
    void requireDevice(std::optional<std::int32_t> device) const;
    // Device test (even for empty bytes), then writes every byte at the current
    // position, retrying EINTR. Flushes nothing.
    // "Cannot write file; the operation is incomplete." when a write fails or writes 0.
    void writeAll(std::string_view bytes, std::int32_t device) const;
    // The whole file from offset 0, refused ("File exceeds the safe metadata size
    // limit.") when larger than `limit` bytes, before or during the read.
    // 0 <= limit < INT64_MAX. "Cannot read file." when pread fails (EINTR retried).
    std::string readAll(std::int64_t limit) const;

private:
    int descriptor;
};

// What a caller that renames many files in one operation hands to each verified
// rename, so that the rename neither lists the folder nor rereads the file:
struct RenameAids {
    // The destination folder's entries by name key, listed once by the caller and
    // kept current by every rename made through it. Without it the folder is listed.
    FolderNameKeys* destinationKeys = nullptr;
    // The stamp under which the expected fingerprint was proven. When the source
    // still shows it, the source is taken as the expected file without hashing, and
    // the moved file is taken as the same file when only our rename moved its status.
    const StatusStamp* proof = nullptr;
    // When set, the caller takes the moved file's stamp, which proves less than a
    // hash (see Fingerprint::makeKeepingStamp and StatusStamp::afterOwnRename) and
    // so must read the file again before calling it verified. A source that has to
    // be hashed then keeps the stamp taken around that hash, and the moved file is
    // proven by it as by `proof`; a moved file that has to be hashed keeps the stamp
    // taken around its hash. Set to the moved file's stamp when one was kept; reset
    // otherwise.
    std::optional<StatusStamp>* movedStamp = nullptr;
};

// An open folder. Copies share one descriptor; immutable after construction.
class SafeDirectory {
public:
    // Opens an absolute path link-proof from "/". `searchOnly` opens the last folder
    // with O_PATH: it needs only search permission and serves for lookups, fstat and
    // the *at calls, but cannot be flushed; list() reopens it and so needs read
    // permission. Never pass searchOnly for a folder that will be written.
    // Failures: "Unsafe path.", "File access failed (<path so far>): <system text>",
    // "Cannot inspect the open file.", "usb_target:changed".
    explicit SafeDirectory(const std::string& path,
                           std::optional<std::int32_t> writeDevice = std::nullopt,
                           bool searchOnly = false);
    // Wraps an open folder. With a write device the folder must be on it
    // ("Cannot inspect the open file.", "usb_target:changed"); this is the only way a
    // folder becomes write-bound.
    SafeDirectory(SafeFD fd, std::string path, std::optional<std::int32_t> writeDevice);

    const SafeFD& fd() const { return *descriptor; }
    const std::string& path() const { return folderPath; }
    std::optional<std::int32_t> writeDevice() const { return device; }

    // The entry names (without "." and ".."), exactly as stored, sorted by their NFC
    // scalar values with the raw bytes breaking ties. "Cannot read folder.",
    // "A filename cannot be represented as Unicode: <path>" (the entry's path in
    // readableName form), "Cannot fully enumerate folder.".
    std::vector<std::string> list() const;
    // The same listing in the same order, but a name that is not valid UTF-8 is handed
    // back like any other (sorting after the scalar values it differs from) instead of
    // failing the listing. Only for readers that pass such names over; whatever
    // creates, renames or checks names uses list(). "Cannot read folder.",
    // "Cannot fully enumerate folder.".
    std::vector<std::string> listAllNames() const;

    // No-follow information on the entry, or nullopt when it does not exist (a missing
    // intermediate folder fails while opening it). "Cannot inspect <path>.".
    std::optional<struct stat> statEntry(std::string_view relativePath) const;

    // A folder below this one (write-bound and device-tested when this one is).
    // "Unsafe path.", "File access failed: <system text>", "Cannot inspect the open
    // file.", "usb_target:changed".
    SafeDirectory openDirectory(std::string_view relativePath) const;

    // A regular file below this one, opened for reading. Also
    // "Not a regular file: <relativePath>".
    SafeFD openFile(std::string_view relativePath) const;

    // The folder holding the last component (this folder for one component) and that
    // component.
    std::pair<SafeDirectory, std::string> resolveParent(std::string_view relativePath) const;

    // Refuses new names that collide, ignoring letter case and canonical composition,
    // with each other ("Output filenames conflict, ignoring case.") or with an entry of
    // this folder ("The destination already contains an output name. Existing files
    // will not be replaced.").
    void checkNameConflicts(const std::vector<std::string>& names) const;

    // Creates a folder (0700), flushes this folder and returns the new one.
    // "Write target was not validated." without a write device or for more than one
    // component; "Cannot create output folder."; "Could not flush file changes to the
    // device."; and the name-conflict texts.
    SafeDirectory createDirectory(std::string_view name) const;

    // Creates a new empty file (0600, exclusive), open for reading and writing.
    // Flushes nothing.
    SafeFD createFile(std::string_view name) const;

    // Moves one file to a new name in the same folder after proving the source is the
    // expected file; never replaces an existing entry; flushes the folder and proves
    // the moved file. With volatileIDs the inode may differ (FAT, exFAT).
    // Defined with the fingerprints (fingerprint.cpp).
    void renameVerified(std::string_view from, std::string_view to, const Fingerprint& expected,
                        bool volatileIDs, OperationContext& context) const;
    // The same, helped by what the caller already knows (see RenameAids). Every
    // refusal and failure text stays; a new entry that the name keys do not know is
    // still never replaced (RENAME_NOREPLACE, or the exact-name probe before the
    // plain rename where the file system lacks it).
    void renameVerified(std::string_view from, std::string_view to, const Fingerprint& expected,
                        bool volatileIDs, OperationContext& context, const RenameAids& aids) const;

private:
    std::shared_ptr<const SafeFD> descriptor;
    std::string folderPath;
    std::optional<std::int32_t> device;
};

// The entries of one folder by name key (nameKey: NFC, then full upper-case), listed
// once and then kept current by the operation that creates or renames in the folder,
// so that its conflict checks do not list the folder again for every name.
// An entry that someone else adds after the listing is not known here; whoever
// creates or renames must still refuse to replace it (exclusive creation,
// RENAME_NOREPLACE).
class FolderNameKeys {
public:
    // Lists the folder unsorted: the failures of SafeDirectory::list().
    explicit FolderNameKeys(const SafeDirectory& folder);

    // The entry names, exactly as listed, whose key is `key`.
    const std::vector<std::string>& namesWithKey(const std::string& key) const;
    bool containsKeyOf(std::string_view name) const;
    // "The destination already contains an output name. Existing files will not be
    // replaced." when an entry has the key of `name`.
    void requireFree(std::string_view name) const;

    void added(std::string_view name);
    void removed(std::string_view name);
    void renamed(std::string_view from, std::string_view to);

private:
    std::unordered_map<std::string, std::vector<std::string>> byKey;
};

} // namespace usbmelodrift
