#pragma once

// Track order (sort rules, natural comparison, moving one track) and the file
// names tracks receive on the volume. Pure functions; failures throw CoreFailure.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/records.hpp"

namespace usbmelodrift {

// Rule "filename", "title", "track" or "manual" (exact letter case); "manual"
// returns the list unchanged. Fails with "Invalid sorting rule.".
std::vector<Track> sortTracks(std::vector<Track> tracks, const std::string& rule);

// Moves the first track with the id to the 1-based position. Fails with
// "ordering:invalidPosition" (checked first) or "ordering:missingTrack".
std::vector<Track> moveTrack(std::vector<Track> tracks, const std::string& id, std::int64_t position);

// One OutputName per track, in list order; numbered by 1-based list position.
std::vector<OutputName> outputNames(const std::vector<Track>& tracks, bool numbered);

// The destination file name for a source file name and an optional 1-based
// position (which gives the "%06d_QLX_" prefix). Never fails; the result may
// start with "_" when the plain name is invalid or reserved, and callers that
// create files validate it themselves.
std::string outputFileName(std::string_view name, std::optional<std::int64_t> index);

// Fails with "Invalid destination filename: " + name or
// "Reserved destination filename: " + name. Text that is not well-formed UTF-8
// is invalid.
void validateDestinationFilename(std::string_view name);

// Case-insensitive comparison reading ASCII digit runs as numbers: -1, 0 or 1.
int naturalCompare(std::string_view a, std::string_view b);

// The comparator of sortTracks for rule "filename", "title" or "track": true
// when track a (at input position positionA) goes before track b.
bool trackPrecedes(const Track& a, std::size_t positionA, const Track& b, std::size_t positionB,
                   std::string_view rule);

// True when any scalar is below U+0020 or one of < > : " / \ | ? *.
bool containsForbiddenFilenameCharacter(std::string_view name);

// The scalar as UTF-8, or "_" when it is a forbidden filename character.
std::string sanitizedFilenameScalar(char32_t scalar);

// The "%06d_QLX_" prefix of a 1-based position.
std::string positionPrefix(std::int64_t position);

} // namespace usbmelodrift
