/*
 * Splits an index range into near-equal chunks and runs them on short-lived threads, the calling
 * thread taking the first chunk. The number of parts comes from the cores, the caller's cap and
 * the least size of a part. runInParts starts one thread per further chunk, joins them all and
 * only then reports a failure. A process-wide pointer, set while a PartThreads instance lives,
 * replaces the core count and records which threads ran. The huge page advice stands apart from
 * all this.
 */
#include "engine/foundation/parallel_parts.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <sys/mman.h>

namespace usbmelodrift {

namespace {

std::atomic<PartThreads*> probe{nullptr};

} // namespace

PartThreads::PartThreads(std::size_t cores) : PartThreads(std::vector<std::size_t>{cores}) {}

PartThreads::PartThreads(std::vector<std::size_t> coresByCall) : coresByCall(std::move(coresByCall)) {
    probe.store(this);
}

PartThreads::~PartThreads() { probe.store(nullptr); }

std::size_t PartThreads::cores() const {
    std::lock_guard guard(lock);
    // calls.size() is the number of the next call, so with {4, 1} the first call sees 4 cores and
    // later ones 1.
    return coresByCall[std::min(calls.size(), coresByCall.size() - 1)];
}

std::vector<PartThreads::Run> PartThreads::runs() const {
    std::lock_guard guard(lock);
    return calls;
}

std::size_t PartThreads::started(std::size_t count) {
    std::lock_guard guard(lock);
    calls.push_back({count, {}});
    return calls.size() - 1;
}

void PartThreads::ran(std::size_t run) {
    std::lock_guard guard(lock);
    calls[run].threads.insert(std::this_thread::get_id());
}

std::size_t partCount(std::size_t count, std::size_t leastPerPart, std::size_t mostParts) {
    const PartThreads* const seam = probe.load();
    const std::size_t cores = seam != nullptr ? seam->cores() : std::max(1u, std::thread::hardware_concurrency());
    // Whole division: 2500 items with at least 1000 per part give 2, however many cores there are
    // beyond that. Fewer items than leastPerPart give 0, which runInParts handles like 1.
    return std::min({cores, mostParts, count / std::max<std::size_t>(1, leastPerPart)});
}

void runInParts(std::size_t count, std::size_t leastPerPart, std::size_t mostParts,
                const std::function<void(std::size_t begin, std::size_t end)>& work) {
    const std::size_t parts = partCount(count, leastPerPart, mostParts);
    PartThreads* const seam = probe.load();
    // Must follow partCount: started() appends a call, after which cores() answers for the next
    // one.
    const std::size_t run = seam != nullptr ? seam->started(count) : 0;
    if (parts <= 1) {
        if (seam != nullptr) seam->ran(run);
        work(0, count);
        return;
    }
    // Rounded up so that no remainder is left over: 10 items in 3 parts give a chunk of 4 and the
    // ranges 0-4, 4-8 and 8-10.
    const std::size_t chunk = (count + parts - 1) / parts;
    // One slot per part, so the threads store failures without a lock. An exception that left a
    // thread's function would end the process.
    std::vector<std::exception_ptr> failures(parts);
    auto runPart = [&](std::size_t part) {
        if (seam != nullptr) seam->ran(run);
        try {
            const std::size_t begin = part * chunk;
            work(begin, std::min(count, begin + chunk));
        } catch (...) {
            failures[part] = std::current_exception();
        }
    };
    std::vector<std::thread> helpers;
    std::size_t part = 1;
    for (; part < parts; ++part) {
        try {
            helpers.emplace_back(runPart, part);
        } catch (const std::system_error&) {
            break; // no thread to be had: this thread runs the rest
        }
    }
    for (std::size_t rest = part; rest < parts; ++rest) runPart(rest);
    runPart(0);
    // The helpers use this function's locals by reference, so all of them must end before anything
    // is rethrown. With several failures the one of the lowest part is reported.
    for (std::thread& helper : helpers) helper.join();
    for (const std::exception_ptr& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
}

void adviseHugePages(const void* data, std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t hugePage = std::uintptr_t{1} << 21;
    if (bytes < 2 * hugePage) return;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    // The start is rounded up and the end down, so only whole pages inside the buffer are advised.
    // A 5 MiB buffer that starts 1 MiB past a boundary gets the 4 MiB from 2 to 6.
    const std::uintptr_t first = (start + hugePage - 1) & ~(hugePage - 1);
    const std::uintptr_t last = (start + bytes) & ~(hugePage - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

} // namespace usbmelodrift
