// The whole way of a translation made offline: the real sorvel-server in development mode
// translates a converted article with Apertium, and the client's ArticleTranslation reads the
// file the server wrote and maps every sentence-aligned anchor there and back unchanged.
#include "reading/article_content.h"
#include "reading/translation.h"
#include "server/server_test_http.h"
#include "support/server_process.h"
#include "support/test_paths.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTest>

namespace {

// Polls GET /articles/<id> every 100 ms until done accepts the answer or 180 s pass, and returns
// the last object read either way, so each caller must check the status itself after the wait, as
// the test does.
QJsonObject waitForArticle(TestHttp& http, const QString& id,
                           const std::function<bool(const QJsonObject&)>& done) {
    QElapsedTimer timer;
    timer.start();
    QJsonObject article;
    while (timer.elapsed() < 180000) {
        article = http.get(QStringLiteral("/articles/") + id).object();
        if (done(article)) {
            break;
        }
        // QTest::qWait keeps processing events while it waits, so the HTTP client can go on
        // working between polls.
        QTest::qWait(100);
    }
    return article;
}

} // namespace

class TestTranslationApertium : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void serverTranslationRoundTripsAnchors();
};

void TestTranslationApertium::serverTranslationRoundTripsAnchors() {
    // Both modes must be present; if either mode file is missing, the whole test is skipped
    // instead of failing.
    for (const char* mode : {"eng-spa", "es-pt_BR"}) {
        if (!QFile::exists(QStringLiteral("/usr/share/apertium/modes/%1.mode").arg(mode))) {
            QSKIP(
                "Apertium with the English-Spanish and Spanish-Portuguese pairs is not installed");
        }
    }
    ServerProcess server({QStringLiteral("--dev")});
    QVERIFY2(server.start(), qPrintable(server.log()));
    TestHttp http(server.baseUrl());
    http.setToken(signUp(http, QStringLiteral("offline@example.org")));
    QFile pdf((testpaths::sharedTestData() + QStringLiteral("/pdfs/zoo-design.pdf")));
    QVERIFY(pdf.open(QIODevice::ReadOnly));
    const HttpReply uploaded = http.upload(pdf.readAll(), QStringLiteral("zoo-design.pdf"));
    QCOMPARE(uploaded.status, 201);
    const QString id = uploaded.object().value("id").toString();
    const QJsonObject article = waitForArticle(http, id, [](const QJsonObject& a) {
        return a.value("status").toString() == QStringLiteral("ready");
    });
    QCOMPARE(article.value("status").toString(), QStringLiteral("ready"));
    // The status check here only covers the request being accepted; the translation itself runs
    // afterwards and is polled for below.
    QCOMPARE(http.post(QStringLiteral("/articles/%1/translation").arg(id)).status, 200);
    // Ends on any status other than queued or translating, so a failed translation stops the wait
    // at once and the QCOMPARE below reports that status instead of waiting out the 180 s.
    const QJsonObject done = waitForArticle(http, id, [](const QJsonObject& a) {
        const QString status = a.value("translation").toObject().value("status").toString();
        return status != QStringLiteral("queued") && status != QStringLiteral("translating");
    });
    QCOMPARE(done.value("translation").toObject().value("status").toString(),
             QStringLiteral("ready"));

    const ArticleContent content =
        ArticleContent::fromJsonData(http.get(QStringLiteral("/articles/%1/content").arg(id)).body);
    const HttpReply file = http.get(QStringLiteral("/articles/%1/translation").arg(id));
    QCOMPARE(file.status, 200);
    const ArticleTranslation translation = ArticleTranslation::fromJsonData(file.body);
    // The translation file carries the converted_at of the conversion it was made from, and it
    // must match the article that was read once it became ready.
    QCOMPARE(translation.convertedAt(),
             std::optional<qint64>(article.value("converted_at").toInteger()));
    QVERIFY(translation.title().has_value());
    // One translated text per content block, so block indices mean the same thing in the article
    // and in its translation.
    QCOMPARE(translation.texts().size(), content.blocks.size());

    int anchors = 0;
    // b is both the index into sentences() and the block index, so every sentence is checked
    // inside its own block: original range to translated range, then back with both values of the
    // last argument.
    for (int b = 0; b < int(translation.sentences().size()); ++b) {
        for (const TranslationSentence& s : translation.sentences()[b]) {
            const Anchor anchor{b, s.originalStart, b, s.originalEnd};
            const Anchor there = translation.toTranslated(anchor);
            QCOMPARE(there, (Anchor{b, s.translatedStart, b, s.translatedEnd}));
            QCOMPARE(translation.toOriginal(there, content, false), anchor);
            QCOMPARE(translation.toOriginal(there, content, true), anchor);
            ++anchors;
        }
    }
    // Requiring more than 10 mapped anchors keeps the loop from passing with nothing in it.
    QVERIFY(anchors > 10);
    // The translated content shows Portuguese text where the article had English.
    const ArticleContent shown = translation.apply(content);
    int changed = 0;
    // Counts blocks whose text differs; the threshold is above 5, not every block, so blocks that
    // keep their text do not fail the test.
    for (int b = 0; b < int(content.blocks.size()); ++b) {
        changed += shown.blocks[b].text != content.blocks[b].text ? 1 : 0;
    }
    QVERIFY(changed > 5);
    http.dropConnections();
}

QTEST_GUILESS_MAIN(TestTranslationApertium)
#include "tst_translation_apertium.moc"
