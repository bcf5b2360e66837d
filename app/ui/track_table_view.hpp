#pragma once

// The library's track list as one keyboard stop. The check boxes are the only
// selection: the view keeps no selection of its own and draws none. A click or the
// arrow keys move the current row, which carries a focus frame while the list has
// the keyboard focus; Space switches the current row's check box, Enter, Return or
// F2 open its position field, and Tab leaves the list for the next control.
// The current row follows its track through a sort, a move or a search; when its
// track is the one moved, the list scrolls to show it where it went.

#include <QTableView>

#include <string>

namespace usbmelodrift::ui {

class TrackTableView : public QTableView {
    Q_OBJECT
public:
    explicit TrackTableView(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;

    // The row that has the keyboard focus, or -1.
    int currentRow() const;

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    // What a drag carries: the row under the press, as the view selects nothing.
    QModelIndexList selectedIndexes() const override;

private:
    QModelIndex rowIndex(int row) const;
    void updateRow(int row);
    void restoreCurrent();
    void followMovedRows(const QModelIndex& parent, int start, int end, const QModelIndex& destinationParent,
                         int destination);

    // The track of the current row, to find its row again after a reset.
    std::string currentId_;
};

}  // namespace usbmelodrift::ui
