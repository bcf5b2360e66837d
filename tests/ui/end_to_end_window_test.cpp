// The real window over the real engine, on temp folders that a test volume policy
// accepts as a USB drive: choose a music folder, sort by title, move a track,
// review and apply a renaming, restore it, review and run a copy, write the tones,
// enter the heard order, save the player rule and find it on the history page.
// Every step goes through the window's own controls.

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSettings>
#include <QTableView>
#include <gtest/gtest.h>

#include "app/model/app_model.hpp"
#include "app/ui/main_window.hpp"
#include "app/ui/review_pages.hpp"
#include "app/ui/root_view.hpp"
#include "app/ui/sidebar.hpp"
#include "support/scratch_folder.hpp"
#include "support/test_volume_policy.hpp"
#include "support_qt/model_services.hpp"
#include "support_qt/music_files.hpp"
#include "support_qt/scripted_engine.hpp"
#include "support_qt/scripted_folder_picker.hpp"

namespace um = usbmelodrift;
namespace ui = usbmelodrift::ui;
namespace fs = std::filesystem;
using um::AppPage;
using um::testing::readFile;
using um::testing::ScratchFolder;
using um::testing::writeFile;
using um::testsupport::listing;
using um::testsupport::spinUntil;
using um::testsupport::taggedMP3;
using um::testsupport::TestVolumePolicy;

namespace {

// Follows one user journey through the main window, the model and the native engine, with real
// files in scratch folders; only the answers of the folder picker are scripted. Each step builds
// on what the one before left behind: the sorted list is renamed, restored and copied, the copy's
// target also receives the tones, and the player rule is saved for that target's drive. Controls
// are looked up on the page currently open, so the right page must be reached first, and the model
// must be idle before its results are read.
void typeInto(QLineEdit* field, const QString& text) {
    field->selectAll();
    for (const QChar character : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(character));
        QCoreApplication::sendEvent(field, &press);
    }
}

// Takes the cell's place from the view's layout, so the row must be laid out and on screen. The
// events go to the viewport, where item views receive the mouse; the release reports no button as
// still held.
void clickCell(QTableView* view, const QModelIndex& index) {
    const QPoint at = view->visualRect(index).center();
    const QPointF global = view->viewport()->mapToGlobal(QPointF(at));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view->viewport(), &press);
    QCoreApplication::sendEvent(view->viewport(), &release);
}

class EndToEndWindow : public ::testing::Test {
protected:
    EndToEndWindow()
        : settings(QString::fromStdString(home / "settings.ini"), QSettings::IniFormat),
          policy(std::make_shared<TestVolumePolicy>(volume.path())),
          engine(policy, std::string(USBMELODRIFT_SOURCE_DIR "/resources/Diagnostic")),
          picker(std::make_shared<um::testing::ScriptedFolderPicker>()) {
        // A fixed identity lets the drive be remembered and a player be saved for it. The history
        // step at the end looks for the card with this same ID.
        policy->drive.volumeId = "macos:volume:0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
        // File names, titles and the hand-made order all differ.
        writeFile(volume / "Music/a.mp3", taggedMP3({{"TIT2", "Charlie"}}));
        // The three orders must be distinguishable: by name a, b, c; by title b, c, a; and after
        // the move by hand c, b, a.
        writeFile(volume / "Music/b.mp3", taggedMP3({{"TIT2", "Alpha"}}));
        writeFile(volume / "Music/c.mp3", taggedMP3({{"TIT2", "Bravo"}}));
        fs::create_directories(volume / "out");

        // Set before the model is built, so the model starts with English already stored as its
        // language.
        settings.setValue(um::AppLanguage::settingKey, "en");
        model = std::make_unique<um::AppModel>(um::testsupport::testServices(
            settings, QString::fromStdString(home / "history.json"), picker,
            std::make_shared<um::NativeEngineClient>(engine), std::chrono::milliseconds(20)));
        window = std::make_unique<ui::MainWindow>(*model);
    }

    bool idle() { return spinUntil([this] { return !model->busy(); }); }
    QWidget* pageView() { return window->rootView()->currentPageView(); }
    template <class T>
    T* find(const QString& name) {
        // Searches the current page only, so a control of another page gives null until that page
        // is open.
        return pageView()->findChild<T*>(name);
    }
    void go(AppPage page) {
        // Navigates through the sidebar as a user would; the events processed at the end let the
        // new page settle before its controls are used.
        ui::SidebarRow* row = window->rootView()->sidebar()->row(page);
        ASSERT_NE(row, nullptr);
        row->click();
        ASSERT_EQ(model->page(), page);
        QCoreApplication::processEvents();
    }
    // Confirms whichever review is open and waits for the work behind it. A failed ASSERT leaves
    // only this helper, so the test's next lines still run.
    void confirmReview(AppPage expected) {
        ASSERT_EQ(model->page(), expected) << model->failure().toStdString();
        auto* review = qobject_cast<ui::ReviewPage*>(pageView());
        ASSERT_NE(review, nullptr);
        ASSERT_NE(review->confirmButton(), nullptr);
        ASSERT_TRUE(review->confirmButton()->isEnabled());
        review->confirmButton()->click();
        ASSERT_TRUE(idle());
        ASSERT_TRUE(model->failure().isEmpty()) << model->failure().toStdString();
    }
    std::vector<std::string> titles() {
        std::vector<std::string> list;
        for (const auto& track : model->tracks()) list.push_back(track.title.value_or(track.fileName));
        // A track without a title is listed by its file name; the three files here all have
        // titles.
        return list;
    }

    // Members are built in this order and destroyed in reverse. The settings need home, the policy
    // needs volume, and the engine needs the policy; at the end the window goes before the model,
    // and the folders go last.
    ScratchFolder home;
    ScratchFolder volume;
    QSettings settings;
    std::shared_ptr<TestVolumePolicy> policy;
    um::NativeEngine engine;
    std::shared_ptr<um::testing::ScriptedFolderPicker> picker;
    std::unique_ptr<um::AppModel> model;
    std::unique_ptr<ui::MainWindow> window;
};

} // namespace

TEST_F(EndToEndWindow, FromAMusicFolderToARememberedPlayerRule) {
    window->resize(1160, 800);
    // The wait that follows asks for initialized() as well as not busy, because a model that has
    // not started yet is not busy either.
    window->show();
    // The start-up listing of drives.
    ASSERT_TRUE(spinUntil([this] { return model->initialized() && !model->busy(); }));
    ASSERT_EQ(model->drives().size(), 1u);

    // Choose the music folder; the drive itself is authorised next.
    picker->reply(QString::fromStdString(volume / "Music"));
    // The replies are queued in the order they are asked for: first the music folder, then the
    // drive that contains it.
    picker->reply(QString::fromStdString(volume.path()));
    window->chooseFolderAction()->trigger();
    ASSERT_TRUE(idle());
    ASSERT_EQ(model->tracks().size(), 3u) << model->failure().toStdString();
    ASSERT_TRUE(model->sourceUSB());
    // Titles in file-name order, a, b, c, which shows that nothing has been sorted by title yet.
    EXPECT_EQ(titles(), (std::vector<std::string>{"Charlie", "Alpha", "Bravo"}));

    // Sort by title, then move the first track one down.
    auto* sort = find<QComboBox>("sortPicker");
    ASSERT_NE(sort, nullptr);
    // Finds the entry by its rule key, so the test does not depend on the wording or place of the
    // entry.
    sort->setCurrentIndex(sort->findData(QStringLiteral("title")));
    ASSERT_TRUE(idle());
    EXPECT_EQ(titles(), (std::vector<std::string>{"Alpha", "Bravo", "Charlie"}));
    auto* table = find<QTableView>("trackTable");
    ASSERT_NE(table, nullptr);
    // Gives the table a chance to lay out the sorted rows, since the click below is aimed by their
    // position.
    QCoreApplication::processEvents();
    clickCell(table, table->model()->index(0, 4)); // the move-down column
    ASSERT_TRUE(idle());
    EXPECT_EQ(titles(), (std::vector<std::string>{"Bravo", "Alpha", "Charlie"}));
    // Moving a track by hand ends the title order, so the model must no longer claim to sort by
    // title.
    EXPECT_EQ(model->sortRule(), "manual");

    // Review and apply the renaming: the names on the stick now carry this order.
    const auto original = listing(volume / "Music");
    find<QPushButton>("saveOrderButton")->click();
    ASSERT_TRUE(idle());
    confirmReview(AppPage::reviewMaintenance);
    EXPECT_EQ(model->page(), AppPage::library);
    EXPECT_EQ(model->message(), model->text("maintenance.saved", {{"count", "3"}}));
    const auto renamed = listing(volume / "Music");
    ASSERT_EQ(renamed.size(), 3u);
    // The order is stored in the file names themselves, so the names on disk must have changed.
    EXPECT_NE(renamed, original);
    EXPECT_EQ(titles(), (std::vector<std::string>{"Bravo", "Alpha", "Charlie"})); // read again, by name

    // Restore it.
    find<QPushButton>("restoreButton")->click();
    ASSERT_TRUE(idle());
    confirmReview(AppPage::reviewRestore);
    // Restoring has to bring back exactly the old names, not merely three files.
    EXPECT_EQ(listing(volume / "Music"), original);
    EXPECT_EQ(model->message(), model->text("maintenance.restored", {{"count", "3"}}));

    // Review and run a copy into a new folder of the target.
    find<QPushButton>("copyShortcutButton")->click();
    ASSERT_EQ(model->page(), AppPage::copy);
    // Queued before the click, since choosing the target folder asks the picker straight away.
    picker->reply(QString::fromStdString(volume / "out"));
    find<QPushButton>("chooseTargetFolder")->click();
    ASSERT_TRUE(idle());
    ASSERT_EQ(model->targetPath(), QString::fromStdString(volume / "out"));
    typeInto(find<QLineEdit>("folderNameField"), "Car");
    ASSERT_EQ(model->folderName(), "Car");
    find<QPushButton>("reviewCopyButton")->click();
    ASSERT_TRUE(idle());
    confirmReview(AppPage::reviewCopy);
    EXPECT_EQ(model->page(), AppPage::copy);
    ASSERT_TRUE(model->copyResult());
    // Here the engine has really written the files, so the flag comes from its own work and not
    // from a scripted reply.
    EXPECT_TRUE(model->copyResult()->verified);
    // After the restore the library is back in name order, so a.mp3 is number 1, although c.mp3
    // came first in the order made by hand.
    EXPECT_EQ(listing(volume / "out/Car"),
              (std::vector<std::string>{"000001_QLX_a.mp3", "000002_QLX_b.mp3", "000003_QLX_c.mp3",
                                        "USB-Melodrift-manifest.json"}));

    // Write the tones into their own folder.
    go(AppPage::diagnose);
    find<QCheckBox>("diagnoseInFolder")->click();
    find<QPushButton>("diagnoseCreate")->click();
    ASSERT_TRUE(idle());
    confirmReview(AppPage::reviewDiagnostic);
    EXPECT_EQ(model->page(), AppPage::diagnose);
    // The target chosen for the copy is still set, so the test folder appears inside out, next to
    // Car.
    const auto tones = listing(volume / "out/USB-Melodrift-Test");
    for (const char* tone : {"01-tone.mp3", "02-tone.mp3", "03-tone.mp3", "04-tone.mp3"}) {
        // Looks for each tone by itself, so other files in the folder do not matter.
        EXPECT_TRUE(std::find(tones.begin(), tones.end(), tone) != tones.end()) << tone;
    }

    // Enter the heard order, see the rule, and remember it for this player.
    typeInto(find<QLineEdit>("diagnoseHeard"), "3 1 4 2");
    find<QPushButton>("diagnoseShowResult")->click();
    EXPECT_EQ(find<QLabel>("diagnoseHeadline")->text(),
              model->text("可能按{rule}播放", {{"rule", model->text("写入顺序")}}));
    typeInto(find<QLineEdit>("diagnosePlayerName"), "Car stereo");
    // Saving needs a player name and a target whose drive has an identity; the identity was set in
    // the fixture.
    ASSERT_TRUE(find<QPushButton>("diagnoseSave")->isEnabled());
    find<QPushButton>("diagnoseSave")->click();
    ASSERT_TRUE(idle());
    EXPECT_TRUE(model->failure().isEmpty()) << model->failure().toStdString();

    // The history page lists the drive with the saved rule.
    go(AppPage::history);
    QStringList players, rules;
    for (QGroupBox* card : pageView()->findChildren<QGroupBox*>("historyCard")) {
        // Skips cards of other devices, so the lists below hold only what was saved for this
        // drive.
        if (card->property("deviceID").toString() != "macos:volume:0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0") continue;
        for (QLabel* label : card->findChildren<QLabel*>("historyPlayerName")) players << label->text();
        for (QLabel* label : card->findChildren<QLabel*>("historyPlayerRule")) rules << label->text();
    }
    EXPECT_EQ(players, QStringList{"Car stereo"});
    // The order typed as "3 1 4 2" is kept as bare digits, next to the label of the rule it led
    // to.
    EXPECT_EQ(rules, QStringList{model->text("写入顺序") + " · 3142"});
    window->hide();
}
