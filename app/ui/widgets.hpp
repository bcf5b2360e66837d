#pragma once

// Small widgets shared by the pages: a collapsible section, labels that keep every
// glyph whole (one the user can select and copy, one that elides in the middle, one
// limited to a number of lines), a busy bar, the page scroll areas, a picker that
// changes nothing while closed, a link-style button, and Return on buttons.

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

class QCoreApplication;
class QScrollArea;
class QVariantAnimation;
class QToolButton;
class QVBoxLayout;

namespace usbmelodrift::ui {

// A collapsible section: a header button with a chevron and a title, and a content
// widget shown only while expanded. Starts collapsed. The open state belongs to the
// widget alone; a page that rebuilds the widget starts collapsed again.
class Disclosure : public QWidget {
    Q_OBJECT
public:
    explicit Disclosure(QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const;

    // Takes ownership of `content`; replaces (and deletes) an earlier content.
    void setContent(QWidget* content);
    QWidget* content() const { return content_; }

    bool isExpanded() const { return expanded_; }
    void setExpanded(bool expanded);

    QToolButton* header() const { return header_; }

signals:
    void expandedChanged(bool expanded);

private:
    void updateHeader();

    QToolButton* header_;
    QVBoxLayout* layout_;
    QWidget* content_ = nullptr;
    bool expanded_ = false;
};

// A label whose first and last lines keep room for the glyphs that reach beyond the
// font's ascent and descent (see lineRoom), so that no mark above a capital and no
// underscore is cut at its edges, whatever font it is given.
class WholeLineLabel : public QLabel {
    Q_OBJECT
public:
    explicit WholeLineLabel(QWidget* parent = nullptr);
    explicit WholeLineLabel(const QString& text, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    void keepRoom();
};

// Plain text (never rich text: paths and names are shown exactly as they are) that
// wraps and can be selected with the mouse and the keyboard and copied.
class SelectableLabel : public WholeLineLabel {
    Q_OBJECT
public:
    explicit SelectableLabel(QWidget* parent = nullptr);
    explicit SelectableLabel(const QString& text, QWidget* parent = nullptr);
};

// One line of plain text elided to the width it gets (in the middle by default, so
// the start and the end of a path stay visible). The full text is its tool tip.
class ElidedLabel : public QWidget {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr, Qt::TextElideMode mode = Qt::ElideMiddle);

    void setText(const QString& text);
    QString text() const { return text_; }
    // The text as drawn at the current width.
    QString displayedText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    Qt::TextElideMode mode_;
};

// Plain text that wraps to at most a number of lines; a longer text is cut at the
// last line with an ellipsis. The full text is its tool tip when it is cut.
class LineLimitedLabel : public QWidget {
    Q_OBJECT
public:
    explicit LineLimitedLabel(QWidget* parent = nullptr, int maximumLines = 2);

    void setText(const QString& text);
    QString text() const { return text_; }
    void setMaximumLines(int lines);
    int maximumLines() const { return maximumLines_; }
    // The lines as drawn at a width (the last one elided when the text is cut).
    QStringList linesAt(int width) const;
    QStringList linesAt(int width, bool& cut) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QStringList layoutLines(int width, bool& cut, qreal& lineHeight) const;

    QString text_;
    int maximumLines_;
};

// A progress bar whose busy state (a range of 0 to 0) is a short block that slides to
// and fro in an empty groove, rather than a full bar that reads as work already done.
class ActivityBar : public QProgressBar {
    Q_OBJECT
public:
    explicit ActivityBar(QWidget* parent = nullptr);

    bool isBusy() const { return minimum() == 0 && maximum() == 0; }
    // The sliding block's place in `groove` at a phase from 0 to 1 of one round trip.
    static QRect busyBlock(const QRect& groove, qreal phase);

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QVariantAnimation* animation_;
};

// Fills `page` with a frameless scroll area that resizes its content, in an outer
// layout without margins, and returns the scroll area. While its content is taller
// than the area, the area is a keyboard stop of its own, marked by a ring in the
// accent colour, and scrolls with the arrows, PageUp and PageDown, Space, Home and
// End (also with Ctrl), so every text of the page can be read without a mouse. The
// same keys reach it from any control of the page that does not use them itself.
QScrollArea* makePageScroll(QWidget* page);

// A frameless scroll area that resizes `content` to its width and height and scrolls
// only where the content needs more room than it gets (larger fonts, a small screen),
// so the content never makes the window larger. No keyboard stop of its own: Tab
// walks the content's controls, and the window (RootView) scrolls the area to the one
// that takes the focus. `content` may be given later with setWidget().
QScrollArea* makeRoomScroll(QWidget* content, QWidget* parent);

// Return and Enter press a focused button as Space does, everywhere in the program
// (push and tool buttons, the sidebar's rows; not check boxes or radio buttons, and
// not in a dialog, which keeps Return for its default button). Installed once on the
// application.
void activateButtonsWithReturn(QCoreApplication* application);

// A picker that changes nothing while it is closed: the arrows, the page keys, Home,
// End, Return and typed letters open its list, and the mouse wheel passes on, so a
// choice (the interface language, the copy target) is made only in the open list.
class ChoiceBox : public QComboBox {
    Q_OBJECT
public:
    explicit ChoiceBox(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
};

// A borderless button drawn as a link in the accent colour.
class LinkButton : public QPushButton {
    Q_OBJECT
public:
    explicit LinkButton(QWidget* parent = nullptr);
    explicit LinkButton(const QString& text, QWidget* parent = nullptr);
};

}  // namespace usbmelodrift::ui
