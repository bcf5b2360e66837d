#pragma once
// A list long enough for its search keys to be made in parts on several threads, its
// texts in several scripts, some ill-formed, some tags missing.
#include <cstddef>
#include <string>
#include <vector>

#include "engine/engine.hpp"

namespace usbmelodrift::testsupport {

inline std::vector<Track> mixedTracks(std::size_t count) {
    const std::string words[] = {"Caf\xC3\xA9", "\xE6\x9D\xB1\xE4\xBA\xAC", "\xEC\x82\xAC\xEB\x9E\x91",
                                 "\xE0\xB9\x80\xE0\xB8\x9E\xE0\xB8\xA5\xE0\xB8\x87", "SONG", "bad\xFF"};
    std::vector<Track> tracks(count);
    for (std::size_t n = 0; n < tracks.size(); ++n) {
        Track& track = tracks[n];
        track.id = "id-" + std::to_string(n);
        track.fileName = std::to_string(n) + " " + words[n % 6] + ".mp3";
        track.relativePath = "A" + std::to_string(n / 100) + "/" + track.fileName;
        if (n % 7 != 0) track.title = words[(n + 1) % 6] + " " + std::to_string(n % 1000);
        if (n % 5 != 0) track.artist = words[(n + 2) % 6];
    }
    return tracks;
}

} // namespace usbmelodrift::testsupport
