/*
 * Draws the cells of the track list, switches its check boxes and handles the field in which a
 * position is typed. Painting is split by column, and the row height, the title lines and the
 * field's rectangle come from shared helpers, so what is measured, drawn and edited agrees. A
 * typed position reaches the model in two stages: setModelData stores the raw text under
 * TypedPositionRole whenever the editor is committed, and eventFilter writes it under EditRole
 * when Return or Enter is pressed. The index needed for that second write travels with the editor
 * as a property.
 */
#include "app/ui/track_row_delegate.hpp"

#include "app/ui/icons.hpp"
#include "app/ui/track_table_model.hpp"
#include "app/ui/ui_style.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPersistentModelIndex>

#include <algorithm>

namespace usbmelodrift::ui {

namespace {

constexpr int minimumFieldWidth = 40;
// Room beside the digits for the field's frame and inner margins (drawn and edited).
constexpr int fieldPadding = 14;
// A font 15 pixels high would need 21, so 22 is used; one 20 pixels high gets 26.
constexpr int minimumFieldHeight = 22;
// Counted in titleBlockHeight and again in titleLines; both must use the same gap, or the block is
// no longer centred.
constexpr int titleSpacing = 3;
// Name of the dynamic property that createEditor sets and eventFilter reads.
const char* const editedIndexProperty = "usbmelodriftEditedIndex";

// Used for measuring as well as drawing, since a different weight can change the metrics.
QFont nameFont(const QFont& base) {
    QFont font = textFont(TextStyle::Body, base);
    font.setWeight(QFont::Medium);
    return font;
}


// The field holds digits only; it grows with the font beyond its usual size.
int fieldHeight(const QFont& font) { return std::max(minimumFieldHeight, QFontMetrics(font).height() + 6); }

// Height of the name line, plus two caption lines with a gap before each when details are on. With
// a name line of 20 and captions of 15 that is 20 + 2 * (3 + 15) = 56.
int titleBlockHeight(const QFont& base, bool details) {
    int height = lineRoom(nameFont(base)).height();
    if (details) height += 2 * (titleSpacing + lineRoom(textFont(TextStyle::Caption, base)).height());
    return height;
}

}  // namespace

TrackRowDelegate::TrackRowDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

// The row must hold the taller of the title block and the position field. With a block of 56 and a
// smaller field, details give 56 + 2 * 4 + 2 = 66; without details, a name of 20 yields to the
// field's 22 and the row is 22 + 2 * 2 + 2 = 28.
int TrackRowDelegate::rowHeight(const QFont& base) const {
    const int content = std::max(titleBlockHeight(base, details_), fieldHeight(base));
    return content + 2 * (details_ ? 4 : 2) + 2;
}

// Places one line, or three with details, as a block centred in the cell. For a cell at 100 with a
// height of 66 and a block of 56, the lines start at 105, 128 and 146, and the last ends at 161.
QList<TrackRowDelegate::TitleLine> TrackRowDelegate::titleLines(const QRect& cell, const QFont& base) const {
    QList<TitleLine> lines;
    QRect line = cell.adjusted(2, 0, -2, 0);
    int top = cell.top() + (cell.height() - titleBlockHeight(base, details_)) / 2;
    // Each call moves top on to the next line, so the order of the calls is the order on screen.
    const auto add = [&](const QFont& font) {
        const LineRoom room = lineRoom(font);
        // setTop keeps the bottom edge and so changes the height; setHeight has to follow it.
        line.setTop(top);
        line.setHeight(room.height());
        lines.append({line, top + room.ascent, font});
        top += room.height() + titleSpacing;
    };
    add(nameFont(base));
    if (details_) {
        const QFont caption = textFont(TextStyle::Caption, base);
        // Two lines in the same font, which paintTitle fills with the artist and album and then
        // the path.
        add(caption);
        add(caption);
    }
    return lines;
}

// The width stays the base class's, while the height is the same for each column of a row,
// whatever its content.
QSize TrackRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(rowHeight(option.font));
    return size;
}

// Sized for six digits: an advance of 42 gives 42 + 14 = 56, while an advance of 24 gives 38 and
// is raised to 40.
int TrackRowDelegate::fieldWidth(const QFont& base) {
    return std::max(minimumFieldWidth, QFontMetrics(base).horizontalAdvance(QStringLiteral("100000")) + fieldPadding);
}

// Both paintField and updateEditorGeometry use this, so the editor opens exactly over the drawn
// field.
QRect TrackRowDelegate::fieldRect(const QRect& cell, const QFont& font) {
    QRect field(0, 0, fieldWidth(font), fieldHeight(font));
    field.moveCenter(cell.center());
    return field;
}

// No branch calls the base class's paint, so a new column has to draw all of its own content.
void TrackRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    switch (index.column()) {
    case TrackTableModel::PositionColumn: paintField(painter, option, index); return;
    case TrackTableModel::TitleColumn: paintTitle(painter, option, index); return;
    case TrackTableModel::UpColumn:
    case TrackTableModel::DownColumn: paintChevron(painter, option, index); return;
    case TrackTableModel::DurationColumn: paintDuration(painter, option, index); return;
    default: break;
    }
    // Reached for the check column and for any other column without a case above.
    paintCheck(painter, option, index);
}

QRect TrackRowDelegate::checkRect(const QStyleOptionViewItem& option) const {
    const QWidget* widget = option.widget;
    // The widget's own style is preferred, as it may differ from the application's; the option can
    // also come without a widget.
    QStyle* style = widget ? widget->style() : QApplication::style();
    const int size = style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, widget);
    QRect box(0, 0, size, size);
    box.moveCenter(option.rect.center());
    return box;
}

void TrackRowDelegate::paintCheck(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // Drawn as the window's own check boxes are, with the application's colours.
    QStyleOptionButton box;
    box.rect = checkRect(option);
    box.palette = QApplication::palette();
    // Starts empty and takes on just enabled and on or off, so hovering and focus do not change
    // the box.
    box.state = QStyle::State_None;
    if (index.flags().testFlag(Qt::ItemIsEnabled)) box.state |= QStyle::State_Enabled;
    // Anything other than Qt::Checked, a partial check included, is drawn as off.
    box.state |= index.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked ? QStyle::State_On
                                                                                        : QStyle::State_Off;
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, widget);
}

// Handles the check column itself and leaves the others to the base class. A disabled cell reports
// the event as not handled.
bool TrackRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) {
    if (index.column() != TrackTableModel::CheckColumn) return QStyledItemDelegate::editorEvent(event, model, option, index);
    if (!index.flags().testFlag(Qt::ItemIsEnabled)) return false;
    // A click anywhere in the cell, or Space, switches the box.
    bool toggle = false;
    if (event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // A release outside the cell does not switch the box, so a press can still be called off
        // by dragging away.
        toggle = mouse->button() == Qt::LeftButton && option.rect.contains(mouse->position().toPoint());
    } else if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        toggle = key == Qt::Key_Space || key == Qt::Key_Select;
    } else if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
        // Claims a press or a double click inside the cell without switching; the switch waits for
        // the release.
        return option.rect.contains(static_cast<QMouseEvent*>(event)->position().toPoint());
    }
    if (!toggle) return false;
    const bool on = index.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked;
    // The answer is the model's, so a refused change counts as not handled.
    return model->setData(index, on ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
}

void TrackRowDelegate::paintField(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const bool enabled = index.flags().testFlag(Qt::ItemIsEnabled);
    const QPalette palette = QApplication::palette();
    // The half pixel puts the centre of the one-pixel pen in the middle of a pixel, which keeps
    // the frame crisp with antialiasing.
    const QRectF box = QRectF(fieldRect(option.rect, option.font)).adjusted(0.5, 0.5, -0.5, -0.5);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(palette.color(QPalette::Mid), 1));
    painter->setBrush(palette.color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::Base));
    painter->drawRoundedRect(box, 4, 4);
    painter->setFont(option.font);
    painter->setPen(palette.color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    const QRect text = box.toRect().adjusted(4, 0, -5, 0);
    // A number too wide for the field loses its leading digits to an ellipsis, so the end of it
    // stays readable.
    painter->drawText(text, Qt::AlignRight | Qt::AlignVCenter,
                      option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideLeft, text.width()));
    painter->restore();
}

void TrackRowDelegate::paintTitle(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    painter->save();
    const QList<TitleLine> lines = titleLines(option.rect, option.font);
    const auto draw = [&](const TitleLine& line, const QString& text, Qt::TextElideMode mode) {
        painter->setFont(line.font);
        // Measured with the line's own font, because the name and the captions differ.
        const QString shown = QFontMetrics(line.font).elidedText(text, mode, line.rect.width());
        // On the baseline: nothing of the line is clipped to a box.
        painter->drawText(QPoint(line.rect.left(), line.baseline), shown);
    };
    painter->setPen(option.palette.color(QPalette::Text));
    draw(lines[0], index.data(Qt::DisplayRole).toString(), Qt::ElideRight);
    // titleLines returns three lines when details are on and one otherwise, so lines[1] and
    // lines[2] exist just here.
    if (lines.size() == 3) {
        painter->setPen(roleColor(ColorRole::Secondary, option.palette));
        draw(lines[1], index.data(TrackTableModel::ArtistAlbumRole).toString(), Qt::ElideRight);
        // Shortened in the middle, so the start of the path and the file name at its end both have
        // a chance to show.
        draw(lines[2], index.data(TrackTableModel::RelativePathRole).toString(), Qt::ElideMiddle);
    }
    painter->restore();
}

// Only draws: clicks on these cells are not handled here and go through editorEvent to the base
// class. The faded look follows the enabled flag that the model gives for the cell.
void TrackRowDelegate::paintChevron(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const bool enabled = index.flags().testFlag(Qt::ItemIsEnabled);
    const QString symbol = index.column() == TrackTableModel::UpColumn ? QStringLiteral("chevron.up")
                                                                       : QStringLiteral("chevron.down");
    const QIcon icon = symbolIcon(symbol);
    QRect box(0, 0, 16, 16);
    box.moveCenter(option.rect.center());
    icon.paint(painter, box, Qt::AlignCenter, enabled ? QIcon::Normal : QIcon::Disabled);
}

void TrackRowDelegate::paintDuration(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    painter->save();
    const QFont font = textFont(TextStyle::Callout, option.font);
    painter->setFont(font);
    painter->setPen(roleColor(ColorRole::Secondary, option.palette));
    // Right-aligned with 6 pixels free, so the durations of all rows end at the same x.
    painter->drawText(option.rect.adjusted(0, 0, -6, 0), Qt::AlignRight | Qt::AlignVCenter,
                      index.data(Qt::DisplayRole).toString());
    painter->restore();
}

QWidget* TrackRowDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const {
    // Without an editor, the view opens no field in the other columns.
    if (index.column() != TrackTableModel::PositionColumn) return nullptr;
    auto* editor = new QLineEdit(parent);
    editor->setObjectName(QStringLiteral("positionEditor"));
    editor->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    editor->setAccessibleName(index.data(Qt::AccessibleTextRole).toString());
    // eventFilter is given the editor but no index, so the index is stored here. A persistent one
    // follows its row when the model moves it and turns invalid when the row is removed.
    editor->setProperty(editedIndexProperty, QVariant::fromValue(QPersistentModelIndex(index)));
    return editor;
}

// The view calls this when the editor opens and again when the item's data changes while it is
// open, so the field takes over what EditRole returns then.
void TrackRowDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    if (auto* line = qobject_cast<QLineEdit*>(editor)) line->setText(index.data(Qt::EditRole).toString());
}

// Runs for each commitData signal. A role of its own keeps this draft apart from EditRole, through
// which a position is submitted.
void TrackRowDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
    // Any way of leaving the field keeps the typed text; only Return submits it.
    if (auto* line = qobject_cast<QLineEdit*>(editor))
        model->setData(index, line->text(), TrackTableModel::TypedPositionRole);
}

void TrackRowDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                            const QModelIndex&) const {
    editor->setGeometry(fieldRect(option.rect, option.font));
}

// The view installs the delegate as an event filter on its editors, so keys arrive here before the
// line edit sees them.
bool TrackRowDelegate::eventFilter(QObject* object, QEvent* event) {
    auto* editor = qobject_cast<QLineEdit*>(object);
    if (editor && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // The text and the index are copied before the signals go out, because the view lets
            // go of the editor once closeEditor is sent.
            const QString text = editor->text();
            const QPersistentModelIndex index = editor->property(editedIndexProperty).value<QPersistentModelIndex>();
            emit commitData(editor);
            emit closeEditor(editor, QAbstractItemDelegate::NoHint);
            // Handling the two signals may have changed the model, so the row is checked for still
            // being there.
            if (index.isValid()) {
                auto* model = const_cast<QAbstractItemModel*>(index.model());
                // Submitted after the editor has closed, so a model that reorders its rows in
                // answer does not do so under an open field.
                model->setData(index, text, Qt::EditRole);
            }
            // Stops the key here; the base class would otherwise commit and close on its own.
            return true;
        }
        if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
            // Keeps the typed text and hands the keyboard back to the list, rather
            // than walking into the next row's field.
            emit commitData(editor);
            // EditRole is not written on this path, so the text is stored but not submitted.
            emit closeEditor(editor, QAbstractItemDelegate::NoHint);
            return true;
        }
    }
    // Other keys and events keep their usual handling, such as committing and closing when the
    // field loses the focus.
    return QStyledItemDelegate::eventFilter(object, event);
}

}  // namespace usbmelodrift::ui
