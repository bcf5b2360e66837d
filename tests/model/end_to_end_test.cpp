// Every user flow through the model with the real engine, on temp folders that a
// test volume policy accepts as a USB drive: scan, sort, move, rename preview and
// apply, journal state, restore, copy review and copy, tones, heard order, and the
// player rule stored in a temp history file.

#include <algorithm>
#include <filesystem>
#include <memory>

#include <QFile>

#include "model/model_fixture.hpp"
#include "support/test_volume_policy.hpp"
#include "support_qt/music_files.hpp"

using namespace usbmelodrift;
using namespace usbmelodrift::testsupport;
namespace fs = std::filesystem;
using usbmelodrift::testing::readFile;
using usbmelodrift::testing::writeFile;

namespace {

class EndToEndTest : public ModelTest {
protected:
    EndToEndTest()
        : policy(std::make_shared<TestVolumePolicy>(volume.path())),
          door(policy, std::string(USBMELODRIFT_SOURCE_DIR "/resources/Diagnostic")) {
        policy->drive.volumeId = std::string("macos:volume:") + stickUUID;
        writeFile(volume / "music/a.mp3", taggedMP3({{"TIT2", "Bravo"}, {"TRCK", "3"}}));
        writeFile(volume / "music/b.mp3", taggedMP3({{"TIT2", "Charlie"}, {"TRCK", "1"}}));
        writeFile(volume / "music/c.mp3", taggedMP3({{"TIT2", "Alpha"}, {"TRCK", "2"}}));
        fs::create_directories(volume / "stick");
        model.reset();
        engine.reset();
        model = std::make_unique<AppModel>(testServices(settings, historyPath, picker,
                                                        std::make_shared<NativeEngineClient>(door),
                                                        std::chrono::milliseconds(20)));
    }

    void expectIdleWithoutFailure() {
        waitIdle();
        ASSERT_TRUE(model->failure().isEmpty()) << model->failure().toStdString();
    }

    usbmelodrift::testing::ScratchFolder volume;
    std::shared_ptr<TestVolumePolicy> policy;
    NativeEngine door;
};

TEST_F(EndToEndTest, EveryUserFlowWithTheRealEngine) {
    const std::string music = volume / "music";
    const QString root = QString::fromStdString(volume.path());

    // Scan: on the test drive, whose root the user grants once.
    picker->answers = {root};
    model->readSource(QString::fromStdString(music));
    expectIdleWithoutFailure();
    ASSERT_EQ(fileNamesOf(model->tracks()), (std::vector<std::string>{"a.mp3", "b.mp3", "c.mp3"}));
    EXPECT_EQ(model->selectedIDs().size(), 3u);
    ASSERT_TRUE(model->sourceUSB().has_value());
    ASSERT_TRUE(model->maintenanceStatus().has_value());
    EXPECT_EQ(model->maintenanceStatus()->state, "none");
    EXPECT_EQ(model->tracks()[0].title, "Bravo");

    // Sort by title, then move the last track to the top.
    model->sortBy("title");
    expectIdleWithoutFailure();
    EXPECT_EQ(fileNamesOf(model->tracks()), (std::vector<std::string>{"c.mp3", "a.mp3", "b.mp3"}));
    model->moveTrack(QString::fromStdString(model->tracks()[2].id), 1);
    expectIdleWithoutFailure();
    EXPECT_EQ(fileNamesOf(model->tracks()), (std::vector<std::string>{"b.mp3", "c.mp3", "a.mp3"}));
    EXPECT_EQ(model->sortRule(), "manual");

    // Rename in place: preview, review, apply; the library is read again.
    ASSERT_TRUE(model->canStartMaintenance());
    model->startMaintenancePreview();
    expectIdleWithoutFailure();
    ASSERT_TRUE(model->maintenancePlan().has_value());
    EXPECT_EQ(model->page(), AppPage::reviewMaintenance);
    model->applyMaintenance();
    expectIdleWithoutFailure();
    EXPECT_EQ(model->page(), AppPage::library);
    EXPECT_EQ(model->message(), text("maintenance.saved", {{"count", "3"}}));
    const std::vector<std::string> renamed = listing(music);
    ASSERT_EQ(renamed.size(), 3u);
    EXPECT_EQ(readFile(music + "/" + renamed[0]), taggedMP3({{"TIT2", "Charlie"}, {"TRCK", "1"}})); // b.mp3 now first
    EXPECT_EQ(fileNamesOf(model->tracks()), renamed);

    // The journal state says the renaming can be undone.
    model->refreshMaintenanceStatus();
    expectIdleWithoutFailure();
    EXPECT_EQ(model->maintenanceStatus()->state, "complete");
    EXPECT_TRUE(model->maintenanceStatus()->canRestore);

    // Restore: review, confirm; the old names come back.
    model->reviewRestore();
    expectIdleWithoutFailure();
    EXPECT_EQ(model->page(), AppPage::reviewRestore);
    model->restoreMaintenance();
    expectIdleWithoutFailure();
    EXPECT_EQ(model->message(), text("maintenance.restored", {{"count", "3"}}));
    EXPECT_EQ(listing(music), (std::vector<std::string>{"a.mp3", "b.mp3", "c.mp3"}));
    EXPECT_EQ(fileNamesOf(model->tracks()), (std::vector<std::string>{"a.mp3", "b.mp3", "c.mp3"}));

    // Copy: target on the drive (already granted), review, confirm.
    model->chooseTargetFolder(QString::fromStdString(volume / "stick"));
    expectIdleWithoutFailure();
    ASSERT_EQ(model->targetPath().toStdString(), volume / "stick");
    model->setFolderName("Mix");
    model->setSelected(QString::fromStdString(model->tracks()[1].id), false);
    model->reviewCopy();
    expectIdleWithoutFailure();
    ASSERT_TRUE(model->copyPreview().has_value());
    EXPECT_EQ(model->copyPreview()->names, (QStringList{"000001_QLX_a.mp3", "000002_QLX_c.mp3"}));
    model->confirmCopy();
    expectIdleWithoutFailure();
    ASSERT_TRUE(model->copyResult().has_value());
    EXPECT_TRUE(model->copyResult()->verified);
    EXPECT_EQ(model->page(), AppPage::copy);
    EXPECT_EQ(listing(volume / "stick/Mix"),
              (std::vector<std::string>{"000001_QLX_a.mp3", "000002_QLX_c.mp3", "USB-Melodrift-manifest.json"}));
    EXPECT_EQ(readFile(volume / "stick/Mix/000002_QLX_c.mp3"), readFile(music + "/c.mp3"));

    // Tones: review, confirm; four tones in their own folder.
    model->setDiagnosticFolder("Tones");
    model->setDiagnosticInFolder(true);
    model->reviewDiagnostic();
    expectIdleWithoutFailure();
    model->confirmDiagnostic();
    expectIdleWithoutFailure();
    ASSERT_TRUE(model->diagnosticResult().has_value());
    EXPECT_EQ(model->page(), AppPage::diagnose);
    EXPECT_EQ(listing(volume / "stick/Tones"),
              (std::vector<std::string>{"01-tone.mp3", "02-tone.mp3", "03-tone.mp3", "04-tone.mp3",
                                        "USB-Melodrift-manifest.json"}));

    // The heard order reveals the rule, which is stored for this drive.
    model->setHeardSequence("3, 1, 4, 2");
    EXPECT_TRUE(model->heardSequenceValid());
    model->setPlayerName(" Car ");
    model->savePlayerRule();
    expectIdleWithoutFailure();
    ASSERT_EQ(model->devices().size(), 1);
    ASSERT_EQ(model->devices()[0].players.size(), 1);
    EXPECT_EQ(model->devices()[0].players[0].rule, "creation");
    EXPECT_EQ(model->devices()[0].players[0].name, "Car");
    const std::string history = readFile(historyPath.toStdString());
    EXPECT_NE(history.find("\"creation\""), std::string::npos) << history;
    EXPECT_NE(history.find(stickUUID), std::string::npos) << history;
    EXPECT_FALSE(door.progressSnapshot().has_value());
}

} // namespace
