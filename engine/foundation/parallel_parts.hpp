#pragma once

// Work over a long list split into a few contiguous parts, each on its own thread,
// for the library-sized steps (a copy of the track list, the sort keys of a sort),
// and room for such a list that fills quickly.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace usbmelodrift {

// Calls work(begin, end) over [0, count) in at most `mostParts` contiguous parts of
// at least `leastPerPart` items, on as many threads (bounded by the cores); a short
// list runs on the calling thread alone. Where no thread can be started the calling
// thread does that part itself. The first failure of any part is rethrown after
// every part has ended.
void runInParts(std::size_t count, std::size_t leastPerPart, std::size_t mostParts,
                const std::function<void(std::size_t begin, std::size_t end)>& work);

// How many parts runInParts splits `count` items into.
std::size_t partCount(std::size_t count, std::size_t leastPerPart, std::size_t mostParts);

// Test seam: while an instance lives, runInParts and partCount count `cores` cores
// instead of the machine's, so that a test demands threads even on one core, and
// every thread that runs a part is recorded, call by call. One instance at a time,
// made and ended while no parts run.
class PartThreads {
public:
    explicit PartThreads(std::size_t cores);
    // The n-th call of runInParts counts coresByCall[n] cores, every later call the
    // last of them, and partCount the cores of the next call to start: the cores
    // change between two calls, as when one goes offline. Not empty.
    explicit PartThreads(std::vector<std::size_t> coresByCall);
    ~PartThreads();
    PartThreads(const PartThreads&) = delete;
    PartThreads& operator=(const PartThreads&) = delete;

    // One call of runInParts: how many items it was over, and the threads that ran its parts.
    struct Run {
        std::size_t count;
        std::set<std::thread::id> threads;
    };

    // The calls so far, in the order they started.
    std::vector<Run> runs() const;

private:
    friend void runInParts(std::size_t, std::size_t, std::size_t,
                           const std::function<void(std::size_t, std::size_t)>&);
    friend std::size_t partCount(std::size_t, std::size_t, std::size_t);
    std::size_t cores() const;
    std::size_t started(std::size_t count);
    void ran(std::size_t run);

    const std::vector<std::size_t> coresByCall;
    mutable std::mutex lock;
    std::vector<Run> calls;
};

// Asks the system to back the whole 2 MiB pages of a large, not yet written buffer
// with huge pages. Writing 30 MB then takes a few dozen page faults instead of
// thousands, which is most of the time of a library-sized copy where page faults
// are dear (in a virtual machine). A hint only: nothing changes where it is refused.
void adviseHugePages(const void* data, std::size_t bytes);

// Reserves room for `count` items in an empty list, in huge pages when it is large.
template <class Item>
void reserveLargeList(std::vector<Item>& list, std::size_t count) {
    list.reserve(count);
    adviseHugePages(list.data(), count * sizeof(Item));
}

// Sorts the list by `less`: its parts on a few threads, then neighbouring parts are
// merged, pairs of them at a time, through one buffer of the list's size taken once
// (in huge pages when it is large) instead of a fresh one for each merge. For an
// order in which no two items are equal (the only use), the result is the one
// std::sort gives.
template <class Item, class Less>
void sortInParts(std::vector<Item>& list, std::size_t leastPerPart, std::size_t mostParts, Less less) {
    const std::size_t parts = partCount(list.size(), leastPerPart, mostParts);
    if (parts <= 1) {
        std::sort(list.begin(), list.end(), less);
        return;
    }
    const std::size_t chunk = (list.size() + parts - 1) / parts;
    const auto at = [&](std::size_t part) { return std::min(list.size(), part * chunk); };
    const auto item = [&](std::size_t index) { return list.begin() + static_cast<std::ptrdiff_t>(index); };
    runInParts(parts, 1, parts, [&](std::size_t begin, std::size_t end) {
        for (std::size_t part = begin; part < end; ++part) std::sort(item(at(part)), item(at(part + 1)), less);
    });
    std::vector<Item> buffer;
    reserveLargeList(buffer, list.size());
    buffer.resize(list.size());
    for (std::size_t width = 1; width < parts; width *= 2) {
        const std::size_t merges = (parts - width + 2 * width - 1) / (2 * width);
        runInParts(merges, 1, merges, [&](std::size_t begin, std::size_t end) {
            for (std::size_t merge = begin; merge < end; ++merge) {
                const std::size_t first = at(merge * 2 * width);
                const std::size_t middle = at(merge * 2 * width + width);
                const std::size_t last = at(std::min(parts, merge * 2 * width + 2 * width));
                const auto into = buffer.begin() + static_cast<std::ptrdiff_t>(first);
                std::merge(std::make_move_iterator(item(first)), std::make_move_iterator(item(middle)),
                           std::make_move_iterator(item(middle)), std::make_move_iterator(item(last)), into, less);
                std::move(into, into + static_cast<std::ptrdiff_t>(last - first), item(first));
            }
        });
    }
}

} // namespace usbmelodrift
