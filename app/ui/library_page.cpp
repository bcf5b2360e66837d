/*
 * Builds the page that lists the songs of the chosen source folder and keeps its widgets in step
 * with the model. The build methods create the blocks of the page and send user actions to the
 * model; the model's signals then lead back to the refresh methods, which read the state afresh
 * instead of keeping a copy. Search, sort and details go both ways, so their handlers compare
 * values or block signals to stop a change from echoing. The refresh methods use the widgets
 * without null checks, so the constructor builds the blocks first, then connects, then fills them
 * once by hand.
 */
#include "app/ui/library_page.hpp"

#include "app/model/app_model.hpp"
#include "app/ui/formatting.hpp"
#include "app/ui/icons.hpp"
#include "app/ui/prominent_button.hpp"
#include "app/ui/rename_panel.hpp"
#include "app/ui/track_row_delegate.hpp"
#include "app/ui/track_table_model.hpp"
#include "app/ui/track_table_view.hpp"
#include "app/ui/ui_style.hpp"
#include "app/ui/usb_source_menu.hpp"
#include "app/ui/widgets.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

namespace usbmelodrift::ui {

namespace {

// The sort rules in the picker's order, with the message key of each name.
struct SortChoice {
    // Stored as the picker item's data and handed to the model as the sort rule; read as Latin-1,
    // so it must stay plain ASCII.
    const char* rule;
    // Read as UTF-8, unlike the rule, because these keys hold Chinese characters.
    const char* key;
};
// The position in this array is also the item index in the picker: buildToolbar adds the items in
// this order and retranslate names item i from entry i. Adding items to the picker anywhere else
// would break that pairing.
constexpr SortChoice sortChoices[] = {
    {"filename", "按文件名"},
    {"title", "按歌曲标题"},
    {"track", "按音轨编号"},
    {"manual", "手动调整"},
};

// Column widths of the list; the column header uses the same numbers.
constexpr int checkWidth = 28;
// Added to the width of the position field in refreshRowHeight: a field of 44 pixels gives a
// column of 56.
constexpr int positionMargin = 12;
// Width of one arrow column. The up and down columns share a single heading, which is therefore 2
// * 40 = 80 pixels wide.
constexpr int moveButtonWidth = 40;
constexpr int durationWidth = 56;

// A box filled with a colour role in a rounded rectangle. With a field to watch it
// draws the focus ring around itself while that frameless field has the focus.
class RoundedBox : public QWidget {
public:
    RoundedBox(ColorRole role, qreal radius, QWidget* parent = nullptr)
        : QWidget(parent), role_(role), radius_(radius) {}

    // Keeps a plain pointer without taking ownership, so the field must live as long as the box
    // paints; the search field does, being the box's child. One field is watched at a time: a
    // second call replaces the first.
    void watchFocusOf(QWidget* field) {
        field_ = field;
        field->installEventFilter(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), radius_, radius_);
        // The colour is looked up from the role at each paint, so a changed palette shows with the
        // next repaint.
        painter.fillPath(path, roleColor(role_, palette()));
        if (field_ && field_->hasFocus()) {
            painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
            // A pen 2 pixels wide is centred on its path, so the rectangle is inset by 1 on each
            // side. The stroke then covers pixels 0 to 2 from the edge instead of being cut in
            // half by the widget's border.
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius_, radius_);
        }
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        // The ring lies in the box's margins, outside the field, so the field's own repaint would
        // not draw or remove it. The event is only observed here and still reaches the field.
        if (watched == field_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) update();
        return QWidget::eventFilter(watched, event);
    }

private:
    ColorRole role_;
    qreal radius_;
    QWidget* field_ = nullptr;
};

QLabel* styledLabel(QWidget* parent, const char* name, TextStyle style, ColorRole color) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    // Keeps Qt from guessing the format, so a text that happens to look like markup is shown
    // literally.
    label->setTextFormat(Qt::PlainText);
    applyTextStyle(label, style);
    applyForeground(label, color);
    return label;
}

}  // namespace

// The table model and the delegate are created in the initialiser list because buildTrackList
// already hands them to the table. The page is their parent and deletes them; the table does not
// take ownership of either.
LibraryPage::LibraryPage(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), tracks_(new TrackTableModel(model, this)), delegate_(new TrackRowDelegate(this)) {
    setObjectName(QStringLiteral("libraryPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 22, 22, 22);
    layout->setSpacing(14);
    layout->addWidget(buildHeader());
    // The empty state and the track list both have stretch 1, but refreshLayout shows exactly one
    // of them, and a hidden widget takes no room in the layout. The visible one therefore gets the
    // spare height.
    layout->addWidget(buildEmptyState(), 1);
    layout->addWidget(buildToolbar());
    layout->addWidget(buildTrackList(), 1);
    renamePanel_ = new RenamePanel(model_, this);
    readOnlyNotice_ = new ReadOnlyNotice(model_, this);
    scanWarnings_ = new ScanWarningsView(model_, this);
    layout->addWidget(renamePanel_);
    layout->addWidget(readOnlyNotice_);
    layout->addWidget(scanWarnings_);
    layout->addWidget(buildCopyShortcut());

    // The braced list compiles only while these signals share one signature; a signal with other
    // parameters needs its own connect.
    for (auto signal : {&AppModel::tracksChanged, &AppModel::sourceRootChanged, &AppModel::sourceUSBChanged,
                        &AppModel::scanWarningsChanged, &AppModel::drivesChanged})
        connect(&model_, signal, this, &LibraryPage::refreshLayout);
    connect(&model_, &AppModel::tracksChanged, this, &LibraryPage::refreshSelectionLine);
    // Remembers which folder the listed tracks came from. When tracksChanged arrives with another
    // root, the list jumps to the top; with the same root the handler returns early and the user
    // keeps the scroll position.
    listedRoot_ = model_.sourceRoot();
    connect(&model_, &AppModel::tracksChanged, this, [this] {
        if (model_.sourceRoot() == listedRoot_) return;
        listedRoot_ = model_.sourceRoot();
        table_->scrollToTop();
    });
    connect(&model_, &AppModel::selectedIDsChanged, this, &LibraryPage::refreshSelectionLine);
    // The source label and the title of the empty state depend on the root, so a new root needs
    // the texts set again even though the language is the same.
    connect(&model_, &AppModel::sourceRootChanged, this, &LibraryPage::retranslate);
    connect(&model_, &AppModel::sortRuleChanged, this, &LibraryPage::refreshSortPicker);
    connect(&model_, &AppModel::busyChanged, this, &LibraryPage::refreshEnabled);
    connect(&model_, &AppModel::sourceRootChanged, this, &LibraryPage::refreshEnabled);
    connect(&model_, &AppModel::languageChanged, this, &LibraryPage::retranslate);
    connect(&model_, &AppModel::queryChanged, this, [this] {
        // While the user types, the field already equals the query and is left alone; setting the
        // text again would move the cursor to the end.
        if (search_->text() != model_.query()) search_->setText(model_.query());
    });
    connect(&model_, &AppModel::detailsChanged, this, [this] {
        // Without the blocker, setChecked would emit toggled and call setDetails on the model from
        // within its own change signal.
        const QSignalBlocker blocker(detailsToggle_);
        detailsToggle_->setChecked(model_.details());
        refreshRowHeight();
    });
    // The notice depends on the table model's row count, which is settled once modelReset is
    // emitted.
    connect(tracks_, &QAbstractItemModel::modelReset, this, &LibraryPage::refreshNoMatches);

    // The signals report changes only, so the state the model already has is drawn here. Selection
    // line and no-matches notice are covered too, through retranslate and refreshLayout.
    retranslate();
    refreshLayout();
    refreshEnabled();
    refreshSortPicker();
    refreshRowHeight();
}

// The title column takes the spare width, which pushes the source menu and the two buttons to the
// right edge. Texts are left unset here and come from retranslate, as in the other build methods.
QWidget* LibraryPage::buildHeader() {
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(5);
    title_ = new QLabel(header);
    title_->setObjectName(QStringLiteral("libraryTitle"));
    applyTextStyle(title_, TextStyle::LargeTitle, QFont::DemiBold);
    sourceLabel_ = new SelectableLabel(header);
    sourceLabel_->setObjectName(QStringLiteral("sourceRootLabel"));
    applyTextStyle(sourceLabel_, TextStyle::Callout);
    applyForeground(sourceLabel_, ColorRole::Secondary);
    // Limits the path to two lines. It must follow applyTextStyle, since it measures the font set
    // there: a line spacing of 17 gives 2 * 17 + 4 = 38 pixels.
    sourceLabel_->setMaximumHeight(2 * QFontMetrics(sourceLabel_->font()).lineSpacing() + 4);
    titles->addWidget(title_);
    titles->addWidget(sourceLabel_);
    row->addLayout(titles, 1);
    headerMenu_ = new USBSourceMenu(model_, header);
    chooseButton_ = new QPushButton(header);
    chooseButton_->setObjectName(QStringLiteral("chooseLocalMusic"));
    rescanButton_ = new QToolButton(header);
    rescanButton_->setObjectName(QStringLiteral("rescanButton"));
    rescanButton_->setIcon(symbolIcon(QStringLiteral("arrow.clockwise")));
    rescanButton_->setAutoRaise(true);
    row->addWidget(headerMenu_, 0, Qt::AlignTop);
    row->addWidget(chooseButton_, 0, Qt::AlignTop);
    row->addWidget(rescanButton_, 0, Qt::AlignTop);
    connect(chooseButton_, &QPushButton::clicked, this, [this] { model_.chooseSource(); });
    connect(rescanButton_, &QToolButton::clicked, this, [this] { model_.rescan(); });
    return header;
}

// Equal stretches above and below keep the column centred vertically, and the pair around the
// buttons does the same horizontally.
QWidget* LibraryPage::buildEmptyState() {
    emptyState_ = new QWidget(this);
    emptyState_->setObjectName(QStringLiteral("emptyState"));
    auto* outer = new QVBoxLayout(emptyState_);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addStretch(1);
    auto* column = new QVBoxLayout;
    column->setSpacing(12);
    auto* symbol = new QLabel(emptyState_);
    symbol->setPixmap(symbolIcon(QStringLiteral("music.note.list"), roleColor(ColorRole::Secondary)).pixmap(44, 44));
    symbol->setAlignment(Qt::AlignCenter);
    emptyTitle_ = styledLabel(emptyState_, "emptyTitle", TextStyle::Title2, ColorRole::Primary);
    emptyTitle_->setAlignment(Qt::AlignCenter);
    emptyHint_ = styledLabel(emptyState_, "emptyHint", TextStyle::Body, ColorRole::Secondary);
    emptyHint_->setAlignment(Qt::AlignCenter);
    emptyHint_->setWordWrap(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    emptyMenu_ = new USBSourceMenu(model_, emptyState_);
    emptyChooseButton_ = new QPushButton(emptyState_);
    emptyChooseButton_->setObjectName(QStringLiteral("emptyChooseLocalMusic"));
    buttons->addWidget(emptyMenu_);
    buttons->addWidget(emptyChooseButton_);
    buttons->addStretch(1);
    emptyNoUSB_ = styledLabel(emptyState_, "emptyNoUSB", TextStyle::Callout, ColorRole::Secondary);
    emptyNoUSB_->setAlignment(Qt::AlignCenter);
    emptyNoUSB_->setWordWrap(true);
    column->addWidget(symbol);
    column->addWidget(emptyTitle_);
    column->addWidget(emptyHint_);
    column->addLayout(buttons);
    column->addWidget(emptyNoUSB_);
    outer->addLayout(column);
    outer->addStretch(1);
    connect(emptyChooseButton_, &QPushButton::clicked, this, [this] { model_.chooseSource(); });
    return emptyState_;
}

// The initial values of search field, picker and checkbox are set before their signals are
// connected at the end. Filling them therefore sends nothing to the model.
QWidget* LibraryPage::buildToolbar() {
    toolbar_ = new QWidget(this);
    toolbar_->setObjectName(QStringLiteral("libraryToolbar"));
    auto* column = new QVBoxLayout(toolbar_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(9);

    auto* searchRow = new QHBoxLayout;
    auto* searchBox = new RoundedBox(ColorRole::TextBackground, 6, toolbar_);
    auto* searchLayout = new QHBoxLayout(searchBox);
    searchLayout->setContentsMargins(7, 7, 7, 7);
    auto* glass = new QLabel(searchBox);
    glass->setPixmap(symbolIcon(QStringLiteral("magnifyingglass"), roleColor(ColorRole::Secondary)).pixmap(14, 14));
    search_ = new QLineEdit(searchBox);
    search_->setObjectName(QStringLiteral("searchField"));
    search_->setFrame(false);
    search_->setClearButtonEnabled(true);
    // The field has neither frame nor background of its own; the rounded box around it paints the
    // fill and the focus ring.
    search_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    search_->setText(model_.query());
    searchBox->watchFocusOf(search_);
    searchLayout->addWidget(glass);
    searchLayout->addWidget(search_, 1);
    searchRow->addWidget(searchBox, 1);

    auto* sortBox = new QWidget(toolbar_);
    sortBox->setFixedWidth(235);
    auto* sortLayout = new QHBoxLayout(sortBox);
    sortLayout->setContentsMargins(0, 0, 0, 0);
    sortLabel_ = new QLabel(sortBox);
    sortPicker_ = new ChoiceBox(sortBox);
    sortPicker_->setObjectName(QStringLiteral("sortPicker"));
    // Items start with an empty text and carry the rule as data; retranslate supplies the names.
    // Adding the first item moves the current index from -1 to 0, which would ask for a sort if
    // currentIndexChanged were already connected.
    for (const SortChoice& choice : sortChoices) sortPicker_->addItem(QString(), QString::fromLatin1(choice.rule));
    sortLayout->addWidget(sortLabel_);
    sortLayout->addWidget(sortPicker_, 1);
    sortLabel_->setBuddy(sortPicker_);
    searchRow->addWidget(sortBox);

    detailsToggle_ = new QCheckBox(toolbar_);
    detailsToggle_->setObjectName(QStringLiteral("detailsToggle"));
    detailsToggle_->setChecked(model_.details());
    searchRow->addWidget(detailsToggle_);
    column->addLayout(searchRow);

    auto* selectionRow = new QHBoxLayout;
    selectionSummary_ = styledLabel(toolbar_, "selectionSummary", TextStyle::Caption, ColorRole::Secondary);
    selectVisible_ = new LinkButton(toolbar_);
    selectVisible_->setObjectName(QStringLiteral("selectVisible"));
    clearSelection_ = new LinkButton(toolbar_);
    clearSelection_->setObjectName(QStringLiteral("clearSelection"));
    selectionRow->addWidget(selectionSummary_);
    selectionRow->addStretch(1);
    selectionRow->addWidget(selectVisible_);
    selectionRow->addWidget(clearSelection_);
    column->addLayout(selectionRow);

    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        // Stops the echo when queryChanged has just written the model's query into the field.
        if (text != model_.query()) model_.setQuery(text);
    });
    connect(sortPicker_, &QComboBox::currentIndexChanged, this, [this](int index) {
        applySortRule(sortPicker_->itemData(index).toString());
        // applySortRule may decline the choice, so the picker is set back to the rule the model
        // really holds. If the model has "filename" and a choice of "title" is declined, the
        // picker returns to index 0.
        refreshSortPicker();
    });
    connect(detailsToggle_, &QCheckBox::toggled, this, [this](bool on) { model_.setDetails(on); });
    connect(selectVisible_, &QPushButton::clicked, this, [this] { model_.selectVisible(); });
    connect(clearSelection_, &QPushButton::clicked, this, [this] { model_.clearSelection(); });
    return toolbar_;
}

// The column header is a separate row of labels above the table, whose own headers are hidden. Its
// widths must be kept equal to the table's by hand: here for the move and duration columns, in
// refreshRowHeight for the number column.
QWidget* LibraryPage::buildTrackList() {
    listBox_ = new RoundedBox(ColorRole::TextBackground, 7, this);
    listBox_->setObjectName(QStringLiteral("trackListBox"));
    auto* column = new QVBoxLayout(listBox_);
    column->setContentsMargins(6, 0, 6, 6);
    column->setSpacing(0);

    auto* header = new QWidget(listBox_);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 9, 0, 9);
    headerRow->setSpacing(0);
    columnNumber_ = styledLabel(header, "columnNumber", TextStyle::Caption, ColorRole::Secondary);
    columnSong_ = styledLabel(header, "columnSong", TextStyle::Caption, ColorRole::Secondary);
    columnMove_ = styledLabel(header, "columnMove", TextStyle::Caption, ColorRole::Secondary);
    columnDuration_ = styledLabel(header, "columnDuration", TextStyle::Caption, ColorRole::Secondary);
    for (QLabel* label : {columnNumber_, columnSong_, columnMove_, columnDuration_}) {
        QFont font = label->font();
        font.setWeight(QFont::Medium);
        label->setFont(font);
    }
    columnMove_->setFixedWidth(2 * moveButtonWidth);
    columnMove_->setAlignment(Qt::AlignCenter);
    columnDuration_->setFixedWidth(durationWidth);
    columnDuration_->setAlignment(Qt::AlignCenter);
    headerRow->addWidget(columnNumber_);
    // Stretches like the title column of the table, so both absorb the same spare width.
    headerRow->addWidget(columnSong_, 1);
    headerRow->addWidget(columnMove_);
    headerRow->addWidget(columnDuration_);
    column->addWidget(header);
    column->addWidget(makeDivider(Qt::Horizontal, listBox_));

    noMatches_ = styledLabel(listBox_, "noMatches", TextStyle::Body, ColorRole::Secondary);
    noMatches_->setContentsMargins(6, 10, 6, 4);
    column->addWidget(noMatches_);

    table_ = new TrackTableView(listBox_);
    table_->setObjectName(QStringLiteral("trackTable"));
    // Must come before the column settings below, because the header has no sections to configure
    // until a model supplies the columns.
    table_->setModel(tracks_);
    table_->setItemDelegate(delegate_);
    table_->setFrameShape(QFrame::NoFrame);
    table_->setShowGrid(false);
    table_->setWordWrap(false);
    table_->setMinimumHeight(170);
    table_->horizontalHeader()->hide();
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->horizontalHeader()->setMinimumSectionSize(8);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Has to follow the call that makes all sections fixed, which would otherwise overwrite this
    // one. The title column then takes whatever width the fixed columns leave.
    table_->horizontalHeader()->setSectionResizeMode(TrackTableModel::TitleColumn, QHeaderView::Stretch);
    table_->setColumnWidth(TrackTableModel::CheckColumn, checkWidth);
    table_->setColumnWidth(TrackTableModel::UpColumn, moveButtonWidth);
    table_->setColumnWidth(TrackTableModel::DownColumn, moveButtonWidth);
    table_->setColumnWidth(TrackTableModel::DurationColumn, durationWidth);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Rows are dragged as their track id in plain text; a drop only ever copies.
    table_->setDragEnabled(true);
    table_->setAcceptDrops(true);
    table_->viewport()->setAcceptDrops(true);
    table_->setDropIndicatorShown(true);
    table_->setDragDropMode(QAbstractItemView::DragDrop);
    // With overwriting on, Qt aims a drop at a row itself and not at the gap between two rows.
    table_->setDragDropOverwriteMode(true);
    // After a drag that ends as a move, Qt's item view clears or removes the dragged item itself;
    // a copy leaves the source row alone.
    table_->setDefaultDropAction(Qt::CopyAction);
    // Table and viewport stay unfilled so that the rounded background of the list box shows
    // through.
    table_->setAutoFillBackground(false);
    table_->viewport()->setAutoFillBackground(false);
    column->addWidget(table_, 1);

    // Keeps the column header over its columns while the scroll bar takes room.
    QScrollBar* scrollBar = table_->verticalScrollBar();
    // A maximum of 0 means that all rows fit and no bar is needed. With a bar 15 pixels wide, a
    // maximum of 300 sets the right margin to 15, and a return to 0 removes it. The header is the
    // context object, so the connection ends with it.
    connect(scrollBar, &QScrollBar::rangeChanged, header, [headerRow, scrollBar](int, int maximum) {
        headerRow->setContentsMargins(0, 9, maximum > 0 ? scrollBar->sizeHint().width() : 0, 9);
    });
    connect(table_, &QTableView::clicked, this, &LibraryPage::onTableClicked);
    return listBox_;
}

QWidget* LibraryPage::buildCopyShortcut() {
    copyShortcut_ = new QWidget(this);
    copyShortcut_->setObjectName(QStringLiteral("copyShortcut"));
    auto* row = new QHBoxLayout(copyShortcut_);
    row->setContentsMargins(0, 0, 0, 0);
    copyHint_ = styledLabel(copyShortcut_, "copyHint", TextStyle::Caption, ColorRole::Secondary);
    copyHint_->setWordWrap(true);
    copyButton_ = new ProminentButton(copyShortcut_);
    copyButton_->setObjectName(QStringLiteral("copyShortcutButton"));
    copyButton_->setIcon(symbolIcon(QStringLiteral("externaldrive.badge.plus"), QColor(Qt::white)));
    row->addWidget(copyHint_, 1);
    row->addWidget(copyButton_);
    // Only switches the page in the model; the click itself copies nothing.
    connect(copyButton_, &QPushButton::clicked, this, [this] { model_.setPage(AppPage::copy); });
    return copyShortcut_;
}

// Ignores the request while the model is busy or has no tracks. The caller gets no result and must
// read the rule back from the model, as the picker's handler does.
void LibraryPage::applySortRule(const QString& rule) {
    if (model_.busy() || model_.tracks().empty()) return;
    model_.sortBy(rule);
}

// Handles the two arrow columns; clicks in other columns pass without effect here. The row is a
// row of the table model, which can show fewer rows than the model has tracks, so the move goes
// through tracks_ and not directly to the model.
void LibraryPage::onTableClicked(const QModelIndex& index) {
    if (!index.isValid() || !index.flags().testFlag(Qt::ItemIsEnabled)) return;
    if (index.column() == TrackTableModel::UpColumn) tracks_->moveUp(index.row());
    else if (index.column() == TrackTableModel::DownColumn) tracks_->moveDown(index.row());
}

// Sets the texts of the page's own widgets again, on a language change and on a new source root.
// It can run at any time after the build methods, because it changes neither selection nor sort
// rule.
void LibraryPage::retranslate() {
    title_->setText(model_.text(QStringLiteral("音乐排序")));
    sourceLabel_->setText(model_.sourceRootLabel());
    chooseButton_->setText(model_.text(QStringLiteral("native.chooseLocalMusic")));
    emptyChooseButton_->setText(chooseButton_->text());
    rescanButton_->setToolTip(model_.text(QStringLiteral("重新读取")));
    // The button shows only an icon, so the tooltip also serves as its name for screen readers.
    rescanButton_->setAccessibleName(rescanButton_->toolTip());
    // An empty root means that no folder is chosen yet; otherwise this title is seen when the
    // chosen folder yielded no tracks.
    emptyTitle_->setText(model_.text(model_.sourceRoot().isEmpty() ? QStringLiteral("选择音乐文件夹")
                                                                  : QStringLiteral("这个文件夹没有可用的音频")));
    emptyHint_->setText(model_.text(QStringLiteral("支持 MP3 等音频，也会读取子文件夹。")));
    emptyNoUSB_->setText(model_.text(QStringLiteral("native.noUSB")));
    search_->setPlaceholderText(model_.text(QStringLiteral("搜索歌曲")));
    sortLabel_->setText(model_.text(QStringLiteral("排序方式")));
    // Changing an item's text leaves its data and the current index alone, so no sort is started.
    for (int i = 0; i < sortPicker_->count(); ++i)
        sortPicker_->setItemText(i, model_.text(QString::fromUtf8(sortChoices[i].key)));
    detailsToggle_->setText(model_.text(QStringLiteral("显示歌曲信息")));
    selectVisible_->setText(model_.text(QStringLiteral("copy.selectVisible")));
    clearSelection_->setText(model_.text(QStringLiteral("copy.clearSelection")));
    columnNumber_->setText(model_.text(QStringLiteral("序号")));
    columnSong_->setText(model_.text(QStringLiteral("歌曲")));
    columnMove_->setText(model_.text(QStringLiteral("移动")));
    columnDuration_->setText(model_.text(QStringLiteral("时长")));
    noMatches_->setText(model_.text(QStringLiteral("没有匹配的歌曲。")));
    copyHint_->setText(model_.text(QStringLiteral("copy.searchHint")));
    copyButton_->setText(model_.text(QStringLiteral("maintenance.copy")));
    refreshSelectionLine();
}

// Decides visibility from two facts, whether there are tracks and whether there is a source. A
// chosen folder that is not on a USB source and has no tracks shows the empty state and the
// read-only notice, while toolbar, list and copy shortcut stay hidden.
void LibraryPage::refreshLayout() {
    const bool hasTracks = !model_.tracks().empty();
    const bool hasSource = !model_.sourceRoot().isEmpty();
    emptyState_->setVisible(!hasTracks);
    // This label sits inside the empty state, so it is seen only when that is shown as well.
    emptyNoUSB_->setVisible(model_.drives().empty() && !model_.sourceUSB());
    toolbar_->setVisible(hasTracks);
    listBox_->setVisible(hasTracks);
    copyShortcut_->setVisible(hasTracks);
    // With a source, exactly one of the rename panel and the read-only notice is visible; without
    // one, neither is.
    renamePanel_->setVisible(hasSource && model_.sourceUSB().has_value());
    readOnlyNotice_->setVisible(hasSource && !model_.sourceUSB().has_value());
    // Independent of the tracks, so warnings also appear when a scan found nothing to list.
    scanWarnings_->setVisible(hasSource && !model_.scanWarnings().isEmpty());
    refreshNoMatches();
}

void LibraryPage::refreshNoMatches() {
    // Both tests are needed: with 12 tracks and a query that matches none the notice appears,
    // while with no tracks at all the empty state speaks instead.
    noMatches_->setVisible(!model_.tracks().empty() && tracks_->rowCount() == 0);
}

// Runs when the busy state or the source root changes. The steps depend on their order: find the
// focused control, switch the controls, then store or restore the focus.
void LibraryPage::refreshEnabled() {
    const bool idle = !model_.busy();
    QWidget* const controls[] = {chooseButton_, emptyChooseButton_, rescanButton_,
                                 sortPicker_,   selectVisible_,     clearSelection_};
    // A control disabled while its own work runs loses the keyboard focus to the
    // next control; it gets it back when the work ends, unless the user has moved
    // the focus meanwhile.
    QWidget* focused = nullptr;
    // Must be looked up before the controls are disabled, because Qt takes the focus away from a
    // widget at that moment.
    if (!idle) {
        for (QWidget* control : controls)
            if (control->hasFocus()) focused = control;
    }
    chooseButton_->setEnabled(idle);
    emptyChooseButton_->setEnabled(idle);
    // Rescanning also needs a folder, which is why sourceRootChanged is connected to this method
    // too.
    rescanButton_->setEnabled(idle && !model_.sourceRoot().isEmpty());
    sortPicker_->setEnabled(idle);
    selectVisible_->setEnabled(idle);
    clearSelection_->setEnabled(idle);
    // Read after all six controls are disabled, since the focus may pass through several of them
    // first. A further call during the same work finds none of them focused and leaves the stored
    // pair as it is.
    if (focused) {
        focusBeforeBusy_ = focused;
        focusWhileBusy_ = QApplication::focusWidget();
    } else if (idle && focusBeforeBusy_) {
        QWidget* const back = focusBeforeBusy_;
        // If rescan was pressed and the focus fell to the search field, it goes back only if the
        // search field still has it. When no widget received the focus, both sides are null and
        // also count as unmoved.
        const bool unmoved = QApplication::focusWidget() == focusWhileBusy_.data();
        focusBeforeBusy_ = nullptr;
        focusWhileBusy_ = nullptr;
        // The control may have become unusable meanwhile, for example the sort picker once the
        // list is empty and the toolbar hidden. The focus then stays where it is.
        if (unmoved && back->isEnabled() && back->isVisible()) back->setFocus(Qt::OtherFocusReason);
    }
}

void LibraryPage::refreshSelectionLine() {
    selectionSummary_->setText(selectionLine(model_));
}

void LibraryPage::refreshSortPicker() {
    // Keeps setCurrentIndex from being taken for a choice by the user and starting another sort.
    const QSignalBlocker blocker(sortPicker_);
    // Gives 2 for "track"; a rule that is not in the picker gives -1, which leaves it with no
    // current item.
    const int index = sortPicker_->findData(model_.sortRule());
    sortPicker_->setCurrentIndex(index);
}

void LibraryPage::refreshRowHeight() {
    // The delegate must know the details setting before it is asked for the row height on the next
    // line.
    delegate_->setDetails(model_.details());
    table_->verticalHeader()->setDefaultSectionSize(delegate_->rowHeight(table_->font()));
    // The position column is as wide as its field, which shows every position whole.
    const int positionWidth = delegate_->fieldWidth(table_->font()) + positionMargin;
    table_->setColumnWidth(TrackTableModel::PositionColumn, positionWidth);
    // One heading spans the check and position columns: with a position column of 56 it is 28 + 56
    // = 84 pixels wide.
    columnNumber_->setFixedWidth(checkWidth + positionWidth);
    // The rows are drawn differently after a change of details, so they are repainted even if no
    // size changed.
    table_->viewport()->update();
}

void LibraryPage::hideEvent(QHideEvent* event) {
    // The warnings list starts collapsed each time the page is shown.
    scanWarnings_->disclosure()->setExpanded(false);
    QWidget::hideEvent(event);
}

void LibraryPage::changeEvent(QEvent* event) {
    // Row height and position width are pixel values measured from the font, so they do not follow
    // a new font by themselves.
    if (event->type() == QEvent::FontChange) refreshRowHeight();
    QWidget::changeEvent(event);
}

}  // namespace usbmelodrift::ui
