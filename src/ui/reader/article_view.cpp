/*
 * Shows an article's blocks as a scrollable column of text layouts and pictures, with mouse and
 * keyboard selection, find highlights, marks and picture opening. Each block has an Item that
 * starts with an estimated height and is laid out only when it comes near the viewport; m_tops
 * caches the block tops and is rebuilt lazily whenever m_topsDirty is set. The scroll position is
 * kept as an anchor block plus that block's top in viewport coordinates rather than as a pixel
 * offset, so blocks above it that change height as they are measured do not move what is on
 * screen. Almost every move ends in _settle, which lays out the blocks around the viewport,
 * re-anchors on the top block, drops far layouts, syncs the scroll bar, tells the picture loader
 * what to fetch, repaints and queues a positionsChanged report.
 */
#include "reader/article_view.h"

#include "reader/picture_dialog.h"
#include "reader/reader_metrics.h"
#include "theme/palette.h"
#include "theme/reader_colors.h"
#include "theme/theme.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace rm = reader_metrics;

namespace {

// Drawn before list items and also put in front of them in copied text.
const QString bulletText = QStringLiteral("• ");

// empty is for non-media blocks without text, code included; such a block takes only the gap
// height.
enum class BlockStyle { body, heading, listItem, caption, code, media, empty };

// The media check comes first, so a media block is media whatever its type string says.
BlockStyle styleOf(const Block& block) {
    if (block.isMedia())
        return BlockStyle::media;
    if (block.type == QLatin1String("heading"))
        return BlockStyle::heading;
    if (block.type == QLatin1String("list_item"))
        return BlockStyle::listItem;
    if (block.type == QLatin1String("caption"))
        return BlockStyle::caption;
    if (block.type == QLatin1String("code"))
        return block.textLength() > 0 ? BlockStyle::code : BlockStyle::empty;
    return block.textLength() > 0 ? BlockStyle::body : BlockStyle::empty;
}

qreal headingFactor(const Block& block) {
    if (block.level == 1)
        return rm::heading1Factor;
    if (block.level == 2)
        return rm::heading2Factor;
    return rm::headingOtherFactor;
}

// The pixel size is rounded and kept at least 1, because Qt does not accept a pixel size of 0 for
// very small fonts.
QFont codeFont(qreal pixelSize) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(qMax(1, qRound(pixelSize)));
    font.setStyleHint(QFont::Monospace);
    return font;
}

} // namespace

// Per-block state. measured stays true once the block has been laid out, even after a far-away
// block's layout has been dropped, so its height, and with it every top below, stays put.
struct ArticleView::Item {
    bool measured = false;
    qreal height = 0; // with the gap under the block
    std::unique_ptr<QTextLayout> layout;
    std::unique_ptr<QTextLayout> bullet;
    // Where the text begins inside the block: past the bullet for list items, 0 otherwise.
    qreal textX = 0;
    // One fixed height per line: line i of the block is drawn at y = i × lineHeight, and hit
    // testing and range rectangles rely on that.
    qreal lineHeight = 0;
    int lineCount = 0;
    // The laid-out text length after cutting to blockTextLimit; offsets are clamped to it. It is 0
    // until the block has been laid out once.
    int shownLength = 0;
    QColor textColor;
    // Pictures.
    bool picture = false;
    // A media block without a usable picture, drawn as one line of "unavailable" text.
    bool placeholder = false;
    QRectF pictureRect; // relative to the block's top left
    // The key for asking the loader for the decoded image and whether decoding failed.
    PictureRequest request;
};

ArticleView::ArticleView(QWidget* parent)
    : QAbstractScrollArea(parent), m_loader(PictureLoader::instance()),
      m_autoScroll(new QTimer(this)) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    // Mouse tracking lets mouseMoveEvent change the cursor over highlights and pictures without a
    // button held.
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    viewport()->setCursor(Qt::IBeamCursor);
    m_autoScroll->setInterval(rm::autoScrollInterval);
    connect(m_autoScroll, &QTimer::timeout, this, &ArticleView::_autoScrollTick);
    connect(m_loader, &PictureLoader::decoded, this, &ArticleView::_onDecoded);
    // By default copying goes to the system clipboard; setCopyHandler can replace this.
    m_copy = [](const QString& text) { QGuiApplication::clipboard()->setText(text); };
}

ArticleView::~ArticleView() = default;

// Any earlier content is dropped, with its selection, find matches and reported positions. Every
// item starts unmeasured with an estimated height, and the start block is clamped: 50 with 10
// blocks becomes 9, and empty content gives 0, where jumpTo only settles.
void ArticleView::setContent(ArticleContent content, int startBlock) {
    m_content = std::move(content);
    m_items.clear();
    m_items.reserve(m_content.blocks.size());
    for (qsizetype i = 0; i < m_content.blocks.size(); ++i)
        m_items.push_back(std::make_unique<Item>());
    for (int i = 0; i < int(m_items.size()); ++i)
        m_items[i]->height = _estimate(i);
    m_topsDirty = true;
    m_selAnchor.reset();
    m_selFocus.reset();
    m_find.clear();
    m_currentMatch.reset();
    m_lastReported.clear();
    // resizeEvent later compares this width with the new one to decide on a full relayout.
    m_layoutWidth = _textWidth();
    jumpTo(std::clamp(startBlock, 0, std::max(0, blockCount() - 1)), 0);
}

// Reloads the blocks but keeps the reading place: jumpTo takes a fraction of the viewport height,
// so the old anchor offset is divided by it, e.g. −30 px in a 600 px viewport gives −0.05 and
// lands the block at −30 again.
void ArticleView::replaceTexts(ArticleContent content) {
    const int top = topBlock();
    const qreal anchorY = m_anchorY;
    const bool hadSelection = hasSelection();
    setContent(std::move(content), 0);
    if (top >= 0)
        jumpTo(top, anchorY / std::max<qreal>(1, viewport()->height()));
    // setContent dropped the selection, so a listener that saw one is told it is gone.
    if (hadSelection)
        Q_EMIT selectionChanged();
}

void ArticleView::setLook(const ArticleLook& look) {
    // An unchanged look skips the full relayout.
    if (look == m_look)
        return;
    m_look = look;
    _relayoutAll();
}

void ArticleView::setMarks(QHash<int, QList<BlockMark>> marks) {
    m_marks = std::move(marks);
    viewport()->update();
}

void ArticleView::setAssetResolver(std::function<QString(const QString&)> resolver) {
    m_assets = std::move(resolver);
    // The resolver decides the picture files, and so the media sizes, so every block is measured
    // again.
    _relayoutAll();
}

void ArticleView::setTexts(const QString& pictureUnavailable, const QString& close) {
    m_unavailableText = pictureUnavailable;
    m_closeText = close;
    viewport()->update();
}

void ArticleView::setCopyHandler(std::function<void(const QString&)> copy) {
    m_copy = std::move(copy);
}

// Geometry

qreal ArticleView::_columnWidth() const {
    // The column is the viewport width up to columnMaxWidth, centred, with its left edge floored
    // to a whole pixel.
    return std::min<qreal>(viewport()->width(), rm::columnMaxWidth);
}

qreal ArticleView::_columnLeft() const {
    return std::floor((viewport()->width() - _columnWidth()) / 2);
}

qreal ArticleView::_textWidth() const {
    // At least 1, so layouts and the estimates never get a zero or negative width.
    return std::max<qreal>(1, _columnWidth() - 2 * rm::blockPaddingHorizontal);
}

// m_tops has one entry per block plus one: m_tops[i] is block i's top in document coordinates and
// the last entry is the bottom of the last block. With top padding P and heights 40 and 60 it
// becomes {P, P+40, P+100}.
void ArticleView::_ensureTops() const {
    if (!m_topsDirty)
        return;
    m_tops.resize(qsizetype(m_items.size()) + 1);
    qreal y = rm::listPaddingVertical;
    for (size_t i = 0; i < m_items.size(); ++i) {
        m_tops[qsizetype(i)] = y;
        y += m_items[i]->height;
    }
    m_tops[qsizetype(m_items.size())] = y;
    m_topsDirty = false;
}

qreal ArticleView::_totalHeight() const {
    _ensureTops();
    // The bottom padding mirrors the top padding that m_tops starts from.
    return m_tops.last() + rm::listPaddingVertical;
}

qreal ArticleView::_maxScroll() const {
    return std::max<qreal>(0, _totalHeight() - viewport()->height());
}

qreal ArticleView::_scrollY() const {
    if (m_items.empty())
        return 0;
    _ensureTops();
    // The anchor's top minus its viewport position is the document y at the viewport's top.
    return m_tops[m_anchorBlock] - m_anchorY;
}

int ArticleView::_blockAt(qreal docY) const {
    if (m_items.empty())
        return -1;
    _ensureTops();
    // The last block whose top is at or above docY.
    const auto end = m_tops.cbegin() + qsizetype(m_items.size());
    // upper_bound over the block tops (leaving out the end entry) finds the first top below docY,
    // and the one before it holds docY: with tops {8, 48, 108}, y 50 gives 1. A y above the first
    // top gives −1, clamped to 0.
    auto it = std::upper_bound(m_tops.cbegin(), end, docY);
    const int index = int(it - m_tops.cbegin()) - 1;
    return std::clamp(index, 0, int(m_items.size()) - 1);
}

void ArticleView::_setScrollY(qreal y) {
    if (m_items.empty())
        return;
    // The scroll is clamped to the document and re-expressed as an anchor: the block holding y,
    // with its top at or above the viewport top, so m_anchorY ends up zero or negative.
    y = std::clamp<qreal>(y, 0, _maxScroll());
    m_anchorBlock = _blockAt(y);
    _ensureTops();
    m_anchorY = m_tops[m_anchorBlock] - y;
}

// alignment is the fraction of the viewport height at which the block's top should sit: 0.25 in an
// 800 px viewport puts it 200 px down. Negative values put the block's top above the viewport.
void ArticleView::jumpTo(int block, double alignment) {
    if (m_items.empty()) {
        _settle();
        return;
    }
    block = std::clamp(block, 0, int(m_items.size()) - 1);
    qreal wanted = alignment * viewport()->height();
    // At the first block the list's top padding shows as well.
    if (block == 0 && alignment >= 0)
        wanted = std::max<qreal>(wanted, rm::listPaddingVertical);
    // Near the end the jump is clamped, and laying out the blocks around may move the clamp:
    // once they are laid out a second try is exact.
    for (int attempt = 0; attempt < 3; ++attempt) {
        m_anchorBlock = block;
        m_anchorY = wanted;
        _settle();
        // Stops once the block sits within half a pixel of where it was wanted, or the view is
        // clamped at the bottom, and gives up after three tries.
        if (std::abs(blockRect(block).top() - wanted) < 0.5 || _scrollY() >= _maxScroll() - 0.5)
            break;
    }
}

void ArticleView::scrollByPixels(qreal delta) {
    if (m_items.empty() || delta == 0)
        return;
    _userScrolled();
    // Lay out where the scroll lands first (the anchor keeps its place meanwhile), so that the
    // text moves by exactly `delta` even across blocks that only had an estimated height.
    const qreal height = viewport()->height();
    const qreal ahead = height * rm::layoutAheadScreens;
    // Up to 16 passes: each one lays out the unmeasured blocks from one margin above the target to
    // one margin below it, and new heights move the tops, so the loop repeats until a pass changes
    // nothing.
    for (int pass = 0; pass < 16; ++pass) {
        const qreal target = _scrollY() + delta;
        bool changed = false;
        for (int i = _blockAt(std::max<qreal>(0, target - ahead)); i < blockCount(); ++i) {
            _ensureTops();
            if (m_tops[i] >= target + height + ahead)
                break;
            Item& item = *m_items[size_t(i)];
            if (item.measured)
                continue;
            _layoutItem(i);
            m_topsDirty = true;
            changed = true;
        }
        if (!changed)
            break;
    }
    // The delta is applied only after the landing area is measured, from the scroll position the
    // anchor has kept.
    _setScrollY(_scrollY() + delta);
    _settle();
}

void ArticleView::_userScrolled() {
    Q_EMIT userScrolled();
}

int ArticleView::topBlock() const {
    return m_items.empty() ? -1 : _blockAt(_scrollY());
}

bool ArticleView::isLaidOut(int block) const {
    // Media and empty blocks have no text layout, so they always report false here.
    return block >= 0 && block < blockCount() && m_items[size_t(block)]->measured &&
           m_items[size_t(block)]->layout != nullptr;
}

// In viewport coordinates; the height includes the gap below the block. An out-of-range block
// gives an empty rectangle.
QRectF ArticleView::blockRect(int block) const {
    if (block < 0 || block >= blockCount())
        return {};
    _ensureTops();
    return QRectF(_columnLeft(), m_tops[block] - _scrollY(), _columnWidth(),
                  m_items[size_t(block)]->height);
}

int ArticleView::heldLayouts() const {
    // Counts text layouts and pictures; _dropFarLayouts only starts dropping above 150 of these.
    return int(std::count_if(m_items.cbegin(), m_items.cend(),
                             [](const auto& item) { return item->layout || item->picture; }));
}

void ArticleView::_settle() {
    // With no blocks the bar, the repaint and the position report still run, so they reflect the
    // empty state.
    if (m_items.empty()) {
        _syncBar();
        viewport()->update();
        _queuePositions();
        return;
    }
    const qreal height = viewport()->height();
    const qreal ahead = height * rm::layoutAheadScreens;
    // Up to 16 passes, because measuring a block changes the tops of those below and so which
    // blocks fall in the band.
    for (int pass = 0; pass < 16; ++pass) {
        // Clamp first: near the end the blocks to lay out are those above the bottom.
        if (_scrollY() > _maxScroll() || _scrollY() < 0)
            _setScrollY(_scrollY());
        const qreal top = _scrollY() - ahead;
        const qreal bottom = _scrollY() + height + ahead;
        bool changed = false;
        for (int i = _blockAt(std::max<qreal>(0, top)); i < blockCount(); ++i) {
            _ensureTops();
            if (m_tops[i] >= bottom)
                break;
            Item& item = *m_items[size_t(i)];
            // A measured block that has a layout, a picture or a placeholder is skipped; a
            // measured text block whose layout was dropped gets it back here, with its height
            // usually unchanged.
            if (item.measured && (item.layout || item.picture || item.placeholder))
                continue;
            const qreal before = item.height;
            const bool wasMeasured = item.measured;
            _layoutItem(i);
            // Only a first measurement or a new height dirties the tops and asks for another pass.
            if (!wasMeasured || item.height != before) {
                m_topsDirty = true;
                changed = true;
            }
        }
        if (!changed)
            break;
    }
    if (_scrollY() > _maxScroll() || _scrollY() < 0)
        _setScrollY(_scrollY());
    // Keep the anchor the block at the top of the viewport, so that blocks laid out above it
    // later move nothing on screen.
    _setScrollY(_scrollY());
    // Layouts are kept from three screens above to four below; the rest may go once enough are
    // held.
    _dropFarLayouts(_scrollY() - 3 * height, _scrollY() + 4 * height);
    _syncBar();
    _wantVisiblePictures();
    viewport()->update();
    _queuePositions();
}

void ArticleView::_relayoutAll() {
    if (m_items.empty()) {
        _settle();
        return;
    }
    // Keep the reading place: the same fraction of the top block stays at the top.
    const int anchor = m_anchorBlock;
    const qreal oldHeight = std::max<qreal>(1, m_items[size_t(anchor)]->height);
    const qreal fraction = -m_anchorY / oldHeight;
    m_layoutWidth = _textWidth();
    for (int i = 0; i < blockCount(); ++i) {
        Item& item = *m_items[size_t(i)];
        item.layout.reset();
        item.bullet.reset();
        item.picture = false;
        item.placeholder = false;
        item.measured = false;
        item.height = _estimate(i);
    }
    m_topsDirty = true;
    // The anchor block is measured first, so its real new height is used for the fraction.
    _layoutItem(anchor);
    m_anchorBlock = anchor;
    // A fraction of zero or below means the block's top was not above the viewport top, and its
    // offset is kept as it was.
    m_anchorY = fraction > 0 ? -fraction * m_items[size_t(anchor)]->height : m_anchorY;
    m_topsDirty = true;
    _settle();
}

void ArticleView::_syncBar() {
    // Setting the range and value can call scrollContentsBy; the flag makes that call ignore the
    // change instead of treating it as a user scroll.
    m_syncingBar = true;
    QScrollBar* bar = verticalScrollBar();
    // Rounded up so the bar can reach the very bottom.
    const int maximum = int(std::ceil(_maxScroll()));
    bar->setRange(0, maximum);
    bar->setPageStep(std::max(1, viewport()->height()));
    bar->setSingleStep(std::max(1, qRound(m_look.fontSize * rm::bodyLineHeight)));
    bar->setValue(qRound(_scrollY()));
    m_syncingBar = false;
}

void ArticleView::_queuePositions() {
    // Many calls within one event-loop turn lead to a single queued check.
    if (m_positionsQueued)
        return;
    m_positionsQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_positionsQueued = false;
            const QList<VisibleItem> items = visibleItems();
            // The report is emitted only when the visible blocks differ in index or edges from the
            // last one sent.
            const bool same = items.size() == m_lastReported.size() &&
                              std::equal(items.cbegin(), items.cend(), m_lastReported.cbegin(),
                                         [](const VisibleItem& a, const VisibleItem& b) {
                                             return a.index == b.index &&
                                                    a.leadingEdge == b.leadingEdge &&
                                                    a.trailingEdge == b.trailingEdge;
                                         });
            if (same)
                return;
            m_lastReported = items;
            Q_EMIT positionsChanged();
        },
        Qt::QueuedConnection);
}

// Lists the measured blocks that reach into the viewport, with their top and bottom as fractions
// of the viewport height: a block from 100 to 300 with scroll 0 and height 800 gets 0.125 and
// 0.375. Unmeasured blocks are left out.
QList<VisibleItem> ArticleView::visibleItems() const {
    QList<VisibleItem> items;
    const qreal height = viewport()->height();
    if (m_items.empty() || height <= 0)
        return items;
    _ensureTops();
    const qreal top = _scrollY();
    for (int i = _blockAt(top); i < blockCount(); ++i) {
        if (m_tops[i] >= top + height)
            break;
        if (!m_items[size_t(i)]->measured)
            continue;
        const qreal leading = (m_tops[i] - top) / height;
        const qreal trailing = (m_tops[i + 1] - top) / height;
        // The first block can end exactly at the viewport top; it is not visible.
        if (trailing <= 0)
            continue;
        items.append(VisibleItem{i, leading, trailing});
    }
    return items;
}

// Items

qreal ArticleView::_estimate(int block) const {
    const Block& b = m_content.blocks[block];
    const qreal f = m_look.fontSize;
    const qreal gap = f * rm::blockGapFactor;
    const qreal width = std::max<qreal>(1, m_layoutWidth > 0 ? m_layoutWidth : _textWidth());
    switch (styleOf(b)) {
    case BlockStyle::media:
        return (b.type == QLatin1String("equation") ? f * 3 : width * 0.6) + gap;
    case BlockStyle::empty:
        return gap;
    default:
        break;
    }
    const qreal perLine = std::max<qreal>(1, width / (f * 0.5));
    const qreal lines =
        std::max<qreal>(1, std::ceil(std::min(b.textLength(), rm::blockTextLimit) / perLine));
    const qreal factor = styleOf(b) == BlockStyle::heading ? headingFactor(b) : 1.0;
    return lines * f * factor * rm::bodyLineHeight + gap;
}

// Measures one block and builds what it needs for painting; the height includes the gap below.
// Everything from a previous layout is cleared first.
void ArticleView::_layoutItem(int block) {
    Item& item = *m_items[size_t(block)];
    const Block& b = m_content.blocks[block];
    const qreal f = m_look.fontSize;
    const qreal width = _textWidth();
    const ReaderColors colors = readerColors(m_look.theme);
    const BlockStyle style = styleOf(b);
    item.layout.reset();
    item.bullet.reset();
    item.picture = false;
    item.placeholder = false;
    item.textX = 0;
    item.textColor = colors.text;
    qreal contentHeight = 0;

    if (style == BlockStyle::media) {
        QSize pixels;
        QString file;
        // A block without an image, or a view without a resolver or loader, keeps an invalid size
        // and becomes a placeholder.
        if (b.image && !b.image->isEmpty() && m_assets) {
            file = m_assets(*b.image);
            if (m_loader)
                pixels = m_loader->pixelSize(file);
        }
        QSizeF size;
        if (pixels.isValid()) {
            if (b.type == QLatin1String("equation")) {
                // Equations keep their size relative to the font, through f /
                // equationReferenceSize, and are narrowed to the width in proportion if wider.
                const qreal scale = f / rm::equationReferenceSize;
                size = QSizeF(pixels.width() * scale, pixels.height() * scale);
                if (size.width() > width)
                    size = QSizeF(width, size.height() * width / size.width());
            } else {
                // Other pictures fill the width; one taller than width × figureMaxAspect is
                // brought down to that height and narrowed in proportion.
                size = QSizeF(width, width * pixels.height() / pixels.width());
                const qreal maxHeight = width * rm::figureMaxAspect;
                if (size.height() > maxHeight)
                    size = QSizeF(maxHeight * pixels.width() / pixels.height(), maxHeight);
            }
        }
        const qreal dpr = devicePixelRatioF();
        // The loader is asked for device pixels: 300×200 logical at ratio 2 is 600×400.
        const QSize devicePixels(qRound(size.width() * dpr), qRound(size.height() * dpr));
        PictureRequest request{file, devicePixels, {}, QPainter::CompositionMode_SourceOver};
        if (b.type == QLatin1String("equation") && colors.equationTint.isValid()) {
            request.tint = colors.equationTint;
            // The tint is blended with Difference on the dark theme and Multiply on the others.
            request.tintMode = m_look.theme == ReaderTheme::dark
                                   ? QPainter::CompositionMode_Difference
                                   : QPainter::CompositionMode_Multiply;
        }
        // An invalid size rounds to a negative, empty one, so an unknown picture and one that
        // already failed both become a one-line placeholder with spacing above and below.
        if (devicePixels.isEmpty() || (m_loader && m_loader->failed(request))) {
            item.placeholder = true;
            item.lineHeight = f * rm::bodyLineHeight;
            contentHeight = rm::placeholderSpacing * 2 + item.lineHeight;
        } else {
            item.picture = true;
            item.request = request;
            // The picture is centred horizontally in the text width.
            item.pictureRect = QRectF((width - size.width()) / 2, 0, size.width(), size.height());
            contentHeight = size.height();
        }
    } else if (style != BlockStyle::empty) {
        QFont font = readerFont(m_look.fontFamily, f);
        qreal lineHeight = f * rm::bodyLineHeight;
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        if (style == BlockStyle::heading) {
            const qreal size = f * headingFactor(b);
            font = readerFont(m_look.fontFamily, size, QFont::Bold);
            lineHeight = size * rm::headingLineHeight;
        } else if (style == BlockStyle::caption) {
            font = readerFont(m_look.fontFamily, f * rm::captionFactor);
            font.setItalic(true);
            lineHeight = f * rm::captionFactor * rm::bodyLineHeight;
            item.textColor = withOpacity(colors.text, rm::captionOpacity);
        } else if (style == BlockStyle::code) {
            font = codeFont(f * rm::codeFactor);
            lineHeight = f * rm::codeFactor * rm::codeLineHeight;
            // A tab advances four space widths.
            option.setTabStopDistance(QFontMetricsF(font).horizontalAdvance(QLatin1Char(' ')) * 4);
        }
        if (style == BlockStyle::listItem) {
            item.bullet = std::make_unique<QTextLayout>(bulletText, font);
            item.bullet->beginLayout();
            QTextLine line = item.bullet->createLine();
            line.setLineWidth(width);
            // The bullet is a one-line layout centred in the first line's box; the text starts
            // after its indent and width.
            line.setPosition(QPointF(0, (lineHeight - line.height()) / 2));
            item.bullet->endLayout();
            item.textX = f * rm::bulletIndentFactor + line.naturalTextWidth();
            item.bullet->setPosition(QPointF(f * rm::bulletIndentFactor, 0));
        }
        // Line breaks inside a block are kept; the layout breaks lines only at line separators,
        // which take the same one code unit, so positions stay those of the stored text.
        QString text = b.textOrEmpty().left(rm::blockTextLimit);
        text.replace(QLatin1Char('\n'), QChar::LineSeparator);
        item.shownLength = int(text.size());
        item.layout = std::make_unique<QTextLayout>(text, font);
        item.layout->setTextOption(option);
        item.layout->setCacheEnabled(true);
        item.layout->beginLayout();
        // Lines are narrowed by the bullet's room, to at least 1 px.
        const qreal lineWidth = std::max<qreal>(1, width - item.textX);
        int lines = 0;
        for (;;) {
            QTextLine line = item.layout->createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(lineWidth);
            line.setPosition(
                QPointF(item.textX, lines * lineHeight + (lineHeight - line.height()) / 2));
            ++lines;
        }
        item.layout->endLayout();
        item.lineHeight = lineHeight;
        // An empty layout still counts one line, so it takes the height of one.
        item.lineCount = std::max(1, lines);
        contentHeight = item.lineCount * lineHeight;
    } else {
        // Empty blocks take only the gap.
        item.lineCount = 0;
        item.shownLength = 0;
    }
    item.height = contentHeight + f * rm::blockGapFactor;
    item.measured = true;
}

void ArticleView::_dropFarLayouts(qreal docTop, qreal docBottom) {
    // Short articles keep everything; long ones keep the layouts near the viewport.
    constexpr int keepAlways = 150;
    if (heldLayouts() <= keepAlways)
        return;
    _ensureTops();
    for (int i = 0; i < blockCount(); ++i) {
        Item& item = *m_items[size_t(i)];
        // Only text and bullet layouts are dropped; pictures keep their request and size, and
        // measured and height stay, so the tops do not move.
        if (!item.layout && !item.bullet)
            continue;
        if (m_tops[i + 1] < docTop || m_tops[i] > docBottom) {
            item.layout.reset();
            item.bullet.reset();
        }
    }
}

// Only figures and tables that show a picture open when clicked.
bool ArticleView::_clickablePicture(int block) const {
    if (block < 0 || block >= blockCount())
        return false;
    const Block& b = m_content.blocks[block];
    return m_items[size_t(block)]->picture &&
           (b.type == QLatin1String("figure") || b.type == QLatin1String("table"));
}

// Finds the highlight id of the mark under the pointer, only when the pointer is over drawn text.
std::optional<QString> ArticleView::_highlightAt(const QPointF& pos) const {
    const TextPoint point = hitTest(pos);
    if (point.block < 0 || point.block >= blockCount())
        return std::nullopt;
    const Item& item = *m_items[size_t(point.block)];
    if (!item.layout)
        return std::nullopt;
    // The hit must be on the text itself, not past the end of a line.
    const QRectF rect = blockRect(point.block);
    const QPointF local = pos - rect.topLeft() - QPointF(rm::blockPaddingHorizontal, 0);
    // The line comes from y alone, since every line is lineHeight tall.
    const int lineIndex = std::clamp(int(local.y() / item.lineHeight), 0, item.lineCount - 1);
    if (local.y() < 0 || local.y() >= item.lineCount * item.lineHeight ||
        lineIndex >= item.layout->lineCount())
        return std::nullopt;
    const QTextLine line = item.layout->lineAt(lineIndex);
    // A pointer past the end of the line's text is not on it.
    if (local.x() < line.x() || local.x() > line.x() + line.naturalTextWidth())
        return std::nullopt;
    const auto found = m_marks.constFind(point.block);
    if (found == m_marks.constEnd())
        return std::nullopt;
    const QList<MarkedRun> runs = segmentByMarks(item.shownLength, *found);
    // The character under the pointer: the one after the cursor position, or before at a
    // line end.
    const int at = std::min(point.offset, std::max(0, item.shownLength - 1));
    // The first run that covers the character and carries a mark decides.
    for (const MarkedRun& run : runs) {
        if (at >= run.start && at < run.end && run.hasMark())
            return found->at(run.mark).highlightId;
    }
    return std::nullopt;
}

// Painting

void ArticleView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    const ReaderColors colors = readerColors(m_look.theme);
    // Only the exposed area is filled and then repainted.
    painter.fillRect(event->rect(), colors.page);
    if (m_items.empty())
        return;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    _ensureTops();
    const qreal scroll = _scrollY();
    const QRectF clip = event->rect();
    const qreal left = _columnLeft() + rm::blockPaddingHorizontal;
    // Painting starts at the block under the top of the exposed area and stops at the first block
    // below it.
    for (int i = _blockAt(scroll + clip.top()); i < blockCount(); ++i) {
        const qreal top = m_tops[i] - scroll;
        if (top > clip.bottom())
            break;
        // A block ending above the exposed area has nothing to paint in it.
        if (m_tops[i + 1] - scroll < clip.top())
            continue;
        _paintItem(painter, i, QPointF(left, top), m_tops[i + 1] - scroll);
    }
}

// Turns a text range into one rectangle per line it touches, in block coordinates with line i at i
// × lineHeight; the range is clamped to the shown text, and an empty one gives none.
QList<QRectF> ArticleView::_rangeRects(const Item& item, int start, int end) const {
    QList<QRectF> rects;
    if (!item.layout)
        return rects;
    start = std::clamp(start, 0, item.shownLength);
    end = std::clamp(end, 0, item.shownLength);
    if (start >= end)
        return rects;
    for (int i = 0; i < item.layout->lineCount(); ++i) {
        const QTextLine line = item.layout->lineAt(i);
        const int lineStart = line.textStart();
        const int lineEnd = lineStart + line.textLength();
        const int a = std::max(start, lineStart);
        const int b = std::min(end, lineEnd);
        if (a >= b)
            continue;
        const qreal x1 = line.cursorToX(a);
        qreal x2 = line.cursorToX(b);
        // A selection running on past the line's end covers the line's trailing space.
        if (end > lineEnd && x2 <= x1 + 1)
            x2 = x1 + QFontMetricsF(item.layout->font()).horizontalAdvance(QLatin1Char(' '));
        rects.append(
            QRectF(std::min(x1, x2), i * item.lineHeight, std::abs(x2 - x1), item.lineHeight));
    }
    return rects;
}

// The offsets selected in one block: the first block from its start offset, the last up to its end
// offset, blocks between in full, {0, 0} outside.
std::pair<int, int> ArticleView::_selectedRange(int block) const {
    const auto sel = selection();
    if (!sel || block < sel->first.block || block > sel->second.block)
        return {0, 0};
    const int length = m_items[size_t(block)]->shownLength;
    const int start = block == sel->first.block ? sel->first.offset : 0;
    const int end = block == sel->second.block ? sel->second.offset : length;
    return {start, end};
}

void ArticleView::_paintItem(QPainter& painter, int block, const QPointF& origin, qreal bottom) {
    Item& item = *m_items[size_t(block)];
    const ReaderColors colors = readerColors(m_look.theme);
    // Unmeasured blocks show nothing until _settle measures them.
    if (!item.measured)
        return;
    if (item.placeholder) {
        painter.setPen(withOpacity(colors.text, rm::placeholderOpacity));
        painter.setFont(readerFont(m_look.fontFamily, m_look.fontSize));
        painter.drawText(
            QRectF(origin.x(), origin.y() + rm::placeholderSpacing, _textWidth(), item.lineHeight),
            Qt::AlignLeft | Qt::AlignVCenter, m_unavailableText);
        return;
    }
    if (item.picture) {
        const QRectF target = item.pictureRect.translated(origin);
        const QImage image = m_loader ? m_loader->picture(item.request) : QImage();
        if (!image.isNull())
            painter.drawImage(target, image);
        const auto sel = selection();
        // A picture is shaded only when it lies strictly between the selection's first and last
        // blocks.
        if (sel && block > sel->first.block && block < sel->second.block)
            painter.fillRect(target, colors.selection);
        return;
    }
    if (!item.layout) {
        // Dropped while far away and back in view before the next settling: lay out again.
        _layoutItem(block);
        if (!item.layout)
            return;
    }
    Q_UNUSED(bottom);
    painter.save();
    painter.translate(origin);
    // Mark backgrounds under the text, then find matches, then the selection.
    if (const auto marks = m_marks.constFind(block); marks != m_marks.constEnd()) {
        for (const MarkedRun& run : segmentByMarks(item.shownLength, *marks)) {
            if (!run.hasMark())
                continue;
            for (const QRectF& rect : _rangeRects(item, run.start, run.end))
                painter.fillRect(rect, marks->at(run.mark).color);
        }
    }
    if (const auto matches = m_find.constFind(block); matches != m_find.constEnd()) {
        for (const FindMatch& match : *matches) {
            // The current match gets its own colour; matches compare by value.
            const QColor color = m_currentMatch == match ? colors.findCurrent : colors.findMatch;
            for (const QRectF& rect : _rangeRects(item, match.start, match.end))
                painter.fillRect(rect, color);
        }
    }
    const auto [selStart, selEnd] = _selectedRange(block);
    if (selEnd > selStart) {
        for (const QRectF& rect : _rangeRects(item, selStart, selEnd))
            painter.fillRect(rect, colors.selection);
        // A selection from offset 0 also covers the bullet's area of the first line.
        if (item.bullet && selStart == 0)
            painter.fillRect(QRectF(0, 0, item.textX, item.lineHeight), colors.selection);
    }
    painter.setPen(item.textColor);
    if (item.bullet)
        item.bullet->draw(&painter, QPointF());
    item.layout->draw(&painter, QPointF());
    painter.restore();
}

void ArticleView::_wantVisiblePictures() {
    if (!m_loader)
        return;
    QSet<QString> wanted;
    _ensureTops();
    const qreal height = viewport()->height();
    const qreal top = _scrollY() - height;
    const qreal bottom = _scrollY() + 2 * height;
    // The band runs from one screen above to two below, wider than the text layout band.
    for (int i = _blockAt(std::max<qreal>(0, top)); i >= 0 && i < blockCount(); ++i) {
        if (m_tops[i] > bottom)
            break;
        const Item& item = *m_items[size_t(i)];
        if (item.picture) {
            wanted.insert(item.request.key());
        }
    }
    // The loader gets the keys of the pictures in the band.
    m_loader->setWanted(wanted);
}

void ArticleView::_onDecoded(const QString& key) {
    // A picture that could not be decoded becomes the placeholder (a new height).
    bool relayout = false;
    for (int i = 0; i < blockCount(); ++i) {
        Item& item = *m_items[size_t(i)];
        if (item.picture && item.request.key() == key) {
            // Only a failed decode changes the layout, into a placeholder of a new height; a
            // successful one only needs a repaint.
            if (m_loader && m_loader->failed(item.request)) {
                _layoutItem(i);
                m_topsDirty = true;
                relayout = true;
            }
        }
    }
    if (relayout)
        _settle();
    else
        viewport()->update();
}

// Hit testing and positions

TextPoint ArticleView::hitTest(const QPointF& pos) const {
    if (m_items.empty())
        return {};
    _ensureTops();
    const qreal docY = pos.y() + _scrollY();
    if (docY < m_tops[0])
        return {0, 0};
    if (docY >= m_tops.last())
        return {blockCount() - 1, m_items.back()->shownLength};
    const int block = _blockAt(docY);
    const Item& item = *m_items[size_t(block)];
    if (!item.layout || item.lineCount == 0)
        return {block, 0};
    const qreal localY = docY - m_tops[block];
    const qreal localX = pos.x() - _columnLeft() - rm::blockPaddingHorizontal;
    if (localY >= item.lineCount * item.lineHeight)
        return {block, item.shownLength}; // the gap under the block
    const int lineIndex =
        std::clamp(int(localY / item.lineHeight), 0, std::max(0, item.layout->lineCount() - 1));
    if (item.layout->lineCount() == 0)
        return {block, 0};
    const QTextLine line = item.layout->lineAt(lineIndex);
    if (localX < item.textX)
        return {block, line.textStart()};
    // xToCursor is clamped to the shown text length.
    return {block, std::clamp(line.xToCursor(localX), 0, item.shownLength)};
}

// The viewport point of a text position: the cursor's x, and the vertical middle of its line.
QPointF ArticleView::pointOf(TextPoint point) const {
    if (point.block < 0 || point.block >= blockCount())
        return {};
    const QRectF rect = blockRect(point.block);
    const Item& item = *m_items[size_t(point.block)];
    const qreal left = rect.left() + rm::blockPaddingHorizontal;
    if (!item.layout || item.layout->lineCount() == 0)
        return QPointF(left + 1, rect.top() + 1);
    const int offset = std::clamp(point.offset, 0, item.shownLength);
    // A position with no line of its own falls back to the last line.
    const QTextLine line = item.layout->lineForTextPosition(offset).isValid()
                               ? item.layout->lineForTextPosition(offset)
                               : item.layout->lineAt(item.layout->lineCount() - 1);
    return QPointF(left + line.cursorToX(offset),
                   rect.top() + line.lineNumber() * item.lineHeight + item.lineHeight / 2);
}

// Selection

std::optional<std::pair<TextPoint, TextPoint>> ArticleView::selection() const {
    if (!m_selAnchor || !m_selFocus || *m_selAnchor == *m_selFocus)
        return std::nullopt;
    // The two ends are returned in document order; equal ends mean no selection.
    return std::minmax(*m_selAnchor, *m_selFocus);
}

bool ArticleView::hasSelection() const {
    // Tested by text, so a selection over pictures only counts as none.
    return !selectedText().isEmpty();
}

// Joins the selected text of each non-media block with a newline between blocks; list items
// selected from their start get the bullet in front. Offsets are clamped to the text cut to
// blockTextLimit.
QString ArticleView::selectedText() const {
    const auto sel = selection();
    if (!sel)
        return {};
    QStringList pieces;
    for (int i = sel->first.block; i <= sel->second.block && i < blockCount(); ++i) {
        const Block& block = m_content.blocks[i];
        if (block.isMedia())
            continue;
        const Item& item = *m_items[size_t(i)];
        const QString text = block.textOrEmpty().left(rm::blockTextLimit);
        const int start =
            std::clamp(i == sel->first.block ? sel->first.offset : 0, 0, int(text.size()));
        const int end = std::clamp(i == sel->second.block ? sel->second.offset : int(text.size()),
                                   start, int(text.size()));
        QString piece = text.mid(start, end - start);
        if (start == 0 && end > 0 && styleOf(block) == BlockStyle::listItem)
            piece.prepend(bulletText);
        Q_UNUSED(item);
        if (!piece.isEmpty())
            pieces.append(piece);
    }
    return pieces.join(QLatin1Char('\n'));
}

void ArticleView::_setSelection(TextPoint anchor, TextPoint focus) {
    const auto before = selection();
    m_selAnchor = anchor;
    m_selFocus = focus;
    // Observers hear only of a change in the ordered selection, so moving an empty caret emits
    // nothing.
    if (selection() != before) {
        viewport()->update();
        Q_EMIT selectionChanged();
    }
}

void ArticleView::select(TextPoint anchor, TextPoint focus) {
    _setSelection(anchor, focus);
}

void ArticleView::selectAll() {
    if (m_items.empty())
        return;
    // The end is the last block's full text length; readers of the selection clamp it to the shown
    // text.
    _setSelection({0, 0}, {blockCount() - 1, m_content.blocks.last().textLength()});
}

void ArticleView::clearSelection() {
    if (!m_selAnchor && !m_selFocus)
        return;
    // Anchor and focus can be set and equal, which is no selection, so the signal goes out only if
    // there was one.
    const bool had = selection().has_value();
    m_selAnchor.reset();
    m_selFocus.reset();
    viewport()->update();
    if (had)
        Q_EMIT selectionChanged();
}

// The union of the selection's visible parts in viewport coordinates: from the later of its first
// block and the top block down to the viewport bottom, pictures taken whole, then cut to the
// viewport.
QRectF ArticleView::_selectionBounds() const {
    const auto sel = selection();
    if (!sel)
        return {};
    QRectF bounds;
    const QRectF view = viewport()->rect();
    for (int i = std::max(sel->first.block, topBlock()); i <= sel->second.block; ++i) {
        const QRectF rect = blockRect(i);
        if (rect.top() > view.bottom())
            break;
        const Item& item = *m_items[size_t(i)];
        const QPointF origin = rect.topLeft() + QPointF(rm::blockPaddingHorizontal, 0);
        if (item.picture) {
            bounds |= item.pictureRect.translated(origin);
            continue;
        }
        const auto [start, end] = _selectedRange(i);
        for (const QRectF& r : _rangeRects(item, start, end))
            bounds |= r.translated(origin);
    }
    return bounds.intersected(view);
}

std::optional<QPoint> ArticleView::selectionPrimaryAnchor() const {
    const QRectF bounds = _selectionBounds();
    if (bounds.isEmpty())
        return std::nullopt;
    // Top centre of the visible selection in window coordinates; none when no part of it is in
    // view.
    return viewport()->mapTo(window(), QPointF(bounds.center().x(), bounds.top()).toPoint());
}

std::optional<QPoint> ArticleView::selectionSecondaryAnchor() const {
    const QRectF bounds = _selectionBounds();
    if (bounds.isEmpty())
        return std::nullopt;
    // Bottom centre of the visible selection in window coordinates.
    return viewport()->mapTo(window(), QPointF(bounds.center().x(), bounds.bottom()).toPoint());
}

void ArticleView::copySelection() {
    const QString text = selectedText();
    if (!text.isEmpty() && m_copy)
        m_copy(text);
}

// Moves back to the start of the word unless the point is already at one: in "hello world", offset
// 2 gives 0.
TextPoint ArticleView::_wordStart(TextPoint point) const {
    const Block& block = m_content.blocks[point.block];
    const QString text = block.textOrEmpty().left(rm::blockTextLimit);
    if (text.isEmpty())
        return {point.block, 0};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text);
    finder.setPosition(std::clamp(point.offset, 0, int(text.size())));
    if (!finder.isAtBoundary() || !(finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem)) {
        const qsizetype previous = finder.toPreviousBoundary();
        return {point.block, previous < 0 ? 0 : int(previous)};
    }
    return point;
}

// The next word boundary, or the text end if there is none: in "hello world", offset 2 gives 5.
TextPoint ArticleView::_wordEnd(TextPoint point) const {
    const Block& block = m_content.blocks[point.block];
    const QString text = block.textOrEmpty().left(rm::blockTextLimit);
    if (text.isEmpty())
        return {point.block, 0};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text);
    finder.setPosition(std::clamp(point.offset, 0, int(text.size())));
    const qsizetype next = finder.toNextBoundary();
    return {point.block, next < 0 ? int(text.size()) : int(next)};
}

void ArticleView::setFindMatches(QList<FindMatch> matches, int current) {
    m_find.clear();
    // Matches are grouped by block for painting.
    for (const FindMatch& match : matches)
        m_find[match.block].append(match);
    // An index outside the list leaves no current match.
    if (current >= 0 && current < matches.size())
        m_currentMatch = matches[current];
    else
        m_currentMatch.reset();
    viewport()->update();
}

void ArticleView::revealMatch(const FindMatch& match) {
    if (match.block < 0 || match.block >= blockCount())
        return;
    const QRectF rect = blockRect(match.block);
    const QRectF view = viewport()->rect();
    Item& item = *m_items[size_t(match.block)];
    if (!item.layout)
        _layoutItem(match.block);
    m_topsDirty = true;
    qreal lineY = 0;
    if (item.layout) {
        const QTextLine line =
            item.layout->lineForTextPosition(std::clamp(match.start, 0, item.shownLength));
        if (line.isValid())
            lineY = line.lineNumber() * item.lineHeight;
    }
    const qreal y = rect.top() + lineY;
    if (y >= view.top() && y + item.lineHeight <= view.bottom() && item.measured) {
        _settle();
        return;
    }
    // Bring the line to a third of the viewport.
    m_anchorBlock = match.block;
    m_anchorY = viewport()->height() / 3.0 - lineY;
    _settle();
}

// Events

void ArticleView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // A new text width needs every block measured again; a height change alone only brings new
    // blocks into the band.
    if (std::abs(_textWidth() - m_layoutWidth) > 0.5)
        _relayoutAll();
    else
        _settle();
}

void ArticleView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    // The new screen can have another pixel ratio, and pictures are requested in device pixels.
    if (event->type() == QEvent::ScreenChangeInternal)
        _relayoutAll();
}

void ArticleView::scrollContentsBy(int, int) {
    // The bar's own value is used instead of the deltas, so the anchor model stays the single
    // source of the position.
    if (m_syncingBar)
        return;
    // Only the user moves the bar.
    _userScrolled();
    _setScrollY(verticalScrollBar()->value());
    _settle();
}

bool ArticleView::viewportEvent(QEvent* event) {
    return QAbstractScrollArea::viewportEvent(event);
}

void ArticleView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    // A press ends any vertical key movement, so the next Up or Down measures its column again.
    m_goalX.reset();
    const QPointF pos = event->position();
    const TextPoint point = hitTest(pos);
    m_pressed = true;
    m_dragged = false;
    m_pressPos = pos;
    m_lastMouse = pos;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // A press within the double-click interval after a double click and near it counts as the
    // third click and selects the whole block.
    const bool triple =
        now - m_lastDoubleClick < QGuiApplication::styleHints()->mouseDoubleClickInterval() &&
        (pos - m_doubleClickPos).manhattanLength() < rm::dragThreshold * 2;
    if (triple && !m_items.empty()) {
        m_dragUnit = DragUnit::block;
        m_unitStart = {point.block, 0};
        m_unitEnd = {point.block, m_content.blocks[point.block].textLength()};
        // Reset so a fourth quick press starts a new click instead of another triple.
        m_lastDoubleClick = 0;
        _setSelection(m_unitStart, m_unitEnd);
        return;
    }
    m_dragUnit = DragUnit::character;
    // Shift extends from the existing anchor.
    if (event->modifiers() & Qt::ShiftModifier && m_selAnchor) {
        _setSelection(*m_selAnchor, point);
        return;
    }
    // A plain press collapses the selection at the point; equal ends count as no selection.
    _setSelection(point, point);
}

void ArticleView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || m_items.empty())
        return;
    const TextPoint point = hitTest(event->position());
    m_pressed = true;
    m_dragged = false;
    // The time and place are kept for recognising a following triple click.
    m_lastDoubleClick = QDateTime::currentMSecsSinceEpoch();
    m_doubleClickPos = event->position();
    m_dragUnit = DragUnit::word;
    m_unitStart = _wordStart(point);
    m_unitEnd = _wordEnd(point);
    _setSelection(m_unitStart, m_unitEnd);
}

void ArticleView::_dragTo(const QPointF& pos) {
    const TextPoint point = hitTest(pos);
    switch (m_dragUnit) {
    case DragUnit::character:
        if (m_selAnchor)
            _setSelection(*m_selAnchor, point);
        break;
    case DragUnit::word:
        // Word and block drags keep the first unit whole: pulling above it anchors at its far end,
        // pulling below extends from its start.
        if (point < m_unitStart)
            _setSelection(m_unitEnd, _wordStart(point));
        else
            _setSelection(m_unitStart, std::max(m_unitEnd, _wordEnd(point)));
        break;
    case DragUnit::block:
        if (point < m_unitStart)
            _setSelection(m_unitEnd, {point.block, 0});
        else
            _setSelection(m_unitStart, {point.block, m_content.blocks[point.block].textLength()});
        break;
    }
}

void ArticleView::mouseMoveEvent(QMouseEvent* event) {
    const QPointF pos = event->position();
    m_lastMouse = pos;
    if (m_pressed && (event->buttons() & Qt::LeftButton)) {
        // Moves smaller than dragThreshold (Manhattan length) still count as a click.
        if (!m_dragged && (pos - m_pressPos).manhattanLength() < rm::dragThreshold)
            return;
        m_dragged = true;
        _dragTo(pos);
        // Above or below the viewport, the timer scrolls while the button is held.
        const bool outside = pos.y() < 0 || pos.y() > viewport()->height();
        if (outside && !m_autoScroll->isActive())
            m_autoScroll->start();
        else if (!outside)
            m_autoScroll->stop();
        return;
    }
    // The pointer shows what a press would do.
    const TextPoint point = hitTest(pos);
    // Pointing hand over a highlight or a clickable picture, arrow over other pictures and
    // placeholders, I-beam elsewhere.
    Qt::CursorShape shape = Qt::IBeamCursor;
    if (_highlightAt(pos)) {
        shape = Qt::PointingHandCursor;
    } else if (point.block >= 0 && point.block < blockCount()) {
        const Item& item = *m_items[size_t(point.block)];
        if (item.picture || item.placeholder) {
            const QPointF origin =
                blockRect(point.block).topLeft() + QPointF(rm::blockPaddingHorizontal, 0);
            shape =
                _clickablePicture(point.block) && item.pictureRect.translated(origin).contains(pos)
                    ? Qt::PointingHandCursor
                    : Qt::ArrowCursor;
        }
    }
    viewport()->setCursor(shape);
}

void ArticleView::_autoScrollTick() {
    const qreal height = viewport()->height();
    qreal beyond = 0;
    if (m_lastMouse.y() < 0)
        beyond = m_lastMouse.y();
    else if (m_lastMouse.y() > height)
        beyond = m_lastMouse.y() - height;
    if (beyond == 0 || !m_pressed) {
        m_autoScroll->stop();
        return;
    }
    // The step grows with the distance past the edge and is capped at autoScrollMaxStep either
    // way.
    const qreal step = std::clamp(beyond * rm::autoScrollSpeed, -qreal(rm::autoScrollMaxStep),
                                  qreal(rm::autoScrollMaxStep));
    scrollByPixels(step == 0 ? (beyond < 0 ? -1 : 1) : step);
    // The drag point is kept inside the viewport so the selection follows the text now at the
    // edge.
    _dragTo(QPointF(m_lastMouse.x(), std::clamp<qreal>(m_lastMouse.y(), 0, height - 1)));
}

void ArticleView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_pressed) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    m_pressed = false;
    m_autoScroll->stop();
    const QPointF pos = event->position();
    // A plain click (no drag, no word or block unit, no Shift) opens a highlight or a picture
    // before any selection menu.
    if (!m_dragged && m_dragUnit == DragUnit::character &&
        !(event->modifiers() & Qt::ShiftModifier)) {
        // A plain click: a highlighted stretch or a picture reacts.
        if (const std::optional<QString> id = _highlightAt(pos)) {
            Q_EMIT highlightTapped(*id);
            return;
        }
        const TextPoint point = hitTest(pos);
        if (_clickablePicture(point.block)) {
            const Item& item = *m_items[size_t(point.block)];
            const QPointF origin =
                blockRect(point.block).topLeft() + QPointF(rm::blockPaddingHorizontal, 0);
            if (item.pictureRect.translated(origin).contains(pos)) {
                Q_EMIT pictureOpened(point.block);
                PictureDialog::open(this, item.request.file, m_closeText, m_unavailableText);
                return;
            }
        }
    }
    if (hasSelection())
        Q_EMIT selectionMenuRequested();
}

void ArticleView::contextMenuEvent(QContextMenuEvent* event) {
    // The reader's own selection menu instead of the platform's.
    event->accept();
    if (hasSelection())
        Q_EMIT selectionMenuRequested(event->reason() == QContextMenuEvent::Keyboard);
}

void ArticleView::wheelEvent(QWheelEvent* event) {
    qreal delta = 0;
    // Pixel deltas are used when present; otherwise 120 angle units make one notch of
    // wheelScrollLines lines: one notch, 3 lines and a 27 px line height scroll 81 px.
    if (!event->pixelDelta().isNull())
        delta = -event->pixelDelta().y();
    else
        delta = -event->angleDelta().y() / 120.0 * QApplication::wheelScrollLines() *
                m_look.fontSize * rm::bodyLineHeight;
    if (delta != 0) {
        scrollByPixels(delta);
        // The text moved under a held button, so the selection follows the pointer.
        if (m_pressed)
            _dragTo(m_lastMouse);
    }
    event->accept();
}

void ArticleView::keyPressEvent(QKeyEvent* event) {
    const qreal line = m_look.fontSize * rm::bodyLineHeight;
    // A page is the viewport less one line, and at least one line.
    const qreal page = std::max<qreal>(line, viewport()->height() - line);
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        Q_EMIT selectionMenuRequested();
        return;
    }
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const bool control = event->modifiers() & Qt::ControlModifier;
    // Shift with a movement key extends the selection by keyboard instead of scrolling.
    if (shift) {
        std::optional<KeyMove> move;
        switch (event->key()) {
        case Qt::Key_Left:
            move = control ? KeyMove::wordLeft : KeyMove::left;
            break;
        case Qt::Key_Right:
            move = control ? KeyMove::wordRight : KeyMove::right;
            break;
        case Qt::Key_Up:
            move = KeyMove::up;
            break;
        case Qt::Key_Down:
            move = KeyMove::down;
            break;
        case Qt::Key_Home:
            move = control ? KeyMove::start : KeyMove::lineStart;
            break;
        case Qt::Key_End:
            move = control ? KeyMove::end : KeyMove::lineEnd;
            break;
        case Qt::Key_PageUp:
            move = KeyMove::pageUp;
            break;
        case Qt::Key_PageDown:
            move = KeyMove::pageDown;
            break;
        default:
            break;
        }
        if (move) {
            _extendByKey(*move);
            return;
        }
    }
    switch (event->key()) {
    case Qt::Key_Space:
        scrollByPixels(shift ? -page : page);
        return;
    case Qt::Key_PageDown:
        scrollByPixels(page);
        return;
    case Qt::Key_PageUp:
        scrollByPixels(-page);
        return;
    case Qt::Key_Down:
        scrollByPixels(line);
        return;
    case Qt::Key_Up:
        scrollByPixels(-line);
        return;
    case Qt::Key_Home:
        if (!m_items.empty()) {
            _userScrolled();
            jumpTo(0, 0);
        }
        return;
    case Qt::Key_End:
        if (!m_items.empty()) {
            _userScrolled();
            // Clamped to the bottom; the loop settles and clamps again, since measuring the blocks
            // at the end changes the total height.
            _setScrollY(_totalHeight());
            // Lay out the end so the clamp is true, then settle at the very bottom.
            for (int i = 0; i < 4; ++i) {
                _settle();
                _setScrollY(_maxScroll());
            }
            _settle();
        }
        return;
    default:
        break;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void ArticleView::keyReleaseEvent(QKeyEvent* event) {
    // Releasing Shift after a keyboard selection opens the selection menu.
    if (event->key() == Qt::Key_Shift && m_keySelecting) {
        m_keySelecting = false;
        if (hasSelection())
            Q_EMIT selectionMenuRequested();
    }
    QAbstractScrollArea::keyReleaseEvent(event);
}

// Keyboard selection

bool ArticleView::_hasText(int block) const {
    // Uses shownLength, so a block not yet laid out counts as having no text.
    return block >= 0 && block < blockCount() && !m_content.blocks[block].isMedia() &&
           m_items[size_t(block)]->shownLength > 0;
}

// The block's text cut to the length it was laid out with.
QString ArticleView::_shownText(int block) const {
    return m_content.blocks[block].textOrEmpty().left(m_items[size_t(block)]->shownLength);
}

TextPoint ArticleView::_firstVisiblePoint() const {
    const int top = topBlock();
    if (top < 0)
        return {};
    for (int block = top; block < blockCount(); ++block) {
        const QRectF rect = blockRect(block);
        if (rect.top() > viewport()->height())
            break;
        const Item& item = *m_items[size_t(block)];
        if (!_hasText(block) || !item.layout || item.layout->lineCount() == 0)
            continue;
        // The first line whose top is in view.
        const int line = std::max(0, int(std::ceil(-rect.top() / item.lineHeight - 0.01)));
        if (line < item.layout->lineCount())
            return {block, item.layout->lineAt(line).textStart()};
    }
    return {top, 0};
}

// Moves by graphemes, so combined characters move as one. Past a block's edge it goes to the
// nearest block with text, to its start going forward or its end going back; with none, the point
// stays.
TextPoint ArticleView::_stepCharacter(TextPoint point, bool forward) const {
    const QString text = _shownText(point.block);
    if (forward && point.offset < text.size()) {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        finder.setPosition(point.offset);
        const qsizetype next = finder.toNextBoundary();
        return {point.block, next < 0 ? int(text.size()) : int(next)};
    }
    if (!forward && point.offset > 0) {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        finder.setPosition(std::min<qsizetype>(point.offset, text.size()));
        const qsizetype previous = finder.toPreviousBoundary();
        return {point.block, previous < 0 ? 0 : int(previous)};
    }
    // Over the end of a block to the next one that holds text (or back to the previous one's end).
    for (int block = point.block + (forward ? 1 : -1); block >= 0 && block < blockCount();
         block += forward ? 1 : -1) {
        if (_hasText(block))
            return {block, forward ? 0 : m_items[size_t(block)]->shownLength};
    }
    return point;
}

// Forward stops at the end of the next word, back at the start of the previous one: in "one two",
// offset 3 forward goes to 7. At a block edge the search continues in the next block with text.
TextPoint ArticleView::_stepWord(TextPoint point, bool forward) const {
    TextPoint at = point;
    // At a block's edge the word is looked for in the next block with text.
    const bool atEdge = forward ? at.offset >= _shownText(at.block).size() : at.offset <= 0;
    if (atEdge) {
        at = _stepCharacter(at, forward);
        if (at == point)
            return point;
    }
    const QString text = _shownText(at.block);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text);
    finder.setPosition(std::clamp<qsizetype>(at.offset, 0, text.size()));
    // Forward to the end of the next word, back to the start of the previous one.
    const auto wanted = forward ? QTextBoundaryFinder::EndOfItem : QTextBoundaryFinder::StartOfItem;
    while (true) {
        const qsizetype next = forward ? finder.toNextBoundary() : finder.toPreviousBoundary();
        // No more boundaries means the text edge.
        if (next < 0)
            return {at.block, forward ? int(text.size()) : 0};
        if (finder.boundaryReasons() & wanted)
            return {at.block, int(next)};
    }
}

// Moves one line up or down at the column m_goalX, which is kept across consecutive vertical moves
// so a short line in between does not pull the caret left. Past the block it goes to the edge line
// of the next block with text, or to this block's edge.
TextPoint ArticleView::_stepLine(TextPoint point, int direction) {
    if (!m_items[size_t(point.block)]->layout)
        _layoutItem(point.block);
    const Item& item = *m_items[size_t(point.block)];
    if (!item.layout || item.layout->lineCount() == 0)
        return _stepCharacter(point, direction > 0);
    const int offset = std::clamp(point.offset, 0, item.shownLength);
    QTextLine line = item.layout->lineForTextPosition(offset);
    if (!line.isValid())
        line = item.layout->lineAt(item.layout->lineCount() - 1);
    if (!m_goalX)
        m_goalX = line.cursorToX(offset);
    const int target = line.lineNumber() + direction;
    if (target >= 0 && target < item.layout->lineCount())
        return {point.block,
                std::clamp(item.layout->lineAt(target).xToCursor(*m_goalX), 0, item.shownLength)};
    for (int block = point.block + direction; block >= 0 && block < blockCount();
         block += direction) {
        if (!_hasText(block))
            continue;
        if (!m_items[size_t(block)]->layout)
            _layoutItem(block);
        const Item& next = *m_items[size_t(block)];
        if (!next.layout || next.layout->lineCount() == 0)
            return {block, 0};
        const QTextLine edge =
            next.layout->lineAt(direction > 0 ? 0 : next.layout->lineCount() - 1);
        return {block, std::clamp(edge.xToCursor(*m_goalX), 0, next.shownLength)};
    }
    return {point.block, direction > 0 ? item.shownLength : 0};
}

// The start or end of the point's line; a wrapped line's trailing spaces belong after the end, so
// "hello " gives the offset after "o".
TextPoint ArticleView::_lineEdge(TextPoint point, bool end) {
    if (!m_items[size_t(point.block)]->layout)
        _layoutItem(point.block);
    const Item& item = *m_items[size_t(point.block)];
    if (!item.layout || item.layout->lineCount() == 0)
        return {point.block, end ? item.shownLength : 0};
    QTextLine line =
        item.layout->lineForTextPosition(std::clamp(point.offset, 0, item.shownLength));
    if (!line.isValid())
        line = item.layout->lineAt(item.layout->lineCount() - 1);
    if (!end)
        return {point.block, line.textStart()};
    // The end of the line's words (a wrapped line's trailing blank belongs to the next one).
    const QString text = _shownText(point.block);
    int edge = std::min(line.textStart() + line.textLength(), int(text.size()));
    while (edge > line.textStart() && text[edge - 1].isSpace())
        --edge;
    return {point.block, edge};
}

void ArticleView::_reveal(TextPoint point) {
    if (point.block < 0 || point.block >= blockCount())
        return;
    if (!m_items[size_t(point.block)]->layout)
        _layoutItem(point.block);
    // Settling first makes the point's position final before it is checked.
    _settle();
    const Item& item = *m_items[size_t(point.block)];
    // Scrolls only as far as needed to keep half a line around the point's line centre in view.
    const qreal half = std::max<qreal>(item.lineHeight, 1) / 2;
    const qreal y = pointOf(point).y();
    const qreal height = viewport()->height();
    if (y - half < 0)
        scrollByPixels(y - half);
    else if (y + half > height)
        scrollByPixels(y + half - height);
}

void ArticleView::_extendByKey(KeyMove move) {
    if (m_items.empty())
        return;
    // Without a selection, the moving end starts at the first visible text and the anchor there
    // too.
    const TextPoint from = m_selFocus.value_or(_firstVisiblePoint());
    const TextPoint anchor = m_selAnchor.value_or(from);
    // Only vertical and page moves keep the remembered column.
    if (move != KeyMove::up && move != KeyMove::down && move != KeyMove::pageUp &&
        move != KeyMove::pageDown)
        m_goalX.reset();
    // The moving end is brought into view first: the lines around it are laid out.
    _reveal(from);
    TextPoint to = from;
    switch (move) {
    case KeyMove::left:
    case KeyMove::right:
        to = _stepCharacter(from, move == KeyMove::right);
        break;
    case KeyMove::wordLeft:
    case KeyMove::wordRight:
        to = _stepWord(from, move == KeyMove::wordRight);
        break;
    case KeyMove::up:
    case KeyMove::down:
        to = _stepLine(from, move == KeyMove::down ? 1 : -1);
        break;
    case KeyMove::lineStart:
    case KeyMove::lineEnd:
        to = _lineEdge(from, move == KeyMove::lineEnd);
        break;
    case KeyMove::pageUp:
    case KeyMove::pageDown: {
        // The view moves by a page and the end keeps its place on screen (or goes to the edge
        // where the view could not move that far).
        const qreal line = m_look.fontSize * rm::bodyLineHeight;
        const qreal page = std::max<qreal>(line, viewport()->height() - line);
        const qreal delta = move == KeyMove::pageDown ? page : -page;
        const QPointF before = pointOf(from);
        const qreal scrolledFrom = _scrollY();
        scrollByPixels(delta);
        const qreal scrolled = _scrollY() - scrolledFrom;
        // The point keeps its screen y after the scroll, clamped into the viewport; the column
        // comes from m_goalX or the point's x.
        const qreal y = std::clamp<qreal>(before.y() + delta - scrolled, 0,
                                          std::max(0, viewport()->height() - 1));
        if (!m_goalX)
            m_goalX = before.x();
        to = hitTest(QPointF(*m_goalX, y));
        // When the view moved less than half a page and the point did not move, it goes to the
        // document's start or end.
        if (std::abs(scrolled) < std::abs(delta) / 2 && to == from)
            to = move == KeyMove::pageDown
                     ? TextPoint{blockCount() - 1, m_items.back()->shownLength}
                     : TextPoint{0, 0};
        break;
    }
    case KeyMove::start:
        to = {0, 0};
        break;
    case KeyMove::end:
        to = {blockCount() - 1, m_items.back()->shownLength};
        break;
    }
    m_keySelecting = true;
    _setSelection(anchor, to);
    if (move == KeyMove::start) {
        // Going to the start also scrolls the view to the top.
        jumpTo(0, 0);
        return;
    }
    // Far moves lay out blocks on the way, which corrects their heights: a second look.
    _reveal(to);
    _reveal(to);
}
