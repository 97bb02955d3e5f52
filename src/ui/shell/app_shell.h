#pragma once

#include "shell/screen_context.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <optional>

class FloatingNavigationBar;
class NavigationRail;
class PageStack;
class QStackedWidget;

// The main window of a signed-in user: five sections (Home, Search, Library, References,
// Profile) switched by a navigation rail on wide windows and a floating bottom bar on narrow
// ones, and a stack of full pages (the reader) over them. Each section is built the first time it
// is shown and then kept, so it keeps its own state (scroll position, query) while another one
// is shown; a change of language retranslates them in place.
class AppShell : public QWidget {
    Q_OBJECT

public:
    enum Section {
        home = section::home,
        search = section::search,
        library = section::library,
        references = section::references,
        profile = section::profile,
    };

    // `context` names the controllers, settings, language and desktop actions; the shell fills
    // in its navigator.
    explicit AppShell(ScreenContext context, QWidget* parent = nullptr);

    [[nodiscard]] int selectedSection() const { return m_selected; }
    [[nodiscard]] bool isNavigationHidden() const { return m_navigationHidden; }
    [[nodiscard]] bool isWide() const;
    // Selects a section and shows the navigation again.
    void select(int index);
    // Pushes the reader for an article, opening at a block when given.
    void openAt(const QString& articleId, std::optional<int> startBlock);
    // The window's pages: the sections first, and the full pages over them (Escape closes the
    // top one).
    [[nodiscard]] PageStack* pages() const { return m_pages; }
    // The page on top of the sections, if any.
    [[nodiscard]] QWidget* currentPage() const;

    // What every screen of this window is built from.
    [[nodiscard]] const ScreenContext& context() const { return m_context; }
    // The section shown.
    [[nodiscard]] QWidget* sectionBody() const;
    // The section shown, when it is a `Screen`.
    template <typename Screen> [[nodiscard]] Screen* sectionAs() const {
        return qobject_cast<Screen*>(sectionBody());
    }
    [[nodiscard]] NavigationRail* rail() const { return m_rail; }
    [[nodiscard]] FloatingNavigationBar* floatingBar() const { return m_floating; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _retranslate();
    void _layoutForWidth();
    void _setNavigationHidden(bool hidden);
    QWidget* _section(int index);

    ScreenContext m_context;
    int m_selected = library;
    bool m_navigationHidden = false;

    PageStack* m_pages;
    QWidget* m_main;
    NavigationRail* m_rail;
    QWidget* m_divider;
    QStackedWidget* m_sections;
    std::array<QPointer<QWidget>, 5> m_built;
    FloatingNavigationBar* m_floating;
};
