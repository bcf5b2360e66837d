#pragma once

// The write target: the one kind of folder through which the engine creates or
// writes, bound to the device of the volume that the volume policy accepted.
// FileEngine::openTarget makes it (write_target.cpp).

#include "engine/foundation/records.hpp"
#include "engine/foundation/safe_directory.hpp"

namespace usbmelodrift {

struct WriteTarget {
    SafeDirectory folder; // writeDevice is the device of the folder itself
    Drive drive;          // what the volume policy returned for the path
};

} // namespace usbmelodrift
