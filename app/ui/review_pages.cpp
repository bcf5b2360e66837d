/*
 * Shows what an operation is about to do and lets the user confirm it. The page has one scroll
 * area whose content is built anew from the model's current page and data, not updated in place.
 * Each builder first checks for the data it needs; without it, a notice appears and no confirm
 * button. Long lists of paths go into a flat table model with a view that can copy rows as text.
 * Confirming calls the model, whose signals later trigger the next rebuild, while a change of its
 * busy state touches just the button.
 */
#include "app/ui/review_pages.hpp"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/model/app_model.hpp"
#include "app/ui/icons.hpp"
#include "app/ui/prominent_button.hpp"
#include "app/ui/ui_style.hpp"
#include "app/ui/widgets.hpp"

namespace usbmelodrift::ui {

// ---- Path pairs ------------------------------------------------------------

PathPairModel::PathPairModel(bool numbered, QObject* parent)
    : QAbstractTableModel(parent), numbered(numbered) {}

// The reset pair tells attached views that the whole content is replaced, so they drop their old
// indexes and selection.
void PathPairModel::setRows(std::vector<Row> value) {
    beginResetModel();
    rows = std::move(value);
    endResetModel();
}

void PathPairModel::setHeaders(const QString& from, const QString& to) {
    fromHeader = from;
    toHeader = to;
    emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

// A valid parent means a view is asking for children of a cell. A flat table has none, so both
// counts are 0 there.
int PathPairModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows.size());
}

int PathPairModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 4; }

// Serves all cells from `rows` without storing anything per cell. The Number column comes from the
// row position, so row 0 shows "1", and the Arrow column has an icon and no text.
QVariant PathPairModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows.size())) return {};
    const Row& row = rows[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    // The tooltip repeats the cell's text because the view shortens long paths in the middle;
    // hovering shows the full path.
    case Qt::ToolTipRole:
        switch (index.column()) {
        case Number: return numbered ? QVariant(QString::number(index.row() + 1)) : QVariant();
        case From: return row.from;
        case To: return row.to;
        default: return {};
        }
    case Qt::DecorationRole:
        if (index.column() == Arrow) return symbolIcon("arrow.right", roleColor(ColorRole::Secondary));
        return {};
    case Qt::TextAlignmentRole:
        if (index.column() == Number) return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::ForegroundRole:
        if (index.column() == Number) return roleColor(ColorRole::Secondary);
        return {};
    default:
        return {};
    }
}

// Just the From and To columns have titles. The other sections return an empty value, where the
// base class would show section numbers.
QVariant PathPairModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    if (section == From) return fromHeader;
    if (section == To) return toHeader;
    return {};
}

// `numbered` should equal the value given to the model. If they differ, the view either shows an
// empty number column or hides numbers the model provides.
PathPairView::PathPairView(PathPairModel* model, bool numbered, QWidget* parent) : QTableView(parent) {
    // The model comes first: the header gets its sections from it, and the per-column settings
    // below need those sections to exist.
    setModel(model);
    setObjectName("reviewList");
    setFont(textFont(TextStyle::Caption));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    setTextElideMode(Qt::ElideMiddle);
    setShowGrid(false);
    setAlternatingRowColors(false);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalHeader()->hide();
    // Every row has the same height, so the view never measures thousands of rows.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Uses the font set above, so this has to stay after setFont(). A font height of 16 gives rows
    // of 30 pixels.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 14);
    QHeaderView* header = horizontalHeader();
    header->setHighlightSections(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setSectionResizeMode(PathPairModel::Number, QHeaderView::Fixed);
    header->setSectionResizeMode(PathPairModel::Arrow, QHeaderView::Fixed);
    // The two path columns share the width the fixed columns leave over, so the table follows the
    // page's width.
    header->setSectionResizeMode(PathPairModel::From, QHeaderView::Stretch);
    header->setSectionResizeMode(PathPairModel::To, QHeaderView::Stretch);
    header->resizeSection(PathPairModel::Number, 40);
    header->resizeSection(PathPairModel::Arrow, 28);
    setColumnHidden(PathPairModel::Number, !numbered);
    if (numbered) header->hide(); // the copy list has no header row
    // A divider under every row, on the control background.
    setStyleSheet(QStringLiteral("QTableView { border: none; border-radius: 7px; }"
                                 "QTableView::item { border-bottom: 1px solid palette(midlight); padding: 0 6px; }"));
    QPalette colours = palette();
    colours.setColor(QPalette::Base, roleColor(ColorRole::ControlBackground));
    setPalette(colours);
    setMinimumHeight(220);
}

// Handles the platform's copy shortcut itself, to put whole rows on the clipboard as tab-separated
// text, one line per row. Other keys keep the table's usual behaviour.
void PathPairView::keyPressEvent(QKeyEvent* event) {
    if (event == QKeySequence::Copy) {
        QStringList lines;
        QModelIndexList selected = selectionModel()->selectedRows();
        // The selection lists rows in no promised order, for example after Ctrl-clicks. Indexes
        // compare by row first, so sorting restores the order on screen.
        std::sort(selected.begin(), selected.end());
        for (const QModelIndex& index : selected) {
            const auto cell = [&](int column) { return model()->index(index.row(), column).data().toString(); };
            QStringList parts;
            // The arrow has no text and is left out, and the number is copied just when it is
            // visible. A first row from a.mp3 to b.mp3 becomes "1", "a.mp3", "b.mp3" in a numbered
            // list and the two names alone otherwise.
            if (!isColumnHidden(PathPairModel::Number)) parts << cell(PathPairModel::Number);
            parts << cell(PathPairModel::From) << cell(PathPairModel::To);
            lines << parts.join('\t');
        }
        QGuiApplication::clipboard()->setText(lines.join('\n'));
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

// ---- Review page ---------------------------------------------------------------

namespace {

QLabel* selectablePath(const QString& text, QWidget* parent) {
    auto* label = new SelectableLabel(text, parent);
    // A general object name; callers that need to tell a path apart replace it, as the destination
    // and the record path do.
    label->setObjectName("reviewPath");
    return label;
}

} // namespace

ReviewPage::ReviewPage(AppModel& model, QWidget* parent) : QWidget(parent), model(model) {
    setObjectName("reviewPage");
    scroll = makePageScroll(this);

    // Leaving for another kind of page keeps the old content until a review page comes back.
    // `this->model` is needed because the constructor's parameter hides the member and is not
    // captured.
    connect(&model, &AppModel::pageChanged, this, [this] {
        if (isReviewPage(this->model.page())) rebuild();
    });
    for (auto signal : {&AppModel::maintenancePlanChanged, &AppModel::restoreRootChanged,
                        &AppModel::maintenanceStatusChanged, &AppModel::copyPreviewChanged,
                        &AppModel::diagnosticPreviewChanged, &AppModel::languageChanged}) {
        connect(&model, signal, this, &ReviewPage::dataChanged);
    }
    // Busy changes reach just the button, so the list keeps its scroll position and selection when
    // an operation starts or ends.
    connect(&model, &AppModel::busyChanged, this, &ReviewPage::updateEnabling);
    // Gives the scroll area its first content. Outside the review pages this is an empty holder.
    rebuild();
}

bool ReviewPage::isReviewPage(AppPage page) {
    return page == AppPage::reviewMaintenance || page == AppPage::reviewRestore || page == AppPage::reviewCopy ||
           page == AppPage::reviewDiagnostic;
}

// Pads the number to two digits, so 3 gives "03-tone.mp3" and the names sort in numeric order. The
// arguments have no influence on the name.
QString ReviewPage::testFileName(int n, const DiagnosticArguments&) {
    return QString::asprintf("%02d-tone.mp3", n);
}

void ReviewPage::dataChanged() {
    // Data that changes while another page is shown is drawn when a review comes back.
    if (isReviewPage(model.page())) rebuild();
}

// Replaces the whole content. Builders use `content` as the parent for their widgets, so it is set
// before they run, and they report a confirm button through `confirm`.
void ReviewPage::rebuild() {
    // Cleared first because a builder may return without making a button. updateEnabling() would
    // otherwise work on the button of the discarded content.
    confirm = nullptr;
    auto* holder = new QWidget;
    content = holder;
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(18);
    layout->setAlignment(Qt::AlignTop);
    switch (model.page()) {
    case AppPage::reviewMaintenance: buildMaintenance(layout); break;
    case AppPage::reviewRestore: buildRestore(layout); break;
    case AppPage::reviewCopy: buildCopy(layout); break;
    case AppPage::reviewDiagnostic: buildDiagnostic(layout); break;
    default: break;
    }
    // setWidget() deletes a widget still in place at once, so the old one is taken out first. Its
    // deletion waits for the event loop, since a rebuild can start from a signal raised while the
    // old confirm button is still handling its click.
    QWidget* old = scroll->takeWidget();
    scroll->setWidget(holder);
    if (old) old->deleteLater();
    // A new button starts out enabled, so the busy state has to be applied to it after each
    // rebuild.
    updateEnabling();
}

// Stands in for a review whose data is gone. Because `confirm` stays null on this path, there is
// nothing to click and updateEnabling() returns early.
void ReviewPage::buildStale(QVBoxLayout* layout) {
    auto* label = secondaryText(textLine(model.text("maintenance.errorStale"), content));
    label->setObjectName("reviewStale");
    layout->addWidget(label);
}

void ReviewPage::updateEnabling() {
    if (!confirm) return;
    bool enabled = !model.busy();
    // A maintenance plan that changes no file cannot be confirmed: with changedFiles at 0 the
    // button stays disabled even when the model is idle, though the listed entries remain visible.
    if (model.page() == AppPage::reviewMaintenance && model.maintenancePlan()) {
        enabled = enabled && model.maintenancePlan()->changedFiles != 0;
    }
    confirm->setEnabled(enabled);
}

void ReviewPage::buildMaintenance(QVBoxLayout* layout) {
    const auto& plan = model.maintenancePlan();
    if (!plan) return buildStale(layout);
    layout->addWidget(secondaryText(selectablePath(QString::fromStdString(plan->sourceRoot), content)));
    layout->addWidget(textLine(model.text("maintenance.effect"), content));
    // The headline shows the plan's own changedFiles, the same number that decides whether the
    // button is enabled, and not the count of listed entries.
    auto* count = textLine(model.text("maintenance.changeCount", {{"count", QString::number(plan->changedFiles)}}),
                       content, TextStyle::Headline);
    count->setObjectName("reviewChangeCount");
    layout->addWidget(count);

    // The table model is a child of `content`, like its view, so both go when the next rebuild
    // discards the content.
    auto* rows = new PathPairModel(false, content);
    rows->setHeaders(model.text("maintenance.before"), model.text("maintenance.after"));
    std::vector<PathPairModel::Row> entries;
    entries.reserve(plan->entries.size());
    for (const auto& entry : plan->entries) {
        entries.push_back({QString::fromStdString(entry.fromPath), QString::fromStdString(entry.toPath)});
    }
    rows->setRows(std::move(entries));
    layout->addWidget(new PathPairView(rows, false, content), 1);

    layout->addWidget(secondaryText(textLine(model.text("maintenance.recoveryNote"), content, TextStyle::Callout)));
    confirm = new ProminentButton(model.text("maintenance.confirm"), content);
    confirm->setObjectName("reviewConfirm");
    connect(confirm, &QPushButton::clicked, this, [this] { model.applyMaintenance(); });
    layout->addWidget(confirm, 0, Qt::AlignLeft);
}

void ReviewPage::buildRestore(QVBoxLayout* layout) {
    const auto& root = model.restoreRoot();
    if (!root) return buildStale(layout);
    layout->addWidget(selectablePath(*root, content));
    layout->addWidget(textLine(model.text("maintenance.restoreEffect"), content));
    const auto& status = model.maintenanceStatus();
    // The record is extra information: without a status or a record path the row is left out and
    // the restore can still be confirmed.
    if (status && status->recordPath) {
        auto* row = new QHBoxLayout;
        auto* name = textLine(model.text("maintenance.record"), content);
        // Keeps the caption on one line, while the stretch of 1 on the path gives it the remaining
        // width to wrap in.
        name->setWordWrap(false);
        row->addWidget(name, 0, Qt::AlignTop);
        auto* value = selectablePath(QString::fromStdString(*status->recordPath), content);
        value->setObjectName("reviewRecordPath");
        row->addWidget(value, 1);
        layout->addLayout(row);
    }
    confirm = new ProminentButton(model.text("maintenance.restoreConfirm"), content);
    confirm->setObjectName("reviewConfirm");
    connect(confirm, &QPushButton::clicked, this, [this] { model.restoreMaintenance(); });
    layout->addWidget(confirm, 0, Qt::AlignLeft);
}

void ReviewPage::buildCopy(QVBoxLayout* layout) {
    const auto& preview = model.copyPreview();
    if (!preview) return buildStale(layout);
    layout->addWidget(textLine(model.text("copy.destination"), content, TextStyle::Headline));
    auto* destination = selectablePath(destinationPath(*preview), content);
    destination->setObjectName("reviewDestination");
    layout->addWidget(destination);
    layout->addWidget(secondaryText(textLine(model.text("copy.preservation"), content)));

    auto* rows = new PathPairModel(true, content);
    std::vector<PathPairModel::Row> files;
    files.reserve(preview->tracks.size());
    for (std::size_t i = 0; i < preview->tracks.size(); ++i) {
        // Pairs each track with the name at the same position. value() gives an empty name when
        // the list is shorter than the tracks, so with 3 tracks and 2 names the third row has an
        // empty target.
        files.push_back({QString::fromStdString(preview->tracks[i].path),
                         preview->names.value(static_cast<qsizetype>(i))});
    }
    rows->setRows(std::move(files));
    layout->addWidget(new PathPairView(rows, true, content), 1);

    confirm = new ProminentButton(
        model.text("copy.action", {{"count", QString::number(preview->tracks.size())}}), content);
    confirm->setObjectName("reviewConfirm");
    connect(confirm, &QPushButton::clicked, this, &ReviewPage::startCopy);
    layout->addWidget(confirm, 0, Qt::AlignLeft);
}

void ReviewPage::buildDiagnostic(QVBoxLayout* layout) {
    const auto& arguments = model.diagnosticPreview();
    if (!arguments) return buildStale(layout);
    const QString target = QString::fromStdString(arguments->targetPath);
    const QString folder = QString::fromStdString(arguments->folderName);
    // Only the two fields filled in here are set for destinationPath(). With an empty folder name
    // the target itself is shown and the rule is not applied.
    CopyPreview shape; // the destination rule of the copy, for the same two values
    shape.arguments.targetPath = arguments->targetPath;
    shape.arguments.folderName = arguments->folderName;
    auto* destination = selectablePath(folder.isEmpty() ? target : destinationPath(shape), content);
    destination->setObjectName("reviewDestination");
    layout->addWidget(destination);
    layout->addWidget(textLine(model.text("只新增测试文件，不改原音乐。同名文件已存在时会停止。"), content));
    QFont mono = textFont(TextStyle::Body);
    mono.setFamily(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    // Lists 01-tone.mp3 to 04-tone.mp3. The button text below has the 4 written into it, so the
    // two must change together.
    for (int n = 1; n <= 4; ++n) {
        auto* name = textLine(testFileName(n, *arguments), content);
        name->setObjectName("reviewToneName");
        name->setFont(mono);
        layout->addWidget(name);
    }
    layout->addWidget(
        secondaryText(textLine(model.text("取消或失败后会保留部分文件。重试前确认并移走旧测试文件及清单，或换一个位置。"), content)));
    confirm = new ProminentButton(model.text("创建 4 个测试音频"), content);
    confirm->setObjectName("reviewConfirm");
    connect(confirm, &QPushButton::clicked, this, &ReviewPage::startDiagnostic);
    layout->addWidget(confirm, 0, Qt::AlignLeft);
}

// Hands over to the model and leaves the page as it is; a redraw comes through the model's
// signals.
void ReviewPage::startCopy() { model.confirmCopy(); }

void ReviewPage::startDiagnostic() { model.confirmDiagnostic(); }

} // namespace usbmelodrift::ui
