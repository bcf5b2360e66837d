#pragma once

// File identities, content fingerprints and the streaming content digest.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>
#include <sys/types.h>

#include "engine/foundation/file_identity.hpp"
#include "engine/foundation/safe_directory.hpp"

namespace usbmelodrift {

class OperationContext;

// A file's identity, size and SHA-256 (64 lower-case hex digits), taken so that a file
// changed while it was hashed is refused.
struct Fingerprint {
    FileIdentity identity;
    std::int64_t size = 0;
    std::string sha256;

    friend bool operator==(const Fingerprint&, const Fingerprint&) = default;

    // Fingerprints an open regular file. "maintenance:unsafePath" for anything but a
    // regular file, or for more than one link when `requireSingleLink`;
    // "maintenance:changed" when size, modification or status-change time moved while
    // hashing; "Cannot inspect the open file."; and the failures of sha256Hex.
    static Fingerprint make(const SafeFD& fd, bool requireSingleLink, OperationContext& context);

    // The same, keeping in `stamp` the status read just before the hash when the file
    // still shows it after, taken as settled at once (a settle time of 0); `stamp` is
    // empty otherwise. It rests on a status the file may have taken within the last tick
    // of its clock: it may spare the caller's next steps a read, but nothing the caller
    // calls verified may rest on it.
    static Fingerprint makeKeepingStamp(const SafeFD& fd, bool requireSingleLink, OperationContext& context,
                                        std::optional<StatusStamp>& stamp);
};

// What fstat says of an open file at one moment, kept so that a later fstat can
// prove the content unchanged without reading it again. That proof rests on the
// status-change time, which only some file systems keep: see statusStampsProveContent.
//
// The proof needs the stamp to be settled: the file's last status change lies at
// least the settle time before the clock reading that preceded the fstat. Any later
// write, truncation, time change or link change then moves the status-change time
// (and a write the modification time) away from the stamp, even on file systems
// that keep times to 2 s. A more recent file could change again within one tick of
// its clock without moving either time, so it is hashed instead.
//
// A last change at least the settle time AHEAD of the clock is as settled: FAT keeps
// local times without a zone, so a stick written in a zone east of this one shows
// its files' times hours in the future, and a change made now is stamped with the
// present time, far from the file's. That holds only while the clock stays the
// settle time before the file's time, so such a stamp proves nothing later.
struct StatusStamp {
    dev_t device = 0;
    ino_t inode = 0;
    nlink_t links = 0;
    off_t size = 0;
    struct timespec modified {};
    struct timespec changed {};
    bool regular = false;
    bool settled = false;
    // For a settled stamp whose last change lies ahead of the clock: the last clock
    // reading at which it still proves anything. Absent for a change in the past.
    std::optional<std::chrono::system_clock::time_point> settledUntil;

    // Reads the clock, then fstat ("Cannot inspect the open file.").
    static StatusStamp take(const SafeFD& file, std::chrono::system_clock::duration settleTime);
    // The same from an fstat result already at hand and the clock reading before it.
    static StatusStamp of(const struct stat& info, std::chrono::system_clock::time_point readAt,
                          std::chrono::system_clock::duration settleTime);

    // True when `now` proves the content unchanged since this stamp: the stamp is
    // settled (for a change ahead of the clock: the clock, read after `now` was
    // taken, is still before settledUntil) and device, inode, link count, size,
    // modification and status-change times are all equal.
    bool proves(const struct stat& now) const;

    // The stamp of this file after a rename made by the caller itself, which moves
    // the status-change time and nothing else: the same device, inode, links, size
    // and modification time, the new status-change time, and the same settledness.
    // Absent when anything but the status-change time differs. It proves less than
    // this stamp: the rename moved the change time, so a rewrite between the rename
    // and `now` whose times were put back is not seen. It may spare the caller's next
    // step a read, but nothing the caller calls verified may rest on it.
    std::optional<StatusStamp> afterOwnRename(const struct stat& now) const;
};

// Whether a StatusStamp can stand in for reading a file again on a file system of
// this type (the type field of the mount table, as the kernel names it). Only where
// the kernel keeps a status-change time that no call can set: ext2/3/4, xfs, btrfs,
// f2fs and tmpfs. FAT and exFAT keep no change time on the volume, so what their
// drivers report as one comes from the other times the volume holds; NTFS drivers
// and FUSE daemons report what they choose. As a tool can put a file's modification
// time back (utimensat), an unchanged status there proves nothing, and on those and
// on any type not named here the file is hashed instead.
bool statusStampsProveContent(std::string_view fileSystemType);

// The one SHA-256 routine of the engine, fed piece by piece (EVP keeps the CPU's SHA
// extensions). Every failure is "Cannot verify file contents.".
class StreamingSHA256 {
public:
    StreamingSHA256();
    ~StreamingSHA256();
    StreamingSHA256(const StreamingSHA256&) = delete;
    StreamingSHA256& operator=(const StreamingSHA256&) = delete;

    void update(const void* bytes, std::size_t count);
    // 64 lower-case hex digits; the stream is finished afterwards.
    std::string finishHex();

private:
    struct State;
    std::unique_ptr<State> state;
};

// SHA-256 of the whole file in 256 KiB preads from offset 0 (the file position is
// neither used nor moved). Cancellation is tested before every read, including the
// first and the last; EINTR is retried after that test. "operation:cancelled",
// "Cannot verify file contents.".
std::string sha256Hex(const SafeFD& fd, OperationContext& context);

// SHA-256 of a byte string, as 64 lower-case hex digits.
std::string sha256Hex(std::string_view bytes);

} // namespace usbmelodrift
