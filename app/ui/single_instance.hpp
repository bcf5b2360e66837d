#pragma once

// One running copy of the program per user. The first start holds a lock file and
// listens on a local socket, both in a folder of the user's own (the runtime folder);
// a later start finds the lock held, asks the running copy to show its window over
// the socket and ends. Two processes thus never work on one drive at the same time.
// When the running copy ends, the lock file and the socket go with it.

#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;

namespace usbmelodrift::ui {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        Primary,    // this process runs the window
        Secondary,  // another process runs it and was asked to show its window
        Failed,     // the lock is held but the running copy could not be reached
    };

    // `folder` holds the lock file and the socket; the user's runtime folder by default.
    explicit SingleInstance(QString folder, QObject* parent = nullptr);
    ~SingleInstance() override;

    // The user's own folder for the lock and the socket.
    static QString defaultFolder();

    // Takes the lock and starts listening, or, when another process holds it, tells
    // that process to show its window.
    Role start();

    QString socketPath() const;
    QString lockPath() const;

    // Stops listening and gives the lock up: the socket and the lock file are removed.
    // Also done when the instance goes.
    void release();

signals:
    // Another start of the program asked for the window.
    void showRequested();

private:
    bool notifyRunning() const;
    void acceptConnections();

    QString folder_;
    QLockFile lock_;
    QLocalServer* server_ = nullptr;
};

}  // namespace usbmelodrift::ui
