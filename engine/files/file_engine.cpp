#include "engine/files/file_engine.hpp"

#include <climits>
#include <cstdlib>
#include <memory>
#include <utility>

#include <unistd.h>

namespace usbmelodrift {

namespace {

std::optional<std::string> resolvedPath(const std::string& path) {
    // realpath is the one place a link in the resource location is followed: the
    // result is stored and every later open refuses links component by component.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                         &std::free);
    if (!resolved) {
        return std::nullopt;
    }
    return std::string(resolved.get());
}

// The installed resource folder beside the executable (<prefix>/bin/../share/usb-melodrift),
// when there is one.
std::optional<std::string> installedResourceRoot() {
    char executable[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", executable, sizeof executable - 1);
    if (length <= 0) {
        return std::nullopt;
    }
    std::string path(executable, static_cast<std::size_t>(length));
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return std::nullopt;
    }
    return resolvedPath(path.substr(0, slash) + "/../share/usb-melodrift");
}

} // namespace

std::optional<std::string> defaultResourceRoot() {
    if (auto installed = installedResourceRoot()) {
        return installed;
    }
#ifdef USBMELODRIFT_RESOURCE_DIR
    return resolvedPath(USBMELODRIFT_RESOURCE_DIR);
#else
    return std::nullopt;
#endif
}

std::optional<std::string> defaultDiagnosticRoot() {
    const auto root = defaultResourceRoot();
    if (!root) {
        return std::nullopt;
    }
    return resolvedPath(*root + "/Diagnostic");
}

FileEngine::FileEngine(std::shared_ptr<VolumePolicy> policy, std::optional<std::string> diagnosticRoot)
    : policy(std::move(policy)), diagnosticRoot(std::move(diagnosticRoot)) {}

} // namespace usbmelodrift
