#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "engine/foundation/records.hpp"

namespace usbmelodrift {

// One running engine operation: its request ID, the cancel flag and the latest
// progress report. The flag and the report are guarded by `lock`; the observer is
// called only after the lock is released.
class OperationContext {
public:
    explicit OperationContext(std::string requestID,
                              std::function<void(const FileProgress&)> progressObserver = {});

    OperationContext(const OperationContext&) = delete;
    OperationContext& operator=(const OperationContext&) = delete;

    const std::string requestID;

    // Fails with "operation:cancelled" once the operation has been asked to stop.
    void checkCancelled();
    // Replaces the latest report, then calls the observer (outside the lock).
    void publish(const FileProgress& progress);
    void markCancelled();
    bool isCancelled();

    struct Snapshot {
        std::string requestID;
        std::optional<FileProgress> latest;
    };
    // The poller's read: request ID and the latest report under the lock.
    Snapshot readProgress();

    std::mutex lock;

private:
    bool cancelled = false;
    std::optional<FileProgress> latest;
    const std::function<void(const FileProgress&)> progressObserver;
};

// A SHA-256 digest as 64 lower-case hexadecimal digits.
std::string hexString(const std::array<std::uint8_t, 32>& digest);
std::string hexString(const std::uint8_t* bytes, std::size_t count);

} // namespace usbmelodrift
