// Translation of converted articles by a running sorvel-server through stand-ins for DeepL and
// LibreTranslate that answer in the shapes of the recorded services: the alignment of every
// block of real articles, the language check, abbreviations, the mapping of the services'
// errors, the quotas, a restart in the middle and a reconversion.
#include "server/fake_translation_service.h"
#include "server/server_test_http.h"
#include "support/server_process.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QTest>

namespace {

const QString kDeepLKey = QStringLiteral("dk-7f3a91c2-test");
const QString kLibreKey = QStringLiteral("lt-5b27e0d4-test");

// What the stand-ins make of a sentence: recognisable, with accented and astral characters, so
// that positions in the translated text are checked in UTF-16 code units.
QString fakeTranslation(const QString& text) {
    // The prefix is 7 UTF-16 code units long: "ção" is 3, the two spaces are 1 each, and 𝐱 is a
    // surrogate pair of 2. So "Hi." translates to 10 units, and any range the server counts in
    // code points would be off.
    return QStringLiteral("ção 𝐱 ") + text;
}

// One translation per element of "text", in the same order, so the server can match answers to
// sentences by index. The two trailing false values make this a plain reply; other answers set
// them.
FakeTranslationService::Answer deeplAnswer(const FakeTranslationService::Request& request) {
    QJsonArray translations;
    for (const QJsonValue& text : request.body.value("text").toArray()) {
        translations.append(QJsonObject{{"detected_source_language", "EN"},
                                        {"text", fakeTranslation(text.toString())}});
    }
    // The body is serialised JSON and the status is 200, matching the layout of the scripted error
    // answers in serviceErrorsMapToCodes_data.
    return {200, "application/json",
            QJsonDocument(QJsonObject{{"translations", translations}}).toJson(), false, false};
}

// "q" may be a single string or an array; the answer mirrors that shape, with one translated
// string per input.
FakeTranslationService::Answer libreAnswer(const FakeTranslationService::Request& request) {
    const QJsonValue q = request.body.value("q");
    QJsonValue translated;
    if (q.isArray()) {
        QJsonArray out;
        for (const QJsonValue& text : q.toArray()) {
            out.append(fakeTranslation(text.toString()));
        }
        translated = out;
    } else {
        translated = fakeTranslation(q.toString());
    }
    return {200, "application/json",
            QJsonDocument(QJsonObject{{"translatedText", translated}}).toJson(), false, false};
}

// A small one-page PDF: a title line and lines of running text in Helvetica.
QByteArray writtenPdf(const QByteArray& title, const QList<QByteArray>& lines) {
    // Text goes into PDF literal strings unescaped, so callers pass no parentheses or backslashes.
    // The title is set at 18 pt at (72, 780). Body lines are 11 pt, starting at y 740 and moving
    // down 14 each time: 740, 726, 712, 698.
    QByteArray content = "BT /F1 18 Tf 72 780 Td (" + title + ") Tj ET\n";
    int y = 740;
    for (const QByteArray& line : lines) {
        content += "BT /F1 11 Tf 72 " + QByteArray::number(y) + " Td (" + line + ") Tj ET\n";
        y -= 14;
    }
    // Object numbers follow list position, 1 to 6. The references inside the strings (2 0 R pages,
    // 3 page, 4 font, 5 contents, 6 info) depend on this order. /Length is the exact byte size of
    // the stream.
    const QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 4 0 "
        "R >> >> /Contents 5 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content +
            "endstream",
        "<< /Title (" + title + ") >>"};
    QByteArray pdf = "%PDF-1.4\n";
    // The cross-reference table needs the byte offset of each "N 0 obj" line, so each offset is
    // recorded before its object is appended.
    QList<qsizetype> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        offsets << pdf.size();
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    // Six objects give "0 7": entry 0 is the free head of the list. Each entry is 10 zero-padded
    // digits plus 10 more bytes, 20 bytes in all, the fixed width the xref format requires.
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype offset : offsets) {
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    }
    // startxref holds the byte offset of the "xref" keyword. /Info points to object 6, so the
    // title also appears in the document information.
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) +
           " /Root 1 0 R /Info 6 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

// English running text, different for each `seed` (so that every upload is a new article).
QByteArray englishPdf(const QByteArray& seed) {
    // The seed appears in both the title and the first line. serviceErrorsMapToCodes passes the
    // data tag, so each row uploads different text.
    return writtenPdf("Notes on " + seed,
                      {"The river flows quietly past the old mill near " + seed + ".",
                       "We measured the water level every morning for two weeks.",
                       "The results show that the level rises after heavy rain."});
}

// Polls every 50 ms until done() accepts the article or timeoutMs passes. On timeout it returns
// the last article it read, so the caller's status comparison shows the real state instead of an
// empty object.
QJsonObject waitFor(TestHttp& http, const QString& id,
                    const std::function<bool(const QJsonObject&)>& done, int timeoutMs = 90000) {
    QElapsedTimer timer;
    timer.start();
    QJsonObject article;
    while (timer.elapsed() < timeoutMs) {
        article = http.get(QStringLiteral("/articles/") + id).object();
        if (done(article)) {
            return article;
        }
        QTest::qWait(50);
    }
    return article;
}

// Stops on any status other than queued or converting, error included. Callers check which one it
// is.
QJsonObject converted(TestHttp& http, const QString& id) {
    return waitFor(http, id, [](const QJsonObject& a) {
        const QString status = a.value("status").toString();
        return status != "queued" && status != "converting";
    });
}

// Gives an empty string when the article has no translation object.
QString translationStatus(const QJsonObject& article) {
    return article.value("translation").toObject().value("status").toString();
}

// Stops on any translation status other than queued or translating, such as ready, error, none or
// same_language. An empty status also ends the wait at once.
QJsonObject translated(TestHttp& http, const QString& id) {
    return waitFor(http, id, [](const QJsonObject& a) {
        const QString status = translationStatus(a);
        return status != "queued" && status != "translating";
    });
}

// U+FEFF is not white space to QChar::isSpace. Counting it here lets it sit in the gaps between
// sentences, like spaces do.
bool isSpace(QChar c) {
    return c.isSpace() || c == QChar(0xFEFF);
}

} // namespace

class TestServerTranslation : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void alignmentOfRealArticles_data();
    void alignmentOfRealArticles();
    void deeplRequestsCarryKeyTargetAndManyTexts();
    void portugueseArticleIsSameLanguage();
    void abbreviationsAndDecimalsDoNotSplit();
    void serviceErrorsMapToCodes_data();
    void serviceErrorsMapToCodes();
    // Needs zoo-design.pdf translated by alignmentOfRealArticles first.
    void reconversionResetsTranslation();
    // Stops and restarts the shared m_server, so every slot after it talks to the new process.
    void restartDuringTranslationResumes();
    void libreTranslateAnswersAligned();
    void quotasAndSizeLimit();
    void notConfiguredIsRefused();

private:
    // Returns the new id once conversion has ended, or an empty string when the upload did not
    // answer 201.
    QString upload(TestHttp& http, const QByteArray& pdf, const QString& name);
    // Writes the settings and starts the server; the QVERIFY failures return only from this
    // helper.
    void startServer(ServerProcess& server, const QJsonObject& settings);

    // Records every request the shared server sends; one slot scripts its answers and others read
    // what it recorded.
    std::unique_ptr<FakeTranslationService> m_deepl;
    std::unique_ptr<ServerProcess> m_server;
    std::unique_ptr<TestHttp> m_http;
    // Filled in initTestCase, keyed by the shared PDF's file name.
    QHash<QString, QString> m_ids; // shared PDF → article id
};

void TestServerTranslation::startServer(ServerProcess& server, const QJsonObject& settings) {
    QFile file(server.dataDir() + QStringLiteral("/settings.json"));
    // Truncate replaces earlier settings, so a restart with new limits does not keep old keys.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(settings).toJson());
    file.close();
    QVERIFY2(server.start(), qPrintable(server.log()));
}

QString TestServerTranslation::upload(TestHttp& http, const QByteArray& pdf, const QString& name) {
    const HttpReply reply = http.upload(pdf, name);
    // The id is returned whatever the conversion result was; callers check it or the status later.
    if (reply.status != 201) {
        return {};
    }
    const QString id = reply.object().value("id").toString();
    converted(http, id);
    return id;
}

// Two conversion workers convert the uploads in parallel. Two retries 0.05 s apart let the "busy
// (429) twice" row succeed on its third try in a fraction of a second. The 3-second request
// timeout bounds how long each call to the service can take.
void TestServerTranslation::initTestCase() {
    m_deepl = std::make_unique<FakeTranslationService>(deeplAnswer);
    m_server = std::make_unique<ServerProcess>(QStringList{QStringLiteral("--dev")});
    startServer(*m_server, {{"translation_engine", "deepl"},
                            {"deepl_base_url", m_deepl->base()},
                            {"deepl_api_key", kDeepLKey},
                            {"conversion_workers", 2},
                            {"translation_retries", 2},
                            {"translation_retry_delay_seconds", 0.05},
                            {"translation_request_timeout_seconds", 3}});
    m_http = std::make_unique<TestHttp>(m_server->baseUrl());
    m_http->setToken(signUp(*m_http, QStringLiteral("reader@example.org")));
    // All six are uploaded before any wait, so their conversions overlap.
    for (const QString name : {"flexmix-intro.pdf", "sandwich.pdf", "Rcpp-attributes.pdf",
                               "MVT_Rnews.pdf", "zoo-design.pdf", "abntex2-modelo-artigo.pdf"}) {
        const HttpReply reply = m_http->upload(sharedPdf(name), name);
        QCOMPARE(reply.status, 201);
        m_ids.insert(name, reply.object().value("id").toString());
    }
    // Every shared article must convert to "ready" before any translation test runs.
    for (const QString& id : m_ids) {
        QCOMPARE(converted(*m_http, id).value("status").toString(), QStringLiteral("ready"));
    }
}

// abntex2-modelo-artigo.pdf is left out here because it is Portuguese;
// portugueseArticleIsSameLanguage covers it.
void TestServerTranslation::alignmentOfRealArticles_data() {
    QTest::addColumn<QString>("file");
    QTest::newRow("18 pages, figures and equations") << "flexmix-intro.pdf";
    QTest::newRow("one column, figures") << "sandwich.pdf";
    QTest::newRow("two columns, code listings") << "Rcpp-attributes.pdf";
    QTest::newRow("matrices in equations") << "MVT_Rnews.pdf";
    QTest::newRow("very short") << "zoo-design.pdf";
}

// For every block: sentences in order, not overlapping, inside both texts, covering every
// character of the original that is not white space; each translated range holds what the
// service answered for its original range; between them, the original's own white space.
void TestServerTranslation::alignmentOfRealArticles() {
    // The POST answers 200 at once with the article, its translation queued or already running.
    QFETCH(QString, file);
    const QString id = m_ids.value(file);
    const HttpReply request = m_http->post(QStringLiteral("/articles/%1/translation").arg(id));
    QCOMPARE(request.status, 200);
    QVERIFY(QStringList({"queued", "translating"}).contains(translationStatus(request.object())));
    const QJsonObject article = translated(*m_http, id);
    QCOMPARE(translationStatus(article), QStringLiteral("ready"));
    // translated_at is in milliseconds: a time in seconds would be far below 1.6e12.
    QVERIFY(article.value("translation").toObject().value("translated_at").toDouble() > 1.6e12);

    const QJsonObject content =
        m_http->get(QStringLiteral("/articles/%1/content").arg(id)).object();
    const HttpReply reply = m_http->get(QStringLiteral("/articles/%1/translation").arg(id));
    QCOMPARE(reply.status, 200);
    const QJsonObject translation = reply.object();
    // The translation names the conversion it was made from.
    QCOMPARE(translation.value("converted_at").toInteger(),
             article.value("converted_at").toInteger());
    // The title is sent as one text, so it comes back as exactly one fake translation.
    QCOMPARE(translation.value("title").toString(),
             fakeTranslation(content.value("title").toString()));
    const QJsonArray blocks = content.value("blocks").toArray();
    const QJsonArray out = translation.value("blocks").toArray();
    // The translation has one element per content block, at the same index.
    QCOMPARE(out.size(), blocks.size());
    int sentenceCount = 0;
    for (qsizetype b = 0; b < blocks.size(); ++b) {
        const QJsonObject block = blocks[b].toObject();
        const QJsonObject element = out[b].toObject();
        QVERIFY(element.contains("text") && element.value("sentences").isArray());
        const QString kind = block.value("type").toString();
        const QJsonArray sentences = element.value("sentences").toArray();
        // Figures, tables, equations and code are not translated: their text is null and they have
        // no sentences.
        if (QStringList({"figure", "table", "equation", "code"}).contains(kind)) {
            QVERIFY2(element.value("text").isNull() && sentences.isEmpty(), qPrintable(kind));
            continue;
        }
        const QString original = block.value("text").toString();
        const QString text = element.value("text").toString();
        QVERIFY2(element.value("text").isString(), qPrintable(QString::number(b)));
        int originalAt = 0;
        int translatedAt = 0;
        QString separators;
        for (const QJsonValue& value : sentences) {
            const QJsonArray s = value.toArray();
            QCOMPARE(s.size(), 4);
            // Each sentence is [os, oe, ts, te]: half-open ranges in the original and in the
            // translated text, in UTF-16 code units.
            const int os = s[0].toInt(), oe = s[1].toInt(), ts = s[2].toInt(), te = s[3].toInt();
            // os < oe means no empty sentence, and originalAt <= os keeps sentences in order with
            // no overlap. The translated side allows ts == te.
            QVERIFY2(originalAt <= os && os < oe && oe <= original.size(),
                     qPrintable(QStringLiteral("block %1: %2..%3").arg(b).arg(os).arg(oe)));
            QVERIFY(translatedAt <= ts && ts <= te && te <= text.size());
            // Nothing but white space between sentences, and the same in both texts.
            const QString gap = original.mid(originalAt, os - originalAt);
            for (QChar c : gap) {
                QVERIFY2(isSpace(c),
                         qPrintable(QStringLiteral("block %1 leaves out '%2'")
                                        .arg(b)
                                        .arg(original.mid(originalAt, os - originalAt))));
            }
            QCOMPARE(text.mid(translatedAt, ts - translatedAt), gap);
            QCOMPARE(text.mid(ts, te - ts), fakeTranslation(original.mid(os, oe - os)));
            // Sentences are trimmed: their first and last characters are not white space, so all
            // white space falls in the gaps.
            QVERIFY(!isSpace(original[os]) && !isSpace(original[oe - 1]));
            originalAt = oe;
            translatedAt = te;
            ++sentenceCount;
        }
        // What follows the last sentence may only be white space, and it is copied unchanged to
        // the translated text.
        for (QChar c : original.mid(originalAt)) {
            QVERIFY(isSpace(c));
        }
        QCOMPARE(text.mid(translatedAt), original.mid(originalAt));
    }
    // Counted over the whole article, so an article that yields almost no sentences fails.
    QVERIFY(sentenceCount > 5);
}

// Reads the requests recorded while alignmentOfRealArticles ran; none are made by this slot
// itself.
void TestServerTranslation::deeplRequestsCarryKeyTargetAndManyTexts() {
    const QList<FakeTranslationService::Request>& requests = m_deepl->requests();
    QVERIFY(!requests.isEmpty());
    int most = 0;
    for (const FakeTranslationService::Request& request : requests) {
        QCOMPARE(request.path, QByteArray("/v2/translate"));
        QCOMPARE(request.headers.value("authorization"), "DeepL-Auth-Key " + kDeepLKey.toUtf8());
        QCOMPARE(request.body.value("target_lang").toString(), QStringLiteral("PT-BR"));
        const int texts = int(request.body.value("text").toArray().size());
        // Between 1 and 50 texts per request; a largest batch above 10 shows that sentences are
        // batched rather than sent one by one.
        QVERIFY(texts >= 1 && texts <= 50);
        most = std::max(most, texts);
    }
    QVERIFY(most > 10);
    // The key is never written to the log, nor given to the account.
    QVERIFY(!m_server->log().contains(kDeepLKey));
    const HttpReply me = m_http->get(QStringLiteral("/me"));
    QVERIFY(!me.body.contains(kDeepLKey.toUtf8()));
    // Five articles have been translated for this account by now, well over 1000 characters.
    QVERIFY(me.object().value("translation_used_chars").toInteger() > 1000);
}

void TestServerTranslation::portugueseArticleIsSameLanguage() {
    const qint64 usedBefore =
        m_http->get(QStringLiteral("/me")).object().value("translation_used_chars").toInteger();
    const int requestsBefore = int(m_deepl->requests().size());
    const QString id = m_ids.value("abntex2-modelo-artigo.pdf");
    QCOMPARE(m_http->post(QStringLiteral("/articles/%1/translation").arg(id)).status, 200);
    const QJsonObject article = translated(*m_http, id);
    QCOMPARE(translationStatus(article), QStringLiteral("same_language"));
    QCOMPARE(m_http->get(QStringLiteral("/articles/%1/translation").arg(id)).status, 404);
    QCOMPARE(m_deepl->requests().size(), requestsBefore);
    QCOMPARE(
        m_http->get(QStringLiteral("/me")).object().value("translation_used_chars").toInteger(),
        usedBefore);
    // Asking again changes nothing.
    QCOMPARE(translationStatus(
                 m_http->post(QStringLiteral("/articles/%1/translation").arg(id)).object()),
             QStringLiteral("same_language"));
}

// The lines wrap in the middle of sentences, so the extractor joins them into one block. Only a
// sentence end that is not an abbreviation or a decimal may split it: e.g., et al., Fig. 2, 3.14,
// i.e. before a capital letter, Sect. 3 and Dr. all stay inside their sentences.
void TestServerTranslation::abbreviationsAndDecimalsDoNotSplit() {
    const QString id = upload(
        *m_http,
        writtenPdf("Mixture models",
                   {"Finite mixtures, e.g. Gaussian ones, are fitted as in Smith et al. 2004 and",
                    "shown in Fig. 2 with a mean of 3.14 units and a spread of 0.5 units. The",
                    "fitted model, i.e. The one with two components, is described in Sect. 3",
                    "of this paper. It is compared with the model of Dr. Jones on page 4."}),
        QStringLiteral("mixtures.pdf"));
    QVERIFY(!id.isEmpty());
    QCOMPARE(m_http->post(QStringLiteral("/articles/%1/translation").arg(id)).status, 200);
    QCOMPARE(translationStatus(translated(*m_http, id)), QStringLiteral("ready"));
    const QJsonArray blocks = m_http->get(QStringLiteral("/articles/%1/content").arg(id))
                                  .object()
                                  .value("blocks")
                                  .toArray();
    const QJsonArray out = m_http->get(QStringLiteral("/articles/%1/translation").arg(id))
                               .object()
                               .value("blocks")
                               .toArray();
    QStringList found;
    for (qsizetype b = 0; b < blocks.size(); ++b) {
        const QString original = blocks[b].toObject().value("text").toString();
        // Only the block holding "e.g." is looked at; the three expected sentences must all come
        // from it.
        if (!original.contains(QStringLiteral("e.g."))) {
            continue;
        }
        for (const QJsonValue& s : out[b].toObject().value("sentences").toArray()) {
            const QJsonArray range = s.toArray();
            found << original.mid(range[0].toInt(), range[1].toInt() - range[0].toInt());
        }
    }
    // Expected sentences: "Finite mixtures … 0.5 units.", "The fitted model, i.e. The one … of
    // this paper." and "It is compared … Dr. Jones on page 4.".
    QVERIFY2(found.size() == 3, qPrintable(found.join(QStringLiteral(" | "))));
    QVERIFY(found[0].endsWith(QStringLiteral("0.5 units.")));
    QVERIFY(found[1].startsWith(QStringLiteral("The fitted model, i.e. The one")));
    QVERIFY(found[1].endsWith(QStringLiteral("of this paper.")));
    QVERIFY(found[2].endsWith(QStringLiteral("Dr. Jones on page 4.")));
}

// When "always" is true, the first answer is given to every request. Otherwise the list is played
// once, in order, and later requests get the normal deeplAnswer reply.
void TestServerTranslation::serviceErrorsMapToCodes_data() {
    using Answer = FakeTranslationService::Answer;
    QTest::addColumn<QList<Answer>>("script");
    QTest::addColumn<bool>("always");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("error");
    // Recorded replies from the service, loaded by file name; the 403 body is empty.
    const QByteArray refused =
        FakeTranslationService::recording("deepl/error_403_translate_empty_body_2024-07.txt");
    const QByteArray quota =
        FakeTranslationService::recording("deepl/error_456_quota_exceeded_issue2394_2024-12.json");
    // The expected error texts are the messages the server gives to the reader, in Portuguese.
    QTest::newRow("refused key: 403 with an empty body")
        << QList<Answer>{{403, {}, refused, false, false}} << true << "error"
        << "Chave do DeepL inválida no servidor";
    QTest::newRow("service quota used up: 456")
        << QList<Answer>{{456, "application/json", quota, false, false}} << true << "error"
        << "Limite do serviço de tradução atingido — tente no próximo mês";
    // Two 429 answers followed by the normal reply, with translation_retries 2: the first try and
    // one retry are refused, the second retry succeeds, and no error remains.
    QTest::newRow("busy (429) twice, then answers")
        << QList<Answer>{{429, "application/json", R"({"message":"Too many requests"})", false,
                          false},
                         {429, "application/json", R"({"message":"Too many requests"})", false,
                          false}}
        << false << "ready"
        << "";
    QTest::newRow("server error every time")
        << QList<Answer>{{503, "text/html", "<html>down</html>", false, false}} << true << "error"
        << "Serviço de tradução indisponível — tente de novo mais tarde";
    // Status 0 with the last flag set: the connection is dropped with no reply. The server maps
    // this to the same "unavailable" message as a 503.
    QTest::newRow("unreachable: connections dropped")
        << QList<Answer>{{0, {}, {}, false, true}} << true << "error"
        << "Serviço de tradução indisponível — tente de novo mais tarde";
}

void TestServerTranslation::serviceErrorsMapToCodes() {
    QFETCH(QList<FakeTranslationService::Answer>, script);
    QFETCH(bool, always);
    QFETCH(QString, status);
    QFETCH(QString, error);
    const QString id =
        upload(*m_http, englishPdf(QTest::currentDataTag()), QStringLiteral("e.pdf"));
    QVERIFY(!id.isEmpty());
    if (always) {
        m_deepl->always(script.first());
    } else {
        m_deepl->script(script);
    }
    const HttpReply reply = m_http->post(QStringLiteral("/articles/%1/translation").arg(id));
    QCOMPARE(reply.status, 200);
    const QJsonObject article = translated(*m_http, id);
    m_deepl->always(std::nullopt);
    m_deepl->script({});
    const QJsonObject info = article.value("translation").toObject();
    QCOMPARE(info.value("status").toString(), status);
    if (status == QStringLiteral("error")) {
        QCOMPARE(info.value("error").toString(), error);
        // A failed translation leaves translated_at null, and GET on the translation answers
        // translation_not_found.
        QVERIFY(info.value("translated_at").isNull());
        QCOMPARE(m_http->get(QStringLiteral("/articles/%1/translation").arg(id)).detail(),
                 QStringLiteral("translation_not_found"));
        // A failed translation can be asked for again.
        const QString again = translationStatus(
            m_http->post(QStringLiteral("/articles/%1/translation").arg(id)).object());
        QVERIFY2(again == QStringLiteral("queued") || again == QStringLiteral("translating"),
                 qPrintable(again));
        QCOMPARE(translationStatus(translated(*m_http, id)), QStringLiteral("ready"));
    } else {
        QCOMPARE(m_http->get(QStringLiteral("/articles/%1/translation").arg(id)).status, 200);
    }
    // The key stays out of the log even when the service rejects it or fails.
    QVERIFY(!m_server->log().contains(kDeepLKey));
}

// Reconversion drops the translation at once: the POST reply already shows "none" and GET answers
// 404, before the new conversion ends.
void TestServerTranslation::reconversionResetsTranslation() {
    const QString id = m_ids.value("zoo-design.pdf");
    QCOMPARE(translationStatus(m_http->get(QStringLiteral("/articles/") + id).object()),
             QStringLiteral("ready"));
    const HttpReply reply = m_http->post(QStringLiteral("/articles/%1/reconvert").arg(id));
    QCOMPARE(reply.status, 200);
    QCOMPARE(translationStatus(reply.object()), QStringLiteral("none"));
    QCOMPARE(m_http->get(QStringLiteral("/articles/%1/translation").arg(id)).status, 404);
    const QJsonObject article = converted(*m_http, id);
    QCOMPARE(article.value("status").toString(), QStringLiteral("ready"));
    QCOMPARE(translationStatus(article), QStringLiteral("none"));
    // The new conversion can be translated again, and the file names it.
    QCOMPARE(m_http->post(QStringLiteral("/articles/%1/translation").arg(id)).status, 200);
    QCOMPARE(translationStatus(translated(*m_http, id)), QStringLiteral("ready"));
    // The new translation carries the converted_at of the new conversion, not the earlier one.
    QCOMPARE(m_http->get(QStringLiteral("/articles/%1/translation").arg(id))
                 .object()
                 .value("converted_at")
                 .toInteger(),
             article.value("converted_at").toInteger());
}

void TestServerTranslation::restartDuringTranslationResumes() {
    const QString id = upload(*m_http, englishPdf("restart"), QStringLiteral("r.pdf"));
    QVERIFY(!id.isEmpty());
    // Every request gets this answer; with the fourth field set, the translation stays in
    // "translating" long enough for the server to be stopped in the middle of it.
    m_deepl->always(FakeTranslationService::Answer{200, {}, {}, true, false});
    QCOMPARE(m_http->post(QStringLiteral("/articles/%1/translation").arg(id)).status, 200);
    const QJsonObject during = waitFor(*m_http, id, [](const QJsonObject& a) {
        return translationStatus(a) == QStringLiteral("translating");
    });
    QCOMPARE(translationStatus(during), QStringLiteral("translating"));
    // Client connections are dropped before the server stops and starts again.
    m_http->dropConnections();
    m_server->stop();
    // The normal answers are restored before the restart, so the resumed translation can finish.
    m_deepl->always(std::nullopt);
    QVERIFY2(m_server->start(), qPrintable(m_server->log()));
    // The restarted server's base URL is read again and given to the client.
    m_http->setBase(m_server->baseUrl());
    // The translation was already running when the server stopped, and it reaches "ready" with no
    // new POST: the server resumes it on start.
    const QJsonObject after = translated(*m_http, id);
    QCOMPARE(translationStatus(after), QStringLiteral("ready"));
    QCOMPARE(m_http->get(QStringLiteral("/articles/%1/translation").arg(id)).status, 200);
}

void TestServerTranslation::libreTranslateAnswersAligned() {
    FakeTranslationService libre(libreAnswer);
    ServerProcess server({QStringLiteral("--dev")});
    startServer(server, {{"translation_engine", "libretranslate"},
                         {"libretranslate_url", libre.base()},
                         {"libretranslate_api_key", kLibreKey}});
    TestHttp http(server.baseUrl());
    http.setToken(signUp(http, QStringLiteral("libre@example.org")));
    const QString id = upload(http, sharedPdf("sandwich.pdf"), QStringLiteral("sandwich.pdf"));
    QVERIFY(!id.isEmpty());
    QCOMPARE(http.post(QStringLiteral("/articles/%1/translation").arg(id)).status, 200);
    QCOMPARE(translationStatus(translated(http, id)), QStringLiteral("ready"));
    QVERIFY(!libre.requests().isEmpty());
    // Each request goes to /translate with an array in "q", source "en", target "pt", and the key
    // in the body rather than in a header.
    for (const FakeTranslationService::Request& request : libre.requests()) {
        QCOMPARE(request.path, QByteArray("/translate"));
        QVERIFY(request.body.value("q").isArray());
        QCOMPARE(request.body.value("target").toString(), QStringLiteral("pt"));
        QCOMPARE(request.body.value("source").toString(), QStringLiteral("en"));
        QCOMPARE(request.body.value("api_key").toString(), kLibreKey);
    }
    const QJsonArray blocks =
        http.get(QStringLiteral("/articles/%1/content").arg(id)).object().value("blocks").toArray();
    const QJsonArray out = http.get(QStringLiteral("/articles/%1/translation").arg(id))
                               .object()
                               .value("blocks")
                               .toArray();
    QCOMPARE(out.size(), blocks.size());
    int checked = 0;
    for (qsizetype b = 0; b < blocks.size(); ++b) {
        const QString original = blocks[b].toObject().value("text").toString();
        const QString text = out[b].toObject().value("text").toString();
        for (const QJsonValue& s : out[b].toObject().value("sentences").toArray()) {
            const QJsonArray r = s.toArray();
            // The same range check as alignmentOfRealArticles, applied to every sentence of the
            // LibreTranslate translation.
            QCOMPARE(text.mid(r[2].toInt(), r[3].toInt() - r[2].toInt()),
                     fakeTranslation(original.mid(r[0].toInt(), r[1].toInt() - r[0].toInt())));
            ++checked;
        }
    }
    QVERIFY(checked > 20);
    // A refused key ends the translation with its own message.
    libre.always(FakeTranslationService::Answer{403, "application/json",
                                                R"({"error":"Invalid API key"})", false, false});
    const QString second = upload(http, englishPdf("libre"), QStringLiteral("l.pdf"));
    QCOMPARE(http.post(QStringLiteral("/articles/%1/translation").arg(second)).status, 200);
    // The test expects the message text given at this line for the refused key.
    QCOMPARE(translated(http, second).value("translation").toObject().value("error").toString(),
             QStringLiteral("Chave do DeepL inválida no servidor"));
    QVERIFY(!server.log().contains(kLibreKey));
    // The client's connections are dropped before the local server is destroyed.
    http.dropConnections();
}

// The account's monthly characters, the server's monthly budget and the size of one article:
// the first translation measures what an article of this size costs, then the server starts
// again with limits just around it.
void TestServerTranslation::quotasAndSizeLimit() {
    // A server of its own, so its usage counts start at zero and the limits can be changed between
    // restarts.
    FakeTranslationService deepl(deeplAnswer);
    ServerProcess server({QStringLiteral("--dev")});
    const QJsonObject base{{"translation_engine", "deepl"},
                           {"deepl_base_url", deepl.base()},
                           {"deepl_api_key", kDeepLKey}};
    startServer(server, base);
    TestHttp alice(server.baseUrl());
    alice.setToken(signUp(alice, QStringLiteral("alice@example.org")));
    TestHttp bob(server.baseUrl());
    bob.setToken(signUp(bob, QStringLiteral("bob@example.org")));
    // "first", "again" and "third" are all five characters long, so the three small articles cost
    // the same number of characters; flexmix-intro.pdf is far longer.
    const QString first = upload(alice, englishPdf("first"), QStringLiteral("1.pdf"));
    const QString second = upload(alice, englishPdf("again"), QStringLiteral("2.pdf"));
    const QString third = upload(bob, englishPdf("third"), QStringLiteral("3.pdf"));
    const QString large = upload(bob, sharedPdf("flexmix-intro.pdf"), QStringLiteral("f.pdf"));
    QVERIFY(!first.isEmpty() && !second.isEmpty() && !third.isEmpty() && !large.isEmpty());
    QCOMPARE(alice.post(QStringLiteral("/articles/%1/translation").arg(first)).status, 200);
    QCOMPARE(translationStatus(translated(alice, first)), QStringLiteral("ready"));
    const qint64 cost =
        alice.get(QStringLiteral("/me")).object().value("translation_used_chars").toInteger();
    // The cost measured for one small article, used below to set the limits just around it.
    QVERIFY(cost > 100 && cost < 400);

    alice.dropConnections();
    bob.dropConnections();
    server.stop();
    // Example with cost 200: the quota is 210 and the budget is 300. Alice has used 200, so her
    // next 200 would exceed 210. Bob's own quota allows 200, but the server's total would reach
    // 400 > 300, so the global budget refuses him. The long article exceeds 5000 characters.
    QJsonObject limits = base;
    limits.insert("translation_quota_chars", cost + 10);
    limits.insert("translation_monthly_budget_chars", cost + cost / 2);
    limits.insert("translation_max_chars", 5000);
    startServer(server, limits);
    alice.setBase(server.baseUrl());
    bob.setBase(server.baseUrl());
    QCOMPARE(alice.get(QStringLiteral("/me")).object().value("translation_quota_chars").toInteger(),
             cost + 10);
    struct Case {
        TestHttp* http;
        QString id;
        QString error;
    };
    // The long article is refused for its size, not for Bob's quota or the global budget, so the
    // size check comes first.
    const Case cases[] = {
        {&alice, second, QStringLiteral("Você atingiu seu limite mensal de tradução")},
        {&bob, third,
         QStringLiteral("Traduções pausadas temporariamente por limite global — tente novamente "
                        "mais tarde")},
        {&bob, large, QStringLiteral("Este artigo é longo demais para ser traduzido")}};
    const int requestsBefore = int(deepl.requests().size());
    for (const Case& c : cases) {
        QCOMPARE(c.http->post(QStringLiteral("/articles/%1/translation").arg(c.id)).status, 200);
        const QJsonObject info = translated(*c.http, c.id).value("translation").toObject();
        QCOMPARE(info.value("status").toString(), QStringLiteral("error"));
        QCOMPARE(info.value("error").toString(), c.error);
    }
    // Nothing was sent to the service, nothing more was counted.
    QCOMPARE(deepl.requests().size(), requestsBefore);
    QCOMPARE(alice.get(QStringLiteral("/me")).object().value("translation_used_chars").toInteger(),
             cost);
    // Bob's refused translations add nothing to his usage.
    QCOMPARE(bob.get(QStringLiteral("/me")).object().value("translation_used_chars").toInteger(),
             0);

    // With the account's characters used up, a request is refused at once.
    alice.dropConnections();
    bob.dropConnections();
    server.stop();
    // With the quota equal to what Alice has already used, nothing is left. The POST is refused at
    // once with 429, instead of being queued and failing later as it did with 10 characters left.
    limits.insert("translation_quota_chars", cost);
    startServer(server, limits);
    alice.setBase(server.baseUrl());
    const HttpReply refused = alice.post(QStringLiteral("/articles/%1/translation").arg(second));
    QCOMPARE(refused.status, 429);
    QCOMPARE(refused.detail(), QStringLiteral("translation_user_limit"));
    alice.dropConnections();
}

// "none" is a choice too: it overrides the development default.
void TestServerTranslation::notConfiguredIsRefused() {
    // The settings name "none" explicitly as the translation engine.
    ServerProcess server({QStringLiteral("--dev")});
    startServer(server, {{"translation_engine", "none"}});
    TestHttp http(server.baseUrl());
    http.setToken(signUp(http, QStringLiteral("none@example.org")));
    const QString id = upload(http, englishPdf("none"), QStringLiteral("n.pdf"));
    const HttpReply reply = http.post(QStringLiteral("/articles/%1/translation").arg(id));
    // An unconfigured engine is refused with 503 at request time, and the article's translation
    // status stays "none".
    QCOMPARE(reply.status, 503);
    QCOMPARE(reply.detail(), QStringLiteral("translation_not_configured"));
    QCOMPARE(translationStatus(http.get(QStringLiteral("/articles/") + id).object()),
             QStringLiteral("none"));
    http.dropConnections();
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestServerTranslation)
#include "tst_server_translation.moc"
