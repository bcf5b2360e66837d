/*
 * Value types with public fields that check nothing themselves: what a scan or a drive reports,
 * progress and results of long jobs, and the argument bundles of single operations. An optional
 * member stands for a JSON key that may be left out; the rest start as zero, false or empty, but
 * their keys are required when decoding. Most types compare member by member through a defaulted
 * operator==, while Track pairs a handwritten one with TrackHash.
 */
#pragma once

// The plain records that the engine and the application model exchange as JSON.
// Their JSON coding lives in records_json.hpp.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace usbmelodrift {

// A new field must also go into operator==, TrackHash, toJSON and decode; the compiler does not
// point out a place that was forgotten.
struct Track {
    std::string id;
    std::string path;
    std::string relativePath;
    std::string fileName;
    std::string fileExtension; // JSON key "extension", coded last
    std::uint64_t sizeBytes = 0;
    std::optional<std::string> title;
    std::optional<std::string> artist;
    std::optional<std::string> album;
    std::optional<std::int64_t> trackNumber;
    std::optional<std::int64_t> discNumber;
    // Any double can be held here, but JSON coding refuses NaN and infinity, and a track with a
    // NaN duration is not equal even to itself.
    std::optional<double> durationSeconds;

    // "%d:%02d" minutes and seconds, or "—" when unknown or unusable.
    std::string durationText() const;
};
bool operator==(const Track& a, const Track& b);
// The hasher for unordered containers keyed by Track, consistent with operator== above.
struct TrackHash {
    std::size_t operator()(const Track& track) const;
};

// Equality depends on order: the same tracks or warnings in another sequence make a different
// result.
struct ScanResult {
    std::string rootPath;
    std::vector<Track> tracks;
    std::int64_t skippedMetadata = 0;
    std::vector<std::string> warnings;

    bool operator==(const ScanResult&) const = default;
};

struct Drive {
    std::string name;
    std::string mountPoint;
    std::string fileSystem;
    std::uint64_t totalBytes = 0;
    std::uint64_t availableBytes = 0;
    bool removable = false;
    // Kept and coded exactly as given; normalizedVolumeId derives the checked form without
    // changing it.
    std::optional<std::string> volumeId;
    std::optional<std::string> volumeSerial;

    // "macos:volume:" + lower-case UUID, or absent for a missing, malformed or all-zero id.
    std::optional<std::string> normalizedVolumeId() const;

    bool operator==(const Drive&) const = default;
};

// A UUID in its 36-character text form: 8-4-4-4-12 hexadecimal digits of either case.
bool isUUIDText(std::string_view text);

struct FileProgress {
    // "copying", "verifying", "renaming", "restoring", or "scanning" (no total: the
    // audio files found so far, and the folder being read as the current file)
    std::string phase;
    std::int64_t completedFiles = 0;
    std::int64_t totalFiles = 0;
    std::uint64_t copiedBytes = 0;
    std::string currentFile;

    bool operator==(const FileProgress&) const = default;
};

struct PrepareResult {
    std::string outputPath;
    std::int64_t filesCopied = 0;
    std::uint64_t bytesCopied = 0;
    bool verified = false;
    std::string manifestPath;
    std::vector<std::string> warnings;

    bool operator==(const PrepareResult&) const = default;
};

struct OutputName {
    std::string id;
    std::string sourcePath;
    std::string fileName;

    bool operator==(const OutputName&) const = default;
};

struct MaintenanceStatus {
    std::string state;
    bool canRestore = false;
    // Optional here, so its key is left out when there is no path, while the recordPath of
    // MaintenanceResult is always coded.
    std::optional<std::string> recordPath;

    bool operator==(const MaintenanceStatus&) const = default;
};

struct MaintenanceEntry {
    std::string fromPath;
    std::string toPath;

    bool operator==(const MaintenanceEntry&) const = default;
};

struct MaintenancePlan {
    std::string token;
    std::string sourceRoot;
    // Coded separately from `entries`; neither direction of the JSON coding derives one from the
    // other.
    std::int64_t changedFiles = 0;
    std::vector<MaintenanceEntry> entries;

    bool operator==(const MaintenancePlan&) const = default;
};

struct MaintenanceResult {
    std::string sourceRoot;
    std::int64_t filesRenamed = 0;
    bool verified = false;
    std::string recordPath;

    bool operator==(const MaintenanceResult&) const = default;
};

struct CopyArguments {
    std::string sourceRoot;
    std::string targetPath;
    std::string folderName;
    // A list whose order and duplicates survive JSON coding and count in comparisons.
    std::vector<std::string> trackPaths;
    bool numberedNames = false;

    bool operator==(const CopyArguments&) const = default;
};

struct DiagnosticArguments {
    std::string targetPath;
    std::string folderName;

    bool operator==(const DiagnosticArguments&) const = default;
};

struct SortArguments {
    std::vector<Track> tracks;
    // Any text is accepted in the record and in its JSON form; sortTracks is what refuses an
    // unknown rule.
    std::string rule;

    bool operator==(const SortArguments&) const = default;
};

struct MoveArguments {
    std::vector<Track> tracks;
    std::string id;
    // moveTrack counts from 1, so the default 0 names no place in the list and a caller has to set
    // it.
    std::int64_t position = 0;

    bool operator==(const MoveArguments&) const = default;
};

struct OutputArguments {
    std::vector<Track> tracks;
    bool numberedNames = false;

    bool operator==(const OutputArguments&) const = default;
};

struct MaintenanceArguments {
    std::string sourceRoot;
    std::vector<std::string> trackPaths;

    bool operator==(const MaintenanceArguments&) const = default;
};

struct ApplyArguments {
    std::string token;

    bool operator==(const ApplyArguments&) const = default;
};

struct SourceArguments {
    std::string sourceRoot;

    bool operator==(const SourceArguments&) const = default;
};

struct PathArguments {
    std::string path;

    bool operator==(const PathArguments&) const = default;
};

// Stands for an operation without arguments. It is written as an empty object, and two instances
// are always equal.
struct EmptyArguments {
    bool operator==(const EmptyArguments&) const = default;
};

} // namespace usbmelodrift
