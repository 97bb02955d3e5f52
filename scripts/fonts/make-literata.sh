#!/usr/bin/env bash
# Rebuilds the embedded Literata files from the @fontsource/literata npm package.
#
# The package ships every style as per-script subsets that share one family name; Qt would pick
# one subset and lose the other's letters (latin-ext has no basic Latin). So the latin and latin-ext
# subsets of each style are merged into one TrueType file, and the typographic family name is set
# so that every weight joins the one family "Literata".
#
# Needs npm and fontTools (Debian: python3-fonttools). Writes into src/ui/resources/fonts/.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
out="$(cd "$here/../../src/ui/resources/fonts" && pwd)"
python="${PYTHON:-/usr/bin/python3}"
version="${LITERATA_VERSION:-5.3.0}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
(cd "$work" && npm pack --silent "@fontsource/literata@$version" >/dev/null && tar xzf ./*.tgz)

styles=(400-normal 400-italic 500-normal 600-normal 700-normal 700-italic)
for style in "${styles[@]}"; do
  "$python" -m fontTools.merge --output-file="$work/merged-$style.ttf" \
    "$work/package/files/literata-latin-$style.woff" \
    "$work/package/files/literata-latin-ext-$style.woff"
  "$python" "$here/name_family.py" "$work/merged-$style.ttf" "$out/Literata-$style.ttf" Literata
done
cp "$work/package/LICENSE" "$out/Literata-OFL.txt"
echo "Literata $version written to $out"
