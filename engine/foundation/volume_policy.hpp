#pragma once

#include <string>
#include <vector>

#include "engine/foundation/records.hpp"

namespace usbmelodrift {

// The write-target check: validates a path into the Drive of its volume (optionally
// refusing a volume with other volumes mounted below the path) and lists the
// acceptable drives. USBVolumePolicy is the production one; tests supply their own.
class VolumePolicy {
public:
    virtual ~VolumePolicy() = default;
    virtual Drive validate(const std::string& path, bool checkNestedMounts) = 0;
    virtual std::vector<Drive> listDrives() = 0;
};

} // namespace usbmelodrift
