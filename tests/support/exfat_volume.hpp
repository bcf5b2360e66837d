#pragma once

// A real exFAT file system for tests: a small image formatted with mkfs.exfat,
// attached to a loop device and mounted with exfat-fuse; unmounted and detached on
// destruction. It needs root, the exFAT tools, loop devices and /dev/fuse; prepare()
// says which one is missing so that the test can skip with that reason.

#include "tests/support/loop_volume.hpp"

namespace usbmelodrift::testing {

class ExfatVolume : public LoopVolume {
public:
    ExfatVolume() : LoopVolume(Kind::exfatThroughFuse) {}
};

} // namespace usbmelodrift::testing
