#pragma once

// Every test process gets a home folder of its own before Qt starts, so settings,
// the window frame and the history file written by one test never reach another
// test that ctest runs at the same time.

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <unistd.h>

namespace usbmelodrift::testsupport {

class PrivateHome {
public:
    PrivateHome() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/usb-melodrift-home-XXXXXX";
        if (!mkdtemp(pattern.data())) {
            throw std::runtime_error("Could not make a temporary home folder.");
        }
        path_ = pattern;
        setenv("HOME", path_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (path_ + "/.config").c_str(), 1);
        setenv("XDG_DATA_HOME", (path_ + "/.local/share").c_str(), 1);
        setenv("XDG_CACHE_HOME", (path_ + "/.cache").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
    }
    ~PrivateHome() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    PrivateHome(const PrivateHome&) = delete;
    PrivateHome& operator=(const PrivateHome&) = delete;

private:
    std::string path_;
};

} // namespace usbmelodrift::testsupport
