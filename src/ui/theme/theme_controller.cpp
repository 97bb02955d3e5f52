/*
 * Drives a window's ThemeScope from a light, dark or system preference. The constructor reads the
 * mode from the settings, resolves it to a brightness and installs the scope with that palette.
 * After that, settings changes and desktop palette or theme events on the root call _update.
 * _update either applies the new palette at once or fades from the current palette to the target,
 * interpolating on each animation step. Menus and tooltips, which live outside the root, are
 * re-themed when a change completes.
 */
#include "theme/theme_controller.h"

#include "theme/motion.h"
#include "theme/theme_scope.h"
#include "theme/tokens.h"

#include <QApplication>
#include <QEvent>
#include <QToolTip>
#include <QVariantAnimation>
#include <QWidget>

ThemeController::ThemeController(QWidget* root, AppSettings* settings)
    : QObject(root), m_root(root), m_settings(settings), m_animation(new QVariantAnimation(this)) {
    // Without settings, the mode stays at its default of system, and only setMode can change it.
    if (m_settings) {
        m_mode = m_settings->appTheme();
        connect(m_settings, &AppSettings::changed, this,
                [this] { setMode(m_settings->appTheme()); });
    }
    // The brightness is resolved before the scope is installed, and the scope exists before any
    // valueChanged handler can dereference it.
    m_target = _resolve();
    m_scope = ThemeScope::install(root, paletteFor(m_target));

    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setEasingCurve(QEasingCurve::InOutCubic);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        // Each step blends from the palette captured at the start of the change toward the target
        // at progress 0 to 1; for example, a value of 0.5 is halfway.
        m_scope->setPalette(m_from.lerp(&paletteFor(m_target), value.toDouble()));
    });
    connect(m_animation, &QVariantAnimation::finished, this, &ThemeController::_themePopups);
    // The desktop's change of light or dark reaches every widget as a palette or theme change.
    root->installEventFilter(this);
    // Popups get the starting theme once here; afterwards they update only when a fade finishes or
    // a change is applied at once.
    _themePopups();
}

ThemeController::~ThemeController() = default;

bool ThemeController::isAnimating() const {
    return m_animation->state() == QAbstractAnimation::Running;
}

Brightness ThemeController::systemBrightness() {
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    // A window lightness below 0.5 reads as dark; for example, a window colour of lightness 0.2
    // gives dark.
    return window.lightnessF() < 0.5 ? Brightness::dark : Brightness::light;
}

void ThemeController::setMode(AppTheme mode) {
    m_mode = mode;
    _update();
}

bool ThemeController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_root && (event->type() == QEvent::ApplicationPaletteChange ||
                              event->type() == QEvent::ThemeChange)) {
        // In the light or dark mode, desktop changes are ignored.
        if (m_mode == AppTheme::system)
            _update();
    }
    return QObject::eventFilter(watched, event);
}

void ThemeController::_themePopups() {
    // Context menus and plain tooltips of the toolkit are windows of their own, outside the
    // root: they take the theme through class palettes (the application palette stays the
    // desktop's, which is how the system brightness is read).
    const QPalette palette = qtPaletteFor(paletteFor(m_target));
    // Compared first so that an unchanged palette does not trigger an application-wide palette
    // update.
    if (QApplication::palette("QMenu") != palette)
        QApplication::setPalette(palette, "QMenu");
    // Only the tooltip's two colour roles are replaced; its other roles keep their current values.
    QPalette tip = QToolTip::palette();
    if (tip.color(QPalette::ToolTipBase) != palette.color(QPalette::ToolTipBase) ||
        tip.color(QPalette::ToolTipText) != palette.color(QPalette::ToolTipText)) {
        tip.setColor(QPalette::ToolTipBase, palette.color(QPalette::ToolTipBase));
        tip.setColor(QPalette::ToolTipText, palette.color(QPalette::ToolTipText));
        QToolTip::setPalette(tip);
    }
}

Brightness ThemeController::_resolve() const {
    switch (m_mode) {
    case AppTheme::light:
        return Brightness::light;
    case AppTheme::dark:
        return Brightness::dark;
    case AppTheme::system:
        break;
    }
    return systemBrightness();
}

void ThemeController::_update() {
    const Brightness target = _resolve();
    // An unchanged brightness does nothing and emits no signal, so repeated events or a setMode
    // with the same result cost nothing.
    if (target == m_target)
        return;
    m_target = target;
    m_animation->stop();
    // Starts from the scope's current palette, which may be partway through a fade, so a reversed
    // change continues from where the last one stopped.
    m_from = m_scope->palette();
    const int duration = motionDuration(tokens::duration::themeChange);
    // A zero duration (motion off), or a root that is hidden or gone, skips the animation and
    // applies the palette and popup theme directly.
    if (duration <= 0 || !m_root || !m_root->isVisible()) {
        m_scope->setPalette(paletteFor(m_target));
        _themePopups();
    } else {
        m_animation->setDuration(duration);
        m_animation->start();
    }
    // Emitted on both paths, so it fires when the change begins, before any fade has finished.
    Q_EMIT brightnessChanged(m_target);
}
