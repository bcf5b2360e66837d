#pragma once

// The one door through which the engine's file-system calls pass.
//
// Each function behaves like the libc call of the same name: it returns what libc
// returns and leaves errno set the way libc leaves it. Nothing is retried here;
// callers decide about EINTR.
//
// Test seam. A process-global fault hook runs before every call:
//
//     sys::setFaultHook([](sys::Call call) -> int {
//         if (call == sys::Call::fsync) return EIO;   // this fsync fails with EIO
//         return 0;                                   // every other call proceeds
//     });
//     ...
//     sys::clearFaultHook();
//
// The hook's result decides the call:
//   0            the real call is made;
//   an errno     the real call is NOT made; the function fails the way libc would
//                (-1, or nullptr for fdopendir/readdir, or the number itself for
//                posix_fadvise) with errno set to that value. A failed close still
//                releases the descriptor, as close does on Linux.
// A hook may also end the process before the call (`_exit`), which is how a crash
// matrix stops an operation at its N-th call: count calls in the hook, or read
// sys::callCount(), and `_exit` in a forked child when the chosen number is reached.
//
// The hook is read with one atomic load per call; without a hook the layer costs
// that load and one relaxed counter increment. Calls into a hook are serialised, so
// a hook may keep plain state even while engine work runs on several threads. Set or
// clear the hook only while no other thread is calling through this layer (tests do
// it between operations).
// sys::ScopedFaultHook installs a hook for one scope and clears it afterwards.

#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/types.h>

namespace usbmelodrift::sys {

enum class Call : std::uint8_t {
    openat,
    close,
    fstat,
    fstatat,
    fstatfs,
    fstatvfs,
    mkdirat,
    renameat,
    renameat2,
    read,
    pread,
    write,
    pwrite,
    fsync,
    fdatasync,
    ftruncate,
    lseek,
    faccessat,
    fdopendir,
    readdir,
    closedir,
    posix_fadvise,
    syncfs,
    unlinkat,
};

// The call's name as text ("openat", "renameat2", ...), for test messages.
std::string_view callName(Call call);

using FaultHook = std::function<int(Call call)>;

// Installs the hook (an empty function clears it). Not thread-safe against calls in flight.
void setFaultHook(FaultHook hook);
void clearFaultHook();

// Number of calls that entered this layer since the start or the last reset, counting
// calls the hook failed and the one it ended the process at.
std::uint64_t callCount();
void resetCallCount();

class ScopedFaultHook {
public:
    explicit ScopedFaultHook(FaultHook hook) { setFaultHook(std::move(hook)); }
    ~ScopedFaultHook() { clearFaultHook(); }
    ScopedFaultHook(const ScopedFaultHook&) = delete;
    ScopedFaultHook& operator=(const ScopedFaultHook&) = delete;
};

int openat(int dirfd, const char* name, int flags, mode_t mode = 0);
int close(int fd);
int fstat(int fd, struct stat* info);
int fstatat(int dirfd, const char* name, struct stat* info, int flags);
int fstatfs(int fd, struct statfs* info);
int fstatvfs(int fd, struct statvfs* info);
int mkdirat(int dirfd, const char* name, mode_t mode);
int renameat(int olddirfd, const char* oldname, int newdirfd, const char* newname);
// flags as for renameat2(2), e.g. RENAME_NOREPLACE.
int renameat2(int olddirfd, const char* oldname, int newdirfd, const char* newname,
              unsigned int flags);
ssize_t read(int fd, void* buffer, size_t count);
ssize_t pread(int fd, void* buffer, size_t count, off_t offset);
ssize_t write(int fd, const void* buffer, size_t count);
ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset);
int fsync(int fd);
int fdatasync(int fd);
int ftruncate(int fd, off_t length);
off_t lseek(int fd, off_t offset, int whence);
int faccessat(int dirfd, const char* name, int mode, int flags);
// Directory listing: the stream takes over the descriptor; closedir closes both.
DIR* fdopendir(int fd);
// Returns nullptr at the end (errno untouched) or on failure (errno set); the caller
// clears errno before each call to tell the two apart.
struct dirent* readdir(DIR* stream);
int closedir(DIR* stream);
// Like posix_fadvise(3): returns 0 or an error number and does not use errno.
int posix_fadvise(int fd, off_t offset, off_t length, int advice);
// Flushes the whole file system that holds `fd`, like syncfs(2).
int syncfs(int fd);
// flags as for unlinkat(2): 0 for a file, AT_REMOVEDIR for a folder.
int unlinkat(int dirfd, const char* name, int flags);

} // namespace usbmelodrift::sys
