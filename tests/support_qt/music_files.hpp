#pragma once

// Files for tests that run the real engine on temp folders: small MP3s with text
// tags, and the sorted names of the files in a folder.

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/scratch_folder.hpp"

namespace usbmelodrift::testsupport {

// The untagged MP3 of the test data behind an ID3v2.3 tag that holds the given text
// frames (frame id, ISO-8859-1 text) in order.
inline std::string taggedMP3(const std::vector<std::pair<std::string, std::string>>& frames) {
    std::string body;
    for (const auto& [id, text] : frames) {
        const std::string value = std::string(1, '\0') + text;
        body += id;
        for (int shift = 24; shift >= 0; shift -= 8) body.push_back(char((value.size() >> shift) & 0xff));
        body.append(2, '\0');
        body += value;
    }
    std::string tag = "ID3";
    tag += std::string("\x03\x00\x00", 3);
    for (int shift = 21; shift >= 0; shift -= 7) tag.push_back(char((body.size() >> shift) & 0x7f));
    return tag + body + usbmelodrift::testing::readFile(std::string(USBMELODRIFT_TEST_DATA) + "/audio/untagged.mp3");
}

// The names of the regular files directly in `folder`, sorted.
inline std::vector<std::string> listing(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_regular_file()) names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace usbmelodrift::testsupport
