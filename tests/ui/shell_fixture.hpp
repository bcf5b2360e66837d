#pragma once

// The window on the model's fakes: the scripted engine, a scripted folder picker,
// temp settings and history, and an update controller the test plays. Helpers show
// the window (answering its start-up drive listing) and hold a busy operation open.

#include <memory>

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSettings>

#include "app/ui/main_window.hpp"
#include "app/ui/message_bar.hpp"
#include "app/ui/operation_bar.hpp"
#include "app/ui/sidebar.hpp"
#include "app/ui/root_view.hpp"
#include "model/model_fixture.hpp"
#include "support_qt/fake_update_controller.hpp"

namespace usbmelodrift::testsupport {

// A menu item's text as the catalogue has it: without the mnemonic the window adds,
// an "&" before a letter or a letter in parentheses at the end ("(&O)").
inline QString withoutMnemonic(QString text) {
    static const QRegularExpression letter(QStringLiteral("\\(&[A-Z]\\)(?=\u2026?$)"));
    text.remove(letter);
    QString plain;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == u'&' && i + 1 < text.size() && text.at(i + 1) != u'&') continue;
        if (text.at(i) == u'&') ++i;
        plain += text.at(i);
    }
    return plain;
}

class ShellTest : public ModelTest {
public:
    ShellTest() {
        // The window reads and writes its frame in the test's own settings.
        QSettings().remove(QLatin1String(ui::MainWindow::frameSettingKey));
        model = makeModelWithFakeUpdates();
    }

    ~ShellTest() override {
        window.reset();
        QSettings().remove(QLatin1String(ui::MainWindow::frameSettingKey));
    }

    // The fixture's model, with the update controller made by `updates`.
    std::unique_ptr<AppModel> makeModelWithFakeUpdates() {
        AppModelServices services;
        services.language =
            std::make_unique<AppLanguage>(settings, QStringLiteral(USBMELODRIFT_SOURCE_DIR "/resources"));
        services.updater = std::make_unique<BriskoUpdater>(services.language.get(), updates.factory());
        services.historyStore = std::make_unique<HistoryStore>(historyPath);
        services.folderAccess = std::make_unique<FolderAccess>(picker);
        services.engine = engine;
        services.pollInterval = std::chrono::milliseconds(1);
        return std::make_unique<AppModel>(std::move(services));
    }

    // The window on a screen whose available area is `screenArea`.
    void makeWindow() {
        window = std::make_unique<ui::MainWindow>(*model, nullptr, [this](const QWidget&) { return screenArea; });
    }

    // The window, shown, with its first start-up drive listing answered and done.
    ui::MainWindow& showWindow() {
        if (!window) makeWindow();
        engine->replyWith("drives", DriveList{});
        window->show();
        EXPECT_TRUE(spinUntil([&] { return model->initialized() && model->updater().attached(); }));
        waitIdle();
        return *window;
    }

    ui::RootView& root() { return *window->rootView(); }

    // Starts a busy operation labelled `labelKey` whose one "drives" request stays
    // in flight until the test releases it.
    void startHeldOperation(const QString& labelKey = QStringLiteral("复制到 U 盘")) {
        engine->hold("drives");
        ASSERT_TRUE(model->startOperation(labelKey, [this]() -> QCoro::Task<> { return oneRequest(); }));
        waitHeld();
    }

    // Lets queued calls and posted events run.
    static void settle() {
        for (int round = 0; round < 3; ++round) QCoreApplication::processEvents();
    }

    QString busySentence() const {
        return text(QStringLiteral("文件操作正在进行中。请等待完成，或点击“取消”并等待停止后再关闭应用。"));
    }

    usbmelodrift::testing::FakeUpdateControllerFactory updates;
    // A desktop screen with room for the window's first size.
    QRect screenArea{0, 0, 1920, 1080};
    std::unique_ptr<ui::MainWindow> window;

private:
    QCoro::Task<> oneRequest() { co_await model->request<DriveList>("drives", EmptyArguments{}); }
};

} // namespace usbmelodrift::testsupport
