#pragma once

#include "theme/palette.h"

#include <QObject>
#include <QPointer>

class QWidget;

// Carries a palette for a widget and everything inside it (child widgets and the overlays drawn
// inside its window). Setting a palette also sets the widget's Qt palette and font, so that the
// whole subtree repaints.
class ThemeScope : public QObject {
    Q_OBJECT

public:
    // Installs a scope on `root` (or returns the one already there), starting with `palette`.
    static ThemeScope* install(QWidget* root, const SorvelPalette& palette);
    // The scope of the nearest ancestor of `widget` (the widget included) that has one, else null.
    [[nodiscard]] static const ThemeScope* find(const QWidget* widget);

    [[nodiscard]] const SorvelPalette& palette() const { return m_palette; }
    void setPalette(const SorvelPalette& palette);
    [[nodiscard]] QWidget* root() const { return m_root; }

Q_SIGNALS:
    void paletteChanged();

private:
    ThemeScope(QWidget* root, const SorvelPalette& palette);

    QPointer<QWidget> m_root;
    SorvelPalette m_palette;
};
