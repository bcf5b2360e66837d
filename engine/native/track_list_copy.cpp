/*
 * Duplicates a track list, on the calling thread when it is short and otherwise through
 * runInParts, whose index ranges each fill the same positions of the result.
 */
#include "engine/native/track_list_copy.hpp"

#include <algorithm>

#include "engine/foundation/parallel_parts.hpp"

namespace usbmelodrift {

namespace {

// Below this many tracks per thread a thread costs more than it saves.
constexpr std::size_t tracksPerThread = 20'000;
constexpr std::size_t mostThreads = 4;

} // namespace

std::vector<Track> copyTrackList(const std::vector<Track>& tracks) {
    // 39,999 tracks still take this path; 40,000 is the first size to be split.
    if (tracks.size() < 2 * tracksPerThread) return tracks;
    std::vector<Track> copy;
    reserveLargeList(copy, tracks.size());
    // The elements must exist before the parts run, since they assign by position and never grow
    // the vector.
    copy.resize(tracks.size());
    runInParts(tracks.size(), tracksPerThread, mostThreads, [&](std::size_t begin, std::size_t end) {
        std::copy(tracks.begin() + static_cast<std::ptrdiff_t>(begin),
                  tracks.begin() + static_cast<std::ptrdiff_t>(end),
                  copy.begin() + static_cast<std::ptrdiff_t>(begin));
    });
    return copy;
}

} // namespace usbmelodrift
