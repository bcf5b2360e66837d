/*
 * Runs FileEngine::diagnostic on the bundled tone files, writing into a scratch folder that a test
 * policy presents as the volume. The fixture's run() gathers progress reports and the result, and
 * returns the failure message or an empty string. The tests follow the copy from locating the
 * resource folder to the manifest, the verification order and the tags of the written files, and
 * check that refused runs leave the volume's entries as they were.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/files/file_engine.hpp"
#include "engine/foundation/core_failure.hpp"
#include "engine/foundation/operation_context.hpp"
#include "engine/foundation/ordering.hpp"
#include "engine/foundation/safe_directory.hpp"
#include "engine/foundation/tag_reader.hpp"
#include "support/scratch_folder.hpp"
#include "support/test_volume_policy.hpp"

namespace usbmelodrift {
namespace {

using testing::readFile;
using testing::ScratchFolder;
using testsupport::TestVolumePolicy;
namespace fs = std::filesystem;

class ToneCopy : public ::testing::Test {
protected:
    // Each call gets a fresh context, but progress keeps growing across calls and result is
    // assigned only on success. After a failure, result still holds the value of an earlier run,
    // so check the returned string first.
    std::string run(FileEngine& engine, const DiagnosticArguments& args) {
        OperationContext context("tones", [this](const FileProgress& p) { progress.push_back(p); });
        try {
            result = engine.diagnostic(args, context);
            return "";
        } catch (const CoreFailure& failure) {
            return failure.message;
        }
    }

    ScratchFolder volume;
    // Must be declared after volume, because members are initialised in declaration order and this
    // one uses its path. The pointer is shared with the engine so that a test can read the call
    // counter afterwards.
    std::shared_ptr<TestVolumePolicy> policy = std::make_shared<TestVolumePolicy>(volume.path());
    std::vector<FileProgress> progress;
    PrepareResult result;
};

TEST_F(ToneCopy, DefaultDiagnosticRootIsTheResolvedResourceFolder) {
    const auto root = defaultDiagnosticRoot();
    ASSERT_TRUE(root.has_value());
    // canonical resolves symlinks and throws if the folder does not exist, so the expected value
    // is itself a real, resolved path.
    EXPECT_EQ(*root, fs::canonical(std::string(USBMELODRIFT_SOURCE_DIR) + "/resources/Diagnostic").string());
}

TEST_F(ToneCopy, WithoutAResourceFolderNothingIsTouched) {
    FileEngine engine(policy, std::nullopt);
    EXPECT_EQ(run(engine, {volume.path(), "Tones"}), "The bundled diagnostic audio is missing.");
    // No validation call and an empty volume show that the missing resource folder is noticed
    // before the policy is consulted or "Tones" is created.
    EXPECT_EQ(policy->validateCalls, 0);
    EXPECT_TRUE(fs::is_empty(volume.path()));
}

TEST_F(ToneCopy, WritesTheTonesInOrder3142AndTheirTagsDecodeTheFourRules) {
    FileEngine engine(policy, defaultDiagnosticRoot());
    // An empty folder name writes straight into the volume. The second pass then succeeds beside
    // those files because its names go into the subfolder "Tones".
    for (const std::string folder : {"", "Tones"}) {
        SCOPED_TRACE(folder);
        // Without this, the second pass would see eight verified names instead of four.
        progress.clear();
        ASSERT_EQ(run(engine, {volume.path(), folder}), "");
        const std::string output = folder.empty() ? volume.path() : volume / folder;
        EXPECT_EQ(result.outputPath, output);
        EXPECT_EQ(result.filesCopied, 4);
        EXPECT_TRUE(result.verified);

        const std::string manifest = readFile(output + "/USB-Melodrift-manifest.json");
        std::size_t at = 0;
        const char* order[] = {"03-tone.mp3", "01-tone.mp3", "04-tone.mp3", "02-tone.mp3"};
        for (int i = 0; i < 4; ++i) {
            // The text stops before the closing brace, so further fields may follow. The first one
            // looked for is sequence 1 with 03-tone.mp3 as both source and output name.
            const std::string entry = "{\"sequence\":" + std::to_string(i + 1) +
                                      ",\"originalRelativePath\":\"" + order[i] +
                                      "\",\"outputFile\":\"" + order[i] + "\"";
            const auto found = manifest.find(entry, at);
            ASSERT_NE(found, std::string::npos) << manifest;
            // The next search starts here, so the entries must also appear in the file in sequence
            // order.
            at = found;
        }
        EXPECT_NE(manifest.find(R"("status":"complete","verified":true,"intendedFiles":4)"), std::string::npos);
        std::vector<std::string> verified;
        for (const auto& p : progress) {
            EXPECT_EQ(p.totalFiles, 4);
            if (p.phase == "verifying") verified.push_back(p.currentFile);
        }
        // Equality requires exactly one "verifying" report per file, in copy order.
        EXPECT_EQ(verified, std::vector<std::string>(std::begin(order), std::end(order)));
    }

    // Heard order under each rule, decoded from the copies' own tags.
    struct Tone {
        int number;
        AudioMetadata tags;
    };
    std::vector<Tone> tones;
    const SafeDirectory folder(volume / "Tones");
    for (int n = 1; n <= 4; ++n) {
        const SafeFD fd = folder.openFile("0" + std::to_string(n) + "-tone.mp3");
        tones.push_back({n, readAudioMetadata(fd.raw(), "mp3")});
        // Fatal, because the comparisons below dereference both optionals.
        ASSERT_TRUE(tones.back().tags.title && tones.back().tags.track);
        EXPECT_TRUE(tones.back().tags.readable);
        // The fallbacks make a missing duration fail: 0 is not above 1.0, and 9 is not below 2.5.
        EXPECT_GT(tones.back().tags.duration.value_or(0), 1.0);
        EXPECT_LT(tones.back().tags.duration.value_or(9), 2.5);
    }
    // Sorts a copy by the given rule and joins the tone numbers, so every rule starts from the
    // same list.
    const auto heard = [&](auto less) {
        auto sorted = tones;
        std::sort(sorted.begin(), sorted.end(), less);
        std::string order;
        for (const auto& t : sorted) order += std::to_string(t.number);
        return order;
    };
    // Together with copy order 3142 and file name order 1234, titles give 2413 and track numbers
    // 4321. Each order starts with a different tone, so the first one heard already tells the
    // rules apart.
    EXPECT_EQ(heard([](const Tone& a, const Tone& b) { return naturalCompare(*a.tags.title, *b.tags.title) < 0; }), "2413");
    EXPECT_EQ(heard([](const Tone& a, const Tone& b) { return *a.tags.track < *b.tags.track; }), "4321");
}

TEST_F(ToneCopy, ASecondRunIntoTheSameTargetIsRefusedBeforeWriting) {
    FileEngine engine(policy, defaultDiagnosticRoot());
    const char* exists = "The destination already contains an output name. Existing files will not be replaced.";
    for (const std::string folder : {"", "Tones"}) {
        ASSERT_EQ(run(engine, {volume.path(), folder}), "");
        // Counts the direct entries of the volume, not those inside "Tones".
        const auto before = std::distance(fs::directory_iterator(volume.path()), fs::directory_iterator());
        EXPECT_EQ(run(engine, {volume.path(), folder}), exists);
        EXPECT_EQ(std::distance(fs::directory_iterator(volume.path()), fs::directory_iterator()), before);
    }
}

TEST_F(ToneCopy, AMissingToneFailsWhilePlanning) {
    ScratchFolder resources;
    // Tone 03 is left out. The volume staying empty shows that the sources are checked before the
    // target folder is made.
    for (const char* name : {"01-tone.mp3", "02-tone.mp3", "04-tone.mp3"}) {
        fs::copy_file(*defaultDiagnosticRoot() + "/" + name, resources / name);
    }
    FileEngine engine(policy, resources.path());
    EXPECT_TRUE(run(engine, {volume.path(), "Tones"}).starts_with("File access failed: "));
    EXPECT_TRUE(fs::is_empty(volume.path()));
}

} // namespace
} // namespace usbmelodrift
