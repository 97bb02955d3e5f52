/*
 * A QLabel that takes its font from a text style and its text colour from a palette role, and
 * holds on to padding that the frame would reset. The colour is read again whenever the parent or
 * palette changes. The padding is put back after the base class handles parent, style or polish
 * events.
 */
#include "widgets/label.h"

#include <QEvent>

Label::Label(const QString& text, TextStyle style, ColorRole role, QWidget* parent)
    : QLabel(parent), m_role(role) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setFont(sorvelFont(style));
    setText(text);
    _applyColor();
}

void Label::setTextStyle(TextStyle style) {
    setFont(sorvelFont(style));
}

void Label::setTextFont(const QFont& font) {
    setFont(font);
}

void Label::setRole(ColorRole role) {
    m_role = role;
    _applyColor();
}

void Label::setPadding(const QMargins& padding) {
    m_padding = padding;
    setContentsMargins(padding);
}

bool Label::event(QEvent* event) {
    const bool handled = QLabel::event(event);
    switch (event->type()) {
    case QEvent::ParentChange:
    case QEvent::StyleChange:
    case QEvent::Polish:
        if (m_padding && contentsMargins() != *m_padding)
            setContentsMargins(*m_padding);
        break;
    default:
        break;
    }
    return handled;
}

void Label::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::PaletteChange)
        _applyColor();
}

void Label::_applyColor() {
    const QColor color = SorvelPalette::of(this).color(m_role);
    // Returning when the colour already matches also ends the PaletteChange that setPalette below
    // sends back through changeEvent.
    if (palette().color(QPalette::WindowText) == color)
        return;
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, color);
    pal.setColor(QPalette::Text, color);
    setPalette(pal);
}
