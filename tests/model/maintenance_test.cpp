// In-place renaming and restore through the model: the reviewed plan is applied at
// most once, the library is read again afterwards, a renaming or restore that wrote
// nothing keeps the hand-made list, and a failed or interrupted one never leaves a
// list of files that may be gone.

#include "model/model_fixture.hpp"

using namespace usbmelodrift;
using namespace usbmelodrift::testsupport;

namespace {

const std::string album = "/media/STICK/Album";

class MaintenanceTest : public ModelTest {
protected:
    MaintenanceTest() {
        loadUSBLibrary(makeTracks({"a.mp3", "b.mp3", "c.mp3"}, album), stick, album);
    }

    MaintenancePlan plan() const {
        return MaintenancePlan{"TOKEN-1", album, 3, {{"a.mp3", "000001_QLX_a.mp3"}}};
    }
    void previewPlan() {
        engine->replyWith("previewMaintenance", plan());
        model->startMaintenancePreview();
        waitIdle();
        ASSERT_TRUE(model->maintenancePlan().has_value()) << model->failure().toStdString();
        engine->clearLog();
    }
    // The rescan after a renaming: the folder with its new names.
    void scriptRescan(const std::vector<std::string>& names) {
        const auto renamed = makeTracks(names, album);
        engine->replyWith("scan", ScanResult{album, renamed, 0, {}});
        engine->replyWith("validateTarget", stick);
        engine->replyWith("maintenanceStatus", MaintenanceStatus{"complete", true, std::string("/rec")});
    }

    // A hand-made list: c moved to the front, b not selected.
    void arrangeByHand() {
        model->moveTrack("id-c.mp3", 1);
        waitIdle();
        model->setSelected("id-b.mp3", false);
        engine->clearLog();
    }
    void expectHandMadeList() const {
        EXPECT_EQ(fileNamesOf(model->tracks()), (std::vector<std::string>{"c.mp3", "a.mp3", "b.mp3"}));
        EXPECT_EQ(model->sortRule(), "manual");
        EXPECT_EQ(model->selectedIDs(), (TrackIDSet{"id-a.mp3", "id-c.mp3"}));
    }

    Drive stick = makeDrive();
};

TEST_F(MaintenanceTest, ThePreviewSendsTheWholeLibraryInListOrder) {
    model->setSelected("id-b.mp3", false);
    model->setQuery("c.mp3");
    engine->replyWith("previewMaintenance", plan());
    model->startMaintenancePreview();
    waitIdle();
    EXPECT_EQ(engine->lastArguments("previewMaintenance"),
              nlohmann::json({{"sourceRoot", album},
                              {"trackPaths", {album + "/a.mp3", album + "/b.mp3", album + "/c.mp3"}}}));
    EXPECT_EQ(model->page(), AppPage::reviewMaintenance);
    EXPECT_EQ(model->maintenancePlan()->token, "TOKEN-1");
}

TEST_F(MaintenanceTest, AVerifiedRenamingReadsTheFolderAgainAndReports) {
    previewPlan();
    scriptRescan({"000001_QLX_a.mp3", "000002_QLX_b.mp3", "000003_QLX_c.mp3"});
    engine->replyWith("applyMaintenance", MaintenanceResult{album, 12, true, "/rec"});
    model->applyMaintenance();
    waitIdle();
    EXPECT_FALSE(model->maintenancePlan().has_value());
    EXPECT_EQ(engine->lastArguments("applyMaintenance"), nlohmann::json({{"token", "TOKEN-1"}}));
    EXPECT_EQ(engine->operations(), (std::vector<std::string>{"applyMaintenance", "scan", "validateTarget",
                                                              "maintenanceStatus"}));
    EXPECT_EQ(model->page(), AppPage::library);
    EXPECT_EQ(model->message(), text("maintenance.saved", {{"count", "12"}}));
    EXPECT_EQ(model->tracks()[0].fileName, "000001_QLX_a.mp3");
    EXPECT_EQ(model->selectedIDs().size(), 3u);
    EXPECT_TRUE(model->failure().isEmpty());
}

TEST_F(MaintenanceTest, TheReviewedPlanIsAppliedAtMostOnce) {
    previewPlan();
    engine->hold("applyMaintenance");
    model->applyMaintenance();
    model->applyMaintenance(); // a second confirm while the first runs
    waitHeld();
    scriptRescan({"a.mp3", "b.mp3", "c.mp3"});
    engine->release(ScriptedEngine::Outcome(std::in_place_index<0>,
                                            encodeRecordText(MaintenanceResult{album, 3, true, "/rec"})));
    waitIdle();
    model->applyMaintenance(); // and one after it ended
    waitIdle();
    const auto operations = engine->operations();
    EXPECT_EQ(std::count(operations.begin(), operations.end(), "applyMaintenance"), 1);
}

// Pins the fault where a renaming that failed part way kept the old list, whose
// paths may no longer exist.
TEST_F(MaintenanceTest, ARenamingThatWrotePartOfItsWorkReadsTheFolderAgain) {
    struct Case {
        const char* name;
        ScriptedEngine::Outcome reply;
        QString failure;
    };
    const std::vector<Case> cases = {
        {"engine failure", ScriptedEngine::Outcome(std::in_place_index<1>, CoreFailure("maintenance:changed")),
         errorText("maintenance:changed")},
        {"not verified",
         ScriptedEngine::Outcome(std::in_place_index<0>, encodeRecordText(MaintenanceResult{album, 3, false, "/r"})),
         text("maintenance.notVerified")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        previewPlan();
        engine->hold("applyMaintenance");
        model->applyMaintenance();
        waitHeld();
        // The journal has a new plan folder: names were changed.
        engine->replyWith("maintenanceStatus", MaintenanceStatus{"incomplete", true, std::string("/rec2")});
        // The names now carry the order the renaming had reached.
        scriptRescan({"000001_QLX_a.mp3", "b.mp3", "c.mp3"});
        engine->release(c.reply);
        waitIdle();
        EXPECT_EQ(model->page(), AppPage::library);
        EXPECT_EQ(model->failure(), c.failure);
        EXPECT_EQ(model->maintenanceStatusError(), text("maintenance.notVerified"));
        EXPECT_EQ(fileNamesOf(model->tracks()), (std::vector<std::string>{"000001_QLX_a.mp3", "b.mp3", "c.mp3"}));
        EXPECT_EQ(model->sortRule(), "filename");
        EXPECT_FALSE(model->canStartMaintenance());
        // A fresh read of the journal state lets the user try again.
        engine->replyWith("maintenanceStatus", MaintenanceStatus{"complete", true, std::string("/rec")});
        model->refreshMaintenanceStatus();
        waitIdle();
        EXPECT_TRUE(model->canStartMaintenance());
    }
}

// Pins the fault where a renaming refused before it wrote anything (a stale plan)
// read the folder again and threw away the hand-made order, the sort choice and the
// selection.
TEST_F(MaintenanceTest, ARenamingThatWroteNothingKeepsTheListAsItWas) {
    arrangeByHand();
    previewPlan();
    engine->fail("applyMaintenance", "maintenance:stalePlan");
    engine->replyWith("maintenanceStatus", MaintenanceStatus{"none", false, std::nullopt});
    model->applyMaintenance();
    waitIdle();
    EXPECT_EQ(engine->operations(), (std::vector<std::string>{"applyMaintenance", "maintenanceStatus"}));
    expectHandMadeList();
    EXPECT_EQ(model->failure(), errorText("maintenance:stalePlan"));
    EXPECT_EQ(model->page(), AppPage::library);
    EXPECT_TRUE(model->maintenanceStatusError().isEmpty());
    EXPECT_TRUE(model->canStartMaintenance()) << "the journal state is known: the user can preview again";
}

// Pins the fault where the reading after a Cancel was refused at once because the
// Cancel was still set, which emptied the list.
TEST_F(MaintenanceTest, CancelBeforeAnythingMovedKeepsTheListAndLaterReadingsStillRun) {
    arrangeByHand();
    previewPlan();
    engine->hold("applyMaintenance");
    model->applyMaintenance();
    waitHeld();
    model->cancel();
    engine->replyWith("maintenanceStatus", MaintenanceStatus{"none", false, std::nullopt});
    engine->release();
    waitIdle();
    EXPECT_EQ(engine->operations(), (std::vector<std::string>{"applyMaintenance", "maintenanceStatus"}));
    expectHandMadeList();
    EXPECT_EQ(model->failure(), text("native.operationCancelled"));
    EXPECT_FALSE(model->cancelRequested());
}

TEST_F(MaintenanceTest, CancelPartWayReadsTheFolderAgainInsteadOfEmptyingIt) {
    previewPlan();
    engine->hold("applyMaintenance");
    model->applyMaintenance();
    waitHeld();
    model->cancel();
    engine->replyWith("maintenanceStatus", MaintenanceStatus{"incomplete", true, std::string("/rec2")});
    scriptRescan({"000001_QLX_a.mp3", "b.mp3", "c.mp3"});
    engine->release();
    waitIdle();
    EXPECT_EQ(fileNamesOf(model->tracks()), (std::vector<std::string>{"000001_QLX_a.mp3", "b.mp3", "c.mp3"}));
    EXPECT_EQ(model->selectedIDs().size(), 3u);
    EXPECT_EQ(model->failure(), text("native.operationCancelled"));
    EXPECT_EQ(model->maintenanceStatusError(), text("maintenance.notVerified"));
}

// A Cancel given while the folder is read again stops that reading: the list, which
// may name files that are gone, is emptied with a clear message.
TEST_F(MaintenanceTest, CancellingTheReadingAfterAPartialRenamingEmptiesTheList) {
    previewPlan();
    engine->fail("applyMaintenance", "maintenance:changed");
    engine->replyWith("maintenanceStatus", MaintenanceStatus{"incomplete", true, std::string("/rec2")});
    engine->hold("scan");
    model->applyMaintenance();
    waitHeld();
    model->cancel();
    engine->release();
    waitIdle();
    EXPECT_TRUE(model->tracks().empty());
    EXPECT_TRUE(model->selectedIDs().empty());
    EXPECT_EQ(model->failure(), errorText("maintenance:changed"));
    EXPECT_EQ(model->maintenanceStatusError(),
              text("maintenance.notVerified") + "\n" +
                  text("maintenance.rescanFailed", {{"detail", text("native.refreshCancelled")}}));
}

TEST_F(MaintenanceTest, CancelAfterAVerifiedRenamingStillReadsTheNewNames) {
    previewPlan();
    engine->hold("applyMaintenance");
    model->applyMaintenance();
    waitHeld();
    model->cancel();
    scriptRescan({"000001_QLX_a.mp3", "000002_QLX_b.mp3", "000003_QLX_c.mp3"});
    // The engine had finished: verified in spite of the Cancel.
    engine->release(ScriptedEngine::Outcome(std::in_place_index<0>,
                                            encodeRecordText(MaintenanceResult{album, 3, true, "/rec"})));
    waitIdle();
    EXPECT_EQ(model->message(), text("maintenance.saved", {{"count", "3"}}));
    EXPECT_TRUE(model->failure().isEmpty());
    EXPECT_EQ(model->tracks()[0].fileName, "000001_QLX_a.mp3");
}

// Pins the renaming plan and the restore review being spent by a confirm that never
// started: a start refused while an update installs keeps them for a later confirm.
TEST_F(MaintenanceTest, ARefusedConfirmKeepsThePlanAndTheRestoreReview) {
    previewPlan();
    engine->replyWith("maintenanceStatus", MaintenanceStatus{"complete", true, std::string("/rec")});
    model->reviewRestore();
    waitIdle();
    ASSERT_TRUE(model->restoreRoot().has_value());
    ASSERT_TRUE(model->maintenancePlan().has_value());

    model->updater().attach(model.get());
    ASSERT_FALSE(model->updater().shouldPostponeRelaunch([] {}));
    ASSERT_TRUE(model->updater().installing());
    engine->clearLog();
    model->applyMaintenance();
    waitIdle();
    EXPECT_EQ(model->failure(), text("brisko.installing"));
    EXPECT_TRUE(model->maintenancePlan().has_value());
    model->restoreMaintenance();
    waitIdle();
    EXPECT_TRUE(model->restoreRoot().has_value());
    EXPECT_TRUE(engine->operations().empty());
}

TEST_F(MaintenanceTest, ARestoreThatWroteNothingKeepsTheListAsItWas) {
    arrangeByHand();
    engine->replyWith("maintenanceStatus", MaintenanceStatus{"complete", true, std::string("/rec")});
    model->reviewRestore();
    waitIdle();
    ASSERT_TRUE(model->restoreRoot().has_value());
    engine->clearLog();
    engine->fail("restoreMaintenance", "maintenance:collision");
    engine->replyWith("maintenanceStatus", MaintenanceStatus{"complete", true, std::string("/rec")});
    model->restoreMaintenance();
    EXPECT_TRUE(model->restoreRoot().has_value()) << "spent only when the restore starts";
    waitIdle();
    EXPECT_FALSE(model->restoreRoot().has_value());
    EXPECT_EQ(engine->operations(), (std::vector<std::string>{"restoreMaintenance", "maintenanceStatus"}));
    expectHandMadeList();
    EXPECT_EQ(model->failure(), errorText("maintenance:collision"));
    EXPECT_EQ(model->page(), AppPage::library);
}

TEST_F(MaintenanceTest, RestoreIsOfferedOnlyWhenThereIsSomethingToRestore) {
    engine->replyWith("maintenanceStatus", MaintenanceStatus{"restored", false, std::string("/rec")});
    model->reviewRestore();
    waitIdle();
    EXPECT_EQ(model->failure(), errorText("maintenance:nothingToRestore"));
    EXPECT_EQ(model->page(), AppPage::library);
    EXPECT_EQ(model->maintenanceStatus()->state, "restored");
    EXPECT_FALSE(model->restoreRoot().has_value());

    engine->replyWith("maintenanceStatus", MaintenanceStatus{"complete", true, std::string("/rec")});
    model->reviewRestore();
    waitIdle();
    EXPECT_EQ(model->page(), AppPage::reviewRestore);
    EXPECT_EQ(model->restoreRoot(), QString::fromStdString(album));

    engine->clearLog();
    scriptRescan({"a.mp3", "b.mp3", "c.mp3"});
    engine->replyWith("restoreMaintenance", MaintenanceResult{album, 3, true, "/rec"});
    model->restoreMaintenance();
    model->restoreMaintenance(); // a second confirm while the first runs
    waitIdle();
    EXPECT_FALSE(model->restoreRoot().has_value());
    model->restoreMaintenance(); // spent
    waitIdle();
    const auto operations = engine->operations();
    EXPECT_EQ(std::count(operations.begin(), operations.end(), "restoreMaintenance"), 1);
    EXPECT_EQ(engine->lastArguments("restoreMaintenance"), nlohmann::json({{"sourceRoot", album}}));
    EXPECT_EQ(model->message(), text("maintenance.restored", {{"count", "3"}}));
    EXPECT_EQ(model->page(), AppPage::library);
}

TEST_F(MaintenanceTest, NothingRunsOnAReadOnlySource) {
    loadLibrary(makeTracks({"a.mp3"}));
    model->startMaintenancePreview();
    model->reviewRestore();
    EXPECT_FALSE(model->busy());
    EXPECT_TRUE(engine->requests().empty());
}

} // namespace
