#pragma once

#include "theme/theme.h"

#include <QLabel>

#include <optional>

// A text in one of the interface's text styles and a palette role; it follows theme changes.
// Plain text, wrapped by default.
class Label : public QLabel {
    Q_OBJECT

public:
    explicit Label(const QString& text = {}, TextStyle style = TextStyle::bodyMedium,
                   ColorRole role = ColorRole::ink, QWidget* parent = nullptr);

    void setTextStyle(TextStyle style);
    void setTextFont(const QFont& font);
    void setRole(ColorRole role);
    [[nodiscard]] ColorRole role() const { return m_role; }
    // Space around the text. A label is a frame, and a frame sets its contents margins again
    // whenever its parent or style changes: the padding is kept and put back each time (contents
    // margins set directly would be lost).
    void setPadding(const QMargins& padding);

protected:
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void _applyColor();

    ColorRole m_role;
    std::optional<QMargins> m_padding;
};
