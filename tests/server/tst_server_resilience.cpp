// The server under an operator's hard hand: killed in the middle of uploads it comes back with
// every acknowledged article and nothing half-made; stopped by a signal while converting it
// ends cleanly and the interrupted article converts on the next start.
#include "server/server_test_http.h"
#include "support/server_process.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QTest>

namespace {

void writeSettings(const QString& dataDir, const QByteArray& json) {
    QFile settings(dataDir + QStringLiteral("/settings.json"));
    QVERIFY(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
    settings.write(json);
}

// Waits until no article is queued or converting; the articles as last listed.
QJsonArray settledList(TestHttp& http, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    QJsonArray list;
    while (timer.elapsed() < timeoutMs) {
        list = http.get(QStringLiteral("/articles")).array();
        bool busy = false;
        for (const QJsonValue& article : list) {
            const QString status = article[QStringLiteral("status")].toString();
            busy = busy || status == QStringLiteral("queued") ||
                   status == QStringLiteral("converting");
        }
        if (!busy) {
            return list;
        }
        QTest::qWait(100);
    }
    return list;
}

QStringList entriesOf(const QString& dir) {
    return QDir(dir).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
}

} // namespace

class TestServerResilience : public QObject {
    Q_OBJECT

private slots:
    void killDuringUploadsLosesNothingAndLeavesNoGhost();
    void stopSignalDuringConversionExitsCleanly_data();
    void stopSignalDuringConversionExitsCleanly();
};

void TestServerResilience::killDuringUploadsLosesNothingAndLeavesNoGhost() {
    ServerProcess server({QStringLiteral("--dev")});
    writeSettings(server.dataDir(), R"({"conversion_workers": 1})");
    QVERIFY2(server.start(), qPrintable(server.log()));
    TestHttp http(server.baseUrl());
    http.setToken(signUp(http, QStringLiteral("kill@example.org")));
    QVERIFY(!http.token().isEmpty());
    const QString accountId = http.get(QStringLiteral("/me")).object()["id"].toString();

    // Many uploads at once, each a distinct file of a few megabytes; the server is killed
    // while some are acknowledged and others are still on their way.
    const QByteArray base = sharedPdf(QStringLiteral("zoo-design.pdf"));
    QVERIFY(!base.isEmpty());
    QNetworkAccessManager manager;
    QHash<QNetworkReply*, QByteArray> sent;
    QHash<QString, QByteArray> acknowledged; // id → bytes
    int finished = 0;
    for (int i = 0; i < 24; ++i) {
        // A long comment after the file, then its trailer again so that readers find it.
        const QByteArray pdf = base + "\n% copy " + QByteArray::number(i) + " " +
                               QByteArray(3 * 1024 * 1024, char('a' + i % 26)) + "\n" +
                               base.mid(base.lastIndexOf("startxref"));
        auto* multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QStringLiteral("form-data; name=\"file\"; filename=\"p%1.pdf\"").arg(i));
        part.setBody(pdf);
        multi->append(part);
        QNetworkRequest request(QUrl(server.baseUrl().toString() + QStringLiteral("/articles")));
        request.setRawHeader("Authorization", "Bearer " + http.token().toUtf8());
        QNetworkReply* reply = manager.post(request, multi);
        multi->setParent(reply);
        sent.insert(reply, pdf);
        QObject::connect(reply, &QNetworkReply::finished, reply, [&, reply] {
            ++finished;
            if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 201) {
                const QString id =
                    QJsonDocument::fromJson(reply->readAll()).object()["id"].toString();
                acknowledged.insert(id, sent.value(reply));
            }
        });
    }
    QTRY_VERIFY_WITH_TIMEOUT(acknowledged.size() >= 4, 60000);
    server.kill();
    QTest::qWait(200);
    QVERIFY2(acknowledged.size() < 24, "every upload ended before the kill: nothing was tested");

    // What a crash can leave that the database does not know: a folder of an article.
    const QString files = server.dataDir() + QStringLiteral("/files/") + accountId;
    const QString stray = files + QStringLiteral("/0123456789abcdef0123456789abcdef");
    QVERIFY(QDir().mkpath(stray));
    QFile strayPdf(stray + QStringLiteral("/original.pdf"));
    QVERIFY(strayPdf.open(QIODevice::WriteOnly));
    strayPdf.write(base);
    strayPdf.close();

    writeSettings(server.dataDir(), R"({"conversion_workers": 2})");
    QVERIFY2(server.start(), qPrintable(server.log()));
    http.setBase(server.baseUrl());
    const QJsonArray list = settledList(http, 120000);
    QSet<QString> listed;
    for (const QJsonValue& article : list) {
        const QString id = article[QStringLiteral("id")].toString();
        listed.insert(id);
        QCOMPARE(article[QStringLiteral("status")].toString(), QStringLiteral("ready"));
        const HttpReply pdf = http.get(QStringLiteral("/articles/%1/pdf").arg(id));
        QVERIFY2(pdf.status == 200, qPrintable(id));
        if (acknowledged.contains(id)) {
            QVERIFY2(pdf.body == acknowledged.value(id), qPrintable(id));
        }
    }
    for (const QString& id : acknowledged.keys()) {
        QVERIFY2(listed.contains(id), qPrintable("acknowledged but lost: " + id));
    }
    const QStringList folders = entriesOf(files);
    QCOMPARE(QSet<QString>(folders.begin(), folders.end()), listed);
    // A converter's working folder goes just after its article is ready.
    QTRY_VERIFY2_WITH_TIMEOUT(
        entriesOf(server.dataDir() + QStringLiteral("/tmp")).isEmpty(),
        qPrintable(entriesOf(server.dataDir() + QStringLiteral("/tmp")).join(u' ') + u'\n' +
                   server.log()),
        30000);
    QVERIFY2(server.log().contains(QStringLiteral("stray folders removed")),
             qPrintable(server.log()));
}

void TestServerResilience::stopSignalDuringConversionExitsCleanly_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestServerResilience::stopSignalDuringConversionExitsCleanly() {
    QFETCH(int, signal);
    ServerProcess server({QStringLiteral("--dev")});
    writeSettings(server.dataDir(), R"({"conversion_workers": 1})");
    QVERIFY2(server.start(), qPrintable(server.log()));
    TestHttp http(server.baseUrl());
    http.setToken(signUp(http, QStringLiteral("stop@example.org")));
    // Several articles, so that one is surely converting when the signal comes.
    QStringList ids;
    for (const char* name : {"abntex2-modelo-artigo.pdf", "flexmix-intro.pdf", "sandwich.pdf"}) {
        const HttpReply reply = http.upload(sharedPdf(QString::fromLatin1(name)));
        QCOMPARE(reply.status, 201);
        ids << reply.object()["id"].toString();
    }
    QString converting;
    QElapsedTimer timer;
    timer.start();
    while (converting.isEmpty() && timer.elapsed() < 30000) {
        for (const QJsonValue& article : http.get(QStringLiteral("/articles")).array()) {
            if (article[QStringLiteral("status")].toString() == QStringLiteral("converting")) {
                converting = article[QStringLiteral("id")].toString();
            }
        }
    }
    QVERIFY2(!converting.isEmpty(), "no conversion was seen running");
    http.dropConnections();
    QElapsedTimer stopping;
    stopping.start();
    const int code = server.stopGracefully(20000, signal);
    QVERIFY2(code == 0, qPrintable(server.log()));
    QVERIFY2(stopping.elapsed() < 10000, qPrintable(QString::number(stopping.elapsed())));
    QVERIFY(!server.log().contains(QStringLiteral("terminate called")));

    // The interrupted article was not marked as failed: it converts on the next start.
    QVERIFY2(server.start(), qPrintable(server.log()));
    http.setBase(server.baseUrl());
    const QJsonArray list = settledList(http, 120000);
    QCOMPARE(list.size(), ids.size());
    for (const QJsonValue& article : list) {
        QCOMPARE(article[QStringLiteral("status")].toString(), QStringLiteral("ready"));
    }
}

QTEST_GUILESS_MAIN(TestServerResilience)
#include "tst_server_resilience.moc"
