#include "shell/app_shell.h"

#include "l10n/app_localizations.h"
#include "l10n/locale_controller.h"
#include "shelf/library_screen.h"
#include "shell/brand_app_bar.h"
#include "shell/page_icon.h"
#include "state/library_controller.h"
#include "state/settings.h"
#include "theme/palette.h"
#include "theme/theme.h"
#include "theme/tokens.h"
#include "widgets/app_bar.h"
#include "widgets/button.h"
#include "widgets/label.h"
#include "widgets/navigation.h"
#include "widgets/snack_bar.h"
#include "widgets/surfaces.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QStackedLayout>
#include <QVBoxLayout>

AppShell::AppShell(LibraryController* controller, AnnotationsController* annotations,
                   AppSettings* settings, LocaleController* locale, std::function<void()> onSignOut,
                   std::function<void()> onAccountDeleted, QWidget* parent)
    : QWidget(parent), m_controller(controller), m_annotations(annotations), m_settings(settings),
      m_locale(locale), m_onSignOut(std::move(onSignOut)),
      m_onAccountDeleted(std::move(onAccountDeleted)), m_stack(new QStackedLayout(this)) {
    setObjectName(QStringLiteral("AppShell"));
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_main = new QWidget(this);
    m_main->setObjectName(QStringLiteral("shell-main"));
    auto* row = new QHBoxLayout(m_main);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_rail = new NavigationRail(m_main);
    m_rail->setObjectName(QStringLiteral("navigation-rail"));
    row->addWidget(m_rail);
    m_divider = new Divider(Qt::Vertical, m_main);
    row->addWidget(m_divider);
    m_bodyHost = new QWidget(m_main);
    m_bodyLayout = new QVBoxLayout(m_bodyHost);
    m_bodyLayout->setContentsMargins(0, 0, 0, 0);
    m_bodyLayout->setSpacing(0);
    row->addWidget(m_bodyHost, 1);
    m_floating = new FloatingNavigationBar(m_main);
    m_floating->setObjectName(QStringLiteral("floating-nav"));
    m_stack->addWidget(m_main);

    connect(m_rail, &NavigationRail::destinationSelected, this, &AppShell::select);
    connect(m_floating, &FloatingNavigationBar::destinationSelected, this, &AppShell::select);
    connect(m_locale, &LocaleController::changed, this, &AppShell::_rebuild);
    _rebuild();
}

bool AppShell::isWide() const {
    return width() >= tokens::wideBreakpoint;
}

void AppShell::select(int index) {
    m_selected = std::clamp(index, 0, 4);
    m_navigationHidden = false;
    _rebuild();
}

void AppShell::_setNavigationHidden(bool hidden) {
    m_navigationHidden = hidden;
    _layoutForWidth();
}

void AppShell::_rebuild() {
    const AppLocalizations& l10n = m_locale->l10n();
    const QList<NavigationItem> items{
        {Icon("home_outline"), Icon("home"), l10n.sectionHome(), QStringLiteral("nav-home")},
        {Icon("note_add"), {}, l10n.sectionSearch(), QStringLiteral("nav-search")},
        {PageIcon::icon(), {}, l10n.sectionLibrary(), QStringLiteral("nav-library")},
        {Icon("format_list_bulleted"), {}, l10n.references(), QStringLiteral("nav-references")},
        {Icon("account_circle_outline"), Icon("account_circle"), l10n.profile(),
         QStringLiteral("nav-profile")},
    };
    m_rail->setItems(items);
    m_rail->setCurrentIndex(m_selected);
    m_floating->setItems(items);
    m_floating->setCurrentIndex(m_selected);
    // The section left goes with its screen state.
    // (It may be in one of its own handlers now, as when its empty-shelf button opens the
    // Search section: it leaves the window at once and is deleted after.)
    if (m_body) {
        m_body->hide();
        m_body->setParent(nullptr);
        m_body->deleteLater();
    }
    m_body = _makeBody(m_selected);
    m_bodyLayout->addWidget(m_body);
    m_body->show();
    _layoutForWidth();
}

QWidget* AppShell::_placeholderPage(const QString& title, bool comingSoon) {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(brandAppBar(
        page, [this] { select(profile); }, &m_locale->l10n()));
    auto* heading = new Label(title, TextStyle::headlineMedium, ColorRole::ink, page);
    heading->setObjectName(QStringLiteral("section-title"));
    heading->setTextFont(interFont(28, QFont::Bold));
    heading->setContentsMargins(16, 4, 16, 0);
    column->addWidget(heading);
    column->addStretch(1);
    if (comingSoon) {
        auto* icon = new QLabel(page);
        icon->setObjectName(QStringLiteral("home-soon"));
        icon->setPixmap(
            Icon("home_outline").pixmap(48, SorvelPalette::of(this).inkMuted, devicePixelRatioF()));
        icon->setAlignment(Qt::AlignCenter);
        column->addWidget(icon);
        column->addSpacing(12);
        auto* soon = new Label(m_locale->l10n().comingSoon(), TextStyle::bodyLarge,
                               ColorRole::inkMuted, page);
        soon->setTextFont(interFont(16));
        soon->setAlignment(Qt::AlignCenter);
        column->addWidget(soon);
        column->addStretch(1);
    }
    return page;
}

QWidget* AppShell::_makeBody(int index) {
    const AppLocalizations& l10n = m_locale->l10n();
    switch (index) {
    case home:
        return _placeholderPage(l10n.sectionHome(), true);
    case search:
        return _placeholderPage(l10n.sectionSearch(), false);
    case references:
        return _placeholderPage(l10n.references(), false);
    case profile:
        return _placeholderPage(l10n.profile(), false);
    default:
        break;
    }
    LibraryScreen::Inputs inputs;
    inputs.controller = m_controller;
    inputs.annotations = m_annotations;
    inputs.settings = m_settings;
    inputs.locale = m_locale;
    QPointer<AppShell> self(this);
    inputs.pickFiles = [self](QString title) {
        return LibraryScreen::pickWithFileChooser(self, std::move(title));
    };
    inputs.clearPickerCopies = [] { return LibraryScreen::clearChooserCopies(); };
    inputs.saveFile = [self](QString file, QString name) {
        return LibraryScreen::saveWithSaveDialog(self, std::move(file), std::move(name));
    };
    inputs.openProfile = [self] {
        if (self)
            self->select(profile);
    };
    inputs.openSearch = [self] {
        if (self)
            self->select(search);
    };
    inputs.selectionChanged = [self](bool active) {
        if (self)
            self->_setNavigationHidden(active);
    };
    inputs.openArticle = [self](QString id) {
        if (self)
            self->openAt(id, std::nullopt);
    };
    return new LibraryScreen(std::move(inputs));
}

LibraryScreen* AppShell::libraryScreen() const {
    return qobject_cast<LibraryScreen*>(m_body);
}

void AppShell::_layoutForWidth() {
    const bool wide = isWide();
    m_rail->setVisible(wide);
    m_divider->setVisible(wide);
    m_floating->setVisible(!wide && !m_navigationHidden);
    if (m_floating->isVisible())
        m_floating->raise();
    SnackBar::setBottomInset(this, m_floating->isVisible() ? m_floating->occupiedHeight() : 0);
}

void AppShell::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _layoutForWidth();
}

void AppShell::openAt(const QString& articleId, std::optional<int> startBlock) {
    // The reader takes this page's place once it is there; until then the page names the
    // article and says the reader is on its way.
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("reader"));
    page->setProperty("argument", articleId);
    page->setProperty("startBlock", startBlock ? QVariant(*startBlock) : QVariant());
    page->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    auto* bar = new AppBar(page);
    auto* back = new IconButton(Icon("arrow_back"), m_locale->l10n().close(), bar);
    back->setObjectName(QStringLiteral("page-back"));
    connect(back, &QAbstractButton::clicked, this, &AppShell::closePage);
    bar->setLeading(back);
    const LocalArticlePtr article = m_controller->byId(articleId);
    bar->setTitle(article ? article->meta.displayTitle() : articleId);
    column->addWidget(bar);
    column->addStretch(1);
    auto* soon =
        new Label(m_locale->l10n().comingSoon(), TextStyle::bodyLarge, ColorRole::inkMuted, page);
    soon->setAlignment(Qt::AlignCenter);
    column->addWidget(soon);
    column->addStretch(1);
    m_pages.append(page);
    m_stack->addWidget(page);
    m_stack->setCurrentWidget(page);
    back->setFocus();
}

QWidget* AppShell::currentPage() const {
    for (auto it = m_pages.rbegin(); it != m_pages.rend(); ++it) {
        if (*it)
            return *it;
    }
    return nullptr;
}

void AppShell::closePage() {
    QWidget* page = currentPage();
    if (!page)
        return;
    m_pages.removeAll(page);
    m_stack->removeWidget(page);
    page->deleteLater();
    m_stack->setCurrentWidget(currentPage() ? currentPage() : m_main);
}

void AppShell::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && currentPage()) {
        closePage();
        return;
    }
    QWidget::keyPressEvent(event);
}
