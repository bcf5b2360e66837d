#include "engine/files/copy_manifest.hpp"

#include <unistd.h>

#include "engine/foundation/core_failure.hpp"
#include "engine/foundation/exact_json.hpp"
#include "engine/foundation/safe_directory.hpp"
#include "engine/foundation/syscalls.hpp"

namespace usbmelodrift {

namespace {

// One member of the document: "," unless it is the first, the key, ":" and the
// value, each in ExactJSON's form.
void appendMember(std::string& out, std::string_view key, const ExactJSON& value) {
    if (out.size() > 1) {
        out += ',';
    }
    appendJSONString(out, key);
    out += ':';
    value.appendTo(out);
}

} // namespace

std::string CopyManifest::encodedEntry(const Entry& entry) {
    ExactJSON::Object object;
    object.add("sequence", entry.sequence)
        .add("originalRelativePath", entry.originalRelativePath)
        .add("outputFile", entry.outputFile)
        .add("sizeBytes", entry.sizeBytes)
        .add("sha256", entry.sha256);
    return object.serialize();
}

std::string CopyManifest::encoded(std::string_view joinedEntries) const {
    // The document object is written member by member so that the entries, already
    // in their byte form, are copied in as they are.
    std::string out = "{";
    out.reserve(joinedEntries.size() + 512);
    appendMember(out, "application", application);
    appendMember(out, "schemaVersion", schemaVersion);
    appendMember(out, "status", status);
    appendMember(out, "verified", verified);
    appendMember(out, "intendedFiles", intendedFiles);
    out += ",\"files\":[";
    out += joinedEntries;
    out += ']';
    if (error) {
        appendMember(out, "error", *error);
    }
    appendMember(out, "note", note);
    out += '}';
    return out;
}

std::string CopyManifest::encoded() const {
    std::string joined;
    for (const auto& entry : files) {
        if (!joined.empty()) {
            joined += ',';
        }
        joined += encodedEntry(entry);
    }
    return encoded(joined);
}

namespace {

// Everything of a rewrite after the device check.
std::size_t replaceContent(std::string_view bytes, const SafeFD& file, std::int32_t device,
                           const SafeDirectory& folder) {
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

} // namespace

std::size_t writeManifest(const CopyManifest& manifest, const SafeFD& file, std::int32_t device,
                          const SafeDirectory& folder) {
    file.requireDevice(device);
    return replaceContent(manifest.encoded(), file, device, folder);
}

std::size_t writeManifest(std::string_view encoded, const SafeFD& file, std::int32_t device,
                          const SafeDirectory& folder) {
    file.requireDevice(device);
    return replaceContent(encoded, file, device, folder);
}

} // namespace usbmelodrift
