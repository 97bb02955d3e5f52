#pragma once

#include "state/settings.h"
#include "theme/palette.h"
#include "theme/theme.h"

#include <QObject>
#include <QPointer>

class QVariantAnimation;
class QWidget;
class ThemeScope;

// Keeps the theme of a window in step with the theme preference (system, light, dark) and, for
// "system", with the desktop's light or dark setting. A change cross-fades the palette over
// 200 ms (at once with motion off).
class ThemeController : public QObject {
    Q_OBJECT

public:
    // Follows `settings` when given (not owned; it must outlive the controller), otherwise starts
    // in the system mode; see setMode.
    explicit ThemeController(QWidget* root, AppSettings* settings = nullptr);
    ~ThemeController() override;

    void setMode(AppTheme mode);
    [[nodiscard]] AppTheme mode() const { return m_mode; }
    // The brightness the theme is at or moving to.
    [[nodiscard]] Brightness brightness() const { return m_target; }
    [[nodiscard]] bool isAnimating() const;
    [[nodiscard]] ThemeScope* scope() const { return m_scope; }

    // The desktop's light or dark setting, judged by the lightness of the platform palette's
    // window colour.
    [[nodiscard]] static Brightness systemBrightness();

Q_SIGNALS:
    void brightnessChanged(Brightness brightness);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    [[nodiscard]] Brightness _resolve() const;
    void _update();
    void _themePopups();

    QPointer<QWidget> m_root;
    QPointer<AppSettings> m_settings;
    ThemeScope* m_scope;
    QVariantAnimation* m_animation;
    AppTheme m_mode = AppTheme::system;
    Brightness m_target;
    SorvelPalette m_from;
};
