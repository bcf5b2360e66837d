// The program: one window over the one application model, one running copy per user.

#include "app/model/app_model.hpp"
#include "app/ui/folder_picker.hpp"
#include "app/ui/icons.hpp"
#include "app/ui/main_window.hpp"
#include "app/ui/single_instance.hpp"

#include <QApplication>

#include <cstdio>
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

    ui::SingleInstance instance(ui::SingleInstance::defaultFolder());
    switch (instance.start()) {
    case ui::SingleInstance::Role::Secondary: return 0;
    case ui::SingleInstance::Role::Failed:
        std::fputs("usb-melodrift: another copy is running but did not answer.\n", stderr);
        return 1;
    case ui::SingleInstance::Role::Primary: break;
    }

    // Closing the window hides it; the program ends only through Quit.
    QApplication::setQuitOnLastWindowClosed(false);

    auto picker = std::make_shared<ui::DialogFolderPicker>();
    AppModel model(AppModelServices::production(picker));
    ui::MainWindow window(model);
    picker->setParentWindow(&window);
    QObject::connect(&instance, &ui::SingleInstance::showRequested, &window, [&window] { ui::bringToFront(&window); });
    window.show();
    return application.exec();
}
