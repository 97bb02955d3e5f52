#pragma once

#include "data/search.h"
#include "widgets/surfaces.h"

#include <functional>

class AppLocalizations;

// The authors (the first three, then " et al.") and the year of a result, joined with " · ".
[[nodiscard]] QString resultByline(const SearchResult& result);

// One search result: title, byline, the venue and "Open PDF"/"Abstract only" tags, and the
// action: a spinner while it is being added, "✓ In library", "Open page" when there is no PDF,
// else "+ Library".
class ResultCard : public Card {
    Q_OBJECT

public:
    enum class State { canAdd, adding, inLibrary };

    ResultCard(const SearchResult& result, State state, const AppLocalizations& l10n,
               std::function<void()> onAdd, std::function<void()> onOpenPage,
               QWidget* parent = nullptr);

    // The action button (for tests and keyboard: Enter on the card presses it).
    [[nodiscard]] QAbstractButton* action() const { return m_action; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QAbstractButton* m_action;
};
