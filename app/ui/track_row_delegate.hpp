#pragma once

// Draws the library's track rows (no widget per row): the check box, the position
// field as a small right-aligned text box, the title block with its two detail
// lines, the up and down chevrons and the duration. The position field gets a real
// line edit only while it is being edited; Return submits what was typed, while
// leaving the field in any other way (focus loss, Tab, a click elsewhere) only
// keeps the typed text, and Escape gives up what was typed. Tab and Backtab give
// the keyboard back to the list.

#include <QStyledItemDelegate>

namespace usbmelodrift::ui {

class TrackRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit TrackRowDelegate(QObject* parent = nullptr);

    // Whether rows show the artist and album line and the relative path.
    void setDetails(bool details) { details_ = details; }
    bool details() const { return details_; }
    // The row height for the current fonts and detail setting.
    int rowHeight(const QFont& base) const;
    // The position field's width: a six-digit position (up to 100000) shows whole.
    static int fieldWidth(const QFont& base);

    // One line of a row's title block: its place, its baseline and its font.
    struct TitleLine {
        QRect rect;
        int baseline = 0;
        QFont font;
    };
    // The title block's lines in a cell: the name and, with details, the artist and
    // album line and the path. Each line is as tall as its font's whole room, so
    // marks above capitals and underscores show whole.
    QList<TitleLine> titleLines(const QRect& cell, const QFont& base) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    static QRect fieldRect(const QRect& cell, const QFont& font);
    QRect checkRect(const QStyleOptionViewItem& option) const;
    void paintCheck(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    void paintField(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    void paintTitle(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    void paintChevron(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    void paintDuration(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;

    bool details_ = true;
};

}  // namespace usbmelodrift::ui
