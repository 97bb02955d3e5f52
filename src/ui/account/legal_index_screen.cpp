/*
 * Builds the terms-and-privacy page: an app bar with a back button, then a scrolling, centred
 * column. The column holds a note naming the legal site's host and a card with the accepted terms
 * version and time from the settings. Below come rows for the two documents and the contact
 * address, then a paragraph about the user's data. All texts are set in _refresh, which runs once
 * at construction and again on every settings or language change. The document rows open their URL
 * through the platform hook and report failure in a snack bar; the contact row starts a mailto URL
 * without any report.
 */
#include "account/legal_index_screen.h"

#include "account/legal_doc_row.h"
#include "l10n/account_texts.h"
#include "l10n/app_localizations.h"
#include "l10n/locale_controller.h"
#include "profile/profile_metrics.h"
#include "state/settings.h"
#include "theme/tokens.h"
#include "widgets/app_bar.h"
#include "widgets/button.h"
#include "widgets/label.h"
#include "widgets/snack_bar.h"
#include "widgets/surfaces.h"

#include <QDateTime>
#include <QScrollArea>
#include <QVBoxLayout>

LegalIndexScreen::LegalIndexScreen(ScreenContext context, QWidget* parent)
    : QWidget(parent), m_context(std::move(context)) {
    setObjectName(QStringLiteral("LegalIndexScreen"));
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_bar = new AppBar(this);
    m_back = new IconButton(Icon("arrow_back"), {}, m_bar);
    m_back->setObjectName(QStringLiteral("page-back"));
    connect(m_back, &QAbstractButton::clicked, this, [this] {
        // The navigator's close hook may be unset, and then the back button does nothing.
        if (m_context.navigator.close)
            m_context.navigator.close(this);
    });
    m_bar->setLeading(m_back);
    layout->addWidget(m_bar);
    // Focus given to the screen goes to the back button.
    setFocusProxy(m_back);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // Resizable, so the page widget tracks the viewport width and the centring below works.
    scroll->setWidgetResizable(true);
    auto* page = new QWidget;
    auto* centre = new QHBoxLayout(page);
    centre->setContentsMargins(tokens::space::l, tokens::space::s, tokens::space::l,
                               tokens::space::xl);
    auto* content = new QWidget(page);
    content->setMaximumWidth(profile_metrics::legalIndexMaxWidth);
    // Centred, as wide as the window allows up to its maximum.
    centre->addStretch(1);
    // Stretch 100 against 1 on each side gives the content nearly all spare width until it reaches
    // its maximum; after that the two side stretches share the rest equally.
    centre->addWidget(content, 100, Qt::AlignTop);
    centre->addStretch(1);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_note = new Label({}, TextStyle::bodyMedium, ColorRole::inkMuted, content);
    m_note->setObjectName(QStringLiteral("legal-note"));
    column->addWidget(m_note);
    column->addSpacing(tokens::space::l);

    auto* card = new Card(CardStyle::filled, content);
    card->setObjectName(QStringLiteral("accepted-card"));
    card->setRadius(profile_metrics::legalCardRadius);
    auto* cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(tokens::space::l, tokens::space::l, tokens::space::l,
                                   tokens::space::l);
    cardColumn->setSpacing(tokens::space::xs);
    m_acceptedLabel = new Label({}, TextStyle::labelMedium, ColorRole::inkMuted, card);
    m_acceptedVersion = new Label({}, TextStyle::headlineSmall, ColorRole::ink, card);
    m_acceptedVersion->setObjectName(QStringLiteral("accepted-version"));
    m_acceptedOn = new Label({}, TextStyle::bodySmall, ColorRole::inkMuted, card);
    m_acceptedOn->setObjectName(QStringLiteral("accepted-on"));
    for (Label* label : {m_acceptedLabel, m_acceptedVersion, m_acceptedOn})
        cardColumn->addWidget(label);
    column->addWidget(card);
    column->addSpacing(tokens::space::l);

    m_termsRow = new LegalDocRow(content);
    m_termsRow->setObjectName(QStringLiteral("terms-row"));
    m_privacyRow = new LegalDocRow(content);
    m_privacyRow->setObjectName(QStringLiteral("privacy-row"));
    m_contactRow = new LegalDocRow(content);
    m_contactRow->setObjectName(QStringLiteral("contact-row"));
    connect(m_termsRow, &QAbstractButton::clicked, this, [this] { _open(LegalDocKind::terms); });
    connect(m_privacyRow, &QAbstractButton::clicked, this,
            [this] { _open(LegalDocKind::privacy); });
    connect(m_contactRow, &QAbstractButton::clicked, this, [this] {
        // A mail program that cannot be started is not reported.
        if (m_context.platform.openUrl)
            m_context.platform.openUrl(QUrl(QStringLiteral("mailto:") + legalContactEmail()));
    });
    for (LegalDocRow* row : {m_termsRow, m_privacyRow, m_contactRow}) {
        column->addWidget(row);
        column->addSpacing(tokens::space::s);
    }
    column->addSpacing(tokens::space::l);

    m_dataHeading = new Label({}, TextStyle::titleSmall, ColorRole::ink, content);
    column->addWidget(m_dataHeading);
    column->addSpacing(tokens::space::s);
    m_dataParagraph = new Label({}, TextStyle::bodyMedium, ColorRole::inkMuted, content);
    column->addWidget(m_dataParagraph);
    // The final stretch keeps the items packed at the top when the viewport is taller than they
    // are.
    column->addStretch(1);

    scroll->setWidget(page);
    layout->addWidget(scroll, 1);

    // Both signals re-run _refresh, so the accepted version and every text follow settings and
    // language.
    connect(m_context.settings, &AppSettings::changed, this, &LegalIndexScreen::_refresh);
    connect(m_context.locale, &LocaleController::changed, this, &LegalIndexScreen::_refresh);
    _refresh();
}

LegalDocRow* LegalIndexScreen::documentRow(LegalDocKind kind) const {
    // Any kind other than terms maps to the privacy row; the contact row has its own accessor.
    return kind == LegalDocKind::terms ? m_termsRow : m_privacyRow;
}

void LegalIndexScreen::_refresh() {
    const AppLocalizations& l10n = m_context.locale->l10n();
    const AccountTexts texts = l10n.accountTexts();
    m_bar->setTitle(l10n.termsAndPrivacy());
    m_back->setToolTip(texts.back());
    m_back->setAccessibleName(texts.back());
    m_note->setText(texts.legalIndexNote(legalBaseUrl().host()));
    m_acceptedLabel->setText(texts.acceptedVersion());
    const std::optional<QString> version = m_context.settings->termsAcceptedVersion();
    const std::optional<qint64> at = m_context.settings->termsAcceptedAt();
    // With no accepted version, the card shows the not-accepted text.
    m_acceptedVersion->setText(version ? *version : texts.notAcceptedYet());
    // The date line shows only when both version and timestamp exist; a timestamp without a
    // version is ignored. The timestamp is read as milliseconds since the epoch and formatted by
    // the localisations.
    m_acceptedOn->setVisible(version && at);
    m_acceptedOn->setText(version && at
                              ? texts.acceptedOn(l10n.dateTime(QDateTime::fromMSecsSinceEpoch(*at)))
                              : QString());
    // The documents' own lines name the current default version, whatever was accepted.
    const QString defaultVersion = QString::fromLatin1(kDefaultTermsVersion);
    m_termsRow->setTexts(l10n.termsOfUse(), texts.versionLine(defaultVersion));
    m_privacyRow->setTexts(l10n.privacyPolicy(), texts.versionLine(defaultVersion));
    m_contactRow->setTexts(texts.contactAboutData(), legalContactEmail());
    m_dataHeading->setText(texts.yourData());
    m_dataParagraph->setText(texts.yourDataParagraph());
}

void LegalIndexScreen::_open(LegalDocKind kind) {
    // A missing openUrl hook and a hook returning false both count as failure, and either shows
    // the couldNotOpenBrowser snack bar.
    const bool opened = m_context.platform.openUrl && m_context.platform.openUrl(legalDocUrl(kind));
    if (!opened)
        SnackBar::showMessage(this, m_context.locale->l10n().couldNotOpenBrowser());
}
