#include "data/curl_http.h"

#include "data/api_exception.h"
#include "data/http_transport.h"
#include "data/json_read_error.h"

#include <QList>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QPointer>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>

#include <qcoro/qcorosignal.h>

#include <curl/curl.h>

#include <exception>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace http {

namespace {

using CurlClock = std::chrono::steady_clock;

constexpr long kCurlBufferSize = 256L * 1024;
constexpr std::size_t kCurlSpareHandles = 16;

// libcurl's process-wide state, set up before the first handle (thread-safe since 7.84).
bool curlReady() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

// The authorities the application trusts, as PEM for libcurl; empty when the application left
// the default (the system's), which is libcurl's own default too.
QByteArray curlAuthorities() {
    QByteArray pem;
    const QList<QSslCertificate> authorities =
        QSslConfiguration::defaultConfiguration().caCertificates();
    for (const QSslCertificate& authority : authorities)
        pem += authority.toPem();
    return pem;
}

} // namespace

// One multi handle, its sockets watched by the event loop and its timer on a QTimer.
class CurlConnections::Engine {
public:
    // One GET under way. Owned by the request's coroutine; known to the engine while added.
    struct Transfer {
        CURL* easy = nullptr; // from the engine's spare handles, or a new one
        curl_slist* headers = nullptr;
        Engine* engine = nullptr; // while the engine is there
        bool added = false;       // the handle is in the multi handle
        std::function<void(QByteArrayView)> sink;
        CurlProgress progress;
        int status = 0; // of the answer being read (informational answers come first)
        QByteArray contentType;
        QByteArray contentEncoding;
        bool headIn = false;        // the final answer's head is complete
        bool leftToManager = false; // a redirect or a compressed answer
        QByteArray body;
        std::exception_ptr failure; // thrown by the sink, or a body too large to keep
        std::optional<CURLcode> result;
        bool closed = false; // the connections went away under it

        Transfer() = default;
        Transfer(const Transfer&) = delete;
        Transfer& operator=(const Transfer&) = delete;
        ~Transfer() {
            if (engine)
                engine->forget(this);
            else
                curl_easy_cleanup(easy);
            curl_slist_free_all(headers);
        }
    };

    explicit Engine(int hostConnections) : m_multi(curlReady() ? curl_multi_init() : nullptr) {
        m_authorities = curlAuthorities();
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer,
                         [this] { act(CURL_SOCKET_TIMEOUT, 0); });
        if (!m_multi)
            return;
        curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &Engine::onSocket);
        curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &Engine::onTimer);
        curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
        curl_multi_setopt(m_multi, CURLMOPT_MAX_HOST_CONNECTIONS, long(hostConnections));
        curl_multi_setopt(m_multi, CURLMOPT_MAXCONNECTS, long(hostConnections));
    }

    ~Engine() {
        // Requests under way see their connections go and end as offline.
        for (Transfer* transfer : std::exchange(m_transfers, {})) {
            if (transfer->added) {
                curl_multi_remove_handle(m_multi, transfer->easy);
                transfer->added = false;
                transfer->closed = true;
                wakeLater(transfer);
            }
            transfer->engine = nullptr;
        }
        if (m_multi)
            curl_multi_cleanup(m_multi);
        for (CURL* easy : m_spare)
            curl_easy_cleanup(easy);
        m_timer.stop();
        m_watches.clear();
    }

    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Sets the transfer up for GET `url` and starts it; false when libcurl refused it.
    bool start(Transfer* transfer, const QByteArray& url, const QByteArray& authorization,
               std::chrono::milliseconds connectLimit) {
        transfer->engine = this;
        m_transfers.insert(transfer);
        if (!m_multi)
            return false;
        // A handle used before keeps its buffers: cheaper than a new one for every file.
        if (!m_spare.empty()) {
            transfer->easy = m_spare.back();
            m_spare.pop_back();
        } else {
            transfer->easy = curl_easy_init();
        }
        CURL* easy = transfer->easy;
        if (!easy)
            return false;
        curl_easy_setopt(easy, CURLOPT_URL, url.constData());
        curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer);
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        // serves() found no proxy for the address: none from the environment either.
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
        // Redirects go to the network access manager, which keeps them to the same origin.
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        // A request waits for a connection that can take it as an HTTP/2 stream rather than
        // opening one more.
        curl_easy_setopt(easy, CURLOPT_PIPEWAIT, url.startsWith("https:") ? 1L : 0L);
        // Reads of the socket as large as the pictures and PDFs they carry.
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kCurlBufferSize);
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(connectLimit.count()));
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Engine::onBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Engine::onHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer);
        if (!m_authorities.isEmpty()) {
            curl_blob blob{m_authorities.data(), size_t(m_authorities.size()), CURL_BLOB_NOCOPY};
            curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
        }
        if (!authorization.isEmpty())
            transfer->headers = curl_slist_append(transfer->headers,
                                                  ("Authorization: " + authorization).constData());
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers);
        if (curl_multi_add_handle(m_multi, easy) != CURLM_OK)
            return false;
        transfer->added = true;
        return true;
    }

    // A transfer going away: its handle leaves the multi handle and is kept for the next one.
    void forget(Transfer* transfer) {
        detach(transfer);
        m_transfers.erase(transfer);
        transfer->engine = nullptr;
        CURL* easy = std::exchange(transfer->easy, nullptr);
        if (!easy)
            return;
        if (m_spare.size() >= kCurlSpareHandles) {
            curl_easy_cleanup(easy);
            return;
        }
        curl_easy_reset(easy);
        m_spare.push_back(easy);
    }

private:
    void detach(Transfer* transfer) {
        if (!transfer->added)
            return;
        curl_multi_remove_handle(m_multi, transfer->easy);
        transfer->added = false;
    }

    struct Watch {
        std::unique_ptr<QSocketNotifier> read;
        std::unique_ptr<QSocketNotifier> write;
    };

    // Noted from inside libcurl; the coroutine of the transfer hears of it once libcurl's call
    // has returned (see act()).
    static void wake(Transfer* transfer) {
        if (transfer->engine)
            transfer->engine->m_woken.emplace_back(&transfer->progress);
    }
    // From the event loop, for an engine going away.
    static void wakeLater(Transfer* transfer) {
        CurlProgress* progress = &transfer->progress;
        QTimer::singleShot(0, progress, [progress] { Q_EMIT progress->changed(); });
    }

    // A notifier the event loop may be emitting just now: disabled at once, deleted later.
    static void retire(std::unique_ptr<QSocketNotifier>& notifier) {
        if (!notifier)
            return;
        notifier->setEnabled(false);
        notifier.release()->deleteLater();
    }

    static int onSocket(CURL*, curl_socket_t socket, int what, void* self, void*) {
        auto* engine = static_cast<Engine*>(self);
        if (what == CURL_POLL_REMOVE) {
            const auto it = engine->m_watches.find(socket);
            if (it != engine->m_watches.end()) {
                retire(it->second.read);
                retire(it->second.write);
                engine->m_watches.erase(it);
            }
            return 0;
        }
        Watch& watch = engine->m_watches[socket];
        const auto want = [engine, socket](std::unique_ptr<QSocketNotifier>& notifier,
                                           QSocketNotifier::Type type, bool on, int flag) {
            if (on && !notifier) {
                notifier = std::make_unique<QSocketNotifier>(qintptr(socket), type);
                QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(),
                                 [engine, socket, flag] { engine->act(socket, flag); });
            }
            if (notifier)
                notifier->setEnabled(on);
        };
        want(watch.read, QSocketNotifier::Read, (what & CURL_POLL_IN) != 0, CURL_CSELECT_IN);
        want(watch.write, QSocketNotifier::Write, (what & CURL_POLL_OUT) != 0, CURL_CSELECT_OUT);
        return 0;
    }

    static int onTimer(CURLM*, long timeoutMs, void* self) {
        auto* engine = static_cast<Engine*>(self);
        if (timeoutMs < 0)
            engine->m_timer.stop();
        else
            engine->m_timer.start(int(timeoutMs));
        return 0;
    }

    static size_t onHeader(char* data, size_t size, size_t count, void* user) {
        auto* transfer = static_cast<Transfer*>(user);
        const size_t length = size * count;
        const QByteArray line = QByteArray(data, qsizetype(length)).trimmed();
        if (line.startsWith("HTTP/")) {
            // The status line of the next answer (after informational ones).
            const QList<QByteArray> words = line.split(' ');
            transfer->status = words.size() > 1 ? words.at(1).toInt() : 0;
            transfer->contentType.clear();
            transfer->contentEncoding.clear();
        } else if (line.isEmpty()) {
            if (transfer->status >= 200 && !transfer->headIn) {
                transfer->headIn = true;
                const bool compressed =
                    !transfer->contentEncoding.isEmpty() && transfer->contentEncoding != "identity";
                transfer->leftToManager =
                    (transfer->status >= 300 && transfer->status < 400) || compressed;
                wake(transfer);
            }
        } else if (const qsizetype colon = line.indexOf(':'); colon > 0) {
            const QByteArray name = line.left(colon).trimmed().toLower();
            if (name == "content-type")
                transfer->contentType = line.mid(colon + 1).trimmed();
            else if (name == "content-encoding")
                transfer->contentEncoding = line.mid(colon + 1).trimmed().toLower();
        }
        return length;
    }

    // Returning less than was given ends the transfer (CURLE_WRITE_ERROR).
    static size_t onBody(char* data, size_t size, size_t count, void* user) {
        auto* transfer = static_cast<Transfer*>(user);
        const size_t length = size * count;
        if (transfer->leftToManager || transfer->failure)
            return 0;
        try {
            const bool success = transfer->status >= 200 && transfer->status < 300;
            if (transfer->sink && success) {
                transfer->sink(QByteArrayView(data, qsizetype(length)));
            } else {
                if (transfer->body.size() + qint64(length) > kMaxBufferedBody)
                    throw JsonReadError(QString(),
                                        QStringLiteral("the answer is larger than 64 MiB"));
                transfer->body.append(data, qsizetype(length));
            }
        } catch (...) {
            transfer->failure = std::current_exception();
            return 0;
        }
        return length;
    }

    void act(curl_socket_t socket, int flags) {
        int running = 0;
        curl_multi_socket_action(m_multi, socket, flags, &running);
        // Ended transfers leave the multi handle here, outside libcurl's calls.
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            const CURLcode result = message->data.result;
            Transfer* transfer = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
            if (!transfer || !m_transfers.contains(transfer) || !transfer->added)
                continue;
            transfer->result = result;
            detach(transfer);
            wake(transfer);
        }
        // The coroutines go on here, outside libcurl's calls. One may start or end transfers,
        // or close the connections: nothing of the engine is used after the first.
        const std::vector<QPointer<CurlProgress>> woken = std::exchange(m_woken, {});
        for (const QPointer<CurlProgress>& progress : woken)
            if (progress)
                Q_EMIT progress->changed();
    }

    CURLM* m_multi;
    QByteArray m_authorities;
    QTimer m_timer;
    std::map<curl_socket_t, Watch> m_watches;
    std::set<Transfer*> m_transfers;
    std::vector<CURL*> m_spare;
    std::vector<QPointer<CurlProgress>> m_woken;
};

CurlConnections::CurlConnections(int hostConnections)
    : m_engine(std::make_unique<Engine>(hostConnections)), m_alive(std::make_shared<bool>(true)) {}

CurlConnections::~CurlConnections() = default;

bool CurlConnections::serves(const QUrl& url) {
    const QString scheme = url.scheme();
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    // The proxies the network access manager would use for this address (the application's,
    // else the system's): only a direct connection goes this way.
    const QList<QNetworkProxy> proxies =
        QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url));
    return proxies.isEmpty() || proxies.first().type() == QNetworkProxy::NoProxy;
}

QCoro::Task<std::optional<GetAnswer>>
CurlConnections::get(QUrl url, QByteArray authorization, std::chrono::milliseconds headLimit,
                     std::chrono::milliseconds bodyLimit,
                     std::function<void(QByteArrayView)> sink) {
    // A header value cannot carry a line break.
    if (authorization.contains('\r') || authorization.contains('\n'))
        co_return std::nullopt;
    const std::weak_ptr<bool> alive = m_alive;
    auto transfer = std::make_unique<Engine::Transfer>();
    transfer->sink = std::move(sink);
    if (!m_engine->start(transfer.get(), url.toEncoded(), authorization, headLimit))
        throw ApiException::offline();

    const auto headDeadline = CurlClock::now() + headLimit;
    std::optional<CurlClock::time_point> bodyDeadline;
    while (!transfer->result) {
        if (alive.expired() || transfer->closed)
            throw ApiException::offline(); // the connections were closed meanwhile
        std::optional<CurlClock::time_point> deadline = headDeadline;
        if (transfer->headIn) {
            if (!bodyDeadline && bodyLimit.count() >= 0)
                bodyDeadline = CurlClock::now() + bodyLimit;
            deadline = bodyDeadline; // none: no limit
        }
        auto left = std::chrono::milliseconds(-1);
        if (deadline) {
            left =
                std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - CurlClock::now());
            if (left.count() <= 0)
                throw ApiException::offline(); // out of time; the transfer ends with it
        }
        co_await qCoro(&transfer->progress, &CurlProgress::changed, left);
    }
    if (transfer->failure)
        std::rethrow_exception(transfer->failure);
    if (transfer->leftToManager)
        co_return std::nullopt;
    // A connection closed inside the head may end the transfer without an error.
    if (*transfer->result != CURLE_OK || !transfer->headIn)
        throw ApiException::offline(); // refused, cut off, failed handshake, not HTTP
    co_return GetAnswer{transfer->status, std::move(transfer->contentType),
                        std::move(transfer->body)};
}

} // namespace http
