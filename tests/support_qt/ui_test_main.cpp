// GoogleTest entry point for the window's tests: a QApplication on the offscreen
// platform, so the tests need no display.
#include <QApplication>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include "app/ui/widgets.hpp"
#include "support_qt/private_home.hpp"

int main(int argc, char** argv) {
    usbmelodrift::testsupport::PrivateHome home;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName("USBMelodriftTests");
    QCoreApplication::setApplicationName("usb-melodrift-tests");
    // Return presses a focused button, as in the program.
    usbmelodrift::ui::activateButtonsWithReturn(&app);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
