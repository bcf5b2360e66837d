#pragma once

// The library page: which music folder is open, the search, sort and details
// controls, the selection line, the track list (one table over the model's tracks,
// rows drawn by a delegate), the source panels (rename panel or read-only notice,
// scan warnings) and the shortcut to the copy page. With no tracks it shows the
// empty state in the middle instead of the toolbar and the list.
//
// Every control that starts work is disabled while the model is busy; the search
// field, the details toggle, the disclosures and the copy shortcut stay enabled.

#include <QPointer>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QToolButton;

namespace usbmelodrift {
class AppModel;
}

namespace usbmelodrift::ui {

class LinkButton;
class ReadOnlyNotice;
class RenamePanel;
class ScanWarningsView;
class SelectableLabel;
class TrackRowDelegate;
class TrackTableModel;
class USBSourceMenu;

class LibraryPage : public QWidget {
    Q_OBJECT
public:
    explicit LibraryPage(AppModel& model, QWidget* parent = nullptr);

    // The sort picker's choice: starts the sort unless busy or the list is empty.
    // The picker itself keeps showing the model's rule until a sort succeeds.
    void applySortRule(const QString& rule);

    QTableView* trackView() const { return table_; }
    TrackTableModel* trackModel() const { return tracks_; }
    QComboBox* sortPicker() const { return sortPicker_; }

protected:
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildEmptyState();
    QWidget* buildToolbar();
    QWidget* buildTrackList();
    QWidget* buildCopyShortcut();

    void retranslate();
    void refreshLayout();
    void refreshEnabled();
    void refreshSelectionLine();
    void refreshSortPicker();
    void refreshRowHeight();
    void refreshNoMatches();
    void onTableClicked(const QModelIndex& index);

    AppModel& model_;
    TrackTableModel* tracks_;
    TrackRowDelegate* delegate_;

    // Header.
    QLabel* title_ = nullptr;
    SelectableLabel* sourceLabel_ = nullptr;
    USBSourceMenu* headerMenu_ = nullptr;
    QPushButton* chooseButton_ = nullptr;
    QToolButton* rescanButton_ = nullptr;

    // Empty state.
    QWidget* emptyState_ = nullptr;
    QLabel* emptyTitle_ = nullptr;
    QLabel* emptyHint_ = nullptr;
    USBSourceMenu* emptyMenu_ = nullptr;
    QPushButton* emptyChooseButton_ = nullptr;
    QLabel* emptyNoUSB_ = nullptr;

    // Toolbar.
    QWidget* toolbar_ = nullptr;
    QLineEdit* search_ = nullptr;
    QLabel* sortLabel_ = nullptr;
    QComboBox* sortPicker_ = nullptr;
    QCheckBox* detailsToggle_ = nullptr;
    QLabel* selectionSummary_ = nullptr;
    LinkButton* selectVisible_ = nullptr;
    LinkButton* clearSelection_ = nullptr;

    // Track list.
    QWidget* listBox_ = nullptr;
    QLabel* columnNumber_ = nullptr;
    QLabel* columnSong_ = nullptr;
    QLabel* columnMove_ = nullptr;
    QLabel* columnDuration_ = nullptr;
    QTableView* table_ = nullptr;
    QLabel* noMatches_ = nullptr;
    // The folder whose list the table shows: another folder's list starts at its top.
    QString listedRoot_;

    // Source panels and the copy shortcut.
    RenamePanel* renamePanel_ = nullptr;
    ReadOnlyNotice* readOnlyNotice_ = nullptr;
    ScanWarningsView* scanWarnings_ = nullptr;
    QWidget* copyShortcut_ = nullptr;
    QLabel* copyHint_ = nullptr;
    QPushButton* copyButton_ = nullptr;

    // The control that had the keyboard focus when an operation disabled it, and
    // where the focus went then.
    QPointer<QWidget> focusBeforeBusy_;
    QPointer<QWidget> focusWhileBusy_;
};

}  // namespace usbmelodrift::ui
