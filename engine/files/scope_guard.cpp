#include "engine/files/scope_guard.hpp"

#include <cerrno>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include "engine/foundation/core_failure.hpp"
#include "engine/foundation/file_names.hpp"
#include "engine/foundation/operation_context.hpp"
#include "engine/foundation/syscalls.hpp"
#include "engine/foundation/unicode_text.hpp"

namespace usbmelodrift {
namespace {

// No-follow stat of one entry of an open folder. Returns false when the entry does
// not exist; any other failure is "Cannot inspect <name>.".
bool inspectEntry(const SafeDirectory& folder, const std::string& name, struct stat& info) {
    if (sys::fstatat(folder.fd().raw(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        return true;
    }
    if (errno == ENOENT) return false;
    throw CoreFailure("Cannot inspect " + name + ".");
}

// An ancestor is a scope, or holds one, when any of these names exists in it, whatever
// its type (a symbolic link counts; it is found, not followed).
std::vector<std::string> ancestorProbeNames() {
    std::vector<std::string> names(scopeMarkerNames().begin(), scopeMarkerNames().end());
    names.emplace_back(scopeFileName);
    return names;
}

std::string joinedPath(const std::vector<std::string>& components, std::size_t count) {
    std::string path;
    for (std::size_t i = 0; i < count; ++i) path += "/" + components[i];
    return path.empty() ? "/" : path;
}

} // namespace

void verifyMaintenanceScope(const SafeDirectory& root, const std::string& volumePath,
                            OperationContext* context) {
    const std::vector<std::string> rootComponents = pathComponents(root.path(), true);
    const std::vector<std::string> volumeComponents = pathComponents(volumePath, true);
    const std::size_t n = rootComponents.size();
    const std::size_t m = volumeComponents.size();

    // By component, so /media/USB2/Music does not lie below the mount point /media/USB.
    if (n < m) throw CoreFailure("maintenance:unsafePath");
    for (std::size_t i = 0; i < m; ++i) {
        if (rootComponents[i] != volumeComponents[i]) throw CoreFailure("maintenance:unsafePath");
    }

    // Nearest ancestor first, up to and including the mount point; "/" itself is never
    // probed.
    const std::vector<std::string> probeNames = ancestorProbeNames();
    const std::size_t lowest = m == 0 ? 1 : m;
    for (std::size_t k = n; k-- > lowest;) {
        const SafeDirectory ancestor(joinedPath(rootComponents, k));
        for (const std::string& name : probeNames) {
            struct stat info {};
            if (inspectEntry(ancestor, name, info)) throw CoreFailure("maintenance:scopeConflict");
        }
    }

    if (root.statEntry(scopeFileName)) throw CoreFailure("maintenance:scopeConflict");

    scanForNestedScope(root, 0, context);
}

void scanForNestedScope(const SafeDirectory& folder, std::int64_t depth,
                        OperationContext* context) {
    if (context) context->checkCancelled();
    // Tested on entering, before listing: a folder 65 levels down fails even when empty.
    if (depth > maximumScopeDepth) throw CoreFailure("maintenance:unsafePath");

    for (const std::string& name : folder.list()) {
        if (scopeMarkerNames().count(lowerCased(name)) != 0) {
            // The root's own journal folder lies right in the root; anywhere deeper a
            // marker belongs to another scope.
            if (depth == 0) continue;
            throw CoreFailure("maintenance:scopeConflict");
        }
        if (name == scopeFileName) throw CoreFailure("maintenance:scopeConflict");

        struct stat info {};
        if (!inspectEntry(folder, name, info)) continue; // vanished after the listing
        if ((info.st_mode & S_IFMT) != S_IFDIR) continue;
        const SafeDirectory child = folder.openDirectory(name);
        scanForNestedScope(child, depth + 1, context);
    }
}

} // namespace usbmelodrift
