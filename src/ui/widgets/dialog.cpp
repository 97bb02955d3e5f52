/*
 * Builds two modal overlays on ModalOverlay: a centred Dialog and a BottomSheet that docks to the
 * bottom edge or, on wide windows, shows as a dialog. Each fills its panel's content layout with
 * its parts in a fixed order, and every setter changes that layout and then calls relayout so the
 * panel is placed again. Action buttons and option rows answer the overlay through finish with
 * their value; the static confirm and pick coroutines open an overlay and await that answer.
 * DragHandle forwards vertical drags to the sheet's private _drag and _release.
 */
#include "widgets/dialog.h"

#include "theme/palette.h"
#include "theme/theme.h"
#include "theme/tokens.h"
#include "widgets/label.h"
#include "widgets/list_tile.h"
#include "widgets/paint.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

constexpr int _dialogEdge = 24; // the space kept between a dialog and the window's edges

// Labels start hidden; the setters show them once they get non-empty text.
Label* _dialogLabel(TextStyle style, ColorRole role, QWidget* parent) {
    auto* label = new Label({}, style, role, parent);
    label->hide();
    return label;
}

// A widget without height-for-width returns a non-positive value here, so its size hint's height
// is used instead.
int _dialogPanelHeight(QWidget* panel, int width) {
    const int forWidth = panel->heightForWidth(width);
    return forWidth > 0 ? forWidth : panel->sizeHint().height();
}

} // namespace

// Dialog

Dialog::Dialog(QWidget* context)
    : ModalOverlay(context, tokens::opacity::scrim, Transition::fade), m_header(new QWidget),
      m_title(_dialogLabel(TextStyle::headlineSmall, ColorRole::ink, m_header)),
      m_message(_dialogLabel(TextStyle::bodyMedium, ColorRole::inkMuted, nullptr)),
      m_actions(new QWidget), m_actionsLayout(new QHBoxLayout(m_actions)),
      m_maxWidth(tokens::size::dialogMaxWidth) {
    panel()->setRadius(tokens::radius::dialog);
    auto* layout = panel()->contentLayout();
    // The bottom margin is 4 less than the others: 20 px under the actions against 24 px
    // elsewhere.
    layout->setContentsMargins(_dialogEdge, _dialogEdge, _dialogEdge, _dialogEdge - 4);
    auto* header = new QHBoxLayout(m_header);
    header->setContentsMargins(0, 0, 0, 0);
    header->addWidget(m_title, 1);
    // Header and actions stay hidden until a title, close button or action is added.
    m_header->hide();
    layout->addWidget(m_header);
    layout->addWidget(m_message);
    m_actionsLayout->setContentsMargins(0, 20, 0, 0);
    m_actionsLayout->setSpacing(8);
    // The leading stretch pushes every action added later to the end of the row.
    m_actionsLayout->addStretch(1);
    m_actions->hide();
    layout->addWidget(m_actions);
}

void Dialog::setTitle(const QString& title) {
    m_title->setText(title);
    m_title->setVisible(!title.isEmpty());
    // A close button keeps the header visible even when the title is empty.
    m_header->setVisible(!title.isEmpty() || m_close);
    // Any call, even with an empty title, sets 16 px spacing between the panel's parts.
    panel()->contentLayout()->setSpacing(16);
    relayout();
}

void Dialog::setMessage(const QString& message) {
    m_message->setText(message);
    m_message->setVisible(!message.isEmpty());
    relayout();
}

void Dialog::setContent(QWidget* content) {
    // The previous content is deleted later, once control returns to the event loop.
    if (m_content)
        m_content->deleteLater();
    m_content = content;
    // Inserted just before the actions row, so it stays below the message and above the actions.
    if (content)
        panel()->contentLayout()->insertWidget(panel()->contentLayout()->indexOf(m_actions),
                                               content);
    relayout();
}

Button* Dialog::addAction(ButtonStyle style, const QString& text, const QVariant& value) {
    auto* button = new Button(style, text, m_actions);
    m_actionsLayout->addWidget(button);
    m_actions->show();
    // The value is captured by copy, so each button answers with its own value.
    connect(button, &QAbstractButton::clicked, this, [this, value] { finish(value); });
    relayout();
    return button;
}

IconButton* Dialog::setCloseButton(const QString& tooltip) {
    if (!m_close) {
        m_close = new IconButton(Icon("close"), tooltip, m_header);
        static_cast<QHBoxLayout*>(m_header->layout())->addWidget(m_close, 0, Qt::AlignTop);
        connect(m_close, &QAbstractButton::clicked, this, &ModalOverlay::dismiss);
        m_header->layout()->setContentsMargins(0, 0, -12, 0);
    }
    // Later calls only show the header and return the existing button; their tooltip is not
    // applied.
    m_header->show();
    relayout();
    return m_close;
}

void Dialog::setMaximumPanelWidth(int width) {
    m_maxWidth = width;
    relayout();
}

void Dialog::setPadding(int padding) {
    panel()->contentLayout()->setContentsMargins(padding, padding, padding, padding);
    relayout();
}

QRect Dialog::panelGeometry() const {
    // Width is the preferred width raised to the dialog minimum, then capped by the maximum and by
    // the window less 24 px per side; in a 360 px window, available is 312, so a panel preferring
    // 400 gets 312.
    const int available = std::max(0, width() - 2 * _dialogEdge);
    const int preferred = std::max(tokens::size::dialogMinWidth, panel()->sizeHint().width());
    const int w = std::min({preferred, m_maxWidth, available});
    // The height is the panel's height for that width, capped the same way, and the rect is
    // centred.
    const int h = std::min(_dialogPanelHeight(panel(), w), std::max(0, height() - 2 * _dialogEdge));
    return {(width() - w) / 2, (height() - h) / 2, w, h};
}

QCoro::Task<bool> Dialog::confirm(QWidget* context, QString title, QString message,
                                  QString cancelText, QString confirmText) {
    auto* dialog = new Dialog(context);
    dialog->setTitle(title);
    dialog->setMessage(message);
    // Cancel is added first so it sits before the filled confirm button in the row.
    dialog->addAction(ButtonStyle::text, cancelText, false);
    dialog->addAction(ButtonStyle::filled, confirmText, true);
    dialog->setMaximumPanelWidth(400);
    dialog->open();
    const std::optional<bool> answer = co_await overlayResult<bool>(dialog);
    // A dismissal yields no value, which reads as false.
    co_return answer.value_or(false);
}

// BottomSheet

namespace dialog_detail {

class DragHandle : public QWidget {
public:
    explicit DragHandle(BottomSheet* sheet) : QWidget(nullptr), m_sheet(sheet) {
        // 11 px above and below the bar enlarge the area that can be grabbed.
        setFixedHeight(tokens::size::dragHandleHeight + 2 * 11);
        setCursor(Qt::OpenHandCursor);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        paint::prepare(painter);
        painter.setClipRegion(event->region());
        const QRectF bar(width() / 2.0 - tokens::size::dragHandleWidth / 2.0, 11,
                         tokens::size::dragHandleWidth, tokens::size::dragHandleHeight);
        painter.fillPath(paint::rounded(bar, bar.height() / 2), SorvelPalette::of(this).outline);
    }
    void mousePressEvent(QMouseEvent* event) override {
        // Global coordinates keep the offset stable while the sheet, and this handle with it,
        // moves under the pointer.
        m_start = event->globalPosition().y();
        m_dragging = true;
        setCursor(Qt::ClosedHandCursor);
        event->accept();
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (m_dragging)
            m_sheet->_drag(event->globalPosition().y() - m_start);
        event->accept();
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (m_dragging)
            m_sheet->_release(event->globalPosition().y() - m_start);
        m_dragging = false;
        setCursor(Qt::OpenHandCursor);
        event->accept();
    }

private:
    BottomSheet* m_sheet;
    qreal m_start = 0;
    bool m_dragging = false;
};

} // namespace dialog_detail

using dialog_detail::DragHandle;

BottomSheet::BottomSheet(QWidget* context)
    : ModalOverlay(context, tokens::opacity::scrim, Transition::slideUp),
      m_handle(new DragHandle(this)),
      m_title(_dialogLabel(TextStyle::titleMedium, ColorRole::ink, nullptr)),
      m_scroll(new QScrollArea) {
    // The second argument is true only in the sheet form; panelGeometry passes false when it shows
    // as a dialog.
    panel()->setRadius(tokens::radius::sheet, true);
    auto* layout = panel()->contentLayout();
    layout->setContentsMargins(0, 0, 0, 8);
    layout->addWidget(m_handle);
    m_title->setContentsMargins(16, 4, 16, 8);
    layout->addWidget(m_title);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // A resizable widget follows the viewport's width, so content wraps instead of scrolling
    // sideways.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Both the viewport and the scroll area stay transparent so the panel's surface shows behind
    // the body.
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setAutoFillBackground(false);
    layout->addWidget(m_scroll, 1);
}

void BottomSheet::setTitle(const QString& title) {
    m_title->setText(title);
    m_title->setVisible(!title.isEmpty());
    relayout();
}

void BottomSheet::setContent(QWidget* content) {
    m_content = content;
    // Replacing the content forgets the options container, and the scroll area discards its
    // previous widget, so the next addOption builds a fresh one.
    m_options = nullptr;
    m_scroll->setWidget(content);
    // The scroll area paints its widget's background; the panel's surface must show through.
    if (content)
        content->setAutoFillBackground(false);
    relayout();
}

void BottomSheet::setFooter(QWidget* footer) {
    // The previous footer is deleted at once; the new one is appended after the scroll area, so it
    // stays under the body and outside the scrolling.
    delete m_footer;
    m_footer = footer;
    if (footer) {
        footer->setAutoFillBackground(false);
        panel()->contentLayout()->addWidget(footer);
    }
    relayout();
}

void BottomSheet::_ensureOptions() {
    if (m_options)
        return;
    auto* options = new QWidget;
    auto* layout = new QVBoxLayout(options);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setContent(options);
    // Assigned only after setContent, because setContent clears m_options.
    m_options = options;
}

ListTile* BottomSheet::addOption(const SheetOption& option) {
    _ensureOptions();
    auto* tile = new ListTile(option.text, {}, option.icon, m_options);
    if (option.dot)
        tile->setLeadingDot(option.dot);
    if (option.checked)
        tile->setTrailingCheck(true);
    tile->setDestructive(option.destructive);
    if (!option.objectName.isEmpty())
        tile->setObjectName(option.objectName);
    // Copied out so the lambda keeps the value after option goes away.
    const QVariant value = option.value;
    connect(tile, &QAbstractButton::clicked, this, [this, value] { finish(value); });
    m_options->layout()->addWidget(tile);
    relayout();
    return tile;
}

Label* BottomSheet::addHeader(const QString& text) {
    _ensureOptions();
    // Shown in upper case, while the accessible name keeps the given text.
    auto* header =
        new Label(text.toUpper(), TextStyle::labelMedium, ColorRole::inkMuted, m_options);
    header->setAccessibleName(text);
    header->setContentsMargins(16, 16, 16, 6);
    QFont font = header->font();
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    header->setFont(font);
    m_options->layout()->addWidget(header);
    relayout();
    return header;
}

void BottomSheet::setDialogWhenWide(bool dialogWhenWide) {
    m_dialogWhenWide = dialogWhenWide;
    relayout();
}

bool BottomSheet::isShownAsDialog() const {
    // Needs both the flag and a host at least as wide as the breakpoint; without a host the sheet
    // form is used.
    return m_dialogWhenWide && host() && host()->width() >= tokens::wideBreakpoint;
}

QRect BottomSheet::panelGeometry() const {
    const bool asDialog = isShownAsDialog();
    // Presentation follows the window's width; these only change when it crosses the breakpoint.
    auto* self = const_cast<BottomSheet*>(this);
    // The transition, corner shape and handle visibility are recomputed on every geometry pass,
    // which needs the const_cast because this method is const.
    self->setTransition(asDialog ? Transition::fade : Transition::slideUp);
    panel()->setRadius(asDialog ? tokens::radius::dialog : tokens::radius::sheet, !asDialog);
    m_handle->setVisible(!asDialog);

    const int maxWidth = asDialog ? tokens::size::dialogMaxWidth : tokens::size::sheetMaxWidth;
    // The sheet spans the full width up to its maximum; the dialog form keeps 24 px from each
    // side.
    const int w = std::min(width() - (asDialog ? 2 * _dialogEdge : 0), maxWidth);
    int contentHeight = 0;
    if (m_content) {
        const int forWidth = m_content->heightForWidth(w);
        contentHeight = forWidth > 0 ? forWidth : m_content->sizeHint().height();
    }
    // Chrome is everything but the body: the margins, the handle (or 16 px in the dialog form),
    // the title and the footer.
    int chrome = panel()->contentLayout()->contentsMargins().top() +
                 panel()->contentLayout()->contentsMargins().bottom();
    if (!asDialog)
        chrome += m_handle->height();
    else
        chrome += 16;
    if (!m_title->text().isEmpty())
        chrome += m_title->heightForWidth(w);
    if (m_footer) {
        const int forWidth = m_footer->heightForWidth(w);
        chrome += forWidth > 0 ? forWidth : m_footer->sizeHint().height();
    }
    // A sheet takes at most 90% of the height, 540 of 600 px; a dialog the height less 48. A
    // taller body scrolls inside the scroll area.
    const int limit = asDialog ? height() - 2 * _dialogEdge : qRound(height() * 0.9);
    const int h = std::min(chrome + contentHeight, std::max(0, limit));
    if (asDialog)
        return {(width() - w) / 2, (height() - h) / 2, w, h};
    // The sheet form sits flush with the bottom edge.
    return {(width() - w) / 2, height() - h, w, h};
}

void BottomSheet::_drag(qreal offset) {
    setDragOffset(offset);
}

void BottomSheet::_release(qreal offset) {
    // Dragged far enough: away, unless typed text would go with it (then the sheet comes back
    // and asks).
    setDragOffset(0);
    // A release more than 30% of the panel's height down asks to dismiss, 120 px on a 400 px
    // panel; anything shorter springs back to the zeroed offset.
    if (offset > panel()->height() * 0.3)
        dismissAsked();
}

QCoro::Task<std::optional<QVariant>> BottomSheet::pick(QWidget* context, QString title,
                                                       QList<SheetOption> options,
                                                       bool dialogWhenWide) {
    auto* sheet = new BottomSheet(context);
    sheet->setTitle(title);
    for (const SheetOption& option : options)
        sheet->addOption(option);
    // Options are added before the presentation flag; each call relayouts, so the final geometry
    // follows the flag.
    sheet->setDialogWhenWide(dialogWhenWide);
    sheet->open();
    co_return co_await sheet->result();
}
