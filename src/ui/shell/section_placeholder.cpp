#include "shell/section_placeholder.h"

#include "l10n/app_localizations.h"
#include "l10n/locale_controller.h"
#include "shell/shell_metrics.h"
#include "theme/palette.h"
#include "theme/theme.h"
#include "theme/tokens.h"
#include "widgets/app_bar.h"
#include "widgets/brand_app_bar.h"
#include "widgets/icon.h"
#include "widgets/label.h"

#include <QLabel>
#include <QVBoxLayout>

SectionPlaceholder::SectionPlaceholder(ScreenContext context, Title title, bool comingSoon,
                                       QWidget* parent)
    : QWidget(parent), m_context(std::move(context)), m_title(title),
      m_column(new QVBoxLayout(this)) {
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    m_heading = new Label(QString(), TextStyle::headlineMedium, ColorRole::ink, this);
    m_heading->setObjectName(QStringLiteral("section-title"));
    m_heading->setPadding(QMargins(tokens::space::l, tokens::space::xs, tokens::space::l, 0));
    m_column->addWidget(m_heading);
    m_column->addStretch(1);
    if (comingSoon) {
        auto* icon = new QLabel(this);
        icon->setObjectName(QStringLiteral("home-soon"));
        icon->setPixmap(Icon("home_outline")
                            .pixmap(shell_metrics::placeholder::iconSize,
                                    SorvelPalette::of(this).inkMuted, devicePixelRatioF()));
        icon->setAlignment(Qt::AlignCenter);
        m_column->addWidget(icon);
        m_column->addSpacing(tokens::space::m);
        m_soon = new Label(QString(), TextStyle::bodyLarge, ColorRole::inkMuted, this);
        m_soon->setAlignment(Qt::AlignCenter);
        m_column->addWidget(m_soon);
        m_column->addStretch(1);
    }
    connect(m_context.locale, &LocaleController::changed, this, &SectionPlaceholder::_retranslate);
    _retranslate();
}

void SectionPlaceholder::_retranslate() {
    const AppLocalizations& l10n = m_context.locale->l10n();
    delete m_bar;
    const auto openSection = m_context.navigator.openSection;
    m_bar = brandAppBar(
        this,
        [openSection] {
            if (openSection)
                openSection(section::profile);
        },
        &l10n);
    m_column->insertWidget(0, m_bar);
    m_heading->setText(m_title(l10n));
    if (m_soon)
        m_soon->setText(l10n.comingSoon());
}
