#include "widgets/brand_app_bar.h"

#include "l10n/app_localizations.h"
#include "theme/brand_title.h"
#include "theme/palette.h"
#include "widgets/app_bar.h"
#include "widgets/icon.h"
#include "widgets/paint.h"
#include "widgets/painted_button.h"

#include <QPainter>

namespace {

// The profile button: a neutral round portrait of radius 18 in a 48 × 48 area.
class BrandProfileButton : public PaintedButton {
public:
    explicit BrandProfileButton(QWidget* parent) : PaintedButton(parent) {
        setFixedSize(48, 48);
        setCursor(Qt::PointingHandCursor);
    }

    // The bar places its leading widget by its size hint.
    [[nodiscard]] QSize sizeHint() const override { return {48, 48}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paint::prepare(painter);
        const SorvelPalette& palette = SorvelPalette::of(this);
        const QRectF circle(6, 6, 36, 36);
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette.tertiarySoft);
        painter.drawEllipse(circle);
        painter.save();
        QPainterPath clip;
        clip.addEllipse(circle);
        painter.setClipPath(clip);
        painter.setBrush(palette.tertiary);
        painter.drawEllipse(QRectF(17, 12, 14, 14));
        painter.drawEllipse(QRectF(11, 29, 26, 22));
        painter.restore();
        if (isHovered() || isDown()) {
            painter.setBrush(paint::stateLayer(palette.ink, isHovered(), isDown(), false));
            painter.drawEllipse(circle);
        }
        if (hasFocus())
            paint::focusRing(painter, circle, 18, palette.accent);
    }
};

} // namespace

AppBar* brandAppBar(QWidget* parent, std::function<void()> openProfile,
                    const AppLocalizations* l10n, QList<QWidget*> actions) {
    auto* bar = new AppBar(parent);
    bar->setObjectName(QStringLiteral("brand-app-bar"));
    auto* profile = new BrandProfileButton(bar);
    profile->setObjectName(QStringLiteral("profile-button"));
    profile->setToolTip(l10n->profile());
    profile->setAccessibleName(l10n->profile());
    QObject::connect(profile, &QAbstractButton::clicked, bar, [openProfile] {
        if (openProfile)
            openProfile();
    });
    bar->setLeading(profile, 64);
    bar->setTitleWidget(new BrandTitle(22));
    bar->setCenterTitle(true);
    for (QWidget* action : actions)
        bar->addAction(action);
    auto* space = new QWidget;
    space->setFixedWidth(8);
    bar->addAction(space);
    return bar;
}
