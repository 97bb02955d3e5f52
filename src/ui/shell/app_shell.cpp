/*
 * Builds the signed-in shell: a PageStack whose root, m_main, holds a navigation rail, a divider
 * and a QStackedWidget of sections, with a floating bar laid over them. The constructor fills the
 * context's navigator with callbacks, so screens push and close pages, open articles, switch
 * sections and hide the bar through the shell. Sections are created lazily by index from
 * kShellSections and kept in m_built. Each change of width, section, language or hiding runs
 * _layoutForWidth, which chooses between the rail and the floating bar and tells the snack bar how
 * much room the bar takes.
 */
#include "shell/app_shell.h"

#include "annotations/references_screen.h"
#include "home/home_screen.h"
#include "l10n/app_localizations.h"
#include "l10n/library_texts.h"
#include "l10n/locale_controller.h"
#include "profile/profile_screen.h"
#include "reader/article_view.h"
#include "reader/reader_screen.h"
#include "search/search_screen.h"
#include "shell/page_icon.h"
#include "state/library_controller.h"
#include "theme/tokens.h"
#include "widgets/app_bar.h"
#include "widgets/button.h"
#include "widgets/label.h"
#include "widgets/navigation.h"
#include "widgets/page_stack.h"
#include "widgets/snack_bar.h"
#include "widgets/surfaces.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

using SectionFactory = QWidget* (*)(const ScreenContext&);

QWidget* _homeSection(const ScreenContext& context) {
    return new HomeScreen(context);
}
QWidget* _searchSection(const ScreenContext& context) {
    return new SearchScreen(context);
}
QWidget* _librarySection(const ScreenContext& context) {
    return new LibraryScreen(context);
}
QWidget* _referencesSection(const ScreenContext& context) {
    return new ReferencesScreen(context);
}
QWidget* _profileSection(const ScreenContext& context) {
    return new ProfileScreen(context);
}

// The sections, in the order of the navigation.
constexpr std::array<SectionFactory, 5> kShellSections{
    _homeSection, _searchSection, _librarySection, _referencesSection, _profileSection};

// The item order must match kShellSections, because the index a navigation widget emits is passed
// straight to select as a section index.
QList<NavigationItem> _shellNavigationItems(const AppLocalizations& l10n) {
    return {
        {Icon("home_outline"), Icon("home"), l10n.libraryTexts().sectionHome(),
         QStringLiteral("nav-home")},
        {Icon("note_add"), {}, l10n.libraryTexts().sectionSearch(), QStringLiteral("nav-search")},
        {PageIcon::icon(), {}, l10n.libraryTexts().sectionLibrary(), QStringLiteral("nav-library")},
        {Icon("format_list_bulleted"), {}, l10n.references(), QStringLiteral("nav-references")},
        {Icon("account_circle_outline"), Icon("account_circle"), l10n.profile(),
         QStringLiteral("nav-profile")},
    };
}

} // namespace

AppShell::AppShell(ScreenContext context, QWidget* parent)
    : QWidget(parent), m_context(std::move(context)), m_pages(new PageStack(this)) {
    setObjectName(QStringLiteral("AppShell"));
    // The callbacks live on in the context that screens copy, so each one checks this QPointer and
    // does nothing once the shell is gone.
    QPointer<AppShell> self(this);
    // A page pushed after the shell is destroyed is deleted here, since there is no stack left to
    // take it.
    m_context.navigator.push = [self](QWidget* page) {
        if (self)
            self->m_pages->push(page);
        else
            delete page;
    };
    m_context.navigator.close = [self](QWidget* page) {
        if (self)
            self->m_pages->close(page);
    };
    m_context.navigator.openArticle = [self](QString id, std::optional<int> startBlock) {
        if (self)
            self->openAt(id, startBlock);
    };
    m_context.navigator.openSection = [self](section::Id id) {
        if (self)
            self->select(id);
    };
    m_context.navigator.hideNavigation = [self](bool hidden) {
        if (self)
            self->_setNavigationHidden(hidden);
    };

    // The sections take all remaining width (stretch 1). The floating bar is a child of m_main but
    // not in its layout, so it floats over the sections.
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->addWidget(m_pages);
    m_main = new QWidget;
    m_main->setObjectName(QStringLiteral("shell-main"));
    auto* row = new QHBoxLayout(m_main);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_rail = new NavigationRail(m_main);
    m_rail->setObjectName(QStringLiteral("navigation-rail"));
    row->addWidget(m_rail);
    m_divider = new Divider(Qt::Vertical, m_main);
    row->addWidget(m_divider);
    m_sections = new QStackedWidget(m_main);
    m_sections->setObjectName(QStringLiteral("shell-sections"));
    row->addWidget(m_sections, 1);
    m_floating = new FloatingNavigationBar(m_main);
    m_floating->setObjectName(QStringLiteral("floating-nav"));
    m_pages->setRoot(m_main);

    connect(m_rail, &NavigationRail::destinationSelected, this, &AppShell::select);
    connect(m_floating, &FloatingNavigationBar::destinationSelected, this, &AppShell::select);
    connect(m_context.locale, &LocaleController::changed, this, &AppShell::_retranslate);
    // Items are filled before the first select, so the rail and the bar have entries to mark as
    // current.
    _retranslate();
    // m_selected starts at library, so that is the first section built.
    select(m_selected);
}

bool AppShell::isWide() const {
    return width() >= tokens::wideBreakpoint;
}

QWidget* AppShell::_section(int index) {
    // m_built holds QPointers, so a section deleted elsewhere reads as null and is rebuilt the
    // next time it is shown.
    if (!m_built[std::size_t(index)]) {
        QWidget* body = kShellSections[std::size_t(index)](m_context);
        m_sections->addWidget(body);
        m_built[std::size_t(index)] = body;
    }
    return m_built[std::size_t(index)];
}

void AppShell::select(int index) {
    // Out-of-range indices are clamped: select(7) shows profile and select(-1) shows home.
    m_selected = std::clamp(index, 0, int(kShellSections.size()) - 1);
    // A mode of a section (a selection in the library) ends with any choice in the navigation.
    for (const QPointer<QWidget>& built : m_built) {
        if (built) {
            NavigationChosenEvent chosen;
            // The event is sent synchronously to every section built so far, including the one
            // being reselected, before the switch takes place.
            QCoreApplication::sendEvent(built, &chosen);
        }
    }
    m_navigationHidden = false;
    m_rail->setCurrentIndex(m_selected);
    m_floating->setCurrentIndex(m_selected);
    m_sections->setCurrentWidget(_section(m_selected));
    _layoutForWidth();
}

void AppShell::_setNavigationHidden(bool hidden) {
    m_navigationHidden = hidden;
    _layoutForWidth();
}

void AppShell::_retranslate() {
    // The items are rebuilt from the current locale, and the current index is set again on both
    // widgets so the highlight stays on the selected section.
    const QList<NavigationItem> items = _shellNavigationItems(m_context.locale->l10n());
    m_rail->setItems(items);
    m_rail->setCurrentIndex(m_selected);
    m_floating->setItems(items);
    m_floating->setCurrentIndex(m_selected);
    _layoutForWidth();
}

QWidget* AppShell::sectionBody() const {
    return m_sections->currentWidget();
}

void AppShell::_layoutForWidth() {
    const bool wide = isWide();
    m_rail->setVisible(wide);
    m_divider->setVisible(wide);
    m_floating->setVisible(!wide && !m_navigationHidden);
    // The bar is created before any lazily added section content, so it is raised to stay above
    // it.
    if (m_floating->isVisible())
        m_floating->raise();
    // Snack bars are lifted by the bar's height only while the bar shows; on wide windows or with
    // the bar hidden the inset is 0.
    SnackBar::setBottomInset(this, m_floating->isVisible() ? m_floating->occupiedHeight() : 0);
}

void AppShell::resizeEvent(QResizeEvent* event) {
    // The base handler runs first, so _layoutForWidth sees the new width.
    QWidget::resizeEvent(event);
    _layoutForWidth();
}

void AppShell::openAt(const QString& articleId, std::optional<int> startBlock) {
    auto* page = new ReaderScreen(m_context, articleId, startBlock);
    page->setProperty("argument", articleId);
    // A missing start block is stored as an invalid QVariant rather than as a number.
    page->setProperty("startBlock", startBlock ? QVariant(*startBlock) : QVariant());
    m_pages->push(page);
}

QWidget* AppShell::currentPage() const {
    // A depth of 1 means only the root, m_main, is on the stack, so there is no page over the
    // sections.
    return m_pages->depth() > 1 ? m_pages->top() : nullptr;
}
