#pragma once

// The one file-name extension rule of the engine, used by the scan, the
// selection check, the journal's record validation and the destination names.

#include <set>
#include <string>
#include <string_view>

namespace usbmelodrift {

struct NameSplit {
    std::string stem;
    std::string extension; // without the dot, letter case as written
};

// Splits a file name at its last full stop: "Song.Name.MP3" -> {"Song.Name", "MP3"}.
// No extension (the stem is the whole name) when the name has no full stop,
// when its only full stop is the first character (".hidden", ".mp3"), or when
// it ends with a full stop ("name.", ".", ".."). The text is one name: a "/"
// inside it is not a path separator and stays in the stem or extension.
NameSplit splitFileName(std::string_view name);

// The extension of splitFileName, lower-cased with the full Unicode mapping.
std::string lowerCasedExtension(std::string_view name);

// The twelve lower-case audio extensions the engine accepts. Built once,
// thread-safe, never changed.
const std::set<std::string>& supportedAudioExtensions();

// The two reserved marker folder names (".usb-melodrift-maintenance",
// ".usb-melodrift"). Built once, thread-safe, never changed.
const std::set<std::string>& scopeMarkerNames();

} // namespace usbmelodrift
