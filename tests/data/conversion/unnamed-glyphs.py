#!/usr/bin/env python3
"""Writes unnamed-glyphs.pdf: a page of Helvetica text whose ligatures, dashes and curly quotes
come from a Type 3 font with meaningless glyph names at control codes, and no ToUnicode map, so
no name or code tells what they are; only the rendering shows them. Each glyph draws its
characters with Helvetica. Run by make-fixtures.sh; the PDF is committed."""
import sys
import zlib

# Helvetica's advance widths (thousandths of an em) for the characters the glyphs draw.
WIDTHS = {"f": 278, "i": 222, "l": 222, "\x96": 556, "\x97": 1000, "\x93": 333, "\x94": 333}
# The glyphs: code -> (name, Helvetica characters in WinAnsi).
GLYPHS = {1: ("Xqa", "ffi"), 2: ("Xqb", "ff"), 3: ("Xqc", "fi"), 4: ("Xqd", "fl"),
          5: ("Xqe", "\x96"), 6: ("Xqf", "\x97"), 7: ("Xqg", "\x93"), 8: ("Xqh", "\x94")}
LIGATURE = {"ffi": 1, "ff": 2, "fi": 3, "fl": 4, "–": 5, "—": 6, "“": 7, "”": 8}

LINES = [
    "The e{ffi}cient o{ff}icer {fi}nished the {fl}ow report in 2{–}3 weeks {—} a record",
    "for the o{ffi}ce. She called it {“}a quiet di{ff}erence{”} in the {fi}nal {fi}gures,",
    "and the {fi}eld sta{ff} agreed that the {fl}uctuation test was su{ffi}cient.",
    "",
    "Every other word of this page is set in an ordinary font with a proper mapping,",
    "so that only the glyphs above lack characters in the text layer of the file.",
]


def escape(text):
    return text.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")


def line_ops(line):
    ops = []
    rest = line
    while rest:
        start = rest.find("{")
        if start < 0:
            ops.append("/H 11 Tf (%s) Tj" % escape(rest))
            break
        if start > 0:
            ops.append("/H 11 Tf (%s) Tj" % escape(rest[:start]))
        end = rest.index("}", start)
        ops.append("/G 11 Tf <%02x> Tj" % LIGATURE[rest[start + 1:end]])
        rest = rest[end + 1:]
    return " ".join(ops)


def main(out_path):
    objects = []

    def add(body):
        objects.append(body)
        return len(objects)

    helvetica = add(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                    b"/Encoding /WinAnsiEncoding >>")
    procs = {}
    for code, (name, chars) in GLYPHS.items():
        width = sum(WIDTHS[c] for c in chars)
        stream = ("%d 0 d0 BT /H 1000 Tf 0 0 Td (%s) Tj ET" % (width, escape(chars))).encode(
            "latin-1")
        procs[name] = add(b"<< /Length %d >>\nstream\n" % len(stream) + stream +
                          b"\nendstream")
    differences = " ".join("%d /%s" % (code, name) for code, (name, _) in GLYPHS.items())
    widths = " ".join(str(sum(WIDTHS[c] for c in chars)) for _, (_, chars) in
                      sorted(GLYPHS.items()))
    char_procs = " ".join("/%s %d 0 R" % (name, procs[name]) for name, _ in GLYPHS.values())
    type3 = add(("<< /Type /Font /Subtype /Type3 /FontBBox [0 -250 1100 800] "
                 "/FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << %s >> "
                 "/Encoding << /Type /Encoding /Differences [%s] >> /FirstChar 1 "
                 "/LastChar %d /Widths [%s] /Resources << /Font << /H %d 0 R >> >> >>"
                 % (char_procs, differences, len(GLYPHS), widths, helvetica)).encode())
    body = ["BT", "72 720 Td", "14 TL"]
    for line in LINES:
        if line:
            body.append(line_ops(line))
        body.append("T*")
    body.append("ET")
    content = zlib.compress("\n".join(body).encode("latin-1"))
    stream = add(b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(content) + content +
                 b"\nendstream")
    pages_id = len(objects) + 2
    page = add(("<< /Type /Page /Parent %d 0 R /MediaBox [0 0 612 792] /Contents %d 0 R "
                "/Resources << /Font << /H %d 0 R /G %d 0 R >> >> >>"
                % (pages_id, stream, helvetica, type3)).encode())
    add(("<< /Type /Pages /Kids [%d 0 R] /Count 1 >>" % page).encode())
    catalog = add(("<< /Type /Catalog /Pages %d 0 R >>" % pages_id).encode())

    data = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body_bytes in enumerate(objects, start=1):
        offsets.append(len(data))
        data += b"%d 0 obj\n" % number + body_bytes + b"\nendobj\n"
    xref = len(data)
    data += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        data += b"%010d 00000 n \n" % offset
    data += (b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n"
             % (len(objects) + 1, catalog, xref))
    with open(out_path, "wb") as out:
        out.write(data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "unnamed-glyphs.pdf")
