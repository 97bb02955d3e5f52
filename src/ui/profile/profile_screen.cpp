/*
 * Builds the profile page: a header with the server button, then an account card, plan quotas,
 * theme toggle, preference rows, an account group and the program version, arranged in one column
 * on a narrow window and two columns on a wide one. The constructor builds every widget once with
 * empty texts; `_refresh` fills all texts and values from the settings, the locale and the
 * `AccountController`, and runs again whenever any of the three signals `changed`. `_relayout`
 * switches the arrangement only when the width crosses the wide breakpoint. Each row's action runs
 * as a detached coroutine that holds the screen through a `QPointer` and checks it after every
 * `co_await`, because the screen can be deleted while a dialog or request is pending.
 */
#include "profile/profile_screen.h"

#include "account/legal_index_screen.h"
#include "annotations/annotation_parts.h"
#include "data/annotations.h"
#include "data/api_exception.h"
#include "l10n/app_localizations.h"
#include "l10n/error_messages.h"
#include "l10n/locale_controller.h"
#include "l10n/locale_resolution.h"
#include "l10n/profile_texts.h"
#include "platform/detached_task.h"
#include "platform/program_version.h"
#include "profile/profile_avatar.h"
#include "profile/profile_metrics.h"
#include "profile/setup_screen.h"
#include "profile/theme_toggle.h"
#include "search/sources_screen.h"
#include "shell/typed_text_guard.h"
#include "state/settings.h"
#include "theme/palette.h"
#include "theme/tokens.h"
#include "widgets/button.h"
#include "widgets/dialog.h"
#include "widgets/label.h"
#include "widgets/list_tile.h"
#include "widgets/paint.h"
#include "widgets/progress.h"
#include "widgets/snack_bar.h"
#include "widgets/surfaces.h"
#include "widgets/tag.h"
#include "widgets/text_field.h"
#include "widgets/text_prompt_dialog.h"

#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>

#include <cmath>

namespace {

// A number with `decimals` decimals, halves rounded away from zero, as the language writes it.
QString _profileRounded(const AppLocalizations& l10n, double value, int decimals) {
    // Scales, rounds to a whole number, then scales back. For example, 1.25 with one decimal gives
    // 12.5, which rounds to 13, so the result is 1.3.
    const double scale = std::pow(10.0, decimals);
    return l10n.number(std::round(value * scale) / scale, decimals);
}

// Binary units (1024³ and 1024² bytes), even though `fmtStorage` labels them GB and MB.
constexpr qint64 kProfileGiB = 1073741824;
constexpr qint64 kProfileMiB = 1048576;

// A section title: small semi-bold text in `inkMuted` over a card or group.
Label* _sectionTitle(QWidget* parent) {
    // Created with empty text; `_refresh` sets the words so that a language change relabels the
    // title.
    auto* title = new Label({}, TextStyle::labelMediumEmphasized, ColorRole::inkMuted, parent);
    // Indents the text a little from the card edge and leaves `sectionTitleGap` between the title
    // and the card below it.
    title->setPadding(QMargins(tokens::space::xs, 0, 0, profile_metrics::sectionTitleGap));
    return title;
}

// A card: `surface`, corner radius 12.
Card* _card(QWidget* parent) {
    auto* card = new Card(CardStyle::plain, parent);
    card->setRadius(profile_metrics::cardRadius);
    return card;
}

// A group: a card of rows, one under the other, with dividers indented on both sides.
Card* _group(QWidget* parent, const QList<ListTile*>& rows) {
    // Zero side margins let the rows reach the card's edges; only the dividers are inset.
    Card* card = _card(parent);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, tokens::space::xs, 0, tokens::space::xs);
    column->setSpacing(0);
    for (int i = 0; i < rows.size(); ++i) {
        // Dividers go only between rows, so n rows get n − 1 dividers and none at the top or
        // bottom.
        if (i > 0) {
            auto* divider = new Divider(Qt::Horizontal, card);
            divider->setInsets(profile_metrics::groupDividerInset,
                               profile_metrics::groupDividerInset);
            column->addWidget(divider);
        }
        // The rows are built without a parent and are reparented here, so the card owns them and
        // deletes them.
        rows[i]->setParent(card);
        column->addWidget(rows[i]);
    }
    return card;
}

// A row of a group: a label, an optional value and chevron; without an action it is drawn at
// half opacity and does nothing.
ListTile* _item(const QString& objectName, bool chevron) {
    // The title starts empty and is set on every `_refresh`.
    auto* row = new ListTile({});
    row->setObjectName(objectName);
    row->setChevron(chevron);
    row->setDense(true);
    return row;
}

// The body of a confirmation: title, message, a filled button that answers yes and a text button
// "Cancel" that answers no.
QWidget* _confirmBody(ModalOverlay* overlay, const QString& title, const QString& message,
                      const QString& confirmLabel, const QString& cancelLabel) {
    // The body has no parent; the caller passes it to the overlay's `setContent`.
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("confirm-body"));
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(tokens::space::xl, tokens::space::s, tokens::space::xl,
                               tokens::space::l);
    column->setSpacing(tokens::space::m);
    column->addWidget(new Label(title, TextStyle::titleLarge, ColorRole::ink, body));
    column->addWidget(new Label(message, TextStyle::bodyMedium, ColorRole::inkMuted, body));
    column->addSpacing(tokens::space::s);
    auto* confirm = new Button(ButtonStyle::filled, confirmLabel, body);
    confirm->setObjectName(QStringLiteral("confirm-yes"));
    confirm->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* cancel = new Button(ButtonStyle::text, cancelLabel, body);
    cancel->setObjectName(QStringLiteral("confirm-no"));
    cancel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The overlay is the connection context, so these connections go away with the overlay. The
    // answer reaches the waiting coroutine through `finish`.
    QObject::connect(confirm, &QAbstractButton::clicked, overlay,
                     [overlay] { overlay->finish(true); });
    QObject::connect(cancel, &QAbstractButton::clicked, overlay,
                     [overlay] { overlay->finish(false); });
    column->addWidget(confirm);
    column->addWidget(cancel);
    return body;
}

} // namespace

// A quota bar: 6 pixels high with round ends, `accent` over a `surfaceMuted` track.
class QuotaBar : public QWidget {
public:
    // The height is fixed at `quotaBarHeight` and only the width follows the layout.
    explicit QuotaBar(QWidget* parent) : QWidget(parent) {
        setFixedHeight(profile_metrics::quotaBarHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    void setFraction(qreal fraction) {
        m_fraction = fraction;
        // Also stores the value as a dynamic property, so it can be read back by name through
        // `QObject`.
        setProperty("fraction", fraction);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paint::prepare(painter);
        const SorvelPalette& p = SorvelPalette::of(this);
        const QRectF track(rect());
        // A radius of half the height gives fully round ends on both the track and the fill.
        const qreal radius = track.height() / 2;
        painter.fillPath(paint::rounded(track, radius), p.surfaceMuted);
        // A fraction of zero draws only the track.
        if (m_fraction > 0) {
            QRectF fill = track;
            // The fill is never narrower than it is high, so any non-zero use still shows as a
            // round dot. For example, on a 300-pixel track at 0.01 the fill would be 3 pixels
            // wide, so it is widened to 6.
            fill.setWidth(std::max(track.height(), track.width() * m_fraction));
            painter.fillPath(paint::rounded(fill, radius), p.accent);
        }
    }

private:
    qreal m_fraction = 0;
};

QString fmtStorage(qint64 bytes, const AppLocalizations& l10n) {
    // Picks the largest unit that fits. For example, 1610612736 bytes is 1.5 GiB and shows as "1.5
    // GB", 5242880 bytes shows as "5 MB", and anything under 1 MiB is shown in bytes.
    if (bytes >= kProfileGiB)
        return _profileRounded(l10n, double(bytes) / double(kProfileGiB), 1) +
               QStringLiteral(" GB");
    if (bytes >= kProfileMiB)
        return _profileRounded(l10n, double(bytes) / double(kProfileMiB), 0) +
               QStringLiteral(" MB");
    return l10n.number(bytes) + QStringLiteral(" B");
}

// Uses decimal thousands. For example, 1250000 gives 1.25, which rounds to "1.3M"; 1500 gives 1.5,
// which rounds to "2k" with no decimals; 999 stays "999".
QString fmtChars(qint64 chars, const AppLocalizations& l10n) {
    if (chars >= 1000000)
        return _profileRounded(l10n, double(chars) / 1e6, 1) + QStringLiteral("M");
    if (chars >= 1000)
        return _profileRounded(l10n, double(chars) / 1e3, 0) + QStringLiteral("k");
    return l10n.number(chars);
}

qreal quotaFraction(qint64 used, qint64 quota) {
    // A missing or non-positive quota yields an empty bar and avoids dividing by zero.
    if (quota <= 0)
        return 0;
    // The fraction is clamped, so overuse fills the bar exactly: 3 used of 2 gives 1.5, which is
    // clamped to 1. A negative use gives 0.
    return std::clamp(double(used) / double(quota), 0.0, 1.0);
}

// The `AccountController` is parented to the screen and shares its settings, locale and sign-out
// callbacks. It is created before the body runs, because every later step reads it.
ProfileScreen::ProfileScreen(ScreenContext context, QWidget* parent)
    : QWidget(parent), m_context(std::move(context)),
      m_account(new AccountController(m_context.settings, m_context.locale, m_context.signOut,
                                      m_context.afterAccountDeleted, this)) {
    setObjectName(QStringLiteral("ProfileScreen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("profile-scroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    // Only vertical scrolling is allowed; the page's width always follows the viewport because the
    // widget is resizable.
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(m_scroll);
    auto* page = new QWidget;
    m_page = new QVBoxLayout(page);
    m_page->setSpacing(0);

    // Header: the title and the server button.
    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, tokens::space::l, 0, tokens::space::l);
    m_title = new Label({}, TextStyle::headlineMedium, ColorRole::ink, page);
    m_title->setObjectName(QStringLiteral("profile-title"));
    header->addWidget(m_title, 1);
    m_serverButton = new IconButton(Icon("dns"), {}, page);
    m_serverButton->setObjectName(QStringLiteral("server-button"));
    connect(m_serverButton, &QAbstractButton::clicked, this,
            [this] { runDetached(_openServer(this), "profile: server"); });
    header->addWidget(m_serverButton);
    m_page->addLayout(header);

    // The direction and spacing set here are only a starting point; `_relayout` sets both to match
    // the width.
    m_columns = new QBoxLayout(QBoxLayout::TopToBottom);
    m_columns->setSpacing(0);
    m_page->addLayout(m_columns);
    m_left = new QWidget(page);
    m_right = new QWidget(page);
    auto* left = new QVBoxLayout(m_left);
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(0);
    auto* right = new QVBoxLayout(m_right);
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(0);

    // The account card.
    Card* accountCard = _card(m_left);
    accountCard->setObjectName(QStringLiteral("account-card"));
    auto* accountRow = new QHBoxLayout(accountCard);
    accountRow->setContentsMargins(profile_metrics::cardPadding, profile_metrics::cardPadding,
                                   profile_metrics::cardPadding, profile_metrics::cardPadding);
    accountRow->setSpacing(tokens::space::l);
    m_avatar = new ProfileAvatar(m_context.settings, profile_metrics::avatarDiameter, accountCard);
    accountRow->addWidget(m_avatar);
    auto* identity = new QVBoxLayout;
    identity->setSpacing(tokens::space::xxs);
    m_name = new Label({}, TextStyle::titleMediumIncreasedEmphasized, ColorRole::ink, accountCard);
    m_name->setObjectName(QStringLiteral("account-name"));
    m_email = new Label({}, TextStyle::bodyMedium, ColorRole::inkMuted, accountCard);
    m_email->setObjectName(QStringLiteral("account-email"));
    identity->addWidget(m_name);
    identity->addWidget(m_email);
    accountRow->addLayout(identity, 1);
    m_edit = new Button(ButtonStyle::text, {}, accountCard);
    m_edit->setObjectName(QStringLiteral("edit-profile"));
    connect(m_edit, &QAbstractButton::clicked, this,
            [this] { runDetached(_editProfile(this), "profile: edit"); });
    accountRow->addWidget(m_edit);
    left->addWidget(accountCard);

    // The plan card.
    m_planCard = _card(m_left);
    m_planCard->setObjectName(QStringLiteral("plan-card"));
    auto* plan = new QVBoxLayout(m_planCard);
    plan->setContentsMargins(profile_metrics::cardPadding, profile_metrics::cardPadding,
                             profile_metrics::cardPadding, profile_metrics::cardPadding);
    plan->setSpacing(tokens::space::l);
    // Builds one label, value and bar block. It hands the created widgets back through the
    // reference parameters, so each quota's fields are set by a single call. The object names
    // "<name>-value" and "<name>-bar" come from `name`.
    const auto quotaRow = [this](const QString& name, Label*& label, Label*& value,
                                 QuotaBar*& bar) {
        auto* row = new QWidget(m_planCard);
        row->setObjectName(name);
        auto* column = new QVBoxLayout(row);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(tokens::space::s);
        auto* texts = new QHBoxLayout;
        label = new Label({}, TextStyle::bodyMedium, ColorRole::ink, row);
        value = new Label({}, TextStyle::bodyMedium, ColorRole::inkMuted, row);
        value->setObjectName(name + QStringLiteral("-value"));
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        texts->addWidget(label, 1);
        texts->addWidget(value);
        column->addLayout(texts);
        bar = new QuotaBar(row);
        bar->setObjectName(name + QStringLiteral("-bar"));
        column->addWidget(bar);
        return row;
    };
    m_storageRow =
        quotaRow(QStringLiteral("storage"), m_storageLabel, m_storageValue, m_storageBar);
    m_translationRow = quotaRow(QStringLiteral("translation"), m_translationLabel,
                                m_translationValue, m_translationBar);
    plan->addWidget(m_storageRow);
    plan->addWidget(m_translationRow);
    left->addSpacing(tokens::space::m);
    left->addWidget(m_planCard);

    // Appearance.
    left->addSpacing(profile_metrics::sectionGap);
    m_appearanceTitle = _sectionTitle(m_left);
    left->addWidget(m_appearanceTitle);
    m_themeToggle = new ThemeToggle(m_left);
    // The toggle only writes the setting. The screen's own look follows through
    // `AppSettings::changed` and `_refresh`, which calls `setTheme` again.
    connect(m_themeToggle, &ThemeToggle::themeChosen, this,
            [this](AppTheme theme) { m_context.settings->setAppTheme(theme); });
    left->addWidget(m_themeToggle);

    // Preferences.
    left->addSpacing(profile_metrics::sectionGap);
    m_preferencesTitle = _sectionTitle(m_left);
    left->addWidget(m_preferencesTitle);
    m_languageRow = _item(QStringLiteral("row-app-language"), true);
    connect(m_languageRow, &QAbstractButton::clicked, this,
            [this] { runDetached(_pickAppLanguage(this), "profile: language"); });
    m_translateRow = _item(QStringLiteral("row-translate-to"), true);
    // Disabled, so it is drawn at half opacity and does nothing; `_refresh` always shows the same
    // target language on it.
    m_translateRow->setEnabled(false);
    m_formatRow = _item(QStringLiteral("row-reference-format"), true);
    connect(m_formatRow, &QAbstractButton::clicked, this,
            [this] { runDetached(_pickReferenceFormat(this), "profile: reference format"); });
    m_sourcesRow = _item(QStringLiteral("row-article-sources"), true);
    connect(m_sourcesRow, &QAbstractButton::clicked, this, &ProfileScreen::_openSources);
    left->addWidget(_group(m_left, {m_languageRow, m_translateRow, m_formatRow, m_sourcesRow}));

    // The account group.
    m_accountTitle = _sectionTitle(m_right);
    right->addWidget(m_accountTitle);
    m_legalRow = _item(QStringLiteral("row-terms"), true);
    connect(m_legalRow, &QAbstractButton::clicked, this, &ProfileScreen::_openLegalIndex);
    m_signOutRow = _item(QStringLiteral("row-sign-out"), false);
    connect(m_signOutRow, &QAbstractButton::clicked, this,
            [this] { runDetached(_signOut(this), "profile: sign out"); });
    m_deleteRow = _item(QStringLiteral("row-delete-account"), false);
    m_deleteRow->setDestructive(true);
    connect(m_deleteRow, &QAbstractButton::clicked, this,
            [this] { runDetached(_deleteAccount(this), "profile: delete account"); });
    Card* accountGroup = _group(m_right, {m_legalRow, m_signOutRow, m_deleteRow});
    accountGroup->setObjectName(QStringLiteral("account-group"));
    right->addWidget(accountGroup);

    // About: a card beside the account group on a wide screen, a line at the end on a narrow one.
    m_aboutTitle = _sectionTitle(m_right);
    right->addSpacing(profile_metrics::sectionGap);
    right->addWidget(m_aboutTitle);
    m_aboutCard = _card(m_right);
    auto* about = new QVBoxLayout(m_aboutCard);
    about->setContentsMargins(profile_metrics::cardPadding, profile_metrics::cardPadding,
                              profile_metrics::cardPadding, profile_metrics::cardPadding);
    m_aboutVersion = new Label({}, TextStyle::bodyMedium, ColorRole::ink, m_aboutCard);
    m_aboutVersion->setObjectName(QStringLiteral("version-card-text"));
    about->addWidget(m_aboutVersion);
    right->addWidget(m_aboutCard);
    m_narrowVersion = new Label({}, TextStyle::bodySmall, ColorRole::inkMuted, m_right);
    m_narrowVersion->setObjectName(QStringLiteral("version-text"));
    m_narrowVersion->setAlignment(Qt::AlignHCenter);
    right->addSpacing(tokens::space::xl);
    right->addWidget(m_narrowVersion);
    right->addStretch(1);

    // The left column takes the room up to its widest; what is left stays empty at the end.
    m_columns->addWidget(m_left, 1);
    m_columns->addWidget(m_right);
    m_columns->addStretch(0);
    // Empty space whose height `_relayout` sets: a small margin on a wide window, or
    // `narrowBottomRoom` on a narrow one.
    m_bottomRoom = new QWidget(page);
    m_page->addWidget(m_bottomRoom);
    m_page->addStretch(1);
    m_scroll->setWidget(page);

    // Settings and locale changes both rebuild every text, since either can change labels, values
    // or the language they are written in.
    connect(m_context.settings, &AppSettings::changed, this, &ProfileScreen::_refresh);
    connect(m_context.locale, &LocaleController::changed, this, &ProfileScreen::_refresh);
    // Runs before the first `_refresh` so that padding, column direction and the wide-only parts
    // match the current width.
    _relayout();
    _refresh();
    // `_refresh` has already called this. The repeat returns at once while the account and token
    // are unchanged.
    m_avatar->refresh();
    // Connected only after the first fill, so the initial state comes from settings and any loaded
    // profile, and later loading changes re-render the screen.
    connect(m_account, &AccountController::changed, this, &ProfileScreen::_refresh);
    // With a session the profile is asked for right away.
    if (m_account->hasSession()) {
        runDetached(m_account->load(), "profile: load");
    } else {
        // Nothing to ask for: loading ends once the first frame is drawn.
        QTimer::singleShot(
            0, m_account, [account = m_account] { runDetached(account->load(), "profile: load"); });
    }
}

bool ProfileScreen::isWide() const {
    // The breakpoint itself counts as wide.
    return width() >= tokens::wideBreakpoint;
}

QString ProfileScreen::_appLanguageLabel() const {
    const AppLocalizations& l10n = m_context.locale->l10n();
    const ProfileTexts texts = l10n.profileTexts();
    const std::optional<QString> preference = m_context.settings->appLocale();
    // A missing or empty preference means "follow the system".
    if (!preference || preference->isEmpty())
        return texts.languageSystem();
    // Any stored code other than one starting with "pt" is shown as English. For example, "pt_BR"
    // shows Portuguese and "es" shows English.
    return preference->startsWith(QLatin1String("pt")) ? l10n.languagePortuguese()
                                                       : texts.languageEnglish();
}

QString ProfileScreen::_referenceFormatLabel() const {
    // The user's choice stays when the language changes; only without one does the language
    // decide.
    return citationStyleLabel(m_context.settings->defaultCitationStyle(
        effectiveLanguageCode(m_context.settings->appLocale(), m_context.locale->locale())));
}

void ProfileScreen::_showMessage(const QString& message) {
    // Shown as a snack bar over this screen.
    SnackBar::showMessage(this, message);
}

void ProfileScreen::_refresh() {
    // Rereads the current localizations on every call, so a locale change switches all texts at
    // once.
    const AppLocalizations& l10n = m_context.locale->l10n();
    const ProfileTexts texts = l10n.profileTexts();
    m_title->setText(l10n.profile());
    m_serverButton->setToolTip(texts.serverTooltip());
    m_serverButton->setAccessibleName(texts.serverTooltip());
    // Fills the account card and then the plan card; both read the profile that may have arrived
    // since the last call.
    _account();
    _plan();
    m_appearanceTitle->setText(texts.appearance());
    m_themeToggle->setLabels(l10n.themeLight(), l10n.themeDark());
    m_themeToggle->setTheme(m_context.settings->appTheme());
    m_preferencesTitle->setText(texts.preferences());
    m_languageRow->setTitle(texts.appLanguage());
    m_languageRow->setTrailingText(_appLanguageLabel());
    m_translateRow->setTitle(texts.translateArticlesTo());
    m_translateRow->setTrailingText(texts.portugueseBrazil());
    m_formatRow->setTitle(texts.referenceFormat());
    m_formatRow->setTrailingText(_referenceFormatLabel());
    m_sourcesRow->setTitle(l10n.articleSources());
    // The count is of the sources enabled in settings and is passed to a plural-aware text.
    m_sourcesRow->setTrailingText(
        texts.activeSources(int(m_context.settings->enabledSources().size())));
    m_accountTitle->setText(texts.account());
    m_legalRow->setTitle(l10n.termsAndPrivacy());
    m_signOutRow->setTitle(l10n.signOut());
    m_deleteRow->setTitle(texts.deleteAccount());
    m_aboutTitle->setText(texts.about());
    // The same version text feeds both the wide card and the narrow line; `_relayout` decides
    // which one is visible.
    const QString version = l10n.appVersion(programVersion());
    m_aboutVersion->setText(version);
    m_narrowVersion->setText(version);
    // Picks up a changed account or token and starts a new picture load only when one of them
    // differs.
    m_avatar->refresh();
}

void ProfileScreen::_account() {
    const AppLocalizations& l10n = m_context.locale->l10n();
    const ProfileTexts texts = l10n.profileTexts();
    const std::optional<QString> name = m_account->name();
    // Prefers the loaded profile's email and falls back to the one remembered in settings.
    const QString email =
        profile() ? profile()->email : m_context.settings->accountEmail().value_or(QString());
    if (name)
        m_name->setText(*name);
    else
        m_name->setText(m_account->isLoading() ? texts.loading() : texts.noName());
    // The email is hidden while loading, even when it is known from settings.
    m_email->setText(m_account->isLoading() ? QString() : email);
    m_email->setVisible(!m_email->text().isEmpty());
    m_edit->setText(texts.edit());
    // Renaming needs a current name (see `_editProfile`), so the edit button appears only when one
    // exists.
    m_edit->setVisible(name.has_value());
    // The avatar's spinner shows only while loading and before any name is known.
    m_avatar->setWaiting(m_account->isLoading() && !name);
    QString initials;
    if (name) {
        // `simplified` collapses runs of spaces, so words split cleanly. For example, " ab  cd ef
        // " gives "AE"; a single word gives one letter; an empty name gives no initials.
        const QStringList words = name->simplified().split(QLatin1Char(' '));
        initials = words.first().left(1);
        if (words.size() > 1)
            initials += words.last().left(1);
    }
    // The full name is passed alongside the initials.
    m_avatar->setInitials(initials.toUpper(), name.value_or(QString()));
}

void ProfileScreen::_plan() {
    const AppLocalizations& l10n = m_context.locale->l10n();
    const ProfileTexts texts = l10n.profileTexts();
    const AppSettings& settings = *m_context.settings;
    // Each figure comes from the loaded profile when present, else from the values kept in
    // settings.
    const qint64 storageUsed =
        profile() ? profile()->storageUsedBytes : settings.storageUsedBytes();
    const qint64 storageQuota =
        profile() ? profile()->storageQuotaBytes : settings.storageQuotaBytes();
    const qint64 translationUsed =
        profile() ? profile()->translationUsedChars : settings.translationUsedChars();
    const qint64 translationQuota =
        profile() ? profile()->translationQuotaChars : settings.translationQuotaChars();
    // A row shows only for a positive quota, and the whole card hides when neither quota is
    // positive.
    m_planCard->setVisible(storageQuota > 0 || translationQuota > 0);
    m_storageRow->setVisible(storageQuota > 0);
    m_translationRow->setVisible(translationQuota > 0);
    m_storageLabel->setText(texts.storage());
    m_storageValue->setText(
        texts.storageValue(fmtStorage(storageUsed, l10n), fmtStorage(storageQuota, l10n)));
    m_storageBar->setFraction(quotaFraction(storageUsed, storageQuota));
    m_translationLabel->setText(texts.translationMonthly());
    m_translationValue->setText(
        texts.translationValue(fmtChars(translationUsed, l10n), fmtChars(translationQuota, l10n)));
    m_translationBar->setFraction(quotaFraction(translationUsed, translationQuota));
}

void ProfileScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // `_relayout` does work only when the resize crosses the breakpoint.
    _relayout();
}

void ProfileScreen::_relayout() {
    const bool wide = isWide();
    // Nothing to change while the width stays on the same side of the breakpoint, so ordinary
    // resizes cost nothing.
    if (m_builtWide == wide)
        return;
    m_builtWide = wide;
    const int padding = wide ? profile_metrics::widePadding : profile_metrics::narrowPadding;
    m_page->setContentsMargins(padding, 0, padding, 0);
    m_bottomRoom->setFixedHeight(wide ? tokens::space::xl : profile_metrics::narrowBottomRoom);
    // Wide puts the two columns side by side; narrow stacks the right column under the left one.
    m_columns->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    m_columns->setSpacing(wide ? profile_metrics::columnGap : profile_metrics::sectionGap);
    m_columns->setAlignment(m_left, Qt::AlignTop);
    m_columns->setAlignment(m_right, Qt::AlignTop);
    if (wide) {
        // The left column may grow up to 640 pixels and the right one is exactly 360.
        m_left->setMaximumWidth(profile_metrics::leftColumnMaxWidth);
        m_right->setFixedWidth(profile_metrics::rightColumnWidth);
    } else {
        // Undoes the wide limits, including both halves of `setFixedWidth`, so the stacked columns
        // take the full width.
        m_left->setMaximumWidth(QWIDGETSIZE_MAX);
        m_right->setMinimumWidth(0);
        m_right->setMaximumWidth(QWIDGETSIZE_MAX);
    }
    // The account title and the about card show only on wide windows; a narrow window shows the
    // plain version line instead.
    m_accountTitle->setVisible(wide);
    m_aboutTitle->setVisible(wide);
    m_aboutCard->setVisible(wide);
    m_narrowVersion->setVisible(!wide);
}

QCoro::Task<> ProfileScreen::_editProfile(QPointer<ProfileScreen> self) {
    const std::optional<QString> current = self->m_account->name();
    // With no known name there is nothing to edit and no prompt is shown.
    if (!current)
        co_return;
    const AppLocalizations& l10n = self->m_context.locale->l10n();
    TextPromptOptions options;
    options.label = l10n.nameLabel();
    // The answer is trimmed before it is returned; `discard` asks before throwing away typed
    // changes.
    options.trim = true;
    options.discard = discardPromptOf(l10n);
    auto prompt = showTextPrompt(self, *current, l10n.profileTexts().editProfile(), l10n.cancel(),
                                 l10n.save(), options);
    const std::optional<QString> answer = co_await prompt;
    // A dismissed prompt gives no answer, and nothing is sent.
    if (!self || !answer)
        co_return;
    auto renaming = self->m_account->rename(*answer);
    // An empty result means the rename succeeded; a failure is turned into a message by
    // `_saveFailure`.
    const AccountController::Result failure = co_await renaming;
    if (self && failure)
        self->_showMessage(self->_saveFailure(*failure));
}

QCoro::Task<> ProfileScreen::_pickAppLanguage(QPointer<ProfileScreen> self) {
    const AppLocalizations& l10n = self->m_context.locale->l10n();
    const ProfileTexts texts = l10n.profileTexts();
    const std::optional<QString> stored = self->m_context.settings->appLocale();
    // Reduces the stored code to one of the three choices, so the checked mark matches the sheet.
    // For example, "pt_BR" becomes "pt" and "en_US" becomes "en".
    const QString current = !stored || stored->isEmpty()
                                ? QString()
                                : (stored->startsWith(QLatin1String("pt")) ? QStringLiteral("pt")
                                                                           : QStringLiteral("en"));
    QList<SheetOption> options;
    const QList<std::pair<QString, QString>> choices = {
        {QString(), texts.languageSystem()},
        {QStringLiteral("pt"), l10n.languagePortuguese()},
        {QStringLiteral("en"), texts.languageEnglish()}};
    for (const auto& [code, label] : choices) {
        SheetOption option;
        option.text = label;
        option.value = code;
        option.checked = code == current;
        // Gives each option a stable object name: "language-system", "language-pt" or
        // "language-en".
        option.objectName =
            QStringLiteral("language-") + (code.isEmpty() ? QStringLiteral("system") : code);
        options.append(option);
    }
    auto picked = BottomSheet::pick(self, texts.appLanguage(), options);
    const std::optional<QVariant> choice = co_await picked;
    if (!self || !choice)
        co_return;
    const QString code = choice->toString();
    // Choosing the option that is already checked sends nothing.
    if (code == current)
        co_return;
    // The empty code stands for "system" and is stored as no preference at all.
    auto changed = _setAppLocale(self, code.isEmpty() ? std::nullopt : std::optional(code));
    co_await changed;
}

QCoro::Task<> ProfileScreen::_pickReferenceFormat(QPointer<ProfileScreen> self) {
    const AppLocalizations& l10n = self->m_context.locale->l10n();
    AppSettings* settings = self->m_context.settings;
    // Without a stored choice, the default style depends on the effective language, so the checked
    // mark follows the language shown.
    const CitationStyle current = settings->defaultCitationStyle(
        effectiveLanguageCode(settings->appLocale(), self->m_context.locale->locale()));
    QList<SheetOption> options;
    for (CitationStyle style : {CitationStyle::abnt, CitationStyle::apa, CitationStyle::ieee}) {
        SheetOption option;
        option.text = citationStyleLabel(style);
        // The style travels through the sheet as an int inside a `QVariant` and is cast back when
        // chosen.
        option.value = int(style);
        option.checked = style == current;
        option.objectName = QStringLiteral("format-") + QString(toWire(style));
        options.append(option);
    }
    auto picked = BottomSheet::pick(self, l10n.profileTexts().referenceFormat(), options);
    const std::optional<QVariant> choice = co_await picked;
    if (!self || !choice)
        co_return;
    self->m_context.settings->setReferenceFormat(CitationStyle(choice->toInt()));
}

QCoro::Task<> ProfileScreen::_setAppLocale(QPointer<ProfileScreen> self,
                                           std::optional<QString> preference) {
    // The change goes through the account controller; only its failure is reported here.
    auto changing = self->m_account->setAppLanguage(std::move(preference));
    const AccountController::Result failure = co_await changing;
    if (self && failure)
        self->_showMessage(self->_saveFailure(*failure));
}

QString ProfileScreen::_saveFailure(const AccountFailure& failure) const {
    const AppLocalizations& l10n = m_context.locale->l10n();
    // A server error gets its own message; any other failure gets the generic "could not save".
    return failure.server ? apiErrorMessage(l10n, *failure.server)
                          : l10n.profileTexts().couldNotSave();
}

QCoro::Task<bool> ProfileScreen::_confirm(QPointer<ProfileScreen> self, QString title,
                                          QString message, QString confirmLabel) {
    const QString cancel = self->m_context.locale->l10n().cancel();
    ModalOverlay* overlay;
    // Uses the window's width, not the screen's: a centered dialog on wide windows and a bottom
    // sheet on narrow ones, with the same body.
    if (self->window()->width() >= tokens::wideBreakpoint) {
        auto* dialog = new Dialog(self);
        dialog->setMaximumPanelWidth(profile_metrics::confirmDialogMaxWidth);
        dialog->setContent(_confirmBody(dialog, title, message, confirmLabel, cancel));
        overlay = dialog;
    } else {
        auto* sheet = new BottomSheet(self);
        sheet->setContent(_confirmBody(sheet, title, message, confirmLabel, cancel));
        overlay = sheet;
    }
    overlay->setObjectName(QStringLiteral("confirm"));
    overlay->open();
    // A dismissal yields no answer, which counts as "no"; a deleted screen also answers "no".
    const std::optional<bool> answer = co_await overlayResult<bool>(overlay);
    co_return self&& answer.value_or(false);
}

// Opens a non-dismissible dialog with a spinner and `text`. The caller must `finish` it, and
// should hold it in a `QPointer` because the dialog can be deleted first.
ModalOverlay* ProfileScreen::_working(const QString& text) {
    auto* dialog = new Dialog(this);
    dialog->setObjectName(QStringLiteral("working"));
    dialog->setDismissible(false);
    dialog->setMaximumPanelWidth(profile_metrics::confirmDialogMaxWidth);
    auto* body = new QWidget;
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(tokens::space::l);
    auto* progress = new CircularProgress(body);
    progress->setDiameter(tokens::size::icon);
    progress->setStrokeWidth(tokens::stroke::control);
    row->addWidget(progress);
    row->addWidget(new Label(text, TextStyle::bodyLarge, ColorRole::ink, body), 1);
    dialog->setContent(body);
    dialog->open();
    return dialog;
}

QCoro::Task<> ProfileScreen::_signOut(QPointer<ProfileScreen> self) {
    const AppLocalizations& l10n = self->m_context.locale->l10n();
    const ProfileTexts texts = l10n.profileTexts();
    auto confirmed = _confirm(self, texts.signOutTitle(), texts.signOutMessage(), l10n.signOut());
    // `canSignOut` is checked only after the user confirmed; when it is false nothing happens and
    // no message is shown.
    if (!co_await confirmed || !self || !self->m_account->canSignOut())
        co_return;
    // The spinner dialog stays up for the whole request.
    QPointer<ModalOverlay> working =
        self->_working(self->m_context.locale->l10n().profileTexts().signingOut());
    auto signingOut = self->m_account->signOut();
    // `signOut` yields true on success.
    const bool failed = !co_await signingOut;
    // The working dialog is closed whether the sign-out succeeded or failed.
    if (working)
        working->finish(QVariant());
    // A successful sign-out ends the session; the window then shows the sign-in screen.
    if (failed && self)
        self->_showMessage(self->m_context.locale->l10n().profileTexts().signOutFailed());
}

QCoro::Task<std::optional<QString>> ProfileScreen::_askPassword(QPointer<ProfileScreen> self) {
    const AppLocalizations& l10n = self->m_context.locale->l10n();
    auto* dialog = new Dialog(self);
    dialog->setObjectName(QStringLiteral("password-dialog"));
    dialog->setTitle(l10n.profileTexts().confirmWithPassword());
    // The field is masked; pressing Enter in it counts as "Continue".
    auto* field = new TextField(l10n.passwordLabel());
    field->setObjectName(QStringLiteral("password"));
    field->setObscured(true);
    dialog->setContent(field);
    dialog->addAction(ButtonStyle::text, l10n.cancel(), false);
    dialog->addAction(ButtonStyle::filled, l10n.continueLabel(), true)
        ->setObjectName(QStringLiteral("password-continue"));
    QObject::connect(field, &TextField::submitted, dialog, [dialog] { dialog->finish(true); });
    // The text is taken when the answer is known, before the dialog goes away.
    auto password = std::make_shared<QString>();
    // `field` is the context, so this connection lives only as long as the field.
    QObject::connect(dialog, &ModalOverlay::finished, field,
                     [field, password] { *password = field->text(); });
    dialog->open();
    // Focus is set after `open`, so the caret is in the field when the dialog appears.
    field->lineEdit()->setFocus();
    const std::optional<bool> answer = co_await overlayResult<bool>(dialog);
    // Cancel, dismissal or a deleted screen all yield no password.
    if (!self || !answer.value_or(false))
        co_return std::nullopt;
    co_return std::optional<QString>(*password);
}

QCoro::Task<> ProfileScreen::_deleteAccount(QPointer<ProfileScreen> self) {
    const AppLocalizations& l10n = self->m_context.locale->l10n();
    const ProfileTexts texts = l10n.profileTexts();
    auto confirmed = _confirm(self, texts.deleteAccountTitle(), texts.deleteAccountMessage(),
                              texts.deleteAccountConfirm());
    if (!co_await confirmed || !self)
        co_return;
    // An account that signs in only through a provider has no password to give; without the
    // profile that cannot be known, so the password is asked.
    std::optional<QString> password;
    if (self->m_account->deletionNeedsPassword()) {
        auto asked = _askPassword(self);
        password = co_await asked;
        // An empty password is treated like a cancel and sends nothing.
        if (!self || !password || password->isEmpty())
            co_return;
    }
    // The session may have ended while the dialogs were open; then nothing is sent.
    if (!self->m_account->hasSession())
        co_return;
    // The locale pointer is read now, because the messages after the request need it.
    LocaleController* locale = self->m_context.locale;
    if (QWidget* focused = QApplication::focusWidget())
        focused->clearFocus();
    // The working dialog cannot be dismissed by the user; it closes either from the `deleted`
    // signal or after the request returns.
    QPointer<ModalOverlay> working = self->_working(locale->l10n().profileTexts().deleting());
    // Safe to call twice: the `deleted` signal and the return of the request may both close the
    // dialog, and only the first call finishes it.
    const auto closeWorking = [working] {
        if (working && !working->isFinished())
            working->finish(QVariant());
    };
    // The account is gone once the server said so: the clean-up follows without the message.
    connect(self->m_account, &AccountController::deleted, working, closeWorking);
    // An empty password optional means the account needs none; the request then goes without one.
    auto deleting = self->m_account->deleteAccount(password);
    const AccountController::Result failure = co_await deleting;
    closeWorking();
    if (!failure || !self)
        co_return;
    // Localizations are read after the wait, so the message uses the language current when the
    // request failed.
    const AppLocalizations& now = locale->l10n();
    // Picks a message. With no server error it is "could not delete"; the server detail
    // "invalid_credentials" becomes "incorrect password"; any other server error uses its own API
    // message.
    self->_showMessage(!failure->server ? now.profileTexts().couldNotDeleteAccount()
                       : failure->server->detail() == QLatin1String("invalid_credentials")
                           ? now.profileTexts().incorrectPassword()
                           : apiErrorMessage(now, *failure->server));
}

QCoro::Task<> ProfileScreen::_openServer(QPointer<ProfileScreen> self) {
    AppSettings* settings = self->m_context.settings;
    LocaleController* locale = self->m_context.locale;
    const AppLocalizations& l10n = locale->l10n();
    const ProfileTexts texts = l10n.profileTexts();
    // A narrow window opens the setup screen as a page of its own instead of a dialog.
    if (self->window()->width() < tokens::wideBreakpoint) {
        const Navigator navigator = self->m_context.navigator;
        auto* screen = new SetupScreen(self->m_context);
        // Without a navigator the new screen would have no owner, so it is deleted.
        if (navigator.push)
            navigator.push(screen);
        else
            delete screen;
        co_return;
    }
    auto* dialog = new Dialog(self);
    dialog->setObjectName(QStringLiteral("server-dialog"));
    dialog->setTitle(texts.connectToServer());
    dialog->setCloseButton(l10n.close());
    dialog->setMaximumPanelWidth(profile_metrics::serverDialogMaxWidth);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(tokens::space::m);
    auto* badge =
        new Tag(texts.developmentOnly(), ColorRole::warningSoft, ColorRole::warningInk, body);
    badge->setObjectName(QStringLiteral("development-only"));
    column->addWidget(badge, 0, Qt::AlignLeft);
    column->addWidget(new Label(texts.serverDialogExplanation(), TextStyle::bodyMedium,
                                ColorRole::inkMuted, body));
    column->addSpacing(tokens::space::s);
    // The form may report success after the dialog is gone; the guard makes that callback do
    // nothing in that case.
    QPointer<Dialog> guard(dialog);
    column->addWidget(new SetupForm(settings, locale, [guard] {
        if (guard)
            guard->finish(true);
    }));
    dialog->setContent(body);
    // Closing the dialog with typed text still in the form asks before discarding it.
    dialog->guardTypedText(discardPromptOf(l10n));
    dialog->open();
    // Waits until the dialog closes, so the coroutine ends together with the dialog.
    auto answer = dialog->result();
    co_await answer;
}

void ProfileScreen::_openLegalIndex() {
    auto* page = new LegalIndexScreen(m_context);
    // The page is pushed when a navigator exists; otherwise it is deleted so nothing keeps an
    // ownerless widget.
    if (m_context.navigator.push)
        m_context.navigator.push(page);
    else
        delete page;
}

void ProfileScreen::_openSources() {
    // Opens the sources screen as a detached task, so the click handler returns at once.
    runDetached(openSources(this, m_context), "profile: sources");
}
