/*
 * Keeps one running instance per user over a local socket. A start first tries handOver(); when no
 * instance accepts, it calls listen() and becomes the running one. _accept() then refuses peers of
 * other users and collects each connection's bytes up to kMaxMessageBytes. When the peer
 * disconnects, it parses those bytes with readHandOver() and emits received(). classifyArguments()
 * turns raw arguments into scheme links and absolute paths of existing files.
 */
#include "platform/single_instance.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QUrl>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The user id of the process at the other end of a connected local socket, or -1.
long _peerUid(qintptr descriptor) {
    struct ucred credentials {};
    socklen_t length = sizeof(credentials);
    // -1 never equals a real user id, so a peer whose credentials cannot be read is refused in
    // _accept().
    if (getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) !=
        0)
        return -1;
    return static_cast<long>(credentials.uid);
}

} // namespace

QString SingleInstance::defaultSocketPath() {
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // Falls back to Qt's runtime location when the variable is unset.
    if (runtime.isEmpty())
        runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime + QStringLiteral("/sorvel/instance.sock");
}

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent), m_path(std::move(socketPath)) {}

SingleInstance::~SingleInstance() {
    if (m_server)
        m_server->close();
}

bool SingleInstance::handOver(const QStringList& arguments, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(m_path);
    // No answer within the timeout means no instance is running, so the caller should listen
    // instead.
    if (!socket.waitForConnected(timeoutMs))
        return false;
    const QJsonObject message{{QStringLiteral("cwd"), QDir::currentPath()},
                              {QStringLiteral("args"), QJsonArray::fromStringList(arguments)}};
    const QByteArray bytes = QJsonDocument(message).toJson(QJsonDocument::Compact);
    // Refused before sending, since the receiver drops anything over the same limit.
    if (bytes.size() > kMaxMessageBytes)
        return false;
    socket.write(bytes);
    socket.flush();
    // The receiver parses only on disconnect, so disconnecting after the flush marks the end of
    // the message.
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(timeoutMs);
    return true;
}

bool SingleInstance::listen() {
    const QFileInfo info(m_path);
    // The directory is made owner-only (0700) before the socket is created inside it, so other
    // users cannot reach the path.
    QDir().mkpath(info.absolutePath());
    ::chmod(QFile::encodeName(info.absolutePath()).constData(), 0700);

    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_path)) {
        // Nobody answered (or the caller would have handed over): a crashed instance's file.
        QLocalServer::removeServer(m_path);
        if (!m_server->listen(m_path))
            return false;
    }
    ::chmod(QFile::encodeName(m_path).constData(), 0600);
    connect(m_server.get(), &QLocalServer::newConnection, this, &SingleInstance::_accept);
    return true;
}

void SingleInstance::_accept() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        // With this object as parent, a socket that never disconnects is still freed when this
        // object is destroyed.
        socket->setParent(this);
        // Peers running as another user are cut off before any of their bytes are read.
        if (_peerUid(socket->socketDescriptor()) != static_cast<long>(::getuid())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // The buffer is shared by both handlers through a shared_ptr, so it lives as long as
        // either connection.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::readyRead, this, [socket, buffer] {
            *buffer += socket->readAll();
            // After an abort the disconnected handler sees the oversize and drops the message.
            if (buffer->size() > kMaxMessageBytes)
                socket->abort();
        });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket, buffer] {
            *buffer += socket->readAll();
            socket->deleteLater();
            if (buffer->size() > kMaxMessageBytes)
                return;
            const auto parsed = readHandOver(*buffer);
            if (!parsed.links.isEmpty() || !parsed.files.isEmpty())
                Q_EMIT received(parsed.links, parsed.files);
        });
    }
}

StartArguments classifyArguments(const QStringList& arguments, const QString& workingDirectory) {
    StartArguments result;
    for (const auto& argument : arguments) {
        // StrictMode makes loose strings invalid URLs, so they are treated as paths below.
        const QUrl url(argument, QUrl::StrictMode);
        if (url.isValid() && url.scheme() == QStringLiteral("sorvel")) {
            result.links.append(argument);
            continue;
        }
        QString path = argument;
        if (url.isValid() && url.isLocalFile())
            path = url.toLocalFile();
        QFileInfo info(path);
        if (info.isRelative() && !workingDirectory.isEmpty())
            info = QFileInfo(QDir(workingDirectory), path);
        // Directories and missing paths are dropped.
        if (info.isFile())
            result.files.append(info.absoluteFilePath());
    }
    return result;
}

StartArguments readHandOver(const QByteArray& message) {
    // Invalid JSON yields an empty object, so there are no arguments and nothing is handed over.
    const QJsonObject object = QJsonDocument::fromJson(message).object();
    QStringList arguments;
    for (const auto& value : object.value(QStringLiteral("args")).toArray()) {
        // Non-string entries are skipped rather than failing the whole message.
        if (value.isString())
            arguments.append(value.toString());
    }
    return classifyArguments(arguments, object.value(QStringLiteral("cwd")).toString());
}
