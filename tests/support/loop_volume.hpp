#pragma once

// A real file system on a loop device for tests and benchmarks: a small image made
// with the file system's mkfs tool, attached to a loop device and mounted (exFAT
// through exfat-fuse, ext4 by the kernel); unmounted and detached on destruction.
// It needs root, the tools, loop devices and, for exFAT, /dev/fuse; prepare() says
// which one is missing so that the caller can skip with that reason.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "tests/support/scratch_folder.hpp"

namespace usbmelodrift::testing {

class LoopVolume {
public:
    enum class Kind { exfatThroughFuse, ext4 };

    explicit LoopVolume(Kind kind) : kind(kind) {}
    LoopVolume(const LoopVolume&) = delete;
    LoopVolume& operator=(const LoopVolume&) = delete;
    ~LoopVolume() {
        unmount();
        if (!loop.empty()) run("losetup -d " + loop);
    }

    // Makes and mounts a volume of `megabytes` MiB; returns "" when mounted, else why not.
    std::string prepare(int megabytes = 64) {
        if (::geteuid() != 0) return "needs root for loop devices and mounting";
        const bool fuse = kind == Kind::exfatThroughFuse;
        for (const char* tool : {fuse ? "mkfs.exfat" : "mkfs.ext4", fuse ? "mount.exfat-fuse" : "mount", "losetup"}) {
            if (!run(std::string("command -v ") + tool)) return std::string(tool) + " is not installed";
        }
        if (fuse && !std::filesystem::exists("/dev/fuse")) return "/dev/fuse is missing";
        image = scratch / "stick.img";
        mountPoint = scratch.mkdir("mnt");
        const std::string format = fuse ? "mkfs.exfat -L MELODRIFT " : "mkfs.ext4 -q -F -L MELODRIFT ";
        if (!run("truncate -s " + std::to_string(megabytes) + "M " + image) || !run(format + image)) {
            return fuse ? "cannot make an exFAT image" : "cannot make an ext4 image";
        }
        loop = commandOutput("losetup -f --show " + image);
        if (loop.rfind("/dev/loop", 0) != 0) {
            loop.clear();
            return "no loop device available";
        }
        if (!mount()) return fuse ? "mount.exfat-fuse failed" : "mounting the ext4 image failed";
        return "";
    }
    bool mount() {
        mounted = run(kind == Kind::exfatThroughFuse ? "mount.exfat-fuse " + loop + " " + mountPoint
                                                     : "mount -t ext4 " + loop + " " + mountPoint);
        return mounted;
    }
    void unmount() {
        if (mounted) run("umount " + mountPoint);
        mounted = false;
    }

    const Kind kind;
    ScratchFolder scratch;
    std::string image, mountPoint, loop;
    bool mounted = false;

private:
    static bool run(const std::string& command) {
        return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
    }
    static std::string commandOutput(const std::string& command) {
        std::string output;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[256];
            while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
            ::pclose(pipe);
        }
        while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
        return output;
    }
};

} // namespace usbmelodrift::testing
