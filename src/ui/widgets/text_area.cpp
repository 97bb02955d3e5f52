/*
 * A multi-line text field: a borderless QPlainTextEdit child sits inside a box that this widget
 * paints, together with the label and the supporting text. The box height follows the content.
 * _visibleLines counts laid-out lines clamped to the minimum and maximum; _boxHeight turns that
 * into pixels; sizeHint adds the supporting line. Text changes and resizes call updateGeometry and
 * _layout, so the parent layout and the editor follow. A palette change copies the theme colours
 * into the editor.
 */
#include "widgets/text_area.h"

#include "theme/palette.h"
#include "theme/theme.h"
#include "theme/tokens.h"
#include "widgets/paint.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextLayout>

namespace {

// Vertical parts of the box: 8 top, 18 label, the text lines, 10 bottom and 2 more in _boxHeight.
// Supporting text sits 4 below the box in a 16 px line.
constexpr int _textAreaPadding = 16;
constexpr int _textAreaTop = 8;
constexpr int _textAreaLabelHeight = 18;
constexpr int _textAreaBottom = 10;
constexpr int _textAreaSupportingGap = 4;
constexpr int _textAreaSupportingHeight = 16;

} // namespace

TextArea::TextArea(const QString& label, QWidget* parent)
    : QWidget(parent), m_edit(new QPlainTextEdit(this)), m_label(label) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Focusing the TextArea focuses the editor, and the event filter repaints the border on its
    // focus changes.
    setFocusProxy(m_edit);
    m_edit->setFrameShape(QFrame::NoFrame);
    m_edit->setFont(interFont(16));
    // Tab moves to the next widget instead of inserting a tab character.
    m_edit->setTabChangesFocus(true);
    m_edit->setAccessibleName(label);
    // The editor and its viewport draw no background, so the painted box shows through.
    m_edit->viewport()->setAutoFillBackground(false);
    m_edit->setAutoFillBackground(false);
    // A zero document margin keeps the text aligned with the label at the side padding.
    m_edit->document()->setDocumentMargin(0);
    m_edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_edit->installEventFilter(this);
    connect(m_edit, &QPlainTextEdit::textChanged, this, [this] {
        // Typing can change the line count, so the size hint and the editor geometry are refreshed
        // before textChanged is forwarded.
        updateGeometry();
        _layout();
        Q_EMIT textChanged();
    });
}

QString TextArea::text() const {
    return m_edit->toPlainText();
}

void TextArea::setText(const QString& text) {
    m_edit->setPlainText(text);
}

void TextArea::setLabel(const QString& label) {
    m_label = label;
    m_edit->setAccessibleName(label);
    _layout();
    update();
}

void TextArea::setHint(const QString& hint) {
    m_edit->setPlaceholderText(hint);
}

void TextArea::setLines(int minimum, int maximum) {
    // Both bounds are kept valid: setLines(0, 0) gives 1..1 and setLines(3, 2) gives 3..3.
    m_minLines = std::max(1, minimum);
    m_maxLines = std::max(m_minLines, maximum);
    updateGeometry();
    _layout();
}

void TextArea::setError(bool error) {
    m_error = error;
    update();
}

void TextArea::setSupportingText(const QString& text) {
    m_supporting = text;
    updateGeometry();
    update();
}

int TextArea::_visibleLines() const {
    int lines = 0;
    for (QTextBlock block = m_edit->document()->begin(); block.isValid(); block = block.next())
        lines +=
            block.layout() && block.layout()->lineCount() > 0 ? block.layout()->lineCount() : 1;
    return std::clamp(lines, m_minLines, m_maxLines);
}

int TextArea::_boxHeight() const {
    const qreal line = QFontMetricsF(m_edit->font()).lineSpacing();
    const int label = m_label.isEmpty() ? 0 : _textAreaLabelHeight;
    // Example with a label and a line spacing of 20: 3 lines give 8 + 18 + 60 + 10 + 2 = 98.
    return _textAreaTop + label + qCeil(_visibleLines() * line) + _textAreaBottom + 2;
}

QSize TextArea::sizeHint() const {
    const int extra =
        m_supporting.isEmpty() ? 0 : _textAreaSupportingGap + _textAreaSupportingHeight;
    return {280, _boxHeight() + extra};
}

QSize TextArea::minimumSizeHint() const {
    // The minimum keeps the full content height and gives up only width.
    return {120, sizeHint().height()};
}

void TextArea::_layout() {
    // Without a label the editor starts 4 px below the top margin. Its height is derived from
    // _boxHeight, so it grows with the visible lines up to the maximum.
    const int label = m_label.isEmpty() ? 4 : _textAreaLabelHeight;
    m_edit->setGeometry(_textAreaPadding, _textAreaTop + label, width() - 2 * _textAreaPadding + 8,
                        _boxHeight() - _textAreaTop - label - _textAreaBottom + 4);
    update();
}

void TextArea::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _layout();
    // Wrapping changes with the width, and with it the number of lines.
    updateGeometry();
}

bool TextArea::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_edit &&
        (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        update();
    return QWidget::eventFilter(watched, event);
}

void TextArea::changeEvent(QEvent* event) {
    // Palette changes re-apply the theme colours to the editor: a transparent base, ink text,
    // muted placeholder and an accent selection.
    if (event->type() == QEvent::PaletteChange) {
        const SorvelPalette& p = SorvelPalette::of(this);
        QPalette palette = m_edit->palette();
        palette.setColor(QPalette::Base, Qt::transparent);
        palette.setColor(QPalette::Text, p.ink);
        palette.setColor(QPalette::PlaceholderText, p.inkMuted);
        palette.setColor(QPalette::Highlight, withOpacity(p.accent, tokens::opacity::selection));
        palette.setColor(QPalette::HighlightedText, p.ink);
        m_edit->setPalette(palette);
    }
    QWidget::changeEvent(event);
}

void TextArea::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    paint::prepare(painter);
    painter.setClipRegion(event->region());
    const SorvelPalette& p = SorvelPalette::of(this);
    if (!isEnabled())
        painter.setOpacity(tokens::opacity::disabledContent);
    // The box covers only _boxHeight; the supporting line is drawn below it, in the extra height
    // that sizeHint requests.
    const QRectF box(0, 0, width(), _boxHeight());
    painter.fillPath(paint::rounded(box, tokens::radius::input), p.surfaceMuted);
    qreal pen = tokens::stroke::hairline;
    QColor border = p.outline;
    // Error takes precedence over focus; both draw the thicker focused stroke.
    if (m_error) {
        pen = tokens::stroke::focused;
        border = p.error();
    } else if (m_edit->hasFocus()) {
        pen = tokens::stroke::focused;
        border = p.accent;
    }
    painter.setPen(QPen(border, pen));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(paint::rounded(paint::strokeRect(box, pen), tokens::radius::input));
    if (!m_label.isEmpty()) {
        painter.setFont(interFont(12, QFont::Medium));
        painter.setPen(m_error ? p.error() : p.inkMuted);
        const QRectF labelRect(_textAreaPadding, _textAreaTop, width() - 2 * _textAreaPadding,
                               _textAreaLabelHeight - 2);
        painter.drawText(labelRect, Qt::AlignLeft | Qt::AlignVCenter,
                         paint::elided(painter, m_label, labelRect.width()));
    }
    if (!m_supporting.isEmpty()) {
        painter.setFont(interFont(12));
        painter.setPen(m_error ? p.error() : p.inkMuted);
        // Placed 4 px below the box, in the same error or muted colour as the label.
        const QRectF line(_textAreaPadding, box.bottom() + _textAreaSupportingGap,
                          width() - 2 * _textAreaPadding, _textAreaSupportingHeight);
        painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter,
                         paint::elided(painter, m_supporting, line.width()));
    }
}
