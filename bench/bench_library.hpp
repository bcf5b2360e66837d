#pragma once

// Shared by the benchmarks: a made-up library of tagged tracks in scan order, small
// real MP3 files with tags, a cached folder of them whose texts mix scripts, and the
// process's resident and peak resident memory.

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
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

// An ID3v2.4 tag of UTF-8 text frames (id, text) followed by silent MPEG-1 layer III
// frames (32 kbit/s, 32 kHz, mono: 144 bytes each), enough for a tag reader to find
// the stream and its length.
inline std::string taggedMP3(const std::vector<std::pair<std::string, std::string>>& textFrames) {
    const auto synchsafe = [](std::string& out, std::size_t value) {
        for (int shift = 21; shift >= 0; shift -= 7) out.push_back(static_cast<char>((value >> shift) & 0x7f));
    };
    std::string frames;
    for (const auto& [id, text] : textFrames) {
        frames += id;
        synchsafe(frames, text.size() + 1);
        frames += std::string("\0\0\3", 3); // flags, then UTF-8
        frames += text;
    }
    std::string file("ID3\x04\0\0", 6);
    synchsafe(file, frames.size());
    file += frames;
    std::string frame(144, '\0');
    frame[0] = '\xff';
    frame[1] = '\xfb';
    frame[2] = '\x18';
    frame[3] = '\xc4';
    for (int i = 0; i < 20; ++i) file += frame;
    return file;
}

// The texts of track `index` of a library whose words mix accented Latin, CJK,
// Hangul, Thai, plain ASCII and digits, as a music collection from many countries.
struct MixedTrack {
    std::string folder;   // "artist/album"
    std::string fileName; // "NN title.mp3"
    std::string title;
    std::string artist;
    std::string album;
    std::string track;    // "NN/12"
};

inline MixedTrack mixedTrack(std::size_t index) {
    static constexpr std::array<std::string_view, 40> words = {
        "Café", "Ångström", "Über", "Niño", "Señora", "Déjà vu", "Łódź", "Øresund", "Élan", "Crème",
        "東京", "夜曲", "月光", "青春", "雨の日", "花火", "北京", "桜", "海", "未来",
        "사랑", "서울", "밤하늘", "노래", "봄날", "바다", "별빛", "그대",
        "เพลง", "รัก", "ฝน", "ดวงดาว", "กรุงเทพ", "ทะเล",
        "Song", "Love", "Night", "River", "Blue", "Home"};
    // Spread over the words by a mix of the number, so neighbours differ.
    const auto word = [](std::uint64_t k) {
        k = (k ^ (k >> 31)) * 0x9E3779B97F4A7C15ull;
        k ^= k >> 29;
        return std::string(words[k % words.size()]);
    };
    const std::size_t album = index / 12;
    const std::size_t artist = album / 8;
    MixedTrack track;
    track.artist = word(artist + 2'000'003) + " " + word(artist + 3'000'017) + " " + std::to_string(artist);
    track.album = word(album + 4'000'037) + " " + std::to_string(album);
    track.title = word(index) + " " + word(index + 1'000'003) + " " + std::to_string((index * 7919) % 100'000);
    const std::size_t number = index % 12 + 1;
    track.track = std::to_string(number) + "/12";
    track.folder = track.artist + "/" + track.album;
    track.fileName = (number < 10 ? "0" : "") + std::to_string(number) + " " + track.title + ".mp3";
    return track;
}

// A folder of `count` small real MP3 files named and tagged by mixedTrack, made in
// `root` unless an earlier run finished making it there (it leaves a mark file).
// Returns false when it cannot be written.
inline bool makeMixedLibrary(const std::string& root, std::size_t count) {
    const std::filesystem::path mark = std::filesystem::path(root) / ".complete";
    std::error_code error;
    if (std::filesystem::exists(mark, error)) return true;
    std::filesystem::remove_all(root, error);
    for (std::size_t i = 0; i < count; ++i) {
        const MixedTrack track = mixedTrack(i);
        const std::filesystem::path folder = std::filesystem::path(root) / track.folder;
        if (i % 12 == 0 && !std::filesystem::create_directories(folder, error) && error) return false;
        std::ofstream out(folder / track.fileName, std::ios::binary);
        out << taggedMP3({{"TIT2", track.title}, {"TPE1", track.artist}, {"TALB", track.album}, {"TRCK", track.track}});
        if (!out) return false;
    }
    return static_cast<bool>(std::ofstream(mark) << count << "\n");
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
