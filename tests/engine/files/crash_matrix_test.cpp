// The crash matrix of the in-place renaming: an apply, and a restore, are ended at
// every one of their system calls in turn (the process exits right before that call),
// and what is left on the volume must always be undone by a restore run in a fresh
// engine, every file back under its original name with its original bytes. Where the
// call ended at is the flush of a line or file just written, the torn variants model a
// power loss that kept only part of it, or left stale bytes after it.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/foundation/syscalls.hpp"
#include "tests/support/maintenance_fixture.hpp"
#include "tests/support/scratch_folder.hpp"

namespace usbmelodrift {
namespace {

namespace fs = std::filesystem;
using testing::RenamingVolume;
using testing::TreeSnapshot;

constexpr int killedExit = 77;

// A folder on a file system of its own (a private tmpfs when the test may mount one,
// else a folder on the file system of /tmp): a device number other than /dev/shm's.
class OtherDeviceTree {
public:
    OtherDeviceTree() : tree("/tmp", "usbmelodrift-crash") {
        mounted = ::mount("usbmelodrift-crash", tree.path().c_str(), "tmpfs", 0, "size=16m") == 0;
    }
    ~OtherDeviceTree() {
        if (mounted) ::umount2(tree.path().c_str(), MNT_DETACH);
    }
    const std::string& path() const { return tree.path(); }

private:
    testing::ScratchFolder tree;
    bool mounted = false;
};

struct ChildResult {
    bool killed = false;
    std::string failure;                  // the operation's failure, when it failed
    std::vector<sys::Call> calls;         // every call made, when not killed
};

// Runs `operation` in a forked child that exits right before its `killAt`-th system
// call (0: never), reporting the calls it made when it ran to its end.
ChildResult runInChild(std::uint64_t killAt, const std::function<void()>& operation) {
    int channel[2];
    if (::pipe(channel) != 0) throw std::runtime_error("pipe");
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork");
    if (child == 0) {
        ::close(channel[0]);
        std::vector<sys::Call> calls;
        calls.reserve(1 << 16);
        sys::setFaultHook([&calls, killAt](sys::Call call) {
            calls.push_back(call);
            if (calls.size() == killAt) ::_exit(killedExit);
            return 0;
        });
        std::string report;
        try {
            operation();
            report = "ok:";
            for (sys::Call call : calls) report.push_back(static_cast<char>(call));
        } catch (const std::exception& failure) {
            report = std::string("failed:") + failure.what();
        }
        sys::clearFaultHook();
        const char* data = report.data();
        std::size_t left = report.size();
        while (left > 0) {
            const ssize_t written = ::write(channel[1], data, left);
            if (written <= 0) break;
            data += written;
            left -= static_cast<std::size_t>(written);
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string report;
    char buffer[4096];
    ssize_t count;
    while ((count = ::read(channel[0], buffer, sizeof buffer)) > 0) report.append(buffer, static_cast<std::size_t>(count));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);

    ChildResult result;
    if (WIFEXITED(status) && WEXITSTATUS(status) == killedExit) {
        result.killed = true;
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        result.failure = "child ended abnormally";
    } else if (report.rfind("ok:", 0) == 0) {
        for (std::size_t i = 3; i < report.size(); ++i) result.calls.push_back(static_cast<sys::Call>(report[i]));
    } else {
        result.failure = report;
    }
    return result;
}

// The five files in two folders and their list order; the third only changes case.
const std::vector<std::string> originalFiles = {"b.mp3", "a.mp3", "000003_qlx_c.mp3", "Live/e.flac",
                                                "Live/d.mp3"};
const std::vector<std::string> listOrder = {"a.mp3", "b.mp3", "000003_qlx_c.mp3", "Live/e.flac",
                                            "Live/d.mp3"};

enum class Operation { apply, restoreAfterComplete, restoreAfterInterruptedApply };

enum class Torn { none, cutMidLine, cutNewline, garbageAfter, garbageLine, halfFile, emptyFile };

const char* tornName(Torn torn) {
    switch (torn) {
    case Torn::none: return "none";
    case Torn::cutMidLine: return "cut mid line";
    case Torn::cutNewline: return "cut line feed";
    case Torn::garbageAfter: return "garbage line after";
    case Torn::garbageLine: return "last line garbage";
    case Torn::halfFile: return "half file";
    case Torn::emptyFile: return "empty file";
    }
    return "?";
}

struct Scenario {
    const char* name;
    Operation operation;
    const char* fileSystem;  // what the test policy reports
    bool moveToOtherDevice;  // recover from a copy of the volume on tmpfs
    bool provenByStatus = false;  // the apply proves the files by their status, not by hashing
};

// Every point by default; a sampled stride where the build is too slow for all of them.
std::uint64_t crashMatrixStride() {
    const char* text = std::getenv("USBMELODRIFT_CRASH_MATRIX_STRIDE");
    if (text == nullptr) return 1;
    const unsigned long long value = std::strtoull(text, nullptr, 10);
    return value == 0 ? 1 : value;
}

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

// One run: a fresh volume brought to the scenario's starting state, the operation
// ended at call `killAt`, an optional torn tail, then the recovery and its checks.
class CrashPoint {
public:
    // The volume lives on tmpfs: every point flushes dozens of times, which a disk
    // would make take seconds.
    explicit CrashPoint(const Scenario& scenario) : scenario(scenario), volumeFolder("/dev/shm", "usbmelodrift-crash"),
          root(volumeFolder.path() + "/Music"), volume(volumeFolder.path(), scenario.fileSystem) {
        for (const auto& name : originalFiles) testing::writeFile(root + "/" + name, testing::fileContent(name));
        before = testing::snapshotTree(root);
        if (scenario.provenByStatus) volume.engine->renameTuning.settleTime = std::chrono::seconds(0);
        const MaintenancePlan plan = volume.preview(root, listOrder);
        token = plan.token;
        if (scenario.operation == Operation::restoreAfterComplete) {
            volume.apply(token);
        } else if (scenario.operation == Operation::restoreAfterInterruptedApply) {
            // The seventh rename fails: phase 1 done, one file at its target name, an
            // intent pending.
            int renames = 0;
            sys::ScopedFaultHook hook([&](sys::Call call) {
                if (call != sys::Call::renameat2 && call != sys::Call::renameat) return 0;
                return ++renames == 7 ? EIO : 0;
            });
            const std::string failure = testing::failureOf([&] { volume.apply(token); });
            if (failure.empty()) throw std::runtime_error("the interrupted apply completed");
        }
    }

    ChildResult run(std::uint64_t killAt) {
        return runInChild(killAt, [this] {
            if (scenario.operation == Operation::apply) {
                volume.apply(token);
            } else {
                volume.restore(root);
            }
        });
    }

    // The file of the journal written last, by modification time.
    std::optional<fs::path> newestJournalFile() const {
        const fs::path journal = root + "/.usb-melodrift-maintenance";
        if (!fs::exists(journal)) return std::nullopt;
        std::optional<fs::path> newest;
        struct timespec newestTime {};
        for (const auto& entry : fs::recursive_directory_iterator(journal)) {
            if (!entry.is_regular_file()) continue;
            struct stat info {};
            ::stat(entry.path().c_str(), &info);
            const struct timespec t = info.st_mtim;
            if (!newest || t.tv_sec > newestTime.tv_sec ||
                (t.tv_sec == newestTime.tv_sec && t.tv_nsec > newestTime.tv_nsec)) {
                newest = entry.path();
                newestTime = t;
            }
        }
        return newest;
    }

    // Applies a torn variant to the file written last; false when it does not apply.
    bool tear(Torn torn) {
        const auto file = newestJournalFile();
        if (!file) return false;
        std::ifstream in(*file, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        const bool segment = file->filename().string().rfind("events-", 0) == 0;
        std::string result;
        if (segment) {
            if (bytes.empty() || bytes.back() != '\n') return false;
            const std::size_t lineStart = bytes.find_last_of('\n', bytes.size() - 2) == std::string::npos
                                              ? 0
                                              : bytes.find_last_of('\n', bytes.size() - 2) + 1;
            const std::size_t lineLength = bytes.size() - 1 - lineStart;
            switch (torn) {
            case Torn::cutMidLine: result = bytes.substr(0, lineStart + lineLength / 2); break;
            case Torn::cutNewline: result = bytes.substr(0, bytes.size() - 1); break;
            case Torn::garbageAfter: result = bytes + "\x01\xfe{stale\n"; break;
            case Torn::garbageLine: result = bytes.substr(0, lineStart) + "{\"previous\":\"00\n"; break;
            default: return false;
            }
        } else {
            switch (torn) {
            case Torn::halfFile: result = bytes.substr(0, bytes.size() / 2); break;
            case Torn::emptyFile: result.clear(); break;
            default: return false;
            }
        }
        std::ofstream out(*file, std::ios::binary | std::ios::trunc);
        out << result;
        tornFile = file->filename().string();
        return true;
    }

    // Recovers in a fresh engine (optionally from a copy on another device with the same
    // volume identity) and returns "" when every file is back and the status says so.
    std::string recoverAndCheck() {
        std::optional<OtherDeviceTree> moved;
        std::string recoverRoot = root;
        RenamingVolume* recovering = &volume;
        std::optional<RenamingVolume> movedVolume;
        if (scenario.moveToOtherDevice) {
            moved.emplace();
            fs::copy(volumeFolder.path(), moved->path(),
                     fs::copy_options::recursive | fs::copy_options::copy_symlinks);
            recoverRoot = moved->path() + "/Music";
            movedVolume.emplace(moved->path(), scenario.fileSystem);
            recovering = &*movedVolume;
            struct stat a {}, b {};
            ::stat(root.c_str(), &a);
            ::stat(recoverRoot.c_str(), &b);
            if (a.st_dev == b.st_dev) return "the copy is on the same device";
        }
        recovering->restartEngine();

        std::string problem;
        const std::string failure = testing::failureOf([&] {
            MaintenanceStatus status = recovering->status(recoverRoot);
            if (status.state == "none") {
                if (recovering->restore(recoverRoot).verified) problem = "restore without a journal";
            } else if (status.state == "restored") {
                if (status.canRestore) problem = "restored but canRestore";
            } else {
                if (!status.canRestore) problem = "state " + status.state + " without canRestore";
                recovering->restore(recoverRoot);
                status = recovering->status(recoverRoot);
                if (status.state != "restored" || status.canRestore) problem = "after restore: " + status.state;
            }
        });
        if (!failure.empty() && !(failure == "maintenance:nothingToRestore" && problem.empty())) {
            return "recovery failed: " + failure;
        }
        if (!problem.empty()) return problem;
        if (testing::snapshotTree(recoverRoot) != before) return "files are not back under their names";

        // The folder is not blocked for good: it can be put in order again.
        const std::string again = testing::failureOf([&] {
            recovering->apply(recovering->preview(recoverRoot, listOrder).token);
        });
        if (!again.empty()) return "a new renaming afterwards failed: " + again;
        return "";
    }

    const Scenario& scenario;
    testing::ScratchFolder volumeFolder;
    std::string root;
    RenamingVolume volume;
    TreeSnapshot before;
    std::string token;
    std::string tornFile;
};

class CrashMatrix : public ::testing::TestWithParam<Scenario> {};

TEST_P(CrashMatrix, EveryInterruptionIsUndone) {
    const Scenario& scenario = GetParam();

    // A full run, to learn every call the operation makes.
    std::vector<sys::Call> calls;
    {
        CrashPoint point(scenario);
        const ChildResult full = point.run(0);
        ASSERT_TRUE(full.failure.empty()) << full.failure;
        ASSERT_FALSE(full.killed);
        calls = full.calls;
        ASSERT_FALSE(calls.empty());
    }

    std::size_t points = 0, torn = 0, failures = 0;
    const auto check = [&](std::uint64_t killAt, Torn variant) {
        CrashPoint point(scenario);
        const ChildResult result = point.run(killAt);
        if (!result.killed) {
            ADD_FAILURE() << "call " << killAt << ": the operation was not ended there" << result.failure;
            ++failures;
            return;
        }
        if (variant != Torn::none && !point.tear(variant)) return;
        const std::string problem = point.recoverAndCheck();
        if (variant == Torn::none) ++points; else ++torn;
        if (!problem.empty()) {
            ++failures;
            ADD_FAILURE() << scenario.name << ": ended before call " << killAt << " ("
                          << sys::callName(calls[killAt - 1]) << ")"
                          << (variant == Torn::none ? "" : std::string(", torn: ") + tornName(variant) +
                                                               " of " + point.tornFile)
                          << ": " << problem;
        }
    };

    // The sanitizer build runs every point too slowly for CI; it samples every stride-th
    // point, and the plain build covers them all.
    const std::uint64_t stride = crashMatrixStride();
    if (stride > 1) std::printf("[ crash    ] %s: sampling every %llu-th point\n", scenario.name,
                                static_cast<unsigned long long>(stride));
    std::size_t expected = 0;
    for (std::uint64_t n = 1; n <= calls.size() && failures < 5; ++n) {
        if ((n - 1) % stride != 0) continue;
        ++expected;
        check(n, Torn::none);
        // Ended at the flush of bytes just written: the power-loss variants.
        if (n >= 2 && calls[n - 1] == sys::Call::fsync && calls[n - 2] == sys::Call::write) {
            for (Torn variant : {Torn::cutMidLine, Torn::cutNewline, Torn::garbageAfter, Torn::garbageLine,
                                 Torn::halfFile, Torn::emptyFile}) {
                check(n, variant);
            }
        }
    }
    std::printf("[ crash    ] %s: %zu system calls, %zu interruption points and %zu torn variants "
                "recovered\n",
                scenario.name, calls.size(), points, torn);
    EXPECT_EQ(points, expected);
    EXPECT_EQ(failures, 0u);
}

const Scenario scenarios[] = {
    {"Apply", Operation::apply, "ext4", false},
    {"ApplyProvenByStatus", Operation::apply, "ext4", false, true},
    {"ApplyOnVolatileVolumeRecoveredOnAnotherDevice", Operation::apply, "exfat", true},
    {"RestoreAfterCompleteApply", Operation::restoreAfterComplete, "ext4", false},
    {"RestoreAfterInterruptedApply", Operation::restoreAfterInterruptedApply, "ext4", false},
    {"RestoreOnVolatileVolumeRecoveredOnAnotherDevice", Operation::restoreAfterInterruptedApply, "exfat", true},
};

INSTANTIATE_TEST_SUITE_P(Scenarios, CrashMatrix, ::testing::ValuesIn(scenarios),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace usbmelodrift
