#pragma once

// Small widgets shared by the pages: a collapsible section, a label whose text the
// user can select and copy, a label that elides in the middle, and a link-style button.

#include <QLabel>
#include <QPushButton>
#include <QWidget>

class QScrollArea;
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

// Plain text (never rich text: paths and names are shown exactly as they are) that
// wraps and can be selected with the mouse and the keyboard and copied.
class SelectableLabel : public QLabel {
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

// Fills `page` with a frameless scroll area that resizes its content, in an outer
// layout without margins, and returns the scroll area.
QScrollArea* makePageScroll(QWidget* page);

// A borderless button drawn as a link in the accent colour.
class LinkButton : public QPushButton {
    Q_OBJECT
public:
    explicit LinkButton(QWidget* parent = nullptr);
    explicit LinkButton(const QString& text, QWidget* parent = nullptr);
};

}  // namespace usbmelodrift::ui
