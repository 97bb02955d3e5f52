#pragma once

#include "data/models.h"

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class AppLocalizations;

// The bar of actions on the selected articles, floating at the bottom of its parent in place of
// the navigation bar: change status, add to collection (when the screen offers collections),
// reconvert, download, delete.
class SelectionActionsBar : public QWidget {
    Q_OBJECT

public:
    struct Actions {
        std::function<void()> changeState;
        std::function<void()> addToCollection; // optional: the action is left out without it
        std::function<void()> reconvert;
        std::function<void()> download;
        std::function<void()> deleteSelected;
    };

    SelectionActionsBar(Actions actions, const AppLocalizations* l10n, QWidget* parent);

    // The height it takes from the bottom of its parent, margins included.
    [[nodiscard]] int occupiedHeight() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _place();
};

// The state sheet of a selection: the reading state tapped, none when dismissed.
QCoro::Task<std::optional<ReadingState>> pickReadingState(QWidget* context,
                                                          const AppLocalizations* l10n);
