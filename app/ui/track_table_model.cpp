/*
 * Maps the tracks that match the search to table rows, and turns typed positions, arrow clicks and
 * drops into moves on the AppModel. Nothing here reorders tracks itself: a request goes to the
 * AppModel, and its signals come back to update the rows. A changed list or search ends in a full
 * reset, a single move is patched in place, and the other signals only announce changed cells.
 * visible_ and rowOfTrack_ are inverses of each other, so they must change together, and visible_
 * must stay ascending for the binary searches of a move.
 */
#include "app/ui/track_table_model.hpp"

#include "app/model/app_model.hpp"

#include <QMimeData>
#include <QTimer>
#include <algorithm>
#include <limits>

namespace usbmelodrift::ui {

// The AppModel is held by reference and must outlive this object. The closing rebuild() fills the
// rows at once, without waiting for a first signal.
TrackTableModel::TrackTableModel(AppModel& model, QObject* parent)
    : QAbstractTableModel(parent), model_(model) {
    connect(&model_, &AppModel::tracksChanged, this, &TrackTableModel::rebuild);
    connect(&model_, &AppModel::trackMoved, this, &TrackTableModel::trackMoved);
    connect(&model_, &AppModel::queryChanged, this, &TrackTableModel::refilter);
    connect(&model_, &AppModel::selectedIDsChanged, this, &TrackTableModel::selectionChanged);
    connect(&model_, &AppModel::busyChanged, this, &TrackTableModel::enablementChanged);
    connect(&model_, &AppModel::detailsChanged, this, &TrackTableModel::enablementChanged);
    connect(&model_, &AppModel::languageChanged, this, &TrackTableModel::enablementChanged);
    rebuild();
}

std::vector<std::uint32_t> TrackTableModel::matchingRows() const {
    // The model's own search rule decides which tracks match.
    const std::vector<std::size_t> rows = model_.visibleRows();
    // Indexes narrow to 32 bits here, and rows to signed 32 bits in rowOfTrack_, which bounds the
    // list size this table can show.
    return std::vector<std::uint32_t>(rows.begin(), rows.end());
}

void TrackTableModel::rebuild() { show(matchingRows()); }

void TrackTableModel::refilter() {
    // Comparing indexes is enough only because a search leaves the list itself alone. rebuild()
    // must not take this shortcut: after a sort without a search the indexes are again 0, 1, 2 and
    // so on, but stand for other tracks.
    std::vector<std::uint32_t> rows = matchingRows();
    // A key that leaves the same rows changes nothing in the view.
    if (rows == visible_) return;
    show(std::move(rows));
}

void TrackTableModel::show(std::vector<std::uint32_t> rows) {
    beginResetModel();
    visible_ = std::move(rows);
    // Sized to the full list, with -1 for hidden tracks. With five tracks and visible_ {1, 4} the
    // result is {-1, 0, -1, -1, 1}. Every index in rows must therefore be below the track count.
    rowOfTrack_.assign(model_.tracks().size(), -1);
    for (std::size_t row = 0; row < visible_.size(); ++row) rowOfTrack_[visible_[row]] = static_cast<std::int32_t>(row);
    dropMovedTypedText();
    endResetModel();
}

void TrackTableModel::dropMovedTypedText() {
    // Typed text outlives a change of list only where the track kept its place.
    for (auto it = typed_.begin(); it != typed_.end();) {
        // rowOf() counts from 0 and the kept position from 1: text typed at position 5 survives
        // only while rowOf() gives 4. A track that has left the list has no index, so its text
        // goes too.
        const auto index = model_.rowOf(it->first);
        if (index && static_cast<qsizetype>(*index) + 1 == it->second.position) ++it;
        else it = typed_.erase(it);
    }
}

// Patches both maps for one track that went from one full-list index to another, where only the
// tracks in between shift, by one. Example: visible_ {1, 3, 5, 8} with a move from 3 to 8 touches
// rows 1 to 3, renumbers them to {8, 4, 7} and rotates them, giving {1, 4, 7, 8}.
void TrackTableModel::trackMoved(std::size_t from, std::size_t to) {
    const std::size_t low = std::min(from, to);
    const std::size_t high = std::max(from, to);
    // The visible rows whose tracks lie between the two places, before the move.
    const auto first = std::lower_bound(visible_.begin(), visible_.end(), low);
    const auto last = std::upper_bound(first, visible_.end(), high);
    const auto firstRow = static_cast<int>(first - visible_.begin());
    const int lastRow = static_cast<int>(last - visible_.begin()) - 1;
    // Read before the maps are patched, while rowOfTrack_ still answers for the old index. It is
    // -1 when the search hides the moved track; its shown neighbours still need new numbers then.
    const int movedRow = rowOfTrack_[from];
    // The shown row of the moved track goes to the far end of that stretch.
    const int landing = movedRow < 0 ? movedRow : (from < to ? lastRow : firstRow);
    const bool rowMoves = movedRow >= 0 && landing != movedRow;
    // Qt wants the destination as the row to insert before, in the old numbering, hence lastRow +
    // 1 for a move down. It refuses a move that leaves the row in place, so rowMoves must rule
    // that out first.
    if (rowMoves) beginMoveRows({}, movedRow, movedRow, {}, from < to ? lastRow + 1 : firstRow);
    const auto placeNow = [&](std::uint32_t index) -> std::uint32_t {
        if (index == from) return static_cast<std::uint32_t>(to);
        return from < to ? index - 1 : index + 1;
    };
    for (auto it = first; it != last; ++it) *it = placeNow(*it);
    if (rowMoves) {
        // Renumbering left the moved track at its old end of the stretch; one rotation step
        // carries it to the other end and makes visible_ ascending again.
        if (from < to) std::rotate(first, first + 1, last);
        else std::rotate(first, last - 1, last);
    }
    // Hidden tracks in the stretch shift as well, so all its entries are cleared before the shown
    // ones are written. Otherwise an index now held by a hidden track would still name a row.
    for (std::size_t index = low; index <= high; ++index) rowOfTrack_[index] = -1;
    for (auto it = first; it != last; ++it) rowOfTrack_[*it] = static_cast<std::int32_t>(it - visible_.begin());
    dropMovedTypedText();
    if (rowMoves) endMoveRows();
    // Their positions changed, and with them which arrows are enabled.
    if (firstRow <= lastRow) emit dataChanged(index(firstRow, 0), index(lastRow, ColumnCount - 1));
}

// Only the check boxes depend on the selection, so the other cells are left out. With no rows,
// rowCount() - 1 would be -1 and give an invalid index.
void TrackTableModel::selectionChanged() {
    if (visible_.empty()) return;
    emit dataChanged(index(0, CheckColumn), index(rowCount() - 1, CheckColumn), {Qt::CheckStateRole});
}

// Flags have no change signal of their own. Sending dataChanged without a role list tells the view
// that anything in these cells may differ, including what is enabled and the translated texts.
void TrackTableModel::enablementChanged() {
    if (visible_.empty()) return;
    emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
}

bool TrackTableModel::isIdle() const { return !model_.busy(); }

int TrackTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(visible_.size());
}

int TrackTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

// Does not check the row, so callers must. The reference points into the AppModel's list and
// should not be kept across a move.
const Track& TrackTableModel::trackAt(int row) const { return model_.tracks()[visible_[static_cast<std::size_t>(row)]]; }

// Counts in the full list, not among the shown rows: with visible_ {2, 6}, row 1 is position 7.
qsizetype TrackTableModel::positionOfRow(int row) const {
    return static_cast<qsizetype>(visible_[static_cast<std::size_t>(row)]) + 1;
}

int TrackTableModel::rowOfId(const std::string& id) const {
    const auto index = model_.rowOf(id);
    // rowOfTrack_ has the size of the list at the last show(). An index beyond it belongs to a
    // list that has grown since, and counts as not shown.
    if (!index || *index >= rowOfTrack_.size()) return -1;
    return rowOfTrack_[*index];
}

QString TrackTableModel::enteredPosition(int row) const {
    const qsizetype position = positionOfRow(row);
    const auto it = typed_.find(trackAt(row).id);
    // The position is compared again here, so text typed at an old place is not shown even before
    // its entry is dropped.
    if (it != typed_.end() && it->second.position == position) return it->second.text;
    return QString::number(position);
}

QString TrackTableModel::displayName(const Track& track) {
    if (track.title && !track.title->empty()) return QString::fromStdString(*track.title);
    return QString::fromStdString(track.fileName);
}

std::optional<qint64> TrackTableModel::parsePosition(const QString& text) {
    qsizetype at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) {
        negative = text[at] == u'-';
        ++at;
    }
    // Catches both empty text and a sign with nothing after it.
    if (at == text.size()) return std::nullopt;
    // Accumulate as a negative number so that the smallest value fits too.
    qint64 value = 0;
    constexpr qint64 lowest = std::numeric_limits<qint64>::min();
    for (; at < text.size(); ++at) {
        const char16_t c = text[at].unicode();
        if (c < u'0' || c > u'9') return std::nullopt;
        const qint64 digit = c - u'0';
        // Tests for overflow before multiplying. Division rounds toward zero, which makes the
        // limit exact: after -922337203685477580 a further 8 still fits and gives the lowest
        // value, while a 9 is refused.
        if (value < (lowest + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative) return value;
    // The lowest value has no positive counterpart, so 9223372036854775808 without a minus is out
    // of range.
    if (value == lowest) return std::nullopt;
    return -value;
}

QVariant TrackTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const std::size_t trackIndex = visible_[static_cast<std::size_t>(index.row())];
    // The AppModel's list can already be shorter than the one visible_ was built from, until the
    // rebuild arrives.
    if (trackIndex >= model_.tracks().size()) return {};
    const Track& track = model_.tracks()[trackIndex];
    const qsizetype position = static_cast<qsizetype>(trackIndex) + 1;
    // These two roles are answered in every column, so a caller can use whichever cell of the row
    // it has.
    if (role == TrackIdRole) return QString::fromStdString(track.id);
    if (role == PositionRole) return QVariant::fromValue<qlonglong>(position);
    const auto named = [&](const char* key) {
        return model_.text(QString::fromUtf8(key), {{QStringLiteral("name"), displayName(track)}});
    };
    switch (index.column()) {
    case CheckColumn:
        if (role == Qt::CheckStateRole) return model_.isSelected(track.id) ? Qt::Checked : Qt::Unchecked;
        if (role == Qt::AccessibleTextRole) return named("copy.selectTrack");
        break;
    case PositionColumn:
        // Editing starts from the same text the cell shows, so kept but unsubmitted text is there
        // again when the field reopens.
        if (role == Qt::DisplayRole || role == Qt::EditRole) return enteredPosition(index.row());
        if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        if (role == Qt::AccessibleTextRole) return named("将 {name} 移到第几位");
        break;
    case TitleColumn:
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return displayName(track);
        if (role == ArtistAlbumRole) {
            QStringList parts;
            if (track.artist && !track.artist->empty()) parts << QString::fromStdString(*track.artist);
            if (track.album && !track.album->empty()) parts << QString::fromStdString(*track.album);
            return parts.join(QStringLiteral(" \u00B7 "));
        }
        if (role == RelativePathRole) return QString::fromStdString(track.relativePath);
        break;
    case UpColumn:
        if (role == Qt::AccessibleTextRole) return named("上移 {name}");
        break;
    case DownColumn:
        if (role == Qt::AccessibleTextRole) return named("下移 {name}");
        break;
    case DurationColumn:
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return QString::fromStdString(track.durationText());
        if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        break;
    default: break;
    }
    return {};
}

// While the AppModel is busy, the check box, position and arrow cells are disabled and dragging
// stops, but the title and duration cells stay enabled so that the row can still be current.
Qt::ItemFlags TrackTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid() || index.row() >= rowCount()) return Qt::NoItemFlags;
    const bool idle = isIdle();
    const qsizetype position = positionOfRow(index.row());
    const auto count = static_cast<qsizetype>(model_.tracks().size());
    Qt::ItemFlags flags = Qt::ItemIsSelectable;
    if (idle) flags |= Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
    switch (index.column()) {
    case CheckColumn:
        flags |= Qt::ItemIsUserCheckable;
        if (idle) flags |= Qt::ItemIsEnabled;
        break;
    case PositionColumn:
        if (idle) flags |= Qt::ItemIsEnabled | Qt::ItemIsEditable;
        break;
    case UpColumn:
        // The limits are those of the full list: the first row of a search result can still go up
        // when hidden tracks precede it.
        if (idle && position > 1) flags |= Qt::ItemIsEnabled;
        break;
    case DownColumn:
        if (idle && position < count) flags |= Qt::ItemIsEnabled;
        break;
    default: flags |= Qt::ItemIsEnabled; break;
    }
    return flags;
}

bool TrackTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.row() >= rowCount()) return false;
    const Track& track = trackAt(index.row());
    if (index.column() == CheckColumn && role == Qt::CheckStateRole) {
        if (!isIdle()) return false;
        // The state may arrive as the enum or as a plain number. Anything but checked, also
        // partially checked, switches the track off.
        const bool on = value.value<Qt::CheckState>() == Qt::Checked || value.toInt() == Qt::Checked;
        // No dataChanged is sent here; the repaint comes through selectionChanged() once the
        // AppModel reports the new selection.
        model_.setSelected(QString::fromStdString(track.id), on);
        return true;
    }
    if (index.column() == PositionColumn && role == TypedPositionRole) {
        const QString text = value.toString();
        const qsizetype position = positionOfRow(index.row());
        // Text equal to the row's own number is not worth keeping. The comparison is literal, so
        // "05" at position 5 is kept as typed.
        if (text == QString::number(position)) {
            typed_.erase(track.id);
        } else {
            typed_[track.id] = Typed{text, position};
        }
        emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
        return true;
    }
    if (index.column() == PositionColumn && role == Qt::EditRole) {
        submitPosition(index.row(), value.toString());
        // True even for a refused number, because submitPosition() has then already put the field
        // back.
        return true;
    }
    return false;
}

void TrackTableModel::submitPosition(int row, const QString& text) {
    if (row < 0 || row >= rowCount()) return;
    // Copied, because a move reorders the list that trackAt() refers into.
    const std::string id = trackAt(row).id;
    const qsizetype position = positionOfRow(row);
    const auto count = static_cast<qint64>(model_.tracks().size());
    const std::optional<qint64> number = parsePosition(text);
    if (number && *number >= 1 && *number <= count) {
        // Stored with the old position before the move is asked for. If the track changes place,
        // the entry no longer matches and is dropped; if it stays, the field keeps showing what
        // was typed.
        typed_[id] = Typed{text, position};
        emit dataChanged(index(row, PositionColumn), index(row, PositionColumn), {Qt::DisplayRole, Qt::EditRole});
        model_.moveTrack(QString::fromStdString(id), static_cast<qsizetype>(*number));
        return;
    }
    // Not a place in the list: the field shows the row's own position again.
    typed_.erase(id);
    emit dataChanged(index(row, PositionColumn), index(row, PositionColumn), {Qt::DisplayRole, Qt::EditRole});
}

// Moves by one place in the full list, which during a search may only pass a hidden track. With
// visible_ {2, 6}, moving row 1 up takes it from position 7 to 6 and the shown order stays the
// same.
void TrackTableModel::moveUp(int row) {
    if (row < 0 || row >= rowCount() || !isIdle()) return;
    const qsizetype position = positionOfRow(row);
    if (position <= 1) return;
    model_.moveTrack(QString::fromStdString(trackAt(row).id), position - 1);
}

void TrackTableModel::moveDown(int row) {
    if (row < 0 || row >= rowCount() || !isIdle()) return;
    const qsizetype position = positionOfRow(row);
    if (position >= static_cast<qsizetype>(model_.tracks().size())) return;
    model_.moveTrack(QString::fromStdString(trackAt(row).id), position + 1);
}

void TrackTableModel::dropTrack(const QString& draggedText, const QString& targetId) {
    const auto target = model_.rowOf(targetId.toStdString());
    if (!target) return;
    // Only the id of a track of this list moves anything; other text must not even
    // drop the prepared results that a move clears.
    if (!model_.rowOf(draggedText.toStdString())) return;
    // The dragged track gets the target's position in either direction. Dragging position 2 onto
    // position 5 puts it at 5, and the target slides to 4.
    model_.moveTrack(draggedText, static_cast<qsizetype>(*target) + 1);
}

QStringList TrackTableModel::mimeTypes() const { return {QStringLiteral("text/plain")}; }

// A drag carries one track, that of the first usable index, and the caller owns the returned
// object. A null result means there is nothing to drag.
QMimeData* TrackTableModel::mimeData(const QModelIndexList& indexes) const {
    for (const QModelIndex& index : indexes) {
        if (!index.isValid() || index.row() >= rowCount()) continue;
        auto* data = new QMimeData;
        data->setText(QString::fromStdString(trackAt(index.row()).id));
        return data;
    }
    return nullptr;
}

// With a move action the view would remove the dragged row itself after the drop; here the order
// changes only through the AppModel.
Qt::DropActions TrackTableModel::supportedDragActions() const { return Qt::CopyAction; }

Qt::DropActions TrackTableModel::supportedDropActions() const { return Qt::CopyAction; }

bool TrackTableModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int row, int,
                                      const QModelIndex& parent) const {
    if (!isIdle() || data == nullptr || !data->hasText()) return false;
    // A valid parent means the drop is on a cell. Without one the row is the gap above that row,
    // so the space below the last row is refused.
    if (!parent.isValid() && (row < 0 || row >= rowCount())) return false;
    return model_.rowOf(data->text().toStdString()).has_value();
}

bool TrackTableModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                   const QModelIndex& parent) {
    if (!canDropMimeData(data, action, row, column, parent)) return false;
    const int targetRow = parent.isValid() ? parent.row() : row;
    // Ids are captured instead of rows or the mime data, since rows may shift and the data may be
    // gone when the timer fires. With this object as the timer's context, the call is dropped if
    // the model is destroyed first.
    const QString targetId = QString::fromStdString(trackAt(targetRow).id);
    const QString dragged = data->text();
    QTimer::singleShot(0, this, [this, dragged, targetId] { dropTrack(dragged, targetId); });
    return true;
}

}  // namespace usbmelodrift::ui
