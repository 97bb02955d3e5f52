/*
 * Shows the shelf as a grid of cover tiles: ShelfGrid, a LazyShelfView, computes every tile's
 * rectangle in layoutItems, builds a GridTile for an index on request in makeItem, and adds the
 * offline flag and the decode width to each item's state string. A GridTile places its children by
 * hand in resizeEvent. Its GridCoverCard holds the cover, an optional GridCoverVeil, an optional
 * selection check and a GridCardOverlay, with the topic strip and state tag laid over it and the
 * title, pill and menu below it. Taps and long presses on the card go back to the grid through a
 * QPointer, so they do nothing once the grid is gone. setOffline rebuilds the view only when the
 * flag changes, because the veils depend on it.
 */
#include "shelf/shelf_grid.h"

#include "l10n/app_localizations.h"
#include "l10n/error_messages.h"
#include "l10n/library_texts.h"
#include "shelf/cover_image.h"
#include "shelf/shelf_metrics.h"
#include "shelf/shelf_parts.h"
#include "theme/palette.h"
#include "theme/theme.h"
#include "theme/tokens.h"
#include "widgets/clamped_text.h"
#include "widgets/paint.h"
#include "widgets/painted_button.h"
#include "widgets/progress.h"
#include "widgets/tag.h"
#include "widgets/tooltip.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

namespace gridMetrics = shelf_metrics::grid;
namespace veilMetrics = shelf_metrics::veil;

QFont gridTitleFont() {
    return sorvelFont(TextStyle::labelMediumEmphasized);
}

// The room of a tile's title: its lines, always reserved.
int gridTitleHeight() {
    // The title's room is titleLines line spacings whatever the title's length, so every tile in a
    // row has the same footer and the same height.
    return QFontMetrics(gridTitleFont()).lineSpacing() * gridMetrics::titleLines;
}

// Everything under the cover: the title and the line of the pill and the menu.
int gridFooterHeight() {
    return gridMetrics::titleGap + gridTitleHeight() + gridMetrics::footerHeight;
}

// The veil over a cover that cannot be read yet: `surface` at 85 % with a centred text; a failed
// conversion says why, above the hint that a tap tries again.
class GridCoverVeil : public QWidget {
public:
    // `coverTitle`: the title a placeholder under the veil would write, written here in `ink`
    // so that it reads well through the veil.
    GridCoverVeil(shelf_detail::Veil veil, const AppLocalizations& l10n,
                  const std::optional<QString>& error, QString coverTitle, QWidget* parent)
        : QWidget(parent), m_veil(veil), m_coverTitle(std::move(coverTitle)) {
        // Clicks pass through the veil to the card beneath it, so a tap on a failed conversion
        // still reaches the card's clicked handler.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // The veil kind is kept as an int in a dynamic property, so it can be read through
        // QObject::property without access to this class.
        setProperty("veil", int(veil));
        switch (veil) {
        case shelf_detail::Veil::queued:
            m_text = l10n.libraryTexts().statusQueued();
            break;
        case shelf_detail::Veil::converting:
            m_text = l10n.libraryTexts().statusConverting();
            // Only the converting veil has a progress bar; resizeEvent places it and _textRect
            // tests for it to move the text up.
            m_progress = new LinearProgress(this);
            m_progress->setValue(std::nullopt);
            break;
        case shelf_detail::Veil::error:
            m_text = l10n.libraryTexts().conversionError();
            // A missing error or one that is only blanks adds no reason line, so an error veil
            // shows just its text and the hint.
            if (error && !error->trimmed().isEmpty())
                m_reason = errorTextOf(l10n, *error);
            m_hint = l10n.libraryTexts().tapToTryAgain();
            break;
        case shelf_detail::Veil::notDownloaded:
            m_text = l10n.libraryTexts().notDownloadedOnDevice();
            break;
        }
        // The accessible name joins the text, the reason and the hint with spaces and skips the
        // empty ones: a queued veil is named by its status text alone.
        QStringList spoken{m_text};
        for (const QString& line : {m_reason, m_hint}) {
            if (!line.isEmpty())
                spoken.append(line);
        }
        setAccessibleName(spoken.join(QLatin1Char(' ')));
    }

    [[nodiscard]] QString text() const { return m_text; }
    [[nodiscard]] QString reason() const { return m_reason; }
    [[nodiscard]] QString hint() const { return m_hint; }

protected:
    void resizeEvent(QResizeEvent*) override {
        if (m_progress) {
            const QRect area = _textRect();
            // The bar sits progressGap below the main text, just as wide as the text area, and is
            // linearProgress tall.
            m_progress->setGeometry(area.left(), area.bottom() + veilMetrics::progressGap,
                                    area.width(), tokens::size::linearProgress);
        }
    }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paint::prepare(painter);
        const SorvelPalette& palette = SorvelPalette::of(this);
        // The whole veil is filled, so the cover shows through only at the remaining opacity.
        painter.fillRect(rect(), withOpacity(palette.surface, veilMetrics::surfaceOpacity));
        const QRect area = _textRect();
        if (!m_coverTitle.isEmpty()) {
            // Above the veil's own text, however small the cover.
            const QRectF titleBox(0, 0, width(),
                                  area.top() - veilMetrics::hintGap +
                                      shelf_metrics::cover::titlePadding);
            CoverImage::paintPlaceholderTitle(painter, titleBox, m_coverTitle, palette.ink);
        }
        painter.setFont(sorvelFont(TextStyle::titleExtraSmall));
        painter.setPen(palette.ink);
        // AlignBottom makes the main text end exactly at the bottom of the rectangle from
        // _textRect, however many lines it wraps to.
        painter.drawText(area, Qt::AlignHCenter | Qt::AlignBottom | Qt::TextWordWrap, m_text);
        // y is the top of the next line: the reason goes under the main text, and the hint goes
        // under the reason or, without a reason, under the main text.
        int y = area.bottom() + veilMetrics::hintGap;
        painter.setFont(sorvelFont(TextStyle::bodyExtraSmall));
        if (!m_reason.isEmpty()) {
            painter.setPen(palette.ink);
            const QRect box(area.left(), y, area.width(), veilMetrics::hintMaxHeight);
            QRect drawn;
            painter.drawText(box, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, m_reason,
                             &drawn);
            // The rectangle actually drawn gives the wrapped reason's true height, capped by
            // hintMaxHeight, so the hint follows directly under it.
            y = drawn.bottom() + veilMetrics::hintGap;
        }
        if (!m_hint.isEmpty()) {
            painter.setPen(palette.inkMuted);
            painter.drawText(QRect(area.left(), y, area.width(), veilMetrics::hintMaxHeight),
                             Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, m_hint);
        }
    }

private:
    // The main text ends just above the middle; what follows it goes below.
    [[nodiscard]] QRect _textRect() const {
        const int padding = veilMetrics::padding;
        const QRect inner = rect().adjusted(padding, padding, -padding, -padding);
        const QFontMetrics metrics(sorvelFont(TextStyle::titleExtraSmall));
        const QRect bounds =
            metrics.boundingRect(inner, Qt::AlignHCenter | Qt::TextWordWrap, m_text);
        // The height is capped at the padded area, so a long status cannot make the rectangle
        // taller than the veil's inside.
        const int height = std::min(bounds.height(), inner.height());
        // A reason under it lifts it by a line.
        const int lift = m_reason.isEmpty()
                             ? 0
                             : QFontMetrics(sorvelFont(TextStyle::bodyExtraSmall)).lineSpacing();
        // Without a hint or progress bar (queued, not downloaded) the text is centred: with centre
        // 100 and height 40 it ends at 120. Otherwise it ends at the centre, and a reason with a
        // 14-pixel line spacing lifts it further, making it end at 86.
        const int bottom =
            inner.center().y() + (m_hint.isEmpty() && !m_progress ? height / 2 : 0) - lift;
        return {inner.left(), bottom - height, inner.width(), height};
    }

    shelf_detail::Veil m_veil;
    QString m_coverTitle;
    QString m_text;
    QString m_reason;
    QString m_hint;
    LinearProgress* m_progress = nullptr;
};

// The colours of an article's topics, in equal segments along the bottom of its cover.
class GridTopicStrip : public QWidget {
public:
    GridTopicStrip(QStringList topics, QWidget* parent)
        : QWidget(parent), m_topics(std::move(topics)) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paint::prepare(painter);
        const SorvelPalette& palette = SorvelPalette::of(this);
        // Rounded at the bottom like the card: a rounded rectangle twice as tall, clipped.
        const QRectF box = rect();
        QPainterPath shape = paint::rounded(
            QRectF(box.left(), box.top() - box.height(), box.width(), box.height() * 2),
            gridMetrics::cardRadius);
        painter.setClipRect(box);
        painter.setClipPath(shape, Qt::IntersectClip);
        // The topics split the width equally: 120 pixels and 3 topics give segments of 40.
        // GridTile creates a strip only when the topics are not empty.
        const qreal segment = box.width() / qreal(m_topics.size());
        for (qsizetype i = 0; i < m_topics.size(); ++i)
            painter.fillRect(QRectF(box.left() + segment * qreal(i), box.top(),
                                    segment + gridMetrics::topicSegmentOverlap, box.height()),
                             palette.topicColor(m_topics[i]));
    }

private:
    QStringList m_topics;
};

// The cover card: raised, rounded, clipped; it takes the tile's taps and long presses.
class GridCoverCard : public PaintedButton {
public:
    explicit GridCoverCard(QWidget* parent) : PaintedButton(parent) {
        // The card takes focus for the tile, which names it as its focus proxy.
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paint::prepare(painter);
        const SorvelPalette& palette = SorvelPalette::of(this);
        const QRectF box = rect();
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette.surface);
        // This rounded surface is the plain ground seen until the cover picture is decoded.
        painter.drawPath(paint::rounded(box, gridMetrics::cardRadius));
    }
};

// Draws hover, press and focus over the card's children.
class GridCardOverlay : public QWidget {
public:
    // The overlay is a child of the card and GridTile raises it above the cover and the veil. Only
    // the selection check is raised over it afterwards.
    GridCardOverlay(GridCoverCard* card) : QWidget(card), m_card(card) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paint::prepare(painter);
        const SorvelPalette& palette = SorvelPalette::of(this);
        const QRectF box = rect();
        // A hairline edge, so that a light cover does not melt into a light background.
        const qreal half = tokens::stroke::hairline / 2;
        painter.setPen(QPen(palette.outline, tokens::stroke::hairline));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(
            paint::rounded(box.adjusted(half, half, -half, -half), gridMetrics::cardRadius));
        // The state layer is drawn only while the card is hovered or pressed; the hairline edge is
        // always drawn.
        if (m_card->isHovered() || m_card->isDown()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(
                paint::stateLayer(palette.ink, m_card->isHovered(), m_card->isDown(), false));
            painter.drawPath(paint::rounded(box, gridMetrics::cardRadius));
        }
        if (m_card->hasFocus()) {
            const qreal inset = gridMetrics::focusRingInset;
            paint::focusRing(painter, box.adjusted(inset, inset, -inset, -inset),
                             gridMetrics::cardRadius, palette.accent);
        }
    }

private:
    GridCoverCard* m_card;
};

// One tile: its children are placed by hand for speed (thousands of tiles are built while
// scrolling).
class GridTile : public QWidget {
public:
    GridTile(ShelfGrid* grid, const LocalArticlePtr& article, const AppLocalizations& l10n,
             LocalStore* store, int decodeWidth)
        : QWidget(grid) {
        const QString& id = article->meta.id;
        // Every child is named with the article id as a suffix (tile-, cover-, cover-veil-,
        // select-, topic-strip-, title-, pill-), so each name is unique in the grid.
        setObjectName(QStringLiteral("tile-") + id);
        m_card = new GridCoverCard(this);
        m_card->setObjectName(QStringLiteral("cover-") + id);
        m_card->setAccessibleName(article->meta.displayTitle());
        setFocusProxy(m_card);
        // Decoded in the background: the card shows its plain ground until the picture is ready.
        m_cover = new CoverImage(article, store, false, decodeWidth, m_card, true);
        m_cover->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_cover->setRadius(gridMetrics::cardRadius);
        // veilFor looks at the article and the grid's offline flag; when it returns no veil, the
        // cover is shown bare.
        if (const auto veil = shelf_detail::veilFor(*article, grid->isOffline())) {
            // Without a cover the placeholder's title would read faintly through the veil: the
            // veil writes it.
            const bool placeholder = !article->downloadedCoverAt;
            m_veil = new GridCoverVeil(
                *veil, l10n, errorTextOf(l10n, article->meta.errorCode, article->meta.error),
                placeholder ? article->meta.displayTitle() : QString(), m_card);
            m_veil->setObjectName(QStringLiteral("cover-veil-") + id);
            if (placeholder)
                m_cover->setTitleShown(false);
        }
        // The check exists only in selection mode and starts with the grid's current selection for
        // this id.
        if (grid->inSelectionMode()) {
            m_check = new SelectionCheck(grid->isSelected(id), m_card);
            m_check->setObjectName(QStringLiteral("select-") + id);
        }
        m_overlay = new GridCardOverlay(m_card);
        if (!article->meta.topics.isEmpty()) {
            m_strip = new GridTopicStrip(article->meta.topics, this);
            m_strip->setObjectName(QStringLiteral("topic-strip-") + id);
        }
        const ArticleActions& actions = grid->actions();
        // articleStateTag can return null; resizeEvent checks m_tag before it places it.
        m_tag = articleStateTag(article, actions, l10n, this);
        m_title =
            new ClampedText(article->meta.displayTitle(), gridTitleFont(), ColorRole::ink, this);
        m_title->setObjectName(QStringLiteral("title-") + id);
        m_title->setMaximumLines(gridMetrics::titleLines);
        m_title->setAttribute(Qt::WA_TransparentForMouseEvents);
        const std::optional<QString> status = shortStatus(*article, l10n);
        // The short status, or the percentage in semibold.
        m_pill = new Tag(status.value_or(percentLabel(*article)), ColorRole::surfaceMuted,
                         ColorRole::ink, this);
        m_pill->setTextFont(
            sorvelFont(status ? TextStyle::bodySmall : TextStyle::labelMediumEmphasized));
        m_pill->setPadding(gridMetrics::pillPaddingH, gridMetrics::pillPaddingV);
        m_pill->setObjectName(QStringLiteral("pill-") + id);
        // The tooltip is installed only when the article has an error text to explain.
        if (const auto reason = errorTextOf(l10n, article->meta.errorCode, article->meta.error)) {
            m_pill->setToolTip(*reason);
            Tooltip::install(m_pill);
        }
        m_more = new MoreMenu(article, actions, &l10n, this);

        // The lambdas hold a QPointer to the grid and a copy of the article pointer, and they
        // check the grid is still alive before they call it.
        QPointer<ShelfGrid> view(grid);
        QObject::connect(m_card, &QAbstractButton::clicked, m_card, [view, article] {
            if (view)
                view->activate(article);
        });
        new LongPress(m_card, [view, article] {
            if (view)
                view->longPress(article);
        });
        // The pointing hand shows only when a tap does something: in selection mode, or when the
        // actions give the article a tap action.
        const bool reacts = grid->inSelectionMode() || bool(actions.tapFor(article));
        m_card->setCursor(reacts ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }

protected:
    void resizeEvent(QResizeEvent*) override {
        const int width = this->width();
        // The cover takes whatever the footer leaves and never goes below zero: a 300-pixel tile
        // with an 80-pixel footer has a 220-pixel cover.
        const int coverHeight = std::max(0, height() - gridFooterHeight());
        m_card->setGeometry(0, 0, width, coverHeight);
        m_cover->setGeometry(m_card->rect());
        if (m_veil)
            m_veil->setGeometry(m_card->rect());
        m_overlay->setGeometry(m_card->rect());
        const int inset = gridMetrics::badgeInset;
        if (m_check)
            m_check->move(width - inset - m_check->width(), inset);
        if (m_strip)
            m_strip->setGeometry(0, coverHeight - gridMetrics::topicStripHeight, width,
                                 gridMetrics::topicStripHeight);
        if (m_tag)
            m_tag->setGeometry(
                QRect(QPoint(inset, inset), m_tag->sizeHint()).intersected(m_card->rect()));
        const int titleTop = coverHeight + gridMetrics::titleGap;
        // The title uses the height it needs but never more than its reserved room, so a one-line
        // title does not stretch across both lines.
        m_title->setGeometry(0, titleTop, width,
                             std::min(gridTitleHeight(), m_title->heightForWidth(width)));
        // The pill and the menu keep their line whatever the title's length.
        const int row = titleTop + gridTitleHeight();
        const QSize moreSize = m_more->sizeHint();
        const int footer = gridMetrics::footerHeight;
        // The menu is pinned to the right edge and centred vertically in the footer line.
        m_more->setGeometry(width - moreSize.width(), row + (footer - moreSize.height()) / 2,
                            moreSize.width(), moreSize.height());
        const QSize pill = m_pill->sizeHint();
        // The pill's width is capped to leave room for the menu and pillGap: a 150-pixel tile with
        // a 40-pixel menu and a gap of 8 allows at most 102.
        const int pillWidth =
            std::min(pill.width(), std::max(0, width - moreSize.width() - gridMetrics::pillGap));
        m_pill->setGeometry(0, row + (footer - pill.height()) / 2, pillWidth, pill.height());
        // The order is set after placing: the overlay goes above the cover and veil, and the check
        // goes above the overlay so it stays visible.
        m_overlay->raise();
        if (m_check)
            m_check->raise();
    }

protected:
    // A right click or the menu key on the tile opens its menu at the pointer (or on the cover).
    void contextMenuEvent(QContextMenuEvent* event) override {
        event->accept();
        // A keyboard request has no pointer position, so the menu opens at the cover's centre; the
        // point is mapped to the window before the menu opens.
        const QPoint at = event->reason() == QContextMenuEvent::Mouse ? event->pos()
                                                                      : m_card->geometry().center();
        m_more->openAt(mapTo(window(), at));
    }

private:
    GridCoverCard* m_card;
    CoverImage* m_cover;
    GridCoverVeil* m_veil = nullptr;
    SelectionCheck* m_check = nullptr;
    GridCardOverlay* m_overlay;
    GridTopicStrip* m_strip = nullptr;
    StateTag* m_tag = nullptr;
    ClampedText* m_title;
    Tag* m_pill;
    MoreMenu* m_more;
};

} // namespace

ShelfGrid::ShelfGrid(const AppLocalizations* l10n, LocalStore* store, QWidget* parent)
    : LazyShelfView(l10n, store, parent) {
    setObjectName(QStringLiteral("shelf-grid"));
}

void ShelfGrid::setOffline(bool offline) {
    // The same value again is ignored, so a repeated call does not rebuild every tile.
    if (m_offline == offline)
        return;
    m_offline = offline;
    rebuild();
}

int ShelfGrid::columnsFor(int innerWidth) {
    // Each breakpoint the inner width reaches adds a column: a width at or past two breakpoints
    // gives minColumns + 2.
    int columns = gridMetrics::minColumns;
    for (const int breakpoint : gridMetrics::columnBreakpoints) {
        if (innerWidth >= breakpoint)
            ++columns;
    }
    return columns;
}

int ShelfGrid::columns() const {
    // The inner width leaves out both side margins and is never negative.
    return columnsFor(std::max(0, width() - 2 * gridMetrics::sideMargin));
}

qreal ShelfGrid::tileWidth() const {
    const int inner = std::max(0, width() - 2 * gridMetrics::sideMargin);
    const int columns = columnsFor(inner);
    // The gutters come off before dividing: an inner width of 1000 with 4 columns and a spacing of
    // 16 gives (1000 − 48) / 4 = 238.
    return std::max<qreal>(0, qreal(inner - (columns - 1) * gridMetrics::spacing) / columns);
}

int ShelfGrid::decodeWidth() const {
    // The tile width in device pixels, clamped to 1..maxDecodeWidth: 238 at a ratio of 2 gives
    // 476.
    return std::clamp(int(std::lround(tileWidth() * devicePixelRatioF())), 1,
                      shelf_metrics::cover::maxDecodeWidth);
}

int ShelfGrid::layoutItems(int width, QList<QRect>& rects) const {
    const int side = gridMetrics::sideMargin;
    const int top = gridMetrics::topMargin;
    const int bottom = gridMetrics::bottomMargin;
    const int spacing = gridMetrics::spacing;
    const int inner = std::max(0, width - 2 * side);
    const int columns = columnsFor(inner);
    // Unlike tileWidth, the floor here is 1, so very narrow widths still give tiles with some
    // size.
    const qreal tile = std::max<qreal>(1, qreal(inner - (columns - 1) * spacing) / columns);
    // The cover's height is the tile width divided by coverAspect, so coverAspect is width over
    // height; the fixed footer is added on top.
    const int tileHeight = int(std::lround(tile / gridMetrics::coverAspect + gridFooterHeight()));
    const int count = itemCount();
    rects.reserve(count);
    for (int i = 0; i < count; ++i) {
        const int row = i / columns;
        const int column = i % columns;
        // Both edges are rounded from the exact fractional positions, so the gaps stay even and
        // widths differ by at most a pixel instead of rounding errors adding up across a row.
        const int left = side + int(std::lround(column * (tile + spacing)));
        const int right = side + int(std::lround(column * (tile + spacing) + tile));
        rects.append(QRect(left, top + row * (tileHeight + spacing), right - left, tileHeight));
    }
    // Rows round up: 10 items in 4 columns take 3 rows. With no items, only the top and bottom
    // margins remain.
    const int rows = (count + columns - 1) / columns;
    if (rows == 0)
        return top + bottom;
    return top + rows * tileHeight + (rows - 1) * spacing + bottom;
}

QWidget* ShelfGrid::makeItem(int index) {
    // The decode width is taken when the tile is built, so it reflects the width at that moment.
    return new GridTile(this, articles()[std::size_t(index)], *l10n(), store(), decodeWidth());
}

QString ShelfGrid::itemState(int index) const {
    // The separator 0x1f divides the fields: a change of the offline flag or of the decode width
    // changes the string even when the article's state does not.
    return LazyShelfView::itemState(index) + QChar(0x1f) +
           (m_offline ? QStringLiteral("offline") : QStringLiteral("online")) + QChar(0x1f) +
           QString::number(decodeWidth());
}

int ShelfGrid::neighbour(int index, int key) const {
    // The indices are not checked against the range here: Left from a row's first tile gives the
    // last tile of the row above, and Up from the first row gives a negative index. Keys other
    // than the arrows give −1.
    switch (key) {
    case Qt::Key_Left:
        return index - 1;
    case Qt::Key_Right:
        return index + 1;
    case Qt::Key_Up:
        return index - columns();
    case Qt::Key_Down:
        return index + columns();
    default:
        return -1;
    }
}
