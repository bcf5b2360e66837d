// The verified copy on a real exFAT file system through exfat-fuse, where a folder
// lists its entries in the order they were written, as a player that follows the
// directory sees them. Needs root, loop devices and FUSE; skips with a message
// elsewhere.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <dirent.h>
#include <gtest/gtest.h>

#include "engine/files/file_engine.hpp"
#include "engine/foundation/core_failure.hpp"
#include "engine/foundation/operation_context.hpp"
#include "tests/support/exfat_volume.hpp"
#include "tests/support/scratch_folder.hpp"
#include "tests/support/test_volume_policy.hpp"

namespace usbmelodrift {
namespace {

// Bytes that differ from file to file and from chunk to chunk.
std::string content(const std::string& name, std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + name[0]) % 253);
    return bytes;
}

// The entry names of a folder, sorted.
std::vector<std::string> entryNames(const std::string& folder) {
    std::vector<std::string> names;
    DIR* stream = ::opendir(folder.c_str());
    if (stream == nullptr) return names;
    while (const dirent* entry = ::readdir(stream)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(stream);
    std::sort(names.begin(), names.end());
    return names;
}

// Where an ASCII name's first exFAT name entry (UTF-16LE, 15 characters to an entry)
// lies in the volume's image, or npos. The entries of one small folder lie in one
// cluster in their directory order; exfat-fuse lists them in an order of its own.
std::size_t nameEntryOffset(const std::string& image, const std::string& name) {
    std::string utf16;
    for (const char c : name.substr(0, 15)) {
        utf16 += c;
        utf16 += '\0';
    }
    return image.find(utf16);
}

// A copy cancelled in the middle of its fourth file, the largest: that file is gone,
// and the three before it stay, listed by the folder in the order they were written.
TEST(VerifiedCopyOnExfat, ACancelledCopyKeepsTheWrittenFilesInDirectoryOrder) {
    testing::ExfatVolume stick;
    const std::string reason = stick.prepare(16);
    if (!reason.empty()) GTEST_SKIP() << "exFAT integration test skipped: " << reason;
    testing::ScratchFolder music;
    // Names whose order by name is not their copy order.
    const std::vector<std::string> names{"c.mp3", "a.mp3", "d.mp3", "b.mp3", "e.mp3"};
    std::vector<std::string> paths;
    for (const std::string& name : names) {
        const std::size_t size = name == "b.mp3" ? 4 * 262144 : 3000;
        testing::writeFile(music.path() + "/" + name, content(name, size));
        paths.push_back(music.path() + "/" + name);
    }
    FileEngine engine(std::make_shared<testsupport::TestVolumePolicy>(stick.mountPoint), std::nullopt);
    OperationContext context("exfat");
    engine.copyHooks.afterChunk = [&](std::size_t k, std::uint64_t offset) {
        if (k == 3 && offset == 2 * 262144) context.markCancelled();
    };
    try {
        engine.prepare(CopyArguments{music.path(), stick.mountPoint, "Copy", paths, false}, context);
        ADD_FAILURE() << "the copy was not cancelled";
    } catch (const CoreFailure& failure) {
        EXPECT_EQ(failure.message, "operation:cancelled");
    }
    const std::string copy = stick.mountPoint + "/Copy";
    EXPECT_EQ(entryNames(copy), (std::vector<std::string>{"USB-Melodrift-manifest.json", "a.mp3", "c.mp3", "d.mp3"}));
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(testing::readFile(copy + "/" + names[i]), content(names[i], 3000)) << names[i];
    }
    const std::string manifest = testing::readFile(copy + "/USB-Melodrift-manifest.json");
    EXPECT_NE(manifest.find(R"("sequence":3,"originalRelativePath":"d.mp3")"), std::string::npos) << manifest;
    EXPECT_EQ(manifest.find(R"("sequence":4,)"), std::string::npos) << manifest;

    // On the volume itself the entries stand in the order they were written.
    stick.unmount();
    const std::string image = testing::readFile(stick.image);
    std::vector<std::size_t> offsets;
    for (const std::string name : {"USB-Melodrift-manifest.json", "c.mp3", "a.mp3", "d.mp3"}) {
        offsets.push_back(nameEntryOffset(image, name));
        EXPECT_NE(offsets.back(), std::string::npos) << name;
    }
    EXPECT_TRUE(std::is_sorted(offsets.begin(), offsets.end()));
}

} // namespace
} // namespace usbmelodrift
