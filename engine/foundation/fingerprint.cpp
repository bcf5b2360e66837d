#include "engine/foundation/fingerprint.hpp"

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
    if (!state->digest || EVP_DigestInit_ex(state->digest.get(), EVP_sha256(), nullptr) != 1) {
        throw CoreFailure(kCannotVerify);
    }
}

StreamingSHA256::~StreamingSHA256() = default;

void StreamingSHA256::update(const void* bytes, std::size_t count) {
    if (EVP_DigestUpdate(state->digest.get(), bytes, count) != 1) throw CoreFailure(kCannotVerify);
}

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
    off_t offset = 0;
    while (true) {
        context.checkCancelled();
        const ssize_t count = sys::pread(fd.raw(), buffer.data(), kChunk, offset);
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
    if (after.st_size != before.st_size || !sameTime(after.st_mtim, before.st_mtim) ||
        !sameTime(after.st_ctim, before.st_ctim)) {
        throw CoreFailure(kChanged);
    }
    return Fingerprint{identity, static_cast<std::int64_t>(before.st_size), std::move(digest)};
}

namespace {

// Renames without ever replacing an existing entry. Where the file system refuses
// RENAME_NOREPLACE (FUSE exFAT, ntfs-3g answer EINVAL), the destination is proven
// absent, under any letter case and by its exact name, immediately before a plain
// rename. Only EINVAL takes that road; every other refusal is a failure.
void renameNoReplace(const SafeDirectory& sourceParent, const std::string& sourceName,
                     const SafeDirectory& destinationParent, const std::string& destinationName) {
    const int from = sourceParent.fd().raw();
    const int to = destinationParent.fd().raw();
    if (sys::renameat2(from, sourceName.c_str(), to, destinationName.c_str(), RENAME_NOREPLACE) ==
        0) {
        return;
    }
    if (errno != EINVAL) throw CoreFailure(kRenameFailed);

    destinationParent.checkNameConflicts({destinationName});
    struct stat info {};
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
    if (!writeDevice()) throw CoreFailure("Write target was not validated.");
    const auto [sourceParent, sourceName] = resolveParent(from);
    const auto [destinationParent, destinationName] = resolveParent(to);
    if (sourceParent.fd().identity() != destinationParent.fd().identity()) {
        throw CoreFailure(kUnsafePath);
    }
    sourceParent.fd().requireDevice(writeDevice());
    destinationParent.checkNameConflicts({destinationName});
    context.checkCancelled();

    Fingerprint current;
    {
        const SafeFD source = sourceParent.openFile(sourceName);
        current = Fingerprint::make(source, true, context);
    }
    const bool sameContent = current.size == expected.size && current.sha256 == expected.sha256 &&
                             current.identity.device == expected.identity.device;
    if (!(current == expected || (volatileIDs && sameContent))) throw CoreFailure(kChanged);

    const std::optional<struct stat> entry = sourceParent.statEntry(sourceName);
    if (!entry || deviceNumber(entry->st_dev) != current.identity.device ||
        static_cast<std::uint64_t>(entry->st_ino) != current.identity.inode) {
        throw CoreFailure(kChanged);
    }

    renameNoReplace(sourceParent, sourceName, destinationParent, destinationName);

    if (sys::fsync(sourceParent.fd().raw()) != 0) {
        throw CoreFailure("Could not flush file changes to the device.");
    }

    const SafeFD moved = destinationParent.openFile(destinationName);
    const Fingerprint after = Fingerprint::make(moved, true, context);
    if (after.size != current.size || after.sha256 != current.sha256 ||
        after.identity.device != current.identity.device ||
        (!volatileIDs && after.identity.inode != current.identity.inode)) {
        throw CoreFailure(kChanged);
    }
}

} // namespace usbmelodrift
