// The message and failure the model shows follow the interface language: a text
// made from a catalogue key or matched from an engine message is made again in the
// new language; an engine message the catalogue does not know stays as it is.

#include "model/model_fixture.hpp"

using namespace usbmelodrift;
using namespace usbmelodrift::testsupport;

namespace {

class ShownTextLanguageTest : public ModelTest {
public:
    ShownTextLanguageTest() { loadLibrary(makeTracks({"a.mp3", "b.mp3", "c.mp3"})); }

    // A copy of the whole selection to the stick that the engine verifies.
    void copyToStick() {
        chooseTarget(stick);
        answerOwnNames();
        engine->replyWith("validateTarget", stick);
        model->reviewCopy();
        waitIdle();
        engine->replyWith("validateTarget", stick);
        engine->replyWith("prepare", PrepareResult{"/media/STICK", 3, 300, true, "/media/STICK/m.json", {}});
        model->confirmCopy();
        waitIdle();
    }

    // A new read of the music folder that the engine refuses with `message`.
    void failScan(const std::string& message) {
        engine->fail("scan", message);
        model->readSource(QStringLiteral("/music"));
        waitIdle();
    }

    Drive stick = makeDrive();
};

TEST_F(ShownTextLanguageTest, AShownTextIsMadeAgainInTheNewLanguage) {
    struct Case {
        const char* name;
        std::function<void(ShownTextLanguageTest&)> show;
        // Which field shows it, and its text in the language of the moment.
        bool failure;
        std::function<QString(ShownTextLanguageTest&)> expected;
        bool translated = true;
    };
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
        model->language().setCode("en");
        c.show(*this);
        const auto shown = [&] { return c.failure ? model->failure() : model->message(); };
        const QString english = c.expected(*this);
        ASSERT_EQ(shown(), english);

        int repaints = 0;
        const auto connection = QObject::connect(model.get(), c.failure ? &AppModel::failureChanged
                                                                        : &AppModel::messageChanged,
                                                 [&] { ++repaints; });
        model->language().setCode("fr");
        QObject::disconnect(connection);
        const QString french = c.expected(*this);
        EXPECT_EQ(shown(), french);
        EXPECT_GE(repaints, 1);
        if (c.translated) {
            EXPECT_NE(french, english);
        }

        model->setMessage(QString());
        model->setFailure(QString());
    }
}

TEST_F(ShownTextLanguageTest, ATextWrittenByAViewOrDismissedStaysAsItIs) {
    model->reviewCopy();
    ASSERT_FALSE(model->failure().isEmpty());
    // Closing the bar must not bring the model's last failure back on a language change.
    model->setFailure(QString());
    model->setMessage(QStringLiteral("written by a view"));
    model->language().setCode("fr");
    EXPECT_TRUE(model->failure().isEmpty());
    EXPECT_EQ(model->message(), QStringLiteral("written by a view"));
}

} // namespace
