/*
 * Builds a page model on scripted services and walks it, step by step, to the state a page test
 * needs. Each ScriptedSession step sets up the answers it needs, calls the model and then waits
 * for it to become idle, so the caller sees the finished state. The steps share the session's
 * drive and tracks: readSourceOnDrive() fills the list that previewRenaming() turns into plan
 * entries, so it has to run first. A session only refers to its PageModel and must not outlive it.
 */
#pragma once

// A model for page tests: the real catalogue tables of the source tree, settings and
// history file in a temp folder, the scripted engine and the scripted folder picker.
// ScriptedSession brings such a model to the states the review, test and history
// pages show: a source folder on a USB drive, a target on it, prepared reviews.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QSettings>
#include <QString>

#include "app/model/app_model.hpp"
#include "support/scratch_folder.hpp"
#include "support_qt/model_services.hpp"
#include "support_qt/scripted_engine.hpp"
#include "support_qt/scripted_folder_picker.hpp"

namespace usbmelodrift::testing {

using testsupport::ScriptedEngine;
using testsupport::spinUntil;

// The macro must expand to a string literal, because the compiler joins it with "/resources".
inline QString sourceResources() { return QStringLiteral(USBMELODRIFT_SOURCE_DIR "/resources"); }

// The arrow reaches the AppModel and the dot reaches the helpers around it: page->readSource()
// calls the model, page.engine scripts its answers.
struct PageModel {
    explicit PageModel(const QString& language = QStringLiteral("en"))
        : settings(QString::fromStdString(home / "settings.ini"), QSettings::IniFormat),
          engine(std::make_shared<ScriptedEngine>()),
          picker(std::make_shared<ScriptedFolderPicker>()) {
        // The language is stored before the model is created, so the model finds it in the
        // settings from the start. That is why the model is made in the body and not in the
        // initialiser list.
        settings.setValue(AppLanguage::settingKey, language);
        model = std::make_unique<AppModel>(testsupport::testServices(
            settings, QString::fromStdString(home / "history.json"), picker, engine, std::chrono::milliseconds(20)));
    }

    AppModel& operator*() { return *model; }
    AppModel* operator->() { return model.get(); }
    // Hands back the result of spinUntil so that a test can assert on it; the session steps ignore
    // it.
    bool idle() { return spinUntil([this] { return !model->busy(); }); }

    // The order of the members matters. The folder comes first because the settings path is built
    // from it, and since destruction runs backwards, the model goes before the services it was
    // given and the folder goes last.
    ScratchFolder home;
    QSettings settings;
    std::shared_ptr<ScriptedEngine> engine;
    std::shared_ptr<ScriptedFolderPicker> picker;
    std::unique_ptr<AppModel> model;
};

// An empty uuid stands for a drive without one and is passed on as nullopt. Note that usbStick
// takes the mount point first, unlike this function.
inline Drive stickDrive(const std::string& uuid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0",
                        const std::string& mountPoint = "/media/STICK", const std::string& name = "STICK") {
    return testsupport::usbStick(mountPoint, uuid.empty() ? std::nullopt : std::optional<std::string>(uuid), name);
}

// The id comes from the name alone: "a.mp3" gets "id-a.mp3" under any root, so names must differ
// within one test. The extension is "mp3" whatever the name says.
inline Track trackAt(const std::string& root, const std::string& name) {
    Track track;
    track.id = "id-" + name;
    track.path = root + "/" + name;
    track.relativePath = name;
    track.fileName = name;
    track.fileExtension = "mp3";
    track.sizeBytes = 1000;
    return track;
}

// Drives a PageModel through the scripted engine; every step waits until idle.
struct ScriptedSession {
    explicit ScriptedSession(PageModel& page, Drive drive = stickDrive()) : page(page), drive(std::move(drive)) {
        // The answer is this session's drive whatever path is asked about. The handler captures
        // this and stays with the engine, so the session must stay in place and alive as long as
        // targets may be validated.
        page.engine->respond("validateTarget", [this](const ScriptedEngine::Request&) {
            return ScriptedEngine::Outcome(std::in_place_index<0>, encodeRecordText(this->drive));
        });
    }

    // Reads a music folder on the drive: three tracks, journal state "none".
    void readSourceOnDrive(const std::string& folder = "/media/STICK/Music") {
        tracks = {trackAt(folder, "a.mp3"), trackAt(folder, "b.mp3"), trackAt(folder, "c.mp3")};
        ScanResult scan;
        scan.rootPath = folder;
        scan.tracks = tracks;
        // All answers are in place before readSource() starts the work that may ask for them.
        page.engine->replyWith("scan", scan);
        page.engine->reply("maintenanceStatus", R"({"state":"none","canRestore":false})");
        page.picker->reply(QString::fromStdString(drive.mountPoint));
        page->readSource(QString::fromStdString(folder));
        page.idle();
    }

    void chooseTarget(const QString& path = "/media/STICK") {
        page.picker->reply(path);
        page->chooseTargetFolder(path);
        page.idle();
    }

    // The count goes only into changedFiles; the entries always cover every track. With 0 the plan
    // still lists three pairs but reports no change.
    void previewRenaming(std::int64_t changed = 2) {
        MaintenancePlan plan;
        plan.token = "plan-token-1";
        plan.sourceRoot = page->sourceRoot().toStdString();
        plan.changedFiles = changed;
        for (const Track& track : tracks) {
            plan.entries.push_back({track.path, track.path + ".renamed"});
        }
        page.engine->replyWith("previewMaintenance", plan);
        page->startMaintenancePreview();
        page.idle();
    }

    // With nullopt the status still says that a restore is possible, but names no record.
    void checkRestore(std::optional<std::string> recordPath = "/media/STICK/.usb-melodrift-maintenance/0001") {
        MaintenanceStatus status;
        status.state = "applied";
        status.canRestore = true;
        status.recordPath = std::move(recordPath);
        page.engine->replyWith("maintenanceStatus", status);
        page->reviewRestore();
        page.idle();
    }

    void reviewCopy() {
        std::vector<OutputName> names;
        int position = 0;
        for (const Track& track : page->selectedTracks()) {
            // Six digits, "_QLX_" and the closing null take 12 of the 16 bytes; even a ten-digit
            // number would just fit. Counting starts at 1, so the first name is
            // "000001_QLX_a.mp3".
            char prefix[16];
            std::snprintf(prefix, sizeof prefix, "%06d_QLX_", ++position);
            names.push_back({track.id, track.path, std::string(prefix) + track.fileName});
        }
        page.engine->replyWith("outputNames", names);
        page->reviewCopy();
        page.idle();
    }

    // The only step that scripts no engine answer. The folder choice is set first so that the
    // preview is made with it.
    void reviewTones(bool inFolder) {
        page->setDiagnosticInFolder(inFolder);
        page->reviewDiagnostic();
        page.idle();
    }

    PageModel& page;
    Drive drive;
    std::vector<Track> tracks;
};

} // namespace usbmelodrift::testing
