#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class AnnotationsController;
class AppSettings;
class FloatingNavigationBar;
class LibraryController;
class LibraryScreen;
class LocaleController;
class NavigationRail;
class QStackedLayout;
class QVBoxLayout;

// The main window of a signed-in user: five sections (Home, Search, Library, References,
// Profile) switched by a navigation rail on wide windows and a floating bottom bar on narrow
// ones, and a stack of full pages (the reader) over them. It keeps only the selected section and
// whether the bottom bar is hidden (while the library has a selection).
class AppShell : public QWidget {
    Q_OBJECT

public:
    enum Section { home = 0, search = 1, library = 2, references = 3, profile = 4 };

    // `annotations` may be null while the annotations controller is not there.
    AppShell(LibraryController* controller, AnnotationsController* annotations,
             AppSettings* settings, LocaleController* locale, std::function<void()> onSignOut,
             std::function<void()> onAccountDeleted, QWidget* parent = nullptr);

    [[nodiscard]] int selectedSection() const { return m_selected; }
    [[nodiscard]] bool isNavigationHidden() const { return m_navigationHidden; }
    [[nodiscard]] bool isWide() const;
    // Selects a section and shows the navigation again.
    void select(int index);
    // Pushes the reader for an article, opening at a block when given.
    void openAt(const QString& articleId, std::optional<int> startBlock);
    // The page on top of the sections, if any; closing it shows the section again.
    [[nodiscard]] QWidget* currentPage() const;
    void closePage();

    [[nodiscard]] QWidget* sectionBody() const { return m_body; }
    [[nodiscard]] LibraryScreen* libraryScreen() const;
    [[nodiscard]] NavigationRail* rail() const { return m_rail; }
    [[nodiscard]] FloatingNavigationBar* floatingBar() const { return m_floating; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void _rebuild();
    void _layoutForWidth();
    void _setNavigationHidden(bool hidden);
    QWidget* _makeBody(int index);
    QWidget* _placeholderPage(const QString& title, bool comingSoon);

    LibraryController* m_controller;
    AnnotationsController* m_annotations; // may be null
    AppSettings* m_settings;
    LocaleController* m_locale;
    std::function<void()> m_onSignOut;
    std::function<void()> m_onAccountDeleted;
    int m_selected = library;
    bool m_navigationHidden = false;

    QStackedLayout* m_stack;
    QWidget* m_main;
    NavigationRail* m_rail;
    QWidget* m_divider;
    QWidget* m_bodyHost;
    QVBoxLayout* m_bodyLayout;
    QPointer<QWidget> m_body;
    FloatingNavigationBar* m_floating;
    QList<QPointer<QWidget>> m_pages;
};
