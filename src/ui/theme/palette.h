#pragma once

#include "data/enums.h"

#include <QColor>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

class QWidget;

// A named colour role of the palette, for components that take a colour by role (so that it
// follows theme changes).
enum class ColorRole {
    background,
    surface,
    surfaceGlass,
    surfaceMuted,
    outline,
    ink,
    inkMuted,
    accent,
    onAccent,
    accentInk,
    tertiarySoft,
    tertiary,
    success,
    successSoft,
    successInk,
    warningSoft,
    warningInk,
    inverseSurface,
    onInverseSurface,
    neutral,
    error,
};

// One colour per key, in a fixed order (reading states, collection colours, topics).
using ColorMap = QList<std::pair<QString, QColor>>;

// The named colour roles of one brightness, plus the colours that carry meaning: one per reading
// state, one per collection colour and one per known topic. Every screen reads its colours from
// here by role; a literal colour in a screen is a bug.
//
// Reading states are keyed by their wire names ("not_started", "want", "reading", "read",
// "abandoned"), collection colours by their names ("teal" … "green") and topics by the names the
// server gives them.
struct SorvelPalette {
    QColor background;
    QColor surface;
    QColor surfaceGlass;
    QColor surfaceMuted;
    QColor outline;
    QColor ink;
    QColor inkMuted;
    QColor accent;
    QColor onAccent;
    QColor accentInk;
    QColor tertiarySoft;
    QColor tertiary;
    QColor success;
    QColor successSoft;
    QColor successInk;
    QColor warningSoft;
    QColor warningInk;
    QColor inverseSurface;
    QColor onInverseSurface;
    QColor neutral;
    ColorMap stateColors;
    ColorMap topicColors;
    ColorMap collectionColors;

    [[nodiscard]] static const SorvelPalette& light();
    [[nodiscard]] static const SorvelPalette& dark();

    // The palette of the theme the widget is shown in: the one of the nearest ancestor that carries
    // a theme, else the light palette.
    [[nodiscard]] static const SorvelPalette& of(const QWidget* widget);

    // A reading state's colour (every state has one).
    [[nodiscard]] QColor stateColor(ReadingState state) const;
    // The text colour for labels drawn on a reading state's colour.
    [[nodiscard]] QColor onStateColor(ReadingState state) const;
    // A collection colour's value.
    [[nodiscard]] QColor collectionColor(CollectionColor color) const;
    // The same by wire name; unknown names take "not_started" and "teal".
    [[nodiscard]] QColor stateColor(const QString& state) const;
    [[nodiscard]] QColor onStateColor(const QString& state) const;
    [[nodiscard]] QColor collectionColor(const QString& color) const;
    // The colour of a topic, or `tertiary` when the topic is not one of the known ones (the name
    // must match exactly, accents and case included).
    [[nodiscard]] QColor topicColor(const QString& topic) const;
    // The theme's error colour: that of the abandoned state.
    [[nodiscard]] QColor error() const { return stateColor(ReadingState::abandoned); }
    [[nodiscard]] QColor color(ColorRole role) const;

    // The palette between this one (t = 0) and `other` (t = 1); this palette when there is no
    // other.
    [[nodiscard]] SorvelPalette lerp(const SorvelPalette* other, double t) const;

    bool operator==(const SorvelPalette& other) const = default;
};

// The wire names of the reading states and the names of the collection colours, in their order.
[[nodiscard]] const QStringList& readingStateKeys();
[[nodiscard]] const QStringList& collectionColorKeys();

// WCAG 2.0 relative luminance of an opaque colour (alpha is ignored).
[[nodiscard]] double relativeLuminance(const QColor& color);
// WCAG 2.0 contrast ratio of two colours, from 1 to 21.
[[nodiscard]] double contrastRatio(const QColor& a, const QColor& b);
// White, or FF121212 when that contrasts better with the background (a tie gives white).
[[nodiscard]] QColor onColorFor(const QColor& background);
// Channel-by-channel interpolation (alpha included), t clamped to [0, 1].
[[nodiscard]] QColor lerpColor(const QColor& a, const QColor& b, double t);
// The colour with its alpha multiplied by `opacity`.
[[nodiscard]] QColor withOpacity(QColor color, double opacity);
