#pragma once

// The library's track list as a table: one row per track that matches the search,
// in list order, read straight from AppModel::tracks() (no copy, no object per row).
// A visible row maps to its track's index in the full list, and back, through two
// index vectors rebuilt in one pass when the list or the search result changes
// (one reset); a search key that leaves the same rows changes nothing, and a move
// patches only the rows between its two places (one row move and one dataChanged).
//
// Columns: the selection check box, the position field, the title block, the up
// and down buttons, the duration. The position field keeps what the user typed per
// track until it is submitted (Return) or the track's position changes.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <QAbstractTableModel>
#include <QString>

namespace usbmelodrift {
class AppModel;
struct Track;
}

namespace usbmelodrift::ui {

class TrackTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { CheckColumn, PositionColumn, TitleColumn, UpColumn, DownColumn, DurationColumn, ColumnCount };
    enum Role {
        TrackIdRole = Qt::UserRole + 1, // the track id (QString)
        PositionRole,                   // 1-based place in the full list (qlonglong)
        ArtistAlbumRole,                // "artist · album", empty when neither is there
        RelativePathRole,               // the path below the music folder
        TypedPositionRole,              // setData only: keep typed text without submitting
    };

    explicit TrackTableModel(AppModel& model, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Drag and drop: a dragged row carries its track id as plain text, copy only.
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override;
    Qt::DropActions supportedDropActions() const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    // Accepts plain text dropped onto a row while idle and schedules the move for
    // after the drop has returned (the view must not be reset inside its own drop).
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

    // The track shown in a visible row.
    const Track& trackAt(int row) const;
    // 1-based place of a visible row's track in the full list.
    qsizetype positionOfRow(int row) const;
    // The visible row of a track id, or -1 when it is not shown.
    int rowOfId(const std::string& id) const;
    // The position field's text: what was typed for the track at its current
    // position, else the position itself.
    QString enteredPosition(int row) const;

    // The row actions.
    void submitPosition(int row, const QString& text);
    void moveUp(int row);
    void moveDown(int row);
    // The move a drop asks for: the dragged id takes the place of the track it was
    // dropped on, counted in the full list. Text that is not the id of a track of
    // this list starts nothing; neither does a target that has left the list.
    void dropTrack(const QString& draggedText, const QString& targetId);

    // Row name: the title when present and not empty, else the file name.
    static QString displayName(const Track& track);
    // The position field's number rule: an optional single "+" or "-", one or more
    // ASCII digits and nothing else, within the signed 64-bit range.
    static std::optional<qint64> parsePosition(const QString& text);

private:
    std::vector<std::uint32_t> matchingRows() const;
    void rebuild();
    void refilter();
    void show(std::vector<std::uint32_t> rows);
    void trackMoved(std::size_t from, std::size_t to);
    void dropMovedTypedText();
    void selectionChanged();
    void enablementChanged();
    bool isIdle() const;

    AppModel& model_;
    // Visible row -> index in model_.tracks(), and index -> visible row (-1: hidden).
    std::vector<std::uint32_t> visible_;
    std::vector<std::int32_t> rowOfTrack_;
    // Text typed into a row's position field, kept with the position it was typed at.
    struct Typed {
        QString text;
        qsizetype position = 0;
    };
    std::unordered_map<std::string, Typed> typed_;
};

}  // namespace usbmelodrift::ui
