/*
 * Draws a light/dark switch: a rounded box with a pill that rests under the selected half, over
 * two child buttons that each paint an icon and a label. setTheme checks the matching half and
 * then moves m_position to 0 or 1, either by animating it from where the pill is or by setting it
 * at once. Every position value goes through one valueChanged handler, which stores it, gives each
 * half an emphasis from its distance to the pill, and repaints. resizeEvent places the halves with
 * the same _halfRect geometry the pill uses, and a click only emits themeChosen, so the owner must
 * call setTheme for the pill to move.
 */
#include "profile/theme_toggle.h"

#include "profile/profile_metrics.h"
#include "theme/motion.h"
#include "theme/palette.h"
#include "theme/theme.h"
#include "widgets/icon.h"
#include "widgets/paint.h"
#include "widgets/painted_button.h"

#include <QPaintEvent>
#include <QPainter>
#include <QVariantAnimation>

namespace {

// The glyphs of the two halves (names the embedded icon font has had for long).
Icon _themeToggleIcon(AppTheme theme) {
    // Dark gets one glyph; every other value, system included, gets the other.
    return theme == AppTheme::dark ? Icon("brightness_3") : Icon("wb_sunny");
}

// One half: an icon and a label, coloured by how selected it is.
class ThemeToggleHalf : public PaintedButton {
public:
    ThemeToggleHalf(AppTheme theme, QWidget* parent) : PaintedButton(parent), m_theme(theme) {
        setCheckable(true);
        // Off, so setTheme can leave both halves unchecked for "system": Qt ignores unchecking the
        // checked button of an auto-exclusive set, and would also uncheck the sibling by itself.
        setAutoExclusive(false);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }

    // 1 when the pill lies under this half, 0 when it is elsewhere.
    void setEmphasis(qreal emphasis) {
        m_emphasis = emphasis;
        update();
    }

protected:
    // Empty, so a click leaves the checked state as it is and setTheme alone decides it.
    void nextCheckState() override {} // the toggle decides what is selected
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        paint::prepare(painter);
        painter.setClipRegion(event->region());
        const SorvelPalette& p = SorvelPalette::of(this);
        // Both colours and the font below follow m_emphasis, so during a slide the two halves pass
        // through in-between looks.
        const QColor iconColor = lerpColor(p.inkMuted, p.accent, m_emphasis);
        const QColor textColor = lerpColor(p.inkMuted, p.ink, m_emphasis);
        // The weight flips at 0.5, so the emphasized label changes halfway through the slide.
        QFont font = sorvelFont(m_emphasis > 0.5 ? TextStyle::labelMediumEmphasized
                                                 : TextStyle::labelMedium);
        const QFontMetricsF metrics(font);
        const qreal iconSize = profile_metrics::themeToggleIcon;
        const qreal gap = 8;
        // Icon, gap and label are centred as one group: in a half 120 px wide with a 20 px icon
        // and a 52 px label, the group is 80 px wide and starts at x 20.
        const qreal width = iconSize + gap + metrics.horizontalAdvance(text());
        const qreal left = (this->width() - width) / 2;
        const qreal middle = height() / 2.0;
        _themeToggleIcon(m_theme).paint(
            painter, QRectF(left, middle - iconSize / 2, iconSize, iconSize), iconColor);
        painter.setFont(font);
        painter.setPen(textColor);
        painter.drawText(QRectF(left + iconSize + gap, 0, width, height()),
                         Qt::AlignLeft | Qt::AlignVCenter, text());
        // The hover/press layer goes over the content and uses the pill's radius, which is the
        // outer radius less the inset.
        if (isHovered() || isDown())
            painter.fillPath(paint::rounded(QRectF(rect()), profile_metrics::themeToggleRadius -
                                                                profile_metrics::themeToggleInset),
                             paint::stateLayer(p.ink, isHovered(), isDown(), false));
        // hasVisibleFocus limits the ring to focus the user can see, such as after keyboard
        // navigation.
        if (hasVisibleFocus())
            paint::focusRing(painter, QRectF(rect()).adjusted(1, 1, -1, -1),
                             profile_metrics::themeToggleRadius - 2, p.accent);
    }

private:
    AppTheme m_theme;
    qreal m_emphasis = 0;
};

} // namespace

// The animation is a child of this widget and is deleted with it.
ThemeToggle::ThemeToggle(QWidget* parent)
    : QWidget(parent), m_animation(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("theme-toggle"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    for (AppTheme theme : {AppTheme::light, AppTheme::dark}) {
        auto* half = new ThemeToggleHalf(theme, this);
        half->setObjectName(theme == AppTheme::light ? QStringLiteral("theme-light")
                                                     : QStringLiteral("theme-dark"));
        // theme is captured by value, so each half reports its own choice.
        connect(half, &QAbstractButton::clicked, this,
                [this, theme] { Q_EMIT themeChosen(theme); });
        // Slot 0 holds light and slot 1 dark, the same scale as m_position, so index i is also the
        // pill position that sits over that half.
        m_halves[theme == AppTheme::light ? 0 : 1] = half;
    }
    m_animation->setDuration(profile_metrics::themeToggleDuration);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_position = value.toReal();
        // Emphasis is m_opacity times one minus the distance to the pill: at position 0.25 with
        // opacity 1, light gets 0.75 and dark 0.25; with opacity 0 ("system") both get 0.
        for (int i = 0; i < 2; ++i) {
            static_cast<ThemeToggleHalf*>(m_halves[std::size_t(i)])
                ->setEmphasis(m_opacity * (1 - std::abs(m_position - i)));
        }
        update();
    });
    // m_theme is still system here, so this takes the no-slide path and sets both halves' emphasis
    // to 0 at once.
    setTheme(AppTheme::system);
}

PaintedButton* ThemeToggle::half(AppTheme theme) const {
    // system maps to nullptr.
    return theme == AppTheme::dark ? m_halves[1] : theme == AppTheme::light ? m_halves[0] : nullptr;
}

void ThemeToggle::setLabels(const QString& light, const QString& dark) {
    m_halves[0]->setText(light);
    m_halves[1]->setText(dark);
    updateGeometry();
}

void ThemeToggle::setTheme(AppTheme theme) {
    const AppTheme previous = m_theme;
    m_theme = theme;
    // target is 0 for both light and system and 1 for dark; selected is what keeps system from
    // checking the light half.
    const bool selected = theme != AppTheme::system;
    const qreal target = theme == AppTheme::dark ? 1 : 0;
    for (int i = 0; i < 2; ++i) {
        PaintedButton* half = m_halves[std::size_t(i)];
        // A checkable button: assistive technology hears the selected state from it.
        half->setChecked(selected && i == int(target));
    }
    // A slide happens only from one chosen half to the other; entering or leaving "system", or
    // setting the same theme again, jumps instead.
    const bool slides = selected && previous != AppTheme::system && previous != theme;
    m_opacity = selected ? 1 : 0;
    // Stopping first lets a new slide start from the pill's current place, even in the middle of a
    // slide.
    m_animation->stop();
    // A hidden widget, or one with motion disabled, goes straight to the end state.
    if (slides && motionEnabled() && isVisible()) {
        m_animation->setStartValue(m_position);
        m_animation->setEndValue(target);
        m_animation->start();
    } else {
        m_animation->setStartValue(target);
        m_animation->setEndValue(target);
        // Applies the end state at once through valueChanged.
        m_position = target - 1;
        // Emitting the animation's own signal runs the same handler a frame would, so m_position,
        // both emphases and the repaint are set in one place.
        Q_EMIT m_animation->valueChanged(QVariant(target));
    }
}

QSize ThemeToggle::sizeHint() const {
    // The height is fixed by the size policy; the width of 240 is only a starting hint that the
    // Expanding policy lets layouts widen.
    return {240, profile_metrics::themeToggleHeight};
}

QRectF ThemeToggle::_halfRect(qreal position) const {
    const qreal inset = profile_metrics::themeToggleInset;
    // Position 0 is the left half and 1 the right one, with fractions in between: with width 240
    // and inset 4, halfWidth is 116 and position 0.5 gives x 62.
    const qreal halfWidth = (width() - 2 * inset) / 2.0;
    return {inset + position * halfWidth, inset, halfWidth, height() - 2 * inset};
}

void ThemeToggle::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    for (int i = 0; i < 2; ++i)
        m_halves[std::size_t(i)]->setGeometry(_halfRect(i).toAlignedRect());
}

void ThemeToggle::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    paint::prepare(painter);
    painter.setClipRegion(event->region());
    const SorvelPalette& p = SorvelPalette::of(this);
    painter.fillPath(paint::rounded(QRectF(rect()), profile_metrics::themeToggleRadius),
                     p.surfaceMuted);
    // With no selection ("system") the box is drawn without a pill.
    if (m_opacity <= 0)
        return;
    const QRectF pill = _halfRect(m_position);
    const qreal radius = profile_metrics::themeToggleRadius - profile_metrics::themeToggleInset;
    // The shadow is the pill's shape moved down 1 px and drawn first, so only its bottom edge
    // shows below the pill.
    painter.fillPath(paint::rounded(pill.translated(0, 1), radius),
                     withOpacity(p.ink, profile_metrics::themeToggleShadow));
    painter.fillPath(paint::rounded(pill, radius), p.surface);
}
