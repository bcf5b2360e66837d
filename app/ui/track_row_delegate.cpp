#include "app/ui/track_row_delegate.hpp"

#include "app/ui/icons.hpp"
#include "app/ui/track_table_model.hpp"
#include "app/ui/ui_style.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPersistentModelIndex>

namespace usbmelodrift::ui {

namespace {

constexpr int fieldWidth = 40;
constexpr int fieldHeight = 22;
constexpr int titleSpacing = 3;
const char* const editedIndexProperty = "usbmelodriftEditedIndex";

QFont nameFont(const QFont& base) {
    QFont font = textFont(TextStyle::Body, base);
    font.setWeight(QFont::Medium);
    return font;
}

}  // namespace

TrackRowDelegate::TrackRowDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

int TrackRowDelegate::rowHeight(const QFont& base) const {
    const QFontMetrics name(nameFont(base));
    int content = name.height();
    if (details_) {
        const QFontMetrics caption(textFont(TextStyle::Caption, base));
        content += 2 * (titleSpacing + caption.height());
    }
    content = std::max(content, fieldHeight);
    return content + 2 * (details_ ? 4 : 2) + 2;
}

QSize TrackRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(rowHeight(option.font));
    return size;
}

QRect TrackRowDelegate::fieldRect(const QRect& cell) const {
    QRect field(0, 0, fieldWidth, fieldHeight);
    field.moveCenter(cell.center());
    return field;
}

void TrackRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    switch (index.column()) {
    case TrackTableModel::PositionColumn: paintField(painter, option, index); return;
    case TrackTableModel::TitleColumn: paintTitle(painter, option, index); return;
    case TrackTableModel::UpColumn:
    case TrackTableModel::DownColumn: paintChevron(painter, option, index); return;
    case TrackTableModel::DurationColumn: paintDuration(painter, option, index); return;
    default: break;
    }
    QStyleOptionViewItem check = option;
    initStyleOption(&check, index);
    check.state &= ~QStyle::State_HasFocus;
    // Centre the box in its cell.
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    const int indicator = style->pixelMetric(QStyle::PM_IndicatorWidth, &check, widget);
    check.rect.adjust((check.rect.width() - indicator) / 2 - 4, 0, 0, 0);
    style->drawControl(QStyle::CE_ItemViewItem, &check, painter, widget);
}

void TrackRowDelegate::paintField(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    const bool enabled = index.flags().testFlag(Qt::ItemIsEnabled);
    QStyleOptionFrame frame;
    frame.initFrom(widget);
    frame.rect = fieldRect(option.rect);
    frame.lineWidth = style->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, widget);
    frame.midLineWidth = 0;
    frame.state = QStyle::State_Sunken;
    if (enabled) frame.state |= QStyle::State_Enabled;
    frame.features = QStyleOptionFrame::None;
    style->drawPrimitive(QStyle::PE_PanelLineEdit, &frame, painter, widget);
    painter->save();
    painter->setFont(option.font);
    painter->setPen(option.palette.color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    const QRect text = frame.rect.adjusted(4, 0, -5, 0);
    painter->drawText(text, Qt::AlignRight | Qt::AlignVCenter,
                      option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideLeft, text.width()));
    painter->restore();
}

void TrackRowDelegate::paintTitle(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    painter->save();
    const QFont name = nameFont(option.font);
    const QFont caption = textFont(TextStyle::Caption, option.font);
    const QFontMetrics nameMetrics(name);
    const QFontMetrics captionMetrics(caption);
    int height = nameMetrics.height();
    if (details_) height += 2 * (titleSpacing + captionMetrics.height());
    QRect line = option.rect.adjusted(2, 0, -2, 0);
    line.setTop(option.rect.top() + (option.rect.height() - height) / 2);
    line.setHeight(nameMetrics.height());
    painter->setFont(name);
    painter->setPen(option.palette.color(QPalette::Text));
    painter->drawText(line, Qt::AlignLeft | Qt::AlignVCenter,
                      nameMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, line.width()));
    if (details_) {
        painter->setFont(caption);
        painter->setPen(roleColor(ColorRole::Secondary, option.palette));
        line.translate(0, line.height() + titleSpacing);
        line.setHeight(captionMetrics.height());
        painter->drawText(line, Qt::AlignLeft | Qt::AlignVCenter,
                          captionMetrics.elidedText(index.data(TrackTableModel::ArtistAlbumRole).toString(),
                                                    Qt::ElideRight, line.width()));
        line.translate(0, line.height() + titleSpacing);
        painter->drawText(line, Qt::AlignLeft | Qt::AlignVCenter,
                          captionMetrics.elidedText(index.data(TrackTableModel::RelativePathRole).toString(),
                                                    Qt::ElideMiddle, line.width()));
    }
    painter->restore();
}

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
    painter->drawText(option.rect.adjusted(0, 0, -6, 0), Qt::AlignRight | Qt::AlignVCenter,
                      index.data(Qt::DisplayRole).toString());
    painter->restore();
}

QWidget* TrackRowDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const {
    if (index.column() != TrackTableModel::PositionColumn) return nullptr;
    auto* editor = new QLineEdit(parent);
    editor->setObjectName(QStringLiteral("positionEditor"));
    editor->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    editor->setAccessibleName(index.data(Qt::AccessibleTextRole).toString());
    editor->setProperty(editedIndexProperty, QVariant::fromValue(QPersistentModelIndex(index)));
    return editor;
}

void TrackRowDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    if (auto* line = qobject_cast<QLineEdit*>(editor)) line->setText(index.data(Qt::EditRole).toString());
}

void TrackRowDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
    // Any way of leaving the field keeps the typed text; only Return submits it.
    if (auto* line = qobject_cast<QLineEdit*>(editor))
        model->setData(index, line->text(), TrackTableModel::TypedPositionRole);
}

void TrackRowDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex&) const {
    editor->setGeometry(fieldRect(option.rect));
}

bool TrackRowDelegate::eventFilter(QObject* object, QEvent* event) {
    auto* editor = qobject_cast<QLineEdit*>(object);
    if (editor && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            const QString text = editor->text();
            const QPersistentModelIndex index = editor->property(editedIndexProperty).value<QPersistentModelIndex>();
            emit commitData(editor);
            emit closeEditor(editor, QAbstractItemDelegate::NoHint);
            if (index.isValid()) {
                auto* model = const_cast<QAbstractItemModel*>(index.model());
                model->setData(index, text, Qt::EditRole);
            }
            return true;
        }
    }
    return QStyledItemDelegate::eventFilter(object, event);
}

}  // namespace usbmelodrift::ui
