/*
 * Drives the search screen: a brand app bar above a body that _rebuild throws away and builds
 * again. A rebuild follows any change from the search controller, the library, the settings or the
 * locale, or a resize across the wide breakpoint. _content picks the scrolling content from the
 * controller's phase, and wide windows add a fixed side panel. The search box is the one widget
 * kept across rebuilds, moved into each new header. Search, load-more and add tasks run detached,
 * and those that outlive a press hold the screen through a QPointer.
 */
#include "search/search_screen.h"

#include "data/api_client.h"
#include "data/api_exception.h"
#include "l10n/app_localizations.h"
#include "l10n/error_messages.h"
#include "l10n/error_texts.h"
#include "l10n/locale_controller.h"
#include "l10n/search_texts.h"
#include "l10n/source_names.h"
#include "platform/detached_task.h"
#include "search/result_card.h"
#include "search/sources_screen.h"
#include "state/library_controller.h"
#include "state/settings.h"
#include "theme/tokens.h"
#include "widgets/app_bar.h"
#include "widgets/brand_app_bar.h"
#include "widgets/button.h"
#include "widgets/discard.h"
#include "widgets/empty_state.h"
#include "widgets/label.h"
#include "widgets/list_tile.h"
#include "widgets/progress.h"
#include "widgets/snack_bar.h"
#include "widgets/surfaces.h"
#include "widgets/tag.h"
#include "widgets/text_field.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Fixed width of the side panel that only wide layouts add.
constexpr int kSearchSidePanelWidth = 340;

// Maps source ids to display names in the given order, joined with commas; an empty list gives an
// empty string.
QString _searchSourceNames(const QStringList& ids) {
    QStringList names;
    for (const QString& id : ids)
        names << searchSourceDisplayName(id);
    return names.join(QStringLiteral(", "));
}

// A placeholder card while a search runs: three bars in `surfaceMuted`.
class SearchSkeleton : public Card {
public:
    SearchSkeleton() : Card(CardStyle::plain) {
        setObjectName(QStringLiteral("result-skeleton"));
        // The height adds up the padding, the three bar heights (16, 12, 20) and the gaps,
        // matching the painted bars. The last bar ends at 64 + 20 = 84, and 14 more of padding
        // gives 98.
        setFixedHeight(14 + 16 + 8 + 12 + 14 + 20 + 14);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        Card::paintEvent(event);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(SorvelPalette::of(this).surfaceMuted);
        // The bars span fractions of the width inside the 14-pixel side padding. At a width of
        // 228, inner is 200 and the bars are 180, 120 and 60 wide.
        const qreal inner = width() - 28;
        painter.drawRoundedRect(QRectF(14, 14, inner * 0.9, 16), 6, 6);
        painter.drawRoundedRect(QRectF(14, 38, inner * 0.6, 12), 6, 6);
        painter.drawRoundedRect(QRectF(14, 64, inner * 0.3, 20), 6, 6);
    }
};

} // namespace

SearchScreen::SearchScreen(ScreenContext context, QWidget* parent)
    : QWidget(parent), m_context(std::move(context)),
      m_search(new SearchController(m_context.library, m_context.settings, this)),
      m_layout(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("search-screen"));
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    const AppLocalizations& l10n = m_context.locale->l10n();
    const SearchTexts texts = l10n.searchTexts();
    const auto openSection = m_context.navigator.openSection;
    m_layout->addWidget(brandAppBar(
        this,
        [openSection] {
            if (openSection)
                openSection(section::profile);
        },
        &l10n));
    // m_bodyHolder is the stable slot that each rebuild fills with a new m_body. It takes the
    // stretch, so the app bar keeps its natural height.
    m_bodyHolder = new QWidget(this);
    auto* holder = new QVBoxLayout(m_bodyHolder);
    holder->setContentsMargins(0, 0, 0, 0);
    m_layout->addWidget(m_bodyHolder, 1);

    // Created without a parent because _rebuild moves it into each new header, and it must not be
    // owned by a body that gets discarded.
    m_box = new TextField(QString());
    m_box->setObjectName(QStringLiteral("search-box"));
    m_box->setLeadingIcon(Icon("search"));
    m_box->setHint(texts.searchHint());
    m_box->setClearButton(texts.clearSearch());
    connect(m_box->lineEdit(), &QLineEdit::returnPressed, this,
            [this] { runDetached(search(m_box->text()), "search"); });
    connect(m_box, &TextField::cleared, this, &SearchScreen::clear);
    // Every change source triggers a full rebuild. The locale handler first rewrites the box's
    // hint and clear label, because the box outlives rebuilds and is not recreated with the new
    // texts.
    connect(m_search, &SearchController::changed, this, &SearchScreen::_rebuild);
    connect(m_context.library, &LibraryController::changed, this, &SearchScreen::_rebuild);
    connect(m_context.settings, &AppSettings::changed, this, &SearchScreen::_rebuild);
    connect(m_context.locale, &LocaleController::changed, this, [this] {
        m_box->setHint(m_context.locale->l10n().searchTexts().searchHint());
        m_box->setClearButton(m_context.locale->l10n().searchTexts().clearSearch());
        _rebuild();
    });
    // The first build runs here, so m_builtWide and m_builtPhase start from the state at
    // construction.
    _rebuild();
}

bool SearchScreen::isWide() const {
    return width() >= tokens::wideBreakpoint;
}

void SearchScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Rebuilds only when the width crosses tokens::wideBreakpoint, in either direction, not on
    // every resize. m_builtWide records which layout the current body was made for.
    if (isWide() != m_builtWide)
        _rebuild();
}

QCoro::Task<> SearchScreen::search(QString text) {
    // The query is trimmed, then written back into the box only when it is non-empty and differs.
    // A recent-search or retry tap thus shows its text, and an empty query leaves the box
    // untouched.
    text = text.trimmed();
    if (!text.isEmpty() && m_box->text() != text)
        m_box->setText(text);
    return m_search->search(std::move(text));
}

QCoro::Task<> SearchScreen::loadMore() {
    return _loadMore(this);
}

// self is a QPointer copied into the coroutine frame. It is checked before the request and again
// after the await, because the screen may be gone when the request finishes. An empty optional
// means there is nothing to report.
QCoro::Task<> SearchScreen::_loadMore(QPointer<SearchScreen> self) {
    if (!self)
        co_return;
    auto request = self->m_search->loadMore();
    const std::optional<ApiException> failure = co_await request;
    if (self && failure)
        SnackBar::showMessage(self, self->_unreachableMessage(*failure));
}

void SearchScreen::clear() {
    if (!m_box->text().isEmpty())
        m_box->setText(QString());
    m_search->clear();
}

QCoro::Task<> SearchScreen::add(SearchResult result) {
    return _add(this, std::move(result));
}

// Same guarded pattern as _loadMore. A failed add comes back as an error code, which is localized
// for the snack bar.
QCoro::Task<> SearchScreen::_add(QPointer<SearchScreen> self, SearchResult result) {
    if (!self)
        co_return;
    auto request = self->m_search->add(std::move(result));
    const std::optional<QString> code = co_await request;
    if (self && code)
        SnackBar::showMessage(self, localizeErrorCode(self->m_context.locale->l10n(), *code));
}

QString SearchScreen::_errorMessage() const {
    const AppLocalizations& l10n = m_context.locale->l10n();
    // The stored status and detail are worded first. If that gives only the generic message and
    // the detail contains a space, the raw detail is shown instead. Example: a detail "query too
    // long" replaces the generic text, while a single-word detail does not.
    const QString worded = apiErrorMessage(l10n, m_search->errorStatus(), m_search->errorDetail());
    // A sentence of the server that no code stands for (a refused query) says more than the
    // generic failure, even in the server's language.
    if (worded == l10n.errorTexts().errorGeneric() &&
        m_search->errorDetail().contains(QLatin1Char(' ')))
        return m_search->errorDetail();
    return worded;
}

QString SearchScreen::_unreachableMessage(const ApiException& failure) const {
    const AppLocalizations& l10n = m_context.locale->l10n();
    // A failure other than offline gets the API's worded message. An offline one is split by
    // unreachableReason into the server-unreachable text or the no-internet one.
    if (!failure.isOffline())
        return apiErrorMessage(l10n, failure);
    return unreachableReason(m_context.platform, m_context.settings->serverUrl()) ==
                   Unreachable::serverDown
               ? l10n.serverUnreachable()
               : l10n.searchTexts().noInternetConnection();
}

void SearchScreen::openPage(const SearchResult& result) {
    const QUrl url(result.url.value_or(QString()), QUrl::StrictMode);
    // The checks short-circuit: the URL must exist, parse as valid in strict mode and carry a
    // scheme, and openUrl must be set and report success. Any failure, including a result with no
    // URL, shows the could-not-open snack bar.
    const bool opened = result.url && url.isValid() && !url.scheme().isEmpty() &&
                        m_context.platform.openUrl && m_context.platform.openUrl(url);
    if (!opened)
        SnackBar::showMessage(this, m_context.locale->l10n().searchTexts().couldNotOpenPage());
}

void SearchScreen::keyPressEvent(QKeyEvent* event) {
    // Ctrl+L and Ctrl+K focus the box and select its text, so typing replaces the query.
    const bool focusKey = event->modifiers().testFlag(Qt::ControlModifier) &&
                          (event->key() == Qt::Key_L || event->key() == Qt::Key_K);
    if (focusKey) {
        m_box->lineEdit()->setFocus(Qt::ShortcutFocusReason);
        m_box->lineEdit()->selectAll();
        return;
    }
    // Escape clears only when there is something to clear: a phase other than initial, or text in
    // the box. It then puts the focus back in the box. Otherwise the key goes to QWidget, which
    // passes it on to the parent.
    if (event->key() == Qt::Key_Escape &&
        (m_search->phase() != Phase::initial || !m_box->text().isEmpty())) {
        clear();
        m_box->lineEdit()->setFocus();
        return;
    }
    QWidget::keyPressEvent(event);
}

QWidget* SearchScreen::_sourcesBlock() {
    const AppLocalizations& l10n = m_context.locale->l10n();
    const SearchTexts texts = l10n.searchTexts();
    // Builds a new parentless block on each call, which the caller's layout adopts. The pills
    // follow the controller's enabled sources in order, and Manage opens the sources screen as a
    // detached task.
    auto* block = new QWidget;
    block->setObjectName(QStringLiteral("search-sources"));
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* row = new QHBoxLayout;
    auto* title = new Label(texts.yourSources(), TextStyle::labelLarge, ColorRole::inkMuted);
    title->setTextFont(interFont(13, QFont::DemiBold));
    row->addWidget(title, 1);
    auto* manage = new Button(ButtonStyle::text, texts.manage());
    manage->setObjectName(QStringLiteral("search-manage-sources"));
    connect(manage, &QAbstractButton::clicked, this,
            [this] { runDetached(openSources(this, m_context), "search: sources"); });
    row->addWidget(manage);
    column->addLayout(row);
    auto* pills = new QHBoxLayout;
    pills->setSpacing(8);
    for (const QString& id : m_search->enabledSources()) {
        auto* pill = new Tag(searchSourceDisplayName(id), ColorRole::surface, ColorRole::ink);
        pill->setTextFont(interFont(13));
        pill->setPadding(12, 6);
        pills->addWidget(pill);
    }
    pills->addStretch(1);
    column->addLayout(pills);
    return block;
}

QWidget* SearchScreen::_message(const QString& icon, const QString& title, const QString& body,
                                const QString& button, std::function<void()> action) {
    // action is called without an emptiness check, so callers must pass something callable. Each
    // caller in this file passes a lambda.
    auto* message = new EmptyState(Icon(icon), title, body);
    message->setObjectName(QStringLiteral("search-message"));
    auto* press = message->addAction(new Button(ButtonStyle::filled, button));
    press->setObjectName(QStringLiteral("search-message-action"));
    connect(press, &QAbstractButton::clicked, this, [action] { action(); });
    return message;
}

QWidget* SearchScreen::_content() {
    const AppLocalizations& l10n = m_context.locale->l10n();
    const SearchTexts texts = l10n.searchTexts();
    // A new scroll area is built on each call, with content chosen by phase. Callbacks handed to
    // child widgets capture the QPointer rather than this, so they do nothing once the screen is
    // destroyed.
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("search-content"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 0, 16, 16);
    column->setSpacing(0);
    QPointer<SearchScreen> self(this);
    switch (m_search->phase()) {
    case Phase::initial: {
        // Narrow windows lead the initial view with the sources block. Wide windows show it in the
        // side panel instead, so it appears only once.
        if (!isWide()) {
            column->addWidget(_sourcesBlock());
            column->addSpacing(24);
        }
        const QStringList recent = m_context.settings->recentSearches();
        // The recent-search section is shown only when searches are stored. Clear asks the
        // settings to drop them, and each tile reruns its own text.
        if (!recent.isEmpty()) {
            auto* row = new QHBoxLayout;
            auto* title =
                new Label(texts.recentSearches(), TextStyle::labelLarge, ColorRole::inkMuted);
            title->setTextFont(interFont(13, QFont::DemiBold));
            row->addWidget(title, 1);
            auto* clearRecent = new Button(ButtonStyle::text, texts.clear());
            clearRecent->setObjectName(QStringLiteral("search-clear-recent"));
            connect(clearRecent, &QAbstractButton::clicked, this,
                    [this] { m_context.settings->clearRecentSearches(); });
            row->addWidget(clearRecent);
            column->addLayout(row);
            for (const QString& text : recent) {
                auto* tile = new ListTile(text, {}, Icon("history"));
                tile->setObjectName(QStringLiteral("recent-search"));
                tile->setLeadingIconColor(SorvelPalette::of(this).inkMuted);
                connect(tile, &QAbstractButton::clicked, this, [self, text] {
                    if (self)
                        runDetached(self->search(text), "search: recent");
                });
                column->addWidget(tile);
            }
        }
        break;
    }
    case Phase::loading: {
        // Names the sources being searched, read from searchedSources rather than the enabled list
        // shown in the header, and adds three skeleton cards.
        auto* line = new Label(texts.searchingIn(_searchSourceNames(m_search->searchedSources())),
                               TextStyle::bodySmall, ColorRole::inkMuted);
        line->setObjectName(QStringLiteral("search-loading"));
        line->setTextFont(interFont(13));
        column->addWidget(line);
        for (int i = 0; i < 3; ++i) {
            column->addSpacing(12);
            column->addWidget(new SearchSkeleton);
        }
        break;
    }
    case Phase::results: {
        QString count = texts.resultCount(m_search->results().size());
        // When any source failed, " · " and a warning follow the count, so partial results are
        // marked as such.
        if (!m_search->failedSources().isEmpty())
            count += QStringLiteral(" · ") + texts.someSourcesFailed();
        auto* line = new Label(count, TextStyle::bodySmall, ColorRole::inkMuted);
        line->setObjectName(QStringLiteral("search-count"));
        line->setTextFont(interFont(13));
        line->setPadding(QMargins(0, 0, 0, 4));
        column->addWidget(line);
        for (const SearchResult& result : std::as_const(m_search->results())) {
            column->addSpacing(12);
            // Each card's state is derived here: adding wins over in-library, and anything else
            // can be added. Each card's lambdas capture their own copy of the result.
            const ResultCard::State state = m_search->isAdding(result) ? ResultCard::State::adding
                                            : m_search->isInLibrary(result)
                                                ? ResultCard::State::inLibrary
                                                : ResultCard::State::canAdd;
            column->addWidget(new ResultCard(
                result, state, l10n,
                [self, result] { runDetached(_add(self, result), "search: add"); },
                [self, result] {
                    if (self)
                        self->openPage(result);
                }));
        }
        if (m_search->hasMore()) {
            column->addSpacing(12);
            // While a further page loads, a spinner stands where the Load more button would be, so
            // the button cannot start a second load at the same time.
            if (m_search->isLoadingMore()) {
                auto* spinner = new CircularProgress;
                spinner->setObjectName(QStringLiteral("search-loading-more"));
                column->addWidget(spinner, 0, Qt::AlignHCenter);
            } else {
                auto* more = new Button(ButtonStyle::outlined, texts.loadMore());
                more->setObjectName(QStringLiteral("search-load-more"));
                connect(more, &QAbstractButton::clicked, this,
                        [self] { runDetached(_loadMore(self), "search: load more"); });
                column->addWidget(more, 0, Qt::AlignHCenter);
            }
        }
        break;
    }
    case Phase::empty:
        column->addSpacing(32);
        column->addWidget(_message(QStringLiteral("search_off"), texts.nothingFound(),
                                   texts.nothingFoundBody(), texts.connectSources(), [self] {
                                       if (self)
                                           runDetached(openSources(self, self->m_context),
                                                       "search: sources");
                                   }));
        break;
    case Phase::offline:
    case Phase::error: {
        // Offline and error share one message. serverDown needs an offline phase, no error status,
        // and unreachableReason reporting the server down. The three flags choose the icon, title
        // and body together, and Try again reruns the controller's current query.
        const bool offline = m_search->phase() == Phase::offline;
        // No answer from the server although the network is up: the server is down, not the
        // internet.
        const bool serverDown =
            offline && !m_search->errorStatus() &&
            unreachableReason(m_context.platform, m_context.settings->serverUrl()) ==
                Unreachable::serverDown;
        column->addSpacing(32);
        column->addWidget(_message(serverDown ? QStringLiteral("cloud_off")
                                   : offline  ? QStringLiteral("wifi_off")
                                              : QStringLiteral("error_outline"),
                                   serverDown ? l10n.serverUnreachable()
                                   : offline  ? texts.noInternetConnection()
                                              : texts.couldNotSearch(),
                                   serverDown ? texts.serverUnreachableBody()
                                   : offline  ? texts.searchOfflineBody()
                                              : _errorMessage(),
                                   l10n.tryAgain(), [self] {
                                       if (self)
                                           runDetached(self->search(self->m_search->query()),
                                                       "search: try again");
                                   }));
        break;
    }
    }
    // The trailing stretch keeps short content at the top of the scroll area.
    column->addStretch(1);
    scroll->setWidget(content);
    return scroll;
}

void SearchScreen::_rebuild() {
    const AppLocalizations& l10n = m_context.locale->l10n();
    const SearchTexts texts = l10n.searchTexts();
    const bool wide = isWide();
    m_builtWide = wide;
    // The search box lives across rebuilds: it keeps its text, and the keyboard focus, which
    // taking it out of the window for a moment would otherwise lose.
    const bool boxFocused = m_box->lineEdit()->hasFocus();
    if (m_box->parentWidget())
        m_box->setParent(nullptr);
    // A redraw of the same phase (a sync, an add) keeps the results where the user scrolled them.
    QScrollArea* previous = m_body && m_search->phase() == m_builtPhase
                                ? m_body->findChild<QScrollArea*>(QStringLiteral("search-content"))
                                : nullptr;
    // Recorded after the comparison above, so the next rebuild compares against the phase built
    // now.
    m_builtPhase = m_search->phase();
    // The old body is handed to discardLater rather than deleted here, and the box was already
    // taken out of it.
    discardLater(m_body);
    m_body = new QWidget(m_bodyHolder);
    auto* row = new QHBoxLayout(m_body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* main = new QWidget(m_body);
    auto* column = new QVBoxLayout(main);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QWidget(main);
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(16, 8, 16, 12);
    headerColumn->setSpacing(0);
    auto* title = new Label(l10n.searchArticles(), TextStyle::headlineMedium, ColorRole::ink);
    title->setObjectName(QStringLiteral("search-title"));
    headerColumn->addWidget(title);
    headerColumn->addSpacing(2);
    m_sourcesLine = new Label(texts.searchInSources(_searchSourceNames(m_search->enabledSources())),
                              TextStyle::bodyMedium, ColorRole::inkMuted);
    m_sourcesLine->setObjectName(QStringLiteral("search-in"));
    headerColumn->addWidget(m_sourcesLine);
    headerColumn->addSpacing(12);
    headerColumn->addWidget(m_box);
    // Outside the initial phase the clear button stays visible even with an empty box, which keeps
    // a way back to the start view.
    m_box->setClearButtonAlwaysShown(m_search->phase() != Phase::initial);
    m_box->show();
    column->addWidget(header);
    QWidget* content = _content();
    // previous is null on the first build or after a phase change, so in those cases carryScroll
    // has no position to bring over.
    carryScroll(previous, qobject_cast<QScrollArea*>(content));
    column->addWidget(content, 1);
    row->addWidget(main, 1);
    if (wide) {
        auto* side = new QScrollArea(m_body);
        side->setObjectName(QStringLiteral("search-side"));
        side->setFrameShape(QFrame::NoFrame);
        side->setWidgetResizable(true);
        side->setFixedWidth(kSearchSidePanelWidth);
        auto* sideContent = new QWidget;
        auto* sideColumn = new QVBoxLayout(sideContent);
        sideColumn->setContentsMargins(8, 16, 16, 16);
        sideColumn->setSpacing(0);
        sideColumn->addWidget(_sourcesBlock());
        sideColumn->addSpacing(24);
        auto* tip = new Card(CardStyle::plain);
        tip->setObjectName(QStringLiteral("search-tip"));
        auto* tipColumn = new QVBoxLayout(tip);
        tipColumn->setContentsMargins(14, 14, 14, 14);
        tipColumn->setSpacing(6);
        auto* tipTitle = new ListTile(texts.searchTipTitle(), {}, Icon("lightbulb_outline"));
        tipTitle->setInteractive(false);
        tipTitle->setContentPadding(0);
        tipTitle->setLeadingIconColor(SorvelPalette::of(this).accentInk);
        tipColumn->addWidget(tipTitle);
        auto* tipBody = new Label(texts.searchTipBody(), TextStyle::bodySmall, ColorRole::inkMuted);
        tipBody->setTextFont(interFont(13));
        tipColumn->addWidget(tipBody);
        sideColumn->addWidget(tip);
        sideColumn->addStretch(1);
        side->setWidget(sideContent);
        row->addWidget(side);
    }
    // The new body joins the holder's layout and is shown only once it is complete. The focus is
    // restored last, after the box is back in a visible window.
    m_bodyHolder->layout()->addWidget(m_body);
    m_body->show();
    if (boxFocused)
        m_box->lineEdit()->setFocus(Qt::OtherFocusReason);
}
