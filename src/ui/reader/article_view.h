#pragma once

#include "reader/picture_loader.h"
#include "reading/article_content.h"
#include "reading/reading_position.h"
#include "state/settings.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTextLayout;
class QTimer;

// How the reader wants the article drawn: the settings' font family and size and reader theme.
struct ArticleLook {
    QString fontFamily = QStringLiteral("Literata");
    double fontSize = 18;
    ReaderTheme theme = ReaderTheme::light;

    friend bool operator==(const ArticleLook&, const ArticleLook&) = default;
};

// A place in the article's text: a block index and a character position in its text.
struct TextPoint {
    int block = 0;
    int offset = 0;

    friend auto operator<=>(const TextPoint&, const TextPoint&) = default;
};

// One match of the find bar: a stretch of one block's text.
struct FindMatch {
    int block = 0;
    int start = 0;
    int end = 0;

    friend bool operator==(const FindMatch&, const FindMatch&) = default;
};

// The reader's scrolling article: one item per block in a centred column, laid out only near the
// viewport (each text block its own QTextLayout) while the others keep an estimated height. When
// a block is laid out and its height changes, the block at the top of the viewport keeps its place
// on screen. It reports the edges of the blocks in view as fractions of the viewport, starts at a
// block and jumps to a block with an alignment; marks and find matches are painted from lists the
// reader hands it. The text can be selected across blocks (drag, double and triple click,
// Shift+click, Ctrl+A, and with the keyboard alone: Shift with the arrows, Home/End and Page
// Up/Down, Ctrl+Shift with the arrows by word, from the place clicked or from the top of the view)
// and copied (Ctrl+C); the selection's text and its menu anchor points are reported at every
// change, and the reader shows its own menu instead of a context menu.
class ArticleView : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit ArticleView(QWidget* parent = nullptr);
    ~ArticleView() override;

    // The blocks to show, starting with `startBlock`'s top at the top of the viewport. The
    // selection and the find matches are cleared.
    void setContent(ArticleContent content, int startBlock = 0);
    // Another text for the same blocks (the translation shown or not): the block at the top
    // stays there.
    void replaceTexts(ArticleContent content);
    [[nodiscard]] const ArticleContent& content() const { return m_content; }
    [[nodiscard]] int blockCount() const { return int(m_items.size()); }

    void setLook(const ArticleLook& look);
    [[nodiscard]] const ArticleLook& look() const { return m_look; }
    void setMarks(QHash<int, QList<BlockMark>> marks);
    [[nodiscard]] const QHash<int, QList<BlockMark>>& marks() const { return m_marks; }
    // The file of a picture name (the article's assets folder).
    void setAssetResolver(std::function<QString(const QString&)> resolver);
    // The texts of the placeholder of a missing picture and of the picture viewer's close button.
    void setTexts(const QString& pictureUnavailable, const QString& close);
    // Where Ctrl+C puts the text (the desktop clipboard unless set).
    void setCopyHandler(std::function<void(const QString&)> copy);

    // Positions: the blocks overlapping the viewport with their edges as fractions of its height.
    [[nodiscard]] QList<VisibleItem> visibleItems() const;
    // Places `block`'s top at `alignment` × the viewport height (negative: above the top).
    void jumpTo(int block, double alignment = 0);
    // Scrolls as the user would (keys, wheel): counts as the user's scrolling.
    void scrollByPixels(qreal delta);
    // The block at the top of the viewport (-1 without blocks).
    [[nodiscard]] int topBlock() const;
    // Whether a block is laid out now (tests); its rectangle in viewport coordinates.
    [[nodiscard]] bool isLaidOut(int block) const;
    [[nodiscard]] QRectF blockRect(int block) const;
    // The viewport point of a text position (the middle of its line), for tests and menus.
    [[nodiscard]] QPointF pointOf(TextPoint point) const;
    [[nodiscard]] TextPoint hitTest(const QPointF& viewportPos) const;
    // The number of blocks whose layout is held (the memory bound of long articles).
    [[nodiscard]] int heldLayouts() const;

    // Selection.
    [[nodiscard]] bool hasSelection() const;
    [[nodiscard]] QString selectedText() const;
    [[nodiscard]] std::optional<std::pair<TextPoint, TextPoint>> selection() const;
    void select(TextPoint anchor, TextPoint focus);
    void selectAll();
    void clearSelection();
    // The points a selection menu is placed at, in window coordinates: above the selection
    // (primary) and below it (secondary). None when no selected text is in view.
    [[nodiscard]] std::optional<QPoint> selectionPrimaryAnchor() const;
    [[nodiscard]] std::optional<QPoint> selectionSecondaryAnchor() const;
    void copySelection();

    // Find: the matches to paint, the current one emphasised and brought into view.
    void setFindMatches(QList<FindMatch> matches, int current);
    void revealMatch(const FindMatch& match);

Q_SIGNALS:
    // The blocks in view or their edges changed (coalesced: once per event-loop turn).
    void positionsChanged();
    // The user scrolled (wheel, drag, keys, scroll bar), before the positions it causes.
    void userScrolled();
    void selectionChanged();
    // A selection was made or finished (mouse released, keys, context-menu request): the
    // reader shows its menu (ready for the keyboard when the request came from it).
    void selectionMenuRequested(bool fromKeyboard = false);
    void highlightTapped(const QString& highlightId);
    void pictureOpened(int block);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Item;
    enum class DragUnit { character, word, block };

    // Geometry.
    [[nodiscard]] qreal _columnWidth() const;
    [[nodiscard]] qreal _columnLeft() const;
    [[nodiscard]] qreal _textWidth() const;
    [[nodiscard]] qreal _scrollY() const;
    [[nodiscard]] qreal _maxScroll() const;
    [[nodiscard]] qreal _totalHeight() const;
    [[nodiscard]] int _blockAt(qreal docY) const;
    void _ensureTops() const;
    void _setScrollY(qreal y);
    // Lays out the blocks near the viewport, keeps the anchor, clamps, updates the bar and
    // reports positions.
    void _settle();
    void _relayoutAll();
    void _syncBar();
    void _queuePositions();

    // Items.
    [[nodiscard]] qreal _estimate(int block) const;
    void _layoutItem(int block);
    void _dropFarLayouts(qreal docTop, qreal docBottom);
    [[nodiscard]] bool _clickablePicture(int block) const;
    [[nodiscard]] std::optional<QString> _highlightAt(const QPointF& viewportPos) const;
    void _paintItem(QPainter& painter, int block, const QPointF& origin, qreal bottom);
    [[nodiscard]] QList<QRectF> _rangeRects(const Item& item, int start, int end) const;
    [[nodiscard]] std::pair<int, int> _selectedRange(int block) const;
    [[nodiscard]] QRectF _selectionBounds() const;
    void _onDecoded(const QString& key);
    void _wantVisiblePictures();

    // Selection.
    enum class KeyMove {
        left,
        right,
        wordLeft,
        wordRight,
        up,
        down,
        lineStart,
        lineEnd,
        pageUp,
        pageDown,
        start,
        end
    };
    void _setSelection(TextPoint anchor, TextPoint focus);
    // Moves the selection's moving end as the key says (from the top of the view when nothing
    // is selected) and keeps it in view.
    void _extendByKey(KeyMove move);
    [[nodiscard]] TextPoint _firstVisiblePoint() const;
    [[nodiscard]] bool _hasText(int block) const;
    [[nodiscard]] QString _shownText(int block) const;
    [[nodiscard]] TextPoint _stepCharacter(TextPoint point, bool forward) const;
    [[nodiscard]] TextPoint _stepWord(TextPoint point, bool forward) const;
    [[nodiscard]] TextPoint _stepLine(TextPoint point, int direction);
    [[nodiscard]] TextPoint _lineEdge(TextPoint point, bool end);
    void _reveal(TextPoint point);
    [[nodiscard]] TextPoint _wordStart(TextPoint point) const;
    [[nodiscard]] TextPoint _wordEnd(TextPoint point) const;
    void _dragTo(const QPointF& viewportPos);
    void _autoScrollTick();
    void _userScrolled();

    ArticleContent m_content;
    ArticleLook m_look;
    std::vector<std::unique_ptr<Item>> m_items;
    mutable QList<qreal> m_tops;
    mutable bool m_topsDirty = true;
    int m_anchorBlock = 0;
    qreal m_anchorY = 0; // viewport y of the anchor block's top
    qreal m_layoutWidth = -1;
    bool m_syncingBar = false;
    bool m_positionsQueued = false;
    QList<VisibleItem> m_lastReported;

    QHash<int, QList<BlockMark>> m_marks;
    QHash<int, QList<FindMatch>> m_find;
    std::optional<FindMatch> m_currentMatch;
    std::function<QString(const QString&)> m_assets;
    std::function<void(const QString&)> m_copy;
    QString m_unavailableText;
    QString m_closeText;
    QPointer<PictureLoader> m_loader;

    std::optional<TextPoint> m_selAnchor;
    std::optional<TextPoint> m_selFocus;
    TextPoint m_unitStart; // the word or block first selected by a double or triple click
    TextPoint m_unitEnd;
    DragUnit m_dragUnit = DragUnit::character;
    bool m_pressed = false;
    bool m_dragged = false;
    QPointF m_pressPos;
    QPointF m_lastMouse;
    // The selection was changed with keys while Shift was held: its menu comes when Shift is
    // let go.
    bool m_keySelecting = false;
    // The horizontal place kept while moving up and down by lines.
    std::optional<qreal> m_goalX;
    qint64 m_lastDoubleClick = 0;
    QPointF m_doubleClickPos;
    QTimer* m_autoScroll;
};
