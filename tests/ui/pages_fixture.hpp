#pragma once

// A model for page tests: real catalogue tables of the source tree, settings and
// history file in a temp folder, a given engine client (or one that never answers),
// and a folder picker that answers from a script.

#include <deque>
#include <memory>
#include <optional>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QString>

#include "app/model/app_model.hpp"
#include "support/scratch_folder.hpp"

namespace usbmelodrift::testing {

// Answers folder requests in order from a list; nothing when the list is empty.
class ListFolderPicker final : public FolderPicker {
public:
    std::deque<QString> answers;
    std::optional<QString> pickFolder(const FolderPickerRequest&) override {
        if (answers.empty()) return std::nullopt;
        QString answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

// An engine that takes every request and never replies.
class SilentEngine final : public EngineClient {
public:
    PendingReply execute(EngineCall) override {
        return PendingReply(std::make_shared<PendingReply::State>());
    }
    void cancel(const std::string&) override {}
    std::optional<OperationContext::Snapshot> progressSnapshot() override { return std::nullopt; }
};

inline QString sourceResources() { return QStringLiteral(USBMELODRIFT_SOURCE_DIR "/resources"); }

struct PageModel {
    explicit PageModel(std::shared_ptr<EngineClient> engine = std::make_shared<SilentEngine>(),
                       const QString& language = QStringLiteral("en"))
        : settings(QString::fromStdString(home / "settings.ini"), QSettings::IniFormat),
          picker(std::make_shared<ListFolderPicker>()) {
        settings.setValue(AppLanguage::settingKey, language);
        AppModelServices services;
        services.language = std::make_unique<AppLanguage>(settings, sourceResources());
        services.updater = std::make_unique<BriskoUpdater>(services.language.get());
        services.historyStore =
            std::make_unique<HistoryStore>(QString::fromStdString(home / "history.json"));
        services.folderAccess = std::make_unique<FolderAccess>(picker);
        services.engine = std::move(engine);
        services.pollInterval = std::chrono::milliseconds(20);
        model = std::make_unique<AppModel>(std::move(services));
    }

    AppModel& operator*() { return *model; }
    AppModel* operator->() { return model.get(); }

    ScratchFolder home;
    QSettings settings;
    std::shared_ptr<ListFolderPicker> picker;
    std::unique_ptr<AppModel> model;
};

// Runs the event loop until `done` holds; false when it did not within the limit
// (a safety net against a hang, not a timing assertion).
template <class Condition>
bool spinUntil(Condition done, int limitMs = 20000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

} // namespace usbmelodrift::testing
