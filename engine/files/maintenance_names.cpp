#include "engine/files/maintenance_names.hpp"

#include "engine/foundation/unicode_text.hpp"

namespace usbmelodrift {

std::string folderPrefix(std::string_view relativePath) {
    const std::size_t slash = relativePath.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(relativePath.substr(0, slash + 1));
}

const std::vector<std::string>& FolderKeyCache::namesWithKey(const std::string& prefix,
                                                             const std::string& key) {
    auto found = folders.find(prefix);
    if (found == folders.end()) {
        std::map<std::string, std::vector<std::string>> keys;
        const auto list = [&](const SafeDirectory& folder) {
            for (std::string& name : folder.list()) keys[nameKey(name)].push_back(std::move(name));
        };
        if (prefix.empty()) {
            list(root);
        } else {
            list(root.openDirectory(std::string_view(prefix).substr(0, prefix.size() - 1)));
        }
        found = folders.emplace(prefix, std::move(keys)).first;
    }
    static const std::vector<std::string> none;
    const auto names = found->second.find(key);
    return names == found->second.end() ? none : names->second;
}

} // namespace usbmelodrift
