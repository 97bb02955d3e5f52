/*
 * Three Label variants for the account forms work on their own, sharing only the Label base. The
 * error line keeps its height while hidden and shows only when it holds text. The one-line label
 * draws its own text, cut with an ellipsis to its width, instead of growing. The link sentence is
 * built from pieces, and the linked ones become anchors coloured with the palette's accentInk.
 * That HTML is rebuilt whenever the widget's palette changes.
 */
#include "account/account_text.h"

#include "theme/palette.h"

#include "widgets/paint.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

// AccountErrorText

AccountErrorText::AccountErrorText(QWidget* parent)
    : Label({}, TextStyle::bodyMedium, ColorRole::error, parent) {
    setObjectName(QStringLiteral("AccountError"));
    // The form keeps a line for the message, so that it does not jump when one appears.
    QSizePolicy policy = sizePolicy();
    // Keeping the size while hidden, plus a minimum height of one font line, reserves the row's
    // space, so setError() switching visibility never shifts the widgets below.
    policy.setRetainSizeWhenHidden(true);
    setSizePolicy(policy);
    setMinimumHeight(QFontMetrics(font()).height());
    hide();
}

void AccountErrorText::setError(const QString& text) {
    setText(text);
    // Clearing with an empty string hides the line, but by the size policy above its height stays
    // taken.
    setVisible(!text.isEmpty());
}

// AccountElidedLabel

AccountElidedLabel::AccountElidedLabel(TextStyle style, ColorRole role, QWidget* parent)
    : Label({}, style, role, parent) {
    setWordWrap(false);
    // The Ignored horizontal policy lets the layout shrink the label below its text width; the
    // text is then cut in paintEvent instead of widening the column.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QSize AccountElidedLabel::minimumSizeHint() const {
    // Width zero lets layouts squeeze it entirely; the height stays that of the base label.
    return {0, Label::minimumSizeHint().height()};
}

void AccountElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint::prepare(painter);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    const QRect box = contentsRect();
    // The label's own alignment is kept and TextSingleLine forces one line; paint::elided fits the
    // text to the contents width, so Label's normal painting is replaced here.
    painter.drawText(box, int(alignment()) | Qt::TextSingleLine,
                     paint::elided(painter, text(), box.width()));
}

// AccountLinkText

AccountLinkText::AccountLinkText(ColorRole role, QWidget* parent)
    : Label({}, TextStyle::bodyMedium, role, parent) {
    setTextFormat(Qt::RichText);
    setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // Qt opens nothing itself; activating a link only emits linkActivated with the piece's link
    // string as its key.
    setOpenExternalLinks(false);
}

void AccountLinkText::setPieces(const QList<Piece>& pieces) {
    m_pieces = pieces;
    _render();
}

QString AccountLinkText::plainText() const {
    QString text;
    for (const auto& piece : m_pieces)
        text += piece.text;
    return text;
}

void AccountLinkText::changeEvent(QEvent* event) {
    Label::changeEvent(event);
    // The colour is baked into the HTML, so a palette change must rebuild it; m_rendering stops a
    // rebuild from starting while _render is already running.
    if (!m_rendering && event->type() == QEvent::PaletteChange)
        _render();
}

void AccountLinkText::_render() {
    m_rendering = true;
    // accentInk is resolved now and written in as a hex colour, so it does not update by itself.
    const QString link = SorvelPalette::of(this).accentInk.name(QColor::HexRgb);
    QString html;
    for (const auto& piece : m_pieces) {
        // Text and link keys are both HTML-escaped, so a piece such as "a<b" shows literally (as
        // "a&lt;b" in the markup) and cannot break the anchor.
        const QString text = piece.text.toHtmlEscaped();
        if (piece.link.isEmpty()) {
            html += text;
        } else {
            html += QStringLiteral("<a href=\"%1\" style=\"color:%2; text-decoration:none; "
                                   "font-weight:700\">%3</a>")
                        .arg(piece.link.toHtmlEscaped(), link, text);
        }
    }
    setText(html);
    m_rendering = false;
}
