/*
 * Draws the Google, Apple and ORCID marks with QPainter and builds the provider sign-in widgets
 * around them. paintOAuthLogo is the single drawing entry point: the standalone logo widget and
 * each button's painted leading icon both call it with a colour, and it picks the mark by the
 * provider string. AccountOAuthBlock creates one button per provider and forwards each click as
 * providerChosen carrying that provider. Buttons and divider start with empty text, so retranslate
 * must run before they show anything.
 */
#include "account/account_oauth.h"

#include "account/account_shell.h"
#include "l10n/account_texts.h"
#include "l10n/app_localizations.h"
#include "theme/palette.h"
#include "theme/theme.h"
#include "theme/tokens.h"
#include "widgets/label.h"
#include "widgets/paint.h"
#include "widgets/surfaces.h"

#include <QHBoxLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

constexpr int kOAuthLogoSize = 20;
constexpr int kOAuthButtonHeight = 46;

// The providers' own brand colours (not theme roles: the marks look the same in both themes).
const QColor kGoogleRed(0xEA, 0x43, 0x35);
const QColor kGoogleYellow(0xFB, 0xBC, 0x05);
const QColor kGoogleGreen(0x34, 0xA8, 0x53);
const QColor kGoogleBlue(0x42, 0x85, 0xF4);
const QColor kOrcidGreen(0xA6, 0xCE, 0x39);
const QColor kOrcidLetters(0xFF, 0xFF, 0xFF);

void paintGoogleMark(QPainter& painter, const QRectF& box) {
    const qreal size = box.width();
    // The stroke is a fifth of the side, and the radius is pulled in by half a stroke so the
    // ring's outer edge sits at 0.45 of the side: a 20 px box gives stroke 4, radius 7 and an
    // outer edge 9 px from the centre, inside the 10 px half-side.
    const qreal stroke = size * 0.2;
    const qreal radius = size * 0.45 - stroke / 2;
    const QPointF centre = box.center();
    const QRectF ring(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    const auto arc = [&](const QColor& color, qreal start, qreal span) {
        painter.setPen(QPen(color, stroke, Qt::SolidLine, Qt::FlatCap));
        // QPainter takes arc angles in sixteenths of a degree, so 42 becomes 672.
        painter.drawArc(ring, qRound(start * 16), qRound(span * 16));
    };
    // Angles run counter-clockwise from three o'clock; the gap at the upper right opens the "G".
    arc(kGoogleRed, 42, 116);
    arc(kGoogleYellow, 157, 50);
    arc(kGoogleGreen, 206, 112);
    arc(kGoogleBlue, 317, 43.5);
    // The bar from the centre to the right edge of the ring.
    painter.setPen(Qt::NoPen);
    painter.setBrush(kGoogleBlue);
    // The bar starts a tenth of a stroke left of the centre and ends at the ring's outer edge, one
    // stroke high and centred vertically: for 20 px it runs from centre−0.4 to centre+9 and is 4
    // px tall.
    painter.drawRect(QRectF(centre.x() - stroke * 0.1, centre.y() - stroke / 2,
                            radius + stroke / 2 + stroke * 0.1, stroke));
}

void paintAppleMark(QPainter& painter, const QRectF& box, const QColor& ink) {
    // Drawn on a 20 × 20 grid and scaled to the box.
    painter.save();
    painter.translate(box.topLeft());
    // Each axis is scaled separately, so a non-square box would stretch the mark; paintOAuthLogo
    // only ever passes a square.
    painter.scale(box.width() / 20.0, box.height() / 20.0);
    QPainterPath body;
    body.moveTo(10.0, 6.4);
    body.cubicTo(8.6, 5.4, 5.3, 5.1, 3.9, 7.8);
    body.cubicTo(2.7, 10.2, 3.5, 14.0, 5.5, 16.5);
    body.cubicTo(6.7, 18.0, 7.9, 18.7, 9.0, 18.2);
    body.cubicTo(9.6, 17.9, 10.4, 17.9, 11.0, 18.2);
    body.cubicTo(12.1, 18.7, 13.3, 18.0, 14.5, 16.5);
    body.cubicTo(15.2, 15.6, 15.8, 14.5, 16.3, 13.3);
    body.cubicTo(14.6, 12.6, 13.6, 11.2, 13.7, 9.6);
    body.cubicTo(13.8, 8.4, 14.5, 7.6, 15.5, 7.0);
    body.cubicTo(14.2, 5.5, 11.7, 5.4, 10.0, 6.4);
    body.closeSubpath();
    QPainterPath leaf;
    leaf.moveTo(10.1, 5.3);
    leaf.cubicTo(10.0, 3.5, 11.4, 1.9, 13.3, 1.7);
    leaf.cubicTo(13.4, 3.5, 12.0, 5.1, 10.1, 5.3);
    leaf.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    painter.drawPath(body);
    painter.drawPath(leaf);
    // Restoring undoes the translate and scale, so the caller's painter keeps its own transform.
    painter.restore();
}

void paintOrcidMark(QPainter& painter, const QRectF& box) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(kOrcidGreen);
    painter.drawEllipse(box);
    // The letters are sized from half the disc's height and centred in the same box as the disc.
    QFont font = interFont(box.height() * 0.5, QFont::Bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, -0.3);
    painter.setFont(font);
    painter.setPen(kOrcidLetters);
    painter.drawText(box, Qt::AlignCenter, QStringLiteral("iD"));
}

} // namespace

void paintOAuthLogo(QPainter& painter, const QRectF& rect, const QString& provider,
                    const QColor& ink) {
    // The mark uses the largest square centred in rect, so it keeps its shape: a 30 × 20 rect
    // gives a 20 × 20 box starting 5 px in.
    const qreal side = std::min(rect.width(), rect.height());
    const QRectF box(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The marks in brand colours fade with the button they sit on, as its text does.
    painter.setOpacity(painter.opacity() * ink.alphaF());
    const QColor opaqueInk(ink.red(), ink.green(), ink.blue());
    if (provider == QLatin1String("google"))
        paintGoogleMark(painter, box);
    else if (provider == QLatin1String("apple"))
        paintAppleMark(painter, box, opaqueInk);
    else if (provider == QLatin1String("orcid"))
        paintOrcidMark(painter, box);
    // Restoring also resets the opacity and antialiasing set above.
    painter.restore();
}

// AccountOAuthLogo

AccountOAuthLogo::AccountOAuthLogo(const QString& provider, QWidget* parent)
    : QWidget(parent), m_provider(provider) {
    setFixedSize(kOAuthLogoSize, kOAuthLogoSize);
}

void AccountOAuthLogo::setProvider(const QString& provider) {
    // An unchanged provider skips the repaint.
    if (provider == m_provider)
        return;
    m_provider = provider;
    update();
}

void AccountOAuthLogo::paintEvent(QPaintEvent*) {
    // Repaints with the palette too: a theme change updates the whole window.
    QPainter painter(this);
    paint::prepare(painter);
    // Only the Apple mark uses the palette's ink; the other marks take just its alpha.
    paintOAuthLogo(painter, QRectF(rect()), m_provider, SorvelPalette::of(this).ink);
}

QString oauthButtonLabel(const AppLocalizations& l10n, const QString& provider) {
    if (provider == QLatin1String("google"))
        return l10n.accountTexts().continueWithGoogle();
    if (provider == QLatin1String("apple"))
        return l10n.accountTexts().continueWithApple();
    if (provider == QLatin1String("orcid"))
        return l10n.accountTexts().continueWithOrcid();
    // An unknown provider gets the generic continue label rather than an empty button.
    return l10n.continueLabel();
}

// AccountOAuthButton

AccountOAuthButton::AccountOAuthButton(const QString& provider, QWidget* parent)
    : Button(ButtonStyle::outlined, {}, parent), m_provider(provider) {
    setObjectName(QStringLiteral("oauth-") + provider);
    setFixedHeight(kOAuthButtonHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setRadius(accountRadius(false));
    setIconSize(kOAuthLogoSize);
    setShrinkToFit(true);
    // The lambda captures the provider by value, so the mark stays fixed to the constructor's
    // provider while the colour comes in at each paint.
    setLeadingIcon(
        Icon::painted([provider](QPainter& painter, const QRectF& rect, const QColor& color) {
            paintOAuthLogo(painter, rect, provider, color);
        }));
}

void AccountOAuthButton::setBusy(bool busy) {
    // Busy only toggles the enabled state, with no progress indicator; setBusy(false) enables the
    // button whatever disabled it before.
    setEnabled(!busy);
}

void AccountOAuthButton::setWide(bool wide) {
    setRadius(accountRadius(wide));
}

// AccountOrDivider

AccountOrDivider::AccountOrDivider(QWidget* parent)
    : QWidget(parent), m_label(new Label({}, TextStyle::bodySmall, ColorRole::inkMuted, this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(tokens::space::m);
    m_label->setWordWrap(false);
    // Both lines get stretch 1 and the label 0, so the label keeps its text width and the lines
    // split the remaining width equally.
    layout->addWidget(new Divider(Qt::Horizontal, this), 1, Qt::AlignVCenter);
    layout->addWidget(m_label, 0, Qt::AlignVCenter);
    layout->addWidget(new Divider(Qt::Horizontal, this), 1, Qt::AlignVCenter);
}

void AccountOrDivider::setText(const QString& text) {
    m_label->setText(text);
}

QString AccountOrDivider::text() const {
    return m_label->text();
}

// AccountOAuthBlock

AccountOAuthBlock::AccountOAuthBlock(QWidget* parent)
    : QWidget(parent), m_divider(new AccountOrDivider(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(tokens::space::m);
    // This order is the on-screen order, top to bottom.
    for (const auto* provider : {"google", "apple", "orcid"}) {
        auto* button = new AccountOAuthButton(QString::fromLatin1(provider), this);
        connect(button, &QAbstractButton::clicked, this,
                [this, button] { Q_EMIT providerChosen(button->provider()); });
        m_buttons.append(button);
        layout->addWidget(button);
    }
    // Adds s on top of the layout's m spacing before the divider, setting it further apart than
    // the buttons are from each other.
    layout->addSpacing(tokens::space::s);
    layout->addWidget(m_divider);
}

void AccountOAuthBlock::retranslate(const AppLocalizations& l10n) {
    for (auto* button : m_buttons)
        button->setText(oauthButtonLabel(l10n, button->provider()));
    m_divider->setText(l10n.accountTexts().orWithEmail());
}

void AccountOAuthBlock::setBusy(bool busy) {
    for (auto* button : m_buttons)
        button->setBusy(busy);
}

// A linear search over the three buttons; an unknown provider returns nullptr, which callers must
// check.
AccountOAuthButton* AccountOAuthBlock::button(const QString& provider) const {
    for (auto* button : m_buttons) {
        if (button->provider() == provider)
            return button;
    }
    return nullptr;
}
