/*
 * Builds the application's theme from a SorvelPalette. It registers the embedded fonts, maps
 * palette colours onto the toolkit colour scheme and onto a QPalette, and produces the font for
 * each TextStyle. sorvelTheme combines these into one SorvelTheme for a brightness. The font
 * helpers call loadSorvelFonts first, so the resources and font files are registered on the first
 * font request without a separate setup call.
 */
#include "theme/theme.h"

#include <QFontDatabase>
#include <QGuiApplication>

// Resources of a static library must be initialised by name, outside any namespace.
static void _initSorvelResources() {
    Q_INIT_RESOURCE(sorvel_ui);
}

namespace {

void _themeLoadFont(const QString& path) {
    // addApplicationFont returns a negative id on failure. A failed file only logs a warning, and
    // loading continues with the next file.
    if (QFontDatabase::addApplicationFont(path) < 0)
        qWarning("font not loaded: %s", qPrintable(path));
}

} // namespace

void loadSorvelFonts() {
    // The flag is set before any file loads, so every later call returns at once, even if some
    // file failed.
    static bool loaded = false;
    if (loaded)
        return;
    loaded = true;
    _initSorvelResources();
    // Each resource path is built from a style suffix and must match an embedded file, for example
    // ":/sorvel/fonts/Inter-SemiBold.otf".
    for (const char* style : {"Regular", "Italic", "Medium", "SemiBold", "Bold", "BoldItalic"})
        _themeLoadFont(QStringLiteral(":/sorvel/fonts/Inter-%1.otf").arg(QLatin1String(style)));
    for (const char* style :
         {"400-normal", "400-italic", "500-normal", "600-normal", "700-normal", "700-italic"})
        _themeLoadFont(QStringLiteral(":/sorvel/fonts/Literata-%1.ttf").arg(QLatin1String(style)));
    _themeLoadFont(QStringLiteral(":/sorvel/fonts/MaterialIcons-Regular.ttf"));
}

const SorvelPalette& paletteFor(Brightness brightness) {
    // Returns, by reference, what SorvelPalette::dark() or light() gives; any value other than
    // dark gets the light palette.
    return brightness == Brightness::dark ? SorvelPalette::dark() : SorvelPalette::light();
}

SorvelColorScheme colorSchemeFor(const SorvelPalette& p) {
    // Several roles share one palette colour. Both containers are the accent at 15% opacity, the
    // low, middle and high surface containers are all the plain surface, and outline, outline
    // variant and divider are the same colour.
    SorvelColorScheme c;
    c.primary = p.accent;
    c.onPrimary = p.onAccent;
    c.secondary = p.accentInk;
    c.onSecondary = p.onAccent;
    c.error = p.error();
    // onError is derived from the error colour rather than taken from the palette.
    c.onError = onColorFor(c.error);
    c.surface = p.surface;
    c.onSurface = p.ink;
    c.primaryContainer = withOpacity(p.accent, 0.15);
    c.onPrimaryContainer = p.accentInk;
    c.secondaryContainer = withOpacity(p.accent, 0.15);
    c.onSecondaryContainer = p.accentInk;
    c.tertiary = p.tertiary;
    c.onTertiary = p.tertiarySoft;
    c.surfaceContainerLowest = p.background;
    c.surfaceContainerLow = p.surface;
    c.surfaceContainer = p.surface;
    c.surfaceContainerHigh = p.surface;
    c.surfaceContainerHighest = p.surfaceMuted;
    c.onSurfaceVariant = p.inkMuted;
    c.outline = p.outline;
    c.outlineVariant = p.outline;
    c.inverseSurface = p.inverseSurface;
    c.onInverseSurface = p.onInverseSurface;
    c.surfaceTint = Qt::transparent;
    c.divider = p.outline;
    c.selection = withOpacity(p.accent, 0.30);
    c.cursor = p.accent;
    return c;
}

QPalette qtPaletteFor(const SorvelPalette& p) {
    QPalette q;
    // both sets only the Active and Inactive groups, leaving the Disabled group to be set
    // separately; all sets every group at once.
    const auto both = [&q](QPalette::ColorRole role, const QColor& color) {
        q.setColor(QPalette::Active, role, color);
        q.setColor(QPalette::Inactive, role, color);
    };
    const auto all = [&q](QPalette::ColorRole role, const QColor& color) {
        q.setColor(QPalette::All, role, color);
    };
    all(QPalette::Window, p.background);
    all(QPalette::Base, p.surface);
    all(QPalette::AlternateBase, p.surfaceMuted);
    all(QPalette::Button, p.surface);
    all(QPalette::ToolTipBase, p.inverseSurface);
    all(QPalette::ToolTipText, p.onInverseSurface);
    all(QPalette::Light, p.surface);
    all(QPalette::Midlight, p.surfaceMuted);
    all(QPalette::Mid, p.outline);
    all(QPalette::Dark, p.inkMuted);
    all(QPalette::Shadow, withOpacity(p.inverseSurface, 0.3));
    all(QPalette::Highlight, withOpacity(p.accent, 0.30));
    all(QPalette::HighlightedText, p.ink);
    all(QPalette::Link, p.accentInk);
    all(QPalette::LinkVisited, p.accentInk);
    all(QPalette::BrightText, p.onAccent);
    // Text roles keep full ink when active or inactive and fade to 38% opacity when disabled.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        both(role, p.ink);
        q.setColor(QPalette::Disabled, role, withOpacity(p.ink, 0.38));
    }
    both(QPalette::PlaceholderText, p.inkMuted);
    q.setColor(QPalette::Disabled, QPalette::PlaceholderText, withOpacity(p.inkMuted, 0.38));
    return q;
}

QFont interFont(qreal pixelSize, QFont::Weight weight) {
    loadSorvelFonts();
    QFont font(QStringLiteral("Inter"));
    // The pixel size is rounded and kept at least 1, because QFont ignores sizes below one; 13.4
    // becomes 13 and 0.2 becomes 1.
    font.setPixelSize(qMax(1, qRound(pixelSize)));
    font.setWeight(weight);
    font.setStyleStrategy(QFont::PreferAntialias);
    // Antialiasing is preferred and hinting is turned off, so glyph outlines are not snapped to
    // the pixel grid.
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

QFont readerFont(const QString& family, qreal pixelSize, QFont::Weight weight) {
    loadSorvelFonts();
    // Any family other than exactly "Inter" gets Literata, including an empty or unknown name.
    QFont font(family == QLatin1String("Inter") ? QStringLiteral("Inter")
                                                : QStringLiteral("Literata"));
    font.setPixelSize(qMax(1, qRound(pixelSize)));
    font.setWeight(weight);
    font.setStyleStrategy(QFont::PreferAntialias);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

QFont sorvelFont(TextStyle style) {
    // Each style maps to a fixed pixel size and weight. A value outside the listed cases reaches
    // the 14-pixel normal font after the switch.
    switch (style) {
    case TextStyle::displaySmall:
        return interFont(36);
    case TextStyle::headlineLarge:
        return interFont(32, QFont::Bold);
    case TextStyle::headlineMedium:
        return interFont(28, QFont::Bold);
    case TextStyle::headlineSmall:
        return interFont(24, QFont::DemiBold);
    case TextStyle::titleLarge:
        return interFont(22, QFont::DemiBold);
    case TextStyle::titleLargeEmphasized:
        return interFont(22, QFont::Bold);
    case TextStyle::titleMediumIncreasedEmphasized:
        return interFont(17, QFont::Bold);
    case TextStyle::titleMedium:
        return interFont(16, QFont::DemiBold);
    case TextStyle::titleSmallIncreasedEmphasized:
        return interFont(15, QFont::Bold);
    case TextStyle::titleSmall:
        return interFont(14, QFont::DemiBold);
    case TextStyle::titleExtraSmall:
        return interFont(11, QFont::DemiBold);
    case TextStyle::titleExtraSmallEmphasized:
        return interFont(11, QFont::Bold);
    case TextStyle::bodyExtraLarge:
        return interFont(26);
    case TextStyle::bodyLarge:
        return interFont(16);
    case TextStyle::bodyMedium:
        return interFont(14);
    case TextStyle::bodySmallIncreased:
        return interFont(13);
    case TextStyle::bodySmall:
        return interFont(12);
    case TextStyle::bodyExtraSmall:
        return interFont(11);
    case TextStyle::labelLarge:
        return interFont(14, QFont::Medium);
    case TextStyle::labelMedium:
        return interFont(12, QFont::Medium);
    case TextStyle::labelMediumEmphasized:
        return interFont(12, QFont::DemiBold);
    case TextStyle::labelSmall:
        return interFont(11, QFont::Medium);
    }
    return interFont(14);
}

SorvelTheme sorvelTheme(Brightness brightness) {
    SorvelTheme theme;
    theme.brightness = brightness;
    theme.palette = paletteFor(brightness);
    theme.colors = colorSchemeFor(theme.palette);
    theme.qtPalette = qtPaletteFor(theme.palette);
    // The default widget font is the bodyMedium style: Inter at 14 pixels, normal weight.
    theme.font = sorvelFont(TextStyle::bodyMedium);
    return theme;
}

QColor snackBarActionColor() {
    return QColor::fromRgba(0xFF4FB3BE);
}
