#pragma once

#include <QProxyStyle>

// The application style under our painted components: Fusion, with thin rounded scroll bars
// without arrow buttons (their handle in the palette's muted ink) and no dotted focus frames
// (components draw their own focus ring).
class SorvelStyle : public QProxyStyle {
    Q_OBJECT

public:
    SorvelStyle();

    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                         SubControl subControl, const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void polish(QWidget* widget) override;
    void unpolish(QWidget* widget) override;
    using QProxyStyle::polish;
    using QProxyStyle::unpolish;
};

// Makes SorvelStyle the application's style (call once, before the first window is shown).
void installSorvelStyle();
