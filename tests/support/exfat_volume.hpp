#pragma once

// A real exFAT file system for tests: a small image formatted with mkfs.exfat,
// attached to a loop device and mounted with exfat-fuse; unmounted and detached on
// destruction. It needs root, the exFAT tools, loop devices and /dev/fuse; prepare()
// says which one is missing so that the test can skip with that reason.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "tests/support/scratch_folder.hpp"

namespace usbmelodrift::testing {

class ExfatVolume {
public:
    ExfatVolume() = default;
    ExfatVolume(const ExfatVolume&) = delete;
    ExfatVolume& operator=(const ExfatVolume&) = delete;
    ~ExfatVolume() {
        unmount();
        if (!loop.empty()) run("losetup -d " + loop);
    }

    // Makes and mounts a volume of `megabytes` MiB; returns "" when mounted, else why not.
    std::string prepare(int megabytes = 64) {
        if (::geteuid() != 0) return "needs root for loop devices and mounting";
        for (const char* tool : {"mkfs.exfat", "mount.exfat-fuse", "losetup"}) {
            if (!run(std::string("command -v ") + tool)) return std::string(tool) + " is not installed";
        }
        if (!std::filesystem::exists("/dev/fuse")) return "/dev/fuse is missing";
        image = scratch / "stick.img";
        mountPoint = scratch.mkdir("mnt");
        if (!run("truncate -s " + std::to_string(megabytes) + "M " + image) ||
            !run("mkfs.exfat -L MELODRIFT " + image)) {
            return "cannot make an exFAT image";
        }
        loop = commandOutput("losetup -f --show " + image);
        if (loop.rfind("/dev/loop", 0) != 0) {
            loop.clear();
            return "no loop device available";
        }
        if (!mount()) return "mount.exfat-fuse failed";
        return "";
    }
    bool mount() {
        mounted = run("mount.exfat-fuse " + loop + " " + mountPoint);
        return mounted;
    }
    void unmount() {
        if (mounted) run("umount " + mountPoint);
        mounted = false;
    }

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
