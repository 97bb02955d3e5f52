/*
 * Attaches a palette holder to a root widget through a dynamic property, so descendants can find
 * it by walking up the parent chain. Creating a scope also gives the root the body font and the
 * matching QPalette. install reuses a scope already on the root instead of adding a second one.
 */
#include "theme/theme_scope.h"

#include "theme/theme.h"

#include <QVariant>
#include <QWidget>

namespace {

constexpr const char* _themeScopeProperty = "_sorvelThemeScope";

} // namespace

ThemeScope::ThemeScope(QWidget* root, const SorvelPalette& palette)
    : QObject(root), m_root(root), m_palette(palette) {
    // The property holds the scope as a QObject pointer, which install and find cast back to a
    // scope.
    root->setProperty(_themeScopeProperty, QVariant::fromValue<QObject*>(this));
    root->setFont(sorvelFont(TextStyle::bodyMedium));
    root->setPalette(qtPaletteFor(m_palette));
}

ThemeScope* ThemeScope::install(QWidget* root, const SorvelPalette& palette) {
    if (auto* existing =
            qobject_cast<ThemeScope*>(root->property(_themeScopeProperty).value<QObject*>())) {
        existing->setPalette(palette);
        return existing;
    }
    return new ThemeScope(root, palette);
}

const ThemeScope* ThemeScope::find(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QVariant value = w->property(_themeScopeProperty);
        // If a widget's property holds anything other than a scope, that widget is skipped and the
        // search continues upward.
        if (value.isValid()) {
            if (auto* scope = qobject_cast<ThemeScope*>(value.value<QObject*>()))
                return scope;
        }
    }
    return nullptr;
}

void ThemeScope::setPalette(const SorvelPalette& palette) {
    // An equal palette causes no Qt palette change and no signal.
    if (palette == m_palette)
        return;
    m_palette = palette;
    if (m_root)
        m_root->setPalette(qtPaletteFor(m_palette));
    Q_EMIT paletteChanged();
}
