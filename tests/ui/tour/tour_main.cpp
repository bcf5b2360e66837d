// The screenshot tour's program: usb-melodrift-tour --language <code> --music <folder>
// --scratch <folder> --out <folder> [--only <step>]. Not installed; built only with
// -DUSBMELODRIFT_TEST_SEAMS=ON.

#include "tests/ui/tour/tour.hpp"

#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>

#include <cstdio>
#include <map>
#include <utility>

#include "app/ui/root_view.hpp"
#include "app/ui/ui_style.hpp"
#include "app/ui/widgets.hpp"

namespace usbmelodrift::tour {

namespace {

// Collects the steps that other sources register, then runs them one by one against a single model
// and window, so state a step leaves behind reaches later ones unless reset() clears it. Requests
// go through to the real engine where a step has not scripted an answer. The registry is a
// function-local static because registrations happen during static initialisation, where the order
// between source files is not fixed.
std::multimap<std::pair<int, std::string>, Step>& steps() {
    static std::multimap<std::pair<int, std::string>, Step> registry;
    return registry;
}

const char* const engineOperations[] = {"scan",        "drives",          "validateTarget",    "sort",
                                        "move",        "outputNames",     "prepare",           "diagnostic",
                                        "maintenanceStatus", "previewMaintenance", "applyMaintenance",
                                        "restoreMaintenance"};

}  // namespace

// Steps with the same order and name are both kept and run in the order they were added.
bool registerStep(int order, const char* name, Step step) {
    steps().emplace(std::make_pair(order, std::string(name)), std::move(step));
    return true;
}

void Context::settle() {
    testsupport::spinUntil([this] { return !model.busy(); }, 60000);
    // Handling one event can post others, such as a layout followed by a repaint, so a single pass
    // might leave the window half updated.
    for (int round = 0; round < 5; ++round) QCoreApplication::processEvents();
}

void Context::shoot(const QString& name) {
    settle();
    const QString path = QDir(outputFolder).filePath(language + QLatin1Char('-') + name + QStringLiteral(".png"));
    if (!window.grab().save(path)) std::fprintf(stderr, "could not save %s\n", qPrintable(path));
}

// Each call gives the same volume ID and mount point, so steps can match saved devices against a
// fresh copy.
Drive Context::scratchDrive() const {
    Drive drive;
    drive.name = "MELODRIFT";
    drive.mountPoint = scratchFolder.toStdString();
    drive.fileSystem = "exfat";
    drive.totalBytes = 32ULL * 1000 * 1000 * 1000;
    drive.availableBytes = 18ULL * 1000 * 1000 * 1000;
    drive.removable = true;
    drive.volumeId = "macos:volume:2c5e8a1f-7b3d-4e9a-8c6f-1d2e3f4a5b6c";
    return drive;
}

void Context::reset() {
    // Settled first so that work still finishing cannot write a message after the texts are
    // cleared. Source, target and saved devices stay as they are.
    settle();
    model.setPage(AppPage::library);
    model.setMessage(QString());
    model.setFailure(QString());
    window.rootView()->setSidebarExpanded(true);
    settle();
}

}  // namespace usbmelodrift::tour

int main(int argc, char** argv) {
    using namespace usbmelodrift;
    QApplication application(argc, argv);
    // Default QSettings and QStandardPaths locations derive from these names, so they are set
    // before the model is made.
    QCoreApplication::setOrganizationName(QStringLiteral("morvix"));
    QCoreApplication::setApplicationName(QStringLiteral("usb-melodrift-tour"));
    // Drawn as the program draws.
    ui::useWindowStyle();
    ui::activateButtonsWithReturn(&application);

    QString language = QStringLiteral("en");
    QString music;
    QString scratch;
    QString output = QDir::currentPath();
    QString only;
    const QStringList arguments = QCoreApplication::arguments();
    // Options come in pairs: with "--language vi --only" there are four arguments, so i = 3 fails
    // the test and the lone --only is ignored.
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        const QString& name = arguments.at(i);
        const QString& value = arguments.at(i + 1);
        if (name == QLatin1String("--language")) language = value;
        else if (name == QLatin1String("--music")) music = value;
        else if (name == QLatin1String("--scratch")) scratch = value;
        else if (name == QLatin1String("--out")) output = value;
        else if (name == QLatin1String("--only")) only = value;
    }
    QDir().mkpath(output);

    auto engine = std::make_shared<testsupport::ScriptedEngine>();
    for (const char* operation : tour::engineOperations) {
        engine->respond(operation, [](const testsupport::ScriptedEngine::Request& request) {
            using Outcome = testsupport::ScriptedEngine::Outcome;
            // A refusal by the real engine becomes the second alternative, so it is handed on as a
            // failed reply instead of an exception leaving this handler.
            try {
                return Outcome(std::in_place_index<0>, NativeEngine::shared().executeJSON(
                                                           request.operation, request.requestID,
                                                           request.arguments.dump()));
            } catch (const CoreFailure& failure) {
                return Outcome(std::in_place_index<1>, failure);
            }
        });
    }
    auto picker = std::make_shared<testing::ScriptedFolderPicker>();
    AppModelServices services = AppModelServices::production(picker);
    services.engine = engine;
    AppModel model(std::move(services));
    model.language().setCode(language);

    ui::MainWindow window(model);
    window.show();
    tour::Context context{model, window, *engine, *picker, music, scratch, language, output};
    context.settle();

    for (auto& [key, step] : tour::steps()) {
        // A run with --only skips the earlier steps too, so the chosen one starts without the
        // state they would have left.
        if (!only.isEmpty() && only != QString::fromStdString(key.second)) continue;
        std::printf("%s: %s\n", qPrintable(language), key.second.c_str());
        context.reset();
        step(context);
        // A step that left a request in flight ends it here.
        if (engine->holding()) engine->release(CoreFailure("operation:cancelled"));
        context.settle();
    }
    return 0;
}
