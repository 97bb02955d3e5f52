#pragma once

#include "data/http_transport.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace http {

// Told when a transfer of CurlConnections got its answer's head or ended; always from the
// event loop, never from inside libcurl.
class CurlProgress : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void changed();
};

// GETs through libcurl's multi interface, driven by the Qt event loop: connections are kept
// alive between requests and, over HTTPS, requests share one connection as HTTP/2 streams when
// the server offers it. The client takes it for HTTPS, where it costs less processor time per
// file than QNetworkAccessManager; over plain HTTP, PlainConnections reads small files faster.
//
// TLS is verified as everywhere in the application: against the authorities of the default
// QSslConfiguration when the application set them (read when the connections are made), else
// the system's. Everything this class does not take stays with QNetworkAccessManager: other
// methods, a configured proxy, redirects (kept to the same origin there), compressed answers.
class CurlConnections {
public:
    // At most `hostConnections` connections to one server (HTTP/1.1; HTTP/2 needs one).
    explicit CurlConnections(int hostConnections = 6);
    ~CurlConnections();
    CurlConnections(const CurlConnections&) = delete;
    CurlConnections& operator=(const CurlConnections&) = delete;

    // Whether a GET of `url` can go this way: http or https, reached without a proxy.
    [[nodiscard]] static bool serves(const QUrl& url);

    // Sends GET `url` with the given authorization header value. Waits at most `headLimit` for
    // the answer's head, then at most `bodyLimit` (negative: no limit) for the body. A 2xx body
    // goes to `sink` piece by piece when one is given (an exception it throws ends the request
    // and reaches the caller); any other body is kept in the answer (at most kMaxBufferedBody,
    // else JsonReadError). Answers nothing when the answer is one to leave to
    // QNetworkAccessManager (a redirect or a compressed answer): nothing of it reached the sink
    // then. Throws the offline ApiException when the connection or the TLS handshake fails, the
    // body is cut off or a limit runs out, and when the connections are closed meanwhile.
    QCoro::Task<std::optional<GetAnswer>> get(QUrl url, QByteArray authorization,
                                              std::chrono::milliseconds headLimit,
                                              std::chrono::milliseconds bodyLimit,
                                              std::function<void(QByteArrayView)> sink = {});

private:
    class Engine;
    std::unique_ptr<Engine> m_engine;
    std::shared_ptr<bool> m_alive;
};

} // namespace http
