#include "engine/files/copy_manifest.hpp"

#include <unistd.h>

#include "engine/foundation/core_failure.hpp"
#include "engine/foundation/exact_json.hpp"
#include "engine/foundation/safe_directory.hpp"
#include "engine/foundation/syscalls.hpp"

namespace usbmelodrift {

std::string CopyManifest::encoded() const {
    ExactJSON::Array entries;
    for (const auto& entry : files) {
        ExactJSON::Object object;
        object.add("sequence", entry.sequence)
            .add("originalRelativePath", entry.originalRelativePath)
            .add("outputFile", entry.outputFile)
            .add("sizeBytes", entry.sizeBytes)
            .add("sha256", entry.sha256);
        entries.add(std::move(object));
    }
    ExactJSON::Object document;
    document.add("application", application)
        .add("schemaVersion", schemaVersion)
        .add("status", status)
        .add("verified", verified)
        .add("intendedFiles", intendedFiles)
        .add("files", std::move(entries));
    if (error) {
        document.add("error", *error);
    }
    document.add("note", note);
    return document.serialize();
}

std::size_t writeManifest(const CopyManifest& manifest, const SafeFD& file, std::int32_t device,
                          const SafeDirectory& folder) {
    file.requireDevice(device);
    const std::string bytes = manifest.encoded();
    // Truncate before writing so a shorter text leaves nothing of the longer one.
    if (sys::lseek(file.raw(), 0, SEEK_SET) < 0 || sys::ftruncate(file.raw(), 0) != 0) {
        throw CoreFailure("Cannot update the copy manifest.");
    }
    file.writeAll(bytes, device);
    if (sys::fsync(file.raw()) != 0 || sys::fsync(folder.fd().raw()) != 0) {
        throw CoreFailure("Could not flush file changes to the device.");
    }
    return bytes.size();
}

} // namespace usbmelodrift
