// The message and failure the model shows follow the interface language: a text
// made from a catalogue key or matched from an engine message is made again in the
// new language; an engine message the catalogue does not know stays as it is.

#include "model/model_fixture.hpp"

using namespace usbmelodrift;
using namespace usbmelodrift::testsupport;

namespace {

// The members are public because the case tables use them through a ShownTextLanguageTest
// reference from the generated test class, which protected access would not allow. Tests switch
// from English to French and compare what is shown with a text looked up afresh.
class ShownTextLanguageTest : public ModelTest {
public:
    // Three tracks are loaded, which is where the count of 3 in the copy's message comes from.
    ShownTextLanguageTest() { loadLibrary(makeTracks({"a.mp3", "b.mp3", "c.mp3"})); }

    // A copy of the whole selection to the stick that the engine verifies.
    void copyToStick() {
        reviewCopyToStick();
        // The drive is validated once for the review and again before writing, so a second answer
        // is needed here.
        engine->replyWith("validateTarget", stick);
        // The true in this result says that the copy was verified; the same result with false
        // leads to a failure instead of the message.
        engine->replyWith("prepare", PrepareResult{"/media/STICK", 3, 300, true, "/media/STICK/m.json", {}});
        model->confirmCopy();
        waitIdle();
    }

    // The whole selection reviewed for a copy to the stick.
    void reviewCopyToStick() {
        chooseTarget(stick);
        answerOwnNames();
        engine->replyWith("validateTarget", stick);
        model->reviewCopy();
        waitIdle();
        // A failed ASSERT returns from this helper only. The caller goes on, so the model's
        // failure is printed here to show why there was no preview.
        ASSERT_TRUE(model->copyPreview().has_value()) << model->failure().toStdString();
    }

    // A new read of the music folder that the engine refuses with `message`.
    void failScan(const std::string& message) {
        engine->fail("scan", message);
        model->readSource(QStringLiteral("/music"));
        waitIdle();
    }

    Drive stick = makeDrive();
};

// Covers both fields and both ways a text comes about, from a key or by matching an engine
// message. The expected text is worked out after each language change and not stored.
TEST_F(ShownTextLanguageTest, AShownTextIsMadeAgainInTheNewLanguage) {
    struct Case {
        const char* name;
        std::function<void(ShownTextLanguageTest&)> show;
        // Which field shows it, and its text in the language of the moment.
        bool failure;
        // Called once per language, so it must look the text up at the time of the call.
        std::function<QString(ShownTextLanguageTest&)> expected;
        // False only for an engine message without a catalogue entry, which reads the same in both
        // languages and would fail the check for a difference.
        bool translated = true;
    };
    // The first case relies on no target having been chosen yet, so it has to stand before the one
    // that calls copyToStick, which chooses the stick.
    const std::vector<Case> cases = {
        {"a catalogue key", [](ShownTextLanguageTest& t) { t.model->reviewCopy(); }, true,
         [](ShownTextLanguageTest& t) { return t.text("native.destinationRequired"); }},
        {"a key with a count", [](ShownTextLanguageTest& t) { t.copyToStick(); }, false,
         [](ShownTextLanguageTest& t) { return t.text("{count} 首已复制并校验完成", {{"count", "3"}}); }},
        {"an engine failure matched to a template",
         [](ShownTextLanguageTest& t) { t.failScan("Cannot inspect /music/a.mp3."); }, true,
         [](ShownTextLanguageTest& t) { return t.errorText("Cannot inspect /music/a.mp3."); }},
        {"an engine failure the catalogue does not know",
         [](ShownTextLanguageTest& t) { t.failScan("The drive said no."); }, true,
         [](ShownTextLanguageTest&) { return QStringLiteral("The drive said no."); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case ended in French, so English is set again before anything is shown.
        model->language().setCode("en");
        c.show(*this);
        const auto shown = [&] { return c.failure ? model->failure() : model->message(); };
        const QString english = c.expected(*this);
        ASSERT_EQ(shown(), english);

        int repaints = 0;
        // Connected after the English text is in place, so the count holds only what the language
        // change causes. It is cut off again before the fields are cleared.
        const auto connection = QObject::connect(model.get(), c.failure ? &AppModel::failureChanged
                                                                        : &AppModel::messageChanged,
                                                 [&] { ++repaints; });
        model->language().setCode("fr");
        QObject::disconnect(connection);
        const QString french = c.expected(*this);
        EXPECT_EQ(shown(), french);
        // A signal is expected even for the text that stays the same; more than one is accepted.
        EXPECT_GE(repaints, 1);
        if (c.translated) {
            EXPECT_NE(french, english);
        }

        // Both fields are emptied so that a text of this case cannot pass for the next one's.
        model->setMessage(QString());
        model->setFailure(QString());
    }
}

// Pins the fault where a failure the model made with a text already written (a copy
// or tone files not verified, a changed target or device, a renaming or restore not
// verified, the journal state not read) stayed in the language it was made in.
TEST_F(ShownTextLanguageTest, AFailureOfTheModelsOwnIsMadeAgainInTheNewLanguage) {
    // These two readers let each case name the place where its text appears: the failure or the
    // maintenance panel's line.
    const auto failure = [](const AppModel& m) { return m.failure(); };
    const auto panelLine = [](const AppModel& m) { return m.maintenanceStatusError(); };
    const std::string album = "/media/STICK/Album";
    // Same path as the stick but another volume identity. The engine accepts the drive, and the
    // model has to notice the change itself.
    const Drive replaced = makeDrive("/media/STICK", std::string(otherUUID), "OTHER");
    // The false marks the result as not verified. The renaming and the restore share it, since
    // both then show the same text.
    const MaintenanceResult notVerified{album, 3, false, "/rec"};
    struct Case {
        const char* name;
        std::function<void(ShownTextLanguageTest&)> show;
        std::function<QString(const AppModel&)> shown;
        std::function<QString(ShownTextLanguageTest&)> expected;
    };
    const std::vector<Case> cases = {
        {"a copy not verified",
         [](ShownTextLanguageTest& t) {
             // The copy passes its review first; the result's false then turns a finished copy
             // into a failure that names the folder from the result.
             t.reviewCopyToStick();
             t.engine->replyWith("validateTarget", t.stick);
             t.engine->replyWith("prepare", PrepareResult{"/media/STICK/Mix", 3, 300, false, "/m.json", {}});
             t.model->confirmCopy();
         },
         failure,
         [](ShownTextLanguageTest& t) {
             return t.text("校验未通过，不能将此次写入视为成功。请检查 {path}", {{"path", "/media/STICK/Mix"}});
         }},
        {"tone files not verified",
         [](ShownTextLanguageTest& t) {
             t.chooseTarget(t.stick);
             t.engine->replyWith("validateTarget", t.stick);
             t.model->reviewDiagnostic();
             t.waitIdle();
             // As with a copy, review and confirmation each validate the drive, hence two answers
             // in this case.
             t.engine->replyWith("validateTarget", t.stick);
             t.engine->replyWith("diagnostic", PrepareResult{"/media/STICK", 4, 400, false, "/m.json", {}});
             t.model->confirmDiagnostic();
         },
         failure, [](ShownTextLanguageTest& t) { return t.text("maintenance.notVerified"); }},
        {"the target changed before the copy",
         [replaced](ShownTextLanguageTest& t) {
             t.reviewCopyToStick();
             // The review saw the stick, and the check at confirmation sees the other drive. No
             // prepare answer is scripted, because the copy must stop here.
             t.engine->replyWith("validateTarget", replaced);
             t.model->confirmCopy();
         },
         failure, [](ShownTextLanguageTest& t) { return t.text("设备已断开、身份改变或目标已变更。"); }},
        {"the device changed before a rule was saved",
         [replaced](ShownTextLanguageTest& t) {
             t.chooseTarget(t.stick);
             t.model->setHeardSequence("1234");
             t.model->setPlayerName("Car");
             t.engine->replyWith("validateTarget", replaced);
             t.model->savePlayerRule();
         },
         failure, [](ShownTextLanguageTest& t) { return t.text("设备已断开、身份改变或目标已变更。"); }},
        {"a renaming not verified",
         [album, notVerified](ShownTextLanguageTest& t) {
             t.loadUSBLibrary(makeTracks({"a.mp3"}, album), t.stick, album);
             t.engine->replyWith("previewMaintenance", MaintenancePlan{"T", album, 1, {{"a.mp3", "1_a.mp3"}}});
             t.model->startMaintenancePreview();
             t.waitIdle();
             t.engine->replyWith("applyMaintenance", notVerified);
             // The journal state is read again after the renaming, even though the result was not
             // verified, so this answer has to be ready.
             t.engine->replyWith("maintenanceStatus", MaintenanceStatus{"none", false, std::nullopt});
             t.model->applyMaintenance();
         },
         failure, [](ShownTextLanguageTest& t) { return t.text("maintenance.notVerified"); }},
        {"a restore not verified",
         [album, notVerified](ShownTextLanguageTest& t) {
             const MaintenanceStatus restorable{"complete", true, std::string("/rec")};
             t.loadUSBLibrary(makeTracks({"a.mp3"}, album), t.stick, album, restorable);
             // The state is read at the review and once more after the restore. Each read takes
             // its own answer.
             t.engine->replyWith("maintenanceStatus", restorable);
             t.model->reviewRestore();
             t.waitIdle();
             t.engine->replyWith("restoreMaintenance", notVerified);
             t.engine->replyWith("maintenanceStatus", restorable);
             t.model->restoreMaintenance();
         },
         failure, [](ShownTextLanguageTest& t) { return t.text("maintenance.notVerified"); }},
        {"the panel's line: the journal state not read",
         [album](ShownTextLanguageTest& t) {
             t.loadUSBLibrary(makeTracks({"a.mp3"}, album), t.stick, album);
             // The message holds a path, so it has to be matched to a template and refilled with
             // that path in the new language.
             t.engine->fail("maintenanceStatus", "A filename cannot be represented as Unicode: " + album + "/x");
             t.model->refreshMaintenanceStatus();
         },
         panelLine,
         [album](ShownTextLanguageTest& t) {
             return t.errorText("A filename cannot be represented as Unicode: " + album + "/x");
         }},
        {"the panel's line: a part-way renaming whose folder could not be read again",
         [album](ShownTextLanguageTest& t) {
             t.loadUSBLibrary(makeTracks({"a.mp3"}, album), t.stick, album);
             t.engine->replyWith("previewMaintenance", MaintenancePlan{"T", album, 1, {{"a.mp3", "1_a.mp3"}}});
             t.model->startMaintenancePreview();
             t.waitIdle();
             // Three things go wrong in turn: the renaming stops, the journal state comes back
             // incomplete, and reading the folder again fails.
             t.engine->fail("applyMaintenance", "maintenance:changed");
             t.engine->replyWith("maintenanceStatus", MaintenanceStatus{"incomplete", true, std::string("/r2")});
             t.engine->fail("scan", "Cannot inspect " + album + "/a.mp3.");
             t.model->applyMaintenance();
         },
         panelLine,
         [album](ShownTextLanguageTest& t) {
             // The line is made of two texts, and the second has a translated text inside it as
             // its detail. A language change has to remake all three; keeping the finished detail
             // would leave English inside a French sentence.
             return t.text("maintenance.notVerified") + u'\n' +
                    t.text("maintenance.rescanFailed", {{"detail", t.errorText("Cannot inspect " + album + "/a.mp3.")}});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model->language().setCode("en");
        c.show(*this);
        // Several cases return while their last operation is still running, so the wait is made
        // here for all of them.
        waitIdle();
        const QString english = c.expected(*this);
        ASSERT_EQ(c.shown(*model), english);

        model->language().setCode("fr");
        const QString french = c.expected(*this);
        // Without this check, a text missing from the French table could let the comparison below
        // pass unnoticed.
        EXPECT_NE(french, english);
        EXPECT_EQ(c.shown(*model), french);
        model->setFailure(QString());
    }
}

TEST_F(ShownTextLanguageTest, TheBusyLabelIsMadeAgainInTheNewLanguage) {
    // The scan is held so that the model stays busy, with its label showing, while the language
    // changes.
    engine->hold("scan");
    model->readSource(QStringLiteral("/music"));
    waitHeld();
    ASSERT_EQ(model->busyLabel(), text("正在读取音乐…"));
    model->language().setCode("fr");
    EXPECT_EQ(model->busyLabel(), text("正在读取音乐…"));
    // Compared with the written French words too, because two lookups through the same table would
    // agree even if the language had not changed.
    EXPECT_EQ(model->busyLabel(), QStringLiteral("Lecture de la musique…"));
    engine->fail("scan", "stopped");
    // The held scan is let go so that the operation ends before the test does. How it ends is not
    // checked.
    engine->release();
    waitIdle();
}

TEST_F(ShownTextLanguageTest, ATextWrittenByAViewOrDismissedStaysAsItIs) {
    // With no target chosen this gives a failure made from a key, the kind that a language change
    // would make again.
    model->reviewCopy();
    ASSERT_FALSE(model->failure().isEmpty());
    // Closing the bar must not bring the model's last failure back on a language change.
    model->setFailure(QString());
    // A message set from outside comes as finished words without a key, so there is nothing to
    // make it again from and it must be left alone.
    model->setMessage(QStringLiteral("written by a view"));
    model->language().setCode("fr");
    EXPECT_TRUE(model->failure().isEmpty());
    EXPECT_EQ(model->message(), QStringLiteral("written by a view"));
}

} // namespace
