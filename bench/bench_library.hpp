#pragma once

// Shared by the benchmarks: a made-up library of tagged tracks in scan order, and
// the process's resident and peak resident memory.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/records.hpp"

namespace usbmelodrift::bench {

// `count` tracks below `root`, twelve to an album, with titles, artists, track
// numbers and durations; file names and titles are not in list order.
inline std::vector<Track> madeUpLibrary(std::size_t count, const std::string& root = "/bench/music") {
    std::vector<Track> tracks;
    tracks.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        Track track;
        const std::string album = "Album " + std::to_string(i / 12);
        track.fileName = "Track " + std::to_string((i * 7919) % count) + ".mp3";
        track.relativePath = album + "/" + track.fileName;
        track.path = root + "/" + track.relativePath;
        char id[64];
        std::snprintf(id, sizeof id, "%08llX%08llX%016llX", static_cast<unsigned long long>(i * 2654435761u),
                      static_cast<unsigned long long>(i), static_cast<unsigned long long>(i * 11400714819323198485ull));
        track.id = id;
        track.fileExtension = "mp3";
        track.sizeBytes = 4'000'000 + i;
        track.title = "Song " + std::to_string((i * 104729) % count);
        track.artist = "Artist " + std::to_string(i % 977);
        track.album = album;
        track.trackNumber = static_cast<std::int64_t>(i % 12 + 1);
        track.durationSeconds = 180.0 + static_cast<double>(i % 120);
        tracks.push_back(std::move(track));
    }
    return tracks;
}

// A "Vm...:" line of this process's status in MB (10^6 bytes), or -1 where it
// cannot be read.
inline double statusMB(const char* field) {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return -1;
    char line[256];
    double kilobytes = -1;
    const std::size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, field, length) == 0) kilobytes = std::strtod(line + length, nullptr);
    }
    std::fclose(status);
    return kilobytes < 0 ? -1 : kilobytes * 1024.0 / 1e6;
}

// VmHWM of this process in MB (10^6 bytes), or -1 where it cannot be read.
inline double peakResidentMB() { return statusMB("VmHWM:"); }

// VmRSS of this process in MB (10^6 bytes), or -1 where it cannot be read.
inline double residentMB() { return statusMB("VmRSS:"); }

} // namespace usbmelodrift::bench
