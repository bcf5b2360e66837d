#pragma once

// The screenshot tour: the real window and model over the scripted engine, whose
// standing replies run the real engine (a real scan of the tour's music folder, the
// real drive listing), so a step can still script, hold or fail any request. Each
// step puts the window into a state and saves PNGs of it. Built only with
// -DUSBMELODRIFT_TEST_SEAMS=ON; scripts/screenshots.sh runs it once per language.
//
// To add states, add a file tests/ui/tour/<area>_tour.cpp that registers its steps:
//     static const bool registered = tour::registerStep(200, "library-warnings", [](tour::Context& c) {...});
// Steps run by order number, then by name; the shell's steps use 100 to 199.

#include <functional>
#include <memory>

#include <QString>

#include "app/model/app_model.hpp"
#include "app/ui/main_window.hpp"
#include "support_qt/scripted_engine.hpp"
#include "support_qt/scripted_folder_picker.hpp"

namespace usbmelodrift::tour {

struct Context {
    AppModel& model;
    ui::MainWindow& window;
    testsupport::ScriptedEngine& engine;
    testing::ScriptedFolderPicker& picker;
    QString musicFolder;  // a folder of tagged audio files
    QString scratchFolder; // an empty folder the steps may write into
    QString language;     // the interface language of this run
    QString outputFolder; // where the PNGs go

    // Runs the event loop until the model is idle and the window has redrawn.
    void settle();
    // Saves the window as "<outputFolder>/<language>-<name>.png".
    void shoot(const QString& name);
    // Puts the window back to its plain state: library page, no texts, sidebar open.
    void reset();
    // The one drive of the tour: the scratch folder as the USB drive "MELODRIFT". Its
    // checks are scripted by the steps; the real policy would refuse the folder.
    Drive scratchDrive() const;
};

using Step = std::function<void(Context&)>;

// Registers a step; returns true so a file can keep the result in a static.
bool registerStep(int order, const char* name, Step step);

}  // namespace usbmelodrift::tour
