#pragma once

// Work over a long list split into a few contiguous parts, each on its own thread,
// for the library-sized steps (a copy of the track list, the sort keys of a sort).

#include <cstddef>
#include <functional>

namespace usbmelodrift {

// Calls work(begin, end) over [0, count) in at most `mostParts` contiguous parts of
// at least `leastPerPart` items, on as many threads (bounded by the cores); a short
// list runs on the calling thread alone. Where no thread can be started the calling
// thread does that part itself. The first failure of any part is rethrown after
// every part has ended.
void runInParts(std::size_t count, std::size_t leastPerPart, std::size_t mostParts,
                const std::function<void(std::size_t begin, std::size_t end)>& work);

} // namespace usbmelodrift
