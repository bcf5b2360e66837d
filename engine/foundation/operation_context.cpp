/*
 * Lets one thread run an operation while others ask it to stop or read its progress. A stop
 * request only sets a flag, which takes effect when checkCancelled is next called and throws.
 */
#include "engine/foundation/operation_context.hpp"

#include "engine/foundation/core_failure.hpp"

namespace usbmelodrift {

OperationContext::OperationContext(std::string id,
                                   std::function<void(const FileProgress&)> observer)
    : requestID(std::move(id)), progressObserver(std::move(observer)) {}

void OperationContext::checkCancelled() {
    bool stop;
    {
        std::lock_guard guard(lock);
        stop = cancelled;
    }
    if (stop) throw CoreFailure("operation:cancelled");
}

void OperationContext::publish(const FileProgress& progress) {
    {
        std::lock_guard guard(lock);
        latest = progress;
    }
    // An empty observer is skipped, since calling an empty std::function throws. The mutex is not
    // recursive, so an observer that calls isCancelled or readProgress would deadlock if it were
    // still held.
    if (progressObserver) progressObserver(progress);
}

void OperationContext::markCancelled() {
    std::lock_guard guard(lock);
    cancelled = true;
}

bool OperationContext::isCancelled() {
    std::lock_guard guard(lock);
    return cancelled;
}

OperationContext::Snapshot OperationContext::readProgress() {
    std::lock_guard guard(lock);
    // Both values are copied, so a later publish does not change a snapshot already taken.
    return Snapshot{requestID, latest};
}

std::string hexString(const std::uint8_t* bytes, std::size_t count) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        // The high four bits come first: 0xA5 gives "a5".
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0f]);
    }
    return text;
}

std::string hexString(const std::array<std::uint8_t, 32>& digest) {
    return hexString(digest.data(), digest.size());
}

} // namespace usbmelodrift
