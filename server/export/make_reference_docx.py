#!/usr/bin/env python3
"""Writes reference.docx, the Word document whose styles the exported works take.

It starts from pandoc's own reference document (so every style pandoc uses is present) and
replaces the styles that shape an exported work: Times New Roman 12 pt, 1.5 line spacing, black
headings, quotations indented 4 cm in 10 pt with single spacing, the citation under each
quotation, the user's comments and the reference list.

    python3 make_reference_docx.py [output]   (default: reference.docx next to this script)
"""
import os
import re
import subprocess
import sys
import zipfile

FONT = '<w:rFonts w:ascii="Times New Roman" w:hAnsi="Times New Roman" w:eastAsia="Times New Roman" w:cs="Times New Roman" />'

STYLES = {
    "Normal": f"""<w:style w:type="paragraph" w:default="1" w:styleId="Normal">
    <w:name w:val="Normal" />
    <w:qFormat />
    <w:rPr>{FONT}<w:color w:val="000000" /><w:sz w:val="24" /><w:szCs w:val="24" /></w:rPr>
  </w:style>""",
    "BodyText": """<w:style w:type="paragraph" w:styleId="BodyText">
    <w:name w:val="Body Text" />
    <w:basedOn w:val="Normal" />
    <w:link w:val="BodyTextChar" />
    <w:pPr><w:spacing w:before="0" w:after="120" w:line="360" w:lineRule="auto" /><w:jc w:val="both" /></w:pPr>
    <w:qFormat />
  </w:style>""",
    "Title": f"""<w:style w:type="paragraph" w:styleId="Title">
    <w:name w:val="Title" />
    <w:basedOn w:val="Normal" />
    <w:next w:val="BodyText" />
    <w:qFormat />
    <w:pPr><w:keepNext /><w:keepLines /><w:spacing w:before="240" w:after="240" /><w:jc w:val="center" /></w:pPr>
    <w:rPr>{FONT}<w:b /><w:bCs /><w:color w:val="000000" /><w:sz w:val="32" /><w:szCs w:val="32" /></w:rPr>
  </w:style>""",
    "Date": """<w:style w:type="paragraph" w:styleId="Date">
    <w:name w:val="Date" />
    <w:basedOn w:val="Normal" />
    <w:next w:val="BodyText" />
    <w:qFormat />
    <w:pPr><w:keepNext /><w:keepLines /><w:spacing w:before="0" w:after="480" /><w:jc w:val="center" /></w:pPr>
  </w:style>""",
    "Heading1": f"""<w:style w:type="paragraph" w:styleId="Heading1">
    <w:name w:val="Heading 1" />
    <w:basedOn w:val="Normal" />
    <w:next w:val="BodyText" />
    <w:uiPriority w:val="9" />
    <w:qFormat />
    <w:pPr><w:keepNext /><w:keepLines /><w:spacing w:before="480" w:after="240" /><w:outlineLvl w:val="0" /></w:pPr>
    <w:rPr>{FONT}<w:b /><w:bCs /><w:color w:val="000000" /><w:sz w:val="26" /><w:szCs w:val="26" /></w:rPr>
  </w:style>""",
    "Heading2": f"""<w:style w:type="paragraph" w:styleId="Heading2">
    <w:name w:val="Heading 2" />
    <w:basedOn w:val="Normal" />
    <w:next w:val="BodyText" />
    <w:uiPriority w:val="9" />
    <w:unhideWhenUsed />
    <w:qFormat />
    <w:pPr><w:keepNext /><w:keepLines /><w:spacing w:before="360" w:after="120" /><w:outlineLvl w:val="1" /></w:pPr>
    <w:rPr>{FONT}<w:b /><w:bCs /><w:color w:val="000000" /><w:sz w:val="24" /><w:szCs w:val="24" /></w:rPr>
  </w:style>""",
    "BlockText": """<w:style w:type="paragraph" w:styleId="BlockText">
    <w:name w:val="Block Text" />
    <w:basedOn w:val="BodyText" />
    <w:next w:val="BodyText" />
    <w:uiPriority w:val="9" />
    <w:unhideWhenUsed />
    <w:qFormat />
    <w:pPr><w:spacing w:before="240" w:after="60" w:line="240" w:lineRule="auto" /><w:ind w:left="2268" w:right="0" w:firstLine="0" /><w:jc w:val="both" /></w:pPr>
    <w:rPr><w:sz w:val="20" /><w:szCs w:val="20" /></w:rPr>
  </w:style>""",
    "Bibliography": """<w:style w:type="paragraph" w:styleId="Bibliography">
    <w:name w:val="Bibliography" />
    <w:basedOn w:val="Normal" />
    <w:next w:val="Bibliography" />
    <w:qFormat />
    <w:pPr><w:spacing w:before="0" w:after="240" w:line="240" w:lineRule="auto" /><w:jc w:val="left" /></w:pPr>
    <w:rPr />
  </w:style>""",
}

EXTRA = """  <w:style w:type="paragraph" w:customStyle="1" w:styleId="ExcerptCitation">
    <w:name w:val="Excerpt Citation" />
    <w:basedOn w:val="BodyText" />
    <w:next w:val="BodyText" />
    <w:qFormat />
    <w:pPr><w:spacing w:before="0" w:after="240" w:line="240" w:lineRule="auto" /><w:ind w:left="2268" /><w:jc w:val="right" /></w:pPr>
    <w:rPr><w:sz w:val="20" /><w:szCs w:val="20" /></w:rPr>
  </w:style>
  <w:style w:type="paragraph" w:customStyle="1" w:styleId="Comment">
    <w:name w:val="Comment" />
    <w:basedOn w:val="BodyText" />
    <w:next w:val="BodyText" />
    <w:qFormat />
    <w:pPr><w:pBdr><w:left w:val="single" w:sz="12" w:space="8" w:color="808080" /></w:pBdr><w:spacing w:before="0" w:after="240" w:line="276" w:lineRule="auto" /><w:ind w:left="567" /><w:jc w:val="left" /></w:pPr>
    <w:rPr><w:color w:val="404040" /><w:sz w:val="22" /><w:szCs w:val="22" /></w:rPr>
  </w:style>
"""


def restyle(styles: str) -> str:
    for style_id, replacement in STYLES.items():
        pattern = re.compile(
            r'<w:style [^>]*w:styleId="%s">.*?</w:style>' % re.escape(style_id), re.S)
        styles, count = pattern.subn(lambda _: replacement, styles, count=1)
        if count != 1:
            raise SystemExit(f"style {style_id} not found in pandoc's reference document")
    # Theme fonts would override the named font in the document defaults.
    styles = re.sub(r"<w:rFonts [^>]*/>", FONT, styles, count=1)
    return styles.replace("</w:styles>", EXTRA + "</w:styles>")


def main() -> None:
    here = os.path.dirname(os.path.abspath(__file__))
    output = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "reference.docx")
    original = subprocess.run(["pandoc", "--print-default-data-file", "reference.docx"],
                              check=True, capture_output=True).stdout
    source = output + ".orig"
    with open(source, "wb") as f:
        f.write(original)
    try:
        with zipfile.ZipFile(source) as zin, zipfile.ZipFile(output, "w",
                                                              zipfile.ZIP_DEFLATED) as zout:
            for item in zin.infolist():
                data = zin.read(item.filename)
                if item.filename == "word/styles.xml":
                    data = restyle(data.decode("utf-8")).encode("utf-8")
                # A fixed date keeps the file the same from run to run.
                info = zipfile.ZipInfo(item.filename, date_time=(2026, 1, 1, 0, 0, 0))
                info.compress_type = zipfile.ZIP_DEFLATED
                zout.writestr(info, data)
    finally:
        os.remove(source)


if __name__ == "__main__":
    main()
