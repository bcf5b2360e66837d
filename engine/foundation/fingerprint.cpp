/*
 * Computes SHA-256 digests of files, binds them to a file's identity and size, and renames a file
 * only when its content matches an expected fingerprint. A fingerprint reads the whole file
 * between two status checks. A status stamp is the cheaper evidence: it records the metadata, and
 * while that still matches, renameVerified can skip reading the content. The rename path uses
 * both, first on the source and then on the moved file, so a stamp that no longer holds costs
 * another hash and does not by itself fail the rename.
 */
#include "engine/foundation/fingerprint.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <openssl/evp.h>

#include "engine/foundation/core_failure.hpp"
#include "engine/foundation/operation_context.hpp"
#include "engine/foundation/syscalls.hpp"

namespace usbmelodrift {

namespace {

constexpr char kCannotVerify[] = "Cannot verify file contents.";
constexpr char kChanged[] = "maintenance:changed";
constexpr char kUnsafePath[] = "maintenance:unsafePath";
constexpr char kRenameFailed[] = "Rename failed; use recovery before trying again.";

struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

bool sameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

} // namespace

struct StreamingSHA256::State {
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> digest{EVP_MD_CTX_new()};
};

StreamingSHA256::StreamingSHA256() : state(std::make_unique<State>()) {
    // The null test comes first, so a failed allocation is reported as a failure and never reaches
    // the init call.
    if (!state->digest || EVP_DigestInit_ex(state->digest.get(), EVP_sha256(), nullptr) != 1) {
        throw CoreFailure(kCannotVerify);
    }
}

// Defined here because destroying the unique_ptr needs the complete State type.
StreamingSHA256::~StreamingSHA256() = default;

void StreamingSHA256::update(const void* bytes, std::size_t count) {
    if (EVP_DigestUpdate(state->digest.get(), bytes, count) != 1) throw CoreFailure(kCannotVerify);
}

// Finalizing ends the digest: the context takes no further update or second finish without a new
// init, which this class does only in its constructor.
std::string StreamingSHA256::finishHex() {
    std::array<std::uint8_t, 32> value{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(state->digest.get(), value.data(), &length) != 1 || length != value.size()) {
        throw CoreFailure(kCannotVerify);
    }
    return hexString(value);
}

std::string sha256Hex(const SafeFD& fd, OperationContext& context) {
    StreamingSHA256 digest;
    constexpr std::size_t kChunk = 262144;
    std::vector<unsigned char> buffer(kChunk);
    // The offset is tracked here and passed to each read, so the hash starts at byte 0 wherever
    // the descriptor's own position is.
    off_t offset = 0;
    while (true) {
        // Polled before every read, so at most one 256 KiB chunk is processed between two polls.
        context.checkCancelled();
        const ssize_t count = sys::pread(fd.raw(), buffer.data(), kChunk, offset);
        // An interrupted read retries at the same offset. Short reads need no special care, since
        // the offset grows by the bytes actually returned and only a count of 0 ends the loop.
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) throw CoreFailure(kCannotVerify);
        if (count == 0) break;
        digest.update(buffer.data(), static_cast<std::size_t>(count));
        offset += count;
    }
    return digest.finishHex();
}

std::string sha256Hex(std::string_view bytes) {
    std::array<std::uint8_t, 32> value{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), value.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != value.size()) {
        throw CoreFailure(kCannotVerify);
    }
    return hexString(value);
}

Fingerprint Fingerprint::make(const SafeFD& fd, bool requireSingleLink, OperationContext& context) {
    const struct stat before = fd.status();
    if (!S_ISREG(before.st_mode) || (requireSingleLink && before.st_nlink != 1)) {
        throw CoreFailure(kUnsafePath);
    }
    const FileIdentity identity = fd.identity();
    std::string digest = sha256Hex(fd, context);
    const struct stat after = fd.status();
    // The change time is compared as well because a writer can set the modification time back
    // afterwards, but cannot set the change time through the ordinary file calls. A difference
    // means the digest may mix old and new bytes.
    if (after.st_size != before.st_size || !sameTime(after.st_mtim, before.st_mtim) ||
        !sameTime(after.st_ctim, before.st_ctim)) {
        throw CoreFailure(kChanged);
    }
    return Fingerprint{identity, static_cast<std::int64_t>(before.st_size), std::move(digest)};
}

// Brackets the hash with a stamp: taken before the first read and checked again after the last. If
// the check fails, the fingerprint is still returned and only the stamp stays empty, so callers
// must handle its absence. The reset at the top keeps a throw from leaving an old stamp behind.
Fingerprint Fingerprint::makeKeepingStamp(const SafeFD& fd, bool requireSingleLink, OperationContext& context,
                                          std::optional<StatusStamp>& stamp) {
    stamp.reset();
    StatusStamp taken = StatusStamp::take(fd, std::chrono::seconds(0));
    Fingerprint fingerprint = make(fd, requireSingleLink, context);
    if (taken.proves(fd.status())) stamp = std::move(taken);
    return fingerprint;
}

bool statusStampsProveContent(std::string_view fileSystemType) {
    static constexpr std::array<std::string_view, 7> keepsChangeTime = {
        "ext2", "ext3", "ext4", "xfs", "btrfs", "f2fs", "tmpfs"};
    return std::find(keepsChangeTime.begin(), keepsChangeTime.end(), fileSystemType) != keepsChangeTime.end();
}

// Decides whether unchanged metadata can later count as unchanged content. A change time too close
// to the reading proves nothing, since another write could receive the same timestamp. With a
// settle time of 2 s and a reading at second 103, a change at 100 is settled without limit and one
// at 102 is not settled.
StatusStamp StatusStamp::of(const struct stat& info, std::chrono::system_clock::time_point readAt,
                            std::chrono::system_clock::duration settleTime) {
    StatusStamp stamp;
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.links = info.st_nlink;
    stamp.size = info.st_size;
    stamp.modified = info.st_mtim;
    stamp.changed = info.st_ctim;
    stamp.regular = S_ISREG(info.st_mode);
    const auto lastChange = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(info.st_ctim.tv_sec) + std::chrono::nanoseconds(info.st_ctim.tv_nsec)));
    if (readAt - lastChange >= settleTime) {
        stamp.settled = true;
    } else if (lastChange - readAt >= settleTime) {
        // The change time lies ahead of the clock. A write made now would get an earlier,
        // different time, so the stamp is usable until the clock comes near it: read at 103 with a
        // change at 110 and a settle time of 2 s, it holds until 108.
        stamp.settled = true;
        stamp.settledUntil = lastChange - settleTime;
    }
    return stamp;
}

StatusStamp StatusStamp::take(const SafeFD& file, std::chrono::system_clock::duration settleTime) {
    // The clock is read first, so the fstat is at least as late as the reading.
    const auto now = std::chrono::system_clock::now();
    return of(file.status(), now, settleTime);
}

bool StatusStamp::proves(const struct stat& now) const {
    if (!settled || !regular || !S_ISREG(now.st_mode) || now.st_dev != device || now.st_ino != inode ||
        now.st_nlink != links || now.st_size != size || !sameTime(now.st_mtim, modified) ||
        !sameTime(now.st_ctim, changed)) {
        return false;
    }
    // Read after the fstat: a change made before it was stamped with an earlier time.
    return !settledUntil || std::chrono::system_clock::now() <= *settledUntil;
}

// Compares the same fields as proves except the change time, which a rename may itself update, and
// adopts the new one. Use it only right after one's own rename; settled and settledUntil carry
// over from the stamp.
std::optional<StatusStamp> StatusStamp::afterOwnRename(const struct stat& now) const {
    if (!regular || !S_ISREG(now.st_mode) || now.st_dev != device || now.st_ino != inode ||
        now.st_nlink != links || now.st_size != size || !sameTime(now.st_mtim, modified)) {
        return std::nullopt;
    }
    StatusStamp moved = *this;
    moved.changed = now.st_ctim;
    return moved;
}

namespace {

// Renames without ever replacing an existing entry. Where the file system refuses
// RENAME_NOREPLACE (FUSE exFAT, ntfs-3g answer EINVAL), the destination is proven
// absent, under any letter case (by the caller's name keys, or by listing the folder)
// and by its exact name, immediately before a plain rename. Only EINVAL takes that
// road; every other refusal is a failure.
void renameNoReplace(const SafeDirectory& sourceParent, const std::string& sourceName,
                     const SafeDirectory& destinationParent, const std::string& destinationName,
                     const FolderNameKeys* keys) {
    const int from = sourceParent.fd().raw();
    const int to = destinationParent.fd().raw();
    if (sys::renameat2(from, sourceName.c_str(), to, destinationName.c_str(), RENAME_NOREPLACE) ==
        0) {
        return;
    }
    if (errno != EINVAL) throw CoreFailure(kRenameFailed);

    if (keys != nullptr) {
        keys->requireFree(destinationName);
    } else {
        destinationParent.checkNameConflicts({destinationName});
    }
    struct stat info {};
    // Only ENOENT shows the name is free: success means an entry exists, and any other error
    // leaves the question open. Symbolic links are not followed, so a dangling link counts as an
    // existing entry.
    if (sys::fstatat(to, destinationName.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 ||
        errno != ENOENT) {
        throw CoreFailure(kRenameFailed);
    }
    if (sys::renameat(from, sourceName.c_str(), to, destinationName.c_str()) != 0) {
        throw CoreFailure(kRenameFailed);
    }
}

} // namespace

void SafeDirectory::renameVerified(std::string_view from, std::string_view to,
                                   const Fingerprint& expected, bool volatileIDs,
                                   OperationContext& context) const {
    renameVerified(from, to, expected, volatileIDs, context, RenameAids{});
}

// Proves the source, renames it, flushes the folder and proves the result, in that order. A
// failure after the rename is thrown without undoing it, so the file then stays under its new
// name.
void SafeDirectory::renameVerified(std::string_view from, std::string_view to,
                                   const Fingerprint& expected, bool volatileIDs,
                                   OperationContext& context, const RenameAids& aids) const {
    // Cleared before anything can throw, so the caller never mistakes an earlier stamp for one of
    // this rename.
    if (aids.movedStamp != nullptr) aids.movedStamp->reset();
    if (!writeDevice()) throw CoreFailure("Write target was not validated.");
    const auto [sourceParent, sourceName] = resolveParent(from);
    const auto [destinationParent, destinationName] = resolveParent(to);
    // Both names must lie in the same folder, which is also why flushing the source folder alone
    // covers the removed and the added name.
    if (sourceParent.fd().identity() != destinationParent.fd().identity()) {
        throw CoreFailure(kUnsafePath);
    }
    sourceParent.fd().requireDevice(writeDevice());
    if (aids.destinationKeys != nullptr) {
        aids.destinationKeys->requireFree(destinationName);
    } else {
        destinationParent.checkNameConflicts({destinationName});
    }
    context.checkCancelled();

    // The source: proven by the caller's stamp when it still holds, else hashed. A
    // caller that takes the moved file's stamp keeps the one taken around that hash.
    const bool keepStamps = aids.movedStamp != nullptr;
    Fingerprint current;
    std::optional<StatusStamp> sourceStamp;
    {
        const SafeFD source = sourceParent.openFile(sourceName);
        const struct stat info = source.status();
        if (aids.proof != nullptr && aids.proof->proves(info)) {
            // Nothing is read here: size and digest are copied from expected, so the proof must
            // come from a file already known to have that content. The identity is the one found
            // now and is still compared below.
            current = Fingerprint{FileIdentity{deviceNumber(info.st_dev), static_cast<std::uint64_t>(info.st_ino)},
                                  expected.size, expected.sha256};
            sourceStamp = *aids.proof;
        } else if (keepStamps) {
            current = Fingerprint::makeKeepingStamp(source, true, context, sourceStamp);
        } else {
            current = Fingerprint::make(source, true, context);
        }
    }
    // volatileIDs relaxes the inode only. If expected has inode 40 and the file now has 57, equal
    // device, size and digest pass with the flag and fail without it.
    const bool sameContent = current.size == expected.size && current.sha256 == expected.sha256 &&
                             current.identity.device == expected.identity.device;
    if (!(current == expected || (volatileIDs && sameContent))) throw CoreFailure(kChanged);

    // The proof was made through an open descriptor, but the rename works by name. This checks
    // that the name still leads to the proven inode, comparing with current because expected may
    // hold an older inode.
    const std::optional<struct stat> entry = sourceParent.statEntry(sourceName);
    if (!entry || deviceNumber(entry->st_dev) != current.identity.device ||
        static_cast<std::uint64_t>(entry->st_ino) != current.identity.inode) {
        throw CoreFailure(kChanged);
    }

    renameNoReplace(sourceParent, sourceName, destinationParent, destinationName,
                    aids.destinationKeys);
    // Updated only once the rename has succeeded, so the caller's keys keep matching the folder
    // for its next rename.
    if (aids.destinationKeys != nullptr) aids.destinationKeys->renamed(sourceName, destinationName);

    if (sys::fsync(sourceParent.fd().raw()) != 0) {
        throw CoreFailure("Could not flush file changes to the device.");
    }

    // The moved file: the same inode whose only change is our rename is the file
    // that was proven; anything else is hashed again, keeping the stamp taken around
    // that hash for a caller that takes it.
    const SafeFD moved = destinationParent.openFile(destinationName);
    // Filled from the caller's proof, or from the source hash when stamps are kept. Without
    // either, the content is read a second time below.
    if (sourceStamp) {
        if (std::optional<StatusStamp> stamp = sourceStamp->afterOwnRename(moved.status())) {
            if (keepStamps) *aids.movedStamp = std::move(stamp);
            return;
        }
    }
    std::optional<StatusStamp> movedStamp;
    const Fingerprint after = keepStamps ? Fingerprint::makeKeepingStamp(moved, true, context, movedStamp)
                                         : Fingerprint::make(moved, true, context);
    // Compared with what was just proven at the source, not with expected. The inode may differ
    // only under volatileIDs; the device may not.
    if (after.size != current.size || after.sha256 != current.sha256 ||
        after.identity.device != current.identity.device ||
        (!volatileIDs && after.identity.inode != current.identity.inode)) {
        throw CoreFailure(kChanged);
    }
    // May hand back an empty stamp when the metadata did not hold still around the hash; the
    // rename itself has still succeeded.
    if (keepStamps) *aids.movedStamp = std::move(movedStamp);
}

} // namespace usbmelodrift
