// Scanned PDFs read by OCR in a running sorvel-server: the shared scan reads like its text
// layer twin, pages without text or with noise end in an error that says so, a page lying
// on its side is turned upright, an article with more scanned pages than allowed is refused,
// and a broken file still fails as unreadable. Tesseract takes seconds a page, so the
// two-page scan is converted once and the other pages are small and generated here.
#include "server/ocr_words.h"
#include "server/server_test_http.h"
#include "support/server_process.h"
#include "support/test_paths.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTest>

namespace {

using ocr_words::longWords;
using ocr_words::recallAndOrder;

// Reading a scan takes a while on a busy machine.
constexpr int ocrTimeoutMs = 240000;

// A grey picture: one byte a pixel, 0 black.
struct GreyImage {
    // Pixels are stored row by row with width bytes to a row, so pixels holds width*height bytes;
    // a width of 0 is how turnedPage reports a picture it could not make.
    int width = 0;
    int height = 0;
    QByteArray pixels;
};

// A PDF whose pages are nothing but a grey picture each, drawn over the whole page.
QByteArray imagePdf(const QList<GreyImage>& images, double pageWidth, double pageHeight) {
    // Object 1 is the catalog and object 2 the page tree. Each object's number is its index plus
    // one, and the tree stays empty until all the kids are known.
    QList<QByteArray> objects = {"<< /Type /Catalog /Pages 2 0 R >>", QByteArray()};
    QByteArray kids;
    for (const GreyImage& image : images) {
        // Each picture adds three objects: the page at n, its content at n+1 and its image at n+2.
        // The first picture finds 2 objects, so it uses 3, 4 and 5; the second uses 6, 7 and 8.
        const int page = int(objects.size()) + 1;
        // The cm matrix stretches the image's unit square to the whole page, so the picture fills
        // the page whatever its pixel size.
        const QByteArray content = "q " + QByteArray::number(pageWidth) + " 0 0 " +
                                   QByteArray::number(pageHeight) + " 0 0 cm /Im0 Do Q\n";
        // qCompress puts a 4-byte length in front of the zlib data; dropping it leaves the bare
        // stream that /FlateDecode expects.
        const QByteArray packed = qCompress(image.pixels).mid(4); // a zlib stream
        objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + QByteArray::number(pageWidth) +
                       " " + QByteArray::number(pageHeight) + "] /Resources << /XObject << /Im0 " +
                       QByteArray::number(page + 2) + " 0 R >> >> /Contents " +
                       QByteArray::number(page + 1) + " 0 R >>";
        objects << "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content +
                       "endstream";
        objects << "<< /Type /XObject /Subtype /Image /Width " + QByteArray::number(image.width) +
                       " /Height " + QByteArray::number(image.height) +
                       " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode "
                       "/Length " +
                       QByteArray::number(packed.size()) + " >>\nstream\n" + packed + "\nendstream";
        kids += QByteArray::number(page) + " 0 R ";
    }
    // Written after the loop because the kids list needs every page number.
    objects[1] =
        "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(images.size()) + " >>";
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        // Each offset is taken before its object is appended, so it points at that object's "n 0
        // obj" line.
        offsets << pdf.size();
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    // The table has one entry more than there are objects, because entry 0 is the free-list head.
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype offset : offsets) {
        // Ten-digit offsets make each entry 20 bytes: 10 digits, space, 5 digits, space, "n",
        // space and newline.
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    }
    // startxref gives the byte offset of the "xref" keyword recorded above.
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

// A4 page size in PDF points.
constexpr double kA4Width = 595.28;
constexpr double kA4Height = 841.89;

// 124 by 175 pixels, all 255, so entirely white, in roughly the proportions of an A4 page.
GreyImage blankImage() {
    return {124, 175, QByteArray(124 * 175, char(255))};
}

// Grey specks everywhere, the same every run.
GreyImage noiseImage() {
    GreyImage image{300, 424, QByteArray(300 * 424, char(255))};
    // A fixed seed of 30 gives the same specks every run; every white pixel from the constructor
    // is overwritten.
    QRandomGenerator random(30);
    for (char& pixel : image.pixels) {
        pixel = char(random.bounded(256));
    }
    return image;
}

// Page 1 of the shared text PDF rendered at 150 dpi and turned a quarter clockwise.
GreyImage turnedPage() {
    // No output file is named, so pdftoppm writes the grey picture of page 1 to standard output.
    QProcess render;
    render.start(QStringLiteral("pdftoppm"),
                 {QStringLiteral("-r"), QStringLiteral("150"), QStringLiteral("-gray"),
                  QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                  QStringLiteral("1"),
                  (testpaths::sharedTestData() + QStringLiteral("/pdfs/zoo-design.pdf"))});
    // A timeout returns a picture with width 0, which initTestCase rejects.
    if (!render.waitForFinished(30000)) {
        return {};
    }
    const QByteArray pgm = render.readAllStandardOutput();
    // "P5\n<width> <height>\n255\n" and the pixels.
    const QList<QByteArray> header = pgm.left(64).split('\n');
    if (header.size() < 4 || header[0] != "P5") {
        return {};
    }
    const QList<QByteArray> size = header[1].split(' ');
    const int width = size.value(0).toInt();
    const int height = size.value(1).toInt();
    // Pixel data starts after the three header lines and their newlines: for "P5", "1241 1754",
    // "255" that is 2+9+3+3 = 17.
    const qsizetype start = header[0].size() + header[1].size() + header[2].size() + 3;
    // Refuses a size that is not positive or pixel data shorter than width*height bytes.
    if (width <= 0 || height <= 0 || pgm.size() < start + qsizetype(width) * height) {
        return {};
    }
    // Turning swaps the sides: the new width is the old height.
    GreyImage turned{height, width, QByteArray(qsizetype(width) * height, char(255))};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Source pixel (x, y) goes to row x and column height-1-y. Source (0, 0), top left,
            // lands at the end of row 0, top right, which is a clockwise quarter turn.
            turned.pixels[qsizetype(x) * height + (height - 1 - y)] =
                pgm[start + qsizetype(y) * width + x];
        }
    }
    return turned;
}

// The long words of every block, in block order, as longWords picks them.
QStringList contentWords(const QJsonObject& content) {
    QStringList words;
    for (const QJsonValue& block : content.value("blocks").toArray()) {
        words += longWords(block.toObject().value("text").toString());
    }
    return words;
}

// Each heading is reduced to its long words joined by single spaces, so the scan's headings and
// the text layer's headings are compared in the same form.
QStringList headings(const QJsonObject& content) {
    QStringList out;
    for (const QJsonValue& value : content.value("blocks").toArray()) {
        const QJsonObject block = value.toObject();
        if (block.value("type").toString() == QStringLiteral("heading")) {
            out << longWords(block.value("text").toString()).join(QLatin1Char(' '));
        }
    }
    return out;
}

} // namespace

// initTestCase uploads all six files at once, and each slot then waits only for the article it
// needs, so conversions go on while earlier slots wait.
class TestServerOcr : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void scanReadsLikeItsTextLayer();
    void serverLogAndFilesRecordTheOcr();
    void pagesWithoutText_data();
    void pagesWithoutText();
    void pageOnItsSideIsTurnedUpright();
    void unreadableFileStillFails();
    void scanOverThePageLimitIsRefused();

private:
    QJsonObject contentOf(const QString& id);

    std::unique_ptr<ServerProcess> m_server;
    std::unique_ptr<TestHttp> m_http;
    QHash<QString, QString> m_ids; // name → article id
};

// Fails early if tesseract cannot be found on the search path.
void TestServerOcr::initTestCase() {
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("tesseract")).isEmpty(),
             "tesseract is not installed (scripts/deps.sh installs it)");
    m_server = std::make_unique<ServerProcess>(QStringList{QStringLiteral("--dev")});
    // Settings must be written before the server starts: two conversions at a time and a
    // 400-second limit for each.
    QFile settings(m_server->dataDir() + QStringLiteral("/settings.json"));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write(R"({"conversion_workers": 2, "conversion_timeout_seconds": 400})");
    settings.close();
    QVERIFY2(m_server->start(), qPrintable(m_server->log()));
    m_http = std::make_unique<TestHttp>(m_server->baseUrl());
    m_http->setToken(signUp(*m_http, QStringLiteral("scans@example.org")));

    const GreyImage turned = turnedPage();
    QVERIFY(turned.width > 0);
    // The turned page is landscape, A4 height by A4 width, to match the sideways picture whose
    // sides are swapped.
    const QList<std::pair<QString, QByteArray>> uploads = {
        {QStringLiteral("scan"), sharedPdf(QStringLiteral("zoo-design-scan.pdf"))},
        {QStringLiteral("text"), sharedPdf(QStringLiteral("zoo-design.pdf"))},
        {QStringLiteral("turned"), imagePdf({turned}, kA4Height, kA4Width)},
        {QStringLiteral("blank"), imagePdf({blankImage()}, kA4Width, kA4Height)},
        {QStringLiteral("noise"), imagePdf({noiseImage()}, kA4Width, kA4Height)},
        {QStringLiteral("broken"), sharedPdf(QStringLiteral("broken-truncated-coin.pdf"))},
    };
    // Each upload must return 201, and its id is stored under its name for the slots that follow.
    for (const auto& [name, bytes] : uploads) {
        QVERIFY2(!bytes.isEmpty(), qPrintable(name));
        const HttpReply reply = m_http->upload(bytes, name + QStringLiteral(".pdf"));
        QCOMPARE(reply.status, 201);
        m_ids.insert(name, reply.object().value("id").toString());
    }
}

// Waits up to ocrTimeoutMs for the article. Any status other than "ready", or a failed content
// fetch, gives an empty object, which callers test with isEmpty.
QJsonObject TestServerOcr::contentOf(const QString& id) {
    const QJsonObject article = settled(*m_http, id, ocrTimeoutMs);
    if (article.value("status").toString() != QStringLiteral("ready")) {
        qWarning() << article;
        return {};
    }
    const HttpReply reply = m_http->get(QStringLiteral("/articles/%1/content").arg(id));
    return reply.status == 200 ? reply.object() : QJsonObject();
}

void TestServerOcr::scanReadsLikeItsTextLayer() {
    const QJsonObject text = contentOf(m_ids.value(QStringLiteral("text")));
    const QJsonObject scan = contentOf(m_ids.value(QStringLiteral("scan")));
    QVERIFY(!text.isEmpty());
    QVERIFY2(!scan.isEmpty(), qPrintable(m_server->log()));
    const QStringList reference = contentWords(text);
    const QStringList read = contentWords(scan);
    // More than 300 reference words, so the recall and order ratios rest on enough text to mean
    // something.
    QVERIFY(reference.size() > 300);
    const auto [recall, order] = recallAndOrder(reference, read);
    qInfo("OCR against the text layer: %lld words against %lld, recall %.3f, order %.3f",
          qlonglong(read.size()), qlonglong(reference.size()), recall, order);
    QVERIFY2(recall >= 0.95, qPrintable(QString::number(recall)));
    QVERIFY2(order >= 0.95, qPrintable(QString::number(order)));

    // The headings of the text layer are headings of the scan too.
    const QStringList expected = headings(text);
    const QStringList found = headings(scan);
    // At least three headings, so the heading check below cannot pass with nothing to check.
    QVERIFY(expected.size() >= 3);
    for (const QString& heading : expected) {
        QVERIFY2(found.contains(heading), qPrintable(heading + " / " + found.join(" | ")));
    }
}

void TestServerOcr::serverLogAndFilesRecordTheOcr() {
    const QString id = m_ids.value(QStringLiteral("scan"));
    QCOMPARE(settled(*m_http, id, ocrTimeoutMs).value("status").toString(),
             QStringLiteral("ready"));
    const QString log = m_server->log();
    QVERIFY2(log.contains(QStringLiteral("scanned pages are read by OCR (Tesseract, eng+por")),
             qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("OCR read 2 pages in")), qPrintable(log));

    const QString accountId = m_http->get(QStringLiteral("/me")).object().value("id").toString();
    // Files are kept under the data directory, one folder per account and inside it one per
    // article id.
    const QString dir = m_server->dataDir() + QStringLiteral("/files/%1/").arg(accountId);
    QFile record(dir + id + QStringLiteral("/ocr.json"));
    QVERIFY(record.open(QIODevice::ReadOnly));
    const QJsonObject ocr = QJsonDocument::fromJson(record.readAll()).object();
    QCOMPARE(ocr.value("pages").toInt(), 2);
    QCOMPARE(ocr.value("languages").toString(), QStringLiteral("eng+por"));
    // The record must show two pages, both languages and a confidence above 80.
    QVERIFY(ocr.value("confidence").toDouble() > 80);
    // A PDF with a text layer has no such record.
    QVERIFY(
        !QFile::exists(dir + m_ids.value(QStringLiteral("text")) + QStringLiteral("/ocr.json")));
}

// Two kinds of page that hold no text: an all-white one and one of random specks.
void TestServerOcr::pagesWithoutText_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("blank page") << "blank";
    QTest::newRow("page of noise") << "noise";
}

void TestServerOcr::pagesWithoutText() {
    QFETCH(QString, name);
    const QJsonObject article = settled(*m_http, m_ids.value(name), ocrTimeoutMs);
    // Both end in the same error, which says no text could be read even from the scanned pages.
    QCOMPARE(article.value("status").toString(), QStringLiteral("error"));
    QCOMPARE(article.value("error").toString(),
             QStringLiteral("Nenhum texto pôde ser lido no PDF, nem nas páginas escaneadas"));
}

void TestServerOcr::pageOnItsSideIsTurnedUpright() {
    const QJsonObject text = contentOf(m_ids.value(QStringLiteral("text")));
    const QJsonObject turned = contentOf(m_ids.value(QStringLiteral("turned")));
    QVERIFY2(!turned.isEmpty(), qPrintable(m_server->log()));
    QStringList reference;
    for (const QJsonValue& block : text.value("blocks").toArray()) {
        // Only page 1 of the text layer, since the turned article holds nothing but page 1.
        if (block.toObject().value("page").toInt() == 1) {
            reference += longWords(block.toObject().value("text").toString());
        }
    }
    const auto [recall, order] = recallAndOrder(reference, contentWords(turned));
    qInfo("page on its side: recall %.3f, order %.3f", recall, order);
    // Drawn from a 150 dpi picture: a little less sure than the shared scan.
    QVERIFY2(recall >= 0.85, qPrintable(QString::number(recall)));
    QVERIFY2(order >= 0.85, qPrintable(QString::number(order)));
    // The log must show that page 1 was turned upright before it was read.
    QVERIFY2(m_server->log().contains(
                 QStringLiteral("turned upright to be read, without pictures: page 1")),
             qPrintable(m_server->log()));
}

void TestServerOcr::unreadableFileStillFails() {
    const QJsonObject article =
        settled(*m_http, m_ids.value(QStringLiteral("broken")), ocrTimeoutMs);
    // A broken file ends in the error for an unreadable PDF, not in the no-text error.
    QCOMPARE(article.value("status").toString(), QStringLiteral("error"));
    QCOMPARE(article.value("error").toString(), QStringLiteral("Não foi possível ler o PDF"));
}

void TestServerOcr::scanOverThePageLimitIsRefused() {
    // A separate server whose OCR limit is one page, below the shared scan's two pages.
    ServerProcess limited({QStringLiteral("--dev")});
    QFile settings(limited.dataDir() + QStringLiteral("/settings.json"));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write(R"({"ocr_max_pages": 1})");
    settings.close();
    QVERIFY2(limited.start(), qPrintable(limited.log()));
    TestHttp http(limited.baseUrl());
    http.setToken(signUp(http, QStringLiteral("limited@example.org")));
    const HttpReply reply = http.upload(sharedPdf(QStringLiteral("zoo-design-scan.pdf")));
    // The upload itself is accepted; the refusal comes later, during conversion.
    QCOMPARE(reply.status, 201);
    // Refused before any page is read, so at once.
    const QJsonObject article = settled(http, reply.object().value("id").toString(), 20000);
    QCOMPARE(article.value("status").toString(), QStringLiteral("error"));
    QCOMPARE(
        article.value("error").toString(),
        QStringLiteral("O PDF tem mais de 1 páginas escaneadas, o máximo que este servidor lê"));
}

// Test entry point without a GUI application object.
QTEST_GUILESS_MAIN(TestServerOcr)
#include "tst_server_ocr.moc"
