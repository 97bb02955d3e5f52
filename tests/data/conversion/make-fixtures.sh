#!/usr/bin/env bash
# Makes the conversion fixtures from their TeX sources with Debian's TeX (texlive-latex-base,
# texlive-binaries, ghostscript). The PDFs are committed; run this only to change them.
#   type3-ligatures.pdf: through dvips with bitmap (PK) fonts and ps2pdf, which gives Type 3
#                        fonts whose glyphs have no Unicode mapping, as older TeX output has.
#   structure.pdf:       pdflatex, outline fonts with Unicode mappings.
#   code-layout.pdf:     pdflatex, code set in the text face: only its layout tells it.
#   footnote-math.pdf:   pdflatex, a footnote holding a formula.
#   unnamed-glyphs.pdf:  written by unnamed-glyphs.py (python3): a Type 3 font whose glyphs have
#                        meaningless names at control codes; only the rendering shows them.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$here"/*.tex "$work"
cd "$work"
latex -interaction=batchmode type3-ligatures.tex >/dev/null
# -u with an empty map: no outline fonts, every font a PK bitmap made by mktexpk; without
# bitmap font encodings its glyphs are named after their codes ("/a11"), as older dvips did.
: > empty.map
dvips -q -D 600 -bitmapfontenc off -u empty.map -o type3-ligatures.ps type3-ligatures.dvi
ps2pdf type3-ligatures.ps type3-ligatures.pdf
pdflatex -interaction=batchmode structure.tex >/dev/null
pdflatex -interaction=batchmode structure.tex >/dev/null
pdflatex -interaction=batchmode code-layout.tex >/dev/null
pdflatex -interaction=batchmode footnote-math.tex >/dev/null
python3 "$here"/unnamed-glyphs.py unnamed-glyphs.pdf
cp type3-ligatures.pdf structure.pdf code-layout.pdf footnote-math.pdf unnamed-glyphs.pdf \
  "$here"/
