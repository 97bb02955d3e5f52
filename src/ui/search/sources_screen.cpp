/*
 * Builds the view of where a search looks: a scrolling column with an intro, a card of switches
 * for the open sources, and cards of inert rows marked as coming later. The whole column is thrown
 * away and built again on every settings or locale change signal, so each switch shows the enabled
 * list as read at build time. Flipping a switch writes the new value straight to the settings.
 * openSources shows this view as a fixed-size dialog on a wide window, or pushes it as a page
 * through the navigator.
 */
#include "search/sources_screen.h"

#include "l10n/app_localizations.h"
#include "l10n/locale_controller.h"
#include "l10n/search_texts.h"
#include "l10n/source_names.h"
#include "shell/screen_context.h"
#include "state/settings.h"
#include "theme/tokens.h"
#include "widgets/app_bar.h"
#include "widgets/dialog.h"
#include "widgets/discard.h"
#include "widgets/label.h"
#include "widgets/list_tile.h"
#include "widgets/selection_controls.h"
#include "widgets/surfaces.h"
#include "widgets/tag.h"

#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// The order here is the order of the rows. Each id also names its switch, as "source-" followed by
// the id.
const QStringList kOpenSources{QStringLiteral("openalex"), QStringLiteral("arxiv"),
                               QStringLiteral("crossref"), QStringLiteral("semanticscholar")};

// Section heading: 13 px demibold in the muted ink, 20 px above and 8 px below.
Label* _sourcesSectionTitle(const QString& text) {
    auto* title = new Label(text, TextStyle::labelLarge, ColorRole::inkMuted);
    title->setTextFont(interFont(13, QFont::DemiBold));
    title->setPadding(QMargins(0, 20, 0, 8));
    return title;
}

// A row of a source that comes later: it reacts to nothing.
ListTile* _laterSource(const QString& name, const QString& soon) {
    auto* row = new ListTile(name);
    row->setInteractive(false);
    row->setEnabled(false);
    auto* mark = new Tag(soon, ColorRole::surfaceMuted, ColorRole::inkMuted);
    mark->setTextFont(sorvelFont(TextStyle::labelMedium));
    mark->setPadding(10, 3);
    row->setTrailingWidget(mark);
    return row;
}

} // namespace

SourcesScreen::SourcesScreen(ScreenContext context, QWidget* parent)
    : QWidget(parent), m_context(std::move(context)) {
    setObjectName(QStringLiteral("sources-screen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Connected with this as context, so the connections end with the screen. The first build then
    // runs by hand.
    connect(m_context.settings, &AppSettings::changed, this, &SourcesScreen::_rebuild);
    connect(m_context.locale, &LocaleController::changed, this, &SourcesScreen::_rebuild);
    _rebuild();
}

void SourcesScreen::_rebuild() {
    const AppLocalizations& l10n = m_context.locale->l10n();
    const SearchTexts texts = l10n.searchTexts();
    // The old scroll area may hold the very switch whose toggle led to this rebuild, so it is
    // handed to discardLater rather than deleted here.
    if (m_body) {
        discardLater(m_body);
    }
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    m_body = scroll;
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 8, 16, 16);
    column->setSpacing(0);
    auto* intro = new Label(texts.sourcesIntro(), TextStyle::bodyMedium, ColorRole::inkMuted);
    column->addWidget(intro);

    column->addWidget(_sourcesSectionTitle(texts.sourcesOpenFree()));
    auto* open = new Card(CardStyle::plain);
    auto* openRows = new QVBoxLayout(open);
    openRows->setContentsMargins(0, 0, 0, 0);
    openRows->setSpacing(0);
    // Read once per build; the switches are not updated until the next rebuild.
    const QStringList enabled = m_context.settings->enabledSources();
    for (const QString& id : kOpenSources) {
        // Dividers go only between rows: four sources give three dividers.
        if (id != kOpenSources.first())
            openRows->addWidget(new Divider(Qt::Horizontal, open));
        auto* row =
            new ListTile(searchSourceDisplayName(id), searchSourceDescription(id, l10n), {}, open);
        row->setInteractive(false);
        auto* toggle = new Switch(QString(), row);
        toggle->setObjectName(QStringLiteral("source-") + id);
        toggle->setAccessibleName(searchSourceDisplayName(id));
        const bool on = enabled.contains(id);
        toggle->setChecked(on);
        // The last source on stays on: a search needs somewhere to look.
        toggle->setEnabled(!(on && enabled.size() == 1));
        // id is captured by value, because the loop variable is a reference into the list.
        connect(toggle, &QAbstractButton::toggled, this,
                [this, id](bool checked) { m_context.settings->setSourceEnabled(id, checked); });
        row->setTrailingWidget(toggle);
        openRows->addWidget(row);
    }
    column->addWidget(open);

    column->addWidget(_sourcesSectionTitle(texts.sourcesThroughUniversity()));
    auto* university = new Card(CardStyle::plain);
    auto* universityRows = new QVBoxLayout(university);
    universityRows->setContentsMargins(0, 0, 0, 0);
    // A single row, so no spacing or divider is needed.
    universityRows->addWidget(_laterSource(texts.sourceCapes(), l10n.comingSoon()));
    column->addWidget(university);

    column->addWidget(_sourcesSectionTitle(texts.sourcesWithAccount()));
    auto* account = new Card(CardStyle::plain);
    auto* accountRows = new QVBoxLayout(account);
    accountRows->setContentsMargins(0, 0, 0, 0);
    accountRows->setSpacing(0);
    accountRows->addWidget(_laterSource(texts.sourceIeeeXplore(), l10n.comingSoon()));
    accountRows->addWidget(new Divider(Qt::Horizontal, account));
    accountRows->addWidget(_laterSource(texts.sourceSpringerNature(), l10n.comingSoon()));
    accountRows->addWidget(new Divider(Qt::Horizontal, account));
    accountRows->addWidget(_laterSource(texts.sourceScienceDirect(), l10n.comingSoon()));
    column->addWidget(account);
    // Keeps the cards at the top when the content is shorter than the viewport.
    column->addStretch(1);
    scroll->setWidget(content);
    layout()->addWidget(scroll);
}

QCoro::Task<> openSources(QWidget* over, ScreenContext context) {
    const AppLocalizations& l10n = context.locale->l10n();
    QWidget* window = over->window();
    // A copy, so the back button's lambda holds its own navigator independent of context.
    const Navigator navigator = context.navigator;
    // Decided on the top-level window's width, not on the width of over.
    if (window->width() >= tokens::wideBreakpoint) {
        auto* dialog = new Dialog(over);
        dialog->setObjectName(QStringLiteral("sources-dialog"));
        dialog->setTitle(l10n.articleSources());
        dialog->setCloseButton(l10n.close());
        dialog->setMaximumPanelWidth(560);
        auto* screen = new SourcesScreen(context);
        // Width 560 − 48 = 512. Height is 80% of the window less 120: a 900 px tall window gives
        // 720 − 120 = 600.
        screen->setFixedSize(560 - 48, int(window->height() * 0.8) - 120);
        dialog->setContent(screen);
        dialog->open();
        // Awaiting the dialog's result makes the task finish only when the dialog closes; the
        // answer itself is ignored.
        auto answer = dialog->result();
        co_await answer;
        co_return;
    }
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("sources"));
    page->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new AppBar(page);
    bar->setTitle(l10n.articleSources());
    auto* back = new IconButton(Icon("arrow_back"), l10n.close(), bar);
    back->setObjectName(QStringLiteral("page-back"));
    // The page is the connection context, so the handler dies with it. close is skipped when the
    // navigator has none.
    QObject::connect(back, &QAbstractButton::clicked, page, [navigator, page] {
        if (navigator.close)
            navigator.close(page);
    });
    bar->setLeading(back);
    column->addWidget(bar);
    column->addWidget(new SourcesScreen(context, page), 1);
    // Focusing the page moves focus to the back button.
    page->setFocusProxy(back);
    if (navigator.push)
        navigator.push(page);
    else
        delete page;
}
