#pragma once

#include "state/settings.h"
#include "widgets/popup_menu.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

class AppLocalizations;
class IconButton;

// The library's view switch: an icon button showing the current view that opens a small menu
// of the views ("Show library as": List, Grid, and Collections when offered). Choosing one
// stores it in the settings' libraryView, which the screens follow.
class ViewModeButton : public QWidget {
    Q_OBJECT

public:
    ViewModeButton(AppSettings* settings, const AppLocalizations* l10n,
                   QList<ShelfView> offered = {ShelfView::list, ShelfView::grid},
                   QWidget* parent = nullptr);

    [[nodiscard]] IconButton* button() const { return m_button; }
    [[nodiscard]] bool isMenuOpen() const { return bool(m_popup); }
    // Opens the menu, or closes it when open.
    void toggleMenu();
    // Stores a view and closes the menu.
    void choose(ShelfView view);

    [[nodiscard]] static const char* iconFor(ShelfView view);

private:
    void _refresh();
    static QCoro::Task<> _run(QPointer<ViewModeButton> self, QPointer<AnchoredPopup> popup);

    QPointer<AppSettings> m_settings;
    const AppLocalizations* m_l10n;
    QList<ShelfView> m_offered;
    IconButton* m_button;
    QPointer<AnchoredPopup> m_popup;
};
