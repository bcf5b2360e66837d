// The verified copy and the tone test through the model: the review prepares
// exactly what the confirm sends, the confirm uses it at most once, and the target
// is checked again by path and identity right before each write.

#include "model/model_fixture.hpp"

using namespace usbmelodrift;
using namespace usbmelodrift::testsupport;

namespace {

// Puts the model at the point where a copy can be reviewed: three tracks loaded, a target chosen
// and a scripted engine that can answer the name request. Tests script the engine's replies, call
// a review or confirm on the model, wait until it is idle, and then compare the engine's log with
// the model's preview, result, page and failure. A review and its confirm each run their own
// target check, so a test that goes through both scripts `validateTarget` for both.
class CopyTest : public ModelTest {
protected:
    CopyTest() {
        loadLibrary(makeTracks({"a.mp3", "b.mp3", "c.mp3"}));
        chooseTarget(stick);
        // Builds the reply from the request itself, so ids, paths and order match whatever
        // selection a test makes. The number is fixed: a.mp3 and c.mp3 both become
        // "000001_QLX_...", so these tests show that names are passed on, not how they are
        // counted.
        engine->respond("outputNames", [](const ScriptedEngine::Request& request) {
            std::vector<OutputName> names;
            const bool numbered = request.arguments["numberedNames"];
            for (const auto& track : request.arguments["tracks"]) {
                const std::string name = track["fileName"];
                names.push_back({track["id"], track["path"], numbered ? "000001_QLX_" + name : name});
            }
            return ScriptedEngine::Outcome(std::in_place_index<0>, encodeRecordText(names));
        });
    }

    // Needs a selection and a target. Clearing the log at the end means a test that calls this
    // sees just the requests its confirm makes.
    void review() {
        engine->replyWith("validateTarget", stick);
        model->reviewCopy();
        waitIdle();
        ASSERT_TRUE(model->copyPreview().has_value()) << model->failure().toStdString();
        engine->clearLog();
    }

    // Initialised before the constructor body runs, which is why the constructor can already
    // choose it as the target.
    Drive stick = makeDrive();
};

TEST_F(CopyTest, TheReviewChecksTheTargetThenAsksForTheNames) {
    // Leaves a gap in the middle of the selection, so the expected paths are a and c in library
    // order.
    model->setSelected("id-b.mp3", false);
    model->setFolderName(" Mix ");
    engine->replyWith("validateTarget", stick);
    model->reviewCopy();
    waitIdle();
    EXPECT_EQ(engine->operations(), (std::vector<std::string>{"validateTarget", "outputNames"}));
    EXPECT_EQ(engine->lastArguments("validateTarget"), nlohmann::json({{"path", "/media/STICK"}}));
    ASSERT_TRUE(model->copyPreview().has_value());
    const CopyPreview& preview = *model->copyPreview();
    EXPECT_EQ(preview.arguments.targetPath, "/media/STICK");
    // The spaces are still there: the review hands the folder name on as typed.
    EXPECT_EQ(preview.arguments.folderName, " Mix ");
    EXPECT_EQ(preview.arguments.trackPaths, (std::vector<std::string>{"/music/a.mp3", "/music/c.mp3"}));
    EXPECT_TRUE(preview.arguments.numberedNames);
    EXPECT_EQ(preview.names, (QStringList{"000001_QLX_a.mp3", "000001_QLX_c.mp3"}));
    EXPECT_EQ(model->page(), AppPage::reviewCopy);
}

TEST_F(CopyTest, AReviewWithoutSelectionOrTargetNamesWhatIsMissing) {
    struct Case {
        const char* name;
        std::function<void(AppModel&)> setUp;
        const char* key;
    };
    // Pins the fault where an empty selection was reported as a missing destination.
    const std::vector<Case> cases = {
        {"empty selection", [](AppModel& m) { m.clearSelection(); }, "native.selectionRequired"},
        {"no target",
         [](AppModel& m) {
             // The case before left nothing selected. Selecting again makes the target the one
             // thing missing, so the two failures cannot be confused.
             m.selectVisible();
             m.chooseTargetFolder("");
         },
         "native.destinationRequired"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.setUp(*model);
        model->reviewCopy();
        // Checked without waiting: the refusal comes within the call itself, before any request
        // reaches the engine.
        EXPECT_FALSE(model->busy());
        EXPECT_EQ(model->failure(), text(c.key));
    }
    EXPECT_TRUE(engine->requests().empty());
}

TEST_F(CopyTest, ANameReplyThatDoesNotMatchTheSelectionIsRefused) {
    struct Case {
        const char* name;
        std::function<void(std::vector<OutputName>&)> spoil;
    };
    const std::vector<Case> cases = {
        {"other order", [](auto& names) { std::swap(names[0], names[1]); }},
        {"one missing", [](auto& names) { names.pop_back(); }},
        {"another path", [](auto& names) { names[2].sourcePath = "/elsewhere/c.mp3"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<OutputName> names;
        // Starts from a reply that fits the full selection, so each case is refused for the single
        // thing `spoil` changes. With "other order" the same three entries are present, but b
        // comes before a.
        for (const auto& track : model->tracks()) names.push_back({track.id, track.path, track.fileName});
        c.spoil(names);
        engine->replyWith("outputNames", names);
        engine->replyWith("validateTarget", stick);
        model->reviewCopy();
        waitIdle();
        EXPECT_FALSE(model->copyPreview().has_value());
        EXPECT_EQ(model->page(), AppPage::library);
        EXPECT_EQ(model->failure(), errorText("maintenance.invalidResponse"));
    }
}

// Pins the fault where the review asked for names with the toggle's value at the
// time of the reply rather than with the reviewed arguments' own numbering.
TEST_F(CopyTest, TheNamesFollowTheReviewedArgumentsNotTheToggleOfTheMoment) {
    // Parks the target check so the toggle can change between the start of the review and the name
    // request that follows it.
    engine->hold("validateTarget");
    model->reviewCopy(); // numbered names are on
    // The toggle must change after the review has taken its arguments, so wait until the check is
    // really parked.
    waitHeld();
    model->setNumberedNames(false);
    engine->release(ScriptedEngine::Outcome(std::in_place_index<0>, encodeRecordText(stick)));
    waitIdle();
    EXPECT_EQ(engine->lastArguments("outputNames")["numberedNames"], true);
    ASSERT_TRUE(model->copyPreview().has_value());
    EXPECT_TRUE(model->copyPreview()->arguments.numberedNames);
    EXPECT_EQ(model->copyPreview()->names[0], "000001_QLX_a.mp3");
}

TEST_F(CopyTest, TheConfirmSendsTheReviewedArgumentsOnce) {
    review();
    // A copy, because the confirm clears the preview and the arguments are compared after that.
    const CopyArguments reviewed = model->copyPreview()->arguments;
    engine->replyWith("validateTarget", stick);
    engine->replyWith("prepare", PrepareResult{"/media/STICK", 3, 300, true, "/media/STICK/m.json", {}});
    model->confirmCopy();
    // The second call comes before any wait for the first, the third after it has finished.
    // Neither may add a request, so the log holds one check and one `prepare`.
    model->confirmCopy();
    waitIdle();
    model->confirmCopy();
    waitIdle();
    EXPECT_EQ(engine->operations(), (std::vector<std::string>{"validateTarget", "prepare"}));
    EXPECT_EQ(engine->lastArguments("prepare"), toJSON(reviewed));
    EXPECT_FALSE(model->copyPreview().has_value());
    ASSERT_TRUE(model->copyResult().has_value());
    EXPECT_EQ(model->page(), AppPage::copy);
    EXPECT_EQ(model->message(), text("{count} 首已复制并校验完成", {{"count", "3"}}));
}

TEST_F(CopyTest, TheTargetIsCheckedByPathAndIdentityBeforeTheWrite) {
    struct Case {
        const char* name;
        std::function<void(CopyTest&)> validation;
        QString failure;
    };
    // Same path as the chosen drive but another identity, so a comparison by path alone would let
    // it through.
    const Drive replaced = makeDrive("/media/STICK", std::string(otherUUID));
    const std::vector<Case> cases = {
        {"unplugged", [](CopyTest& t) { t.engine->fail("validateTarget", "usb_target:mounts_unavailable"); },
         errorText("usb_target:mounts_unavailable")},
        {"another drive at the path", [replaced](CopyTest& t) { t.engine->replyWith("validateTarget", replaced); },
         text("设备已断开、身份改变或目标已变更。")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A failed check clears the target, so each case has to choose it again before it can
        // review.
        chooseTarget(stick);
        review();
        // Scripted after `review()`, whose own target check must still succeed.
        c.validation(*this);
        model->confirmCopy();
        waitIdle();
        // No `prepare` follows: the failed check stops the confirm before anything is written.
        EXPECT_EQ(engine->operations(), std::vector<std::string>{"validateTarget"});
        EXPECT_EQ(model->failure(), c.failure);
        EXPECT_TRUE(model->targetPath().isEmpty());
        EXPECT_FALSE(model->copyPreview().has_value());
    }
}

TEST_F(CopyTest, ACopyNotVerifiedIsAFailureNamingTheFolder) {
    review();
    engine->replyWith("validateTarget", stick);
    // The `false` is the verified flag. The engine call itself succeeds, so the model has to read
    // the flag to see the failure.
    engine->replyWith("prepare", PrepareResult{"/media/STICK/Mix", 3, 300, false, "/media/STICK/Mix/m.json", {}});
    model->confirmCopy();
    waitIdle();
    EXPECT_EQ(model->failure(),
              text("校验未通过，不能将此次写入视为成功。请检查 {path}", {{"path", "/media/STICK/Mix"}}));
    EXPECT_FALSE(model->copyResult().has_value());
    EXPECT_FALSE(model->copyPreview().has_value());
    // The page stays on the review although its preview is spent, so writing again takes a new
    // review.
    EXPECT_EQ(model->page(), AppPage::reviewCopy);
}

TEST_F(CopyTest, TheToneTestIsReviewedThenWrittenOnce) {
    model->setDiagnosticFolder("Tones");
    struct Case {
        bool inFolder;
        const char* folder;
    };
    // The folder is set to "Tones" in both cases. With the switch off the preview must still hold
    // an empty folder name, so the stored text alone does not decide it.
    for (const Case& c : {Case{false, ""}, Case{true, "Tones"}}) {
        SCOPED_TRACE(c.inFolder);
        model->setDiagnosticInFolder(c.inFolder);
        engine->clearLog();
        engine->replyWith("validateTarget", stick);
        model->reviewDiagnostic();
        waitIdle();
        ASSERT_TRUE(model->diagnosticPreview().has_value());
        EXPECT_EQ(model->diagnosticPreview()->folderName, c.folder);
        EXPECT_EQ(model->page(), AppPage::reviewDiagnostic);

        engine->replyWith("validateTarget", stick);
        engine->replyWith("diagnostic", PrepareResult{"/media/STICK", 4, 400, true, "/media/STICK/m.json", {}});
        model->confirmDiagnostic();
        model->confirmDiagnostic();
        waitIdle();
        EXPECT_FALSE(model->diagnosticPreview().has_value());
        // One check from the review and one from the confirm, then a single write despite the two
        // confirms. Unlike the copy, the tone review asks for no names.
        EXPECT_EQ(engine->operations(), (std::vector<std::string>{"validateTarget", "validateTarget", "diagnostic"}));
        EXPECT_EQ(engine->lastArguments("diagnostic"),
                  nlohmann::json({{"targetPath", "/media/STICK"}, {"folderName", c.folder}}));
        EXPECT_TRUE(model->diagnosticResult().has_value());
        EXPECT_EQ(model->page(), AppPage::diagnose);
        EXPECT_EQ(model->message(), text("4 个测试音频已写入并校验"));
    }

    // Two replies, one for the review's check and one for the confirm's.
    engine->replyWith("validateTarget", stick);
    engine->replyWith("validateTarget", stick);
    engine->replyWith("diagnostic", PrepareResult{"/media/STICK", 4, 400, false, "/media/STICK/m.json", {}});
    model->reviewDiagnostic();
    waitIdle();
    model->confirmDiagnostic();
    waitIdle();
    EXPECT_EQ(model->failure(), text("maintenance.notVerified"));
    // The loop above ended with a result, so this also shows that an unverified write does not
    // leave the earlier success standing.
    EXPECT_FALSE(model->diagnosticResult().has_value());

    model->chooseTargetFolder("");
    model->reviewDiagnostic();
    EXPECT_EQ(model->failure(), text("native.destinationRequired"));
}

// Pins the tone review being spent by a confirm that never started: a start refused
// while an update installs keeps the reviewed arguments for a later confirm.
TEST_F(CopyTest, ARefusedToneConfirmKeepsTheReview) {
    engine->replyWith("validateTarget", stick);
    model->reviewDiagnostic();
    waitIdle();
    ASSERT_TRUE(model->diagnosticPreview().has_value());

    model->updater().attach(model.get());
    // With the model idle the relaunch is not postponed, and the updater counts as installing from
    // here on. That is the state in which the confirm is refused.
    ASSERT_FALSE(model->updater().shouldPostponeRelaunch([] {}));
    ASSERT_TRUE(model->updater().installing());
    engine->clearLog();
    model->confirmDiagnostic();
    waitIdle();
    EXPECT_EQ(model->failure(), text("brisko.installing"));
    EXPECT_TRUE(model->diagnosticPreview().has_value());
    // The log was cleared after the review, so empty means the refusal came before even the target
    // check.
    EXPECT_TRUE(engine->operations().empty());
}

} // namespace
