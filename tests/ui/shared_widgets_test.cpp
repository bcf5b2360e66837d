// The pieces the pages share: symbol icons (bundled drawings behind every symbol,
// tinted), byte counts and dates in the interface language, the disclosure, the
// two-line label, the middle-elided label and the selectable label, and Return on
// buttons.

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QtTest/QTest>
#include <QImage>
#include <QTimeZone>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/ui/formatting.hpp"
#include "app/ui/icons.hpp"
#include "app/ui/prominent_button.hpp"
#include "app/ui/sidebar.hpp"
#include "app/ui/widgets.hpp"

using namespace usbmelodrift;
using namespace usbmelodrift::ui;

namespace {

// The opaque pixels of an icon drawn at 24 x 24, and whether all have `color`.
struct Drawn {
    // Counts pixels with an alpha of 250 or more.
    int opaque = 0;
    // Stays true when no pixel was counted, so it says something only together with opaque.
    bool allOf = true;
};

Drawn draw(const QIcon& icon, const QColor& color) {
    // The ratio of 1.0 keeps the image from being scaled up on a dense screen, so the pixel count
    // does not depend on the display.
    const QImage image = icon.pixmap(QSize(24, 24), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
    Drawn drawn;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Antialiased edges are partly transparent; leaving them out keeps their rounded
            // colours from failing the tint check.
            if (pixel.alpha() < 250) continue;
            ++drawn.opaque;
            // Allows two steps of rounding in each channel: for a red of 240, the values 238 to
            // 242 pass and 237 does not.
            if (qAbs(pixel.red() - color.red()) > 2 || qAbs(pixel.green() - color.green()) > 2 ||
                qAbs(pixel.blue() - color.blue()) > 2) {
                drawn.allOf = false;
            }
        }
    }
    return drawn;
}

TEST(SymbolIcons, EverySymbolTheWindowUsesHasADrawingInItsTint) {
    // Kept by hand, so a symbol newly used by the window is covered only once it is added here.
    const QStringList used = {"arrow.clockwise", "arrow.right",  "checkmark",       "checkmark.circle",
                              "chevron.down",    "chevron.up",   "chevron.left",    "chevron.right",
                              "doc.on.doc",      "exclamationmark.triangle",        "externaldrive",
                              "externaldrive.badge.plus",        "globe",           "info.circle",
                              "lock",            "magnifyingglass",                 "music.note.list",
                              "questionmark.circle",             "sidebar.left",    "speaker.wave.2",
                              "xmark"};
    // The three channels differ, so a drawing left black or grey fails, and so does one with red
    // and blue swapped.
    const QColor orange(0xF0, 0x8A, 0x00);
    for (const QString& symbol : used) {
        SCOPED_TRACE(symbol.toStdString());
        EXPECT_TRUE(bundledSymbols().contains(symbol));
        const QIcon icon = symbolIcon(symbol, orange);
        // A null icon would draw no pixels and leave allOf true, so the test stops here instead.
        ASSERT_FALSE(icon.isNull());
        const Drawn drawn = draw(icon, orange);
        // More than 8 of the 576 pixels must be opaque, which also gives allOf something to judge.
        EXPECT_GT(drawn.opaque, 8) << "the drawing is empty";
        EXPECT_TRUE(drawn.allOf) << "the drawing is not in its tint";
        EXPECT_FALSE(symbolIcon(symbol).isNull());
    }
    // These names come from pageIconName(), not from the list above, so a page given another icon
    // is checked without an edit here.
    for (AppPage page : sidebarPages()) EXPECT_TRUE(bundledSymbols().contains(pageIconName(page)));
}

TEST(SymbolIcons, AnUnknownSymbolHasNoIconAndTheApplicationIconExists) {
    EXPECT_TRUE(symbolIcon(QStringLiteral("no.such.symbol")).isNull());
    EXPECT_TRUE(symbolIcon(QStringLiteral("no.such.symbol"), Qt::red).isNull());
    EXPECT_FALSE(applicationIcon().pixmap(QSize(64, 64)).isNull());
}

TEST(SymbolIcons, UntintedDrawingsFollowThePaletteText) {
    // Read from the running palette instead of a fixed colour, so the test holds on a light or a
    // dark desktop.
    const QColor text = QApplication::palette().color(QPalette::Active, QPalette::WindowText);
    // The bundled drawing; a desktop theme may offer its own icon for the others.
    const Drawn drawn = draw(symbolIcon(QStringLiteral("sidebar.left")), text);
    EXPECT_GT(drawn.opaque, 8);
    EXPECT_TRUE(drawn.allOf);
}

struct ByteCase {
    const char* code;
    // Unsigned, so a case can go past what qint64 holds.
    std::uint64_t bytes;
    const char* text;
};

class ByteCountTest : public ::testing::TestWithParam<ByteCase> {};

TEST_P(ByteCountTest, WritesDecimalUnitsInTheInterfaceLanguage) {
    const ByteCase& c = GetParam();
    EXPECT_EQ(formatByteCount(c.bytes, interfaceLocale(QString::fromUtf8(c.code))), QString::fromUtf8(c.text));
}

// Units step by 1000, not 1024: 34,359,738,368 bytes is exactly 32 times 1024 cubed, yet reads
// 34.4 GB. French and German take a decimal comma, and French writes Mo for megabytes.
INSTANTIATE_TEST_SUITE_P(
    Table, ByteCountTest,
    ::testing::Values(ByteCase{"en", 0, "0 bytes"}, ByteCase{"en", 999, "999 bytes"},
                      ByteCase{"en", 1500, "1.5 kB"}, ByteCase{"en", 34'359'738'368ULL, "34.4 GB"},
                      ByteCase{"fr", 1'500'000, "1,5 Mo"}, ByteCase{"de", 2'500'000'000ULL, "2,5 GB"},
                      // Beyond the largest signed 64-bit count: written as that count.
                      ByteCase{"en", std::numeric_limits<std::uint64_t>::max(), "9.2 EB"}));

TEST(ByteCount, ACountPastTheSignedLimitIsWrittenAsTheLimit) {
    const QLocale english = interfaceLocale(QStringLiteral("en"));
    // A plain cast of this maximum to qint64 would give -1. The count is held at
    // 9,223,372,036,854,775,807 instead, which is the 9.2 EB of the table above.
    EXPECT_EQ(formatByteCount(std::numeric_limits<std::uint64_t>::max(), english),
              formatByteCount(static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()), english));
}

TEST(InterfaceLocale, EachCodeGivesItsLanguage) {
    EXPECT_EQ(interfaceLocale(QStringLiteral("zh-CN")).language(), QLocale::Chinese);
    // The language is Chinese for both zh-CN and zh-TW, so only the script tells them apart.
    EXPECT_EQ(interfaceLocale(QStringLiteral("zh-CN")).script(), QLocale::SimplifiedHanScript);
    EXPECT_EQ(interfaceLocale(QStringLiteral("zh-TW")).script(), QLocale::TraditionalHanScript);
    EXPECT_EQ(interfaceLocale(QStringLiteral("th")).language(), QLocale::Thai);
    EXPECT_EQ(interfaceLocale(QStringLiteral("vi")).language(), QLocale::Vietnamese);
}

struct DateCase {
    const char* code;
    const char* text;
};

class DateTest : public ::testing::TestWithParam<DateCase> {};

TEST_P(DateTest, WritesYearShortMonthDayHourAndMinuteInTheLocalesOrder) {
    const DateCase& c = GetParam();
    // A moment in the system's time zone, so the expected text needs no zone.
    const QDateTime moment(QDate(2026, 3, 7), QTime(16, 5), Qt::LocalTime);
    EXPECT_EQ(formatDateTime(moment, interfaceLocale(QString::fromUtf8(c.code))), QString::fromUtf8(c.text));
}

// One moment, 16:05 on 7 March, in each locale's form: English uses the 12-hour clock with a
// narrow no-break space (U+202F) before PM, where an ordinary space would not match. The others
// keep 16:05, and the day has no leading zero.
INSTANTIATE_TEST_SUITE_P(Table, DateTest,
                         ::testing::Values(DateCase{"en", "Mar 7, 2026, 4:05\u202fPM"},
                                           DateCase{"fr", "7 mars 2026, 16:05"},
                                           DateCase{"zh-CN", "2026年3月7日 16:05"},
                                           DateCase{"ja", "2026年3月7日 16:05"}));

TEST(Disclosure, StartsCollapsedAndTheHeaderOpensAndClosesTheContent) {
    Disclosure disclosure;
    disclosure.setTitle(QStringLiteral("3 notes"));
    auto* content = new QLabel(QStringLiteral("line"));
    disclosure.setContent(content);
    // A child of a hidden widget is not visible either, so without this the collapsed check would
    // pass whatever the disclosure did.
    disclosure.show();
    EXPECT_FALSE(disclosure.isExpanded());
    EXPECT_FALSE(content->isVisible());

    int toggles = 0;
    QObject::connect(&disclosure, &Disclosure::expandedChanged, [&] { ++toggles; });
    disclosure.header()->click();
    EXPECT_TRUE(disclosure.isExpanded());
    EXPECT_TRUE(content->isVisible());
    disclosure.header()->click();
    EXPECT_FALSE(content->isVisible());
    // One signal for opening and one for closing.
    EXPECT_EQ(toggles, 2);
    EXPECT_EQ(disclosure.header()->text(), QStringLiteral("3 notes"));
}

TEST(LineLimitedLabel, CutsALongTextAtTwoLinesWithAnEllipsis) {
    LineLimitedLabel label(nullptr, 2);
    label.setText(QStringLiteral("A page title that is much too long to fit into two lines of a narrow column"));
    // The width is passed in, so the wrapping is checked without showing or resizing the label.
    const QStringList lines = label.linesAt(120);
    // Must hold before lines.at(1) is read.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.at(1).endsWith(QChar(0x2026))) << lines.at(1).toStdString();
    // The height follows the two lines kept, not the number the full text would need.
    EXPECT_EQ(label.heightForWidth(120), 2 * label.fontMetrics().lineSpacing());

    label.setText(QStringLiteral("Help"));
    // The limit is a maximum: a short text stays on one line without an ellipsis, and the height
    // shrinks with it.
    EXPECT_EQ(label.linesAt(120), QStringList{QStringLiteral("Help")});
    EXPECT_EQ(label.heightForWidth(120), label.fontMetrics().lineSpacing());
}

TEST(LineLimitedLabel, WrapsThaiAndChineseWithinTheWidth) {
    LineLimitedLabel label(nullptr, 2);
    // Thai and Chinese run words together without spaces, so a wrap that broke only at spaces
    // would leave lines wider than 110 pixels.
    for (const QString& text : {QStringLiteral("ตรวจสอบลำดับการเล่นของเครื่องเล่นเพลงจากไดรฟ์ USB"),
                                QStringLiteral("用 4 段提示音找出播放器使用的播放顺序规则")}) {
        label.setText(text);
        for (const QString& line : label.linesAt(110)) {
            EXPECT_LE(label.fontMetrics().horizontalAdvance(line), 110) << line.toStdString();
        }
    }
}

TEST(ElidedLabel, KeepsTheStartAndTheEndOfALongPath) {
    ElidedLabel label;
    label.setText(QStringLiteral("/media/user/STICK/Music/Some Artist/Some Album/01 Opening.flac"));
    // Resized after the text was set, so the cut has to suit the present width, not the one at
    // setText().
    label.resize(160, label.sizeHint().height());
    const QString shown = label.displayedText();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("/me"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("flac"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    // The tooltip carries the full path, since the middle is lost from view.
    EXPECT_EQ(label.toolTip(), label.text());
}

TEST(SelectableLabel, ShowsPlainTextTheUserCanSelect) {
    // With Qt's automatic format detection these tags would turn into bold type and vanish from
    // the text; as plain text they are shown as written.
    SelectableLabel label(QStringLiteral("<b>/music</b>"));
    EXPECT_EQ(label.textFormat(), Qt::PlainText);
    EXPECT_TRUE(label.textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_TRUE(label.textInteractionFlags() & Qt::TextSelectableByKeyboard);
    EXPECT_TRUE(label.wordWrap());
}

// WCAG's contrast ratio of two colours.
double contrast(const QColor& a, const QColor& b) {
    // Undoes the sRGB curve in each channel and weights the results. The weights add up to 1, so
    // black gives 0 and white gives 1.
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double x = luminance(a);
    const double y = luminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter. White on
    // black gives 1.05 / 0.05 = 21, and equal colours give 1.
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// Regression: the focused main button's mark was a thin frame inside its accent fill,
// hard to tell from the fill.
TEST(ProminentButtonFocus, TheMarkStandsOutFromTheFillAndTheWindow) {
    // The palette belongs to the whole application and other tests read it, so it is put back at
    // the end.
    const QPalette original = QApplication::palette();
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        // The desktop's theme comes as the application's palette.
        QPalette palette = original;
        if (dark) {
            palette.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
            palette.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
            palette.setColor(QPalette::Highlight, QColor(0x2a, 0x6f, 0xb0));
        }
        QApplication::setPalette(palette);
        // Made anew in each round, after setPalette(), so the widgets start with that round's
        // colours.
        QWidget window;
        auto* layout = new QHBoxLayout(&window);
        auto* button = new ProminentButton(QStringLiteral("Copy to USB"), &window);
        // Gives the focus somewhere else to be while the main button is drawn without its mark.
        auto* other = new QPushButton(QStringLiteral("Other"), &window);
        layout->addWidget(button);
        layout->addWidget(other);
        window.show();
        QApplication::setActiveWindow(&window);
        // A widget has the keyboard focus only in an active window, so hasFocus() below depends on
        // this wait.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        other->setFocus();
        const QImage plain = button->grab().toImage();
        // The reason tells the widget that the focus came from the keyboard, which styles may mark
        // differently from a mouse click.
        button->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(button->hasFocus());
        const QImage focused = button->grab().toImage();
        const QColor fill = palette.color(QPalette::Highlight);
        const QColor around = palette.color(QPalette::Window);
        // Along the middle of the top edge, some pixel that changed with the focus
        // stands out from both.
        double best = 0;
        // Looks at the top four rows and the middle half of the width, away from the corners: at
        // 100 pixels wide, x runs from 25 to 74.
        for (int y = 0; y < 4 && y < focused.height(); ++y) {
            for (int x = focused.width() / 4; x < focused.width() * 3 / 4; ++x) {
                if (focused.pixel(x, y) == plain.pixel(x, y)) continue;
                const QColor mark(focused.pixel(x, y));
                // The weaker of the two contrasts decides for a pixel, and the best pixel decides
                // for the button: 5.0 against the fill but 1.5 against the window scores 1.5.
                best = std::max(best, std::min(contrast(mark, fill), contrast(mark, around)));
            }
        }
        // 3.0 is the ratio WCAG asks for the visible parts of controls. If no pixel changed, best
        // is still 0 and this fails.
        EXPECT_GE(best, 3.0);
    }
    QApplication::setPalette(original);
}

// Regression: Return did nothing on a focused push button outside a dialog. It now
// presses any button as Space does; check boxes keep Space alone, and a dialog keeps
// its own rule (Return presses its default button).
TEST(ReturnOnButtons, ReturnPressesAFocusedButtonAsSpaceDoes) {
    activateButtonsWithReturn(QCoreApplication::instance());
    activateButtonsWithReturn(QCoreApplication::instance());  // once is enough; twice changes nothing
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* push = new QPushButton(QStringLiteral("Back"), &window);
    auto* tool = new QToolButton(&window);
    auto* check = new QCheckBox(QStringLiteral("Numbered"), &window);
    // The casts give the braced list one element type, which the range loop needs.
    for (QWidget* widget : {static_cast<QWidget*>(push), static_cast<QWidget*>(tool), static_cast<QWidget*>(check)})
        layout->addWidget(widget);
    window.show();
    struct Case {
        QAbstractButton* button;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        // Clicks expected from one key press; 0 where the key must leave the button alone.
        int clicks;
    };
    // Key_Enter with KeypadModifier is the numeric keypad's key and counts like Return, while
    // Return with Ctrl must not press.
    for (const Case& c : {Case{push, Qt::Key_Return, Qt::NoModifier, 1}, Case{push, Qt::Key_Enter, Qt::KeypadModifier, 1},
                          Case{tool, Qt::Key_Return, Qt::NoModifier, 1}, Case{push, Qt::Key_Return, Qt::ControlModifier, 0},
                          Case{check, Qt::Key_Return, Qt::NoModifier, 0}, Case{check, Qt::Key_Space, Qt::NoModifier, 1}}) {
        int clicks = 0;
        const auto connection = QObject::connect(c.button, &QAbstractButton::clicked, [&] { ++clicks; });
        // Sends both press and release to the button itself; Space clicks only on the release.
        QTest::keyClick(c.button, c.key, c.modifiers);
        EXPECT_EQ(clicks, c.clicks) << c.button->metaObject()->className() << " " << c.key;
        // The lambda refers to this round's clicks, and push comes up three times, so a connection
        // left in place would write to a variable that is gone.
        QObject::disconnect(connection);
    }

    QDialog dialog;
    auto* other = new QPushButton(QStringLiteral("Other"), &dialog);
    // A tool button has no autoDefault, unlike a QPushButton in a dialog, so a click here could
    // come only from the Return handling installed above.
    auto* fallback = new QToolButton(&dialog);
    new QHBoxLayout(&dialog);
    dialog.layout()->addWidget(other);
    dialog.layout()->addWidget(fallback);
    int toolClicks = 0;
    QObject::connect(fallback, &QToolButton::clicked, [&] { ++toolClicks; });
    QTest::keyClick(fallback, Qt::Key_Return);
    EXPECT_EQ(toolClicks, 0) << "in a dialog Return stays the dialog's";
}

} // namespace
