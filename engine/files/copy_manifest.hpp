#pragma once

// The copy manifest "USB-Melodrift-manifest.json": written beside every copy's
// outputs, it says which files were copied and proven by read-back and whether
// the copy as a whole completed. The system writes it and never reads it back.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace usbmelodrift {

class SafeDirectory;
class SafeFD;

inline constexpr const char* kManifestFileName = "USB-Melodrift-manifest.json";

struct CopyManifest {
    struct Entry {
        std::int64_t sequence = 0;         // 1-based position in the copy
        std::string originalRelativePath;  // relative to the source folder
        std::string outputFile;            // destination name in the output folder
        std::uint64_t sizeBytes = 0;
        std::string sha256;                // 64 lower-case hex digits
    };

    std::string application = "USB Melodrift";
    std::int64_t schemaVersion = 1;
    std::string status = "incomplete"; // "incomplete" or "complete"
    bool verified = false;
    std::int64_t intendedFiles = 0;
    std::vector<Entry> files;
    std::optional<std::string> error;
    std::string note = "Copy order and filename order do not guarantee a player's playback order.";

    // The exact byte form: compact JSON, keys in declaration order, "error" only
    // when present (between "files" and "note"), "/" escaped as "\/", no newline.
    std::string encoded() const;
    // The same bytes, with `files` given as its entries' byte forms (encodedEntry)
    // joined by ","; the `files` member is not read. A copy that rewrites its
    // manifest after many files encodes each entry once this way, instead of the
    // whole list at every rewrite.
    std::string encoded(std::string_view joinedEntries) const;
    // One entry's byte form, as it stands inside "files".
    static std::string encodedEntry(const Entry& entry);
};

// Rewrites the whole manifest file: device check, seek to 0 and truncate, full
// write, then fsync of the file and of the output folder. Failures:
// "Cannot inspect the open file.", "usb_target:changed",
// "Cannot update the copy manifest.", "Cannot write file; the operation is
// incomplete.", "Could not flush file changes to the device.".
// Returns the number of bytes written.
std::size_t writeManifest(const CopyManifest& manifest, const SafeFD& file, std::int32_t device,
                          const SafeDirectory& folder);
// The same, for a manifest already encoded (CopyManifest::encoded).
std::size_t writeManifest(std::string_view encoded, const SafeFD& file, std::int32_t device,
                          const SafeDirectory& folder);

} // namespace usbmelodrift
