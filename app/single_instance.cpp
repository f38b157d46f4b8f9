#include "single_instance.h"

#include <filesystem>
#include <system_error>

#include <QCryptographicHash>
#include <QLocalSocket>

#include "models/catalogue.h"
#include "platform/platform.h"

namespace kov_app {

namespace {

constexpr qint64 MAX_REQUEST_BYTES = 64 * 1024;
const char ANSWER[] = "ok\n";

}  // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {
    connect(&_server, &QLocalServer::newConnection, this, &SingleInstance::_accept);
}

QString SingleInstance::server_name() {
    const std::filesystem::path dir = models::app_dir();
#ifdef _WIN32
    // A pipe name per data folder, so each user (and each LOCALAPPDATA) has
    // an instance of its own.
    const QByteArray digest = QCryptographicHash::hash(QByteArray::fromStdString(kov::path_to_utf8(dir)),
                                                       QCryptographicHash::Sha256)
                                  .toHex()
                                  .left(16);
    return QStringLiteral("KOV-OCR-") + QString::fromLatin1(digest);
#else
    // Inside the data folder: private to the user, and nothing is left in
    // the shared temporary folder.
    return QString::fromStdString(kov::path_to_utf8(dir / "instance.sock"));
#endif
}

bool SingleInstance::send(const LaunchRequest& request, int timeout_ms) {
    QLocalSocket socket;
    socket.connectToServer(server_name());
    if (!socket.waitForConnected(timeout_ms)) return false;
    socket.write(QByteArray::fromStdString(encode_request(request) + "\n"));
    if (!socket.waitForBytesWritten(timeout_ms)) return false;
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(timeout_ms)) return false;
    }
    return socket.readLine() == ANSWER;
}

bool SingleInstance::listen() {
    const QString name = server_name();
#ifndef _WIN32
    std::error_code ec;
    std::filesystem::create_directories(models::app_dir(), ec);
#endif
    _server.setSocketOptions(QLocalServer::UserAccessOption);
    if (_server.listen(name)) return true;
    // A socket file left by an instance that ended without removing it: no
    // one answered on it (send came first), so it is stale.
    if (_server.serverError() == QAbstractSocket::AddressInUseError) {
        QLocalServer::removeServer(name);
        return _server.listen(name);
    }
    return false;
}

void SingleInstance::_accept() {
    while (QLocalSocket* socket = _server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->bytesAvailable() > MAX_REQUEST_BYTES && !socket->canReadLine()) {
                socket->abort();
                return;
            }
            if (!socket->canReadLine()) return;
            QByteArray line = socket->readLine(MAX_REQUEST_BYTES);
            if (line.endsWith('\n')) line.chop(1);
            if (line.endsWith('\r')) line.chop(1);
            const std::optional<LaunchRequest> request = decode_request(line.toStdString());
            if (!request) {
                socket->disconnectFromServer();
                return;
            }
            socket->write(ANSWER);
            socket->flush();
            socket->disconnectFromServer();
            emit requested(*request);
        });
    }
}

}  // namespace kov_app
