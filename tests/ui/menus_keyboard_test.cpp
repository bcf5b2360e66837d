// The menus from the keyboard: Alt and a letter open a menu in every language, also
// while the search field has the focus; and Qt's own texts (context menus, dialog
// buttons, the folder dialog) follow the interface language.

#include <QAction>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QtTest/QTest>

#include "app/ui/qt_translations.hpp"
#include "support_qt/widget_input.hpp"
#include "ui/shell_fixture.hpp"

using namespace usbmelodrift;
using namespace usbmelodrift::testsupport;

namespace {

using MenusKeyboardTest = ShellTest;

// A new box is built on each call, so its button text comes from the translators installed at that
// moment. The box is never shown, and only the copied string outlives the call.
QString cancelButtonText() {
    QDialogButtonBox box(QDialogButtonBox::Cancel);
    return box.button(QDialogButtonBox::Cancel)->text();
}

// Asks for Qt's source string by its context, so no context menu has to be opened. When no
// installed translator knows it, translate() returns the source text "&Undo" itself.
QString undoText() { return QCoreApplication::translate("QLineEdit", "&Undo"); }

// For "fr" this looks for qtbase_fr.qm in the translations folder of the Qt installation. True
// only means that the file exists, not that it can be loaded.
bool qtHasTranslation(const char* language) {
    return QFileInfo::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_") +
                             QLatin1String(language) + QStringLiteral(".qm"));
}

// Regression: the menu titles had no mnemonics, so Alt+F typed "f" into the search field.
TEST_F(MenusKeyboardTest, AltAndTheLetterOpenTheMenuAlsoFromTheSearchField) {
    showWindow();
    loadLibrary(makeTracks({"a.mp3", "b.mp3"}));
    ASSERT_TRUE(activate(window.get()));
    auto* search = window->findChild<QLineEdit*>(QStringLiteral("searchField"));
    ASSERT_NE(search, nullptr);
    for (const QString& code : {QStringLiteral("en"), QStringLiteral("zh-CN"), QStringLiteral("th")}) {
        SCOPED_TRACE(code.toStdString());
        model->language().setCode(code);
        for (QMenu* menu : {window->fileMenu(), window->helpMenu()}) {
            // The title is read after the language switch, so the key pressed below is the one the
            // current translation offers: "&File" would give Alt+F.
            const QKeySequence mnemonic = QKeySequence::mnemonic(menu->title());
            // An assertion rather than an expectation, because mnemonic[0] below needs at least
            // one key in the sequence.
            ASSERT_FALSE(mnemonic.isEmpty()) << menu->title().toStdString();
            // A widget has the focus only in the active window, and the popup of the round before
            // may have changed that, so the window is activated again for every menu.
            ASSERT_TRUE(activate(window.get()));
            search->setFocus();
            ASSERT_TRUE(search->hasFocus());
            // Sent as typing is: the shortcuts have their say before the field.
            QTest::keyClick(search, mnemonic[0].key(), Qt::AltModifier);
            ASSERT_TRUE(spinUntil([&] { return menu->isVisible(); })) << menu->title().toStdString();
            // The popup must be gone before the next round, or it would take the next key press
            // itself. Running the events also lets any letter still on its way arrive before the
            // field is checked.
            menu->close();
            QCoreApplication::processEvents();
            // The field is never cleared between rounds, so a letter typed into it in any round
            // shows up here.
            EXPECT_TRUE(search->text().isEmpty()) << search->text().toStdString();
        }
    }
}

TEST_F(MenusKeyboardTest, EveryLanguageGivesTheMenusDistinctLatinMnemonics) {
    showWindow();
    for (const LanguageChoice& language : AppLanguage::languages()) {
        SCOPED_TRACE(language.code.toStdString());
        model->language().setCode(language.code);
        const QString titles[] = {window->fileMenu()->title(), window->helpMenu()->title()};
        QList<QKeySequence> seen;
        for (const QString& title : titles) {
            const QKeySequence mnemonic = QKeySequence::mnemonic(title);
            ASSERT_FALSE(mnemonic.isEmpty()) << title.toStdString();
            // key() drops the Alt modifier, so Alt+F becomes Key_F. Key_A to Key_Z have the codes
            // of the capital letters, which the range check and the cast to char further down both
            // rely on.
            const Qt::Key key = mnemonic[0].key();
            EXPECT_TRUE((key >= Qt::Key_A && key <= Qt::Key_Z)) << title.toStdString() << " has no Latin mnemonic";
            EXPECT_FALSE(seen.contains(mnemonic)) << title.toStdString();
            seen.push_back(mnemonic);
            // Scripts without Latin letters put the letter in parentheses at the end.
            const bool latinScript = title.at(title.indexOf(QLatin1Char('&')) + 1).toLatin1() != 0 &&
                                     !title.endsWith(QLatin1Char(')'));
            // A title ending in ")" counts as non-Latin even though the character after "&" is a
            // Latin letter. "Файл(&F)" therefore has to end in exactly "(&F)", with the letter as
            // a capital.
            if (!latinScript) { EXPECT_TRUE(title.endsWith(QStringLiteral("(&") + QChar(char(key)) + QLatin1Char(')'))); }
        }
        // Inside each menu every item has a letter of its own.
        for (QMenu* menu : {window->fileMenu(), window->helpMenu()}) {
            // The list starts empty for each menu, so an item in one menu may share its letter
            // with an item in the other.
            QList<QKeySequence> items;
            for (QAction* action : menu->actions()) {
                // Separators carry no letter and would fail the assertion below.
                if (action->isSeparator()) continue;
                const QKeySequence mnemonic = QKeySequence::mnemonic(action->text());
                ASSERT_FALSE(mnemonic.isEmpty()) << action->text().toStdString();
                const Qt::Key key = mnemonic[0].key();
                EXPECT_TRUE((key >= Qt::Key_A && key <= Qt::Key_Z)) << action->text().toStdString();
                EXPECT_FALSE(items.contains(mnemonic)) << action->text().toStdString();
                items.push_back(mnemonic);
            }
        }
    }
}

// Whole texts are compared, so the place of the "&" counts too: French marks the p of "propos",
// while Japanese, Chinese and Thai get "(&A)" at the end.
TEST_F(MenusKeyboardTest, ItemsWhoseTextsThePagesShareGetAMnemonicFittingTheirScript) {
    showWindow();
    struct Case {
        const char* language;
        const char* about;
    };
    const Case cases[] = {
        {"en", "&About USB Melodrift"},
        {"ja", "USB Melodrift について(&A)"},
        {"fr", "À &propos de USB Melodrift"},
        {"zh-CN", "关于 USB Melodrift(&A)"},
        {"th", "เกี่ยวกับ USB Melodrift(&A)"},
    };
    for (const Case& c : cases) {
        // The codes are plain ASCII, but the expected texts hold UTF-8 bytes, hence the two
        // different conversions.
        model->language().setCode(QString::fromLatin1(c.language));
        EXPECT_EQ(window->aboutAction()->text(), QString::fromUtf8(c.about)) << c.language;
    }
    // The letter goes before a closing ellipsis.
    model->language().setCode(QStringLiteral("zh-CN"));
    // chopped(1) removes the single "…" character that ends the shared text, and the letter and a
    // new "…" are put behind the rest: "X…" becomes "X(&U)…".
    EXPECT_EQ(window->updateAction()->text(), text(QStringLiteral("brisko.checkUpdates")).chopped(1) + QStringLiteral("(&U)…"));
}

TEST_F(MenusKeyboardTest, QtsOwnTextsFollowTheChosenLanguageAndGoBackForEnglish) {
    if (!qtHasTranslation("fr")) GTEST_SKIP() << "Qt's French translation is not installed (qt6-translations-l10n)";
    showWindow();
    // Both English texts are taken before the first switch, so the end of the test can show that
    // going back to English restores them exactly.
    const QString englishUndo = undoText();
    const QString englishCancel = cancelButtonText();
    model->language().setCode(QStringLiteral("fr"));
    EXPECT_NE(undoText(), englishUndo);
    EXPECT_EQ(cancelButtonText(), QStringLiteral("Annuler"));
    model->language().setCode(QStringLiteral("en"));
    EXPECT_EQ(undoText(), englishUndo);
    EXPECT_EQ(cancelButtonText(), englishCancel);
}

TEST_F(MenusKeyboardTest, MissingTranslationFilesLeaveQtsEnglishTexts) {
    const QString englishUndo = undoText();
    usbmelodrift::testing::ScratchFolder empty;
    // The folder exists but holds no .qm file, so every switch below finds nothing to install.
    // English is in the list as well, since it too must leave isInstalled() false.
    ui::QtTranslations translations(model->language(), QString::fromStdString(empty.path()));
    for (const QString& code : {QStringLiteral("fr"), QStringLiteral("th"), QStringLiteral("en")}) {
        model->language().setCode(code);
        EXPECT_FALSE(translations.isInstalled()) << code.toStdString();
        EXPECT_EQ(undoText(), englishUndo);
    }
    // Here the folder itself is missing, not just the files in it. The first object is still
    // alive, so the unchanged undo text covers both of them.
    ui::QtTranslations nowhere(model->language(), QStringLiteral("/nonexistent/translations"));
    model->language().setCode(QStringLiteral("zh-CN"));
    EXPECT_FALSE(nowhere.isInstalled());
    EXPECT_EQ(undoText(), englishUndo);
}

}  // namespace
