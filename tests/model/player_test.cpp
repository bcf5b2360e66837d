// Player rules and the device history through the model: saving the rule the tone
// test revealed, using a remembered rule on the source or the target, forgetting a
// drive, and a history that cannot be written.

#include <QFile>

#include "model/model_fixture.hpp"

using namespace usbmelodrift;
using namespace usbmelodrift::testsupport;

namespace {

// Each test starts with the stick as the target, because validating and saving a rule depends on
// which drive the model holds as its target. The constructor body runs after the member
// initialisers, so stick is filled by then although it is declared last.
class PlayerTest : public ModelTest {
protected:
    PlayerTest() { chooseTarget(stick); }

    // Types the heard order and the name, then saves.
    void save(const QString& heard, const QString& name) {
        model->setHeardSequence(heard);
        model->setPlayerName(name);
        model->savePlayerRule();
        // Saving goes on after savePlayerRule has returned, since the engine is asked about the
        // drive first. Results may be read once the model is idle.
        waitIdle();
    }
    // Reads the first remembered device. With no device remembered it gives an empty list, so a
    // count taken before the first save is 0 and not an index out of range.
    QList<PlayerProfile> savedPlayers() const {
        return model->devices().isEmpty() ? QList<PlayerProfile>{} : model->devices()[0].players;
    }

    Drive stick = makeDrive();
};

// The digits choose the rule whatever separates them: 3142 gives creation and 4321 gives track.
// 1243 fits no rule, and a name of blanks is refused even with a usable order.
TEST_F(PlayerTest, TheHeardOrderDecidesWhetherAndWhichRuleIsSaved) {
    struct Case {
        const char* heard;
        const char* name;
        const char* rule; // nullptr: nothing is saved
    };
    const std::vector<Case> cases = {
        {"3 1 4 2", "Car", "creation"},   {"3,1,4,2", "Car", "creation"}, {"3→1→4→2", "Car", "creation"},
        {"4321\n", "Kitchen", "track"},  {"1243", "Car", nullptr},     {"1234", "   ", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.heard);
        // Requests of the earlier cases would otherwise make the empty-log check of a refused case
        // fail.
        engine->clearLog();
        // The history is kept from case to case, so the count is compared with the one just
        // before. Saving Car with creation three times gives three entries, not one, and Kitchen
        // makes four.
        const auto before = savedPlayers().size();
        if (c.rule) engine->replyWith("validateTarget", stick);
        save(c.heard, c.name);
        if (!c.rule) {
            EXPECT_TRUE(engine->requests().empty());
            EXPECT_EQ(savedPlayers().size(), before);
            continue;
        }
        ASSERT_EQ(savedPlayers().size(), before + 1);
        // The newest rule comes first: after the Kitchen save, index 0 holds track while the older
        // entries hold creation.
        const PlayerProfile saved = savedPlayers()[0];
        EXPECT_EQ(saved.rule, c.rule);
        EXPECT_EQ(saved.name, QString(c.name).trimmed());
        EXPECT_EQ(saved.id.size(), 36);
        EXPECT_EQ(model->message(),
                  text("已为 {device} 保存“{name}”。此规则属于这个 USB 与播放器的组合。",
                       {{"device", "STICK"}, {"name", QString(c.name).trimmed()}}));
    }
    EXPECT_TRUE(QFile::exists(historyPath));
}

// The rule was typed for the stick, so it must not be filed under whatever drive answers at that
// path later. The identity is compared, not the path.
TEST_F(PlayerTest, ARuleIsSavedOnlyForTheDriveThatWasTheTargetWhenTyped) {
    model->setHeardSequence("1234");
    model->setPlayerName("Car");
    // The stick was replaced by another drive at the same path.
    const Drive replaced = makeDrive("/media/STICK", std::string(otherUUID), "OTHER");
    engine->replyWith("validateTarget", replaced);
    model->savePlayerRule();
    waitIdle();
    EXPECT_EQ(model->failure(), text("设备已断开、身份改变或目标已变更。"));
    // The two entries are the stick and the drive that replaced it, with the one seen last in
    // front.
    ASSERT_EQ(model->devices().size(), 2);
    EXPECT_EQ(model->devices()[0].id, QString("macos:volume:") + otherUUID); // remembered all the same
    for (const auto& device : model->devices()) EXPECT_TRUE(device.players.isEmpty());
}

// Pins the fault where a read-only history made saving report an invalid rule.
TEST_F(PlayerTest, AReadOnlyHistoryReportsItselfWhenSaving) {
    // The history is read when a model is made. The fixture's model is therefore dropped before
    // the file is spoiled, and the new model needs its target chosen again.
    model.reset();
    usbmelodrift::testing::writeFile(historyPath.toStdString(), "not json");
    model = makeModel();
    chooseTarget(stick);
    // The drive check succeeds here, so the failure can come from the history alone.
    engine->replyWith("validateTarget", stick);
    save("1234", "Car");
    EXPECT_EQ(model->failure(), text("native.historyReadOnly"));
    // A history that cannot be read is left byte for byte as it was found, not replaced by a fresh
    // one.
    EXPECT_EQ(usbmelodrift::testing::readFile(historyPath.toStdString()), "not json");

    model->deleteHistoryEntry(QString("macos:volume:") + stickUUID);
    EXPECT_EQ(model->failure(), text("native.historyReadOnly"));
}

TEST_F(PlayerTest, UsingARememberedRuleOnTheTargetOrTheSource) {
    // The record is built by hand with an empty player list: useSavedPlayer takes the rule as its
    // own argument and does not need to find it in the record. identityOf is dereferenced
    // unchecked, so the drive must have an identity.
    SavedDevice device{*AppModel::identityOf(stick), stick, QDateTime::currentDateTimeUtc(), {}};
    struct Case {
        const char* rule;
        bool numberedBefore;
        bool numberedAfter;
    };
    // Each case starts from the opposite setting, so a model that left the option alone would
    // fail: filename turns it from false to true, title from true to false.
    for (const Case& c : {Case{"filename", false, true}, Case{"title", true, false}}) {
        SCOPED_TRACE(c.rule);
        model->setNumberedNames(c.numberedBefore);
        model->setPage(AppPage::history);
        const PlayerProfile player{"P-" + QString(c.rule), "Car", "1234", c.rule, QDateTime::currentDateTimeUtc()};
        engine->replyWith("validateTarget", stick);
        model->useSavedPlayer(device, player);
        waitIdle();
        EXPECT_EQ(engine->lastArguments("validateTarget"), nlohmann::json({{"path", "/media/STICK"}}));
        EXPECT_EQ(model->activePlayer(), player);
        EXPECT_EQ(model->activePlayerDeviceID(), device.id);
        EXPECT_EQ(model->numberedNames(), c.numberedAfter);
        EXPECT_TRUE(model->targetPlayer().has_value());
        EXPECT_EQ(model->page(), AppPage::library);
        EXPECT_EQ(model->message(), text("已使用“{name}”的规则：{rule}。换播放器后请重新测试。",
                                         {{"name", "Car"}, {"rule", text(PlayerProfile::ruleLabel(c.rule))}}));
    }

    // On the source drive, the copy option stays as it is.
    const Drive source = makeDrive("/media/SRC", std::string(otherUUID), "SRC");
    loadUSBLibrary(makeTracks({"a.mp3"}, "/media/SRC/A"), source, "/media/SRC/A");
    SavedDevice sourceDevice{*AppModel::identityOf(source), source, QDateTime::currentDateTimeUtc(), {}};
    model->setNumberedNames(true);
    engine->replyWith("validateTarget", source);
    model->useSavedPlayer(sourceDevice, PlayerProfile{"P-9", "Car", "2413", "title", QDateTime::currentDateTimeUtc()});
    waitIdle();
    // For a source the folder being read is validated, /media/SRC/A, whereas for the target it was
    // the drive's mount point.
    EXPECT_EQ(engine->lastArguments("validateTarget"), nlohmann::json({{"path", "/media/SRC/A"}}));
    EXPECT_TRUE(model->numberedNames());
    EXPECT_TRUE(model->sourcePlayer().has_value());
}

// The drive matches neither identity the model holds, so the refusal comes at once: no operation
// starts, the engine is not asked, and the test needs no wait.
TEST_F(PlayerTest, ARuleOfADriveThatIsNeitherSourceNorTargetIsRefused) {
    const Drive away = makeDrive("/media/AWAY", std::string(otherUUID));
    SavedDevice device{*AppModel::identityOf(away), away, QDateTime::currentDateTimeUtc(), {}};
    model->useSavedPlayer(device, PlayerProfile{"P", "Car", "1234", "filename", QDateTime::currentDateTimeUtc()});
    EXPECT_FALSE(model->busy());
    EXPECT_EQ(model->failure(), text("设备已断开、身份改变或目标已变更。"));
    EXPECT_TRUE(engine->requests().empty());
}

// The rule in use is held apart from the history, so deleting the record empties the device list
// but leaves activePlayer set.
TEST_F(PlayerTest, ForgettingADriveKeepsTheRuleInUse) {
    SavedDevice device{*AppModel::identityOf(stick), stick, QDateTime::currentDateTimeUtc(), {}};
    engine->replyWith("validateTarget", stick);
    model->useSavedPlayer(device, PlayerProfile{"P", "Car", "1234", "filename", QDateTime::currentDateTimeUtc()});
    waitIdle();
    ASSERT_EQ(model->devices().size(), 1);

    model->deleteHistoryEntry(device.id);
    EXPECT_TRUE(model->devices().isEmpty());
    EXPECT_EQ(model->message(), text("已删除本机中的这条历史记录，USB 上的文件没有改动。"));
    EXPECT_TRUE(model->activePlayer().has_value());
}

} // namespace
