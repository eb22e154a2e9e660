#include "platform/single_instance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>
#include <QWidget>

namespace vesk::platform {

namespace {

constexpr int kNotifyTimeoutMs = 3000;

QString DefaultFolder()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    return dir;
}

} // namespace

TSingleInstance::TSingleInstance(const QString& key, const QString& folder, QObject* parent)
    : QObject(parent)
{
    // The key may hold any characters; a digest gives a safe, short file name.
    const QString id = QString::fromLatin1(
        QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(24));
    const QString dir = folder.isEmpty() ? DefaultFolder() : folder;
    lockPath_ = QDir(dir).filePath(QStringLiteral("vesk-%1.lock").arg(id));
    serverName_ = QDir(dir).filePath(QStringLiteral("vesk-%1.sock").arg(id));
}

TSingleInstance::~TSingleInstance()
{
    if (server_)
        server_->close();
}

bool TSingleInstance::TryStart()
{
    if (lock_)
        return true;
    auto lock = std::make_unique<QLockFile>(lockPath_);
    // A running holder is never stale; a dead one (crash) is detected by its pid.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) {
        NotifyRunning();
        return false;
    }
    lock_ = std::move(lock);
    // Holding the lock, any socket file left behind is from a dead copy.
    QLocalServer::removeServer(serverName_);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            socket->disconnectFromServer();
            emit activationRequested();
        }
    });
    server_->listen(serverName_);
    return true;
}

void TSingleInstance::NotifyRunning() const
{
    // The running copy may have taken the lock a moment ago and not listen yet.
    QDeadlineTimer deadline(kNotifyTimeoutMs);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(serverName_);
        if (socket.waitForConnected(200)) {
            socket.write("front\n");
            socket.waitForBytesWritten(500);
            socket.disconnectFromServer();
            return;
        }
        QThread::msleep(50);
    }
}

void BringToFront(QWidget& window)
{
    if (window.isMinimized())
        window.showNormal();
    window.show();
    window.raise();
    window.activateWindow();
}

} // namespace vesk::platform
