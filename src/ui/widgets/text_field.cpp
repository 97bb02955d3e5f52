/*
 * Builds a filled text field around a frameless QLineEdit child. The widget itself paints the box,
 * border, label, leading icon and supporting line, and _layout places the line edit and any end
 * widgets inside the box. The label's position is the value m_float, which _updateFloat moves
 * (animated or not) when focus or text changes; every animation step repaints. Setters that change
 * what sits in the box end by calling _layout, and the ones that change the total height call
 * updateGeometry so parent layouts see it.
 */
#include "widgets/text_field.h"

#include "theme/motion.h"
#include "theme/palette.h"
#include "theme/theme.h"
#include "theme/tokens.h"
#include "widgets/button.h"
#include "widgets/paint.h"

#include <QApplication>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QVariantAnimation>

namespace {

constexpr int _textFieldPadding = 16;
constexpr int _textFieldIconPadding = 12;
constexpr int _textFieldSupportingGap = 4;
// The gap and this height are added below the box only while supporting text is set, so a field
// with that line is the box height plus 20 pixels.
constexpr int _textFieldSupportingHeight = 16;
// The label is 16 while resting in the box and 12 when floated; paintEvent interpolates between
// them with m_float, e.g. 14 at m_float 0.5.
constexpr qreal _textFieldLabelSmall = 12;
constexpr qreal _textFieldLabelLarge = 16;

// Obscured text shows "•" for every character on every platform style.
class TextFieldFieldStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_LineEdit_PasswordCharacter)
            return 0x2022;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// One style object is shared by every field. It is made on first use and parented to the
// application, and the QPointer makes a new one if that object has been destroyed.
QStyle* _textFieldFieldStyle() {
    static QPointer<QStyle> style;
    if (!style) {
        style = new TextFieldFieldStyle;
        style->setParent(qApp);
    }
    return style;
}

// _layout measures this font to size the line edit, so the text and the edit's height stay in
// step.
QFont _textFieldInputFont() {
    return interFont(16);
}

} // namespace

TextField::TextField(const QString& label, QWidget* parent)
    : QWidget(parent), m_edit(new QLineEdit(this)), m_label(label),
      m_floatAnimation(new QVariantAnimation(this)), m_radius(tokens::radius::input) {
    // The fixed vertical policy means the height comes only from sizeHint: the box plus the
    // optional supporting line.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Focusing the field, by tab or setFocus, passes focus to the line edit, and the label and
    // border follow the edit's focus.
    setFocusProxy(m_edit);
    setCursor(Qt::IBeamCursor);
    m_edit->setFrame(false);
    m_edit->setStyle(_textFieldFieldStyle());
    m_edit->setFont(_textFieldInputFont());
    m_edit->setAttribute(Qt::WA_MacShowFocusRect, false);
    // A transparent base lets the box fill painted in paintEvent show through the edit.
    QPalette palette = m_edit->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    m_edit->setPalette(palette);
    // The edit's focus events reach eventFilter, which floats or rests the label.
    m_edit->installEventFilter(this);
    m_edit->setAccessibleName(label);

    m_floatAnimation->setEasingCurve(QEasingCurve::OutCubic);
    // Each frame stores the progress that paintEvent reads for the label's size and position.
    connect(m_floatAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_float = v.toReal();
        _layout();
        update();
    });
    // Text from typing or setText moves the label and shows or hides the clear button before the
    // signal is passed on.
    connect(m_edit, &QLineEdit::textChanged, this, [this](const QString& text) {
        _updateFloat(true);
        _updateClear();
        Q_EMIT textChanged(text);
    });
    connect(m_edit, &QLineEdit::textEdited, this, &TextField::textEdited);
    connect(m_edit, &QLineEdit::returnPressed, this, &TextField::submitted);
    // Sets the starting label position without animation, and the initial placeholder.
    _updateFloat(false);
}

QString TextField::text() const {
    return m_edit->text();
}

void TextField::setText(const QString& text) {
    m_edit->setText(text);
}

// The label is placed without animation, so a label set later jumps to its place.
void TextField::setLabel(const QString& label) {
    m_label = label;
    m_edit->setAccessibleName(label);
    _updateFloat(false);
    update();
}

void TextField::setHint(const QString& hint) {
    m_hint = hint;
    // A hint is used as the accessible name only while there is neither a label nor a name already
    // set.
    if (m_label.isEmpty() && m_edit->accessibleName().isEmpty())
        m_edit->setAccessibleName(hint);
    _updateFloat(false);
}

void TextField::setLeadingIcon(const Icon& icon) {
    m_leadingIcon = icon;
    _layout();
    update();
}

// The obscured state lives only in the edit's echo mode. The early return keeps obscuredChanged
// from firing when nothing changes.
void TextField::setObscured(bool obscured) {
    if (obscured == isObscured())
        return;
    m_edit->setEchoMode(obscured ? QLineEdit::Password : QLineEdit::Normal);
    _updateReveal();
    Q_EMIT obscuredChanged(obscured);
}

bool TextField::isObscured() const {
    return m_edit->echoMode() == QLineEdit::Password;
}

// Both texts empty delete the button. Otherwise the button is created once, and later calls only
// change its texts through _updateReveal. A click flips obscured, which relabels the button.
void TextField::setRevealButton(const QString& showText, const QString& hideText) {
    m_showText = showText;
    m_hideText = hideText;
    if (showText.isEmpty() && hideText.isEmpty()) {
        delete m_reveal;
        m_reveal = nullptr;
    } else if (!m_reveal) {
        m_reveal = new Button(ButtonStyle::text, showText, this);
        m_reveal->setFixedHeight(36);
        m_reveal->setFocusPolicy(Qt::TabFocus);
        connect(m_reveal, &QAbstractButton::clicked, this, [this] { setObscured(!isObscured()); });
        m_reveal->show();
    }
    _updateReveal();
    _layout();
}

// The button's width follows its text, so after relabelling its geometry is refreshed and the end
// widgets are placed again.
void TextField::_updateReveal() {
    if (!m_reveal)
        return;
    m_reveal->setText(isObscured() ? m_showText : m_hideText);
    m_reveal->updateGeometry();
    _layout();
}

// An empty tooltip deletes the button, the first non-empty one creates it, and later calls only
// change its tooltip and accessible name.
void TextField::setClearButton(const QString& tooltip) {
    if (tooltip.isEmpty()) {
        delete m_clear;
        m_clear = nullptr;
    } else if (!m_clear) {
        m_clear = new IconButton(Icon("close"), tooltip, this);
        m_clear->setFocusPolicy(Qt::TabFocus);
        m_clear->setContentRole(ColorRole::inkMuted);
        connect(m_clear, &QAbstractButton::clicked, this, [this] {
            // Clearing the edit fires the edit's textChanged, which hides this button again unless
            // it is always shown.
            m_edit->clear();
            Q_EMIT cleared();
        });
    } else {
        m_clear->setToolTip(tooltip);
        m_clear->setAccessibleName(tooltip);
    }
    _updateClear();
    _layout();
}

void TextField::setClearButtonAlwaysShown(bool always) {
    m_clearAlways = always;
    _updateClear();
}

void TextField::_updateClear() {
    if (!m_clear)
        return;
    // isVisibleTo(this) compares against the wanted state even while the field itself is hidden.
    // _layout runs only when visibility flips, because the edit's width changes then.
    const bool shown = m_clearAlways || !m_edit->text().isEmpty();
    if (shown != m_clear->isVisibleTo(this)) {
        m_clear->setVisible(shown);
        _layout();
    }
}

void TextField::setTrailingWidget(QWidget* widget) {
    // A different previous widget is deleted later; nullptr just removes it. m_trailing is a
    // QPointer, so a widget deleted elsewhere is skipped by _layout.
    if (m_trailing && m_trailing != widget)
        m_trailing->deleteLater();
    m_trailing = widget;
    if (widget) {
        widget->setParent(this);
        widget->show();
    }
    _layout();
}

void TextField::setError(bool error) {
    m_error = error;
    update();
}

void TextField::setSupportingText(const QString& text) {
    const bool had = !m_supporting.isEmpty();
    m_supporting = text;
    // Geometry changes only when the line appears or disappears, because its height is fixed
    // whatever the text.
    if (had != !text.isEmpty())
        updateGeometry();
    update();
}

void TextField::setDense(bool dense) {
    m_dense = dense;
    updateGeometry();
    _layout();
}

void TextField::setBorderVisible(bool visible) {
    m_border = visible;
    update();
}

void TextField::setRadius(qreal radius) {
    m_radius = radius;
    _layout();
    update();
}

void TextField::setLabelPinned(bool pinned) {
    m_labelPinned = pinned;
    _updateFloat(false);
}

int TextField::_boxHeight() const {
    return m_dense ? tokens::size::textFieldDenseHeight : tokens::size::textFieldHeight;
}

QSize TextField::sizeHint() const {
    const int extra =
        m_supporting.isEmpty() ? 0 : _textFieldSupportingGap + _textFieldSupportingHeight;
    // The width is only a preference; the Expanding policy lets layouts widen the field.
    return {280, _boxHeight() + extra};
}

QSize TextField::minimumSizeHint() const {
    const int extra =
        m_supporting.isEmpty() ? 0 : _textFieldSupportingGap + _textFieldSupportingHeight;
    return {120, _boxHeight() + extra};
}

bool TextField::_floating() const {
    // The label floats when pinned, focused or filled, but never when there is no label.
    return !m_label.isEmpty() && (m_labelPinned || m_edit->hasFocus() || !m_edit->text().isEmpty());
}

void TextField::_updateFloat(bool animate) {
    // With no label the target is also 1, so the hint alone acts as the placeholder.
    const qreal target = _floating() || m_label.isEmpty() ? 1.0 : 0.0;
    // The hint shows only where the label does not stand in for it.
    m_edit->setPlaceholderText(m_label.isEmpty() || _floating() ? m_hint : QString());
    // qFuzzyCompare fails when a value is zero, so both sides are shifted by 1. Stopping a running
    // animation and restarting it from the current m_float lets quick focus changes reverse from
    // where the label is.
    if (qFuzzyCompare(target + 1, m_float + 1) &&
        m_floatAnimation->state() != QAbstractAnimation::Running)
        return;
    m_floatAnimation->stop();
    const int duration = motionDuration(tokens::duration::short_);
    // The label jumps straight to the target when no animation is asked for, when the duration is
    // not positive, or while the field is hidden.
    if (!animate || duration <= 0 || !isVisible()) {
        m_float = target;
        _layout();
        update();
        return;
    }
    m_floatAnimation->setDuration(duration);
    m_floatAnimation->setStartValue(m_float);
    m_floatAnimation->setEndValue(target);
    m_floatAnimation->start();
}

void TextField::_layout() {
    const int box = _boxHeight();
    // Rounder boxes keep their content further from the curved ends.
    const int padding = std::max(_textFieldPadding, qRound(m_radius * 0.7));
    // With an icon, the text starts after the icon padding, the icon and a 12 px gap.
    int left = m_leadingIcon.isNull() ? padding : _textFieldIconPadding + tokens::size::icon + 12;
    // With any end widget present, only a quarter of the padding is kept at the right edge, e.g. 4
    // of 16.
    int right = width() - (m_reveal || m_clear || m_trailing ? padding / 4 : padding);
    // Places visible widgets from right to left, each at its sizeHint and centred in the box
    // height, with the trailing widget outermost, then reveal, then clear.
    const auto placeEnd = [&](QWidget* w) {
        if (!w || !w->isVisibleTo(this))
            return;
        const QSize size = w->sizeHint();
        right -= size.width();
        w->setGeometry(right, (box - size.height()) / 2, size.width(), size.height());
    };
    placeEnd(m_trailing);
    placeEnd(m_reveal);
    placeEnd(m_clear);
    // Leaves 4 px between the text and the nearest end widget.
    if (m_reveal || m_clear || m_trailing)
        right -= 4;
    const int editHeight = qCeil(QFontMetricsF(_textFieldInputFont()).height()) + 4;
    int top = (box - editHeight) / 2;
    if (!m_label.isEmpty()) {
        // With a label, the text sits under the floated label.
        top = m_dense ? box / 2 - editHeight / 2 + 7 : box / 2 - editHeight / 2 + 8;
    }
    // The width is kept at least 10 px, so a narrow field with many end widgets never gives the
    // edit a zero or negative width.
    m_edit->setGeometry(left, top, std::max(10, right - left), editHeight);
}

void TextField::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _layout();
}

void TextField::mousePressEvent(QMouseEvent* event) {
    // Clicks on the padding or the label still focus the edit.
    m_edit->setFocus(Qt::MouseFocusReason);
    QWidget::mousePressEvent(event);
}

bool TextField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_edit &&
        (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        // The border colour is chosen from the edit's focus in paintEvent, so focus changes also
        // need a repaint.
        _updateFloat(true);
        update();
    }
    return QWidget::eventFilter(watched, event);
}

void TextField::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) {
        // The field's own text colours follow the theme.
        const SorvelPalette& p = SorvelPalette::of(this);
        QPalette palette = m_edit->palette();
        palette.setColor(QPalette::Base, Qt::transparent);
        palette.setColor(QPalette::Text, p.ink);
        palette.setColor(QPalette::PlaceholderText, p.inkMuted);
        palette.setColor(QPalette::Highlight, withOpacity(p.accent, tokens::opacity::selection));
        palette.setColor(QPalette::HighlightedText, p.ink);
        m_edit->setPalette(palette);
    }
    QWidget::changeEvent(event);
}

void TextField::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    paint::prepare(painter);
    painter.setClipRegion(event->region());
    const SorvelPalette& p = SorvelPalette::of(this);
    const QColor error = p.error();
    // Disabled fields paint everything at reduced opacity.
    if (!isEnabled())
        painter.setOpacity(tokens::opacity::disabledContent);
    // The box covers only the box height; the supporting line is drawn below it.
    const QRectF box(0, 0, width(), _boxHeight());
    painter.fillPath(paint::rounded(box, m_radius), p.surfaceMuted);
    const bool focused = m_edit->hasFocus();
    qreal pen = 0;
    QColor border;
    // Border priority is error, then focus, then the optional outline. With the border off and no
    // focus or error, no stroke is drawn.
    if (m_error) {
        pen = tokens::stroke::focused;
        border = error;
    } else if (focused) {
        pen = tokens::stroke::focused;
        border = p.accent;
    } else if (m_border) {
        pen = tokens::stroke::hairline;
        border = p.outline;
    }
    if (pen > 0) {
        painter.setPen(QPen(border, pen));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(paint::rounded(paint::strokeRect(box, pen), m_radius));
    }
    if (!m_leadingIcon.isNull()) {
        const qreal s = tokens::size::icon;
        m_leadingIcon.paint(painter, QRectF(_textFieldIconPadding, box.center().y() - s / 2, s, s),
                            p.inkMuted);
    }
    if (!m_label.isEmpty()) {
        const qreal size =
            _textFieldLabelLarge + (_textFieldLabelSmall - _textFieldLabelLarge) * m_float;
        // The weight switches to medium past halfway through the float.
        QFont font = interFont(size, m_float > 0.5 ? QFont::Medium : QFont::Normal);
        painter.setFont(font);
        painter.setPen(m_error ? error : p.inkMuted);
        const QRect edit = m_edit->geometry();
        const qreal restingTop = box.center().y() - QFontMetricsF(font).height() / 2;
        const qreal floatedTop = m_dense ? 5 : 8;
        // The resting label is centred in the box, the floated one sits 8 px from the top (5 when
        // dense), and m_float interpolates between them: at 0.5 the label is halfway.
        const qreal top = restingTop + (floatedTop - restingTop) * m_float;
        // The label starts 1 px right of the edit's left edge and is elided to the edit's width.
        const QRectF labelRect(edit.left() + 1, top, edit.width(), QFontMetricsF(font).height());
        painter.drawText(labelRect, Qt::AlignLeft | Qt::AlignVCenter,
                         paint::elided(painter, m_label, labelRect.width()));
    }
    if (!m_supporting.isEmpty()) {
        painter.setFont(interFont(12));
        painter.setPen(m_error ? error : p.inkMuted);
        // The supporting line uses the base padding, not the radius-based one, and sits 4 px under
        // the box.
        const QRectF line(_textFieldPadding, _boxHeight() + _textFieldSupportingGap,
                          width() - 2 * _textFieldPadding, _textFieldSupportingHeight);
        painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter,
                         paint::elided(painter, m_supporting, line.width()));
    }
}
