/*
 * Carries signal numbers from a signal handler into Qt through a non-blocking pipe. The
 * constructor opens the pipe, publishes its write end in a process-wide variable and only then
 * installs the handler; a notifier on the read end starts the loop that emits one Qt signal per
 * byte. The destructor goes the other way: default actions first, then the pipe is closed.
 */
#include "app/ui/quit_signals.hpp"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>

namespace usbmelodrift::ui {

namespace {

// The pipe's write end, read by the handler; -1 while no instance listens.
volatile std::sig_atomic_t writeEnd = -1;

extern "C" void noteSignal(int number) {
    // Only async-signal-safe calls here; errno is kept for the interrupted code.
    const int savedErrno = errno;
    const int descriptor = writeEnd;
    if (descriptor >= 0) {
        const unsigned char byte = static_cast<unsigned char>(number);
        // A full pipe already holds a wake-up; a lost byte changes nothing.
        [[maybe_unused]] const ssize_t written = ::write(descriptor, &byte, 1);
    }
    errno = savedErrno;
}

}  // namespace

QuitSignals::QuitSignals(QObject* parent) : QuitSignals({SIGTERM, SIGINT, SIGHUP}, parent) {}

QuitSignals::QuitSignals(std::initializer_list<int> numbers, QObject* parent)
    : QObject(parent), numbers_(numbers) {
    int ends[2];
    // On failure notifier_ stays null and no handler is installed, so the destructor has nothing
    // to undo.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
    readEnd_ = ends[0];
    writeEnd = ends[1];
    notifier_ = new QSocketNotifier(readEnd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &QuitSignals::readPending);

    struct sigaction action {};
    action.sa_handler = noteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : numbers_) ::sigaction(number, &action, nullptr);
}

QuitSignals::~QuitSignals() {
    if (!notifier_) return;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int number : numbers_) ::sigaction(number, &action, nullptr);
    const int descriptor = writeEnd;
    writeEnd = -1;
    ::close(descriptor);
    ::close(readEnd_);
}

void QuitSignals::readPending() {
    // The loop reads until the pipe is empty, which the non-blocking end reports as -1. With 18
    // bytes waiting, the reads give 16, then 2, then -1.
    unsigned char bytes[16];
    for (;;) {
        const ssize_t count = ::read(readEnd_, bytes, sizeof bytes);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return;
        for (ssize_t index = 0; index < count; ++index) emit received(bytes[index]);
    }
}

}  // namespace usbmelodrift::ui
