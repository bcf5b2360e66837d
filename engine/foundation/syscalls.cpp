/*
 * Puts a test hook and a call counter in front of the libc file calls. Each wrapper first passes
 * its Call value to enter(), which counts it and asks the installed hook, if there is one, for an
 * errno; a nonzero answer becomes the wrapper's failure, and zero lets the real call run with its
 * result handed back unchanged. The counter and the hook pointer are process-wide atomics, while
 * the unique_ptrs beside them own the hook objects. Hooks are to be changed while no other thread
 * is inside a wrapper, because setFaultHook takes no lock.
 */
#include "engine/foundation/syscalls.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>

#include <unistd.h>

namespace usbmelodrift::sys {

namespace {

// Relaxed order is enough here because the number publishes no other data.
std::atomic<std::uint64_t> counter{0};
// Points into installedHook and owns nothing; null means that calls go straight to libc.
std::atomic<const FaultHook*> activeHook{nullptr};
// Owns the installed hook; a replaced hook is kept alive until the next change so a
// racing reader never sees a destroyed function.
std::unique_ptr<FaultHook> installedHook;
std::unique_ptr<FaultHook> previousHook;

// Held while a hook runs. Some engine work runs on several threads (the library
// scan's tag readers) and a hook is written like code of one thread, so its calls
// are made one at a time. Recursive, so a hook may itself call through this layer.
std::recursive_mutex hookCall;

// 0 to make the call; otherwise the errno to fail with.
inline int enter(Call call) {
    // Counted before the hook runs, so a hook that reads callCount() sees its own call included:
    // after a reset, the first call reads 1.
    counter.fetch_add(1, std::memory_order_relaxed);
    // Acquire pairs with the release store in setFaultHook, so a thread that sees the pointer also
    // sees the fully built function object.
    const FaultHook* hook = activeHook.load(std::memory_order_acquire);
    if (hook == nullptr) return 0;
    std::lock_guard guard(hookCall);
    return (*hook)(call);
}

} // namespace

// The switch has no default, so a compiler can warn when a new Call value lacks a name. The views
// refer to string literals and stay valid for the whole run.
std::string_view callName(Call call) {
    switch (call) {
    case Call::openat: return "openat";
    case Call::close: return "close";
    case Call::fstat: return "fstat";
    case Call::fstatat: return "fstatat";
    case Call::fstatfs: return "fstatfs";
    case Call::fstatvfs: return "fstatvfs";
    case Call::mkdirat: return "mkdirat";
    case Call::renameat: return "renameat";
    case Call::renameat2: return "renameat2";
    case Call::read: return "read";
    case Call::pread: return "pread";
    case Call::write: return "write";
    case Call::pwrite: return "pwrite";
    case Call::fsync: return "fsync";
    case Call::fdatasync: return "fdatasync";
    case Call::ftruncate: return "ftruncate";
    case Call::lseek: return "lseek";
    case Call::faccessat: return "faccessat";
    case Call::fdopendir: return "fdopendir";
    case Call::readdir: return "readdir";
    case Call::closedir: return "closedir";
    case Call::posix_fadvise: return "posix_fadvise";
    case Call::syncfs: return "syncfs";
    case Call::unlinkat: return "unlinkat";
    }
    return "unknown";
}

void setFaultHook(FaultHook hook) {
    // Must come before the new hook is stored. The move keeps the current hook at its address, so
    // activeHook stays valid until the store below, and it destroys the hook from two changes ago:
    // with A, B and C set in turn, setting C frees A and keeps B.
    previousHook = std::move(installedHook);
    if (hook) {
        installedHook = std::make_unique<FaultHook>(std::move(hook));
        activeHook.store(installedHook.get(), std::memory_order_release);
    } else {
        activeHook.store(nullptr, std::memory_order_release);
    }
}

// Leaves no hook active; one that was replaced earlier is not put back.
void clearFaultHook() { setFaultHook({}); }

std::uint64_t callCount() { return counter.load(std::memory_order_relaxed); }
void resetCallCount() { counter.store(0, std::memory_order_relaxed); }

// Each wrapper: ask the hook, fail like libc with its errno, or make the real call.
#define USBMELODRIFT_FAULT(call, failure)                                                  \
    if (const int injected = enter(call); injected != 0) {                                 \
        errno = injected;                                                                  \
        return failure;                                                                    \
    }

// The macro expands to a complete if statement, so its uses take no semicolon. The leading :: on
// the real call selects libc's function; without it the wrapper would call itself.
int openat(int dirfd, const char* name, int flags, mode_t mode) {
    USBMELODRIFT_FAULT(Call::openat, -1)
    return ::openat(dirfd, name, flags, mode);
}

int close(int fd) {
    // Written out because the macro would return without closing and leak the descriptor.
    if (const int injected = enter(Call::close); injected != 0) {
        ::close(fd);  // Linux releases the descriptor even when close reports a failure.
        // Set after the real close, which may itself change errno.
        errno = injected;
        return -1;
    }
    return ::close(fd);
}

int fstat(int fd, struct stat* info) {
    USBMELODRIFT_FAULT(Call::fstat, -1)
    return ::fstat(fd, info);
}

int fstatat(int dirfd, const char* name, struct stat* info, int flags) {
    USBMELODRIFT_FAULT(Call::fstatat, -1)
    return ::fstatat(dirfd, name, info, flags);
}

int fstatfs(int fd, struct statfs* info) {
    USBMELODRIFT_FAULT(Call::fstatfs, -1)
    return ::fstatfs(fd, info);
}

int fstatvfs(int fd, struct statvfs* info) {
    USBMELODRIFT_FAULT(Call::fstatvfs, -1)
    return ::fstatvfs(fd, info);
}

int mkdirat(int dirfd, const char* name, mode_t mode) {
    USBMELODRIFT_FAULT(Call::mkdirat, -1)
    return ::mkdirat(dirfd, name, mode);
}

int renameat(int olddirfd, const char* oldname, int newdirfd, const char* newname) {
    USBMELODRIFT_FAULT(Call::renameat, -1)
    return ::renameat(olddirfd, oldname, newdirfd, newname);
}

// Counted and hooked apart from renameat, so a hook can fail this call and still let a plain
// rename through.
int renameat2(int olddirfd, const char* oldname, int newdirfd, const char* newname,
              unsigned int flags) {
    USBMELODRIFT_FAULT(Call::renameat2, -1)
    return ::renameat2(olddirfd, oldname, newdirfd, newname, flags);
}

// A hook can fail a read but not shorten it; a short count comes only from libc and is passed on
// as it is.
ssize_t read(int fd, void* buffer, size_t count) {
    USBMELODRIFT_FAULT(Call::read, -1)
    return ::read(fd, buffer, count);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    USBMELODRIFT_FAULT(Call::pread, -1)
    return ::pread(fd, buffer, count, offset);
}

ssize_t write(int fd, const void* buffer, size_t count) {
    USBMELODRIFT_FAULT(Call::write, -1)
    return ::write(fd, buffer, count);
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
    USBMELODRIFT_FAULT(Call::pwrite, -1)
    return ::pwrite(fd, buffer, count, offset);
}

int fsync(int fd) {
    USBMELODRIFT_FAULT(Call::fsync, -1)
    return ::fsync(fd);
}

int fdatasync(int fd) {
    USBMELODRIFT_FAULT(Call::fdatasync, -1)
    return ::fdatasync(fd);
}

int ftruncate(int fd, off_t length) {
    USBMELODRIFT_FAULT(Call::ftruncate, -1)
    return ::ftruncate(fd, length);
}

off_t lseek(int fd, off_t offset, int whence) {
    USBMELODRIFT_FAULT(Call::lseek, -1)
    return ::lseek(fd, offset, whence);
}

int faccessat(int dirfd, const char* name, int mode, int flags) {
    USBMELODRIFT_FAULT(Call::faccessat, -1)
    return ::faccessat(dirfd, name, mode, flags);
}

// After an injected failure no stream has taken over the descriptor, so the caller still has to
// close it.
DIR* fdopendir(int fd) {
    USBMELODRIFT_FAULT(Call::fdopendir, nullptr)
    return ::fdopendir(fd);
}

struct dirent* readdir(DIR* stream) {
    USBMELODRIFT_FAULT(Call::readdir, nullptr)
    return ::readdir(stream);
}

int closedir(DIR* stream) {
    // Skipping the real call here would leak both the stream and its descriptor.
    if (const int injected = enter(Call::closedir); injected != 0) {
        ::closedir(stream);  // the stream is gone either way
        errno = injected;
        return -1;
    }
    return ::closedir(stream);
}

// Returns the hook's number directly, since the macro would set errno and return a fixed value
// instead.
int posix_fadvise(int fd, off_t offset, off_t length, int advice) {
    if (const int injected = enter(Call::posix_fadvise); injected != 0) return injected;
    return ::posix_fadvise(fd, offset, length, advice);
}

int syncfs(int fd) {
    USBMELODRIFT_FAULT(Call::syncfs, -1)
    return ::syncfs(fd);
}

int unlinkat(int dirfd, const char* name, int flags) {
    USBMELODRIFT_FAULT(Call::unlinkat, -1)
    return ::unlinkat(dirfd, name, flags);
}

#undef USBMELODRIFT_FAULT

} // namespace usbmelodrift::sys
