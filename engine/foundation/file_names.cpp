#include "engine/foundation/file_names.hpp"

#include "engine/foundation/unicode_text.hpp"

namespace usbmelodrift {

NameSplit splitFileName(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    // A leading full stop marks a hidden name, not an extension; a trailing one
    // leaves no extension to split off.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) {
        return {std::string(name), std::string()};
    }
    return {std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
}

std::string lowerCasedExtension(std::string_view name) {
    return lowerCased(splitFileName(name).extension);
}

const std::set<std::string>& supportedAudioExtensions() {
    static const std::set<std::string> extensions{"mp3", "flac", "m4a", "aac", "wav", "ogg",
                                                  "opus", "wma", "aiff", "aif", "ape", "alac"};
    return extensions;
}

const std::set<std::string>& scopeMarkerNames() {
    static const std::set<std::string> names{".usb-melodrift-maintenance", ".usb-melodrift"};
    return names;
}

} // namespace usbmelodrift
