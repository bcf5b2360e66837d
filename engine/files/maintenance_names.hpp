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

// The entries of folders below one root, listed once each and indexed by nameKey.
// Only for checks that write nothing while the cache lives.
class FolderKeyCache {
public:
    explicit FolderKeyCache(const SafeDirectory& root) : root(root) {}

    // The entry names, exactly as listed, of the folder `prefix` (as folderPrefix gives
    // it) whose name key equals `key`. The folder is opened and listed on first use;
    // the failures of the folder layer pass through.
    const std::vector<std::string>& namesWithKey(const std::string& prefix, const std::string& key);

private:
    const SafeDirectory& root;
    std::map<std::string, std::map<std::string, std::vector<std::string>>> folders;
};

} // namespace usbmelodrift
