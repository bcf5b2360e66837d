// The four review screens: what each shows of the prepared data, and that each
// confirm sends exactly the prepared record, once.

#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <gtest/gtest.h>

#include "app/ui/review_pages.hpp"
#include "pages_fixture.hpp"

namespace um = usbmelodrift;
namespace ui = usbmelodrift::ui;
using um::AppPage;
using um::testing::PageModel;
using um::testing::ScriptedSession;

namespace {

// The search goes through all nested widgets. No matching label gives an empty list, which is not
// equal to a list holding one empty text.
QStringList labelTexts(QWidget* root, const QString& objectName) {
    QStringList found;
    for (QLabel* label : root->findChildren<QLabel*>(objectName)) found << label->text();
    return found;
}

// Any number of lists other than one returns a marker such as "<0 lists>". The comparison in the
// test then fails with a readable text instead of reading from a missing view.
QStringList column(QWidget* root, int column) {
    QStringList cells;
    auto views = root->findChildren<QTableView*>("reviewList");
    if (views.size() != 1) return {"<" + QString::number(views.size()) + " lists>"};
    QAbstractItemModel* rows = views.front()->model();
    for (int row = 0; row < rows->rowCount(); ++row) cells << rows->index(row, column).data().toString();
    return cells;
}

// Each comparison adds 0 or 1, so the result is the number of requests with this operation name.
int requestsOf(const PageModel& page, const std::string& operation) {
    int count = 0;
    for (const auto& request : page.engine->requests()) count += request.operation == operation;
    return count;
}

// Both halves are needed: exactly one label with the stale message, and no confirm button at all.
bool showsStale(ui::ReviewPage& review, PageModel& page) {
    return labelTexts(&review, "reviewStale") == QStringList{page->text("maintenance.errorStale")} &&
           review.confirmButton() == nullptr;
}

} // namespace

TEST(ReviewScreens, EachConfirmSendsThePreparedRecordOnce) {
    struct Case {
        const char* name;
        AppPage page;
        std::string operation;
        // Prepares the screen; returns the JSON the confirm must send.
        std::function<nlohmann::json(ScriptedSession&)> prepare;
        std::string reply;
    };
    const std::string renamed = R"({"sourceRoot":"/media/STICK/Music","filesRenamed":2,"verified":true,"recordPath":"r"})";
    // Serves both the copy and the tone case. The 3000 bytes match three tracks of 1000 bytes each
    // from trackAt().
    const std::string written =
        R"({"outputPath":"/media/STICK/x","filesCopied":3,"bytesCopied":3000,"verified":true,"manifestPath":"m","warnings":[]})";
    const Case cases[] = {
        {"renaming", AppPage::reviewMaintenance, "applyMaintenance",
         [](ScriptedSession& s) {
             // The confirm sends only the token that previewRenaming() put into the plan, not the
             // list of entries.
             s.previewRenaming();
             return nlohmann::json{{"token", "plan-token-1"}};
         },
         renamed},
        {"restore", AppPage::reviewRestore, "restoreMaintenance",
         [](ScriptedSession& s) {
             // The restore names just the source folder; the record path shown on the screen is
             // not part of the request.
             s.checkRestore();
             return nlohmann::json{{"sourceRoot", "/media/STICK/Music"}};
         },
         renamed},
        {"copy", AppPage::reviewCopy, "prepare",
         [](ScriptedSession& s) {
             // Target and folder name are set before reviewCopy(), so that the preview is prepared
             // with both.
             s.chooseTarget();
             s.page->setFolderName("Car");
             s.reviewCopy();
             // The expected JSON is taken from the preview the model holds, so the test compares
             // what was reviewed with what is sent.
             return nlohmann::json(um::toJSON(s.page->copyPreview()->arguments));
         },
         written},
        {"test tones", AppPage::reviewDiagnostic, "diagnostic",
         [](ScriptedSession& s) {
             s.chooseTarget();
             s.reviewTones(true);
             return nlohmann::json{{"targetPath", "/media/STICK"}, {"folderName", "USB-Melodrift-Test"}};
         },
         written},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageModel page;
        ScriptedSession session(page);
        session.readSourceOnDrive();
        // The screen is built before the case is prepared, so it has to follow the model to the
        // new page by itself.
        ui::ReviewPage review(*page);
        // Kept from before the click, since the copy case reads it from a preview that need not
        // outlast the confirm.
        const nlohmann::json expected = c.prepare(session);
        ASSERT_EQ(page->page(), c.page);
        ASSERT_NE(review.confirmButton(), nullptr);
        ASSERT_TRUE(review.confirmButton()->isEnabled());

        // The answers are scripted only now, after the preparation and before the click that needs
        // them.
        page.engine->reply(c.operation, c.reply);
        // The rescan after a renaming or restore.
        page.engine->replyWith("scan", um::ScanResult{"/media/STICK/Music", session.tracks, 0, {}});
        // In the restore case checkRestore() had scripted the state "applied"; after the step the
        // journal answers "none".
        page.engine->reply("maintenanceStatus", R"({"state":"none","canRestore":false})");
        review.confirmButton()->click();
        // Nothing is left to confirm while the step runs.
        EXPECT_TRUE(review.confirmButton() == nullptr || !review.confirmButton()->isEnabled());
        // These calls bypass the button. In the copy and tone cases one of them repeats the
        // confirmed step, here while it runs and below after it has ended; neither may send a
        // second request.
        review.startCopy();
        review.startDiagnostic();
        ASSERT_TRUE(page.idle());
        review.startCopy();
        review.startDiagnostic();
        ASSERT_TRUE(page.idle());

        // One click and two further direct calls in the copy and tone cases must still add up to a
        // single request.
        EXPECT_EQ(requestsOf(page, c.operation), 1);
        // JSON objects are compared by content, so the order of the keys does not matter.
        EXPECT_EQ(page.engine->lastArguments(c.operation), expected);
        EXPECT_TRUE(page->failure().isEmpty()) << page->failure().toStdString();
    }
}

TEST(ReviewScreens, RenamingScreenListsEveryEntryAndRefusesAPlanWithoutChanges) {
    // The plan has the same three entries in both rounds; only the reported number of changes
    // differs.
    for (const std::int64_t changed : {std::int64_t{0}, std::int64_t{2}}) {
        SCOPED_TRACE(changed);
        PageModel page;
        ScriptedSession session(page);
        session.readSourceOnDrive();
        ui::ReviewPage review(*page);
        session.previewRenaming(changed);
        EXPECT_EQ(labelTexts(&review, "reviewPath"), QStringList{"/media/STICK/Music"});
        EXPECT_EQ(labelTexts(&review, "reviewChangeCount"),
                  QStringList{page->text("maintenance.changeCount", {{"count", QString::number(changed)}})});
        // All three tracks are listed even when the plan reports two changes or none. The extra
        // parentheses keep the macro from splitting the braced list at its commas.
        EXPECT_EQ(column(&review, ui::PathPairModel::From),
                  (QStringList{"/media/STICK/Music/a.mp3", "/media/STICK/Music/b.mp3", "/media/STICK/Music/c.mp3"}));
        // value(2) gives an empty string when the third row is missing, so a short list fails the
        // comparison instead of reading past the end.
        EXPECT_EQ(column(&review, ui::PathPairModel::To).value(2), "/media/STICK/Music/c.mp3.renamed");
        auto* list = review.findChild<QTableView*>("reviewList");
        EXPECT_EQ(list->model()->headerData(ui::PathPairModel::From, Qt::Horizontal).toString(),
                  page->text("maintenance.before"));
        ASSERT_NE(review.confirmButton(), nullptr);
        // Without changes the button is still there, but disabled.
        EXPECT_EQ(review.confirmButton()->isEnabled(), changed != 0);
    }
}

TEST(ReviewScreens, RestoreScreenShowsTheRecordRowOnlyWithARecordPath) {
    for (const bool withRecord : {true, false}) {
        SCOPED_TRACE(withRecord);
        PageModel page;
        ScriptedSession session(page);
        session.readSourceOnDrive();
        ui::ReviewPage review(*page);
        session.checkRestore(withRecord ? std::optional<std::string>("/media/STICK/.usb-melodrift-maintenance/0001")
                                        : std::nullopt);
        ASSERT_EQ(page->page(), AppPage::reviewRestore);
        // Without a record the label must be absent altogether, not merely empty.
        EXPECT_EQ(labelTexts(&review, "reviewRecordPath").size(), withRecord ? 1 : 0);
        ASSERT_NE(review.confirmButton(), nullptr);
        // The restore can be confirmed in both rounds, so a missing record path does not take the
        // button away.
        EXPECT_EQ(review.confirmButton()->text(), page->text("maintenance.restoreConfirm"));
    }
}

TEST(ReviewScreens, CopyScreenNumbersRowsFromOneAndShowsTheDestination) {
    struct Case {
        QString target;
        QString folder;
        QString destination;
    };
    // The folder is joined with exactly one slash: "/media/STICK" and "/media/STICK/" both lead to
    // "/media/STICK/Car". An empty folder name leaves the target as it was entered, closing slash
    // included.
    const Case cases[] = {
        {"/media/STICK/", "", "/media/STICK/"},
        {"/media/STICK", "Car", "/media/STICK/Car"},
        {"/media/STICK/", "Car", "/media/STICK/Car"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target.toStdString() + " + " + c.folder.toStdString());
        PageModel page;
        ScriptedSession session(page);
        session.readSourceOnDrive();
        ui::ReviewPage review(*page);
        session.chooseTarget(c.target);
        page->setFolderName(c.folder);
        session.reviewCopy();
        ASSERT_EQ(page->page(), AppPage::reviewCopy);
        EXPECT_EQ(labelTexts(&review, "reviewDestination"), QStringList{c.destination});
        EXPECT_EQ(column(&review, ui::PathPairModel::Number), (QStringList{"1", "2", "3"}));
        // These are the names scripted by the session's reviewCopy(), whose numbers run in step
        // with the row numbers 1 to 3.
        EXPECT_EQ(column(&review, ui::PathPairModel::To),
                  (QStringList{"000001_QLX_a.mp3", "000002_QLX_b.mp3", "000003_QLX_c.mp3"}));
        EXPECT_EQ(column(&review, ui::PathPairModel::From).value(0), "/media/STICK/Music/a.mp3");
        EXPECT_EQ(review.confirmButton()->text(), page->text("copy.action", {{"count", "3"}}));
    }
}

// Pins the fault where the screen listed names the tone copy never writes when the
// tones go into the target itself.
TEST(ReviewScreens, ToneScreenListsTheNamesTheToneCopyWrites) {
    struct Case {
        bool inFolder;
        QString destination;
    };
    for (const Case& c : {Case{true, "/media/STICK/USB-Melodrift-Test"}, Case{false, "/media/STICK"}}) {
        SCOPED_TRACE(c.inFolder);
        PageModel page;
        ScriptedSession session(page);
        ui::ReviewPage review(*page);
        // No source folder is read here: a chosen target is enough to prepare the tones.
        session.chooseTarget();
        session.reviewTones(c.inFolder);
        ASSERT_EQ(page->page(), AppPage::reviewDiagnostic);
        EXPECT_EQ(labelTexts(&review, "reviewDestination"), QStringList{c.destination});
        // The destination changes with the folder choice, but the four names must be the same in
        // both rounds.
        EXPECT_EQ(labelTexts(&review, "reviewToneName"),
                  (QStringList{"01-tone.mp3", "02-tone.mp3", "03-tone.mp3", "04-tone.mp3"}));
    }
    for (int n = 1; n <= 4; ++n) {
        // Checks the name function directly with an empty folder name; the number is padded to two
        // digits, so 1 gives "01-tone.mp3".
        EXPECT_EQ(ui::ReviewPage::testFileName(n, {"/media/STICK", ""}), QString::asprintf("%02d-tone.mp3", n));
    }
}

TEST(ReviewScreens, ScreenWithoutDataSaysSoAndConfirmsAreDisabledWhileBusy) {
    PageModel page;
    ScriptedSession session(page);
    ui::ReviewPage review(*page);
    for (AppPage screen : {AppPage::reviewMaintenance, AppPage::reviewRestore, AppPage::reviewCopy,
                           AppPage::reviewDiagnostic}) {
        // Opens each screen directly without preparing anything, which is how it comes to have no
        // data.
        page->setPage(screen);
        EXPECT_TRUE(showsStale(review, page)) << um::appPageRawValue(screen).toStdString();
    }

    session.chooseTarget();
    session.reviewTones(false);
    ASSERT_TRUE(review.confirmButton()->isEnabled());
    // The hold must be in place before the refresh, so that the request stays open and keeps the
    // model busy.
    page.engine->hold("drives");
    page->refreshDriveList();
    // Waits until the engine really holds the request; checking earlier could miss the busy state.
    ASSERT_TRUE(um::testing::spinUntil([&] { return page.engine->holding(); }));
    EXPECT_FALSE(review.confirmButton()->isEnabled());
    // A direct call while busy must change nothing: the prepared preview has to be there
    // afterwards.
    review.startDiagnostic();
    EXPECT_TRUE(page->diagnosticPreview().has_value());
    // An empty drive list ends the held request. The button then comes back without a new review,
    // because the preview was kept.
    page.engine->release(um::testsupport::ScriptedEngine::Outcome(std::in_place_index<0>, "[]"));
    ASSERT_TRUE(page.idle());
    EXPECT_TRUE(review.confirmButton()->isEnabled());
}
