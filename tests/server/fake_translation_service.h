#pragma once

// Stand-in for an online translation service (DeepL, LibreTranslate) on 127.0.0.1: reads each
// POST with its JSON body, answers from a script of fixed answers first and then through a
// function of the request, and records what it was sent. It runs on the test's thread, so it
// serves while a test waits for the server.

#include "support/test_paths.h"

#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <optional>

class FakeTranslationService : public QObject {
public:
    struct Answer {
        int status = 200;
        QByteArray contentType = "application/json";
        QByteArray body;
        // Never answers (the connection stays open).
        bool hang = false;
        // Closes the connection without a word.
        bool drop = false;
    };
    struct Request {
        QByteArray path;
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QJsonObject body;
    };
    using Responder = std::function<Answer(const Request&)>;

    explicit FakeTranslationService(Responder normal) : m_normal(std::move(normal)) {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QObject::destroyed, this,
                        [this, socket] { m_buffers.remove(socket); });
            }
        });
    }
    ~FakeTranslationService() override {
        for (QTcpSocket* socket : m_server.findChildren<QTcpSocket*>()) {
            socket->disconnect(this);
        }
    }
    FakeTranslationService(const FakeTranslationService&) = delete;
    FakeTranslationService& operator=(const FakeTranslationService&) = delete;

    // A recorded answer body from the shared test data.
    static QByteArray recording(const QString& relative) {
        QFile f((testpaths::sharedTestData() + QStringLiteral("/search/")) + relative);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    [[nodiscard]] QString base() const {
        return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
    }
    // Answers given before the normal ones, one per request.
    void script(QList<Answer> answers) { m_script = std::move(answers); }
    // An answer given to every request until cleared.
    void always(std::optional<Answer> answer) { m_always = std::move(answer); }
    [[nodiscard]] const QList<Request>& requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }

private:
    void read(QTcpSocket* socket) {
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        while (true) {
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            if (end < 0) {
                return;
            }
            Request request;
            const QList<QByteArray> lines = buffer.left(end).split('\n');
            request.path = lines.value(0).trimmed().split(' ').value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0) {
                    request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                           lines[i].mid(colon + 1).trimmed());
                }
            }
            const qsizetype length = request.headers.value("content-length").toLongLong();
            if (buffer.size() < end + 4 + length) {
                return; // the body is still on its way
            }
            request.body = QJsonDocument::fromJson(buffer.mid(end + 4, length)).object();
            buffer.remove(0, end + 4 + length);
            m_requests.append(request);
            Answer answer;
            if (!m_script.isEmpty()) {
                answer = m_script.takeFirst();
            } else if (m_always) {
                answer = *m_always;
            } else {
                answer = m_normal(request);
            }
            if (answer.hang) {
                continue;
            }
            if (answer.drop) {
                socket->abort();
                return;
            }
            QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.status) + " Answer\r\n";
            if (!answer.contentType.isEmpty()) {
                out += "Content-Type: " + answer.contentType + "\r\n";
            }
            out += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n\r\n";
            socket->write(out + answer.body);
        }
    }

    QTcpServer m_server;
    Responder m_normal;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    QList<Answer> m_script;
    std::optional<Answer> m_always;
    QList<Request> m_requests;
};
