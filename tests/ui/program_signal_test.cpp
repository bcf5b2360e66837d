// The real program, started offscreen in a home of its own: a second start shows the
// running window and ends, and the program ends in order when the desktop sends
// SIGTERM at logout (or SIGINT, SIGHUP): it saves its window frame and removes its
// lock file and socket.

#include <csignal>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>

#include <gtest/gtest.h>

#include "support/scratch_folder.hpp"
#include "support_qt/scripted_engine.hpp"

namespace {

using usbmelodrift::testsupport::spinUntil;

class ProgramSignalTest : public ::testing::TestWithParam<int> {
protected:
    QString home() const { return QString::fromStdString(scratch.path()); }
    QString runtime() const { return home() + QStringLiteral("/run"); }
    QString lockPath() const { return runtime() + QStringLiteral("/com.morvix.usbmelodrift.lock"); }
    QString socketPath() const { return runtime() + QStringLiteral("/com.morvix.usbmelodrift.socket"); }

    usbmelodrift::testing::ScratchFolder scratch;
};

// Regression: SIGTERM ended the program at once, losing the frame and leaving the
// lock file and the socket behind.
TEST_P(ProgramSignalTest, ASignalEndsTheProgramInOrder) {
    ASSERT_TRUE(QDir().mkpath(runtime()));
    QFile::setPermissions(runtime(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("HOME"), home());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home() + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home() + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home() + QStringLiteral("/cache"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());

    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(USBMELODRIFT_PROGRAM), {});
    ASSERT_TRUE(program.waitForStarted());
    // The socket is listened on before the window is built; the window's first
    // start-up task follows within the same start.
    ASSERT_TRUE(spinUntil([&] { return QFile::exists(socketPath()) || program.state() == QProcess::NotRunning; }));
    ASSERT_EQ(program.state(), QProcess::Running);
    ASSERT_TRUE(QFile::exists(lockPath()));

    // One running copy per user: a second start hands over to the first and ends.
    QProcess second;
    second.setProcessEnvironment(environment);
    second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    second.start(QStringLiteral(USBMELODRIFT_PROGRAM), {});
    ASSERT_TRUE(second.waitForFinished(60000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(program.state(), QProcess::Running);

    ASSERT_EQ(::kill(static_cast<pid_t>(program.processId()), GetParam()), 0);
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << "ended by the signal itself";
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_FALSE(QFile::exists(lockPath()));
    EXPECT_FALSE(QFile::exists(socketPath()));
    const QSettings settings(home() + QStringLiteral("/config/morvix/usb-melodrift.conf"), QSettings::IniFormat);
    EXPECT_FALSE(settings.value(QStringLiteral("USBMelodriftMainWindow")).toByteArray().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramSignalTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP));

} // namespace
