#include "app/ui/main_window.hpp"

#include "app/model/app_model.hpp"
#include "app/ui/icons.hpp"
#include "app/ui/qt_translations.hpp"
#include "app/ui/root_view.hpp"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QShowEvent>
#include <QTimer>

#include <algorithm>

namespace usbmelodrift::ui {

namespace {

const QString busySentence = QStringLiteral("文件操作正在进行中。请等待完成，或点击“取消”并等待停止后再关闭应用。");

// The letter of a menu text's mnemonic (upper case), or none.
QChar mnemonicLetter(const QString& text) {
    const QKeySequence mnemonic = QKeySequence::mnemonic(text);
    if (mnemonic.isEmpty()) return {};
    return QChar(static_cast<char16_t>(mnemonic[0].key())).toUpper();
}

// A text shared with the pages, shown as a menu item with a mnemonic of its own. An
// "&" of the text stays a character. In a text of Latin letters the first letter A to
// Z that no other item of the menu uses is marked; any other text ends with the
// fallback letter in parentheses, as Chinese, Japanese and Thai menus do.
QString menuItemText(const QString& text, QChar fallback, QString& taken) {
    QString escaped = text;
    escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
    const bool latin = std::all_of(text.begin(), text.end(), [](QChar c) {
        return !c.isLetter() || c.script() == QChar::Script_Latin;
    });
    if (latin) {
        for (qsizetype i = 0; i < escaped.size(); ++i) {
            const QChar letter = escaped.at(i).toUpper();
            if (letter >= u'A' && letter <= u'Z' && !taken.contains(letter)) {
                taken += letter;
                return escaped.insert(i, QLatin1Char('&'));
            }
        }
    }
    taken += fallback;
    // The letter goes before a closing ellipsis: "检查更新(&U)…".
    const qsizetype end = escaped.endsWith(u'\u2026') ? escaped.size() - 1 : escaped.size();
    return escaped.insert(end, QStringLiteral("(&") + fallback + QLatin1Char(')'));
}

}  // namespace

void bringToFront(QWidget* window) {
    if (!window) return;
    if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

MainWindow::MainWindow(AppModel& model, QWidget* parent)
    : QMainWindow(parent), model_(model), root_(new RootView(model, this)) {
    setObjectName(QStringLiteral("mainWindow"));
    // The product title is the same in every language.
    setWindowTitle(QStringLiteral("USB Melodrift"));
    setWindowIcon(applicationIcon());
    root_->setMinimumSize(minimumContentWidth, minimumContentHeight);
    setCentralWidget(root_);
    buildMenus();
    // Qt's own dialogs and context menus speak the interface language too.
    new QtTranslations(model_.language(), this);

    const QByteArray frame = QSettings().value(QLatin1String(frameSettingKey)).toByteArray();
    if (frame.isEmpty() || !restoreGeometry(frame)) resize(defaultWidth, defaultHeight);

    connect(&model_, &AppModel::busyChanged, this, &MainWindow::updateActions);
    connect(&model_, &AppModel::languageChanged, this, &MainWindow::retranslate);
    connect(&model_.updater(), &BriskoUpdater::canCheckChanged, this, &MainWindow::updateActions);
    connect(&model_.updater(), &BriskoUpdater::installingChanged, this, &MainWindow::updateActions);
    retranslate();
    updateActions();
}

void MainWindow::buildMenus() {
    fileMenu_ = menuBar()->addMenu(QString());
    chooseFolder_ = fileMenu_->addAction(symbolIcon(QStringLiteral("folder")), QString());
    chooseFolder_->setShortcut(QKeySequence::Open);
    connect(chooseFolder_, &QAction::triggered, this, [this] {
        if (!model_.busy()) model_.chooseSource();
    });
    fileMenu_->addSeparator();
    quit_ = fileMenu_->addAction(QString());
    quit_->setShortcut(QKeySequence::Quit);
    quit_->setMenuRole(QAction::QuitRole);
    connect(quit_, &QAction::triggered, this, &MainWindow::requestQuit);

    helpMenu_ = menuBar()->addMenu(QString());
    help_ = helpMenu_->addAction(symbolIcon(QStringLiteral("questionmark.circle")), QString());
    help_->setShortcut(QKeySequence::HelpContents);
    connect(help_, &QAction::triggered, this, [this] { showPage(AppPage::help); });
    update_ = helpMenu_->addAction(QString());
    connect(update_, &QAction::triggered, this, [this] { model_.updater().checkForUpdates(); });
    helpMenu_->addSeparator();
    about_ = helpMenu_->addAction(symbolIcon(QStringLiteral("info.circle")), QString());
    about_->setMenuRole(QAction::AboutRole);
    connect(about_, &QAction::triggered, this, [this] { showPage(AppPage::about); });
}

// The menu titles and Quit carry their mnemonics in the catalogue ("&File"; in
// Chinese, Japanese and Thai a Latin letter in parentheses, "文件(&F)"), so Alt and
// the letter open a menu in every language. The items whose texts the pages share
// get theirs here.
void MainWindow::retranslate() {
    fileMenu_->setTitle(model_.text(QStringLiteral("menu.file")));
    helpMenu_->setTitle(model_.text(QStringLiteral("menu.help")));
    quit_->setText(model_.text(QStringLiteral("menu.quit")));
    QString fileTaken(mnemonicLetter(quit_->text()));
    chooseFolder_->setText(menuItemText(model_.text(QStringLiteral("选择音乐文件夹")), u'O', fileTaken));
    QString helpTaken;
    help_->setText(menuItemText(model_.text(QStringLiteral("使用帮助")), u'H', helpTaken));
    update_->setText(menuItemText(model_.text(QStringLiteral("brisko.checkUpdates")), u'U', helpTaken));
    about_->setText(menuItemText(model_.text(QStringLiteral("about.title")), u'A', helpTaken));
}

// The folder choice and the update check start work, so they wait while busy;
// About and Help only switch the page and stay enabled.
void MainWindow::updateActions() {
    const BriskoUpdater& updater = model_.updater();
    chooseFolder_->setEnabled(!model_.busy());
    update_->setEnabled(!model_.busy() && !updater.installing() && updater.canCheck());
}

void MainWindow::showPage(AppPage page) {
    model_.setPage(page);
    bringToFront(this);
}

void MainWindow::refuseWhileBusy() {
    model_.setFailure(model_.text(busySentence));
    bringToFront(this);
}

bool MainWindow::requestQuit() {
    if (model_.busy()) {
        refuseWhileBusy();
        return false;
    }
    endProgram();
    return true;
}

void MainWindow::quitForSignal(std::chrono::milliseconds wait) {
    if (ending_ || signalWait_.isActive()) return;
    if (!model_.busy()) {
        endProgram();
        return;
    }
    // The operation stops at its next cancellation point; the end follows when it
    // has, or when the wait is over.
    model_.cancel();
    connect(&model_, &AppModel::busyChanged, this, [this](bool busy) {
        if (!busy) endProgram();
    });
    signalWait_.setSingleShot(true);
    connect(&signalWait_, &QTimer::timeout, this, &MainWindow::endProgram);
    signalWait_.start(wait);
}

void MainWindow::endProgram() {
    if (ending_) return;
    ending_ = true;
    signalWait_.stop();
    saveFrame();
    emit quitAccepted();
    // Leaves the event loop without asking the windows to close again.
    QCoreApplication::exit(0);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // A Linux desktop shows no program without a window, so closing it quits while
    // idle. The window itself stays until the program ends.
    event->ignore();
    requestQuit();
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (event->spontaneous()) return;
    // Let the window finish appearing first.
    QTimer::singleShot(0, this, &MainWindow::runStartupTask);
}

void MainWindow::runStartupTask() {
    if (!model_.initialized()) {
        model_.setInitialized();
        model_.refreshDriveList();
        // Said once, after the listing's start has cleared the message bar.
        const QString notice = model_.historyNotice();
        if (!notice.isEmpty()) model_.setMessage(notice);
    }
    model_.updater().attach(&model_);
}

void MainWindow::saveFrame() const { QSettings().setValue(QLatin1String(frameSettingKey), saveGeometry()); }

}  // namespace usbmelodrift::ui
