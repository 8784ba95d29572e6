// The single-instance guard (see SingleInstance.h).
#include "platform/ui/SingleInstance.h"

#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QWidget>

#include "platform/ui/Application.h"

namespace platform::ui {

namespace {

// The request a later instance sends to the first.
constexpr char kActivateRequest[] = "activate\n";

// The user's private runtime folder ($XDG_RUNTIME_DIR, else a private folder that Qt creates
// with mode 0700), so that no other user can take or block the guard's names.
std::string RuntimeFolder() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) folder = QDir::tempPath();
    return folder.toStdString();
}

}  // namespace

void BringToFront(QWidget* window) {
    if (window == nullptr) return;
    if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

TSingleInstance::TSingleInstance(std::string name) {
    std::string base = RuntimeFolder() + "/" + name + "-" + std::to_string(::getuid());
    lockFileName_ = base + ".lock";
    socketName_ = base + ".socket";
    onActivate_ = [] { BringToFront(MainForm()); };
}

TSingleInstance::~TSingleInstance() {
    if (server_) server_->close();
}

bool TSingleInstance::TryBecomePrimary() {
    lock_ = std::make_unique<QLockFile>(QString::fromStdString(lockFileName_));
    lock_->setStaleLockTime(0);  // only a dead owner makes the lock stale
    if (!lock_->tryLock(0)) {
        const bool heldByAnother = lock_->error() == QLockFile::LockFailedError;
        lock_.reset();
        // A guard that cannot be set up at all (no room, a folder that cannot be written) does
        // not mean that another instance runs: the program then starts without the guard
        // instead of ending without a word.
        return !heldByAnother;
    }
    QString socket = QString::fromStdString(socketName_);
    QLocalServer::removeServer(socket);  // a socket left by a process that died
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer* server = server_.get();
    QObject::connect(server, &QLocalServer::newConnection, server, [this, server] {
        while (QLocalSocket* client = server->nextPendingConnection()) {
            QObject::connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            QObject::connect(client, &QLocalSocket::readyRead, client, [this, client] {
                QByteArray data = client->readAll();
                if (data.contains("activate") && onActivate_) onActivate_();
            });
        }
    });
    server_->listen(socket);  // without the socket the guard still holds through the lock
    return true;
}

bool TSingleInstance::NotifyPrimary(int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(socketName_));
    if (!socket.waitForConnected(timeoutMs)) return false;
    socket.write(kActivateRequest);
    bool written = socket.waitForBytesWritten(timeoutMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(timeoutMs);
    return written;
}

void TSingleInstance::SetOnActivate(std::function<void()> onActivate) {
    onActivate_ = std::move(onActivate);
}

}  // namespace platform::ui
