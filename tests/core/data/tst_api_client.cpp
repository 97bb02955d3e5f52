/*
 * Exercises ApiClient against a ScriptedServer, whose httplib server each slot scripts with the
 * routes it needs, and drives the client's coroutines to completion with await. Data-driven slots
 * pair a _data method with a body through QFETCH. The cases cover base URL joining, error bodies
 * mapped to ApiException status and detail, and malformed success bodies raised as JsonReadError.
 * They also cover token renewal on 401, uploads, downloads that replace files only when complete,
 * and encoding of path and query values. The helpers answer, apiError and renewTo are shared by
 * all slots, and m_dir holds settings files and download targets for the whole test object.
 */
#include "data/api_client.h"
#include "data/api_exception.h"
#include "data/json_read_error.h"
#include "state/settings.h"
#include "support/await.h"
#include "support/memory_secure_store.h"
#include "support/scripted_server.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotimer.h>

using namespace std::chrono_literals;

namespace {

// A minimal parseable article with id "a1", null in every optional field and an empty topics list.
// Slots reuse it as a list element and as a single article. With its closing brace cut off, it is
// the base of the upload reply that appends a duplicate field.
const std::string kArticle =
    "{\"id\":\"a1\",\"filename\":\"paper.pdf\",\"title\":null,\"status\":\"queued\","
    "\"error\":null,\"created_at\":1,\"converted_at\":null,\"progress\":null,"
    "\"publisher\":null,\"journal\":null,\"topics\":[],\"cover_at\":null,"
    "\"reading_state\":null,\"csl\":null,\"csl_incomplete\":true,\"translation\":null}";

// Sets the status and body together; the type defaults to JSON, so handlers pass one only for HTML
// or PDF bodies.
void answer(httplib::Response& res, int status, const std::string& body,
            const std::string& type = "application/json") {
    res.status = status;
    res.set_content(body, type);
}

// Awaits the task and returns the ApiException it throws. Any other exception propagates and fails
// the slot, and a task that finishes normally reaches qFatal, which aborts the whole run.
template <typename T> ApiException apiError(QCoro::Task<T>&& task) {
    try {
        await(std::move(task));
    } catch (const ApiException& error) {
        return error;
    }
    qFatal("no ApiException raised");
}

// A renewal the test controls: counts its calls and hands out a new token.
QCoro::Task<bool> renewTo(ApiClient* client, int* calls, bool succeed) {
    ++*calls;
    // Setting the token before returning is what makes the repeated request carry "Bearer fresh";
    // when succeed is false the token stays as it was.
    if (succeed)
        client->setToken(QStringLiteral("fresh"));
    co_return succeed;
}

QString readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

// m_dir lives as long as the test object, so files written there persist across slots and rows;
// slots that reuse a name remove or overwrite it first.
class TestApiClient : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

private Q_SLOTS:
    void basePathWithOrWithoutSlash_data() {
        QTest::addColumn<QString>("base");
        QTest::newRow("with slash") << "/api/";
        QTest::newRow("without slash") << "/api";
    }
    void basePathWithOrWithoutSlash() {
        QFETCH(QString, base);
        ScriptedServer server;
        // Answers 401 unless the bearer token is exactly "tok", so a successful list also proves
        // that the constructor's token is sent.
        server.http().Get("/api/articles", [](const httplib::Request& req, httplib::Response& res) {
            answer(res, req.get_header_value("authorization") == "Bearer tok" ? 200 : 401,
                   "[" + kArticle + "]");
        });
        ApiClient client(server.baseUrl(base), "tok");
        const auto articles = await(client.listArticles());
        QCOMPARE(articles.size(), 1);
        QCOMPARE(articles.at(0).id, QStringLiteral("a1"));
    }

    // The expected detail is the server's string "detail" when there is one; otherwise it is
    // "server_error_" plus the status. For example, an HTML 500 gives server_error_500 and an
    // object detail on 422 gives server_error_422.
    void errorBodies_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("detail");
        QTest::newRow("html 500") << 500 << "<html><body>Internal error</body></html>"
                                  << "server_error_500";
        QTest::newRow("422 with a string detail") << 422 << "{\"detail\":\"invalid_email\"}"
                                                  << "invalid_email";
        QTest::newRow("422 with an object detail") << 422 << "{\"detail\":{\"field\":\"x\"}}"
                                                   << "server_error_422";
        QTest::newRow("404 code") << 404 << "{\"detail\":\"article_not_found\"}"
                                  << "article_not_found";
        QTest::newRow("empty 400") << 400 << ""
                                   << "server_error_400";
    }
    void errorBodies() {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QString, detail);
        ScriptedServer server;
        const std::string text = body.toStdString();
        server.http().Get("/articles/a1", [&](const httplib::Request&, httplib::Response& res) {
            // The content type is chosen by the first character, so only the HTML row is labelled
            // text/html.
            answer(res, status, text, text.starts_with("<") ? "text/html" : "application/json");
        });
        ApiClient client(server.baseUrl(), "tok");
        const auto error = apiError(client.getArticle("a1"));
        QCOMPARE(error.status(), std::optional<int>(status));
        QCOMPARE(error.detail(), detail);
        // For the 404 row the expected text is "ApiException(404, article_not_found)".
        QCOMPARE(error.toString(), QStringLiteral("ApiException(%1, %2)").arg(status).arg(detail));
    }

    // Each row answers 200 with a body that is not a list of articles; the client must raise
    // JsonReadError, not ApiException, so shape failures stay apart from server-reported errors.
    void wrongShapesAreNotApiErrors_data() {
        QTest::addColumn<QString>("body");
        QTest::newRow("object instead of list") << "{\"articles\":[]}";
        QTest::newRow("list of numbers") << "[1,2]";
        QTest::newRow("not json") << "<html>";
        QTest::newRow("empty body") << "";
    }
    void wrongShapesAreNotApiErrors() {
        QFETCH(QString, body);
        ScriptedServer server;
        const std::string text = body.toStdString();
        server.http().Get("/articles", [&](const httplib::Request&, httplib::Response& res) {
            answer(res, 200, text);
        });
        ApiClient client(server.baseUrl(), "tok");
        QVERIFY_THROWS_EXCEPTION(JsonReadError, await(client.listArticles()));
    }

    // Both rows send no body at all. Unlike the empty-body row for listArticles, deleteArticle
    // must finish without a JsonReadError.
    void emptySuccessIsNothing_data() {
        QTest::addColumn<int>("status");
        QTest::newRow("200") << 200;
        QTest::newRow("204") << 204;
    }
    void emptySuccessIsNothing() {
        QFETCH(int, status);
        ScriptedServer server;
        server.http().Delete("/articles/a1", [&](const httplib::Request&, httplib::Response& res) {
            res.status = status;
        });
        ApiClient client(server.baseUrl(), "tok");
        await(client.deleteArticle("a1"));
        QCOMPARE(server.requests().at(0).method, std::string("DELETE"));
    }

    // expectedRequests counts what the server sees. Accepted: a stale 401, one renewal, then a
    // fresh 200. Still refused: the fresh retry also gets 401, the client must not renew again,
    // and the 401 surfaces. Impossible: renewTo returns false, so there is no retry.
    void renewalRepeatsOnce_data() {
        QTest::addColumn<bool>("renewed");
        QTest::addColumn<int>("secondStatus");
        QTest::addColumn<int>("expectedRequests");
        QTest::newRow("renewed, then accepted") << true << 200 << 2;
        QTest::newRow("renewed, still refused") << true << 401 << 2;
        QTest::newRow("renewal impossible") << false << 200 << 1;
    }
    void renewalRepeatsOnce() {
        QFETCH(bool, renewed);
        QFETCH(int, secondStatus);
        QFETCH(int, expectedRequests);
        ScriptedServer server;
        server.http().Put("/articles/a1/progress",
                          [&](const httplib::Request& req, httplib::Response& res) {
                              // Any request without the fresh token is refused, so the first
                              // request, sent with "stale", always gets 401.
                              if (req.get_header_value("authorization") != "Bearer fresh")
                                  return answer(res, 401, "{\"detail\":\"invalid_token\"}");
                              if (secondStatus == 401)
                                  return answer(res, 401, "{\"detail\":\"invalid_token\"}");
                              // Echoing the body means the returned Progress equals the one sent
                              // only if every field survives the round trip.
                              answer(res, 200, req.body); // echoes what was stored
                          });
        ApiClient client(server.baseUrl(), "stale");
        int calls = 0;
        // The client awaits the task this hook returns; client and calls are captured by reference
        // and outlive every await in this slot.
        client.onUnauthorized = [&client, &calls, renewed]() {
            return renewTo(&client, &calls, renewed);
        };
        Progress progress{3, 14, 0.25, 1000};
        if (renewed && secondStatus == 200) {
            QCOMPARE(await(client.putProgress("a1", progress)), progress);
        } else {
            const auto error = apiError(client.putProgress("a1", progress));
            QCOMPARE(error.status(), std::optional<int>(401));
            QCOMPARE(error.detail(), QStringLiteral("invalid_token"));
        }
        QCOMPARE(calls, 1);
        const auto seen = server.requests(expectedRequests);
        QCOMPARE(int(seen.size()), expectedRequests);
        if (expectedRequests == 2) {
            // The retry must resend the identical body; substr(0, 16) keeps only
            // "application/json", so a charset suffix does not matter.
            QCOMPARE(seen.at(1).body, seen.at(0).body); // the same body is sent again
            QCOMPARE(seen.at(1).contentType.substr(0, 16), std::string("application/json"));
        }
    }

    // Both requests hit 401 with the stale token. The refresh handler sleeps 50ms, so the second
    // 401 arrives while the first renewal is still running, and the test expects a single POST to
    // /auth/refresh to serve both.
    void simultaneous401sShareOneRenewal() {
        ScriptedServer server;
        // Atomic because httplib runs handlers on server threads while the test thread reads the
        // count.
        std::atomic<int> refreshCalls = 0;
        server.http().Post("/auth/refresh", [&](const httplib::Request&, httplib::Response& res) {
            ++refreshCalls;
            std::this_thread::sleep_for(50ms);
            answer(res, 200, "{\"access_token\":\"fresh\",\"refresh_token\":\"r2\"}");
        });
        // The pattern matches both a1 and a2 but always answers kArticle, so the second result's
        // id is also "a1".
        server.http().Get(R"(/articles/(\w+))",
                          [](const httplib::Request& req, httplib::Response& res) {
                              if (req.get_header_value("authorization") != "Bearer fresh")
                                  return answer(res, 401, "{\"detail\":\"invalid_token\"}");
                              answer(res, 200, kArticle);
                          });
        QSettings prefs(m_dir.filePath("prefs.ini"), QSettings::IniFormat);
        MemorySecureStore secure;
        // The client comes from AppSettings because the test expects that client to renew through
        // /auth/refresh and to save the new refresh token in the MemorySecureStore, which the last
        // check reads back.
        auto settings = await(AppSettings::load(&prefs, &secure));
        await(settings->setServer(server.baseUrl(), "stale", QStringLiteral("r1")));
        auto client = settings->apiClient();
        // Both tasks are created before either is awaited, so their 401s overlap.
        auto first = client->getArticle("a1");
        auto second = client->getArticle("a2");
        QCOMPARE(await(std::move(first)).id, QStringLiteral("a1"));
        QCOMPARE(await(std::move(second)).id, QStringLiteral("a1"));
        QCOMPARE(refreshCalls.load(), 1);
        QCOMPARE(client->token(), QStringLiteral("fresh"));
        QCOMPARE(secure.values.value("refresh_token"), QStringLiteral("r2"));
    }

    // The first row stops the server before the call, so the connection is refused. The second
    // keeps the server, whose handler sleeps 500ms, well past limits that are all 100ms.
    void unreachable_data() {
        QTest::addColumn<bool>("slow");
        QTest::newRow("connection refused") << false;
        QTest::newRow("no answer within the limit") << true;
    }
    void unreachable() {
        QFETCH(bool, slow);
        ScriptedServer server;
        server.http().Get("/articles", [](const httplib::Request&, httplib::Response& res) {
            std::this_thread::sleep_for(500ms);
            answer(res, 200, "[]");
        });
        const QUrl url = server.baseUrl();
        if (!slow)
            server.stop();
        ApiClient client(url, "tok", ApiClientLimits{100ms, 100ms, 100ms});
        const auto error = apiError(client.listArticles());
        // An offline error carries no HTTP status, only the detail server_offline.
        QVERIFY(!error.status());
        QCOMPARE(error.detail(), QStringLiteral("server_offline"));
        const QString target = m_dir.filePath("never.pdf");
        QCOMPARE(apiError(client.downloadTo("/articles", target)).detail(),
                 QStringLiteral("server_offline"));
        // A failed download must leave no ".part" file beside the target.
        QVERIFY(!QFile::exists(target + ".part"));
    }

    void annotationIdIsEncoded() {
        ScriptedServer server;
        // The pre-routing handler answers every request before route matching, and returning
        // Handled skips routing. The check therefore sees the raw target, where the id's slash
        // must be %2F and its space %20.
        server.http().set_pre_routing_handler(
            [](const httplib::Request& req, httplib::Response& res) {
                // The raw target must carry the slash of the id as %2F.
                answer(res, req.target == "/annotations/highlight/a%2Fb%20c" ? 200 : 404,
                       "{\"id\":\"a/b c\"}");
                return httplib::Server::HandlerResponse::Handled;
            });
        ApiClient client(server.baseUrl(), "tok");
        const auto stored = await(client.putAnnotation("highlight", "a/b c", {{"id", "a/b c"}}));
        QCOMPARE(stored.value("id").toString(), QStringLiteral("a/b c"));
    }

    void listAnnotationsAndSearchQueries() {
        ScriptedServer server;
        // rev is built by appending "7" to the since parameter, so listAnnotations(4) must send
        // since=4 to get rev 47 back.
        server.http().Get("/annotations", [](const httplib::Request& req, httplib::Response& res) {
            answer(res, 200,
                   "{\"items\":[{\"id\":\"h1\",\"kind\":\"highlight\"}],\"rev\":" +
                       req.get_param_value("since") + "7}");
        });
        server.http().Get("/search", [](const httplib::Request& req, httplib::Response& res) {
            // The "&" and spaces in q must be encoded to arrive intact, sources joined by commas
            // and page sent as "2"; any mismatch gets 400 and so an ApiException.
            const bool ok = req.get_param_value("q") == "deep learning & more" &&
                            req.get_param_value("sources") == "openalex,arxiv" &&
                            req.get_param_value("page") == "2";
            answer(res, ok ? 200 : 400,
                   "{\"results\":[{\"title\":null,\"authors\":[\"A\"],\"year\":2021,"
                   "\"sources\":[\"arxiv\"]}],\"failed\":[\"crossref\"]}");
        });
        ApiClient client(server.baseUrl(), "tok");
        const auto changes = await(client.listAnnotations(4));
        QCOMPARE(changes.rev, 47);
        QCOMPARE(changes.items.at(0).value("kind").toString(), QStringLiteral("highlight"));
        const auto page = await(client.search("deep learning & more", {"openalex", "arxiv"}, 2));
        // A null title reads as an empty QString, and the year comes back as an optional holding
        // 2021.
        QCOMPARE(page.results.at(0).title, QString());
        QCOMPARE(page.results.at(0).year, std::optional<qint64>(2021));
        QCOMPARE(page.failed, QStringList({"crossref"}));
    }

    // The staged file's name differs from the display name passed to upload. The server must see
    // the display name, with its quotes backslash-escaped, as the multipart filename, the bytes
    // unchanged and the type application/octet-stream.
    void uploadStreamsTheStagedFile() {
        ScriptedServer server;
        std::string receivedName, receivedBytes, receivedType;
        // The handler writes the captured strings on a server thread, and the test reads them
        // after upload returns; the mutex orders the two.
        std::mutex mutex;
        server.http().Post("/articles", [&](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            if (!req.has_file("file"))
                return answer(res, 400, "{\"detail\":\"file_not_pdf\"}");
            const auto file = req.get_file_value("file");
            receivedName = file.filename;
            receivedBytes = file.content;
            receivedType = file.content_type;
            answer(res, 200, kArticle.substr(0, kArticle.size() - 1) + ",\"duplicate\":false}");
        });
        const QString staged = m_dir.filePath("abc__paper.pdf");
        QByteArray bytes("%PDF-1.4\n");
        // Appends 0 to 19999, one per line: 20+270+3600+45000+60000 = 108890 bytes, plus the
        // 9-byte header, for 108899 in all.
        for (int i = 0; i < 20000; ++i)
            bytes += QByteArray::number(i) + '\n';
        QFile file(staged);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        ApiClient client(server.baseUrl(), "tok");
        const auto article =
            await(client.upload(staged, QString::fromUtf8("Relatório \"final\".pdf")));
        QCOMPARE(article.id, QStringLiteral("a1"));
        std::lock_guard lock(mutex);
        QCOMPARE(QByteArray::fromStdString(receivedBytes), bytes);
        QCOMPARE(QString::fromStdString(receivedName),
                 QString::fromUtf8("Relatório \\\"final\\\".pdf"));
        QCOMPARE(receivedType, std::string("application/octet-stream"));
    }

    // A 413 with a JSON detail must surface as an ApiException carrying that status and detail.
    void uploadRefused() {
        ScriptedServer server;
        server.http().Post("/articles", [](const httplib::Request&, httplib::Response& res) {
            answer(res, 413, "{\"detail\":\"file_too_large\"}");
        });
        const QString staged = m_dir.filePath("big.pdf");
        QFile file(staged);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("%PDF");
        file.close();
        ApiClient client(server.baseUrl(), "tok");
        const auto error = apiError(client.upload(staged, "big.pdf"));
        QCOMPARE(error.status(), std::optional<int>(413));
        QCOMPARE(error.detail(), QStringLiteral("file_too_large"));
    }

    void downloadReplacesOnlyWhenComplete_data() {
        QTest::addColumn<QString>("mode");
        QTest::newRow("complete") << "complete";
        QTest::newRow("cut off midway") << "cut";
        QTest::newRow("error status") << "404";
    }
    void downloadReplacesOnlyWhenComplete() {
        QFETCH(QString, mode);
        ScriptedServer server;
        // 300000 bytes are streamed in chunks of at most 16384; the "cut" mode stops once offset
        // reaches 150000, short of the declared length.
        const std::string payload(300000, 'x');
        const std::string how = mode.toStdString();
        server.http().Get("/articles/a1/pdf", [&](const httplib::Request&, httplib::Response& res) {
            if (how == "404")
                return answer(res, 404, "{\"detail\":\"article_not_found\"}");
            res.set_content_provider(
                payload.size(), "application/pdf",
                [&](size_t offset, size_t, httplib::DataSink& sink) {
                    if (how == "cut" && offset >= payload.size() / 2)
                        return false; // the server closes the connection midway
                    const size_t n = std::min<size_t>(16384, payload.size() - offset);
                    sink.write(payload.data() + offset, n);
                    return true;
                });
        });
        const QString target = m_dir.filePath("original.pdf");
        // Removed first because m_dir persists across rows; then "old" is written so that a failed
        // download can be shown to leave it untouched.
        QFile::remove(target);
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
        old.close();
        ApiClient client(server.baseUrl(), "tok");
        if (mode == "complete") {
            await(client.downloadTo("/articles/a1/pdf", target));
            QCOMPARE(readFile(target).size(), qsizetype(payload.size()));
        } else {
            const auto error = apiError(client.downloadTo("/articles/a1/pdf", target));
            if (mode == "cut")
                QVERIFY(error.isOffline());
            else
                QCOMPARE(error.detail(), QStringLiteral("article_not_found"));
            QCOMPARE(readFile(target), QStringLiteral("old"));
        }
        QVERIFY(!QFile::exists(target + ".part"));
    }

    void exportReturnsBytes() {
        ScriptedServer server;
        server.http().Get(
            R"(/works/(.+)/export)", [](const httplib::Request& req, httplib::Response& res) {
                // The id "w/1" must reach the path as w%2F1, and true must be sent as comments=1.
                const bool ok = req.target.starts_with("/works/w%2F1/export") &&
                                req.get_param_value("comments") == "1" &&
                                req.get_param_value("format") == "pdf";
                // The length 11 is given explicitly, so the trailing non-text byte is kept; the
                // comparison is on raw bytes.
                answer(res, ok ? 200 : 400, ok ? std::string("%PDF-bytes\xff", 11) : "{}",
                       "application/pdf");
            });
        ApiClient client(server.baseUrl(), "tok");
        QCOMPARE(await(client.exportWork("w/1", true, "pdf")), QByteArray("%PDF-bytes\xff", 11));
    }
};

// Runs the tests with a QCoreApplication, which is enough for the coroutines and timers used here.
QTEST_GUILESS_MAIN(TestApiClient)
#include "tst_api_client.moc"
