#pragma once

// The first row of each track id in a list: open addressing over row numbers in one
// array, so a library-sized index is one allocation instead of one per track.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/engine.hpp"

namespace usbmelodrift {

class RowIndex {
public:
    RowIndex() = default;
    // Indexes `tracks`, which every later find must be given unchanged.
    explicit RowIndex(const std::vector<Track>& tracks);

    std::optional<std::size_t> find(const std::vector<Track>& tracks, std::string_view id) const;
    // Follows a move of one track from row `from` to row `to` in `tracks` (already
    // made), the rows between shifting by one: only the rows of that range are
    // looked at, unless an id is in the list twice.
    void moved(const std::vector<Track>& tracks, std::size_t from, std::size_t to);
    // How many different ids the list holds.
    std::size_t distinctIDs() const { return distinct_; }

private:
    std::size_t firstSlot(std::string_view id) const;

    std::vector<std::size_t> slots_; // row + 1; 0 marks a free slot
    std::size_t distinct_ = 0;
};

} // namespace usbmelodrift
