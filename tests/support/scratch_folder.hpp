#pragma once

// A temporary folder for tests that need real files (under /tmp unless a test
// needs it on another file system), removed with everything in it when the object
// goes away; whole-file reads and writes by path; and a way to run a check as an
// unprivileged user, for permission cases that pass vacuously as root.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace usbmelodrift::testing {

// Writes a whole file by path, creating its parent folders.
inline void writeFile(const std::string& path, std::string_view bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ScratchFolder {
public:
    // A new folder named <prefix>-XXXXXX inside `parent`.
    explicit ScratchFolder(const std::string& parent = "/tmp", const std::string& prefix = "usbmelodrift-test") {
        std::string pattern = parent + "/" + prefix + "-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed in " + parent);
        root = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        // Give back permissions a test may have taken away so removal succeeds.
        for (auto it = std::filesystem::recursive_directory_iterator(
                 root, std::filesystem::directory_options::skip_permission_denied, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
            if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
                ::chmod(it->path().c_str(), 0700);
            }
        }
        std::filesystem::remove_all(root, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return root; }
    std::string operator/(std::string_view relative) const { return root + "/" + std::string(relative); }

    // Writes a file (creating or truncating it) below the folder; returns its path.
    std::string write(std::string_view relative, std::string_view bytes) const {
        const std::string full = *this / relative;
        std::ofstream out(full, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) throw std::runtime_error("cannot write " + full);
        return full;
    }
    std::string mkdir(std::string_view relative, mode_t mode = 0755) const {
        const std::string full = *this / relative;
        if (::mkdir(full.c_str(), mode) != 0) throw std::runtime_error("cannot mkdir " + full);
        return full;
    }
    std::string read(std::string_view relative) const {
        std::ifstream in(*this / relative, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool exists(std::string_view relative) const {
        struct stat info {};
        return ::lstat((*this / relative).c_str(), &info) == 0;
    }

private:
    std::string root;
};

// Runs `check` in a forked child that has dropped to uid/gid 65534. The check returns
// an empty text on success or a description of what went wrong. Returns that text,
// or a description of how the child failed. `skipped` is set when the child could not
// drop its privileges (not root): callers then skip.
inline std::string runAsNobody(const std::function<std::string()>& check, bool& skipped) {
    skipped = ::geteuid() != 0;
    if (skipped) return {};
    int channel[2];
    if (::pipe(channel) != 0) return "pipe failed";
    const pid_t child = ::fork();
    if (child < 0) return "fork failed";
    if (child == 0) {
        ::close(channel[0]);
        std::string result;
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            result = "cannot drop privileges";
        } else {
            try {
                result = check();
            } catch (const std::exception& error) {
                result = std::string("unexpected exception: ") + error.what();
            }
        }
        if (!result.empty()) {
            [[maybe_unused]] auto written = ::write(channel[1], result.data(), result.size());
        }
        ::_exit(result.empty() ? 0 : 1);
    }
    ::close(channel[1]);
    std::string text;
    char buffer[512];
    ssize_t count;
    while ((count = ::read(channel[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(count));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status)) return "child did not exit normally";
    if (WEXITSTATUS(status) != 0 && text.empty()) return "child failed";
    return text;
}

} // namespace usbmelodrift::testing
