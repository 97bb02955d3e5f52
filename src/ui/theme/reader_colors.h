#pragma once

#include "state/settings.h"

#include <QColor>

// The colours of one reader theme: the page and its text, the two kinds of passage marks, and
// the reader's own selection and find-in-article highlights. The reader never takes colours from
// the interface palette for the page: the reading theme is chosen on its own.
struct ReaderColors {
    QColor page;
    QColor text;
    QColor highlight; // highlight marks
    QColor reference; // reference (excerpt) marks
    QColor selection;
    QColor findMatch;
    QColor findCurrent;
    // Equations are blended with this colour (none for the light theme).
    QColor equationTint;
};

[[nodiscard]] ReaderColors readerColors(ReaderTheme theme);

// The full-window picture viewer is the same in every theme: white, with a dark close icon.
struct PictureViewerColors {
    QColor background;
    QColor icon;
};

[[nodiscard]] PictureViewerColors pictureViewerColors();

struct SorvelPalette;
// The interface palette of the reader's page (its app bar, buttons, sheets and messages): the
// palette of the theme's brightness with the page as background and the text as ink.
[[nodiscard]] SorvelPalette readerPalette(ReaderTheme theme);
