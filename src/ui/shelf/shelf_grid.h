#pragma once

#include "shelf/lazy_shelf_view.h"

// The shelf as a grid of cover tiles: 3 to 7 columns by the width inside its margins, each tile
// a cover card (cover, veil, selection check), a topic strip and state tag over it, and a footer
// with the status or percentage pill and the more-options menu. Covers are decoded at the tile's
// width in device pixels.
class ShelfGrid : public LazyShelfView {
    Q_OBJECT

public:
    ShelfGrid(const AppLocalizations* l10n, LocalStore* store, QWidget* parent = nullptr);

    // Whether the device is offline (ready articles not yet here are veiled then).
    void setOffline(bool offline);
    [[nodiscard]] bool isOffline() const { return m_offline; }

    // Columns for a width available inside the margins.
    [[nodiscard]] static int columnsFor(int innerWidth);
    [[nodiscard]] int columns() const;
    [[nodiscard]] qreal tileWidth() const;
    // The width covers are decoded at: the tile's width in device pixels, 1 to 1200.
    [[nodiscard]] int decodeWidth() const;

protected:
    int layoutItems(int width, QList<QRect>& rects) const override;
    QWidget* makeItem(int index) override;
    // The article's state, the veil's (offline) and the width its cover is decoded at.
    [[nodiscard]] QString itemState(int index) const override;
    [[nodiscard]] int neighbour(int index, int key) const override;

private:
    bool m_offline = false;
};
