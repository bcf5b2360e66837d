/*
 * Cuts the folder part off a relative path and keeps one listing per folder, taken at first use
 * and not refreshed afterwards.
 */
#include "engine/files/maintenance_names.hpp"

namespace usbmelodrift {

std::string folderPrefix(std::string_view relativePath) {
    const std::size_t slash = relativePath.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(relativePath.substr(0, slash + 1));
}

FolderNameKeys listFolderKeys(const SafeDirectory& root, const std::string& prefix) {
    if (prefix.empty()) return FolderNameKeys(root);
    // openDirectory gets the prefix without its trailing slash: "Live/" opens "Live".
    return FolderNameKeys(root.openDirectory(std::string_view(prefix).substr(0, prefix.size() - 1)));
}

// The reference stays valid while other folders are added, as map nodes do not move.
FolderNameKeys& FolderKeyCache::folder(const std::string& prefix) {
    auto found = folders.find(prefix);
    if (found == folders.end()) found = folders.emplace(prefix, listFolderKeys(root, prefix)).first;
    return found->second;
}

} // namespace usbmelodrift
