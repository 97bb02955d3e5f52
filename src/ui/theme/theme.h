#pragma once

#include "theme/palette.h"

#include <QFont>
#include <QPalette>

enum class Brightness { light, dark };

// The roles of the toolkit's colour scheme, filled from the palette.
struct SorvelColorScheme {
    QColor primary;
    QColor onPrimary;
    QColor secondary;
    QColor onSecondary;
    QColor error;
    QColor onError;
    QColor surface;
    QColor onSurface;
    QColor primaryContainer;
    QColor onPrimaryContainer;
    QColor secondaryContainer;
    QColor onSecondaryContainer;
    QColor tertiary;
    QColor onTertiary;
    QColor surfaceContainerLowest;
    QColor surfaceContainerLow;
    QColor surfaceContainer;
    QColor surfaceContainerHigh;
    QColor surfaceContainerHighest;
    QColor onSurfaceVariant;
    QColor outline;
    QColor outlineVariant;
    QColor inverseSurface;
    QColor onInverseSurface;
    QColor surfaceTint;
    QColor divider;
    QColor selection;
    QColor cursor;
};

// The text styles of the interface (all "Inter"): a role (display, headline, title, body, label)
// and a step of its scale (Large, Medium, Small, ExtraSmall). "Increased" is one pixel above its
// step; "Emphasized" is one weight heavier than its role (titles bold, labels semibold).
enum class TextStyle {
    displaySmall,
    headlineLarge,
    headlineMedium,
    headlineSmall,
    titleLarge,
    titleLargeEmphasized,
    titleMediumIncreasedEmphasized,
    titleMedium,
    titleSmallIncreasedEmphasized,
    titleSmall,
    titleExtraSmall,
    titleExtraSmallEmphasized,
    bodyExtraLarge, // a sample letter at the large end of a size slider
    bodyLarge,
    bodyMedium,
    bodySmallIncreased,
    bodySmall,
    bodyExtraSmall,
    labelLarge,
    labelMedium,
    labelMediumEmphasized,
    labelSmall,
};

// A theme of one brightness: its palette, the colour scheme and Qt palette made from it, and the
// interface font.
struct SorvelTheme {
    Brightness brightness = Brightness::light;
    SorvelPalette palette;
    SorvelColorScheme colors;
    QPalette qtPalette;
    QFont font;
};

[[nodiscard]] SorvelTheme sorvelTheme(Brightness brightness);
[[nodiscard]] const SorvelPalette& paletteFor(Brightness brightness);
[[nodiscard]] SorvelColorScheme colorSchemeFor(const SorvelPalette& palette);
// The Qt palette whose roles the plain Qt widgets (and our painted ones, through the palette
// changes it triggers) follow.
[[nodiscard]] QPalette qtPaletteFor(const SorvelPalette& palette);

// Registers the embedded fonts (Inter, Literata, the icon font) once; later calls do nothing.
void loadSorvelFonts();
// The interface face at a pixel size and weight.
[[nodiscard]] QFont interFont(qreal pixelSize, QFont::Weight weight = QFont::Normal);
// The reader's faces: "Literata" or "Inter".
[[nodiscard]] QFont readerFont(const QString& family, qreal pixelSize,
                               QFont::Weight weight = QFont::Normal);
[[nodiscard]] QFont sorvelFont(TextStyle style);
// The action text colour of snack-bar messages, the same in both brightnesses.
[[nodiscard]] QColor snackBarActionColor();
