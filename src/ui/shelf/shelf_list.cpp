#include "shelf/shelf_list.h"

#include "l10n/app_localizations.h"
#include "l10n/error_messages.h"
#include "l10n/library_texts.h"
#include "shelf/cover_image.h"
#include "shelf/shelf_metrics.h"
#include "shelf/shelf_parts.h"
#include "theme/palette.h"
#include "theme/theme.h"
#include "widgets/paint.h"
#include "widgets/painted_button.h"

#include <QFontMetrics>
#include <QHash>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

namespace listMetrics = shelf_metrics::list;
namespace tagMetrics = shelf_metrics::stateTag;

QFont listTitleFont() {
    return sorvelFont(TextStyle::titleSmall);
}
QFont listBodyFont() {
    return sorvelFont(TextStyle::bodySmall);
}
QFont listChipFont() {
    return sorvelFont(TextStyle::bodyExtraSmall);
}

int listTitleHeight(const QString& title, int width) {
    const QFontMetrics metrics(listTitleFont());
    const QRect bounds =
        metrics.boundingRect(QRect(0, 0, std::max(1, width), 10000), Qt::TextWordWrap, title);
    return std::min(bounds.height(), metrics.lineSpacing() * listMetrics::titleMaxLines);
}

// The chips wrapped into lines; answers the rectangles relative to the chips' top left. The
// texts' widths may come from a table kept by the caller.
QList<QRect> listChipRects(const QStringList& topics, int width, const QFontMetricsF& metrics,
                           QHash<QString, int>* textWidths = nullptr) {
    QList<QRect> rects;
    int x = 0;
    int y = 0;
    const int height = int(std::ceil(metrics.height())) + 2 * listMetrics::chipPaddingV;
    for (const QString& topic : topics) {
        // The text's fractional width rounded up, and a pixel more, so that eliding to the room
        // inside the padding never cuts a topic that fits.
        int text = textWidths ? textWidths->value(topic, -1) : -1;
        if (text < 0) {
            text = int(std::ceil(metrics.horizontalAdvance(topic))) + 1;
            if (textWidths)
                textWidths->insert(topic, text);
        }
        const int chip = std::min(text + 2 * listMetrics::chipPaddingH, std::max(1, width));
        if (x > 0 && x + chip > width) {
            x = 0;
            y += height + listMetrics::chipSpacing;
        }
        rects.append(QRect(x, y, chip, height));
        x += chip + listMetrics::chipSpacing;
    }
    return rects;
}

QList<QRect> listChipRects(const QStringList& topics, int width) {
    return listChipRects(topics, width, QFontMetricsF(listChipFont()));
}

// The height of a state tag, its shadow included.
int listTagHeight() {
    return QFontMetrics(sorvelFont(TextStyle::titleExtraSmallEmphasized)).height() +
           2 * tagMetrics::paddingV + tagMetrics::shadowRoom;
}

// The heights of rows' contents at one text width, with the fonts measured once: laying out a
// long list asks for thousands.
class ListContentHeights {
public:
    // The titles' widths on one line may come from a table kept across layouts (they do not
    // depend on the width laid out for).
    ListContentHeights(int textWidth, QHash<QString, qreal>& titleWidths)
        : m_textWidth(textWidth), m_titleWidths(titleWidths), m_title(listTitleFont()),
          m_titleF(listTitleFont()), m_chip(listChipFont()),
          m_fixed(listMetrics::titleGap + QFontMetrics(listBodyFont()).lineSpacing() +
                  listMetrics::sourceGap + listTagHeight()) {
        m_oneLine = listTitleHeight(QStringLiteral("Ag"), textWidth);
        // Two lines or more are cut to two: the height of two when it reaches that cut.
        const int twoLines = listTitleHeight(QStringLiteral("Ag Ag"), 1);
        const int cut = m_title.lineSpacing() * listMetrics::titleMaxLines;
        if (twoLines >= cut)
            m_twoLines = cut;
    }

    // The room of an article still on its way: two lines of title and one of topics.
    [[nodiscard]] int reserved() const {
        const int chipLine = int(std::ceil(m_chip.height())) + 2 * listMetrics::chipPaddingV;
        return m_title.lineSpacing() * listMetrics::titleMaxLines + m_fixed +
               listMetrics::topicsGap + chipLine;
    }

    [[nodiscard]] int of(const LocalArticle& article) {
        int height = _title(article.meta.displayTitle()) + m_fixed;
        if (!article.meta.topics.isEmpty()) {
            const QList<QRect> chips =
                listChipRects(article.meta.topics, m_textWidth, m_chip, &m_chipWidths);
            height += listMetrics::topicsGap + chips.last().bottom() + 1;
        }
        return height;
    }

private:
    int _title(const QString& title) {
        // A plain title (Latin letters, no line breaks, no blanks at its ends) is one line when
        // it fits well, and at least two when it does not and breaks between two words; other
        // titles are wrapped to know.
        const bool plain = !title.isEmpty() && !title.front().isSpace() &&
                           !title.back().isSpace() &&
                           std::all_of(title.begin(), title.end(), [](QChar c) {
                               return c.unicode() >= 0x20 && c.unicode() < kPlainEnd &&
                                      (c.unicode() < 0x7f || c.unicode() >= 0xa0);
                           });
        if (plain) {
            // Most titles are far from the edge: the sum of their letters' widths tells at once
            // (kerning moves a line by a few per cent at most). Those near it are measured.
            qreal letters = 0;
            for (const QChar c : title) {
                qreal& width = m_letterWidths[c.unicode()];
                if (width < 0)
                    width = m_titleF.horizontalAdvance(c);
                letters += width;
            }
            if (letters * 1.1 + 4 < m_textWidth)
                return m_oneLine;
            if (m_twoLines && letters * 0.9 - 4 > m_textWidth && _breaksBetweenWords(title))
                return *m_twoLines;
            auto known = m_titleWidths.constFind(title);
            if (known == m_titleWidths.constEnd())
                known = m_titleWidths.insert(title, m_titleF.horizontalAdvance(title));
            const qreal advance = *known;
            if (advance < m_textWidth - 2)
                return m_oneLine;
            if (m_twoLines && advance > m_textWidth + 2 && _breaksBetweenWords(title))
                return *m_twoLines;
        }
        return listTitleHeight(title, m_textWidth);
    }

    // Whether a blank stands between a letter or digit and another.
    static bool _breaksBetweenWords(const QString& title) {
        for (qsizetype i = 1; i + 1 < title.size(); ++i) {
            if (title[i] == QLatin1Char(' ') && title[i - 1].isLetterOrNumber() &&
                title[i + 1].isLetterOrNumber())
                return true;
        }
        return false;
    }

    int m_textWidth;
    QHash<QString, qreal>& m_titleWidths;
    // The widths of the letters of plain titles, none measured yet.
    static constexpr char16_t kPlainEnd = 0x250;
    std::vector<qreal> m_letterWidths = std::vector<qreal>(kPlainEnd, -1);
    QFontMetrics m_title;
    QFontMetricsF m_titleF;
    QFontMetricsF m_chip;
    QHash<QString, int> m_chipWidths;
    int m_fixed;
    int m_oneLine = 0;
    std::optional<int> m_twoLines;
};

// Where the texts of a row start.
int listTextLeft() {
    return listMetrics::sidePadding + listMetrics::coverWidth + listMetrics::coverGap;
}

int listTextWidth(int rowWidth) {
    return std::max(listMetrics::minTextWidth, rowWidth - 2 * listMetrics::sidePadding -
                                                   listMetrics::coverWidth - listMetrics::coverGap -
                                                   listMetrics::moreWidth);
}

// One row; it paints its texts and holds the cover, the check, the tag and the menu.
class ListRow : public PaintedButton {
public:
    ListRow(ShelfList* list, const LocalArticlePtr& article, const AppLocalizations& l10n,
            LocalStore* store)
        : PaintedButton(list), m_article(article), m_l10n(l10n) {
        const QString& id = article->meta.id;
        setObjectName(QStringLiteral("row-") + id);
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleName(article->meta.displayTitle());
        // Decoded in the background: the box shows its plain ground until the picture is ready.
        m_cover = new CoverImage(article, store, true, std::nullopt, this, true);
        m_cover->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_cover->setRadius(listMetrics::coverRadius);
        if (list->inSelectionMode()) {
            m_check = new SelectionCheck(list->isSelected(id), this);
            m_check->setObjectName(QStringLiteral("select-") + id);
        }
        const ArticleActions& actions = list->actions();
        m_tag = articleStateTag(article, actions, l10n, this);
        m_more = new MoreMenu(article, actions, &l10n, this);
        m_progressText = ShelfList::progressText(*article, l10n);
        QPointer<ShelfList> view(list);
        QObject::connect(this, &QAbstractButton::clicked, this, [view, article] {
            if (view)
                view->activate(article);
        });
        new LongPress(this, [view, article] {
            if (view)
                view->longPress(article);
        });
        const bool reacts = list->inSelectionMode() || bool(actions.tapFor(article));
        setCursor(reacts ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }

    [[nodiscard]] std::optional<QString> progressText() const { return m_progressText; }

protected:
    void resizeEvent(QResizeEvent*) override {
        const int padH = listMetrics::sidePadding;
        const int padV = listMetrics::verticalPadding;
        m_cover->setGeometry(padH, padV, listMetrics::coverWidth, listMetrics::coverHeight);
        if (m_check)
            m_check->move(padH + listMetrics::coverWidth - listMetrics::checkInset -
                              m_check->width(),
                          padV + listMetrics::checkInset);
        const int textLeft = listTextLeft();
        const int textWidth = listTextWidth(width());
        const int tagTop = padV + listTitleHeight(m_article->meta.displayTitle(), textWidth) +
                           listMetrics::titleGap + QFontMetrics(listBodyFont()).lineSpacing() +
                           listMetrics::sourceGap;
        if (m_tag)
            m_tag->setGeometry(QRect(QPoint(textLeft, tagTop), m_tag->sizeHint()));
        const QSize more = m_more->sizeHint();
        m_more->setGeometry(width() - padH - more.width() + listMetrics::moreOverhang,
                            (height() - more.height()) / 2, more.width(), more.height());
    }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paint::prepare(painter);
        const SorvelPalette& palette = SorvelPalette::of(this);
        if (isHovered() || isDown())
            painter.fillRect(rect(), paint::stateLayer(palette.ink, isHovered(), isDown(), false));
        if (hasFocus()) {
            const qreal inset = listMetrics::focusRingInset;
            paint::focusRing(painter, QRectF(rect()).adjusted(inset, inset, -inset, -inset),
                             listMetrics::focusRingRadius, palette.accent);
        }
        const int left = listTextLeft();
        const int textWidth = listTextWidth(width());
        int y = listMetrics::verticalPadding;
        // Title: at most two lines, the second one elided.
        painter.setFont(listTitleFont());
        painter.setPen(palette.ink);
        const QFontMetrics title(listTitleFont());
        const int titleHeight = listTitleHeight(m_article->meta.displayTitle(), textWidth);
        _drawTwoLines(painter, QRect(left, y, textWidth, titleHeight),
                      m_article->meta.displayTitle());
        y += titleHeight + listMetrics::titleGap;
        painter.setFont(listBodyFont());
        painter.setPen(palette.inkMuted);
        const QFontMetrics body(listBodyFont());
        painter.drawText(
            QRect(left, y, textWidth, body.lineSpacing()), Qt::AlignLeft,
            body.elidedText(sourceLabel(m_article->meta, m_l10n), Qt::ElideRight, textWidth));
        y += body.lineSpacing() + listMetrics::sourceGap;
        // Progress area beside the tag, as tall as the tag without its shadow.
        const int gap = listMetrics::progressGap;
        const int tagWidth = m_tag ? m_tag->sizeHint().width() + gap : 0;
        const QRect area(left + tagWidth, y, std::max(0, textWidth - tagWidth),
                         listTagHeight() - tagMetrics::shadowRoom);
        if (m_progressText) {
            painter.setPen(palette.inkMuted);
            painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
                             body.elidedText(*m_progressText, Qt::ElideRight, area.width()));
        } else {
            const QString percent = percentLabel(*m_article);
            const int labelWidth = body.horizontalAdvance(QStringLiteral("100%"));
            const qreal barHeight = listMetrics::progressBarHeight;
            const qreal barRadius = barHeight / 2;
            const QRectF bar(area.left(), area.center().y() - listMetrics::progressBarLift,
                             std::max(0, area.width() - labelWidth - gap), barHeight);
            painter.setPen(Qt::NoPen);
            painter.setBrush(palette.outline);
            painter.drawRoundedRect(bar, barRadius, barRadius);
            const double fraction =
                std::clamp(m_article->progress ? m_article->progress->percent : 0.0, 0.0, 1.0);
            painter.setBrush(palette.stateColor(m_article->effectiveReadingState()));
            painter.drawRoundedRect(
                QRectF(bar.left(), bar.top(), bar.width() * fraction, barHeight), barRadius,
                barRadius);
            painter.setPen(palette.inkMuted);
            painter.drawText(QRectF(bar.right() + gap, area.top(), labelWidth, area.height()),
                             Qt::AlignLeft | Qt::AlignVCenter, percent);
        }
        y += listTagHeight();
        if (!m_article->meta.topics.isEmpty()) {
            y += listMetrics::topicsGap;
            painter.setFont(listChipFont());
            const QList<QRect> chips = listChipRects(m_article->meta.topics, textWidth);
            for (qsizetype i = 0; i < chips.size(); ++i) {
                const QRect chip = chips[i].translated(left, y);
                const QColor color = palette.topicColor(m_article->meta.topics[i]);
                painter.setPen(Qt::NoPen);
                painter.setBrush(withOpacity(color, listMetrics::chipOpacity));
                painter.drawRoundedRect(chip, chip.height() / 2.0, chip.height() / 2.0);
                painter.setPen(color);
                const int padding = listMetrics::chipPaddingH;
                painter.drawText(chip.adjusted(padding, 0, -padding, 0), Qt::AlignCenter,
                                 QFontMetrics(listChipFont())
                                     .elidedText(m_article->meta.topics[i], Qt::ElideRight,
                                                 chip.width() - 2 * padding));
            }
        }
    }

protected:
    // A right click or the menu key on the row opens its menu at the pointer (or mid-row).
    void contextMenuEvent(QContextMenuEvent* event) override {
        event->accept();
        const QPoint at =
            event->reason() == QContextMenuEvent::Mouse ? event->pos() : rect().center();
        m_more->openAt(mapTo(window(), at));
    }

private:
    void _drawTwoLines(QPainter& painter, const QRect& box, const QString& text) {
        const QFontMetrics metrics(painter.font());
        if (metrics.horizontalAdvance(text) <= box.width()) {
            painter.drawText(box, Qt::AlignLeft | Qt::AlignTop, text);
            return;
        }
        // Break the first line at a word, elide the rest into the second.
        int cut = int(text.size());
        while (cut > 0 && metrics.horizontalAdvance(text.left(cut)) > box.width())
            cut = int(text.lastIndexOf(QLatin1Char(' '), cut - 1));
        if (cut <= 0) {
            cut = 1;
            while (cut < text.size() &&
                   metrics.horizontalAdvance(text.left(cut + 1)) <= box.width())
                ++cut;
        }
        painter.drawText(QRect(box.left(), box.top(), box.width(), metrics.lineSpacing()),
                         Qt::AlignLeft, text.left(cut));
        painter.drawText(QRect(box.left(), box.top() + metrics.lineSpacing(), box.width(),
                               metrics.lineSpacing()),
                         Qt::AlignLeft,
                         metrics.elidedText(text.mid(cut).trimmed(), Qt::ElideRight, box.width()));
    }

    LocalArticlePtr m_article;
    const AppLocalizations& m_l10n;
    CoverImage* m_cover;
    SelectionCheck* m_check = nullptr;
    StateTag* m_tag = nullptr;
    MoreMenu* m_more;
    std::optional<QString> m_progressText;
};

} // namespace

ShelfList::ShelfList(const AppLocalizations* l10n, LocalStore* store, QWidget* parent)
    : LazyShelfView(l10n, store, parent) {
    setObjectName(QStringLiteral("shelf-list"));
}

std::optional<QString> ShelfList::progressText(const LocalArticle& article,
                                               const AppLocalizations& l10n) {
    switch (article.meta.status) {
    case ArticleStatus::queued:
        return l10n.libraryTexts().statusQueued();
    case ArticleStatus::converting:
        return l10n.libraryTexts().statusConverting();
    case ArticleStatus::error:
        return l10n.libraryTexts().statusErrorMessage(
            errorTextOf(l10n, article.meta.errorCode, article.meta.error)
                .value_or(l10n.libraryTexts().unknownError()));
    case ArticleStatus::ready:
        if (article.isDownloaded())
            return std::nullopt;
        return l10n.libraryTexts().statusDownloading();
    }
    return std::nullopt;
}

int ShelfList::layoutItems(int width, QList<QRect>& rects) const {
    const int textWidth = listTextWidth(width);
    // The heights found before are kept for a few widths, by what they depend on: a list laid
    // out again (after any change of the library) measures only what it did not see.
    if (!m_contentHeights.contains(textWidth) && m_contentHeights.size() >= 3)
        m_contentHeights.clear();
    QHash<QString, int>& known = m_contentHeights[textWidth];
    if (known.size() > 2 * itemCount() + 100)
        known.clear();
    if (m_titleWidths.size() > 2 * itemCount() + 100)
        m_titleWidths.clear();
    if (!m_heldHeights.contains(textWidth) && m_heldHeights.size() >= 3)
        m_heldHeights.clear();
    QHash<QString, int>& held = m_heldHeights[textWidth];
    if (held.size() > 2 * itemCount() + 100)
        held.clear();
    std::optional<ListContentHeights> heights;
    std::optional<int> reserved;
    int y = 0;
    rects.reserve(itemCount());
    for (const LocalArticlePtr& article : articles()) {
        const QString key =
            article->meta.displayTitle() + QChar(0x1f) + article->meta.topics.join(QChar(0x1e));
        auto found = known.constFind(key);
        if (found == known.constEnd()) {
            if (!heights)
                heights.emplace(textWidth, m_titleWidths);
            found = known.insert(key, heights->of(*article));
        }
        int content = std::max(listMetrics::coverHeight, *found);
        // Title and topics arrive with the conversion: the room is kept for them before.
        if (!article->isDownloaded() || article->meta.status != ArticleStatus::ready) {
            if (!reserved) {
                if (!heights)
                    heights.emplace(textWidth, m_titleWidths);
                reserved = heights->reserved();
            }
            content = std::max(content, *reserved);
        }
        int& tallest = held[article->meta.id];
        tallest = std::max(tallest, content);
        content = tallest;
        const int height = content + 2 * listMetrics::verticalPadding;
        rects.append(QRect(0, y, width, height));
        y += height + listMetrics::dividerHeight;
    }
    return std::max(0, y - listMetrics::dividerHeight);
}

QWidget* ShelfList::makeItem(int index) {
    return new ListRow(this, articles()[std::size_t(index)], *l10n(), store());
}

void ShelfList::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const SorvelPalette& palette = SorvelPalette::of(this);
    const QRect clip = event->rect();
    for (int i = 0; i + 1 < itemCount(); ++i) {
        const QRect row = itemRect(i);
        if (row.bottom() + 1 < clip.top() || row.bottom() > clip.bottom() + 1)
            continue;
        painter.fillRect(QRect(listMetrics::dividerInset, row.bottom() + 1,
                               width() - 2 * listMetrics::dividerInset, listMetrics::dividerHeight),
                         palette.outline);
    }
}
