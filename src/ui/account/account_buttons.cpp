/*
 * Buttons for the account screens. The primary button is a filled Button of fixed height. Its
 * enabled state combines two inputs, the caller's action flag and the busy state, and _sync
 * recomputes it whenever either one changes. The prompt link paints a muted prompt followed by a
 * bold action as one centred line, draws a rounded highlight behind the text only, and sizes
 * itself from the same two font widths.
 */
#include "account/account_buttons.h"

#include "account/account_shell.h"
#include "theme/palette.h"
#include "theme/theme.h"
#include "theme/tokens.h"
#include "widgets/paint.h"

#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>

namespace {

constexpr int kAccountButtonHeight = 46;
constexpr int kAccountPromptHeight = 48;

QFont accountPromptFont(bool bold) {
    return interFont(14, bold ? QFont::Bold : QFont::Normal);
}

} // namespace

// AccountPrimaryButton

AccountPrimaryButton::AccountPrimaryButton(const QString& label, QWidget* parent)
    : Button(ButtonStyle::filled, label, parent) {
    setFixedHeight(kAccountButtonHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // This is the narrow radius; setWide later replaces it with accountRadius of the given width
    // mode.
    setRadius(accountRadius(false));
}

void AccountPrimaryButton::setBusy(bool busy) {
    Button::setBusy(busy);
    _sync();
}

void AccountPrimaryButton::setActionEnabled(bool enabled) {
    // The flag is stored rather than applied at once, so a busy button stays disabled even when
    // the action becomes allowed.
    m_action = enabled;
    _sync();
}

void AccountPrimaryButton::setWide(bool wide) {
    setRadius(accountRadius(wide));
}

void AccountPrimaryButton::_sync() {
    // The button is enabled only when the action is allowed and no work is running; action true
    // with busy true gives a disabled button.
    setEnabled(m_action && !Button::isBusy());
}

// AccountTextButton

AccountTextButton::AccountTextButton(const QString& label, QWidget* parent)
    : Button(ButtonStyle::text, label, parent) {
    setFixedHeight(kAccountButtonHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// AccountPromptLink

AccountPromptLink::AccountPromptLink(QWidget* parent) : PaintedButton(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(kAccountPromptHeight);
}

void AccountPromptLink::setTexts(const QString& prompt, const QString& action) {
    m_prompt = prompt;
    m_action = action;
    // The base button gets the combined string, while painting uses the two parts separately so
    // they can differ in weight. updateGeometry is needed because sizeHint depends on these texts.
    setText(prompt + action);
    updateGeometry();
    update();
}

QSize AccountPromptLink::sizeHint() const {
    const qreal width = QFontMetricsF(accountPromptFont(false)).horizontalAdvance(m_prompt) +
                        QFontMetricsF(accountPromptFont(true)).horizontalAdvance(m_action);
    // The width is the regular prompt advance plus the bold action advance, rounded up, plus l
    // spacing on each side; advances of 120.3 and 60.2 give 181 + 2·l.
    return {qCeil(width) + 2 * tokens::space::l, kAccountPromptHeight};
}

QSize AccountPromptLink::minimumSizeHint() const {
    return {tokens::size::buttonMinWidth, kAccountPromptHeight};
}

void AccountPromptLink::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    paint::prepare(painter);
    painter.setClipRegion(event->region());
    const SorvelPalette& p = SorvelPalette::of(this);
    const QFont regular = accountPromptFont(false);
    const QFont bold = accountPromptFont(true);
    const qreal promptWidth = QFontMetricsF(regular).horizontalAdvance(m_prompt);
    const qreal actionWidth = QFontMetricsF(bold).horizontalAdvance(m_action);
    const qreal total = promptWidth + actionWidth;

    // The state layer covers the text only, as a rounded pill around it.
    const QRectF textBox(width() / 2.0 - total / 2 - tokens::space::m, 6,
                         total + 2 * tokens::space::m, height() - 12);
    // The hover, press and focus layer is painted only while the link is enabled; a disabled link
    // instead draws its text at reduced opacity.
    if (isEnabled()) {
        painter.fillPath(paint::rounded(textBox, textBox.height() / 2),
                         paint::stateLayer(p.accentInk, isHovered(), isDown(), hasVisibleFocus()));
    }
    if (hasVisibleFocus())
        paint::focusRing(painter, textBox, textBox.height() / 2, p.accent);
    if (!isEnabled())
        painter.setOpacity(tokens::opacity::disabledContent);

    // The text starts centred, but the start is clamped at 0, so text wider than the widget begins
    // at the left edge and overflows on the right.
    qreal x = std::max<qreal>(0, width() / 2.0 - total / 2);
    const QRectF line(0, 0, width(), height());
    painter.setFont(regular);
    painter.setPen(p.inkMuted);
    // Each text rect gets one pixel of slack over the measured advance.
    painter.drawText(QRectF(x, line.top(), promptWidth + 1, line.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, m_prompt);
    x += promptWidth;
    painter.setFont(bold);
    painter.setPen(p.accentInk);
    painter.drawText(QRectF(x, line.top(), actionWidth + 1, line.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, m_action);
}
