/*
 * Lays out the account screens: a 560 px brand panel shown only in wide windows, beside a
 * scrollable column at most 400 px wide, centred both ways. Screens place their form with
 * setContent and an optional footer with setFooter; a replaced widget is deleted later. Each
 * resize compares the width with the wide breakpoint. A change toggles the panel, moves the footer
 * and runs refresh, which gives every account field, primary button and OAuth button below the
 * shell the matching corner radius. AccountShell::of finds the enclosing shell from any widget
 * inside it.
 */
#include "account/account_shell.h"

#include "account/account_buttons.h"
#include "account/account_field.h"
#include "account/account_oauth.h"
#include "l10n/account_texts.h"
#include "l10n/app_localizations.h"
#include "theme/brand_title.h"
#include "theme/palette.h"
#include "theme/tokens.h"
#include "widgets/label.h"
#include "widgets/paint.h"
#include "widgets/surfaces.h"

#include <QHBoxLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

constexpr int kAccountPanelWidth = 560;
constexpr int kAccountColumnWidth = 400;
constexpr int kAccountBrandSize = 48;
constexpr int kAccountBulletDot = 8;

// One bullet of the brand panel: a small round dot in `accent`, then one line in `ink`.
class AccountBulletDot : public QWidget {
public:
    explicit AccountBulletDot(QWidget* parent) : QWidget(parent) {
        setFixedSize(kAccountBulletDot, kAccountBulletDot);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paint::prepare(painter);
        painter.setPen(Qt::NoPen);
        painter.setBrush(SorvelPalette::of(this).accent);
        painter.drawEllipse(QRectF(rect()));
    }
};

} // namespace

bool accountWide(int width) {
    return width >= tokens::wideBreakpoint;
}

qreal accountRadius(bool wide) {
    // Wide layouts use 12 px corners and narrow ones the rounder 28 px.
    return wide ? 12 : 28;
}

AccountShell::AccountShell(QWidget* parent)
    : QWidget(parent), m_panel(new Card(CardStyle::plain, this)),
      m_tagline(new Label({}, TextStyle::bodyLarge, ColorRole::inkMuted, m_panel)),
      m_scroll(new QScrollArea(this)) {
    setObjectName(QStringLiteral("AccountShell"));
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // The brand panel of wide windows.
    static_cast<Card*>(m_panel)->setRadius(0);
    m_panel->setObjectName(QStringLiteral("AccountBrandPanel"));
    m_panel->setFixedWidth(kAccountPanelWidth);
    auto* panel = new QVBoxLayout(m_panel);
    panel->setContentsMargins(72, 48, 72, 48);
    panel->setSpacing(0);
    panel->addStretch(1);
    panel->addWidget(new BrandTitle(kAccountBrandSize, m_panel), 0, Qt::AlignLeft);
    panel->addSpacing(tokens::space::l);
    panel->addWidget(m_tagline);
    panel->addSpacing(tokens::space::xxl);
    // Four rows, matching the four bullet texts that retranslate fills; spacing goes only between
    // rows, not after the last.
    for (int i = 0; i < 4; ++i) {
        auto* row = new QHBoxLayout;
        row->setSpacing(tokens::space::m);
        row->addWidget(new AccountBulletDot(m_panel), 0, Qt::AlignVCenter);
        auto* text = new Label({}, TextStyle::bodyLarge, ColorRole::ink, m_panel);
        m_bullets.append(text);
        row->addWidget(text, 1);
        panel->addLayout(row);
        if (i < 3)
            panel->addSpacing(tokens::space::l);
    }
    panel->addStretch(1);
    outer->addWidget(m_panel);
    // The panel stays hidden until _setWide turns on the wide layout.
    m_panel->hide();

    // The content column, centred and scrollable.
    auto* right = new QWidget(this);
    m_rightLayout = new QVBoxLayout(right);
    m_rightLayout->setContentsMargins(0, 0, 0, 0);
    m_rightLayout->setSpacing(0);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The transparent viewport and host let the background filled in paintEvent show through.
    m_scroll->viewport()->setAutoFillBackground(false);
    auto* host = new QWidget;
    host->setAutoFillBackground(false);
    auto* hostLayout = new QVBoxLayout(host);
    hostLayout->setContentsMargins(tokens::space::xl, tokens::space::xxl, tokens::space::xl,
                                   tokens::space::xxl);
    // The stretches above and below centre the column vertically when the content is shorter than
    // the viewport; taller content scrolls.
    hostLayout->addStretch(1);
    auto* centre = new QHBoxLayout;
    centre->addStretch(1);
    auto* column = new QWidget(host);
    column->setObjectName(QStringLiteral("AccountColumn"));
    // The column grows to at most 400 px. Its stretch of 1000 against the side stretches of 1
    // gives it nearly all spare width up to that limit, and the sides then take the rest, which
    // centres it.
    column->setMaximumWidth(kAccountColumnWidth);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_column = new QVBoxLayout(column);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(tokens::space::xl);
    centre->addWidget(column, 1000);
    centre->addStretch(1);
    hostLayout->addLayout(centre);
    hostLayout->addStretch(1);
    m_scroll->setWidget(host);
    m_rightLayout->addWidget(m_scroll, 1);
    outer->addWidget(right, 1);
}

AccountShell::~AccountShell() = default;

void AccountShell::setContent(QWidget* content) {
    if (m_content == content)
        return;
    // deleteLater keeps the old widget alive until control returns to the event loop, so replacing
    // it from one of its own slots does not destroy it mid-call.
    if (m_content)
        m_content->deleteLater();
    m_content = content;
    // Content always goes first in the column, above a footer placed there in wide mode.
    if (content)
        m_column->insertWidget(0, content);
    // refresh gives the new widgets the current radius; widgets added to the content afterwards
    // keep theirs until the next refresh.
    refresh();
}

void AccountShell::setFooter(QWidget* footer) {
    if (m_footer == footer)
        return;
    if (m_footer)
        m_footer->deleteLater();
    m_footer = footer;
    _placeFooter();
    refresh();
}

void AccountShell::retranslate(const AppLocalizations& l10n) {
    m_tagline->setText(l10n.accountTexts().accountTagline());
    const QStringList bullets = {
        l10n.accountTexts().accountBullet1(), l10n.accountTexts().accountBullet2(),
        l10n.accountTexts().accountBullet3(), l10n.accountTexts().accountBullet4()};
    // m_bullets has four entries, and value() yields an empty string for any missing translation
    // index.
    for (int i = 0; i < m_bullets.size(); ++i)
        m_bullets[i]->setText(bullets.value(i));
}

void AccountShell::refresh() {
    for (auto* field : findChildren<AccountField*>())
        field->setWide(m_wide);
    for (auto* button : findChildren<AccountPrimaryButton*>())
        button->setWide(m_wide);
    for (auto* button : findChildren<AccountOAuthButton*>())
        button->setWide(m_wide);
}

AccountShell* AccountShell::of(const QWidget* widget) {
    // The search starts at the parent, so passing a shell returns the shell enclosing it, not
    // itself; a null widget returns null.
    for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto* shell = qobject_cast<AccountShell*>(w))
            return shell;
    }
    return nullptr;
}

void AccountShell::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), SorvelPalette::of(this).background);
}

void AccountShell::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _setWide(accountWide(width()));
}

void AccountShell::_setWide(bool wide) {
    if (wide == m_wide)
        return;
    m_wide = wide;
    m_panel->setVisible(wide);
    // The footer moves and the radii update before wideChanged is emitted, so listeners see the
    // finished layout.
    _placeFooter();
    refresh();
    Q_EMIT wideChanged(wide);
}

void AccountShell::_placeFooter() {
    if (!m_footer)
        return;
    // The footer is taken out of its current layout first so it never sits in two layouts.
    if (auto* layout = m_footer->parentWidget() ? m_footer->parentWidget()->layout() : nullptr)
        layout->removeWidget(m_footer);
    // Wide: the footer follows the content inside the scrolling column. Narrow: it is pinned below
    // the scroll area and does not scroll.
    if (m_wide) {
        m_column->addWidget(m_footer);
    } else {
        m_rightLayout->addWidget(m_footer);
    }
    // A widget reparented into a visible parent stays hidden until shown, so it is shown
    // explicitly.
    m_footer->show();
}
