// The converted text is the paper's text: glyphs the file leaves without characters are read from
// their fonts, code keeps its lines, a paragraph cut by a page break and its footnote reads
// whole, a reference list gives one block per entry with its DOI whole, the title and authors
// come out as set, and a table of contents is left out. Each case runs the real converter
// (`sorvel-server --convert-pdf`) on a small fixture made with TeX (tests/data/conversion, with
// its sources and the script that made it) or on a shared PDF that shows it.
#include "support/test_paths.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct Converted {
    QJsonArray blocks;
    QJsonObject meta;
};

QString fixture(const QString& name) {
    return testpaths::testData() + QStringLiteral("/conversion/") + name;
}

QString sharedPdf(const QString& name) {
    return testpaths::sharedTestData() + QStringLiteral("/pdfs/") + name;
}

QString textOf(const QJsonValue& block) {
    return block.toObject().value(QStringLiteral("text")).toString();
}

QString typeOf(const QJsonValue& block) {
    return block.toObject().value(QStringLiteral("type")).toString();
}

// The blocks after the heading "References" up to the next heading.
QJsonArray referenceBlocks(const QJsonArray& blocks) {
    QJsonArray entries;
    bool inside = false;
    for (const QJsonValue& block : blocks) {
        if (typeOf(block) == QStringLiteral("heading")) {
            inside = textOf(block) == QStringLiteral("References");
            continue;
        }
        if (inside) {
            entries.append(block);
        }
    }
    return entries;
}

} // namespace

class TestServerFidelity : public QObject {
    Q_OBJECT

private slots:
    void glyphsWithoutCharactersAreRecovered_data();
    void glyphsWithoutCharactersAreRecovered();
    void codeInAFaceWithoutANameKeepsItsLines();
    void codeInTheTextFaceIsToldByItsLayout();
    void paragraphJoinsAcrossThePageBreakAndItsFootnoteFollows();
    void footnoteWithMathematicsIsTextOnce();
    void referencesAreOneBlockPerEntry_data();
    void referencesAreOneBlockPerEntry();
    void frontMatterKeepsTitleAndSetsMarksApart();
    void tableOfContentsIsLeftOut();

private:
    Converted convert(const QString& pdf, bool ocr = false);

    QTemporaryDir m_dir;
    QHash<QString, Converted> m_converted;
};

// Each PDF is converted once, by the server's converter process, without OCR unless asked.
Converted TestServerFidelity::convert(const QString& pdf, bool ocr) {
    const QString key = pdf + (ocr ? QStringLiteral("+ocr") : QString());
    if (const auto it = m_converted.constFind(key); it != m_converted.constEnd()) {
        return *it;
    }
    const QString out = m_dir.path() + QLatin1Char('/') + QString::number(m_converted.size());
    QDir().mkpath(out);
    QProcess process;
    QStringList arguments{QStringLiteral("--convert-pdf"), pdf, QStringLiteral("--out"), out};
    if (!ocr) {
        arguments << QStringLiteral("--no-ocr");
    }
    process.start(testpaths::serverBinary(), arguments);
    Converted converted;
    if (!process.waitForFinished(120000) || process.exitCode() != 0) {
        qWarning() << process.readAllStandardError();
        return converted;
    }
    QFile content(out + QStringLiteral("/content.json"));
    QFile meta(out + QStringLiteral("/meta.json"));
    if (content.open(QIODevice::ReadOnly) && meta.open(QIODevice::ReadOnly)) {
        converted.blocks = QJsonDocument::fromJson(content.readAll())
                               .object()
                               .value(QStringLiteral("blocks"))
                               .toArray();
        converted.meta = QJsonDocument::fromJson(meta.readAll()).object();
    }
    m_converted.insert(key, converted);
    return converted;
}

void TestServerFidelity::glyphsWithoutCharactersAreRecovered_data() {
    QTest::addColumn<QString>("pdf");
    QTest::addColumn<bool>("ocr");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");
    // Ligatures, dashes and quotes of TeX's bitmap fonts: dvips names the glyphs after their
    // codes ("AB"), Ghostscript too ("a11"); poppler finds no characters for them.
    QTest::newRow("dvips bitmap fonts")
        << fixture(QStringLiteral("type3-ligatures.pdf")) << false
        << QStringList{QStringLiteral("The roundoff error was different in every office"),
                       QStringLiteral("its influence on the fluctuation test was sufficient to "
                                      "affect the final figures of the efficient official"),
                       QStringLiteral("followed for 2–3 months"),
                       QStringLiteral("pages 149–192 of the journal—a difference"),
                       QStringLiteral("is computed at the prompt")}
        << QStringList{QStringLiteral("2{3"), QStringLiteral("Æ"), QStringLiteral("roundo "),
                       QStringLiteral("23 months")};
    QTest::newRow("strucchange (Ghostscript's names)")
        << sharedPdf(QStringLiteral("strucchange-intro.pdf")) << false
        << QStringList{QStringLiteral("(slightly) modified version"),
                       QStringLiteral("generalized fluctuation test framework"),
                       QStringLiteral("standard significance test"), QStringLiteral("“dating”"),
                       QStringLiteral("4 Generalized fluctuation tests")}
        << QStringList{QStringLiteral("modied"), QStringLiteral(" uctuation"),
                       QStringLiteral("signicance")};
    // Glyphs no name or code explains are read from the page as drawn: dashes as long as
    // their glyphs, quotes opening and closing.
    QTest::newRow("glyphs without names, read from the rendering")
        << fixture(QStringLiteral("unnamed-glyphs.pdf")) << true
        << QStringList{QStringLiteral("The efficient officer finished the flow report in 2–3 "
                                      "weeks — a record for the office."),
                       QStringLiteral("She called it “a quiet difference” in the final figures, "
                                      "and the field staff agreed that the fluctuation test was "
                                      "sufficient.")}
        << QStringList{QStringLiteral("e cient"), QStringLiteral("2-3")};
    // Without OCR they are left out, not kept as marks.
    QTest::newRow("glyphs without names, no OCR")
        << fixture(QStringLiteral("unnamed-glyphs.pdf")) << false
        << QStringList{QStringLiteral("Every other word of this page")} << QStringList{};
}

void TestServerFidelity::glyphsWithoutCharactersAreRecovered() {
    QFETCH(QString, pdf);
    QFETCH(bool, ocr);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    if (ocr && QStandardPaths::findExecutable(QStringLiteral("tesseract")).isEmpty()) {
        QFAIL("tesseract is not installed (scripts/deps.sh installs it)");
    }
    const Converted converted = convert(pdf, ocr);
    QVERIFY(!converted.blocks.isEmpty());
    QString all;
    for (const QJsonValue& block : converted.blocks) {
        all += textOf(block) + QLatin1Char('\n');
    }
    // No code point without a character is left in the text.
    for (const QChar c : all) {
        QVERIFY2(c.unicode() < 0xFDD0 || c.unicode() > 0xFDEF, qPrintable(all));
    }
    for (const QString& text : present) {
        QVERIFY2(all.contains(text), qPrintable(text));
    }
    for (const QString& text : absent) {
        QVERIFY2(!all.contains(text), qPrintable(text));
    }
}

// A typewriter face in a bitmap font has no name to tell it by: its glyphs' equal widths do.
void TestServerFidelity::codeInAFaceWithoutANameKeepsItsLines() {
    const Converted converted = convert(fixture(QStringLiteral("type3-ligatures.pdf")));
    QStringList code;
    for (const QJsonValue& block : converted.blocks) {
        if (typeOf(block) == QStringLiteral("code")) {
            code << textOf(block);
        }
    }
    QCOMPARE(code, QStringList{QStringLiteral("> fit <- lm(y ~ x, data = d)\n> summary(fit)")});
    // A reference's "doi:", set apart at the end of a justified line, is no code.
    const Converted rcpp = convert(sharedPdf(QStringLiteral("Rcpp-attributes.pdf")));
    for (const QJsonValue& block : referenceBlocks(rcpp.blocks)) {
        QVERIFY2(typeOf(block) != QStringLiteral("code"), qPrintable(textOf(block)));
    }
}

// Code set in the text face: a prompt, lines set in that do not reflow. A formula set apart
// inside a sentence is no code, and the sentence goes on after it.
void TestServerFidelity::codeInTheTextFaceIsToldByItsLayout() {
    const Converted converted = convert(fixture(QStringLiteral("code-layout.pdf")));
    QStringList code;
    QString prose;
    for (const QJsonValue& block : converted.blocks) {
        if (typeOf(block) == QStringLiteral("code")) {
            code << textOf(block);
        } else {
            prose += textOf(block) + QLatin1Char('\n');
        }
    }
    QCOMPARE(code, (QStringList{QStringLiteral("R> fit <- lm(dist, data = cars)\nR> coef(fit)\n"
                                               "(Intercept) speed\n -17.579095 3.932409"),
                                QStringLiteral("$ R CMD check pkg-3.1.tar.gz"),
                                QStringLiteral("fit2 <- glm(counts, weights = w,\n"
                                               "           family = poisson(),\n"
                                               "           data = trial)")}));
    QVERIFY2(prose.contains(QStringLiteral("The model is written as dist = a + b speed where the "
                                           "intercept is negative")),
             qPrintable(prose));
    QVERIFY(prose.contains(QStringLiteral("\nand the coefficients are printed below the call.")));
    // Two lines of a formula set apart, with equals signs, stay out of code.
    const Converted flexmix = convert(sharedPdf(QStringLiteral("flexmix-intro.pdf")));
    for (const QJsonValue& block : flexmix.blocks) {
        QVERIFY2(typeOf(block) != QStringLiteral("code") ||
                     !textOf(block).contains(QStringLiteral("µ1 = 2")),
                 qPrintable(textOf(block)));
    }
}

void TestServerFidelity::paragraphJoinsAcrossThePageBreakAndItsFootnoteFollows() {
    const Converted converted = convert(fixture(QStringLiteral("structure.pdf")));
    qsizetype paragraph = -1;
    for (qsizetype i = 0; i < converted.blocks.size(); ++i) {
        if (textOf(converted.blocks[i]).contains(QStringLiteral("The procedure"))) {
            paragraph = i;
        }
    }
    QVERIFY(paragraph >= 0 && paragraph + 1 < converted.blocks.size());
    const QString text = textOf(converted.blocks[paragraph]);
    QVERIFY2(text.endsWith(QStringLiteral("goes on after the break until its end here.")),
             qPrintable(text.right(200)));
    QVERIFY(text.contains(QStringLiteral("The procedure¹ is simple.")));
    QVERIFY(!text.contains(QStringLiteral("first described")));
    QCOMPARE(textOf(converted.blocks[paragraph + 1]),
             QStringLiteral("¹It was first described for linear models only."));
    int footnotes = 0;
    for (const QJsonValue& block : converted.blocks) {
        footnotes += textOf(block).contains(QStringLiteral("first described")) ? 1 : 0;
    }
    QCOMPARE(footnotes, 1);
}

// A formula inside a footnote is no display equation: the footnote is one block of text, not
// a picture and a second copy.
void TestServerFidelity::footnoteWithMathematicsIsTextOnce() {
    const Converted converted = convert(fixture(QStringLiteral("footnote-math.pdf")));
    QStringList holding;
    for (const QJsonValue& block : converted.blocks) {
        if (textOf(block).contains(QStringLiteral("for every sample"))) {
            holding << typeOf(block) + QLatin1Char(':') + textOf(block);
        }
    }
    QCOMPARE(holding.size(), 1);
    QVERIFY2(holding[0].startsWith(QStringLiteral("paragraph:¹It is computed as")),
             qPrintable(holding[0]));
}

void TestServerFidelity::referencesAreOneBlockPerEntry_data() {
    QTest::addColumn<QString>("pdf");
    QTest::addColumn<QStringList>("openings");
    QTest::addColumn<QStringList>("whole");
    QTest::newRow("hanging indent")
        << fixture(QStringLiteral("structure.pdf"))
        << QStringList{QStringLiteral("Bates D, Maechler M (2015)."),
                       QStringLiteral("Zeileis A, Leisch F"), QStringLiteral("Chow GC (1960).")}
        << QStringList{QStringLiteral("doi:10.18637/jss.v007.i02.")};
    QTest::newRow("two columns, DOIs split by the line's end")
        << sharedPdf(QStringLiteral("Rcpp-attributes.pdf"))
        << QStringList{QStringLiteral("Eddelbuettel D, François R (2011)."),
                       QStringLiteral("Eddelbuettel D, François R, Allaire J"),
                       QStringLiteral("Maurer J, Wong M (2008)."),
                       QStringLiteral("R Core Team (2021)."),
                       QStringLiteral("Sklyar O"),
                       QStringLiteral("Wickham H")}
        << QStringList{QStringLiteral("doi:10.18637/jss.v040.i08."),
                       QStringLiteral("https://CRAN.R-Project.org/doc/manuals/R-exts.html")};
    QTest::newRow("entries across a page break")
        << sharedPdf(QStringLiteral("sandwich.pdf"))
        << QStringList{QStringLiteral("Andrews DWK (1991)."), QStringLiteral("Andrews DWK (1993)."),
                       QStringLiteral("Andrews DWK, Monahan JC (1992)."),
                       QStringLiteral("Bai J, Perron P (2003).")}
        << QStringList{QStringLiteral("doi:10.2307/2951574."),
                       QStringLiteral("doi:10.1016/s0167-9473(02)00366-3.")};
}

void TestServerFidelity::referencesAreOneBlockPerEntry() {
    QFETCH(QString, pdf);
    QFETCH(QStringList, openings);
    QFETCH(QStringList, whole);
    const QJsonArray entries = referenceBlocks(convert(pdf).blocks);
    QVERIFY(entries.size() >= openings.size());
    // The first entries open with the expected names, in order: none is cut in two.
    for (qsizetype i = 0; i < openings.size(); ++i) {
        QVERIFY2(textOf(entries[i]).startsWith(openings[i]), qPrintable(textOf(entries[i])));
    }
    QString all;
    for (const QJsonValue& entry : entries) {
        QCOMPARE(typeOf(entry), QStringLiteral("paragraph"));
        all += textOf(entry) + QLatin1Char('\n');
    }
    for (const QString& link : whole) {
        QVERIFY2(all.contains(link), qPrintable(link));
    }
}

void TestServerFidelity::frontMatterKeepsTitleAndSetsMarksApart() {
    const Converted structure = convert(fixture(QStringLiteral("structure.pdf")));
    QVERIFY(structure.blocks.size() > 4);
    QCOMPARE(textOf(structure.blocks[0]), QStringLiteral("Fidelity Design"));
    QCOMPARE(typeOf(structure.blocks[0]), QStringLiteral("heading"));
    QStringList front;
    for (qsizetype i = 1; i < 5; ++i) {
        front << textOf(structure.blocks[i]);
    }
    // Authors set side by side stay apart, each with its affiliation's mark as a superscript.
    QVERIFY2(front.contains(QStringLiteral("Ana Souzaᵃ")), qPrintable(front.join(u'|')));
    QVERIFY2(front.contains(QStringLiteral("Jonas Bergᵇ")), qPrintable(front.join(u'|')));

    const Converted rcpp = convert(sharedPdf(QStringLiteral("Rcpp-attributes.pdf")));
    QVERIFY(rcpp.blocks.size() > 2);
    QCOMPARE(textOf(rcpp.blocks[1]),
             QStringLiteral("J.J. Allaireᵃ , Dirk Eddelbuettelᵇ , and Romain Françoisᶜ"));
    QVERIFY(textOf(rcpp.blocks[2]).startsWith(QStringLiteral("ᵃhttps://rstudio.com;")));

    // The title that the running headers repeat; the abstract's dash inside a sentence.
    const Converted zoo = convert(sharedPdf(QStringLiteral("zoo-design.pdf")));
    QVERIFY(zoo.blocks.size() > 4);
    QCOMPARE(textOf(zoo.blocks[0]), QStringLiteral("zoo Design"));
    QCOMPARE(zoo.meta.value(QStringLiteral("title")).toString(), QStringLiteral("zoo Design"));
    bool abstractWhole = false;
    for (const QJsonValue& block : zoo.blocks) {
        QVERIFY2(!textOf(block).startsWith(QStringLiteral("have guided")), "a dash made a list");
        abstractWhole =
            abstractWhole || textOf(block).contains(QStringLiteral("initially – have guided the"));
    }
    QVERIFY(abstractWhole);

    // "Abstract" alone on its line, in a bitmap face whose name says nothing of its weight.
    const Converted strucchange = convert(sharedPdf(QStringLiteral("strucchange-intro.pdf")));
    bool abstractHeading = false;
    for (const QJsonValue& block : strucchange.blocks) {
        if (textOf(block) == QStringLiteral("Abstract")) {
            abstractHeading = typeOf(block) == QStringLiteral("heading");
        }
    }
    QVERIFY(abstractHeading);
}

// The reader makes its own contents from the headings: the printed one, with its dot leaders and
// page numbers, is left out.
void TestServerFidelity::tableOfContentsIsLeftOut() {
    const Converted converted = convert(fixture(QStringLiteral("structure.pdf")));
    QStringList headings;
    for (const QJsonValue& block : converted.blocks) {
        const QString text = textOf(block);
        QVERIFY2(!text.contains(QStringLiteral(". . . .")), qPrintable(text));
        QVERIFY2(text != QStringLiteral("Contents") && text != QStringLiteral("1") &&
                     text != QStringLiteral("2"),
                 qPrintable(text));
        if (typeOf(block) == QStringLiteral("heading")) {
            headings << text;
        }
    }
    QCOMPARE(headings,
             (QStringList{QStringLiteral("Fidelity Design"), QStringLiteral("1 Introduction"),
                          QStringLiteral("1.1 Usage"), QStringLiteral("References")}));
}

QTEST_GUILESS_MAIN(TestServerFidelity)
#include "tst_server_fidelity.moc"
