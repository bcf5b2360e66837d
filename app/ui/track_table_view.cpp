#include "app/ui/track_table_view.hpp"

#include "app/ui/track_table_model.hpp"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace usbmelodrift::ui {

TrackTableView::TrackTableView(QWidget* parent) : QTableView(parent) {
    setSelectionMode(QAbstractItemView::NoSelection);
    // Tab and Backtab move to the next or previous control, not from cell to cell.
    setTabKeyNavigation(false);
    // Fields open on a click, on Enter, Return and F2, never by moving through them.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(this, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        if (index.column() == TrackTableModel::PositionColumn && index.flags().testFlag(Qt::ItemIsEditable))
            edit(index);
    });
}

void TrackTableView::setModel(QAbstractItemModel* model) {
    if (QAbstractItemModel* old = this->model()) {
        disconnect(old, &QAbstractItemModel::modelReset, this, &TrackTableView::restoreCurrent);
        disconnect(old, &QAbstractItemModel::rowsMoved, this, &TrackTableView::followMovedRows);
    }
    currentId_.clear();
    QTableView::setModel(model);
    // Connected after the view's own handling, so the restored row stays and the
    // moved rows are laid out where they went.
    if (!model) return;
    connect(model, &QAbstractItemModel::modelReset, this, &TrackTableView::restoreCurrent);
    connect(model, &QAbstractItemModel::rowsMoved, this, &TrackTableView::followMovedRows);
}

int TrackTableView::currentRow() const {
    const QModelIndex current = currentIndex();
    return current.isValid() ? current.row() : -1;
}

QModelIndex TrackTableView::rowIndex(int row) const {
    // The title cell stands for its row: it is enabled even while an operation runs,
    // and typing a name finds a row by its title.
    return model() ? model()->index(row, TrackTableModel::TitleColumn) : QModelIndex();
}

QModelIndex TrackTableView::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
    if (!model() || model()->rowCount() == 0) return {};
    const int last = model()->rowCount() - 1;
    int row = currentRow();
    if (row < 0) return rowIndex(0);
    const int step = std::max(1, viewport()->height() / std::max(1, rowHeight(row)) - 1);
    switch (action) {
    case MoveUp: row -= 1; break;
    case MoveDown: row += 1; break;
    case MovePageUp: row -= step; break;
    case MovePageDown: row += step; break;
    case MoveHome: row = 0; break;
    case MoveEnd: row = last; break;
    case MoveLeft:
    case MoveRight:
    case MoveNext:
    case MovePrevious: break;
    }
    return rowIndex(std::clamp(row, 0, last));
}

void TrackTableView::keyPressEvent(QKeyEvent* event) {
    const int row = currentRow();
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Select:
        if (!plain) break;
        if (row >= 0) {
            const QModelIndex box = model()->index(row, TrackTableModel::CheckColumn);
            if (box.flags().testFlag(Qt::ItemIsEnabled)) {
                const bool on = box.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked;
                model()->setData(box, on ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
            }
        }
        event->accept();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_F2:
        if (!plain) break;
        if (row >= 0) {
            const QModelIndex field = model()->index(row, TrackTableModel::PositionColumn);
            if (field.flags().testFlag(Qt::ItemIsEditable)) edit(field);
        }
        event->accept();
        return;
    default: break;
    }
    QTableView::keyPressEvent(event);
}

void TrackTableView::mousePressEvent(QMouseEvent* event) {
    QTableView::mousePressEvent(event);
    // A click anywhere in a row, also on its check box or a disabled arrow, makes it
    // the current row.
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid()) return;
    setFocus(Qt::MouseFocusReason);
    if (index.row() != currentRow()) setCurrentIndex(rowIndex(index.row()));
}

QModelIndexList TrackTableView::selectedIndexes() const {
    const int row = currentRow();
    if (row < 0) return {};
    return {rowIndex(row)};
}

void TrackTableView::paintEvent(QPaintEvent* event) {
    QTableView::paintEvent(event);
    const int row = currentRow();
    if (!hasFocus() || row < 0) return;
    const QRect frame = visualRect(model()->index(row, 0))
                            .united(visualRect(model()->index(row, model()->columnCount() - 1)));
    if (!frame.isValid()) return;
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(frame).adjusted(1, 1, -1, -1), 5, 5);
}

void TrackTableView::focusInEvent(QFocusEvent* event) {
    QTableView::focusInEvent(event);
    // The keyboard that comes by Tab, or is put here by the window, shows the current row
    // and its frame; a click, or the window coming back, leaves the rows where they are.
    const Qt::FocusReason reason = event->reason();
    const int row = currentRow();
    if (row >= 0 && reason != Qt::MouseFocusReason && reason != Qt::ActiveWindowFocusReason &&
        reason != Qt::PopupFocusReason) {
        scrollTo(rowIndex(row), QAbstractItemView::EnsureVisible);
    }
    updateRow(row);
}

void TrackTableView::focusOutEvent(QFocusEvent* event) {
    QTableView::focusOutEvent(event);
    updateRow(currentRow());
}

void TrackTableView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTableView::currentChanged(current, previous);
    // Kept by id: when the model announces a reset its tracks have already changed.
    if (current.isValid()) currentId_ = current.data(TrackTableModel::TrackIdRole).toString().toStdString();
    if (previous.isValid()) updateRow(previous.row());
    if (current.isValid()) updateRow(current.row());
}

void TrackTableView::updateRow(int row) {
    if (row < 0 || !model()) return;
    const QRect rect = visualRect(model()->index(row, 0))
                           .united(visualRect(model()->index(row, model()->columnCount() - 1)));
    viewport()->update(rect.adjusted(-2, -2, 2, 2));
}

void TrackTableView::followMovedRows(const QModelIndex&, int start, int end, const QModelIndex&, int destination) {
    // Where the rows start..end (numbered as before the move) are now.
    const int count = end - start + 1;
    const int first = destination > end ? destination - count : destination;
    const int row = currentRow();
    // The current row's track moved (its position field, a button or a drop): the
    // list shows it where it went, as an arrow key does.
    if (row >= first && row < first + count) scrollTo(currentIndex());
}

void TrackTableView::restoreCurrent() {
    auto* tracks = qobject_cast<TrackTableModel*>(model());
    if (!tracks || currentId_.empty()) return;
    const int row = tracks->rowOfId(currentId_);
    if (row >= 0) selectionModel()->setCurrentIndex(rowIndex(row), QItemSelectionModel::NoUpdate);
}

}  // namespace usbmelodrift::ui
