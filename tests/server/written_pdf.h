#pragma once

// Small one-page PDFs written by hand for the conversion tests: lines of text in Helvetica
// (F1) or Helvetica-Bold (F2), both in WinAnsiEncoding (text bytes are Windows-1252), a document
// information dictionary, and optionally an XMP packet.

#include <QByteArray>
#include <QList>
#include <QString>

struct PdfLine {
    QByteArray font;
    int size;
    int y;
    QByteArray text;
    int x = 72; // left edge, in points
};

// A PDF text string: a literal for plain ASCII, else UTF-16BE with its byte order mark.
inline QByteArray pdfString(const QString& text) {
    bool ascii = true;
    for (QChar c : text) {
        ascii = ascii && c.unicode() < 0x80;
    }
    if (ascii) {
        QByteArray literal = text.toLatin1();
        literal.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)");
        return "(" + literal + ")";
    }
    QByteArray utf16 = "\xFE\xFF";
    for (QChar c : text) {
        utf16 += char(c.unicode() >> 8);
        utf16 += char(c.unicode() & 0xFF);
    }
    return "<" + utf16.toHex().toUpper() + ">";
}

// `info` holds the entries of the document information dictionary ("/Title (...) /Author
// (...)"); `xmp`, when not empty, becomes the catalog's metadata stream as it is.
inline QByteArray makePdf(const QList<PdfLine>& lines, const QByteArray& info,
                          const QByteArray& xmp = {}) {
    QByteArray content;
    for (const PdfLine& line : lines) {
        QByteArray text = line.text;
        text.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)");
        content += "BT /" + line.font + " " + QByteArray::number(line.size) + " Tf " +
                   QByteArray::number(line.x) + " " + QByteArray::number(line.y) + " Td (" + text +
                   ") Tj ET\n";
    }
    QList<QByteArray> objects = {
        xmp.isEmpty() ? "<< /Type /Catalog /Pages 2 0 R >>"
                      : "<< /Type /Catalog /Pages 2 0 R /Metadata 8 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 4 0 R "
        "/F2 5 0 R >> >> /Contents 6 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding "
        "/WinAnsiEncoding >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content +
            "endstream",
        "<< " + info + " >>"};
    if (!xmp.isEmpty()) {
        objects.append("<< /Type /Metadata /Subtype /XML /Length " +
                       QByteArray::number(xmp.size()) + " >>\nstream\n" + xmp + "\nendstream");
    }
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        offsets << pdf.size();
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype offset : offsets) {
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    }
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) +
           " /Root 1 0 R /Info 7 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}
