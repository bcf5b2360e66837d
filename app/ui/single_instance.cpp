#include "app/ui/single_instance.hpp"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

namespace usbmelodrift::ui {

namespace {

constexpr auto showRequest = "show\n";
constexpr int connectTimeoutMs = 2000;

}  // namespace

SingleInstance::SingleInstance(QString folder, QObject* parent)
    : QObject(parent), folder_(std::move(folder)),
      lock_(lockPath()) {}

SingleInstance::~SingleInstance() { release(); }

void SingleInstance::release() {
    // Closing the server removes its socket file.
    if (server_) server_->close();
    lock_.unlock();
}

QString SingleInstance::defaultFolder() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) folder = QDir::tempPath();
    return folder;
}

QString SingleInstance::lockPath() const {
    return QDir(folder_).filePath(QStringLiteral("com.morvix.usbmelodrift.lock"));
}

QString SingleInstance::socketPath() const {
    return QDir(folder_).filePath(QStringLiteral("com.morvix.usbmelodrift.socket"));
}

SingleInstance::Role SingleInstance::start() {
    QDir().mkpath(folder_);
    // The lock is kept by a live process through flock, so an old lock file of a
    // process that died is taken over, a live one never.
    if (!lock_.tryLock(0)) {
        if (lock_.error() != QLockFile::LockFailedError) {
            // The folder cannot hold a lock file: run without the single-instance guard
            // rather than not at all.
            return Role::Primary;
        }
        return notifyRunning() ? Role::Secondary : Role::Failed;
    }
    // A socket left behind by a process that died would make listen() fail.
    QLocalServer::removeServer(socketPath());
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    server_->listen(socketPath());
    return Role::Primary;
}

bool SingleInstance::notifyRunning() const {
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(connectTimeoutMs)) return false;
    socket.write(showRequest);
    const bool written = socket.waitForBytesWritten(connectTimeoutMs);
    socket.disconnectFromServer();
    return written;
}

void SingleInstance::acceptConnections() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            const QByteArray request = socket->readAll();
            if (request.contains("show")) emit showRequested();
            socket->disconnectFromServer();
        });
    }
}

}  // namespace usbmelodrift::ui
