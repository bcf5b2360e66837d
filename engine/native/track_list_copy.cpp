#include "engine/native/track_list_copy.hpp"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>

namespace usbmelodrift {

namespace {

// Below this many tracks per thread a thread costs more than it saves.
constexpr std::size_t tracksPerThread = 20'000;
constexpr std::size_t mostThreads = 4;

} // namespace

std::vector<Track> copyTrackList(const std::vector<Track>& tracks) {
    const std::size_t count = tracks.size();
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t parts = std::min({cores, mostThreads, count / tracksPerThread});
    if (parts <= 1) return tracks;

    std::vector<Track> copy(count);
    const std::size_t chunk = (count + parts - 1) / parts;
    std::vector<std::exception_ptr> failures(parts);
    auto copyPart = [&](std::size_t part) {
        try {
            const std::size_t begin = part * chunk;
            const std::size_t end = std::min(count, begin + chunk);
            std::copy(tracks.begin() + static_cast<std::ptrdiff_t>(begin),
                      tracks.begin() + static_cast<std::ptrdiff_t>(end),
                      copy.begin() + static_cast<std::ptrdiff_t>(begin));
        } catch (...) {
            failures[part] = std::current_exception();
        }
    };
    std::vector<std::thread> helpers;
    std::size_t part = 1;
    for (; part < parts; ++part) {
        try {
            helpers.emplace_back(copyPart, part);
        } catch (const std::system_error&) {
            break; // no thread to be had: this thread copies the rest
        }
    }
    for (std::size_t rest = part; rest < parts; ++rest) copyPart(rest);
    copyPart(0);
    for (std::thread& helper : helpers) helper.join();
    for (const std::exception_ptr& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
    return copy;
}

} // namespace usbmelodrift
