#pragma once

#include <exception>
#include <string>
#include <utility>

namespace usbmelodrift {

// The one failure type of the engine. Its message is either a complete English
// sentence or an "area:reason" key; the description is the message itself.
struct CoreFailure : std::exception {
    std::string message;

    explicit CoreFailure(std::string text) : message(std::move(text)) {}
    const char* what() const noexcept override { return message.c_str(); }
};

} // namespace usbmelodrift
