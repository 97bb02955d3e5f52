/*
 * Builds the small widgets of the annotation screens: a pill with a citation style's label, a
 * quoted passage box, an excerpt card, a selectable work tile and a round-marked choice row. Each
 * constructor lays out its children from the given data, and each paintEvent draws the background
 * from the widget's palette, so selection or emphasis is fixed when the widget is made and only
 * read when painting. WorkTile and OptionRow are painted buttons whose children ignore the mouse
 * so that presses reach the button itself. ExcerptCard catches taps on its comment through an
 * event filter.
 */
#include "annotations/annotation_parts.h"

#include "theme/palette.h"
#include "theme/theme.h"
#include "widgets/clamped_text.h"
#include "widgets/icon.h"
#include "widgets/label.h"
#include "widgets/paint.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// Sizes of the annotation cards, in logical pixels.
namespace partsMetrics {
// The corner radius of excerpt cards, work tiles, option rows and their hover fills and focus
// rings; quoteRadius rounds only the quote box.
constexpr qreal cardRadius = 12;
constexpr qreal quoteRadius = 4;
// The width of the quote box's left bar, which QuoteBox adds to its 12-pixel left margin so the
// text starts clear of the bar.
constexpr int quoteBar = 3;
// The share of the tint colour that _tinted mixes into the surface.
constexpr qreal tint = 0.12;
// optionMark is the side of the square that holds an option row's round mark; optionCheck is the
// side of the check icon drawn inside it.
constexpr int optionMark = 20;
constexpr int optionCheck = 14;
} // namespace partsMetrics

// Wraps the text in typographic double quotes; an empty text gives just the two marks.
QString _quoted(const QString& text) {
    return QStringLiteral("“") + text + QStringLiteral("”");
}

// The colour of a tinted card: `tint` laid over `surface` at 12 %.
QColor _tinted(const SorvelPalette& palette, const QColor& tint) {
    // The tint is rebuilt from its red, green and blue only, so its alpha is dropped and a
    // translucent tint mixes in as opaque.
    return lerpColor(palette.surface, QColor(tint.red(), tint.green(), tint.blue()),
                     partsMetrics::tint);
}

} // namespace

QString citationStyleLabel(CitationStyle style) {
    // Upper-cases the text that toWire gives for the style.
    return toWire(style).toString().toUpper();
}

// FormatTag

FormatTag::FormatTag(CitationStyle style, QWidget* parent)
    : Tag(citationStyleLabel(style), ColorRole::tertiarySoft, ColorRole::tertiary, parent) {
    setObjectName(QStringLiteral("format-tag"));
    setTextFont(interFont(11, QFont::DemiBold));
    setPadding(8, 2);
}

// QuoteBox

QuoteBox::QuoteBox(const QString& text, const QString& citation,
                   const std::optional<QString>& translated, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("quote-box"));
    auto* column = new QVBoxLayout(this);
    // The left margin is the 12-pixel inset plus the 3-pixel bar, 15 in all, so the quote never
    // overlaps the bar that paintEvent paints.
    column->setContentsMargins(12 + partsMetrics::quoteBar, 10, 10, 10);
    column->setSpacing(0);
    auto* quote = new ClampedText(_quoted(text), readerFont(QStringLiteral("Literata"), 15),
                                  ColorRole::ink, this);
    quote->setObjectName(QStringLiteral("quote-text"));
    quote->setLineHeight(1.45);
    quote->setMaximumLines(6);
    column->addWidget(quote);
    // The translation and its 4-pixel gap appear only when a translated text is given; without
    // one, the citation follows the quote after 6 pixels.
    if (translated) {
        column->addSpacing(4);
        QFont italic = readerFont(QStringLiteral("Literata"), 13);
        italic.setItalic(true);
        auto* other = new ClampedText(*translated, italic, ColorRole::inkMuted, this);
        other->setObjectName(QStringLiteral("quote-translated"));
        other->setLineHeight(1.4);
        other->setMaximumLines(6);
        column->addWidget(other);
    }
    column->addSpacing(6);
    auto* cite = new Label(citation, TextStyle::bodySmall, ColorRole::inkMuted, this);
    cite->setObjectName(QStringLiteral("quote-citation"));
    column->addWidget(cite);
}

void QuoteBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint::prepare(painter);
    const SorvelPalette& palette = SorvelPalette::of(this);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), partsMetrics::quoteRadius, partsMetrics::quoteRadius);
    // Clipping to the rounded rectangle first gives both fills the 4-pixel rounded corners;
    // fillRect alone would paint square corners, the bar's left ones included.
    painter.setClipPath(box);
    painter.fillRect(rect(), palette.surfaceMuted);
    painter.fillRect(QRect(0, 0, partsMetrics::quoteBar, height()), palette.accent);
}

// ExcerptCard

ExcerptCard::ExcerptCard(const Excerpt& excerpt, const QString& citation, Options options,
                         QWidget* parent)
    : QWidget(parent), m_emphasised(options.emphasised),
      m_onCommentTap(std::move(options.onCommentTap)) {
    setObjectName(QStringLiteral("excerpt-") + excerpt.id);
    const bool compact = options.compact;
    auto* column = new QVBoxLayout(this);
    // Compact cards use even 10-pixel margins; full cards leave 14 on the left, 12 on top, 6 on
    // the right and 8 at the bottom.
    if (compact)
        column->setContentsMargins(10, 10, 10, 10);
    else
        column->setContentsMargins(14, 12, 6, 8);
    column->setSpacing(0);
    // Unlike in QuoteBox, the excerpt text has no line limit; compact mode only shrinks its font
    // from 15 to 13.
    auto* text = new ClampedText(_quoted(excerpt.text),
                                 readerFont(QStringLiteral("Literata"), compact ? 13 : 15),
                                 ColorRole::ink, this);
    text->setObjectName(QStringLiteral("excerpt-text"));
    text->setLineHeight(1.45);
    column->addWidget(text);
    column->addSpacing(compact ? 4 : 6);
    QString line = citation;
    // With a title, the line reads citation, middle dot, title, and the whole line is clamped to
    // two lines below.
    if (options.title)
        line += QStringLiteral(" · ") + *options.title;
    auto* cite = new ClampedText(line, compact ? interFont(11) : sorvelFont(TextStyle::bodySmall),
                                 ColorRole::inkMuted, this);
    cite->setObjectName(QStringLiteral("excerpt-citation"));
    cite->setMaximumLines(2);
    column->addWidget(cite);
    // m_comment is set whether or not the comment is tappable; the filter and the pointing cursor
    // are added only when a callback was given, so without one a tap does nothing.
    if (excerpt.comment) {
        column->addSpacing(4);
        QFont italic = interFont(compact ? 11 : 12);
        italic.setItalic(true);
        auto* comment = new ClampedText(*excerpt.comment, italic, ColorRole::accentInk, this);
        comment->setObjectName(QStringLiteral("excerpt-comment"));
        if (m_onCommentTap) {
            comment->setCursor(Qt::PointingHandCursor);
            comment->installEventFilter(this);
        }
        m_comment = comment;
        column->addWidget(comment);
    }
    if (!options.actions.isEmpty()) {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        for (QWidget* action : std::as_const(options.actions))
            row->addWidget(action, 0, Qt::AlignVCenter);
        row->addStretch(1);
        column->addLayout(row);
    }
}

bool ExcerptCard::eventFilter(QObject* watched, QEvent* event) {
    // Only a left-button release on the comment calls the callback, and that event is consumed;
    // presses and every other event go on to the default handling.
    if (watched == m_comment && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && m_onCommentTap) {
        m_onCommentTap();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void ExcerptCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint::prepare(painter);
    const SorvelPalette& palette = SorvelPalette::of(this);
    // Insetting by half a pixel puts the 1-pixel border on pixel centres inside the widget, so it
    // is drawn sharp and not cut at the edges.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(m_emphasised ? palette.success : palette.outline, 1));
    painter.setBrush(m_emphasised ? _tinted(palette, palette.success) : palette.surface);
    painter.drawRoundedRect(box, partsMetrics::cardRadius, partsMetrics::cardRadius);
}

// WorkTile

WorkTile::WorkTile(const Work& work, const QString& subtitle, bool selected, QWidget* parent)
    : PaintedButton(parent), m_selected(selected) {
    setObjectName(QStringLiteral("work-") + work.id);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(work.name);
    auto* column = new QVBoxLayout(this);
    // Each margin is the card's inner padding plus the card's inset from paintEvent, 14 + 12 = 26
    // at the sides and 12 + 4 = 16 at top and bottom, so the content stays inside the drawn card.
    column->setContentsMargins(14 + 12, 12 + 4, 14 + 12, 12 + 4);
    column->setSpacing(4);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* name = new Label(work.name, TextStyle::titleSmall, ColorRole::ink, this);
    name->setObjectName(QStringLiteral("work-name"));
    name->setTextFont(interFont(15, QFont::DemiBold));
    // The name, tag and subtitle ignore the mouse so presses and hovers land on the tile, which is
    // the button.
    name->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(name, 1);
    auto* tag = new FormatTag(work.style, this);
    tag->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(tag, 0, Qt::AlignVCenter);
    column->addLayout(row);
    auto* sub = new Label(subtitle, TextStyle::bodySmall, ColorRole::inkMuted, this);
    sub->setObjectName(QStringLiteral("work-subtitle"));
    sub->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(sub);
}

QSize WorkTile::sizeHint() const {
    // The layout's hint already includes the margins; 280 by 72 is used only when the tile has no
    // layout.
    return layout() ? layout()->sizeHint() : QSize(280, 72);
}

void WorkTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint::prepare(painter);
    const SorvelPalette& palette = SorvelPalette::of(this);
    // The card sits 12 pixels in from the sides and 4 from the top and bottom.
    const QRectF card = QRectF(rect()).adjusted(12.5, 4.5, -12.5, -4.5);
    painter.setPen(QPen(m_selected ? palette.accent : palette.outline, 1));
    QColor fill = m_selected ? _tinted(palette, palette.accent) : palette.surface;
    // Pressing moves the fill 10 % towards ink and hovering 5 %, on top of the selected tint when
    // there is one.
    if (isDown() || isHovered())
        fill = lerpColor(fill, palette.ink, isDown() ? 0.10 : 0.05);
    painter.setBrush(fill);
    painter.drawRoundedRect(card, partsMetrics::cardRadius, partsMetrics::cardRadius);
    if (hasVisibleFocus())
        paint::focusRing(painter, card, partsMetrics::cardRadius, palette.accent);
}

// OptionRow

OptionRow::OptionRow(bool selected, QWidget* content, QWidget* parent)
    : PaintedButton(parent), m_selected(selected) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Not checkable: the selected look comes only from m_selected, fixed at construction, so a
    // click never toggles it.
    setCheckable(false);
    auto* row = new QHBoxLayout(this);
    // The left margin reserves the 20-pixel mark plus a 12-pixel gap, 32 in all; the mark is
    // painted, not a child widget.
    row->setContentsMargins(partsMetrics::optionMark + 12, 10, 0, 10);
    row->setSpacing(0);
    content->setParent(this);
    content->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(content, 1);
}

void OptionRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint::prepare(painter);
    const SorvelPalette& palette = SorvelPalette::of(this);
    if (isDown() || isHovered()) {
        painter.setPen(Qt::NoPen);
        // Unlike in WorkTile, hover and press feedback is a translucent ink layer over the whole
        // row, drawn before the mark.
        painter.setBrush(withOpacity(palette.ink, isDown() ? 0.10 : 0.05));
        painter.drawRoundedRect(QRectF(rect()), partsMetrics::cardRadius, partsMetrics::cardRadius);
    }
    const qreal size = partsMetrics::optionMark;
    // An 18-pixel circle inset by one pixel in the 20-pixel square, so the 2-pixel pen stays
    // inside it, centred vertically: in a row 44 high, y = (44 − 20) / 2 + 1 = 13, so the circle
    // spans 13 to 31 with its centre at 22.
    const QRectF mark(1, (height() - size) / 2.0 + 1, size - 2, size - 2);
    painter.setPen(QPen(m_selected ? palette.accent : palette.outline, 2));
    painter.setBrush(m_selected ? palette.accent : Qt::transparent);
    painter.drawEllipse(mark);
    if (m_selected) {
        const qreal check = partsMetrics::optionCheck;
        Icon("check").paint(
            painter,
            QRectF(mark.center().x() - check / 2, mark.center().y() - check / 2, check, check),
            palette.onAccent);
    }
    if (hasVisibleFocus())
        paint::focusRing(painter, QRectF(rect()), partsMetrics::cardRadius, palette.accent);
}
