#pragma once

// A model on fakes: the scripted engine, a scripted folder picker, settings and a
// history file in a temp folder, the source tree's language tables. Helpers make
// tracks and drives and run the model until it is idle again.

#include <deque>
#include <functional>
#include <memory>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include <QSettings>
#include <QString>

#include <gtest/gtest.h>

#include "app/model/app_model.hpp"
#include "support/scratch_folder.hpp"
#include "support_qt/model_services.hpp"
#include "support_qt/scripted_engine.hpp"

// Readable QString values in test failures.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace usbmelodrift::testsupport {

// Answers folder requests from a script; no answer left means the user cancelled.
// `onAsk` runs while the "panel" is open (a test may start an operation there).
class ScriptedPicker final : public FolderPicker {
public:
    std::deque<std::optional<QString>> answers;
    std::vector<FolderPickerRequest> asked;
    std::function<void()> onAsk;

    std::optional<QString> pickFolder(const FolderPickerRequest& request) override {
        asked.push_back(request);
        if (onAsk) onAsk();
        if (answers.empty()) return std::nullopt;
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

inline Track makeTrack(const std::string& name, std::uint64_t size = 100, const std::string& root = "/music") {
    Track track;
    track.id = "id-" + name;
    track.relativePath = name;
    track.path = root + "/" + name;
    track.fileName = name;
    track.fileExtension = "mp3";
    track.sizeBytes = size;
    return track;
}

inline std::vector<Track> makeTracks(const std::vector<std::string>& names, const std::string& root = "/music") {
    std::vector<Track> tracks;
    for (const auto& name : names) tracks.push_back(makeTrack(name, 100, root));
    return tracks;
}

inline const char* const stickUUID = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
inline const char* const otherUUID = "11111111-2222-3333-4444-555555555555";

inline Drive makeDrive(const std::string& mountPoint = "/media/STICK",
                       std::optional<std::string> uuid = std::string(stickUUID), const std::string& name = "STICK") {
    return usbStick(mountPoint, uuid, name);
}

inline std::vector<std::string> fileNamesOf(const std::vector<Track>& tracks) {
    std::vector<std::string> names;
    for (const auto& track : tracks) names.push_back(track.fileName);
    return names;
}

class ModelTest : public ::testing::Test {
public:
    ModelTest() : settings(QString::fromStdString(scratch / "settings.ini"), QSettings::IniFormat) {
        settings.setValue("native-language", "en");
        historyPath = QString::fromStdString(scratch / "history/native-device-history-v1.json");
        model = makeModel();
    }

    std::unique_ptr<AppModel> makeModel() {
        return std::make_unique<AppModel>(
            testServices(settings, historyPath, picker, engine, std::chrono::milliseconds(1)));
    }

    QString text(const QString& key, const TextArguments& arguments = {}) const {
        return model->text(key, arguments);
    }
    QString errorText(const std::string& message) const {
        return model->language().errorMessageFor(QString::fromStdString(message));
    }

    // Runs the model until the operation that is running (or about to) has ended.
    void waitIdle() {
        ASSERT_TRUE(spinUntil([&] { return !model->busy(); })) << "the operation did not end";
        // Let queued work of the ended operation (none expected) surface.
        QCoreApplication::processEvents();
    }
    // Runs the model until the engine holds a request in flight.
    void waitHeld() { ASSERT_TRUE(spinUntil([&] { return engine->holding(); })) << "no request was held"; }

    // Answers "outputNames" with every track keeping its own file name.
    void answerOwnNames() {
        engine->respond("outputNames", [](const ScriptedEngine::Request& request) {
            std::vector<OutputName> names;
            for (const auto& track : request.arguments["tracks"])
                names.push_back({track["id"], track["path"], track["fileName"]});
            return ScriptedEngine::Outcome(std::in_place_index<0>, encodeRecordText(names));
        });
    }

    // A library published through a scan of `root` on a computer folder (not USB).
    void loadLibrary(const std::vector<Track>& tracks, const std::string& root = "/music") {
        engine->replyWith("scan", ScanResult{root, tracks, 0, {}});
        engine->fail("validateTarget", "usb_target:internal_or_unknown");
        engine->replyWith("maintenanceStatus", MaintenanceStatus{"none", false, std::nullopt});
        model->readSource(QString::fromStdString(root));
        waitIdle();
        ASSERT_EQ(model->tracks().size(), tracks.size());
        engine->clearLog();
    }

    // A library on the USB drive `drive`, whose root the user grants.
    void loadUSBLibrary(const std::vector<Track>& tracks, const Drive& drive, const std::string& root,
                        MaintenanceStatus status = {"none", false, std::nullopt}) {
        engine->replyWith("scan", ScanResult{root, tracks, 0, {}});
        engine->replyWith("validateTarget", drive);
        engine->replyWith("maintenanceStatus", status);
        if (!model->folderAccess().covers(QString::fromStdString(drive.mountPoint))) {
            picker->answers.push_back(QString::fromStdString(drive.mountPoint));
        }
        model->readSource(QString::fromStdString(root));
        waitIdle();
        ASSERT_TRUE(model->sourceUSB().has_value()) << model->failure().toStdString();
        engine->clearLog();
    }

    // `drive` (or a folder on it) as the write target.
    void chooseTarget(const Drive& drive, const std::string& path = {}) {
        const std::string target = path.empty() ? drive.mountPoint : path;
        engine->replyWith("validateTarget", drive);
        if (!model->folderAccess().covers(QString::fromStdString(drive.mountPoint))) {
            picker->answers.push_back(QString::fromStdString(drive.mountPoint));
            if (target != drive.mountPoint) picker->answers.push_front(QString::fromStdString(target));
        }
        model->chooseTargetFolder(QString::fromStdString(target));
        waitIdle();
        ASSERT_EQ(model->targetPath().toStdString(), target) << model->failure().toStdString();
        engine->clearLog();
    }

    usbmelodrift::testing::ScratchFolder scratch;
    QSettings settings;
    QString historyPath;
    std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>();
    std::shared_ptr<ScriptedPicker> picker = std::make_shared<ScriptedPicker>();
    std::unique_ptr<AppModel> model;
};

} // namespace usbmelodrift::testsupport
