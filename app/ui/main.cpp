// The program: one window over the one application model, one running copy per user.

#include "app/model/app_model.hpp"
#include "app/ui/allocator_tuning.hpp"
#include "app/ui/folder_picker.hpp"
#include "app/ui/icons.hpp"
#include "app/ui/main_window.hpp"
#include "app/ui/quit_signals.hpp"
#include "app/ui/single_instance.hpp"
#include "app/ui/ui_style.hpp"
#include "app/ui/widgets.hpp"

#include <QApplication>
#include <QSettings>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// Whether Qt has a display to open: an X or Wayland session, or a platform the user
// chose explicitly (for example offscreen).
bool hasDisplay() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

}  // namespace

int main(int argc, char** argv) {
    using namespace usbmelodrift;
    ui::tuneAllocator();
    if (!hasDisplay()) {
        std::fputs("usb-melodrift: no graphical display found (neither DISPLAY nor WAYLAND_DISPLAY is set); "
                   "start it from a desktop session.\n",
                   stderr);
        return 1;
    }

    QApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("morvix"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("morvix.com"));
    QCoreApplication::setApplicationName(QStringLiteral("usb-melodrift"));
    QCoreApplication::setApplicationVersion(QStringLiteral(USBMELODRIFT_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("com.morvix.usbmelodrift"));
    QApplication::setWindowIcon(ui::applicationIcon());
    ui::useWindowStyle();
    ui::activateButtonsWithReturn(&application);

    // Logout, a terminal's Ctrl+C or a lost session end the program through the
    // event loop, like Quit. Taken over before the lock is taken, so no signal finds
    // the program half built; one that comes early waits in the pipe.
    ui::QuitSignals quitSignals;

    ui::SingleInstance instance(ui::SingleInstance::defaultFolder());
    switch (instance.start()) {
    case ui::SingleInstance::Role::Secondary: return 0;
    case ui::SingleInstance::Role::Failed:
        std::fputs("usb-melodrift: another copy is running but did not answer.\n", stderr);
        return 1;
    case ui::SingleInstance::Role::Primary: break;
    }

    // The window decides when the program ends (closing it quits while idle); a
    // dialog closing last never does.
    QApplication::setQuitOnLastWindowClosed(false);

    auto picker = std::make_shared<ui::DialogFolderPicker>();
    AppModel model(AppModelServices::production(picker));
    ui::MainWindow window(model);
    picker->setParentWindow(&window);
    QObject::connect(&instance, &ui::SingleInstance::showRequested, &window, [&window] { ui::bringToFront(&window); });
    QObject::connect(&quitSignals, &ui::QuitSignals::received, &window, [&window] { window.quitForSignal(); });
    window.show();
    const int code = application.exec();
    if (model.busy()) {
        // A signal's quit whose operation did not stop in time: the engine's worker
        // still runs, so the program ends here without running the destructors that
        // would pull the engine from under it. The journal keeps the drive
        // recoverable; settings, lock and socket are settled first.
        QSettings().sync();
        instance.release();
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}
