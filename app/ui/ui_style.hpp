#pragma once

// The window's look in one place: the six text styles, the colour roles and the
// warning orange. Every page takes its fonts and colours from here so that the
// whole window follows the desktop's font size and its light or dark theme.

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

class QLabel;
class QWidget;

namespace usbmelodrift::ui {

// Text styles, each a scale of the application font.
enum class TextStyle {
    LargeTitle,  // about 1.6 times the body size
    Title2,      // 1.25 times
    Headline,    // body size, bold
    Body,        // the application font itself
    Callout,     // 0.95 times
    Caption,     // 0.85 times
};

// Colour roles of the window.
enum class ColorRole {
    WindowBackground,   // behind the whole window and the top bar
    ControlBackground,  // sidebar, operation bar, message bar
    TextBackground,     // lists and text fields
    Accent,             // highlighted rows, links, the information mark
    Primary,            // ordinary text
    Secondary,          // captions, counts and other quiet text
    Warning,            // orange, for warnings
};

// The font of a style, scaled from `base` (the application font when omitted).
QFont textFont(TextStyle style);
QFont textFont(TextStyle style, const QFont& base);

// The colour of a role in `palette` (the application palette when omitted).
QColor roleColor(ColorRole role);
QColor roleColor(ColorRole role, const QPalette& palette);

// The room a line of text needs above and below its baseline: the font's ascent and
// descent, widened where glyphs reach beyond them (marks stacked above capitals such
// as "Ả" and "Ổ", Thai marks above and below, an underscore set low, or a fallback
// font with a taller line). Lines given this room show every character whole.
struct LineRoom {
    int ascent = 0;
    int descent = 0;
    int height() const { return ascent + descent; }
};
// The room of any text the window shows in `font`.
LineRoom lineRoom(const QFont& font);
// The room of `text` itself in `font` (never less than the font's own).
LineRoom lineRoom(const QFont& font, const QString& text);

// Makes the application draw with the desktop's style, with room at the sides of a
// push button's text: the common styles leave about five pixels there, which a long
// label in Thai, Japanese or Vietnamese fills up to the frame.
void useWindowStyle();

// The least room that style keeps on each side of a push button's text in `font`.
int sideRoom(const QFont& font);

// Gives a label-like widget a text style, optionally with another weight.
void applyTextStyle(QWidget* widget, TextStyle style);
void applyTextStyle(QWidget* widget, TextStyle style, QFont::Weight weight);

// Draws the widget's text in a role's colour (WindowText, Text and ButtonText).
void applyForeground(QWidget* widget, ColorRole role);

// Fills the widget's background with a role's colour.
void applyBackground(QWidget* widget, ColorRole role);

// A word-wrapped label of plain text (never rich text) in a text style.
QLabel* textLine(const QString& text, QWidget* parent, TextStyle style = TextStyle::Body);

// Draws a label in the quiet secondary colour; returns the label for chaining.
QLabel* secondaryText(QLabel* label);

// A thin line that separates two areas, horizontal or vertical.
QWidget* makeDivider(Qt::Orientation orientation, QWidget* parent = nullptr);

}  // namespace usbmelodrift::ui
