"""Gives a font the typographic family name FAMILY, keeping its style, so that all weights of a
family built from separate files are grouped under one name by fontconfig and Qt."""
import sys

from fontTools.ttLib import TTFont

WEIGHTS = {100: "Thin", 200: "ExtraLight", 300: "Light", 400: "Regular", 500: "Medium",
           600: "SemiBold", 700: "Bold", 800: "ExtraBold", 900: "Black"}


def main(source, target, family):
    font = TTFont(source)
    weight = WEIGHTS.get(font["OS/2"].usWeightClass, "Regular")
    italic = bool(font["OS/2"].fsSelection & 1)
    style = "Italic" if italic and weight == "Regular" else (weight + (" Italic" if italic else ""))
    names = font["name"]
    for record in list(names.names):
        if record.nameID in (16, 17):
            names.removeNames(nameID=record.nameID)
    names.setName(family, 16, 3, 1, 0x409)
    names.setName(style, 17, 3, 1, 0x409)
    font.save(target)


if __name__ == "__main__":
    main(*sys.argv[1:4])
