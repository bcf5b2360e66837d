// In-place renaming and restore through the model: the reviewed plan is applied at
// most once, the library is read again afterwards, and a failed or interrupted
// renaming never leaves a list of files that may be gone.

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
        engine->replyWith("sort", renamed);
        engine->replyWith("validateTarget", stick);
        engine->replyWith("maintenanceStatus", MaintenanceStatus{"complete", true, std::string("/rec")});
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
    EXPECT_FALSE(model->maintenancePlan().has_value());
    waitIdle();
    EXPECT_EQ(engine->lastArguments("applyMaintenance"), nlohmann::json({{"token", "TOKEN-1"}}));
    EXPECT_EQ(engine->operations(), (std::vector<std::string>{"applyMaintenance", "scan", "sort", "validateTarget",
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
TEST_F(MaintenanceTest, AFailedRenamingReadsTheFolderAgain) {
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
        scriptRescan({"000001_QLX_a.mp3", "b.mp3", "c.mp3"});
        engine->release(c.reply);
        waitIdle();
        EXPECT_EQ(model->page(), AppPage::library);
        EXPECT_EQ(model->failure(), c.failure);
        EXPECT_EQ(model->maintenanceStatusError(), text("maintenance.notVerified"));
        EXPECT_EQ(fileNamesOf(model->tracks()), (std::vector<std::string>{"000001_QLX_a.mp3", "b.mp3", "c.mp3"}));
        EXPECT_FALSE(model->canStartMaintenance());
        // A fresh read of the journal state lets the user try again.
        engine->replyWith("maintenanceStatus", MaintenanceStatus{"complete", true, std::string("/rec")});
        model->refreshMaintenanceStatus();
        waitIdle();
        EXPECT_TRUE(model->canStartMaintenance());
    }
}

// Pins the fault where a cancelled renaming kept the old list although some files
// had already been renamed.
TEST_F(MaintenanceTest, ACancelledRenamingEmptiesTheLibraryWithAClearMessage) {
    previewPlan();
    engine->hold("applyMaintenance");
    model->applyMaintenance();
    waitHeld();
    model->cancel();
    engine->release();
    waitIdle();
    EXPECT_TRUE(model->tracks().empty());
    EXPECT_TRUE(model->selectedIDs().empty());
    EXPECT_FALSE(model->maintenanceStatus().has_value());
    EXPECT_EQ(model->failure(), text("native.operationCancelled"));
    EXPECT_EQ(model->maintenanceStatusError(),
              text("maintenance.notVerified") + "\n" +
                  text("maintenance.rescanFailed", {{"detail", text("native.refreshCancelled")}}));
    EXPECT_EQ(engine->operations(), std::vector<std::string>{"applyMaintenance"});
}

TEST_F(MaintenanceTest, CancelAfterAVerifiedRenamingReportsSuccessAndTheEmptiedList) {
    previewPlan();
    engine->hold("applyMaintenance");
    model->applyMaintenance();
    waitHeld();
    model->cancel();
    // The engine had finished: verified in spite of the Cancel.
    engine->release(ScriptedEngine::Outcome(std::in_place_index<0>,
                                            encodeRecordText(MaintenanceResult{album, 3, true, "/rec"})));
    waitIdle();
    const QString done = text("maintenance.saved", {{"count", "3"}});
    const QString rescan = text("maintenance.rescanFailed", {{"detail", text("native.refreshCancelled")}});
    EXPECT_EQ(model->failure(), done + "\n" + rescan);
    EXPECT_EQ(model->maintenanceStatusError(), rescan);
    EXPECT_TRUE(model->message().isEmpty());
    EXPECT_TRUE(model->tracks().empty());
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
    EXPECT_FALSE(model->restoreRoot().has_value());
    model->restoreMaintenance(); // spent
    waitIdle();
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
