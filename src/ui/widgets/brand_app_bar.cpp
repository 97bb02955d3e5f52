#include "widgets/brand_app_bar.h"

#include "l10n/app_localizations.h"
#include "theme/brand_title.h"
#include "theme/palette.h"
#include "theme/tokens.h"
#include "widgets/app_bar.h"
#include "widgets/icon.h"
#include "widgets/paint.h"
#include "widgets/painted_button.h"

#include <QPainter>

namespace {

// The profile button's touch area, and the portrait centred in it.
constexpr int kBrandProfileSize = tokens::size::touchTarget;
constexpr qreal kBrandPortraitSize = 36;
// The neutral figure of the portrait: head and shoulders, in the button's coordinates.
constexpr QRectF kBrandPortraitHead(17, 12, 14, 14);
constexpr QRectF kBrandPortraitBody(11, 29, 26, 22);
// The bar's leading area around the profile button, and the brand's size in the title.
constexpr int kBrandLeadingWidth = 64;
constexpr qreal kBrandTitleSize = 22;

// The profile button: a neutral round portrait in a touch-sized area.
class BrandProfileButton : public PaintedButton {
public:
    explicit BrandProfileButton(QWidget* parent) : PaintedButton(parent) {
        setFixedSize(kBrandProfileSize, kBrandProfileSize);
        setCursor(Qt::PointingHandCursor);
    }

    // The bar places its leading widget by its size hint.
    [[nodiscard]] QSize sizeHint() const override { return {kBrandProfileSize, kBrandProfileSize}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paint::prepare(painter);
        const SorvelPalette& palette = SorvelPalette::of(this);
        const qreal inset = (kBrandProfileSize - kBrandPortraitSize) / 2;
        const QRectF circle(inset, inset, kBrandPortraitSize, kBrandPortraitSize);
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette.tertiarySoft);
        painter.drawEllipse(circle);
        painter.save();
        QPainterPath clip;
        clip.addEllipse(circle);
        painter.setClipPath(clip);
        painter.setBrush(palette.tertiary);
        painter.drawEllipse(kBrandPortraitHead);
        painter.drawEllipse(kBrandPortraitBody);
        painter.restore();
        if (isHovered() || isDown()) {
            painter.setBrush(paint::stateLayer(palette.ink, isHovered(), isDown(), false));
            painter.drawEllipse(circle);
        }
        if (hasFocus())
            paint::focusRing(painter, circle, kBrandPortraitSize / 2, palette.accent);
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
    bar->setLeading(profile, kBrandLeadingWidth);
    bar->setTitleWidget(new BrandTitle(kBrandTitleSize));
    bar->setCenterTitle(true);
    for (QWidget* action : actions)
        bar->addAction(action);
    auto* space = new QWidget;
    space->setFixedWidth(tokens::space::s);
    bar->addAction(space);
    return bar;
}
