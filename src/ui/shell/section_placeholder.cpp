#include "shell/section_placeholder.h"

#include "l10n/app_localizations.h"
#include "l10n/locale_controller.h"
#include "theme/tokens.h"
#include "widgets/app_bar.h"
#include "widgets/brand_app_bar.h"
#include "widgets/label.h"

#include <QVBoxLayout>

SectionPlaceholder::SectionPlaceholder(ScreenContext context, Title title, QWidget* parent)
    : QWidget(parent), m_context(std::move(context)), m_title(title),
      m_column(new QVBoxLayout(this)) {
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    m_heading = new Label(QString(), TextStyle::headlineMedium, ColorRole::ink, this);
    m_heading->setObjectName(QStringLiteral("section-title"));
    m_heading->setPadding(QMargins(tokens::space::l, tokens::space::xs, tokens::space::l, 0));
    m_column->addWidget(m_heading);
    m_column->addStretch(1);
    // m_context.locale must not be null, since it is dereferenced here and in each retranslation.
    connect(m_context.locale, &LocaleController::changed, this, &SectionPlaceholder::_retranslate);
    _retranslate();
}

void SectionPlaceholder::_retranslate() {
    const AppLocalizations& l10n = m_context.locale->l10n();
    // The bar is rebuilt rather than retranslated. The old one is deleted first (null on the first
    // pass), and the new one goes in at index 0, above the heading.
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
}
