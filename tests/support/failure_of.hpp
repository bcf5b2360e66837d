#pragma once

// The failure message of an engine call, for tests that pin the exact text.

#include <string>
#include <utility>

#include "engine/foundation/core_failure.hpp"

namespace usbmelodrift::testing {

// Runs `action` and gives "" for success or the CoreFailure's message.
template <class Action>
std::string failureOf(Action&& action) {
    try {
        std::forward<Action>(action)();
    } catch (const CoreFailure& failure) {
        return failure.message;
    }
    return "";
}

} // namespace usbmelodrift::testing
