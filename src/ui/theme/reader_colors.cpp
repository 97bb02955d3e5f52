/*
 * Holds the fixed colour sets of the reader themes and the picture viewer. readerPalette starts
 * from the palette of the theme's brightness and swaps in the page colours.
 */
#include "theme/reader_colors.h"

#include "theme/palette.h"

ReaderColors readerColors(ReaderTheme theme) {
    switch (theme) {
    case ReaderTheme::sepia:
        // Values are given in ReaderColors field order: page, text, highlight, reference,
        // selection, find match, find current, equation tint.
        return {QColor::fromRgba(0xFFF4ECD8), QColor::fromRgba(0xFF5B4636),
                QColor::fromRgba(0xFFFFE58A), QColor::fromRgba(0xFFC7F5E8),
                QColor::fromRgba(0x5A8C6A3F), QColor::fromRgba(0x80FFB74D),
                QColor::fromRgba(0xFFFF9800), QColor::fromRgba(0xFFF4ECD8)};
    case ReaderTheme::dark:
        return {QColor::fromRgba(0xFF121212), QColor::fromRgba(0xFFE0E0E0),
                QColor::fromRgba(0x66FFD54A), QColor::fromRgba(0x4D48E5C2),
                QColor::fromRgba(0x665C8DFF), QColor::fromRgba(0x66FFA726),
                QColor::fromRgba(0xCCF57C00), QColor::fromRgba(0xFFE0E0E0)};
    case ReaderTheme::light:
        // Light leaves the switch and takes the values below; its equation tint is a default,
        // invalid QColor.
        break;
    }
    return {QColor::fromRgba(0xFFFFFFFF), QColor::fromRgba(0xFF1A1A1A),
            QColor::fromRgba(0xFFFFE58A), QColor::fromRgba(0xFFC7F5E8),
            QColor::fromRgba(0x4D2F6FEB), QColor::fromRgba(0x80FFB74D),
            QColor::fromRgba(0xFFFF9800), QColor()};
}

PictureViewerColors pictureViewerColors() {
    return {QColor::fromRgba(0xFFFFFFFF), QColor::fromRgba(0xFF1A1A1A)};
}

SorvelPalette readerPalette(ReaderTheme theme) {
    const ReaderColors colors = readerColors(theme);
    // Only dark starts from the dark palette; sepia and light start from the light one.
    SorvelPalette palette =
        theme == ReaderTheme::dark ? SorvelPalette::dark() : SorvelPalette::light();
    palette.background = colors.page;
    palette.ink = colors.text;
    palette.inkMuted = withOpacity(colors.text, 0.6);
    return palette;
}
