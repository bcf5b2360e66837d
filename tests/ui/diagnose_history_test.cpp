// The play-order test page (heard orders, enabling, resets, saving a rule) and the
// device history page (cards, the rules for using a remembered rule, deleting).

#include <limits>
#include <optional>
#include <set>

#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QCoreApplication>
#include <QKeyEvent>
#include <gtest/gtest.h>

#include "app/ui/diagnose_page.hpp"
#include "app/ui/history_page.hpp"
#include "app/ui/formatting.hpp"
#include "pages_fixture.hpp"

namespace um = usbmelodrift;
namespace ui = usbmelodrift::ui;
using um::AppPage;
using um::testing::PageModel;
using um::testing::ScriptedSession;
using um::testing::stickDrive;

namespace {

// Works the two pages as widgets over a page model, with a scripted session answering for the
// drive. Widgets are found by object name, edited through key events and clicks, and compared with
// both the model and the texts it translates. The lookup gives null when a name is missing or
// occurs twice, so a found widget is also known to be the only one of its name. The history tests
// first fill the store with three drives and then tell the cards apart by their device ID.
template <class T = QWidget>
T* named(QWidget* root, const QString& name) {
    auto found = root->findChildren<T*>(name);
    return found.size() == 1 ? found.front() : nullptr;
}

// Visible relative to the page, which itself is never shown in these tests.
bool shown(QWidget* widget, QWidget* page) { return widget && widget->isVisibleTo(page); }

// Types as a user does, one key press per character, so the field reports edits.
void keyClicks(QLineEdit* field, const QString& text) {
    for (const QChar character : text) {
        // The character travels in the event's text, which is what the line edit inserts, so no
        // key code has to be worked out for signs such as → or ；.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(character));
        QCoreApplication::sendEvent(field, &press);
    }
}

// Replaces the field's text by typing over it.
void type(QLineEdit* field, const QString& text) {
    field->selectAll();
    // Typing nothing would leave the selected text in place, so an empty text needs a Backspace.
    // Without it the "" case would still hold "2 1 4 3 " from the case before.
    if (text.isEmpty()) {
        QKeyEvent erase(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
        QCoreApplication::sendEvent(field, &erase);
    }
    keyClicks(field, text);
}

} // namespace

// ---- play-order test page ----------------------------------------------------

TEST(DiagnosePage, HeardOrdersGiveTheirRuleOrTheRightRefusal) {
    struct Case {
        QString typed;
        const char* rule; // nullptr: no rule
        // Separates the two refusals: false is input that is not an order of the four numbers,
        // while true with a null rule is a proper order that fits no rule.
        bool valid;
    };
    // An order is valid when it names 1 to 4 exactly once each. Blanks, commas, arrows, the wide
    // semicolon or nothing at all may stand between the numbers, but a full stop may not. "1 2 3 4
    // 1" has one number too many, and "1 1 2 3" repeats 1 and lacks 4.
    const Case cases[] = {
        {"3 1 4 2", "creation", true},  {"3,1,4,2", "creation", true},   {"3→1→4→2", "creation", true},
        {"3；1；4；2", "creation", true}, {"3142", "creation", true},      {"1 2 3 4", "filename", true},
        {"2 4 1 3", "title", true},     {"4 3 2 1", "track", true},      {"2 1 4 3", nullptr, true},
        {"", nullptr, false},           {"1 2 3", nullptr, false},       {"1 2 3 4 1", nullptr, false},
        {"1 1 2 3", nullptr, false},    {"a b c d", nullptr, false},     {"3.1.4.2", nullptr, false},
    };
    PageModel page;
    ui::DiagnosePage diagnose(*page);
    auto* heard = named<QLineEdit>(&diagnose, "diagnoseHeard");
    auto* result = named<QPushButton>(&diagnose, "diagnoseShowResult");
    ASSERT_TRUE(heard && result);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        type(heard, c.typed);
        EXPECT_EQ(page->heardSequence(), c.typed);
        // Each case starts with the result hidden, even though the case before had asked for one
        // on the same page.
        EXPECT_FALSE(shown(named<QLabel>(&diagnose, "diagnoseHeadline"), &diagnose));
        result->click();
        // The flag records that a result was asked for, so it is true for refused input as well.
        EXPECT_TRUE(page->showDiagnosis());
        // Of the three labels checked here one is visible per case. For "2 1 4 3" the input is
        // valid without a rule, so only diagnoseNoRule shows; for "1 2 3" only diagnoseInvalid
        // does.
        EXPECT_EQ(shown(named<QLabel>(&diagnose, "diagnoseInvalid"), &diagnose), !c.valid);
        EXPECT_EQ(shown(named<QLabel>(&diagnose, "diagnoseNoRule"), &diagnose), c.valid && !c.rule);
        const bool ruled = c.rule != nullptr;
        EXPECT_EQ(shown(named<QLabel>(&diagnose, "diagnoseHeadline"), &diagnose), ruled);
        EXPECT_EQ(shown(named<QPushButton>(&diagnose, "diagnoseSave"), &diagnose), ruled);
        if (!c.valid) {
            EXPECT_EQ(named<QLabel>(&diagnose, "diagnoseInvalid")->text(),
                      page->language().errorMessageFor("请依次输入听到的 4 个编号，每个编号（1–4）恰好出现一次。"));
        }
        if (ruled) {
            const QString label = page->text(um::PlayerProfile::ruleLabel(c.rule));
            EXPECT_EQ(named<QLabel>(&diagnose, "diagnoseHeadline")->text(),
                      page->text("可能按{rule}播放", {{"rule", label}}));
            EXPECT_EQ(named<QLabel>(&diagnose, "diagnoseEvidence")->text(),
                      page->text(ui::DiagnosePage::ruleTexts(c.rule).evidence));
        }
        // One more character hides the result until it is asked for again.
        keyClicks(heard, " ");
        // The added blank does not change the order that was heard, yet it counts as an edit and
        // takes the result away.
        EXPECT_FALSE(page->showDiagnosis());
        EXPECT_FALSE(shown(named<QLabel>(&diagnose, "diagnoseHeadline"), &diagnose));
    }
    // No case above yields "manual", but it has texts too and shares its evidence with "track".
    // STREQ compares the characters, not the two pointers.
    EXPECT_STREQ(ui::DiagnosePage::ruleTexts("manual").evidence, ui::DiagnosePage::ruleTexts("track").evidence);
}

TEST(DiagnosePage, FolderOptionsCreateButtonAndResetWhileIdle) {
    PageModel page;
    ScriptedSession session(page);
    ui::DiagnosePage diagnose(*page);
    auto* toggle = named<QCheckBox>(&diagnose, "diagnoseInFolder");
    auto* folder = named<QLineEdit>(&diagnose, "diagnoseFolderName");
    auto* create = named<QPushButton>(&diagnose, "diagnoseCreate");
    auto* hint = named<QLabel>(&diagnose, "diagnoseHint");
    ASSERT_TRUE(toggle && folder && create && hint);

    EXPECT_FALSE(toggle->isChecked());
    EXPECT_FALSE(shown(folder, &diagnose));
    EXPECT_EQ(hint->text(), page->text("不新建文件夹；忽略文件夹的播放器请选择 U 盘本身。"));
    EXPECT_FALSE(create->isEnabled()); // no target

    session.chooseTarget();
    EXPECT_TRUE(create->isEnabled());
    toggle->click();
    EXPECT_TRUE(shown(folder, &diagnose));
    EXPECT_EQ(folder->text(), "USB-Melodrift-Test");
    EXPECT_EQ(hint->text(), page->text("只新增测试文件，不改原音乐。同名文件已存在时会停止。"));
    type(folder, "   ");
    // The model keeps the name as typed, blanks included; only the create button treats blanks as
    // no name.
    EXPECT_EQ(page->diagnosticFolder(), "   ");
    EXPECT_FALSE(create->isEnabled());
    type(folder, "Tones");
    EXPECT_TRUE(create->isEnabled());

    // A test in progress is forgotten when the folder option changes while idle.
    page->setHeardSequence("3142");
    page->setPlayerName("Car");
    page->setShowDiagnosis(true);
    // The second click turns the folder option off again, and that change is what wipes the three
    // values set above.
    toggle->click();
    EXPECT_TRUE(page->heardSequence().isEmpty());
    EXPECT_TRUE(page->playerName().isEmpty());
    EXPECT_FALSE(page->showDiagnosis());
    // The field must follow the model here, since the clearing did not come from typing in it.
    EXPECT_TRUE(named<QLineEdit>(&diagnose, "diagnoseHeard")->text().isEmpty());

    create->click();
    ASSERT_TRUE(page.idle());
    EXPECT_EQ(page->page(), AppPage::reviewDiagnostic);
    EXPECT_EQ(page.engine->lastArguments("validateTarget"), (nlohmann::json{{"path", "/media/STICK"}}));
}

TEST(DiagnosePage, SaveNeedsANameAndATargetWithAnIdentity) {
    struct Case {
        const char* name;
        // The identity comes from this value, so the empty case gives a target that is chosen and
        // yet cannot carry a player.
        std::string uuid; // empty: the target drive has no identity
        QString player;
        bool enabled;
    };
    // The second and third rows each change one thing from the first, the name or the identity, so
    // each shows that its condition alone blocks saving.
    const Case cases[] = {
        {"named player on a drive with identity", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "Car", true},
        {"blank name", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "  ", false},
        {"drive without identity", "", "Car", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageModel page;
        ScriptedSession session(page, stickDrive(c.uuid));
        ui::DiagnosePage diagnose(*page);
        session.chooseTarget();
        type(named<QLineEdit>(&diagnose, "diagnoseHeard"), "3 1 4 2");
        named<QPushButton>(&diagnose, "diagnoseShowResult")->click();
        type(named<QLineEdit>(&diagnose, "diagnosePlayerName"), c.player);
        EXPECT_EQ(page->playerName(), c.player);
        EXPECT_EQ(named<QPushButton>(&diagnose, "diagnoseSave")->isEnabled(), c.enabled);
        // Despite its name the note also appears with a target chosen, when that drive has no
        // identity.
        EXPECT_EQ(shown(named<QLabel>(&diagnose, "diagnoseNoTarget"), &diagnose), c.uuid.empty());
    }
}

TEST(DiagnosePage, WhileBusyOnlyTheHeardOrderStaysEditable) {
    PageModel page;
    ScriptedSession session(page);
    ui::DiagnosePage diagnose(*page);
    session.chooseTarget();
    // The folder option, the order, the name and the result are all set, so being busy is the one
    // reason left for a control to be disabled.
    page->setDiagnosticInFolder(true);
    page->setHeardSequence("3142");
    page->setPlayerName("Car");
    page->setShowDiagnosis(true);
    page.engine->hold("drives");
    page->refreshDriveList();
    // The refresh only counts as running once the engine holds its request, so the controls are
    // not read before that.
    ASSERT_TRUE(um::testing::spinUntil([&] { return page.engine->holding(); }));
    for (const char* name : {"diagnoseInFolder", "diagnoseFolderName", "diagnoseCreate", "diagnoseShowResult",
                             "diagnosePlayerName", "diagnoseSave"}) {
        EXPECT_FALSE(named(&diagnose, name)->isEnabled()) << name;
    }
    EXPECT_TRUE(named(&diagnose, "diagnoseHeard")->isEnabled());
    page.engine->release(um::testsupport::ScriptedEngine::Outcome(std::in_place_index<0>, "[]"));
    ASSERT_TRUE(page.idle());
    // Saving needs a target with an identity, so the enabled button also shows that the target
    // survived the empty drive list.
    EXPECT_TRUE(named(&diagnose, "diagnoseSave")->isEnabled());
}

// ---- device history page -----------------------------------------------------

namespace {

// The three differ in their first character, which the helpers cut out for mount points and names:
// uuidA gives "/media/a", "DRIVE-a" and "Car a".
const std::string uuidA = "aaaaaaaa-0000-4000-8000-000000000001";
const std::string uuidB = "bbbbbbbb-0000-4000-8000-000000000002";
const std::string uuidC = "cccccccc-0000-4000-8000-000000000003";

// Must match the form in which the model names a device, because cards are looked up by comparing
// this string with their deviceID property.
QString idOf(const std::string& uuid) { return QString::fromStdString("macos:volume:" + uuid); }

// Remembers three drives with one rule each (C last, so it is listed first).
void rememberThree(PageModel& page) {
    for (const std::string& uuid : {uuidA, uuidB, uuidC}) {
        const um::Drive drive = stickDrive(uuid, "/media/" + uuid.substr(0, 1), "DRIVE-" + uuid.substr(0, 1));
        // The drive is stored before the player that is saved for it, and the model is told about
        // the drive last.
        page->historyStore().remember(drive);
        // The player's ID contains the drive's UUID, so the three rules stay apart. Order "3142"
        // and rule "creation" belong together, as in the table of heard orders.
        um::PlayerProfile player{QString::fromStdString("player-" + uuid), "Car " + QString::fromStdString(uuid.substr(0, 1)),
                                 "3142", "creation", QDateTime::currentDateTimeUtc()};
        page->historyStore().savePlayer(player, drive);
        page->rememberDrive(drive);
    }
}

QMap<QString, bool> useButtonsByDevice(ui::HistoryPage& history) {
    QMap<QString, bool> enabled;
    for (QGroupBox* card : history.findChildren<QGroupBox*>("historyCard")) {
        const auto buttons = card->findChildren<QPushButton*>("historyUseRule");
        // A card without a use button counts as false, just like a disabled button. Callers that
        // need to tell the two apart must look at the card itself.
        enabled[card->property("deviceID").toString()] = !buttons.isEmpty() && buttons.front()->isEnabled();
    }
    return enabled;
}

} // namespace

TEST(HistoryPage, UseRuleIsEnabledOnlyOnTheCardOfTheTargetOrTheSource) {
    struct Case {
        const char* name;
        // No value means that no target is chosen, while an empty string means a chosen target
        // without identity. The two must not be mixed up, though neither enables a card by itself.
        std::optional<std::string> target; // uuid of the target drive ("" = no identity)
        std::optional<std::string> source; // uuid of the source drive
        std::set<std::string> enabled;
    };
    const Case cases[] = {
        {"nothing chosen", std::nullopt, std::nullopt, {}},
        {"target A", uuidA, std::nullopt, {uuidA}},
        {"target A, source B", uuidA, uuidB, {uuidA, uuidB}},
        {"source B only", std::nullopt, uuidB, {uuidB}},
        {"target without identity, source B", std::string(), uuidB, {uuidB}},
        {"target without identity", std::string(), std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageModel page;
        rememberThree(page);
        // Declared outside the branches so that the sessions last until the checks at the end of
        // the round.
        std::optional<ScriptedSession> source, target;
        if (c.source) {
            source.emplace(page, stickDrive(*c.source, "/media/" + c.source->substr(0, 1)));
            source->readSourceOnDrive("/media/" + c.source->substr(0, 1) + "/Music");
        }
        if (c.target) {
            // The target is mounted at /media/T, while drive A was remembered at /media/a. Its
            // card is enabled all the same, so the match goes by identity and not by path.
            target.emplace(page, stickDrive(*c.target, "/media/T"));
            target->chooseTarget("/media/T");
        }
        ui::HistoryPage history(*page);
        const QMap<QString, bool> enabled = useButtonsByDevice(history);
        // Still three cards in every case: a drive already remembered gets no second card, and a
        // target without identity gets none.
        ASSERT_EQ(enabled.size(), 3);
        for (const std::string& uuid : {uuidA, uuidB, uuidC}) {
            EXPECT_EQ(enabled.value(idOf(uuid)), c.enabled.count(uuid) == 1) << uuid;
            // Asks the rule directly as well as through the button, so that the two cannot drift
            // apart.
            EXPECT_EQ(ui::HistoryPage::canUseRules(*page, idOf(uuid)), c.enabled.count(uuid) == 1) << uuid;
        }
    }
}

TEST(HistoryPage, BusyDisablesEveryMenuAndUseButtonAndChoosingTheTargetEnablesItsCard) {
    PageModel page;
    rememberThree(page);
    ui::HistoryPage history(*page);
    EXPECT_EQ(useButtonsByDevice(history).values(), (QList<bool>{false, false, false}));
    ScriptedSession session(page, stickDrive(uuidB, "/media/b"));
    session.chooseTarget("/media/b");
    // The page was built before the target was chosen, so it has to pick up the change by itself.
    EXPECT_TRUE(useButtonsByDevice(history).value(idOf(uuidB)));

    page.engine->hold("drives");
    page->refreshDriveList();
    ASSERT_TRUE(um::testing::spinUntil([&] { return page.engine->holding(); }));
    // Drive B's button was enabled a moment ago, so its false comes from the running operation.
    EXPECT_EQ(useButtonsByDevice(history).values(), (QList<bool>{false, false, false}));
    for (QPushButton* manage : history.findChildren<QPushButton*>("historyManage")) EXPECT_FALSE(manage->isEnabled());
    page.engine->release(um::testsupport::ScriptedEngine::Outcome(std::in_place_index<0>, "[]"));
    ASSERT_TRUE(page.idle());
    for (QPushButton* manage : history.findChildren<QPushButton*>("historyManage")) EXPECT_TRUE(manage->isEnabled());
}

TEST(HistoryPage, CardsShowTheDriveAndDeletingRemovesACardAtOnce) {
    PageModel page;
    ui::HistoryPage history(*page);
    // The empty note is removed rather than hidden once there is a card; the lookup below gives
    // null for it.
    EXPECT_NE(named<QLabel>(&history, "historyEmpty"), nullptr);
    EXPECT_TRUE(history.findChildren<QGroupBox*>("historyCard").isEmpty());

    um::Drive huge = stickDrive(uuidA, "/media/HUGE", "HUGE");
    // The largest unsigned size, 2^64 - 1, does not fit a signed 64-bit number. The card is
    // expected to cap it at 2^63 - 1 instead of showing a negative size.
    huge.totalBytes = std::numeric_limits<std::uint64_t>::max();
    page->rememberDrive(huge);
    EXPECT_EQ(named<QLabel>(&history, "historyEmpty"), nullptr);
    auto cards = history.findChildren<QGroupBox*>("historyCard");
    ASSERT_EQ(cards.size(), 1);
    const QLocale locale = ui::interfaceLocale("en");
    EXPECT_EQ(named<QLabel>(cards.front(), "historySize")->text(),
              "exfat · " + ui::formatByteCount(std::uint64_t(std::numeric_limits<std::int64_t>::max()), locale));
    EXPECT_EQ(named<QLabel>(cards.front(), "historyIdentity")->text(), idOf(uuidA));
    // The prefix has 13 characters and a UUID 36, so the label is compared with the full ID of 49
    // characters and not a shortened one.
    EXPECT_EQ(idOf(uuidA).size(), 13 + 36);
    // Only the drive was remembered, without a player, so its card offers no rule to use.
    EXPECT_TRUE(cards.front()->findChildren<QPushButton*>("historyUseRule").isEmpty());

    rememberThree(page);
    // Three and not four: uuidA is remembered a second time here and keeps its single card.
    ASSERT_EQ(history.findChildren<QGroupBox*>("historyCard").size(), 3);
    // Newest first.
    EXPECT_EQ(history.findChildren<QGroupBox*>("historyCard").front()->property("deviceID").toString(), idOf(uuidC));
    QAction* forget = nullptr;
    for (QGroupBox* card : history.findChildren<QGroupBox*>("historyCard")) {
        // The action is found through its own card, since every card has one of the same name.
        if (card->property("deviceID").toString() == idOf(uuidB)) forget = card->findChild<QAction*>("historyDelete");
    }
    ASSERT_NE(forget, nullptr);
    // Triggered directly, so no menu has to open, and no events are processed before the cards are
    // counted. The deleted card must therefore have left the page at once.
    forget->trigger();
    EXPECT_EQ(page->message(), page->text("已删除本机中的这条历史记录，USB 上的文件没有改动。"));
    QStringList left;
    for (QGroupBox* card : history.findChildren<QGroupBox*>("historyCard")) left << card->property("deviceID").toString();
    // The remaining cards keep their order, newest first, with B taken out from between C and A.
    EXPECT_EQ(left, (QStringList{idOf(uuidC), idOf(uuidA)}));
}

TEST(HistoryPage, UsingARuleForTheTargetSetsNumberingAndReturnsToTheLibrary) {
    PageModel page;
    rememberThree(page);
    ScriptedSession session(page, stickDrive(uuidA, "/media/a"));
    session.chooseTarget("/media/a");
    // Switched on first, so that finding it off at the end can only come from using the rule.
    page->setNumberedNames(true);
    ui::HistoryPage history(*page);
    QPushButton* use = nullptr;
    for (QGroupBox* card : history.findChildren<QGroupBox*>("historyCard")) {
        if (card->property("deviceID").toString() == idOf(uuidA)) use = card->findChild<QPushButton*>("historyUseRule");
    }
    ASSERT_NE(use, nullptr);
    use->click();
    ASSERT_TRUE(page.idle());
    EXPECT_EQ(page->page(), AppPage::library);
    // Stops the test when no player is active, because the next line reads through the optional.
    ASSERT_TRUE(page->activePlayer());
    // The name stored for uuidA, made from "Car " and its first character.
    EXPECT_EQ(page->activePlayer()->name, "Car a");
    EXPECT_FALSE(page->numberedNames()); // "creation" is not the file-name rule
}
