// GoogleTest entry point for the model's tests: a QCoreApplication whose event loop
// the tests spin while they wait for the model's queued work.
#include <QCoreApplication>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include "support_qt/private_home.hpp"

int main(int argc, char** argv) {
    usbmelodrift::testsupport::PrivateHome home;
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName("USBMelodriftTests");
    QCoreApplication::setApplicationName("usb-melodrift-tests");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
