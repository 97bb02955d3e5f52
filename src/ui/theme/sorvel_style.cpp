/*
 * A Fusion-based proxy style that reshapes scroll bars and passes everything else to Fusion.
 * pixelMetric and styleHint set the bar's thickness, its minimum handle length and its click
 * behaviour. subControlRect lays out the groove, handle and page areas with no arrow buttons.
 * drawComplexControl then paints only a rounded, translucent handle from that layout, and polish
 * enables hover events so the handle can react to the mouse. Each override first checks for its
 * own case and hands every other request to the base style.
 */
#include "theme/sorvel_style.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOptionSlider>

namespace {

// Thickness of a scroll bar in pixels, returned for PM_ScrollBarExtent.
constexpr int _sorvelStyleExtent = 12;
// Shortest handle length. It is reported as PM_ScrollBarSliderMin and also used as the lower clamp
// in subControlRect.
constexpr int _sorvelStyleMinimumHandle = 32;
// Gap kept on every side between the handle's layout rectangle and its painted rounded shape.
constexpr qreal _sorvelStyleHandleInset = 3;

} // namespace

// Wraps a newly created Fusion style, which QProxyStyle takes ownership of as its base style.
SorvelStyle::SorvelStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

void installSorvelStyle() {
    // QApplication takes ownership of the style set here, so the caller keeps no pointer to
    // delete.
    QApplication::setStyle(new SorvelStyle);
}

int SorvelStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                             const QWidget* widget) const {
    switch (metric) {
    case PM_ScrollBarExtent:
        return _sorvelStyleExtent;
    case PM_ScrollBarSliderMin:
        return _sorvelStyleMinimumHandle;
    // Zero overlap keeps scroll bars beside the content rather than over it.
    case PM_ScrollView_ScrollBarOverlap:
        return 0;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

int SorvelStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                           QStyleHintReturn* returnData) const {
    switch (hint) {
    // A left click on the track moves the handle straight to that point instead of paging.
    case SH_ScrollBar_LeftClickAbsolutePosition:
        return 1;
    case SH_ScrollBar_ContextMenu:
        return 0;
    default:
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
}

QRect SorvelStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                                  SubControl subControl, const QWidget* widget) const {
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    // Only scroll bars that come with slider options get the custom layout; any other control is
    // laid out by the base style.
    if (control != CC_ScrollBar || !bar)
        return QProxyStyle::subControlRect(control, option, subControl, widget);
    // No arrow buttons: the groove is the whole bar and the handle moves along all of it.
    const QRect groove = bar->rect;
    const bool horizontal = bar->orientation == Qt::Horizontal;
    const int length = horizontal ? groove.width() : groove.height();
    // Computed in 64 bits so that maximum minus minimum cannot overflow when the limits span the
    // full int range.
    const qint64 range = qint64(bar->maximum) - bar->minimum;
    int handle = length;
    if (range > 0) {
        // The handle's share of the track equals pageStep over the whole content (range plus
        // pageStep). Example: length 200, range 300 and pageStep 100 give 200*100/400 = 50 pixels.
        // With a range of 0, the handle fills the track.
        handle = int(qint64(length) * bar->pageStep / (range + bar->pageStep));
        // The handle is kept at the minimum length unless the track itself is shorter, and never
        // longer than the track. With a track length of 20, the floor drops to 20.
        handle = std::clamp(handle, std::min(_sorvelStyleMinimumHandle, length), length);
    }
    // Maps the slider position onto the free travel (track length minus handle length); upsideDown
    // reverses the direction.
    const int start = sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition,
                                              length - handle, bar->upsideDown);
    // Builds a rectangle that runs along the bar's axis from an offset and a length, spanning the
    // bar's full thickness across it.
    const auto along = [&](int from, int size) {
        return horizontal ? QRect(groove.left() + from, groove.top(), size, groove.height())
                          : QRect(groove.left(), groove.top() + from, groove.width(), size);
    };
    switch (subControl) {
    case SC_ScrollBarGroove:
        return groove;
    case SC_ScrollBarSlider:
        return along(start, handle);
    case SC_ScrollBarSubPage:
        // The sub page covers the track before the handle and the add page covers the rest after
        // it. Both are empty when the handle fills the track.
        return along(0, start);
    case SC_ScrollBarAddPage:
        return along(start + handle, length - start - handle);
    default:
        return {};
    }
}

void SorvelStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                     QPainter* painter, const QWidget* widget) const {
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_ScrollBar || !bar) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    const QRect handle = subControlRect(control, option, SC_ScrollBarSlider, widget);
    // Only the handle is ever painted; no groove or background is drawn. A bar whose range is
    // empty shows nothing at all.
    if (handle.isEmpty() || bar->maximum == bar->minimum)
        return;
    // The handle in the muted ink: stronger while hovered or dragged.
    QColor color = bar->palette.color(QPalette::Dark);
    const bool hovered = (bar->state & State_MouseOver) != 0;
    // Counts as pressed only when the handle itself is the active sub-control, so clicking the
    // track does not darken the handle.
    const bool pressed =
        (bar->activeSubControls & SC_ScrollBarSlider) && (bar->state & State_Sunken);
    // Opacity rises from 0.35 at rest to 0.55 on hover and 0.7 while the handle is dragged.
    color.setAlphaF(pressed ? 0.7 : (hovered ? 0.55 : 0.35));
    // save and restore keep the antialiasing hint from leaking into the caller's painter state.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRectF rounded =
        QRectF(handle).adjusted(_sorvelStyleHandleInset, _sorvelStyleHandleInset,
                                -_sorvelStyleHandleInset, -_sorvelStyleHandleInset);
    // A radius of half the shorter side gives fully rounded ends. For example, a 12-pixel bar
    // inset by 3 on each side is 6 wide, so the radius is 3.
    const qreal radius = std::min(rounded.width(), rounded.height()) / 2;
    QPainterPath path;
    path.addRoundedRect(rounded, radius, radius);
    painter->fillPath(path, color);
    painter->restore();
}

void SorvelStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                QPainter* painter, const QWidget* widget) const {
    // Focus rectangles are dropped entirely; every other primitive is drawn by the base style.
    if (element == PE_FrameFocusRect)
        return;
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void SorvelStyle::polish(QWidget* widget) {
    // WA_Hover lets the bar receive mouse-over state for the hover colour. Clearing
    // WA_OpaquePaintEvent lets the parent show through the parts of the bar that stay unpainted.
    if (qobject_cast<QScrollBar*>(widget)) {
        widget->setAttribute(Qt::WA_Hover);
        widget->setAttribute(Qt::WA_OpaquePaintEvent, false);
    }
    QProxyStyle::polish(widget);
}

void SorvelStyle::unpolish(QWidget* widget) {
    QProxyStyle::unpolish(widget);
}
