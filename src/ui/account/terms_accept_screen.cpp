/*
 * Builds the page on which a signed-in account accepts the terms, in one of two modes fixed by the
 * profile at construction. A first acceptance shows the account's name and email in cards; a later
 * one shows a card listing three changes. Both modes link the terms and privacy documents and
 * enable the accept button only while the checkbox is ticked. accept sends the acceptance with the
 * stored access token and this page's version, stores the returned profile in the settings and
 * emits accepted. The sign-out button only emits signOutRequested.
 */
#include "account/terms_accept_screen.h"

#include "account/account_buttons.h"
#include "account/account_shell.h"
#include "account/account_text.h"
#include "account/legal_doc_row.h"
#include "data/api_exception.h"
#include "data/auth_api.h"
#include "l10n/account_texts.h"
#include "l10n/app_localizations.h"
#include "l10n/error_messages.h"
#include "platform/external_links.h"
#include "state/settings.h"
#include "theme/tokens.h"
#include "widgets/label.h"
#include "widgets/selection_controls.h"
#include "widgets/surfaces.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

// Corner radius of the changes card; the identity cards instead follow accountRadius in _relayout.
constexpr qreal kTermsChangesRadius = 16;

// Ids that the acceptance sentence carries and the linkActivated handler compares; any id other
// than the privacy one opens the terms.
const QString kTermsTermsLink = QStringLiteral("terms");
const QString kTermsPrivacyLink = QStringLiteral("privacy");

} // namespace

TermsAcceptScreen::TermsAcceptScreen(AppSettings* settings, LocaleController* language,
                                     MeProfile profile, QWidget* parent)
    : AccountScreen(settings, language, parent), m_profile(std::move(profile)) {
    setObjectName(QStringLiteral("TermsAcceptScreen"));
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_title = new Label({}, TextStyle::headlineSmall, ColorRole::ink, content);
    column->addWidget(m_title);
    column->addSpacing(tokens::space::m);
    m_explanation = new Label({}, TextStyle::bodyLarge, ColorRole::inkMuted, content);
    column->addWidget(m_explanation);
    column->addSpacing(tokens::space::xl);

    // The mode is fixed here; retranslate and _relayout later tell the modes apart by which
    // widgets and lists were filled.
    if (isFirstAcceptance()) {
        // Who is accepting: the account's name and email.
        m_identity = new QWidget(content);
        m_identity->setObjectName(QStringLiteral("identity"));
        auto* boxes = new QVBoxLayout(m_identity);
        boxes->setContentsMargins(0, 0, 0, 0);
        boxes->setSpacing(tokens::space::s);
        // Two cards in this order, name then email; retranslate labels them by index, so the order
        // matters.
        for (const QString& value : {m_profile.name, m_profile.email}) {
            auto* box = new Card(CardStyle::filled, m_identity);
            auto* layout = new QVBoxLayout(box);
            layout->setContentsMargins(tokens::space::l, tokens::space::m, tokens::space::l,
                                       tokens::space::m);
            layout->setSpacing(tokens::space::xxs);
            auto* label = new Label({}, TextStyle::labelMedium, ColorRole::inkMuted, box);
            // The value comes from the profile once and is not retranslated; it can be selected
            // with the mouse.
            auto* text = new Label(value, TextStyle::bodyLarge, ColorRole::ink, box);
            text->setTextInteractionFlags(Qt::TextSelectableByMouse);
            layout->addWidget(label);
            layout->addWidget(text);
            m_infoBoxes.append(box);
            m_infoLabels.append(label);
            boxes->addWidget(box);
        }
        column->addWidget(m_identity);
    } else {
        // What changed in the new version.
        auto* box = new Card(CardStyle::filled, content);
        box->setRadius(kTermsChangesRadius);
        m_changes = box;
        m_changes->setObjectName(QStringLiteral("changes"));
        auto* layout = new QVBoxLayout(box);
        layout->setContentsMargins(tokens::space::l, tokens::space::l, tokens::space::l,
                                   tokens::space::l);
        layout->setSpacing(tokens::space::s);
        m_changesHeading = new Label({}, TextStyle::titleSmall, ColorRole::ink, box);
        layout->addWidget(m_changesHeading);
        // Three lines, to match the three change texts in retranslate.
        for (int i = 0; i < 3; ++i) {
            auto* line = new Label({}, TextStyle::bodyMedium, ColorRole::ink, box);
            m_changeLines.append(line);
            layout->addWidget(line);
        }
        column->addWidget(m_changes);
    }
    column->addSpacing(tokens::space::l);

    m_termsRow = new LegalDocRow(content);
    m_termsRow->setObjectName(QStringLiteral("terms-row"));
    m_privacyRow = new LegalDocRow(content);
    m_privacyRow->setObjectName(QStringLiteral("privacy-row"));
    connect(m_termsRow, &QAbstractButton::clicked, this, [this] { _open(LegalDocKind::terms); });
    connect(m_privacyRow, &QAbstractButton::clicked, this,
            [this] { _open(LegalDocKind::privacy); });
    column->addWidget(m_termsRow);
    column->addSpacing(tokens::space::s);
    column->addWidget(m_privacyRow);
    column->addSpacing(tokens::space::l);

    auto* acceptance = new QHBoxLayout;
    acceptance->setSpacing(tokens::space::s);
    m_checkbox = new Checkbox({}, content);
    m_checkbox->setObjectName(QStringLiteral("accept-terms"));
    m_checkbox->setCheckable(true);
    m_checkbox->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(m_checkbox, &QAbstractButton::toggled, this, &TermsAcceptScreen::_syncAccept);
    m_sentence = new AccountLinkText(ColorRole::inkMuted, content);
    connect(m_sentence, &QLabel::linkActivated, this, [this](const QString& link) {
        _open(link == kTermsPrivacyLink ? LegalDocKind::privacy : LegalDocKind::terms);
    });
    acceptance->addWidget(m_checkbox, 0, Qt::AlignTop);
    acceptance->addWidget(m_sentence, 1);
    column->addLayout(acceptance);

    m_errorText = new AccountErrorText(content);
    column->addSpacing(tokens::space::m);
    column->addWidget(m_errorText);
    setErrorText(m_errorText);
    column->addSpacing(tokens::space::m);

    m_accept = new AccountPrimaryButton({}, content);
    m_accept->setObjectName(QStringLiteral("accept"));
    connect(m_accept, &QAbstractButton::clicked, this,
            [this] { runDetached(accept(), "account screen"); });
    column->addWidget(m_accept);
    column->addSpacing(tokens::space::s);
    m_signOut = new AccountTextButton({}, content);
    m_signOut->setObjectName(QStringLiteral("sign-out"));
    // Sign-out is only signalled; what happens next is up to the receiver.
    connect(m_signOut, &QAbstractButton::clicked, this, &TermsAcceptScreen::signOutRequested);
    column->addWidget(m_signOut);

    shell()->setContent(content);
    connect(shell(), &AccountShell::wideChanged, this, &TermsAcceptScreen::_relayout);
    _relayout(shell()->isWide());
    // The checkbox starts unchecked, so the accept button starts without its action.
    _syncAccept();
    retranslate();
}

TermsAcceptScreen::~TermsAcceptScreen() = default;

bool TermsAcceptScreen::isFirstAcceptance() const {
    // No accepted version in the profile means the account has never accepted the terms.
    return !m_profile.termsAcceptedVersion.has_value();
}

QString TermsAcceptScreen::version() const {
    // The profile's current terms version, or kDefaultTermsVersion when the profile has none; the
    // same string is shown in both rows and sent by accept.
    return m_profile.termsVersion.value_or(QString::fromLatin1(kDefaultTermsVersion));
}

LegalDocRow* TermsAcceptScreen::documentRow(LegalDocKind kind) const {
    // Returns the terms row for terms and the privacy row for every other kind.
    return kind == LegalDocKind::terms ? m_termsRow : m_privacyRow;
}

void TermsAcceptScreen::retranslate() {
    const AppLocalizations& t = l10n();
    const AccountTexts texts = t.accountTexts();
    const bool first = isFirstAcceptance();
    m_title->setText(first ? texts.termsAlmostThere() : texts.termsUpdated());
    m_explanation->setText(first ? texts.termsExplanationFirst()
                                 : texts.termsExplanationUpdate(version()));
    // The two info labels exist only in first-acceptance mode, and the changes heading only in the
    // other mode.
    if (m_infoLabels.size() == 2) {
        m_infoLabels[0]->setText(t.nameLabel());
        m_infoLabels[1]->setText(t.emailLabel());
    }
    if (m_changesHeading) {
        m_changesHeading->setText(texts.whatChanged());
        const QStringList changes = {texts.termsChangeLimits(), texts.termsChangeDeepL(),
                                     texts.termsChangeBackups()};
        // QStringList::value returns an empty string past the end, so a line without a matching
        // text would show the bullet alone.
        for (int i = 0; i < m_changeLines.size(); ++i)
            m_changeLines[i]->setText(QStringLiteral("•  ") + changes.value(i));
    }
    m_termsRow->setTexts(t.termsOfUse(), texts.versionLine(version()));
    m_privacyRow->setTexts(t.privacyPolicy(), texts.versionLine(version()));
    m_sentence->setPieces({{t.termsSentenceStart(), {}},
                           {t.termsOfUse(), kTermsTermsLink},
                           {t.termsSentenceMiddle(), {}},
                           {t.privacyPolicy(), kTermsPrivacyLink},
                           {t.termsSentenceEnd(), {}}});
    // The checkbox's accessible name is the sentence beside it, read after setPieces so plainText
    // is current.
    m_checkbox->setAccessibleName(m_sentence->plainText());
    m_accept->setText(texts.acceptAndContinue());
    // A first acceptance offers cancel and sign out; an update offers a plain sign-out.
    m_signOut->setText(first ? texts.cancelAndSignOut() : t.signOut());
}

void TermsAcceptScreen::busyChanged(bool busy) {
    m_accept->setBusy(busy);
    m_checkbox->setEnabled(!busy);
    // The checkbox and sign-out are locked along with the accept button while a request runs.
    m_signOut->setEnabled(!busy);
}

void TermsAcceptScreen::_syncAccept() {
    m_accept->setActionEnabled(m_checkbox->isChecked());
}

void TermsAcceptScreen::_relayout(bool wide) {
    // Only the identity cards follow the width; in update mode the list is empty and this does
    // nothing.
    for (Card* box : m_infoBoxes)
        box->setRadius(accountRadius(wide));
}

void TermsAcceptScreen::_open(LegalDocKind kind) {
    if (!openExternalUrl(legalDocUrl(kind)))
        setError(l10n().couldNotOpenBrowser());
}

QCoro::Task<> TermsAcceptScreen::accept() {
    AppSettings* settings = this->settings();
    // Without a stored server or access token, or during a request, the method returns without any
    // message.
    const auto server = settings->serverUrl();
    const auto token = settings->accessToken();
    if (isBusy() || !server || !token)
        co_return;
    // Sets busy and clears the old error itself, since the request runs inline here.
    setBusy(true);
    setError({});
    // Guards the screen across the await; the catch blocks and the steps after them read through
    // self.
    QPointer<TermsAcceptScreen> self(this);
    const QString version = this->version();
    std::optional<MeProfile> updated;
    std::optional<QString> failure;
    try {
        const auto api = settings->authApi(*server);
        updated = co_await api->acceptTerms(*token, version);
        // The returned profile is stored in the settings before accepted is emitted; a throw from
        // either call lands in one of the catch blocks.
        settings->applyProfile(*updated);
    } catch (const ApiException& error) {
        // Server errors are mapped to a message in the current language; if the screen is gone,
        // the message is skipped.
        failure = self ? apiErrorMessage(self->l10n(), error) : QString();
    } catch (...) {
        // Anything else (an unreadable answer, a store that failed) is a plain "try again".
        failure = self ? self->l10n().accountTexts().couldNotRecordAcceptance() : QString();
    }
    // A deleted screen gets no update, though the settings may already hold the new profile.
    if (!self)
        co_return;
    self->setBusy(false);
    // An error leaves the page open for another try; success emits accepted, with the profile from
    // the server, only while the page is still open.
    if (failure)
        self->setError(*failure);
    else if (self->isOpen())
        Q_EMIT self->accepted(*updated);
}
