/*
 * Small painted widgets and helpers for collections: a colour dot, a read-progress bar, a count
 * badge, and a card that combines a two-by-two cover mosaic, the badge and an overlay for hover,
 * press and focus. It also has free helpers that count read articles, look up a collection by id
 * and ask before a delete. The card makes its covers, badge and overlay once in its constructor.
 * `resizeEvent` lays them out over the square top, and `paintEvent` draws the square background
 * with the name and count lines below it. `stateOf` builds a key that changes whenever anything
 * the card shows changes.
 */
#include "collections/collection_parts.h"

#include "collections/collection_metrics.h"
#include "l10n/app_localizations.h"
#include "l10n/collection_texts.h"
#include "shelf/cover_image.h"
#include "state/annotations_controller.h"
#include "theme/palette.h"
#include "theme/theme.h"
#include "widgets/dialog.h"
#include "widgets/paint.h"

#include <QPainter>

#include <algorithm>

namespace {

namespace cardMetrics = collection_metrics::card;

// Hover, press and keyboard focus drawn over the card's mosaic.
class CollectionCardOverlay : public QWidget {
public:
    // The overlay is a child of the card, and mouse events pass through it, so presses still reach
    // the card's own button handling.
    explicit CollectionCardOverlay(CollectionCard* card) : QWidget(card), m_card(card) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    // The tint covers the whole box only while the card is hovered or pressed. The focus ring is
    // drawn inset from the edges. The card raises this widget last, so both appear above the
    // covers and the badge.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paint::prepare(painter);
        const SorvelPalette& palette = SorvelPalette::of(this);
        const QRectF box = rect();
        if (m_card->isHovered() || m_card->isDown()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(
                paint::stateLayer(palette.ink, m_card->isHovered(), m_card->isDown(), false));
            painter.drawPath(paint::rounded(box, cardMetrics::radius));
        }
        if (m_card->hasVisibleFocus()) {
            const qreal inset = cardMetrics::focusRingInset;
            paint::focusRing(painter, box.adjusted(inset, inset, -inset, -inset),
                             cardMetrics::radius, palette.accent);
        }
    }

private:
    CollectionCard* m_card;
};

} // namespace

// Each pointer is dereferenced, so entries must not be null. An empty vector gives 0.
int readCount(const std::vector<LocalArticlePtr>& articles) {
    return int(std::count_if(articles.begin(), articles.end(), [](const LocalArticlePtr& article) {
        return article->effectiveReadingState() == ReadingState::read;
    }));
}

// This is a linear scan that returns a copy. When ids repeat, the first match wins, and a missing
// id gives `std::nullopt`.
std::optional<Collection> collectionNamed(const AnnotationsController& annotations,
                                          const QString& collectionId) {
    for (const Collection& collection : annotations.collections()) {
        if (collection.id == collectionId)
            return collection;
    }
    return std::nullopt;
}

// `name` is taken by value, so the coroutine keeps its own copy across the suspension while the
// dialog is open.
QCoro::Task<bool> confirmCollectionDelete(QWidget* context, const AppLocalizations& l10n,
                                          QString name) {
    auto asked = Dialog::confirm(context, l10n.collectionTexts().deleteCollectionTitle(),
                                 l10n.collectionTexts().deleteCollectionMessage(name),
                                 l10n.cancel(), l10n.deleteLabel());
    co_return co_await asked;
}

CollectionDot::CollectionDot(CollectionColor color, int diameter, QWidget* parent)
    : QWidget(parent), m_color(color), m_diameter(diameter) {
    // The dot is a fixed square of the diameter, and the ellipse fills it completely.
    setFixedSize(diameter, diameter);
    setObjectName(QStringLiteral("collection-dot"));
}

QSize CollectionDot::sizeHint() const {
    return {m_diameter, m_diameter};
}

void CollectionDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint::prepare(painter);
    painter.setPen(Qt::NoPen);
    painter.setBrush(SorvelPalette::of(this).collectionColor(m_color));
    painter.drawEllipse(QRectF(rect()));
}

CollectionProgress::CollectionProgress(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("collection-progress"));
    setFixedHeight(collection_metrics::screen::progressHeight);
}

// Out-of-range values are clamped, so 1.5 draws as full and -0.2 as empty. `update()` schedules
// the repaint.
void CollectionProgress::setValue(qreal value, CollectionColor color) {
    m_value = std::clamp<qreal>(value, 0, 1);
    m_color = color;
    update();
}

// A radius of half the height gives the track fully round ends. The fill is `width * m_value`
// wide: at 200 px and 0.25, it is 50 px. A value of zero returns after the track, so no empty fill
// shape is drawn.
void CollectionProgress::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint::prepare(painter);
    const SorvelPalette& palette = SorvelPalette::of(this);
    const QRectF box = rect();
    const qreal radius = box.height() / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette.surfaceMuted);
    painter.drawPath(paint::rounded(box, radius));
    if (m_value <= 0)
        return;
    // Clipping to the track's outline keeps a short fill, whose own rounded ends would not fit its
    // width, inside the track's shape.
    painter.setClipPath(paint::rounded(box, radius));
    painter.setBrush(palette.collectionColor(m_color));
    painter.drawPath(
        paint::rounded(QRectF(box.left(), box.top(), box.width() * m_value, box.height()), radius));
}

CollectionBadge::CollectionBadge(CollectionColor color, int count, QWidget* parent)
    : QWidget(parent), m_color(color), m_count(count) {
    setFixedSize(cardMetrics::badgeSize, cardMetrics::badgeSize);
    // Mouse events pass through, so a press on the badge still presses the card beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(text());
}

void CollectionBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint::prepare(painter);
    const QColor fill = SorvelPalette::of(this).collectionColor(m_color);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(QRectF(rect()));
    QFont font = sorvelFont(TextStyle::labelMediumEmphasized);
    font.setWeight(QFont::Bold);
    painter.setFont(font);
    // The text colour is derived from the fill, so the digits stay readable on every collection
    // colour.
    painter.setPen(onColorFor(fill));
    painter.drawText(rect(), Qt::AlignCenter, text());
}

namespace {

// "3 articles · 1 read".
QString _countsOf(const std::vector<LocalArticlePtr>& articles, const AppLocalizations& l10n) {
    // `readCount` is applied to all the articles, not just the four shown as covers.
    return l10n.collectionTexts().articleCount(qint64(articles.size())) + l10n.dotSeparator() +
           l10n.collectionTexts().readCount(readCount(articles));
}

} // namespace

// The key joins the name, the colour's number, the counts line, and for each of the first four
// articles `id@downloadedCoverAt` (0 while no cover is downloaded). With two articles, where the
// second cover is still pending, it ends `…␟a1@<time>␟a2@0`, and it changes once that cover
// arrives. The loop bound matches the constructor's mosaic loop, so both cover the same articles.
QString CollectionCard::stateOf(const Collection& collection,
                                const std::vector<LocalArticlePtr>& articles,
                                const AppLocalizations& l10n) {
    QStringList parts{collection.name, QString::number(int(collection.color)),
                      _countsOf(articles, l10n)};
    // The mosaic: which covers, and whether each has its picture yet.
    for (std::size_t i = 0; i < std::min<std::size_t>(4, articles.size()); ++i)
        parts << articles[i]->meta.id + QLatin1Char('@') +
                     QString::number(articles[i]->downloadedCoverAt.value_or(0));
    // The parts are joined with U+001F.
    return parts.join(QChar(0x1f));
}

CollectionCard::CollectionCard(const Collection& collection,
                               const std::vector<LocalArticlePtr>& articles, LocalStore* store,
                               const AppLocalizations& l10n, QWidget* parent)
    : PaintedButton(parent), m_id(collection.id), m_name(collection.name) {
    setObjectName(QStringLiteral("collection-card-") + collection.id);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    m_counts = _countsOf(articles, l10n);
    setAccessibleName(m_name + QStringLiteral(", ") + m_counts);
    // The compact covers share the decoded images of the list's rows; those not decoded yet
    // arrive from the background, so that showing many cards at once does not wait for them.
    for (std::size_t i = 0; i < std::min<std::size_t>(4, articles.size()); ++i) {
        // At most four covers are made, in the order of `articles`, and each is a child of the
        // card.
        auto* cover = new CoverImage(articles[i], store, true, std::nullopt, this, true);
        // Mouse events pass through the covers, so clicks on the mosaic reach the card.
        cover->setAttribute(Qt::WA_TransparentForMouseEvents);
        cover->setRadius(cardMetrics::cellRadius);
        m_covers.append(cover);
    }
    // The badge shows the count of all the articles, not only those in the mosaic.
    m_badge = new CollectionBadge(collection.color, int(articles.size()), this);
    m_badge->setObjectName(QStringLiteral("collection-badge-") + collection.id);
    m_overlay = new CollectionCardOverlay(this);
}

// The cell size is `(side - 2*padding - gap) / 2`, clamped at 0. For example, with side 200,
// padding 8 and gap 4, cell = 90, and covers 0 to 3 go to (8,8), (102,8), (8,102) and (102,102).
// Here `i % 2` picks the column and `i / 2` the row.
void CollectionCard::resizeEvent(QResizeEvent*) {
    const int side = width();
    const int padding = cardMetrics::squarePadding;
    const int gap = cardMetrics::cellSpacing;
    const qreal cell = std::max<qreal>(0, (side - 2 * padding - gap) / 2.0);
    for (qsizetype i = 0; i < m_covers.size(); ++i) {
        const qreal x = padding + qreal(i % 2) * (cell + gap);
        const qreal y = padding + qreal(i / 2) * (cell + gap);
        m_covers[i]->setGeometry(QRectF(x, y, cell, cell).toRect());
    }
    const int inset = cardMetrics::badgeInset;
    // The badge is placed in the top-right corner, inset from both edges.
    m_badge->move(side - inset - m_badge->width(), inset);
    // The overlay covers only the square, not the text lines below it.
    m_overlay->setGeometry(0, 0, side, side);
    // The stacking order is covers, then badge, then overlay, so the tint and the focus ring also
    // lie over the badge.
    m_badge->raise();
    m_overlay->raise();
}

// The width is the side of the square. The name and the counts are drawn below it, starting at
// `side + textGap`, so they show only as far as the widget's height exceeds its width. Both lines
// are elided to the square's width.
void CollectionCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint::prepare(painter);
    const SorvelPalette& palette = SorvelPalette::of(this);
    const int side = width();
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette.surfaceMuted);
    painter.drawPath(paint::rounded(QRectF(0, 0, side, side), cardMetrics::radius));

    const QFont nameFont = sorvelFont(TextStyle::titleSmall);
    const QFontMetrics nameMetrics(nameFont);
    int y = side + cardMetrics::textGap;
    painter.setFont(nameFont);
    painter.setPen(palette.ink);
    painter.drawText(QRect(0, y, side, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     nameMetrics.elidedText(m_name, Qt::ElideRight, side));
    y += nameMetrics.height();
    const QFont countFont = sorvelFont(TextStyle::bodySmall);
    const QFontMetrics countMetrics(countFont);
    painter.setFont(countFont);
    painter.setPen(palette.inkMuted);
    painter.drawText(QRect(0, y, side, countMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     countMetrics.elidedText(m_counts, Qt::ElideRight, side));
}
