/*
 * Exercises the proof that a file is still the one that was looked at: its identity, size and
 * SHA-256, the status stamps that can spare reading it again, the JSON form, and the rename that
 * depends on them. Many tests install a hook that sees each system call before it runs and can
 * answer with an errno instead, so that failures and outside changes land at an exact step. The
 * rename tests build on the fingerprint fixture and add a folder bound to its device. The last
 * test repeats the rename on a mounted exFAT volume where one can be had.
 */
#include "engine/foundation/fingerprint.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/foundation/core_failure.hpp"
#include "engine/foundation/fingerprint_json.hpp"
#include "engine/foundation/operation_context.hpp"
#include "engine/foundation/syscalls.hpp"
#include "support/exfat_volume.hpp"
#include "support/scratch_folder.hpp"
#include "support/failure_of.hpp"

namespace usbmelodrift {
namespace {

using usbmelodrift::testing::failureOf;
using ::testing::HasSubstr;
using usbmelodrift::testing::ScratchFolder;

constexpr char kEmptyDigest[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr char kAbcDigest[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// 256 KiB, the piece size the digest reads in. File sizes below are built from it, and their read
// counts hold only while the digest uses the same size.
constexpr std::size_t kChunk = 262144;

// Without i / 7 the bytes would repeat every 256 positions and all chunks would be alike, so a
// chunk read twice or out of order could go unnoticed. With it, byte 0 is 0 and byte 262144, the
// first of the second chunk, is 73.
std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    return bytes;
}

// The scratch folder has to be declared before the directory, which opens its path on
// construction. That directory is given no write device, which a rename test further down relies
// on.
class FingerprintTest : public ::testing::Test {
protected:
    ScratchFolder scratch;
    OperationContext context{"test"};
    SafeDirectory folder{scratch.path()};
};

TEST(Sha256OfBytes, KnownDigests) {
    EXPECT_EQ(sha256Hex(""), kEmptyDigest);
    EXPECT_EQ(sha256Hex("abc"), kAbcDigest);
    EXPECT_EQ(sha256Hex(std::string("a\0b", 3)), sha256Hex(std::string("a\0b", 3)));
    // With its length given, the text keeps the zero byte in the middle. A digest that stopped
    // there would equal that of a alone.
    EXPECT_NE(sha256Hex(std::string("a\0b", 3)), sha256Hex("a"));
}

TEST_F(FingerprintTest, DigestStreamsInChunksWithoutMovingThePosition) {
    // The reads return 262144, 262144 and 1000 bytes and then 0, which gives the four calls
    // counted below.
    const std::string bytes = pattern(2 * kChunk + 1000);
    scratch.write("f", bytes);
    const SafeFD fd = folder.openFile("f");
    // Starting at 5 catches two mistakes: a digest that reads from the current position would miss
    // five bytes, and one that moves the position would be seen by the last check.
    ASSERT_EQ(::lseek(fd.raw(), 5, SEEK_SET), 5);
    int preads = 0;
    std::string digest;
    {
        // The hook works until it leaves scope, so the inner block limits the count to the digest.
        // Returning 0 lets the call go through.
        sys::ScopedFaultHook hook([&](sys::Call call) {
            if (call == sys::Call::pread) ++preads;
            return 0;
        });
        digest = sha256Hex(fd, context);
    }
    EXPECT_EQ(digest, sha256Hex(bytes));
    EXPECT_EQ(preads, 4) << "three chunks of 256 KiB at most, then the read that finds the end";
    EXPECT_EQ(::lseek(fd.raw(), 0, SEEK_CUR), 5);
}

TEST_F(FingerprintTest, DigestTestsCancellationBeforeEveryRead) {
    scratch.write("empty", "");
    scratch.write("big", pattern(kChunk + 1));
    {
        OperationContext cancelled("c");
        cancelled.markCancelled();
        // An empty file yields no data, so a test for cancellation made only after a chunk had
        // arrived would miss it.
        const SafeFD fd = folder.openFile("empty");
        EXPECT_EQ(failureOf([&] { sha256Hex(fd, cancelled); }), "operation:cancelled");
        EXPECT_EQ(failureOf([&] { Fingerprint::make(fd, true, cancelled); }), "operation:cancelled");
    }
    // Cancelled while the first chunk is read: the next read is not made.
    const SafeFD fd = folder.openFile("big");
    int preads = 0;
    sys::ScopedFaultHook hook([&](sys::Call call) {
        if (call == sys::Call::pread && ++preads == 1) context.markCancelled();
        return 0;
    });
    EXPECT_EQ(failureOf([&] { sha256Hex(fd, context); }), "operation:cancelled");
    EXPECT_EQ(preads, 1);
}

TEST_F(FingerprintTest, DigestRetriesInterruptedReadsOnly) {
    scratch.write("f", "abc");
    const SafeFD fd = folder.openFile("f");
    int preads = 0;
    {
        sys::ScopedFaultHook hook([&](sys::Call call) {
            // The left side of the && keeps other calls out of the count. Reads one and two fail
            // with EINTR, the third returns abc and the fourth finds the end.
            return call == sys::Call::pread && ++preads <= 2 ? EINTR : 0;
        });
        EXPECT_EQ(sha256Hex(fd, context), kAbcDigest);
    }
    EXPECT_EQ(preads, 4);
    // This hook fails each pread without end, so a digest that retried EIO as it retries EINTR
    // would hang here.
    sys::ScopedFaultHook hook([](sys::Call call) { return call == sys::Call::pread ? EIO : 0; });
    EXPECT_EQ(failureOf([&] { sha256Hex(fd, context); }), "Cannot verify file contents.");
}

TEST_F(FingerprintTest, FingerprintOfAFile) {
    scratch.write("empty", "");
    scratch.write("abc", "abc");
    struct stat info {};
    ASSERT_EQ(::stat((scratch / "abc").c_str(), &info), 0);

    const Fingerprint empty = Fingerprint::make(folder.openFile("empty"), true, context);
    EXPECT_EQ(empty.size, 0);
    EXPECT_EQ(empty.sha256, kEmptyDigest);

    const Fingerprint abc = Fingerprint::make(folder.openFile("abc"), true, context);
    EXPECT_EQ(abc.size, 3);
    EXPECT_EQ(abc.sha256, kAbcDigest);
    EXPECT_EQ(abc.identity, (FileIdentity{deviceNumber(info.st_dev), info.st_ino}));
    EXPECT_EQ(folder.openFile("abc").identity(), abc.identity);
    // For a file with a single link the flag changes nothing; it only adds a demand and is not
    // part of the result.
    EXPECT_EQ(abc, Fingerprint::make(folder.openFile("abc"), false, context));
}

TEST_F(FingerprintTest, HardLinksAndNonFilesAreUnsafeWhereOneLinkIsRequired) {
    scratch.write("f", "x");
    ASSERT_EQ(::link((scratch / "f").c_str(), (scratch / "g").c_str()), 0);
    const SafeFD fd = folder.openFile("f");
    // The file now has two links. That is acceptable while the flag is false and refused when it
    // is true, whereas the directory below is refused even with false.
    EXPECT_EQ(Fingerprint::make(fd, false, context).sha256, sha256Hex("x"));
    EXPECT_EQ(failureOf([&] { Fingerprint::make(fd, true, context); }), "maintenance:unsafePath");
    const SafeFD directory(::open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_EQ(failureOf([&] { Fingerprint::make(directory, false, context); }),
              "maintenance:unsafePath");
}

// Each change happens between two chunks of the digest, through the system-call hook.
TEST_F(FingerprintTest, ChangeDuringHashingIsDetected) {
    struct Case {
        std::string name;
        std::function<void(int fd)> change;
    };
    // The file is 2 * 262144 + 7 = 524295 bytes long, and the append writes at 786432, past its
    // end, so it changes the length and none of the existing bytes.
    const std::vector<Case> cases = {
        {"append", [](int fd) { ASSERT_EQ(::pwrite(fd, "!", 1, 3 * kChunk), 1); }},
        {"rewrite in place (mtime)",
         [](int fd) {
             // The access time is left alone and the modification time jumps to a fixed moment.
             // Size and bytes stay the same, so only the times can give the change away.
             const struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 123}};
             ASSERT_EQ(::futimens(fd, times), 0);
         }},
        {"chmod (ctime)",
         [](int fd) {
             // Repeat until the clock ticks: the status-change time must really move.
             struct stat before {};
             ASSERT_EQ(::fstat(fd, &before), 0);
             struct stat now = before;
             while (now.st_ctim.tv_sec == before.st_ctim.tv_sec &&
                    now.st_ctim.tv_nsec == before.st_ctim.tv_nsec) {
                 // Flipping the group-read bit makes each call a real change of mode, while size,
                 // contents and modification time stay as they were.
                 ASSERT_EQ(::fchmod(fd, (now.st_mode & 07777) ^ 0040), 0);
                 ASSERT_EQ(::fstat(fd, &now), 0);
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scratch.write(c.name, pattern(2 * kChunk + 7));
        const SafeFD fd = folder.openFile(c.name);
        // The change goes through a descriptor of its own, opened for writing before the hashing
        // starts.
        const int writer = ::open((scratch / c.name).c_str(), O_WRONLY | O_CLOEXEC);
        int preads = 0;
        {
            sys::ScopedFaultHook hook([&](sys::Call call) {
                // The change lands just before the second read, when the first chunk has already
                // been hashed, so the digest itself cannot tell that anything happened to that
                // part.
                if (call == sys::Call::pread && ++preads == 2) c.change(writer);
                return 0;
            });
            EXPECT_EQ(failureOf([&] { Fingerprint::make(fd, true, context); }), "maintenance:changed");
        }
        // Guards the test itself: with fewer than two reads the change would not have been made.
        EXPECT_GE(preads, 2);
        ::close(writer);
    }
}

// Fault pinned: on exFAT through FUSE a rewrite in place with the times put back left
// the status as it was, and a stamp taken as proof let a changed file pass.
TEST(StatusStampTrust, OnlyFileSystemsWhoseKernelKeepsTheChangeTime) {
    // The type has to match exactly, so capitals or a trailing space make it an unknown one, and
    // unknown types prove nothing. The two mistakes do not weigh the same: a wrong false costs
    // another read, a wrong true lets a changed file pass.
    const struct {
        const char* type;
        bool proves;
    } cases[] = {
        {"ext4", true},      {"ext3", true},        {"ext2", true},       {"xfs", true},
        {"btrfs", true},     {"f2fs", true},        {"tmpfs", true},      {"vfat", false},
        {"msdos", false},    {"exfat", false},      {"fuseblk", false},   {"fuse.exfat", false},
        {"ntfs", false},     {"ntfs3", false},      {"fuse", false},      {"fuse.sshfs", false},
        {"fuse.ntfs-3g", false}, {"overlay", false}, {"nfs4", false},     {"iso9660", false},
        {"EXT4", false},     {"ext4 ", false},      {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(statusStampsProveContent(c.type), c.proves);
    }
}

// ---- JSON form ----

// Fault pinned: a file whose times lie hours ahead of the clock (a FAT stick written in
// a zone east of this one) was never settled, so the apply read every such file again.
TEST(StatusStampClock, ALastChangeFarFromTheClockEitherWayIsSettled) {
    using std::chrono::hours;
    using std::chrono::seconds;
    // The clock is read once and all offsets count from it, so the distances are exact however
    // slowly the test runs.
    const auto readAt = std::chrono::system_clock::now();
    // The status is filled in by hand because the change time of a real file cannot be set to a
    // chosen moment.
    const auto statusAt = [&](std::chrono::system_clock::duration offset) {
        struct stat info {};
        info.st_mode = S_IFREG | 0644;
        info.st_nlink = 1;
        info.st_size = 10;
        // The nanoseconds are split into whole seconds and a remainder: 1500000000 becomes 1 and
        // 500000000. This works for times after 1970; earlier ones would leave a negative
        // remainder.
        const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>((readAt + offset).time_since_epoch());
        info.st_ctim.tv_sec = static_cast<time_t>(since.count() / 1000000000);
        info.st_ctim.tv_nsec = static_cast<long>(since.count() % 1000000000);
        info.st_mtim = info.st_ctim;
        return info;
    };
    // The settle time is 3 seconds and counts in both directions: 3 seconds before the reading is
    // settled, 1 second on either side is not, and nine hours ahead is.
    const struct {
        const char* when;
        std::chrono::system_clock::duration offset;
        bool settled;
    } cases[] = {
        {"an hour before the reading", -hours(1), true},
        {"the settle time before it", -seconds(3), true},
        {"a second before it", -seconds(1), false},
        {"a second after it", seconds(1), false},
        {"nine hours after it", hours(9), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        const struct stat info = statusAt(c.offset);
        const StatusStamp stamp = StatusStamp::of(info, readAt, seconds(3));
        EXPECT_EQ(stamp.settled, c.settled);
        // An unsettled stamp proves nothing, not even about the very status it was taken from.
        EXPECT_EQ(stamp.proves(info), c.settled);
    }

    // A stamp ahead of the clock proves nothing once the clock came within the settle
    // time of it: a change made since could carry the very same time.
    const struct stat ahead = statusAt(-hours(1));
    // The change lies at one hour before now and the stamp is taken as if two hours before now, so
    // the change is an hour ahead of that reading and counts as settled. The real clock has since
    // passed it, so proves has to look at the present time and not only at the stored flag.
    const StatusStamp overtaken = StatusStamp::of(ahead, readAt - hours(2), seconds(3));
    EXPECT_TRUE(overtaken.settled);
    EXPECT_FALSE(overtaken.proves(ahead));
}

TEST(FingerprintJSON, WritesTheFieldNames) {
    // The inode is the largest unsigned and the size the largest signed 64-bit number, so any
    // detour through a double would show. The JSON library keeps object keys sorted, which puts
    // sha256 before size.
    const Fingerprint fingerprint{{-5, 18446744073709551615ULL}, 9223372036854775807LL, kAbcDigest};
    const nlohmann::json json = toJSON(fingerprint);
    EXPECT_EQ(json.dump(),
              std::string("{\"identity\":{\"device\":-5,\"inode\":18446744073709551615},"
                          "\"sha256\":\"") + kAbcDigest + "\",\"size\":9223372036854775807}");
    EXPECT_EQ(decodeRecord<Fingerprint>(json), fingerprint);
    // The unknown key x is passed over, so extra fields in a record do not make it unreadable.
    EXPECT_EQ(decodeRecord<FileIdentity>(nlohmann::json::parse(R"({"device":7,"inode":9,"x":1})")),
              (FileIdentity{7, 9}));
}

TEST(FingerprintJSON, ReadsStrictly) {
    const std::string digest = std::string("\"") + kAbcDigest + "\"";
    struct Case {
        std::string identity;
        std::string size;
        std::string sha;
        bool valid;
    };
    // The device must fit a signed 32-bit number, the inode an unsigned 64-bit one and the size a
    // signed 64-bit one; 2147483647 passes as a device and 2147483648 does not. The JSON type
    // counts as well, so 1.0 and true are refused. A negative size is accepted, since only the
    // range is checked.
    const std::vector<Case> cases = {
        {R"({"device":2147483647,"inode":0})", "0", digest, true},
        {R"({"device":-2147483648,"inode":1})", "-1", digest, true},
        {R"({"device":2147483648,"inode":1})", "1", digest, false},
        {R"({"device":-2147483649,"inode":1})", "1", digest, false},
        {R"({"device":1,"inode":-1})", "1", digest, false},
        {R"({"device":1,"inode":1.5})", "1", digest, false},
        {R"({"device":1.0,"inode":1})", "1", digest, false},
        {R"({"device":true,"inode":1})", "1", digest, false},
        {R"({"device":"1","inode":1})", "1", digest, false},
        {R"({"device":null,"inode":1})", "1", digest, false},
        {R"({"inode":1})", "1", digest, false},
        {R"({"device":1,"inode":18446744073709551616})", "1", digest, false},
        {R"({"device":1,"inode":1})", "9223372036854775808", digest, false},
        {R"({"device":1,"inode":1})", "-9223372036854775808", digest, true},
        {R"({"device":1,"inode":1})", "false", digest, false},
        {R"({"device":1,"inode":1})", "1", "5", false},
        {R"({"device":1,"inode":1})", "1", "null", false},
        {R"([1,2])", "1", digest, false},
    };
    for (const Case& c : cases) {
        // The record is pasted together as text so that a case can put anything in a field, even
        // 18446744073709551616, which fits no 64-bit integer. The parser turns that one into a
        // floating-point number, and the decoder then refuses it.
        const std::string text =
            "{\"identity\":" + c.identity + ",\"size\":" + c.size + ",\"sha256\":" + c.sha + "}";
        SCOPED_TRACE(text);
        const nlohmann::json json = nlohmann::json::parse(text);
        if (c.valid) {
            EXPECT_NO_THROW(decodeRecord<Fingerprint>(json));
        } else {
            EXPECT_THROW(decodeRecord<Fingerprint>(json), JSONCodingError);
        }
    }
    // The sha256 is left out here; a missing field is an error and is not filled with a default.
    EXPECT_THROW(decodeRecord<Fingerprint>(nlohmann::json::parse(
                     R"({"identity":{"device":1,"inode":1},"size":1})")),
                 JSONCodingError);
    EXPECT_THROW(decodeRecord<FileIdentity>(nlohmann::json::parse("[]")), JSONCodingError);
}

TEST(FileIdentity, IsASetMember) {
    // Three entries make two members: the repeated pair falls together, while {2, 1} stays apart
    // from {1, 2} because the order of the parts matters.
    std::unordered_set<FileIdentity> set{{1, 2}, {1, 2}, {2, 1}};
    EXPECT_EQ(set.size(), 2u);
    EXPECT_TRUE(set.contains(FileIdentity{2, 1}));
}

// ---- verified rename ----

class RenameTest : public FingerprintTest {
protected:
    // The device is read from the folder of the base fixture, which is complete before this
    // class's members are built. It must stay declared ahead of the bound directory, which is the
    // same folder opened for writing on that device.
    std::int32_t device = folder.fd().identity().device;
    SafeDirectory bound{scratch.path(), device};

    Fingerprint fingerprintOf(const std::string& name) {
        return Fingerprint::make(folder.openFile(name), true, context);
    }
    // Returns the kinds of calls the action made, in order. The hook answers 0 throughout, so
    // recording does not alter what happens.
    std::vector<sys::Call> callsOf(const std::function<void()>& action) {
        std::vector<sys::Call> calls;
        sys::ScopedFaultHook hook([&](sys::Call call) { calls.push_back(call); return 0; });
        action();
        return calls;
    }
};

constexpr char kExisting[] =
    "The destination already contains an output name. Existing files will not be replaced.";

TEST_F(RenameTest, MovesTheExpectedFileAndFlushesTheFolder) {
    scratch.write("a.mp3", "song");
    const Fingerprint expected = fingerprintOf("a.mp3");
    const auto calls = callsOf([&] { bound.renameVerified("a.mp3", "b.mp3", expected, false, context); });
    EXPECT_FALSE(scratch.exists("a.mp3"));
    EXPECT_EQ(scratch.read("b.mp3"), "song");
    EXPECT_EQ(fingerprintOf("b.mp3"), expected);
    // The flush is looked for from the rename onwards, because one made earlier would not cover
    // the new name. A plain renameat could replace an existing entry, so it must not appear when
    // the no-replace form has worked.
    const auto rename = std::find(calls.begin(), calls.end(), sys::Call::renameat2);
    ASSERT_NE(rename, calls.end());
    EXPECT_NE(std::find(rename, calls.end(), sys::Call::fsync), calls.end());
    EXPECT_EQ(std::find(calls.begin(), calls.end(), sys::Call::renameat), calls.end());
}

TEST_F(RenameTest, RefusalsLeaveTheFolderAsItWas) {
    scratch.mkdir("sub");
    scratch.write("a.mp3", "song");
    scratch.write("B.MP3", "other");
    const Fingerprint expected = fingerprintOf("a.mp3");
    // Each altered copy differs from the true fingerprint in one part only, so a refusal can be
    // put down to that part.
    Fingerprint otherInode = expected;
    otherInode.identity.inode += 1;
    Fingerprint otherContent = expected;
    otherContent.sha256 = kAbcDigest;
    Fingerprint otherDevice = expected;
    otherDevice.identity.device += 1;
    OperationContext cancelled("c");
    cancelled.markCancelled();

    struct Case {
        std::string name;
        const SafeDirectory* folder;
        std::string to;
        const Fingerprint* expected;
        bool volatileIDs;
        OperationContext* context;
        std::string failure;
    };
    // The wrong content and the wrong device are tried with volatile identities allowed, which
    // shows that this leniency covers the inode and nothing else. The name b.mp3 is not on disk
    // but shares its key with B.MP3, which is enough for a refusal.
    const std::vector<Case> cases = {
        {"no write device", &folder, "c.mp3", &expected, false, &context, "Write target was not validated."},
        {"case-variant destination", &bound, "b.mp3", &expected, false, &context, kExisting},
        {"destination in another folder", &bound, "sub/c.mp3", &expected, false, &context,
         "maintenance:unsafePath"},
        {"cancelled", &bound, "c.mp3", &expected, false, &cancelled, "operation:cancelled"},
        {"other inode, stable identities", &bound, "c.mp3", &otherInode, false, &context,
         "maintenance:changed"},
        {"other content", &bound, "c.mp3", &otherContent, true, &context, "maintenance:changed"},
        {"other device", &bound, "c.mp3", &otherDevice, true, &context, "maintenance:changed"},
        {"unsafe destination", &bound, "../c.mp3", &expected, false, &context, "Unsafe path."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureOf([&] { c.folder->renameVerified("a.mp3", c.to, *c.expected, c.volatileIDs, *c.context); }),
                  c.failure);
        // After each refusal both files must be unchanged and no destination may have appeared.
        // The next case depends on this too, as the folder is shared by all of them.
        EXPECT_EQ(scratch.read("a.mp3"), "song");
        EXPECT_EQ(scratch.read("B.MP3"), "other");
        EXPECT_FALSE(scratch.exists("c.mp3"));
        EXPECT_FALSE(scratch.exists("sub/c.mp3"));
    }
}

TEST_F(RenameTest, ConflictIsRefusedBeforeTheSourceIsOpened) {
    scratch.write("a.mp3", "song");
    scratch.write("B.mp3", "other");
    const Fingerprint expected = fingerprintOf("a.mp3");
    int opens = 0;
    sys::ScopedFaultHook hook([&](sys::Call call) {
        if (call == sys::Call::openat) ++opens;
        return 0;
    });
    // The destination differs from B.mp3 in letter case alone, so it takes a look through the
    // folder's names to find the conflict.
    EXPECT_EQ(failureOf([&] { bound.renameVerified("a.mp3", "b.MP3", expected, false, context); }), kExisting);
    EXPECT_EQ(opens, 1) << "only the listing of the conflict check";
}

TEST_F(RenameTest, VolatileIdentitiesAcceptAnotherInode) {
    scratch.write("a.mp3", "song");
    Fingerprint expected = fingerprintOf("a.mp3");
    // With the flag set to true below, this wrong inode is not compared; device and content still
    // have to match.
    expected.identity.inode += 1;  // as after a remount of a FAT volume
    bound.renameVerified("a.mp3", "c.mp3", expected, true, context);
    EXPECT_EQ(scratch.read("c.mp3"), "song");
}

TEST_F(RenameTest, ReplacedSourceIsRefused) {
    scratch.write("a.mp3", "song");
    scratch.write("impostor", "song");
    const Fingerprint expected = fingerprintOf("a.mp3");
    // After the source has been hashed, another file takes its name.
    sys::ScopedFaultHook hook([&](sys::Call call) {
        // The source's name is looked up again after the hashing, and the swap is made just before
        // that. The impostor holds the same bytes and inodes are declared volatile, so only a
        // comparison of the open file with the one now under the name can tell them apart. The
        // existence test makes the swap happen once.
        if (call == sys::Call::fstatat && scratch.exists("impostor")) {
            EXPECT_EQ(::rename((scratch / "impostor").c_str(), (scratch / "a.mp3").c_str()), 0);
        }
        return 0;
    });
    EXPECT_EQ(failureOf([&] { bound.renameVerified("a.mp3", "c.mp3", expected, true, context); }),
              "maintenance:changed");
    EXPECT_FALSE(scratch.exists("c.mp3"));
}

TEST_F(RenameTest, FailuresAroundTheRenameItself) {
    struct Case {
        std::string name;
        sys::Call call;
        int error;
        int occurrence;  // which call of that kind fails
        std::string failure;
        bool moved;
    };
    // Hashing the four-byte source takes two reads, one for the data and one that finds the end,
    // so the third pread is the first on the moved file. In the last two cases the error arrives
    // when the file already has its new name, so a caller must not take a failure to mean that
    // nothing moved.
    const std::vector<Case> cases = {
        {"rename refused", sys::Call::renameat2, EIO, 1, "Rename failed; use recovery before trying again.", false},
        {"flush failed", sys::Call::fsync, EIO, 1, "Could not flush file changes to the device.", true},
        {"moved file unreadable", sys::Call::pread, EIO, 3, "Cannot verify file contents.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scratch.write("a.mp3", "song");
        const Fingerprint expected = fingerprintOf("a.mp3");
        int seen = 0;
        {
            sys::ScopedFaultHook hook([&](sys::Call call) {
                // The count goes up only for the kind of call under test, and only the chosen
                // occurrence fails.
                return call == c.call && ++seen == c.occurrence ? c.error : 0;
            });
            EXPECT_EQ(failureOf([&] { bound.renameVerified("a.mp3", "c.mp3", expected, false, context); }),
                      c.failure);
        }
        EXPECT_EQ(scratch.exists("a.mp3"), !c.moved);
        EXPECT_EQ(scratch.exists("c.mp3"), c.moved);
        if (c.moved) {
            // Moving the file back also clears c.mp3 away, which would otherwise make the next
            // case fail with a name conflict.
            ASSERT_EQ(::rename((scratch / "c.mp3").c_str(), (scratch / "a.mp3").c_str()), 0);
        }
    }
}

// File systems without RENAME_NOREPLACE (FUSE exFAT, ntfs-3g) answer EINVAL.
TEST_F(RenameTest, FallbackWhenNoReplaceIsUnsupported) {
    scratch.write("a.mp3", "song");
    const Fingerprint expected = fingerprintOf("a.mp3");
    std::vector<sys::Call> afterRefusal;
    bool refused = false;
    {
        sys::ScopedFaultHook hook([&](sys::Call call) {
            if (call == sys::Call::renameat2) {
                refused = true;
                return EINVAL;
            }
            // Recording starts after the refused renameat2, so the conflict check made before it
            // cannot pass for the second one.
            if (refused) afterRefusal.push_back(call);
            return 0;
        });
        bound.renameVerified("a.mp3", "c.mp3", expected, false, context);
    }
    EXPECT_EQ(scratch.read("c.mp3"), "song");
    EXPECT_FALSE(scratch.exists("a.mp3"));
    // The conflict check (a listing) and the exact-name probe come right before the plain rename.
    const auto rename = std::find(afterRefusal.begin(), afterRefusal.end(), sys::Call::renameat);
    ASSERT_NE(rename, afterRefusal.end());
    // If the search came back with the rename's own position, no folder listing would have taken
    // place between the refusal and the plain rename.
    EXPECT_NE(std::find(afterRefusal.begin(), rename, sys::Call::readdir), rename);
    // The probe has to be the very last call before the rename. Any call in between would widen
    // the gap in which another entry could appear and be replaced.
    EXPECT_EQ(*(rename - 1), sys::Call::fstatat);
}

TEST_F(RenameTest, FallbackNeverReplacesAnEntry) {
    struct Case {
        std::string name;
        // (folder, call, fstatat count) -> errno
        std::function<int(const ScratchFolder&, sys::Call, int)> onCall;
        std::string failure;
    };
    const std::string renameFailed = "Rename failed; use recovery before trying again.";
    // The count tells the lookups apart: the first fstatat checks the source's name and the second
    // is the exact-name probe, so the value 2 picks the probe. A change in the number of lookups
    // made by the rename would shift these cases.
    const std::vector<Case> cases = {
        {"destination appears in another case",
         [](const ScratchFolder& local, sys::Call call, int) {
             if (call == sys::Call::renameat2) {
                 // The file appears while the no-replace rename is being refused, when the first
                 // conflict check has already passed. Its exact name differs from c.mp3, so it
                 // takes a second listing by name key to find it.
                 local.write("C.MP3", "theirs");
                 return EINVAL;
             }
             return 0;
         },
         kExisting},
        {"exact-name probe cannot tell",
         [](const ScratchFolder&, sys::Call call, int fstatats) {
             if (call == sys::Call::renameat2) return EINVAL;
             // A probe that fails with EIO has not shown that the name is free, so the rename must
             // be given up and not tried in hope.
             return call == sys::Call::fstatat && fstatats == 2 ? EIO : 0;
         },
         renameFailed},
        {"destination seen only by the exact-name probe",
         [](const ScratchFolder& local, sys::Call call, int fstatats) {
             if (call == sys::Call::renameat2) return EINVAL;
             // Written just before the probe runs, after the second listing has passed, so the
             // probe alone stands between this file and the plain rename.
             if (call == sys::Call::fstatat && fstatats == 2) local.write("c.mp3", "theirs");
             return 0;
         },
         renameFailed},
        {"other errors take no fallback",
         [](const ScratchFolder&, sys::Call call, int) {
             // EXDEV does not say that the no-replace form is unsupported, so it gives no ground
             // for dropping that protection.
             if (call == sys::Call::renameat2) return EXDEV;
             if (call == sys::Call::renameat) ADD_FAILURE() << "plain rename attempted";
             return 0;
         },
         renameFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The hooks leave files such as C.MP3 behind, so each case gets a folder of its own.
        ScratchFolder local;
        local.write("a.mp3", "song");
        // The device number comes from the fixture's folder, so this needs both scratch folders to
        // lie on the same file system.
        const SafeDirectory target(local.path(), device);
        const Fingerprint expected = Fingerprint::make(target.openFile("a.mp3"), true, context);
        int fstatats = 0;
        {
            sys::ScopedFaultHook hook([&](sys::Call call) {
                // The count goes up before the case is asked, so the first lookup is seen as 1.
                if (call == sys::Call::fstatat) ++fstatats;
                return c.onCall(local, call, fstatats);
            });
            EXPECT_EQ(failureOf([&] { target.renameVerified("a.mp3", "c.mp3", expected, false, context); }),
                      c.failure);
        }
        EXPECT_EQ(local.read("a.mp3"), "song");
        // Which of the two names exists depends on the case; whichever is there must still hold
        // the other party's bytes.
        for (const std::string other : {"c.mp3", "C.MP3"}) {
            if (local.exists(other)) {
                EXPECT_EQ(local.read(other), "theirs");
            }
        }
    }
}


// Renames helped by the caller's name keys and status stamp: a name the keys know is
// refused before anything moves; one that appeared after the keys were listed is
// still never replaced; a file whose stamp holds is moved without being read, and
// the moved file's stamp comes back.
TEST_F(RenameTest, NameKeysAndStampsSpareListingAndReadingButNeverReplace) {
    const std::string renameFailed = "Rename failed; use recovery before trying again.";
    const struct {
        const char* name;
        bool noReplaceRefused;  // the file system answers RENAME_NOREPLACE with EINVAL
        bool takenBeforeListing;
        std::string failure;
    } cases[] = {
        {"known to the keys", false, true, kExisting},
        {"appeared after the listing", false, false, renameFailed},
        {"appeared after the listing, guarded plain rename", true, false, renameFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder local;
        local.write("a.mp3", "song");
        if (c.takenBeforeListing) local.write("C.MP3", "theirs");
        const SafeDirectory target(local.path(), device);
        // The names are listed at this point. A file written afterwards is unknown to the keys,
        // which separates the first case from the other two.
        FolderNameKeys keys(target);
        if (!c.takenBeforeListing) local.write("c.mp3", "theirs");
        const Fingerprint expected = Fingerprint::make(target.openFile("a.mp3"), true, context);
        std::size_t listings = 0;
        {
            sys::ScopedFaultHook hook([&](sys::Call call) {
                // The comparison adds 1 for each opened listing and 0 for any other call. A total
                // of zero shows that the keys took the place of reading the folder.
                listings += call == sys::Call::fdopendir;
                return call == sys::Call::renameat2 && c.noReplaceRefused ? EINVAL : 0;
            });
            EXPECT_EQ(failureOf([&] {
                          target.renameVerified("a.mp3", "c.mp3", expected, false, context, RenameAids{&keys});
                      }),
                      c.failure);
        }
        EXPECT_EQ(listings, 0u);
        EXPECT_EQ(local.read("a.mp3"), "song");
        EXPECT_EQ(local.read(c.takenBeforeListing ? "C.MP3" : "c.mp3"), "theirs");
    }

    // Proven by a settled stamp: nothing is read, the keys follow the rename.
    ScratchFolder local;
    local.write("a.mp3", "song");
    const SafeDirectory target(local.path(), device);
    FolderNameKeys keys(target);
    const SafeFD source = target.openFile("a.mp3");
    // A settle time of zero lets a file written a moment ago count as settled, so the test need
    // not wait. The stamp is taken before the hash, because a change made while hashing would then
    // leave the stamp out of date and not go unseen.
    const StatusStamp stamp = StatusStamp::take(source, std::chrono::seconds(0));
    const Fingerprint expected = Fingerprint::make(source, true, context);
    std::optional<StatusStamp> moved;
    std::size_t reads = 0;
    {
        sys::ScopedFaultHook hook([&](sys::Call call) {
            reads += call == sys::Call::pread;
            return 0;
        });
        // The aids are pointers to the caller's own objects: the keys are brought up to date, the
        // stamp is consulted and the new stamp is written to moved. All three must outlive the
        // call.
        target.renameVerified("a.mp3", "b.mp3", expected, false, context, RenameAids{&keys, &stamp, &moved});
    }
    EXPECT_EQ(reads, 0u);
    EXPECT_EQ(local.read("b.mp3"), "song");
    ASSERT_TRUE(moved.has_value());
    // A rename can itself move the change time, so the returned stamp has to match the status the
    // file has after it, not the one before.
    EXPECT_TRUE(moved->proves(target.openFile("b.mp3").status()));
    // Both questions use a letter case that differs from the disk, since the keys ignore case. The
    // old name must be gone, or it could not be used again, and the new one must be known.
    EXPECT_FALSE(keys.containsKeyOf("A.MP3"));
    EXPECT_TRUE(keys.containsKeyOf("B.mp3"));

    // A stamp that no longer holds (the file was touched) sends the rename back to hashing
    // the source (one read and the one that finds the end). A caller that takes the moved
    // file's stamp gets the one taken around that hash, carried over the rename, and the
    // moved file is not read; a caller that takes none has the moved file hashed too.
    const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    // The second row renames the file the first one produced, so the rows cannot change places.
    // Two reads amount to one hash and four to two.
    const struct {
        const char* from;
        const char* to;
        bool takesMovedStamp;
        std::size_t reads;
    } touched[] = {{"b.mp3", "d.mp3", true, 2}, {"d.mp3", "e.mp3", false, 4}};
    for (const auto& t : touched) {
        SCOPED_TRACE(t.to);
        // Only the times change. Bytes and inode stay, so the expected fingerprint still fits and
        // the rename succeeds after hashing.
        ASSERT_EQ(::utimensat(AT_FDCWD, (local / t.from).c_str(), times, 0), 0);
        // This copy dates from before the first rename, so it no longer holds in either round.
        const StatusStamp stale = stamp;
        std::optional<StatusStamp> kept;
        reads = 0;
        {
            sys::ScopedFaultHook hook([&](sys::Call call) {
                reads += call == sys::Call::pread;
                return 0;
            });
            target.renameVerified(t.from, t.to, expected, false, context,
                                  RenameAids{&keys, &stale, t.takesMovedStamp ? &kept : nullptr});
        }
        EXPECT_EQ(reads, t.reads);
        EXPECT_EQ(local.read(t.to), "song");
        // The stamp comes back only where a place for it was given; with a null pointer the
        // optional stays empty.
        EXPECT_EQ(kept.has_value(), t.takesMovedStamp);
        if (kept) {
            EXPECT_TRUE(kept->proves(target.openFile(t.to).status()));
        }
    }
}

// ---- a real FUSE exFAT volume: case-insensitive names and no RENAME_NOREPLACE ----

TEST(RenameOnExFAT, RenamesWithoutReplacingOnARealVolume) {
    testing::ExfatVolume volume;
    const std::string problem = volume.prepare(16);
    // An empty text means the volume is mounted. Where it cannot be had the test is skipped with
    // the reason, not failed.
    if (!problem.empty()) GTEST_SKIP() << "exFAT volume unavailable: " << problem;
    OperationContext context("exfat");
    {
        // Each stream is a temporary that closes at the end of its statement, so the bytes are
        // handed to the file system before the fingerprint is taken.
        std::ofstream(volume.mountPoint + "/a.mp3") << "song";
        std::ofstream(volume.mountPoint + "/Taken.mp3") << "other";
    }
    // The folder is opened twice: once to learn its device number and once bound to that number,
    // without which a rename is refused.
    const SafeDirectory unbound(volume.mountPoint);
    const SafeDirectory bound(volume.mountPoint, unbound.fd().identity().device);
    const Fingerprint expected = Fingerprint::make(bound.openFile("a.mp3"), true, context);

    // The wanted name differs from Taken.mp3 only in case, and on this volume both lead to the
    // same file.
    EXPECT_EQ(failureOf([&] { bound.renameVerified("a.mp3", "TAKEN.MP3", expected, true, context); }),
              kExisting);
    int noReplaceRefusals = 0;
    int plainRenames = 0;
    {
        sys::ScopedFaultHook hook([&](sys::Call call) {
            // These count attempts and let each one through, so the refusal here is the file
            // system's own answer and not one made up by the hook. One attempt of each kind means
            // that the first was refused and the fallback ran once.
            if (call == sys::Call::renameat2) ++noReplaceRefusals;
            if (call == sys::Call::renameat) ++plainRenames;
            return 0;
        });
        bound.renameVerified("a.mp3", "b.mp3", expected, true, context);
    }
    EXPECT_EQ(noReplaceRefusals, 1);
    EXPECT_EQ(plainRenames, 1) << "the file system answered EINVAL and the guarded rename ran";
    EXPECT_EQ(unbound.list(), (std::vector<std::string>{"Taken.mp3", "b.mp3"}));
    // Only the digest is compared, not the whole fingerprint, in keeping with the volatile
    // identities allowed in the renames above.
    EXPECT_EQ(Fingerprint::make(bound.openFile("b.mp3"), true, context).sha256, expected.sha256);
}

} // namespace
} // namespace usbmelodrift
