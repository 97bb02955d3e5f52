#pragma once

#include "theme/palette.h"
#include "widgets/icon.h"
#include "widgets/painted_button.h"

#include <optional>

enum class ButtonStyle {
    filled,   // `accent` with `onAccent` text: the primary action
    tonal,    // `accent` at 15 % with `accentInk` text
    outlined, // `ink` text, `outline` border
    text,     // `accentInk` text, no container
};

// A push button with a label and an optional leading icon. While busy it shows a small progress
// indicator in place of its content and ignores presses (its width is kept).
class Button : public PaintedButton {
    Q_OBJECT

public:
    Button(ButtonStyle style, const QString& text, QWidget* parent = nullptr);

    void setStyle(ButtonStyle style);
    [[nodiscard]] ButtonStyle style() const { return m_style; }
    void setLeadingIcon(const Icon& icon);
    [[nodiscard]] const Icon& leadingIcon() const { return m_icon; }
    void setTrailingIcon(const Icon& icon);
    // Colours the button with the error colour (a destructive action).
    void setDestructive(bool destructive);
    [[nodiscard]] bool isDestructive() const { return m_destructive; }
    // Text and icon in this colour instead of the style's own (text and outlined styles); a role
    // follows theme changes, a colour is fixed. A role wins over a colour.
    void setContentColor(const std::optional<QColor>& color);
    void setContentRole(const std::optional<ColorRole>& role);
    // The corner radius (12 unless set).
    void setRadius(qreal radius);
    [[nodiscard]] qreal radius() const { return m_radius; }
    // The size of the leading and trailing icons (18 unless set).
    void setIconSize(int size);
    // Scales the content down when the label does not fit, instead of cutting it.
    void setShrinkToFit(bool shrink);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Colors {
        QColor container = Qt::transparent;
        QColor content;
        QColor border;
    };
    [[nodiscard]] Colors _colors() const;
    [[nodiscard]] QFont _font() const;

    ButtonStyle m_style;
    Icon m_icon;
    Icon m_trailingIcon;
    bool m_destructive = false;
    std::optional<QColor> m_contentColor;
    std::optional<ColorRole> m_contentRole;
    qreal m_radius;
    int m_iconSize;
    bool m_shrink = false;
};

enum class IconButtonStyle {
    standard, // icon in `ink`, no container
    filled,   // `accent` container, `onAccent` icon
    tonal,    // `accent` at 15 %, `accentInk` icon
    outlined, // `outline` ring, `ink` icon
};

// A round button showing one icon; its tooltip is also its accessible name. When checkable, the
// checked state shows the selected icon (if any) on a soft container.
class IconButton : public PaintedButton {
    Q_OBJECT

public:
    IconButton(const Icon& icon, const QString& tooltip, QWidget* parent = nullptr);

    void setStyle(IconButtonStyle style);
    [[nodiscard]] IconButtonStyle style() const { return m_style; }
    void setGlyph(const Icon& icon);
    [[nodiscard]] const Icon& glyph() const { return m_icon; }
    void setSelectedGlyph(const Icon& icon);
    void setGlyphSize(int size);
    // The icon in this colour (fixed) or role (following theme changes) instead of the style's
    // own. A role wins over a colour.
    void setContentColor(const std::optional<QColor>& color);
    void setContentRole(const std::optional<ColorRole>& role);
    // The button's diameter (40 by default).
    void setDiameter(int diameter);

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    IconButtonStyle m_style = IconButtonStyle::standard;
    Icon m_icon;
    Icon m_selectedIcon;
    int m_glyphSize;
    int m_diameter;
    std::optional<QColor> m_contentColor;
    std::optional<ColorRole> m_contentRole;
};

// The floating action button: `accent` with an `onAccent` icon, optionally extended with a label.
class FloatingActionButton : public PaintedButton {
    Q_OBJECT

public:
    FloatingActionButton(const Icon& icon, const QString& tooltip, QWidget* parent = nullptr);

    // A label makes it an extended button (icon and label in a wider pill).
    void setLabel(const QString& label);
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Icon m_icon;
};
