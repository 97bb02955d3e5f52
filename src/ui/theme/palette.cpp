/*
 * Builds the light and dark palettes once each, looks up the meaning-bearing colours by key, and
 * interpolates between palettes. Keyed colours live in ColorMap lists whose order follows the key
 * lists below. Lookups are linear scans that fall back to a fixed key or role when a name is
 * unknown. The WCAG luminance and contrast helpers feed onColorFor, which picks the colour for
 * labels drawn on state colours. lerpColor is the single blend every interpolation uses.
 */
#include "theme/palette.h"

#include "data/annotations.h"
#include "data/models.h"

#include "theme/theme_scope.h"

#include <QStringList>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

// QColor::fromRgba reads 0xAARRGGBB, alpha first, so a value below 0xFF000000 gives a translucent
// colour.
QColor _paletteArgb(quint32 value) {
    return QColor::fromRgba(value);
}

// Linear scan returning the first pair whose name equals key exactly, case and accents included;
// nullopt when none does.
std::optional<QColor> _paletteFind(const ColorMap& map, const QString& key) {
    for (const auto& [name, color] : map) {
        if (name == key)
            return color;
    }
    return std::nullopt;
}

// Pairs each key with the value at the same position. Every call here passes as many values as
// keys, so a value list must be kept in step whenever a key is added or reordered.
ColorMap _paletteMap(const QStringList& keys, std::initializer_list<quint32> values) {
    ColorMap map;
    auto value = values.begin();
    for (const QString& key : keys)
        map.append({key, _paletteArgb(*value++)});
    return map;
}

// Topic names as the server sends them; topicColor matches them character for character, so the
// exact text matters.
const QStringList& _paletteTopicKeys() {
    static const QStringList keys{
        QStringLiteral("IA e aprendizado de máquina"),
        QStringLiteral("Detecção de anomalia"),
        QStringLiteral("Manutenção preditiva"),
        QStringLiteral("Sensores virtuais"),
        QStringLiteral("Linguagem natural"),
        QStringLiteral("Peças e estoque"),
        QStringLiteral("Dados sintéticos"),
        QStringLiteral("IA explicável"),
        QStringLiteral("Visão computacional"),
    };
    return keys;
}

SorvelPalette _paletteMakeLight() {
    SorvelPalette p;
    p.background = _paletteArgb(0xFFF8F9FA);
    p.surface = _paletteArgb(0xFFFFFFFF);
    p.surfaceGlass = _paletteArgb(0xB8FFFFFF);
    p.surfaceMuted = _paletteArgb(0xFFEEF1F6);
    p.outline = _paletteArgb(0xFFDDE2EA);
    p.ink = _paletteArgb(0xFF0B132B);
    p.inkMuted = _paletteArgb(0xFF5D6880);
    p.accent = _paletteArgb(0xFF0F6E78);
    p.onAccent = _paletteArgb(0xFFFFFFFF);
    p.accentInk = _paletteArgb(0xFF0F6E78);
    p.tertiarySoft = _paletteArgb(0xFFF1E7FC);
    p.tertiary = _paletteArgb(0xFF6A1FB0);
    p.success = _paletteArgb(0xFF12A886);
    p.successSoft = _paletteArgb(0x2612A886);
    p.successInk = _paletteArgb(0xFF0D765E);
    p.warningSoft = _paletteArgb(0x29E89A00);
    p.warningInk = _paletteArgb(0xFF6B4600);
    p.inverseSurface = _paletteArgb(0xFF1E1E1E);
    p.onInverseSurface = _paletteArgb(0xFFF2F2F2);
    p.neutral = _paletteArgb(0xFFD9D9D9);
    // Values follow readingStateKeys order, so the fifth is the abandoned state's colour, which
    // error() also returns.
    p.stateColors = _paletteMap(readingStateKeys(),
                                {0xFF7A859C, 0xFF4A63D9, 0xFFE89A00, 0xFF12A886, 0xFFD0574F});
    p.topicColors = _paletteMap(_paletteTopicKeys(),
                                {0xFF7B2CBF, 0xFFC11C52, 0xFFA64C08, 0xFF047454, 0xFF0369A1,
                                 0xFF4338CA, 0xFF47720E, 0xFFA21CAF, 0xFF0D6F8A});
    p.collectionColors = _paletteMap(collectionColorKeys(), {0xFF0F6E78, 0xFFA64C08, 0xFFC11C52,
                                                             0xFF4A63D9, 0xFF7B2CBF, 0xFF047454});
    return p;
}

// Same shape as the light palette, value by value; a role left unset here would stay an invalid
// QColor.
SorvelPalette _paletteMakeDark() {
    SorvelPalette p;
    p.background = _paletteArgb(0xFF121212);
    p.surface = _paletteArgb(0xFF1E1E1E);
    p.surfaceGlass = _paletteArgb(0xB81E1E1E);
    p.surfaceMuted = _paletteArgb(0xFF262626);
    p.outline = _paletteArgb(0xFF333333);
    p.ink = _paletteArgb(0xFFE0E1DD);
    p.inkMuted = _paletteArgb(0xFF9A9A9A);
    p.accent = _paletteArgb(0xFF0F6E78);
    p.onAccent = _paletteArgb(0xFFFFFFFF);
    p.accentInk = _paletteArgb(0xFF4FB3BE);
    p.tertiarySoft = _paletteArgb(0xFF2B1F4A);
    p.tertiary = _paletteArgb(0xFFC9A7F5);
    p.success = _paletteArgb(0xFF48E5C2);
    p.successSoft = _paletteArgb(0x2648E5C2);
    p.successInk = _paletteArgb(0xFF48E5C2);
    p.warningSoft = _paletteArgb(0x29FFB020);
    p.warningInk = _paletteArgb(0xFFFFCF70);
    p.inverseSurface = _paletteArgb(0xFF1E1E1E);
    p.onInverseSurface = _paletteArgb(0xFFF2F2F2);
    p.neutral = _paletteArgb(0xFF3A3A3A);
    p.stateColors = _paletteMap(readingStateKeys(),
                                {0xFF5C5C5C, 0xFF6C8CFF, 0xFFFFB020, 0xFF48E5C2, 0xFFFF6B6B});
    p.topicColors = _paletteMap(_paletteTopicKeys(),
                                {0xFFC084FC, 0xFFFF5B8F, 0xFFFFA94D, 0xFF34D399, 0xFF38BDF8,
                                 0xFFA5B4FC, 0xFFA3E635, 0xFFF0ABFC, 0xFF22D3EE});
    p.collectionColors = _paletteMap(collectionColorKeys(), {0xFF4FB3BE, 0xFFFFA94D, 0xFFFF5B8F,
                                                             0xFF6C8CFF, 0xFFC084FC, 0xFF34D399});
    return p;
}

// Converts an 8-bit sRGB channel to linear light as WCAG 2.0 defines it: 0 gives 0 and 255 gives
// 1. Channels up to 10 (0.03928 of 255) use the straight 1/12.92 segment.
double _paletteLinear(int channel) {
    const double c = channel / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Each key of `mine`, interpolated towards the other map's colour for that key (or
// `otherFallback` when the other has none, or the own colour when there is no fallback).
ColorMap _paletteLerpMap(const ColorMap& mine, const ColorMap& theirs, double t,
                         const std::optional<QColor>& otherFallback) {
    ColorMap result;
    result.reserve(mine.size());
    // Keeps only mine's keys, in mine's order; the result has exactly mine.size() entries.
    for (const auto& [key, color] : mine) {
        const QColor target = _paletteFind(theirs, key).value_or(otherFallback.value_or(color));
        result.append({key, lerpColor(color, target, t)});
    }
    return result;
}

} // namespace

const QStringList& readingStateKeys() {
    // The first key is the fallback for unknown state names in stateColor.
    static const QStringList keys{QStringLiteral("not_started"), QStringLiteral("want"),
                                  QStringLiteral("reading"), QStringLiteral("read"),
                                  QStringLiteral("abandoned")};
    return keys;
}

const QStringList& collectionColorKeys() {
    // teal comes first and so is the fallback of collectionColor.
    static const QStringList keys{QStringLiteral("teal"),   QStringLiteral("orange"),
                                  QStringLiteral("pink"),   QStringLiteral("blue"),
                                  QStringLiteral("purple"), QStringLiteral("green")};
    return keys;
}

const SorvelPalette& SorvelPalette::light() {
    // Built on first call and kept for the whole process, so callers may hold references to it.
    static const SorvelPalette palette = _paletteMakeLight();
    return palette;
}

const SorvelPalette& SorvelPalette::dark() {
    static const SorvelPalette palette = _paletteMakeDark();
    return palette;
}

const SorvelPalette& SorvelPalette::of(const QWidget* widget) {
    if (const ThemeScope* scope = ThemeScope::find(widget))
        return scope->palette();
    return light();
}

QColor SorvelPalette::stateColor(ReadingState state) const {
    // The enum goes through its wire name, so both overloads read the same map.
    return stateColor(QString(toWire(state)));
}

QColor SorvelPalette::onStateColor(ReadingState state) const {
    return onColorFor(stateColor(state));
}

QColor SorvelPalette::collectionColor(CollectionColor color) const {
    return collectionColor(QString(toWire(color)));
}

QColor SorvelPalette::stateColor(const QString& state) const {
    // An unknown name takes not_started's colour. Only a map lacking that too, as in a
    // default-constructed palette, falls back to neutral.
    if (auto color = _paletteFind(stateColors, state))
        return *color;
    return _paletteFind(stateColors, readingStateKeys().first()).value_or(neutral);
}

QColor SorvelPalette::color(ColorRole role) const {
    // Each role maps to its field except error, which is computed from the abandoned state. The
    // final return only runs for a value outside the enumerators.
    switch (role) {
    case ColorRole::background:
        return background;
    case ColorRole::surface:
        return surface;
    case ColorRole::surfaceGlass:
        return surfaceGlass;
    case ColorRole::surfaceMuted:
        return surfaceMuted;
    case ColorRole::outline:
        return outline;
    case ColorRole::ink:
        return ink;
    case ColorRole::inkMuted:
        return inkMuted;
    case ColorRole::accent:
        return accent;
    case ColorRole::onAccent:
        return onAccent;
    case ColorRole::accentInk:
        return accentInk;
    case ColorRole::tertiarySoft:
        return tertiarySoft;
    case ColorRole::tertiary:
        return tertiary;
    case ColorRole::success:
        return success;
    case ColorRole::successSoft:
        return successSoft;
    case ColorRole::successInk:
        return successInk;
    case ColorRole::warningSoft:
        return warningSoft;
    case ColorRole::warningInk:
        return warningInk;
    case ColorRole::inverseSurface:
        return inverseSurface;
    case ColorRole::onInverseSurface:
        return onInverseSurface;
    case ColorRole::neutral:
        return neutral;
    case ColorRole::error:
        return error();
    }
    return ink;
}

QColor SorvelPalette::onStateColor(const QString& state) const {
    return onColorFor(stateColor(state));
}

QColor SorvelPalette::collectionColor(const QString& color) const {
    if (auto found = _paletteFind(collectionColors, color))
        return *found;
    // An unknown name takes teal's colour, and accent only when the map has no teal either.
    return _paletteFind(collectionColors, collectionColorKeys().first()).value_or(accent);
}

QColor SorvelPalette::topicColor(const QString& topic) const {
    return _paletteFind(topicColors, topic).value_or(tertiary);
}

SorvelPalette SorvelPalette::lerp(const SorvelPalette* other, double t) const {
    // No other palette: a plain copy of this one, whatever t is.
    if (!other)
        return *this;
    const SorvelPalette& b = *other;
    SorvelPalette p;
    p.background = lerpColor(background, b.background, t);
    p.surface = lerpColor(surface, b.surface, t);
    p.surfaceGlass = lerpColor(surfaceGlass, b.surfaceGlass, t);
    p.surfaceMuted = lerpColor(surfaceMuted, b.surfaceMuted, t);
    p.outline = lerpColor(outline, b.outline, t);
    p.ink = lerpColor(ink, b.ink, t);
    p.inkMuted = lerpColor(inkMuted, b.inkMuted, t);
    p.accent = lerpColor(accent, b.accent, t);
    p.onAccent = lerpColor(onAccent, b.onAccent, t);
    p.accentInk = lerpColor(accentInk, b.accentInk, t);
    p.tertiarySoft = lerpColor(tertiarySoft, b.tertiarySoft, t);
    p.tertiary = lerpColor(tertiary, b.tertiary, t);
    p.success = lerpColor(success, b.success, t);
    p.successSoft = lerpColor(successSoft, b.successSoft, t);
    p.successInk = lerpColor(successInk, b.successInk, t);
    p.warningSoft = lerpColor(warningSoft, b.warningSoft, t);
    p.warningInk = lerpColor(warningInk, b.warningInk, t);
    p.inverseSurface = lerpColor(inverseSurface, b.inverseSurface, t);
    p.onInverseSurface = lerpColor(onInverseSurface, b.onInverseSurface, t);
    p.neutral = lerpColor(neutral, b.neutral, t);
    // State and collection maps pass no fallback, so a key the other lacks keeps this palette's
    // colour at every t.
    p.stateColors = _paletteLerpMap(stateColors, b.stateColors, t, std::nullopt);
    p.collectionColors = _paletteLerpMap(collectionColors, b.collectionColors, t, std::nullopt);
    // A topic only this palette knows fades towards the other's colour for unknown topics; a
    // topic only the other knows is dropped.
    p.topicColors = _paletteLerpMap(topicColors, b.topicColors, t, b.tertiary);
    return p;
}

double relativeLuminance(const QColor& color) {
    const QColor rgb = color.toRgb();
    // Weighted sum of linear channels. White gives 1, black 0, and FF121212 about 0.006, since
    // each channel 18/255 linearises to about 0.006.
    return 0.2126 * _paletteLinear(rgb.red()) + 0.7152 * _paletteLinear(rgb.green()) +
           0.0722 * _paletteLinear(rgb.blue());
}

double contrastRatio(const QColor& a, const QColor& b) {
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    // Adding 0.05 to both keeps the ratio finite for black: white against black gives 1.05 / 0.05
    // = 21, and equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor onColorFor(const QColor& background) {
    static const QColor white = _paletteArgb(0xFFFFFFFF);
    static const QColor nearBlack = _paletteArgb(0xFF121212);
    // On pure white, white scores 1 and near-black about 1.05 / 0.056 ≈ 18.7, so near-black is
    // chosen; ties go to white through >=.
    return contrastRatio(white, background) >= contrastRatio(nearBlack, background) ? white
                                                                                    : nearBlack;
}

QColor lerpColor(const QColor& a, const QColor& b, double t) {
    // Clamping keeps a t outside [0, 1] from extrapolating past either colour.
    t = std::clamp(t, 0.0, 1.0);
    const QColor ca = a.toRgb();
    const QColor cb = b.toRgb();
    const auto mix = [t](int x, int y) {
        // Rounds to nearest, so halfway between channel 0 and 255 gives lround(127.5) = 128; the
        // clamp keeps the int within a channel.
        return std::clamp(static_cast<int>(std::lround(x + (y - x) * t)), 0, 255);
    };
    return QColor(mix(ca.red(), cb.red()), mix(ca.green(), cb.green()), mix(ca.blue(), cb.blue()),
                  mix(ca.alpha(), cb.alpha()));
}

QColor withOpacity(QColor color, double opacity) {
    // Scales the existing alpha rather than replacing it: alpha 0.5 at opacity 0.6 gives 0.3, and
    // an opacity above 1 cannot push past full.
    color.setAlphaF(std::clamp(color.alphaF() * opacity, 0.0, 1.0));
    return color;
}
