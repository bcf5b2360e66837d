// The copy page over a model on the scripted engine: the target picker's rows and
// what choosing a row does, the controls an operation disables, the options that
// drop a shown result, and the result lines.

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QToolButton>

#include "app/ui/copy_page.hpp"
#include "app/ui/destination_controls.hpp"
#include "app/ui/formatting.hpp"
#include "app/ui/result_details.hpp"
#include "app/ui/widgets.hpp"
#include "model/model_fixture.hpp"
#include "support_qt/widget_input.hpp"

using namespace usbmelodrift;
using namespace usbmelodrift::testsupport;
using usbmelodrift::ui::CopyPage;

namespace {

// Puts a visible copy page over the fixture's model and lets scripted engine replies stand for the
// drives. A test queues replies, acts on a control or on the model, waits until the model is idle,
// and then compares widgets with model state. The helpers build on each other: drives are listed
// first, then a target is chosen, then copyOnce takes the selection through review and
// confirmation. listDrives and copyOnce empty the engine log when done, so later request checks
// see only what the test itself caused.
class CopyPageTest : public ModelTest {
protected:
    void SetUp() override {
        page = std::make_unique<CopyPage>(*model);
        page->resize(900, 700);
        // The tests ask isVisible(), which is false for every child of a window that is not shown,
        // so the page has to be shown for real.
        page->show();
    }

    QComboBox& targetPicker() { return *page->controls()->destination()->picker(); }
    QStringList pickerRows() {
        QStringList rows;
        for (int i = 0; i < targetPicker().count(); ++i) rows << targetPicker().itemText(i);
        return rows;
    }
    // Builds the expected row with the page's own byte formatter and the model's current language,
    // so the comparison follows the locale instead of a fixed number format.
    QString driveRow(const Drive& drive) {
        return QString::fromStdString(drive.name) + QStringLiteral(" \u00B7 ") +
               QString::fromStdString(drive.mountPoint) + QStringLiteral(" \u00B7 ") +
               ui::formatByteCount(drive.availableBytes, ui::interfaceLocale(model->language().code()));
    }
    // Meant for the time before a target is chosen: with a target set, a refresh also sends
    // validateTarget, and that needs a reply of its own.
    void listDrives(const std::vector<Drive>& drives) {
        engine->replyWith("drives", drives);
        model->refreshDriveList();
        waitIdle();
        engine->clearLog();
    }
    template <class T = QWidget>
    T* find(const char* name) {
        // ASSERT cannot be used in a function that returns a value, so a missing name is recorded
        // as a failure and null still goes back to the caller.
        T* found = page->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // A verified copy of the library's selection to the chosen target.
    void copyOnce(std::vector<std::string> warnings = {}) {
        // Reads the optional target device directly, so a target must have been chosen before
        // copyOnce is called.
        engine->replyWith("validateTarget", *model->targetDevice());
        answerOwnNames();
        model->reviewCopy();
        waitIdle();
        ASSERT_TRUE(model->copyPreview().has_value()) << model->failure().toStdString();
        // Confirming gets its own validateTarget reply, apart from the one used for the review.
        engine->replyWith("validateTarget", *model->targetDevice());
        // The result is scripted, so its folder stays /media/STICK/Mix whatever folder name the
        // model holds at the time.
        engine->replyWith("prepare", PrepareResult{"/media/STICK/Mix", 2, 200, true,
                                                   "/media/STICK/Mix/USB-Melodrift-manifest.json", warnings});
        model->confirmCopy();
        waitIdle();
        // A failed ASSERT leaves only this helper; the calling test carries on with its next line.
        ASSERT_TRUE(model->copyResult().has_value()) << model->failure().toStdString();
        engine->clearLog();
    }

    std::unique_ptr<CopyPage> page;
};

TEST_F(CopyPageTest, PickerRowsFollowTheDrivesAndTheTarget) {
    const Drive stick = makeDrive("/media/STICK");
    const Drive other = makeDrive("/media/OTHER", std::string(otherUUID), "OTHER");
    const QString placeholder = text(QStringLiteral("选择 U 盘"));
    auto* noUSB = find<QLabel>("targetNoUSB");
    auto* path = find<QLabel>("targetPathLabel");

    // No drive, no target: only the placeholder, and the note.
    EXPECT_EQ(pickerRows(), QStringList{placeholder});
    EXPECT_TRUE(noUSB->isVisible());
    EXPECT_FALSE(path->isVisible());

    listDrives({stick, other});
    EXPECT_EQ(pickerRows(), (QStringList{placeholder, driveRow(stick), driveRow(other)}));
    // Listing drives chooses none of them: the picker stays on the placeholder until there is a
    // target.
    EXPECT_EQ(targetPicker().currentIndex(), 0);
    EXPECT_FALSE(noUSB->isVisible());

    // A folder on a drive gets its own row above the drives, and is the one chosen.
    chooseTarget(stick, "/media/STICK/Mix");
    EXPECT_EQ(pickerRows(), (QStringList{placeholder, QStringLiteral("/media/STICK/Mix"), driveRow(stick),
                                         driveRow(other)}));
    // Row 0 is the placeholder and row 1 the folder, which pushes the two drives to rows 2 and 3.
    EXPECT_EQ(targetPicker().currentIndex(), 1);
    EXPECT_TRUE(path->isVisible());
    EXPECT_EQ(path->text(), "/media/STICK/Mix");

    // The drive itself as the target: no extra row; the drive's row is chosen.
    chooseTarget(other);
    EXPECT_EQ(pickerRows(), (QStringList{placeholder, driveRow(stick), driveRow(other)}));
    // With the folder row gone the drives move up again: STICK is row 1 and OTHER row 2.
    EXPECT_EQ(targetPicker().currentIndex(), 2);

    // No drive listed any more, target still chosen: no note.
    engine->replyWith("drives", std::vector<Drive>{});
    // The refresh checks the chosen target as well as listing drives, so it needs this reply even
    // though the list comes back empty.
    engine->replyWith("validateTarget", other);
    model->refreshDriveList();
    waitIdle();
    EXPECT_EQ(model->targetPath(), "/media/OTHER");
    EXPECT_FALSE(noUSB->isVisible());
}

TEST_F(CopyPageTest, ChoosingARowValidatesItAndThePlaceholderClearsTheTarget) {
    const Drive stick = makeDrive("/media/STICK");
    const Drive other = makeDrive("/media/OTHER", std::string(otherUUID), "OTHER");
    listDrives({stick, other});
    // This is the fixture's scripted folder chooser, not the combo box. Its answer is the path
    // that validateTarget is expected to receive below.
    picker->answers.push_back(QStringLiteral("/media/OTHER"));
    engine->replyWith("validateTarget", other);
    targetPicker().setCurrentIndex(2);
    // Until the model has validated the drive, the picker shows the current target.
    EXPECT_EQ(targetPicker().currentIndex(), 0);
    waitIdle();
    EXPECT_EQ(engine->lastArguments("validateTarget")["path"], "/media/OTHER");
    EXPECT_EQ(model->targetPath(), "/media/OTHER");
    EXPECT_EQ(targetPicker().currentIndex(), 2);

    targetPicker().setCurrentIndex(0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(model->targetPath().isEmpty());
    EXPECT_FALSE(model->targetDevice().has_value());
    EXPECT_EQ(targetPicker().currentIndex(), 0);
    EXPECT_FALSE(find<QLabel>("targetPathLabel")->isVisible());
}

// Regression: choosing the row of the current target again ran the target choice
// anew, which cleared the target and everything prepared for it.
TEST_F(CopyPageTest, ChoosingTheCurrentTargetRowAgainKeepsTheTargetAndTheResult) {
    loadLibrary(makeTracks({"a.mp3", "b.mp3"}));
    const Drive stick = makeDrive("/media/STICK");
    listDrives({stick});
    chooseTarget(stick);
    copyOnce();
    const int current = targetPicker().currentIndex();
    ASSERT_EQ(current, 1);

    // What the pop-up does when the user picks the row that is already chosen.
    targetPicker().setCurrentIndex(current);
    // Setting a combo box to the index it already has emits no change signal, while a choice in
    // the pop-up still emits these two. They are emitted by hand to cover a page that listens to
    // either.
    emit targetPicker().activated(current);
    emit targetPicker().textActivated(targetPicker().itemText(current));
    QCoreApplication::processEvents();
    // An empty log is a fair check here because copyOnce cleared it after its own requests.
    EXPECT_TRUE(engine->requests().empty());
    EXPECT_FALSE(model->busy());
    EXPECT_EQ(model->targetPath(), "/media/STICK");
    EXPECT_TRUE(model->copyResult().has_value());

    // Refilling the picker from the model (a drive refresh) chooses nothing either.
    engine->replyWith("drives", std::vector<Drive>{stick});
    engine->replyWith("validateTarget", stick);
    model->refreshDriveList();
    waitIdle();
    // Exactly one listing and one check of the target: refilling the rows must not be taken for a
    // choice, which would add further requests.
    EXPECT_EQ(engine->operations(), (std::vector<std::string>{"drives", "validateTarget"}));
    EXPECT_EQ(targetPicker().currentIndex(), 1);
    EXPECT_TRUE(model->copyResult().has_value());
}

TEST_F(CopyPageTest, ControlsThatStartWorkAreDisabledWhileBusy) {
    loadLibrary(makeTracks({"a.mp3", "b.mp3"}));
    const Drive stick = makeDrive("/media/STICK");
    listDrives({stick});
    chooseTarget(stick);
    copyOnce();
    struct Case {
        const char* name;
        bool enabledWhileBusy;
    };
    const Case cases[] = {
        {"targetPicker", false},        {"refreshDrives", false},       {"chooseTargetFolder", false},
        {"folderNameField", false},     {"numberedNamesToggle", false}, {"reviewCopyButton", false},
    };
    for (const Case& c : cases) EXPECT_TRUE(find(c.name)->isEnabled()) << c.name << " while idle";

    // Holding the reply keeps the model busy for as long as the checks need, and waitHeld makes
    // sure the request has arrived before any control is read.
    engine->hold("drives");
    model->refreshDriveList();
    waitHeld();
    for (const Case& c : cases) EXPECT_EQ(find(c.name)->isEnabled(), c.enabledWhileBusy) << c.name;
    ASSERT_NE(page->resultDetails(), nullptr);
    // Reading the details of a finished copy has to stay possible while another operation runs.
    EXPECT_TRUE(page->resultDetails()->disclosure()->isEnabled());
    // Index 0 picks the first alternative of Outcome, here the encoded drive list. The
    // validateTarget reply is queued before waitIdle lets the refresh finish.
    engine->release(ScriptedEngine::Outcome(std::in_place_index<0>, encodeRecordText(std::vector<Drive>{stick})));
    engine->replyWith("validateTarget", stick);
    waitIdle();
    EXPECT_TRUE(find("reviewCopyButton")->isEnabled());
}

TEST_F(CopyPageTest, ReviewButtonNeedsASelectionAndATarget) {
    loadLibrary(makeTracks({"a.mp3"}));
    // The pointer is kept through every change below, so the page must update this same button
    // rather than replace it.
    auto* review = find<QAbstractButton>("reviewCopyButton");
    EXPECT_FALSE(review->isEnabled()); // selection, no target
    const Drive stick = makeDrive("/media/STICK");
    listDrives({stick});
    chooseTarget(stick);
    EXPECT_TRUE(review->isEnabled());
    model->clearSelection();
    EXPECT_FALSE(review->isEnabled()); // target, no selection
}

TEST_F(CopyPageTest, TypingAFolderNameOrTogglingNumbersRemovesTheResult) {
    loadLibrary(makeTracks({"a.mp3", "b.mp3"}));
    const Drive stick = makeDrive("/media/STICK");
    listDrives({stick});
    chooseTarget(stick);
    copyOnce();
    ASSERT_NE(page->resultDetails(), nullptr);
    // One key in the empty field makes the folder name "m", and a single edit is already enough to
    // drop the result.
    sendKey(find<QLineEdit>("folderNameField"), Qt::Key_M, QStringLiteral("m"));
    EXPECT_EQ(model->folderName(), "m");
    EXPECT_FALSE(model->copyResult().has_value());
    EXPECT_EQ(page->resultDetails(), nullptr);

    // The first result is gone, so a second copy is needed to see the effect of the toggle alone.
    copyOnce();
    // Numbering is on at the start, so one click turns it off.
    find<QCheckBox>("numberedNamesToggle")->click();
    EXPECT_FALSE(model->numberedNames());
    EXPECT_FALSE(model->copyResult().has_value());
    EXPECT_EQ(page->resultDetails(), nullptr);
}

TEST_F(CopyPageTest, ResultLinesShowPathsHintAndEveryWarningCollapsedAtFirst) {
    loadLibrary(makeTracks({"a.mp3", "b.mp3"}));
    const Drive stick = makeDrive("/media/STICK");
    listDrives({stick});
    chooseTarget(stick);
    struct Case {
        std::vector<std::string> warnings;
        // Three fixed lines plus one for each warning: 3 + 0 = 3, and 3 + 2 = 5. The two warnings
        // are equal on purpose, since duplicates must not be merged.
        int lines;
    };
    for (const Case& c : {Case{{}, 3}, Case{{"Some English sentence.", "Some English sentence."}, 5}}) {
        copyOnce(c.warnings);
        ui::ResultDetails* details = page->resultDetails();
        ASSERT_NE(details, nullptr);
        EXPECT_FALSE(details->disclosure()->isExpanded());
        const QList<QLabel*> lines = details->lines();
        // Has to stop the test on a mismatch, because the lines are read by index from here on.
        ASSERT_EQ(lines.size(), c.lines);
        EXPECT_EQ(lines[0]->text(), "/media/STICK/Mix");
        EXPECT_EQ(lines[1]->text(), "/media/STICK/Mix/USB-Melodrift-manifest.json");
        EXPECT_EQ(lines[2]->text(), text(QStringLiteral("copy.finishedHint")));
        for (int i = 3; i < c.lines; ++i) EXPECT_EQ(lines[i]->text(), "Some English sentence.");
        model->clearSelection();
        EXPECT_EQ(page->resultDetails(), nullptr);
        // Clearing the selection removed the result; selecting again gives the next round's
        // copyOnce something to copy.
        model->selectVisible();
    }
}

}  // namespace
