#!/usr/bin/env bash
# Copies the interface face (Inter, Debian fonts-inter) and the icon font (Material Icons, Debian
# fonts-material-design-icons-iconfont) into src/ui/resources/fonts/, with their licences and the
# icon font's name-to-code-point table.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
out="$(cd "$here/../../src/ui/resources/fonts" && pwd)"

inter=/usr/share/fonts/opentype/inter
for style in Regular Italic Medium SemiBold Bold BoldItalic; do
  cp "$inter/Inter-$style.otf" "$out/"
done
{
  echo "Inter, copied from Debian's fonts-inter $(dpkg-query -W -f='${Version}' fonts-inter)."
  echo "Copyright 2016-2022 The Inter Project Authors (https://github.com/rsms/inter)"
  echo
  sed -n '/^SIL OPEN FONT LICENSE/,$p' "$out/Literata-OFL.txt"
} >"$out/Inter-OFL.txt"

icons=/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf
cp "$icons" "$out/MaterialIcons-Regular.ttf"
# "name": codepoint lines of the package's stylesheet variables become "name codepoint" lines.
grep -o '"[a-z0-9_]*": [0-9a-f]*' \
  /usr/share/fonts-material-design-icons-iconfont/scss/_variables.scss |
  sed 's/"//g; s/://' >"$out/MaterialIcons.codepoints"
{
  echo "Material Icons, copied from Debian's fonts-material-design-icons-iconfont"
  echo "$(dpkg-query -W -f='${Version}' fonts-material-design-icons-iconfont)."
  echo "Copyright 2014-2020 Material Design Authors; 2019-2022 Jossef Harush."
  echo "Licensed under the Apache License, Version 2.0:"
  echo
  cat /usr/share/common-licenses/Apache-2.0
} >"$out/MaterialIcons-LICENSE.txt"
echo "Inter and Material Icons written to $out"
