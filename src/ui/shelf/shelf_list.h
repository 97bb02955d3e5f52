#pragma once

#include "shelf/lazy_shelf_view.h"

#include <QHash>

// The shelf as a list of rows: a small cover, the title, the source, the state tag with the
// progress area, the topic chips and the more-options menu. Rows do not depend on being offline
// and show no veil. A row keeps its height while its article's state changes: an article still
// on its way takes the room of a two-line title and a line of topics (what a conversion usually
// brings), and no row shrinks while the list is shown, so that rows never move under the
// pointer.
class ShelfList : public LazyShelfView {
    Q_OBJECT

public:
    ShelfList(const AppLocalizations* l10n, LocalStore* store, QWidget* parent = nullptr);

    // What the row's progress area says, when it says a text ("Queued", "Error: …",
    // "Downloading…"); none when it shows the progress bar with the percentage.
    [[nodiscard]] static std::optional<QString> progressText(const LocalArticle& article,
                                                             const AppLocalizations& l10n);

protected:
    int layoutItems(int width, QList<QRect>& rects) const override;
    QWidget* makeItem(int index) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Heights of rows' contents by text width, then by title and topics.
    mutable QHash<int, QHash<QString, int>> m_contentHeights;
    // Plain titles' widths on one line.
    mutable QHash<QString, qreal> m_titleWidths;
    // The tallest each article's row has been, by text width then by article id.
    mutable QHash<int, QHash<QString, int>> m_heldHeights;
};
