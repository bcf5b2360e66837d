#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace usbmelodrift {

// Which file an open descriptor refers to: its device (see deviceNumber) and inode.
struct FileIdentity {
    std::int32_t device = 0;
    std::uint64_t inode = 0;

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

} // namespace usbmelodrift

template <>
struct std::hash<usbmelodrift::FileIdentity> {
    std::size_t operator()(const usbmelodrift::FileIdentity& identity) const noexcept {
        std::size_t seed = std::hash<std::int32_t>{}(identity.device);
        seed ^= std::hash<std::uint64_t>{}(identity.inode) + 0x9e3779b97f4a7c15ULL + (seed << 6) +
                (seed >> 2);
        return seed;
    }
};
