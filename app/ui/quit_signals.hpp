#pragma once

// The signals that ask the program to end (SIGTERM at logout, SIGINT from a
// terminal, SIGHUP when the session goes away) turned into a Qt signal on the GUI
// thread. The handler only writes the signal's number into a pipe (async-signal-safe);
// the event loop reads it there, so the program ends in order: frame and settings
// saved, a running operation cancelled and awaited, lock and socket removed.

#include <QObject>

#include <initializer_list>
#include <vector>

class QSocketNotifier;

namespace usbmelodrift::ui {

class QuitSignals : public QObject {
    Q_OBJECT
public:
    // Takes over `numbers` (SIGTERM, SIGINT and SIGHUP by default) for this process.
    // One instance at a time; the default actions come back when it goes.
    explicit QuitSignals(QObject* parent = nullptr);
    QuitSignals(std::initializer_list<int> numbers, QObject* parent = nullptr);
    ~QuitSignals() override;

    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    // False when the pipe could not be made: the signals keep their default action.
    bool active() const { return notifier_ != nullptr; }

signals:
    // One of the signals arrived; `number` is the signal's number.
    void received(int number);

private:
    void readPending();

    int readEnd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    std::vector<int> numbers_;
};

}  // namespace usbmelodrift::ui
