/*
 * Lets the user choose the write target and shows the one the model holds. A choice in the picker
 * or the folder dialog goes to the model's chooseTargetFolder(), and the model's signals bring the
 * outcome back through refresh(), which calls refill() to rebuild the rows. The model's target
 * path decides which row is current; the picker's own index is just a view of it. choose()
 * therefore calls refill() as well, to undo a choice the model has not taken over.
 */
#include "app/ui/destination_controls.hpp"

#include "app/model/app_model.hpp"
#include "app/ui/formatting.hpp"
#include "app/ui/icons.hpp"
#include "app/ui/ui_style.hpp"
#include "app/ui/widgets.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace usbmelodrift::ui {

// The picker's signal is connected before the first refresh(), which is harmless because refill()
// blocks the picker's signals while it adds rows.
DestinationControls::DestinationControls(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("destinationControls"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(7);
    auto* row = new QHBoxLayout;
    // Changing the target starts its check: only from the open list.
    picker_ = new ChoiceBox(this);
    picker_->setObjectName(QStringLiteral("targetPicker"));
    picker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    picker_->setMinimumContentsLength(18);
    refresh_ = new QToolButton(this);
    refresh_->setObjectName(QStringLiteral("refreshDrives"));
    refresh_->setIcon(symbolIcon(QStringLiteral("arrow.clockwise")));
    refresh_->setAutoRaise(true);
    folder_ = new QPushButton(this);
    folder_->setObjectName(QStringLiteral("chooseTargetFolder"));
    row->addWidget(picker_);
    row->addWidget(refresh_);
    row->addWidget(folder_);
    row->addStretch(1);
    column->addLayout(row);
    path_ = new SelectableLabel(this);
    path_->setObjectName(QStringLiteral("targetPathLabel"));
    applyTextStyle(path_, TextStyle::Caption);
    applyForeground(path_, ColorRole::Secondary);
    column->addWidget(path_);
    noUSB_ = new QLabel(this);
    noUSB_->setObjectName(QStringLiteral("targetNoUSB"));
    noUSB_->setWordWrap(true);
    applyTextStyle(noUSB_, TextStyle::Callout);
    applyForeground(noUSB_, ColorRole::Secondary);
    column->addWidget(noUSB_);

    connect(picker_, &QComboBox::currentIndexChanged, this, &DestinationControls::choose);
    connect(refresh_, &QToolButton::clicked, this, [this] {
        if (!model_.busy()) model_.refreshDriveList();
    });
    // An absent path means no folder was picked, and the present target then stays as it is.
    connect(folder_, &QPushButton::clicked, this, [this] {
        const std::optional<QString> path = model_.chooseFolder(QStringLiteral("native.chooseUSBFolder"));
        if (path) model_.chooseTargetFolder(*path);
    });
    for (auto signal : {&AppModel::drivesChanged, &AppModel::targetPathChanged, &AppModel::targetDeviceChanged,
                        &AppModel::languageChanged})
        connect(&model_, signal, this, &DestinationControls::refresh);
    connect(&model_, &AppModel::busyChanged, this, &DestinationControls::refresh);
    refresh();
}

void DestinationControls::refill() {
    // Filling the picker from the model is not a choice of the user.
    const QSignalBlocker blocker(picker_);
    // Without the blocker, clear() would report index -1 and the first addItem() index 0.
    // choose(0) would then pass the placeholder's empty path to the model as if the user had
    // dropped the target.
    picker_->clear();
    const QString& target = model_.targetPath();
    const DriveList& drives = model_.drives();
    // The placeholder is row 0 and carries an empty path, so an empty target selects it.
    picker_->addItem(model_.text(QStringLiteral("选择 U 盘")), QString());
    bool targetIsDrive = false;
    for (const Drive& drive : drives)
        if (QString::fromStdString(drive.mountPoint) == target) targetIsDrive = true;
    // A target with a device whose path is no listed mount point gets a row of its own, above the
    // drives. With a drive at /media/STICK and the target /media/STICK/Music, the rows are
    // placeholder, /media/STICK/Music, then the drive. Without this row the lookup below would
    // find nothing and the picker would show the placeholder.
    if (!target.isEmpty() && model_.targetDevice() && !targetIsDrive) picker_->addItem(target, target);
    const QLocale locale = interfaceLocale(model_.language().code());
    for (const Drive& drive : drives) {
        const QString mountPoint = QString::fromStdString(drive.mountPoint);
        // The row's text is for reading: name, mount point and free space in the interface
        // language's number format. choose() and findData() work with the item data, the bare
        // mount point.
        picker_->addItem(QString::fromStdString(drive.name) + QStringLiteral(" \u00B7 ") + mountPoint +
                             QStringLiteral(" \u00B7 ") + formatByteCount(drive.availableBytes, locale),
                         mountPoint);
    }
    // findData() gives -1 when no row carries the target, for example a path without a device that
    // matches no drive; the placeholder stands in for it.
    const int chosen = picker_->findData(target);
    picker_->setCurrentIndex(chosen < 0 ? 0 : chosen);
}

// Refills the rows first, then sets texts and enabled states. The controls are disabled while the
// model is busy, but the path and the note stay readable.
void DestinationControls::refresh() {
    refill();
    const bool idle = !model_.busy();
    const QString label = model_.text(QStringLiteral("复制目标"));
    picker_->setAccessibleName(label);
    picker_->setEnabled(idle);
    refresh_->setToolTip(model_.text(QStringLiteral("刷新磁盘")));
    refresh_->setAccessibleName(refresh_->toolTip());
    refresh_->setEnabled(idle);
    folder_->setText(model_.text(QStringLiteral("native.chooseUSBFolder")));
    folder_->setEnabled(idle);
    path_->setText(model_.targetPath());
    path_->setVisible(!model_.targetPath().isEmpty());
    noUSB_->setText(model_.text(QStringLiteral("native.noUSB")));
    // The note needs both an empty drive list and no target device, so a folder target whose drive
    // is not listed does not bring it up.
    noUSB_->setVisible(model_.drives().empty() && !model_.targetDevice());
}

// A negative index means that the picker has no current row, which is not a choice. Row 0 is one:
// it sends the empty path.
void DestinationControls::choose(int index) {
    if (index < 0) return;
    const QString path = picker_->itemData(index).toString();
    // The model validates (and may ask for the drive's folder) in a busy operation;
    // until it has, the picker keeps showing the current target.
    model_.chooseTargetFolder(path);
    // This runs inside the picker's own index signal; the blocker in refill() keeps the rebuilt
    // rows from calling choose() again.
    refill();
}

}  // namespace usbmelodrift::ui
