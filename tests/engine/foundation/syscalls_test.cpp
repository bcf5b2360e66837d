/*
 * Exercises the sys:: wrappers, which run a system call, count it and let a fault hook stand in
 * front of it. The hook is given the sys::Call about to run: a nonzero result becomes that call's
 * error, and zero lets it through. ScopedFaultHook keeps a hook for one block, while setFaultHook
 * serves only in a forked child that exits with it. Much of the setup uses plain :: calls, which
 * no hook can reach.
 */
#include "engine/foundation/syscalls.hpp"

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/scratch_folder.hpp"

namespace usbmelodrift {
namespace {

using usbmelodrift::testing::ScratchFolder;

TEST(Syscalls, PassThroughAndCountEveryCall) {
    ScratchFolder scratch;
    sys::resetCallCount();
    const int folder = sys::openat(AT_FDCWD, scratch.path().c_str(), O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    const int file = sys::openat(folder, "f", O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    EXPECT_EQ(sys::write(file, "hello", 5), 5);
    // Zero-filled, so the four bytes read from offset 1 of "hello" end in a terminator.
    char buffer[8] = {};
    EXPECT_EQ(sys::pread(file, buffer, sizeof buffer, 1), 4);
    EXPECT_EQ(std::string(buffer), "ello");
    EXPECT_EQ(sys::fsync(file), 0);
    EXPECT_EQ(sys::renameat2(folder, "f", folder, "g", RENAME_NOREPLACE), 0);
    EXPECT_EQ(sys::close(file), 0);
    EXPECT_EQ(sys::close(folder), 0);
    // Two openat, one write, one pread, one fsync, one renameat2 and two close.
    EXPECT_EQ(sys::callCount(), 8u);
    EXPECT_EQ(scratch.read("g"), "hello");
    EXPECT_FALSE(scratch.exists("f"));
}

TEST(Syscalls, HookFailsCallsTheWayLibcWould) {
    ScratchFolder scratch;
    scratch.write("f", "data");
    const int folder = ::open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int file = ::openat(folder, "f", O_RDWR | O_CLOEXEC);
    ASSERT_GE(file, 0);
    char buffer[4];
    struct stat info {};
    struct Case {
        sys::Call call;
        std::function<long()> invoke;
        long failure;
    };
    // Each lambda widens its result to long so that one table holds them all; fdopendir returns a
    // pointer, so its null is mapped to -1 by hand.
    const std::vector<Case> cases = {
        {sys::Call::openat, [&] { return long{sys::openat(folder, "f", O_RDONLY)}; }, -1},
        {sys::Call::fstat, [&] { return long{sys::fstat(file, &info)}; }, -1},
        {sys::Call::fstatat, [&] { return long{sys::fstatat(folder, "f", &info, 0)}; }, -1},
        {sys::Call::mkdirat, [&] { return long{sys::mkdirat(folder, "d", 0700)}; }, -1},
        {sys::Call::renameat, [&] { return long{sys::renameat(folder, "f", folder, "g")}; }, -1},
        {sys::Call::renameat2, [&] { return long{sys::renameat2(folder, "f", folder, "g", RENAME_NOREPLACE)}; }, -1},
        {sys::Call::pread, [&] { return long{sys::pread(file, buffer, 4, 0)}; }, -1},
        {sys::Call::write, [&] { return long{sys::write(file, "x", 1)}; }, -1},
        {sys::Call::fsync, [&] { return long{sys::fsync(file)}; }, -1},
        {sys::Call::syncfs, [&] { return long{sys::syncfs(file)}; }, -1},
        {sys::Call::ftruncate, [&] { return long{sys::ftruncate(file, 0)}; }, -1},
        {sys::Call::lseek, [&] { return long{sys::lseek(file, 0, SEEK_END)}; }, -1},
        {sys::Call::faccessat, [&] { return long{sys::faccessat(folder, "f", R_OK, 0)}; }, -1},
        {sys::Call::fdopendir, [&] { return sys::fdopendir(folder) == nullptr ? -1L : 0L; }, -1},
        {sys::Call::unlinkat, [&] { return long{sys::unlinkat(folder, "f", 0)}; }, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(sys::callName(c.call)));
        std::vector<sys::Call> seen;
        sys::ScopedFaultHook hook([&](sys::Call call) {
            seen.push_back(call);
            return EROFS;
        });
        // Cleared so that the EROFS below must come from this call, not from the previous case.
        errno = 0;
        EXPECT_EQ(c.invoke(), c.failure);
        EXPECT_EQ(errno, EROFS);
        EXPECT_EQ(seen, std::vector<sys::Call>{c.call});
    }
    {
        // posix_fadvise returns its error number instead of -1, so it does not fit the table.
        sys::ScopedFaultHook hook([](sys::Call) { return EBADF; });
        EXPECT_EQ(sys::posix_fadvise(file, 0, 0, POSIX_FADV_SEQUENTIAL), EBADF);
    }
    // Nothing above reached the file system.
    EXPECT_EQ(scratch.read("f"), "data");
    EXPECT_FALSE(scratch.exists("g"));
    EXPECT_FALSE(scratch.exists("d"));
    ::close(file);
    ::close(folder);
}

TEST(Syscalls, FailedCloseStillReleasesTheDescriptor) {
    const int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    {
        // Linux frees the descriptor even when close reports an error, and closing it again could
        // hit a number reused since. The wrapper must therefore really close and still report EIO.
        sys::ScopedFaultHook hook([](sys::Call call) { return call == sys::Call::close ? EIO : 0; });
        EXPECT_EQ(sys::close(fd), -1);
        EXPECT_EQ(errno, EIO);
    }
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

TEST(Syscalls, ScopedHookIsRemovedAfterItsScope) {
    {
        sys::ScopedFaultHook hook([](sys::Call) { return EIO; });
        EXPECT_EQ(sys::fsync(0), -1);
    }
    // This call runs for real, so descriptor 0 must be open in the test process.
    struct stat info {};
    EXPECT_EQ(sys::fstat(0, &info), 0);
}

TEST(Syscalls, ReaddirFailureIsToldApartFromTheEnd) {
    ScratchFolder scratch;
    scratch.write("a", "");
    DIR* stream = sys::fdopendir(::open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_NE(stream, nullptr);
    {
        sys::ScopedFaultHook hook([](sys::Call call) { return call == sys::Call::readdir ? EIO : 0; });
        // readdir returns null both at the end and on an error; only errno tells them apart, so it
        // must be zero beforehand.
        errno = 0;
        EXPECT_EQ(sys::readdir(stream), nullptr);
        EXPECT_EQ(errno, EIO);
    }
    // The failed call took no entry from the stream, so all three are still to come.
    int entries = 0;
    errno = 0;
    while (sys::readdir(stream) != nullptr) ++entries;
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(entries, 3);  // ".", "..", "a"
    EXPECT_EQ(sys::closedir(stream), 0);
}

// The crash-matrix use: a child process ends itself at its N-th call, before that call runs.
TEST(Syscalls, HookCanEndTheProcessAtAChosenCall) {
    for (int stopAt = 1; stopAt <= 3; ++stopAt) {
        SCOPED_TRACE(stopAt);
        ScratchFolder scratch;
        scratch.write("a", "x");
        const int folder = ::open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int calls = 0;
            sys::setFaultHook([&](sys::Call) {
                // _exit runs no destructors, so the child's copy of scratch cannot act on the
                // folder the parent checks next.
                if (++calls == stopAt) ::_exit(42);
                return 0;
            });
            sys::renameat(folder, "a", folder, "b");
            sys::renameat(folder, "b", folder, "c");
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        // With stopAt 1 no rename happens and "a" stays; with 2 the first is done and "b" is left;
        // with 3 the two renames never reach the limit, so the child exits 0 and leaves "c".
        EXPECT_EQ(WEXITSTATUS(status), stopAt <= 2 ? 42 : 0);
        const char* survivor = stopAt == 1 ? "a" : stopAt == 2 ? "b" : "c";
        EXPECT_TRUE(scratch.exists(survivor));
        ::close(folder);
    }
}

} // namespace
} // namespace usbmelodrift
