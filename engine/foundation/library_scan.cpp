#include "engine/foundation/library_scan.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include <sys/stat.h>

#include "engine/foundation/core_failure.hpp"
#include "engine/foundation/file_names.hpp"
#include "engine/foundation/fingerprint.hpp"
#include "engine/foundation/safe_directory.hpp"
#include "engine/foundation/tag_reader.hpp"
#include "engine/foundation/unicode_text.hpp"

namespace usbmelodrift {
namespace {

constexpr std::array<std::string_view, 5> systemMetadataNames = {
    ".DS_Store", ".Spotlight-V100", ".Trashes", ".fseventsd", "__MACOSX"};

bool isSystemMetadata(std::string_view name) {
    return name.starts_with("._") ||
           std::find(systemMetadataNames.begin(), systemMetadataNames.end(), name) !=
               systemMetadataNames.end();
}

// The running state of one scan, shared by every level of the walk.
struct Walk {
    const SafeDirectory& root;
    OperationContext& context;
    const ScanLimits& limits;
    std::vector<std::string> warnings;
    std::int64_t skippedMetadata = 0;
    std::vector<Track> tracks;

    // Past the cap a warning is dropped without a trace.
    void warn(std::string text) {
        if (warnings.size() < limits.maximumWarnings) warnings.push_back(std::move(text));
    }

    std::string absolutePath(const std::string& relativePath) const {
        const std::string& base = root.path();
        // The root "/" already ends with the separator.
        if (!base.empty() && base.back() == '/') return base + relativePath;
        return base + "/" + relativePath;
    }

    void addTrack(const SafeDirectory& folder, const std::string& name,
                  const std::string& relativePath) {
        if (tracks.size() >= limits.maximumTracks)
            throw CoreFailure("The library exceeds 100,000 audio files.");
        const SafeFD file = folder.openFile(name);
        const struct stat info = file.status();
        const std::string extension = lowerCasedExtension(name);
        const AudioMetadata metadata = readAudioMetadata(file.raw(), extension);
        if (!metadata.readable)
            warn("macOS could not read tags or duration: " + relativePath +
                 ". The file is still available for sorting and copying.");

        Track track;
        track.id = sha256Hex(std::string_view(relativePath));
        track.path = absolutePath(relativePath);
        track.relativePath = relativePath;
        track.fileName = name;
        track.fileExtension = extension;
        track.sizeBytes = info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
        track.title = metadata.title;
        track.artist = metadata.artist;
        track.album = metadata.album;
        track.trackNumber = metadata.track;
        track.discNumber = metadata.disc;
        track.durationSeconds = metadata.duration;
        tracks.push_back(std::move(track));
    }

    void visitEntry(const SafeDirectory& folder, const std::string& name,
                    const std::string& relativePath, std::int64_t depth) {
        const std::optional<struct stat> info = folder.statEntry(name);
        if (!info) {
            warn("A file disappeared: " + relativePath);
            return;
        }
        const mode_t kind = info->st_mode & S_IFMT;
        if (kind == S_IFLNK) {
            warn("Skipped symbolic link: " + relativePath);
        } else if (kind == S_IFDIR) {
            const SafeDirectory child = folder.openDirectory(name);
            walkFolder(child, relativePath, depth + 1);
        } else if (kind == S_IFREG) {
            if (supportedAudioExtensions().count(lowerCasedExtension(name)) == 0) return;
            addTrack(folder, name, relativePath);
        }
        // Devices, pipes and sockets are passed over.
    }

    void walkFolder(const SafeDirectory& folder, const std::string& relativePath,
                    std::int64_t depth) {
        context.checkCancelled();
        if (depth > limits.maximumDepth) {
            warn("Skipped folders deeper than 64 levels: " + relativePath);
            return;
        }
        const std::vector<std::string> names = folder.list();
        for (const std::string& name : names) {
            context.checkCancelled();
            if (scopeMarkerNames().count(lowerCased(name)) != 0) continue;
            if (isSystemMetadata(name)) {
                ++skippedMetadata;
                continue;
            }
            const std::string entryPath = relativePath.empty() ? name : relativePath + "/" + name;
            try {
                visitEntry(folder, name, entryPath, depth);
            } catch (const CoreFailure& failure) {
                context.checkCancelled();
                if (tracks.size() >= limits.maximumTracks) throw;
                warn("Skipped " + entryPath + ": " + failure.message);
            }
        }
    }
};

// The UTF-8 bytes of NFC text order like its scalar values, so both keys compare as
// bytes. Two paths equal after lower-casing compare like the listing compares names:
// NFC first, then the bytes as stored.
struct SortEntry {
    std::string key;       // NFC of the lower-cased path
    std::string composed;  // NFC of the path
    std::size_t index;
};

void sortTracks(std::vector<Track>& tracks) {
    std::vector<SortEntry> order;
    order.reserve(tracks.size());
    for (std::size_t i = 0; i < tracks.size(); ++i)
        order.push_back({nfc(lowerCased(tracks[i].relativePath)), nfc(tracks[i].relativePath), i});
    std::sort(order.begin(), order.end(), [&](const SortEntry& a, const SortEntry& b) {
        if (a.key != b.key) return a.key < b.key;
        if (a.composed != b.composed) return a.composed < b.composed;
        return tracks[a.index].relativePath < tracks[b.index].relativePath;
    });
    std::vector<Track> sorted;
    sorted.reserve(tracks.size());
    for (const SortEntry& entry : order) sorted.push_back(std::move(tracks[entry.index]));
    tracks = std::move(sorted);
}

} // namespace

ScanResult scanLibrary(const std::string& rootPath, OperationContext& context,
                       const ScanLimits& limits) {
    const SafeDirectory root(rootPath);
    Walk walk{root, context, limits, {}, 0, {}};
    walk.warnings.emplace_back(scanNoticeWarning);
    walk.walkFolder(root, "", 0);
    sortTracks(walk.tracks);
    return ScanResult{root.path(), std::move(walk.tracks), walk.skippedMetadata,
                      std::move(walk.warnings)};
}

ScanResult scanLibrary(const std::string& rootPath, OperationContext& context) {
    return scanLibrary(rootPath, context, ScanLimits{});
}

} // namespace usbmelodrift
