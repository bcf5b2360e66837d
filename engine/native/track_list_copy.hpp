#pragma once

// A copy of a whole track list, made on a few threads when the list is large: the
// typed road's one copy of the library for a sort or a move (the list the view
// shows stays as it is until the new one replaces it).

#include <vector>

#include "engine/foundation/records.hpp"

namespace usbmelodrift {

// Equal to `tracks`. Fails only as the allocator fails (std::bad_alloc).
std::vector<Track> copyTrackList(const std::vector<Track>& tracks);

} // namespace usbmelodrift
