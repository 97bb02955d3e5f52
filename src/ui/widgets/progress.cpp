/*
 * Paints the bar and round progress indicators. Each owns a Ticker that setValue wants only while
 * the value is empty. paintEvent reads the ticker's phase and running state to choose between a
 * moving pattern, a still fallback, and a fill of the given fraction. Colour comes from the role
 * if one is set, else from the set colour, else from the palette accent.
 */
#include "widgets/progress.h"

#include "theme/palette.h"
#include "theme/tokens.h"
#include "widgets/paint.h"
#include "widgets/ticker.h"

#include <QPaintEvent>
#include <QPainter>
#include <QtMath>

// LinearProgress

LinearProgress::LinearProgress(QWidget* parent)
    : QWidget(parent), m_ticker(new Ticker(this, tokens::duration::linearCycle)),
      m_thickness(tokens::size::linearProgress) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // With no value the bar starts indeterminate, so the ticker is wanted at once.
    m_ticker->setWanted(true);
}

void LinearProgress::setValue(std::optional<qreal> value) {
    m_value = value;
    // !value is true only for an empty optional, so a value of 0 is still determinate and stops
    // the ticker.
    m_ticker->setWanted(!value);
    update();
}

void LinearProgress::setThickness(int thickness) {
    m_thickness = thickness;
    // The thickness is the height in sizeHint, so layouts must ask again.
    updateGeometry();
    update();
}

void LinearProgress::setTrackVisible(bool visible) {
    m_track = visible;
    update();
}

void LinearProgress::setColor(const std::optional<QColor>& color) {
    m_color = color;
    update();
}

void LinearProgress::setColorRole(const std::optional<ColorRole>& role) {
    m_role = role;
    update();
}

bool LinearProgress::isAnimating() const {
    return m_ticker->isRunning();
}

QSize LinearProgress::sizeHint() const {
    return {160, m_thickness};
}

void LinearProgress::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    paint::prepare(painter);
    painter.setClipRegion(event->region());
    const SorvelPalette& p = SorvelPalette::of(this);
    const QColor color = m_role ? p.color(*m_role) : m_color.value_or(p.accent);
    const QRectF box = rect();
    // Half the height as the corner radius turns the track and the segments into pills.
    const qreal r = box.height() / 2;
    if (m_track)
        painter.fillPath(paint::rounded(box, r), p.outline);
    auto segment = [&](qreal from, qreal to) {
        // Ends are cut to the track, and empty or reversed spans draw nothing. This lets the
        // animated segments enter and leave past both ends, and a value above 1 fills the whole
        // bar.
        from = std::clamp(from, 0.0, 1.0);
        to = std::clamp(to, 0.0, 1.0);
        if (to <= from)
            return;
        painter.fillPath(paint::rounded(QRectF(box.left() + from * box.width(), box.top(),
                                               (to - from) * box.width(), box.height()),
                                        r),
                         color);
    };
    if (m_value) {
        segment(0, *m_value);
        return;
    }
    // Two segments chase each other along the track; with motion off a steady third is shown.
    if (!m_ticker->isRunning()) {
        segment(0, 0.35);
        return;
    }
    const qreal t = m_ticker->phase();
    const auto ease = [](qreal x) { return x * x * (3 - 2 * x); };
    // Smoothstep easing on the phase. The first head runs from -0.1 to 1.5 during t 0..0.6, and
    // its tail starts 0.15 later. At t = 0.3: head = ease(0.5)·1.6 - 0.1 = 0.7 and tail =
    // ease(0.25)·1.6 - 0.35 = 0.15625·1.6 - 0.35 = -0.1, so 0..0.7 is drawn.
    const qreal head1 = ease(std::clamp(t / 0.6, 0.0, 1.0)) * 1.6 - 0.1;
    const qreal tail1 = ease(std::clamp((t - 0.15) / 0.6, 0.0, 1.0)) * 1.6 - 0.35;
    segment(tail1, head1);
    // The second run starts at half a cycle: its head moves during t 0.5..0.95 and its tail during
    // 0.6..1.0, so it ends exactly as the cycle wraps.
    const qreal head2 = ease(std::clamp((t - 0.5) / 0.45, 0.0, 1.0)) * 1.5 - 0.1;
    const qreal tail2 = ease(std::clamp((t - 0.6) / 0.4, 0.0, 1.0)) * 1.5 - 0.2;
    segment(tail2, head2);
}

// CircularProgress

CircularProgress::CircularProgress(QWidget* parent)
    : QWidget(parent), m_ticker(new Ticker(this, tokens::duration::spinnerTurn)),
      m_diameter(tokens::size::circularProgress), m_stroke(tokens::size::circularStroke) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_ticker->setWanted(true);
}

void CircularProgress::setValue(std::optional<qreal> value) {
    m_value = value;
    m_ticker->setWanted(!value);
    update();
}

void CircularProgress::setDiameter(int diameter) {
    m_diameter = diameter;
    updateGeometry();
    update();
}

void CircularProgress::setStrokeWidth(qreal width) {
    m_stroke = width;
    update();
}

void CircularProgress::setColor(const std::optional<QColor>& color) {
    m_color = color;
    update();
}

void CircularProgress::setColorRole(const std::optional<ColorRole>& role) {
    m_role = role;
    update();
}

bool CircularProgress::isAnimating() const {
    return m_ticker->isRunning();
}

QSize CircularProgress::sizeHint() const {
    return {m_diameter, m_diameter};
}

void CircularProgress::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    paint::prepare(painter);
    painter.setClipRegion(event->region());
    const SorvelPalette& p = SorvelPalette::of(this);
    // The circle uses the smallest of the set diameter and the widget's two sides.
    const qreal d = std::min<qreal>({qreal(m_diameter), qreal(width()), qreal(height())});
    // QRect::center is integral; for a 24 px widget it gives 11, so the box is centred at 11.5.
    const QRectF box(rect().center().x() + 0.5 - d / 2, rect().center().y() + 0.5 - d / 2, d, d);
    // A set value draws that fraction. Without one, -1 asks progressArc to spin, or the still
    // fraction is drawn when the ticker is not running.
    const qreal fraction =
        m_value.value_or(m_ticker->isRunning() ? -1.0 : paint::stillSpinnerFraction);
    paint::progressArc(painter, box, m_stroke,
                       m_role ? p.color(*m_role) : m_color.value_or(p.accent), fraction,
                       m_ticker->phase());
}
