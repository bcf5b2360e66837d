#pragma once

// Small helpers shared by the renaming preview, apply and restore: the folder part of
// a path relative to the root, and one listing per folder with the case-insensitive
// name key of each entry, so a plan of n files in one folder lists it once instead of
// n times.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/safe_directory.hpp"

namespace usbmelodrift {

// "Live/Deep/" for "Live/Deep/a.mp3"; "" for a name right in the root. The path must
// already have passed the path rules.
std::string folderPrefix(std::string_view relativePath);

// The name keys of the folder `prefix` (as folderPrefix gives it) below `root`; the
// failures of opening and listing the folder pass through.
FolderNameKeys listFolderKeys(const SafeDirectory& root, const std::string& prefix);

// The entries of folders below one root, listed once each and indexed by nameKey.
class FolderKeyCache {
public:
    explicit FolderKeyCache(const SafeDirectory& root) : root(root) {}

    // The folder `prefix`, listed on first use.
    FolderNameKeys& folder(const std::string& prefix);

    // The entry names, exactly as listed, of the folder `prefix` whose name key
    // equals `key`.
    const std::vector<std::string>& namesWithKey(const std::string& prefix, const std::string& key) {
        return folder(prefix).namesWithKey(key);
    }

private:
    const SafeDirectory& root;
    std::map<std::string, FolderNameKeys> folders;
};

} // namespace usbmelodrift
