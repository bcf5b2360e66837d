#include "app/model/row_index.hpp"

#include <algorithm>
#include <bit>
#include <functional>

namespace usbmelodrift {

RowIndex::RowIndex(const std::vector<Track>& tracks) {
    if (tracks.empty()) return;
    // At most half full, so a probe ends soon.
    slots_.assign(std::bit_ceil(2 * tracks.size()), 0);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t row = 0; row < tracks.size(); ++row) {
        const std::string_view id = tracks[row].id;
        std::size_t slot = firstSlot(id);
        while (slots_[slot] != 0 && tracks[slots_[slot] - 1].id != id) slot = (slot + 1) & mask;
        if (slots_[slot] != 0) continue; // a later row of an id already here
        slots_[slot] = row + 1;
        ++distinct_;
    }
}

std::optional<std::size_t> RowIndex::find(const std::vector<Track>& tracks, std::string_view id) const {
    if (slots_.empty()) return std::nullopt;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = firstSlot(id); slots_[slot] != 0; slot = (slot + 1) & mask) {
        if (tracks[slots_[slot] - 1].id == id) return slots_[slot] - 1;
    }
    return std::nullopt;
}

void RowIndex::moved(const std::vector<Track>& tracks, std::size_t from, std::size_t to) {
    if (from == to) return;
    if (distinct_ != tracks.size()) {
        // Which row of a repeated id comes first may have changed: index anew.
        *this = RowIndex(tracks);
        return;
    }
    const std::size_t low = std::min(from, to);
    const std::size_t high = std::max(from, to);
    // Where a slot's row went: the slots still hold the rows from before the move.
    const auto placeNow = [&](std::size_t row) {
        if (row < low || row > high) return row;
        if (row == from) return to;
        return from < to ? row - 1 : row + 1;
    };
    const std::size_t mask = slots_.size() - 1;
    std::vector<std::size_t> found;
    found.reserve(high - low + 1);
    for (std::size_t row = low; row <= high; ++row) {
        const std::string_view id = tracks[row].id;
        std::size_t slot = firstSlot(id);
        while (tracks[placeNow(slots_[slot] - 1)].id != id) slot = (slot + 1) & mask;
        found.push_back(slot);
    }
    for (std::size_t row = low; row <= high; ++row) slots_[found[row - low]] = row + 1;
}

std::size_t RowIndex::firstSlot(std::string_view id) const {
    return std::hash<std::string_view>{}(id) & (slots_.size() - 1);
}

} // namespace usbmelodrift
