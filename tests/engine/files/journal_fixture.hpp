#pragma once

// Shared set-up of the maintenance journal tests: a scratch folder opened as a
// write-bound root, a fixture with two files in it, and plans made from real files.

#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "engine/files/maintenance_record.hpp"
#include "engine/foundation/fingerprint.hpp"
#include "engine/foundation/operation_context.hpp"
#include "engine/foundation/ordering.hpp"
#include "engine/foundation/safe_directory.hpp"
#include "tests/support/scratch_folder.hpp"

namespace usbmelodrift::testing {

inline constexpr const char* kToken = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";
inline constexpr const char* kVolumeID = "macos:volume:6f1c2a3b-0d4e-4f50-8a91-b2c3d4e5f607";

// The scratch folder as a validated write target: opened from "/" and bound to the
// device it lies on.
inline SafeDirectory openWriteRoot(const ScratchFolder& folder) {
    struct stat info {};
    ::stat(folder.path().c_str(), &info);
    return SafeDirectory(folder.path(), deviceNumber(info.st_dev));
}

inline std::string joinPath(const std::string& parent, const std::string& name) {
    return parent.empty() ? name : parent + "/" + name;
}

// A plan that puts the files `names` of folder `parent` (already on disk) into this
// order, fingerprinted as they are now.
inline MaintenanceRecord planFor(const SafeDirectory& root, const std::vector<std::string>& names,
                                 const std::string& parent = "Album", bool volatileIDs = false,
                                 std::optional<std::string> volumeID = std::nullopt) {
    OperationContext context("plan");
    MaintenanceRecord record;
    record.token = kToken;
    record.rootIdentity = root.fd().identity();
    record.volumeID = std::move(volumeID);
    record.volatileIDs = volatileIDs;
    for (std::size_t i = 0; i < names.size(); ++i) {
        MaintenanceRecord::Entry entry;
        entry.from = joinPath(parent, names[i]);
        entry.to = joinPath(parent, outputFileName(names[i], static_cast<std::int64_t>(i) + 1));
        entry.temporary = joinPath(parent, maintenanceTemporaryName(kToken, static_cast<std::int64_t>(i)));
        entry.undo = joinPath(parent, maintenanceUndoName(kToken, static_cast<std::int64_t>(i)));
        entry.fingerprint = Fingerprint::make(root.openFile(entry.from), true, context);
        record.entries.push_back(entry);
    }
    return record;
}

// Album/a.mp3 and Album/b.mp3 in a scratch folder opened as the write root; the
// test makes its plan into `record`.
class AlbumJournalTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder.mkdir("Album");
        folder.write("Album/a.mp3", "first file");
        folder.write("Album/b.mp3", "second file");
        root.emplace(openWriteRoot(folder));
    }

    ScratchFolder folder;
    std::optional<SafeDirectory> root;
    MaintenanceRecord record;
};

} // namespace usbmelodrift::testing
