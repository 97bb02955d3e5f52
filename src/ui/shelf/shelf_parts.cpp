/*
 * The shelf's shared pieces: the order of reading states, a popup that picks one, the state tag
 * shown on tiles and rows, and the more-options menu. The tag and the menu both reach the state
 * popup through chooseReadingState. They report choices through callbacks from ArticleActions and
 * never change the article themselves. Their coroutines hold the widget through a QPointer and
 * check it after each await, since the widget may be deleted while a popup is open.
 */
#include "shelf/shelf_parts.h"

#include "l10n/app_localizations.h"
#include "l10n/library_texts.h"
#include "l10n/reading_state_l10n.h"
#include "platform/detached_task.h"
#include "shelf/shelf_metrics.h"
#include "theme/palette.h"
#include "theme/theme.h"
#include "widgets/button.h"
#include "widgets/dialog.h"
#include "widgets/icon.h"
#include "widgets/paint.h"
#include "widgets/popup_menu.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

// The states in the order the state popup lists them; the list is built on the first call and the
// same one is returned after that.
const QList<ReadingState>& shelfStateOrder() {
    static const QList<ReadingState> order{ReadingState::notStarted, ReadingState::want,
                                           ReadingState::reading, ReadingState::read,
                                           ReadingState::abandoned};
    return order;
}

// Resolves to the picked state, or to none when the popup closes without a choice. Each option
// carries the state as an int, which is cast back to ReadingState on return. The current state is
// shown checked, and each option has the state's colour dot.
QCoro::Task<std::optional<ReadingState>> chooseReadingState(QWidget* anchor, ReadingState current,
                                                            const AppLocalizations* l10n) {
    const SorvelPalette& palette = SorvelPalette::of(anchor);
    QList<SheetOption> items;
    for (ReadingState state : shelfStateOrder()) {
        SheetOption option{ReadingStateL10n::label(state, *l10n), int(state)};
        option.dot = palette.stateColor(state);
        option.checked = state == current;
        option.objectName = QStringLiteral("state-item-") + QString(toWire(state));
        items.append(option);
    }
    const std::optional<QVariant> chosen = co_await PopupMenu::choose(anchor, items);
    // Dismissed without a choice.
    if (!chosen)
        co_return std::optional<ReadingState>();
    co_return std::optional<ReadingState>(static_cast<ReadingState>(chosen->toInt()));
}

// ---- StateTag

namespace {
namespace tagMetrics = shelf_metrics::stateTag;

QFont stateTagFont() {
    return sorvelFont(TextStyle::titleExtraSmallEmphasized);
}
} // namespace

// Returns nullptr when the article's conversion failed, so callers must allow for no tag. The
// callback captures the article and the changeState action by value, and does nothing if that
// action is empty.
StateTag* articleStateTag(const LocalArticlePtr& article, const ArticleActions& actions,
                          const AppLocalizations& l10n, QWidget* parent) {
    if (shelf_detail::conversionFailed(*article))
        return nullptr;
    auto* tag = new StateTag(
        article->effectiveReadingState(), &l10n,
        [change = actions.changeState, article](ReadingState state) {
            if (change)
                change(article, state);
        },
        parent);
    tag->setObjectName(QStringLiteral("tag-") + article->meta.id);
    return tag;
}

StateTag::StateTag(ReadingState state, const AppLocalizations* l10n,
                   std::function<void(ReadingState)> onChosen, QWidget* parent)
    : PaintedButton(parent), m_state(state), m_l10n(l10n), m_onChosen(std::move(onChosen)) {
    setText(ReadingStateL10n::label(state, *l10n));
    setToolTip(l10n->changeStatus());
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [this] { _pick(this); });
}

// Width is the text's advance plus paddingH on each side. Height is one text line plus paddingV
// above and below plus shadowRoom. For example, text 50 px wide in a 16 px line gives 50 + 14 = 64
// by 16 + 6 + 2 = 24.
QSize StateTag::sizeHint() const {
    const QFontMetrics metrics(stateTagFont());
    // The padding, plus room for the shadow below.
    return {metrics.horizontalAdvance(text()) + 2 * tagMetrics::paddingH,
            metrics.height() + 2 * tagMetrics::paddingV + tagMetrics::shadowRoom};
}

void StateTag::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint::prepare(painter);
    const SorvelPalette& palette = SorvelPalette::of(this);
    // Drops the bottom shadowRoom pixels that sizeHint added, so the shadow has room below the
    // painted tag.
    const QRectF box = QRectF(rect()).adjusted(0, 0, 0, -tagMetrics::shadowRoom);
    paint::shadow(painter, box, tagMetrics::radius,
                  withOpacity(palette.inverseSurface, tagMetrics::shadowOpacity),
                  tagMetrics::shadowBlur, QPointF(0, tagMetrics::shadowOffsetY));
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette.stateColor(m_state));
    painter.drawPath(paint::rounded(box, tagMetrics::radius));
    // The state layer is drawn over the fill only while hovered or pressed, in the colour used for
    // text on that state.
    if (isHovered() || isDown()) {
        painter.setBrush(
            paint::stateLayer(palette.onStateColor(m_state), isHovered(), isDown(), false));
        painter.drawPath(paint::rounded(box, tagMetrics::radius));
    }
    painter.setFont(stateTagFont());
    painter.setPen(palette.onStateColor(m_state));
    painter.drawText(box, Qt::AlignCenter, text());
    if (hasFocus())
        paint::focusRing(painter, box, tagMetrics::radius, palette.accent);
}

// Takes a QPointer rather than using this, because the tag can be destroyed while the popup is
// awaited. self is checked after the await before any member is touched.
QCoro::Task<> StateTag::_pick(QPointer<StateTag> self) {
    const std::optional<ReadingState> chosen =
        co_await chooseReadingState(self, self->m_state, self->m_l10n);
    if (!self || !chosen)
        co_return;
    if (self->m_onChosen)
        self->m_onChosen(*chosen);
}

// ---- MoreMenu

MoreMenu::MoreMenu(LocalArticlePtr article, ArticleActions actions, const AppLocalizations* l10n,
                   QWidget* parent)
    : QWidget(parent), m_article(std::move(article)), m_actions(std::move(actions)), m_l10n(l10n),
      m_button(new IconButton(Icon("more_horiz"), l10n->libraryTexts().moreOptions(), this)) {
    m_button->setGlyphSize(shelf_metrics::more::glyphSize);
    m_button->setObjectName(QStringLiteral("more-") + m_article->meta.id);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_button);
    // A click opens the popup under the button, with no point given. runDetached starts the
    // coroutine without waiting for it.
    connect(m_button, &QAbstractButton::clicked, this,
            [this] { runDetached(_open(this, std::nullopt), "the article's menu"); });
}

// The select and collection options appear only when their actions are set; the others always
// appear, with delete last and marked destructive. add returns a pointer to the option it just
// appended so that the caller can set more fields. That pointer is valid only until the next
// append.
QList<SheetOption> MoreMenu::items() const {
    QList<SheetOption> items;
    auto add = [&items](const QString& text, const QString& value, const Icon& icon) {
        SheetOption option{text, value, icon};
        option.objectName = QStringLiteral("more-item-") + value;
        items.append(option);
        return &items.last();
    };
    add(m_l10n->changeStatus(), QStringLiteral("state"), Icon("bookmark_border"));
    add(m_l10n->reconvert(), QStringLiteral("reconvert"), Icon("refresh"));
    add(m_l10n->editMetadata(), QStringLiteral("edit"), Icon("edit"));
    if (m_actions.select)
        add(m_l10n->libraryTexts().select(), QStringLiteral("select"),
            Icon("check_circle_outline"));
    if (m_actions.addToCollection)
        add(m_l10n->addToCollection(), QStringLiteral("collection"), Icon("create_new_folder"));
    add(m_l10n->libraryTexts().downloadPdf(), QStringLiteral("pdf"), Icon("file_download"));
    add(m_l10n->deleteLabel(), QStringLiteral("delete"), Icon("delete_outline"))->destructive =
        true;
    return items;
}

// Maps an option's value to its action. An unknown value, or one whose action is empty, does
// nothing. "state" opens a second popup rather than calling an action directly.
void MoreMenu::run(const QString& item) {
    if (item == QLatin1String("state"))
        _changeState(this);
    else if (item == QLatin1String("reconvert") && m_actions.reconvert)
        m_actions.reconvert(m_article);
    else if (item == QLatin1String("edit") && m_actions.editMetadata)
        m_actions.editMetadata(m_article);
    else if (item == QLatin1String("select") && m_actions.select)
        m_actions.select(m_article);
    else if (item == QLatin1String("collection") && m_actions.addToCollection)
        m_actions.addToCollection(m_article);
    else if (item == QLatin1String("pdf") && m_actions.savePdf)
        m_actions.savePdf(m_article);
    else if (item == QLatin1String("delete") && m_actions.deleteArticle)
        m_actions.deleteArticle(m_article);
}

void MoreMenu::openAt(QPoint windowPos) {
    runDetached(_open(QPointer(this), windowPos), "the article's menu");
}

// With a point, the popup is anchored to a 1×1 rectangle at that point; without one, it is
// anchored to the button. items() is built when the menu opens, so it reflects the actions at that
// moment.
QCoro::Task<> MoreMenu::_open(QPointer<MoreMenu> self, std::optional<QPoint> at) {
    auto open = at ? PopupMenu::chooseAt(self->m_button, QRect(*at, QSize(1, 1)), self->items())
                   : PopupMenu::choose(self->m_button, self->items());
    const std::optional<QVariant> chosen = co_await open;
    if (!self || !chosen)
        co_return;
    self->run(chosen->toString());
}

// Starts the state popup from the more button at the article's effective state, and passes the
// choice to changeState only if the menu still exists and that action is set.
QCoro::Task<> MoreMenu::_changeState(QPointer<MoreMenu> self) {
    const std::optional<ReadingState> chosen = co_await chooseReadingState(
        self->m_button, self->m_article->effectiveReadingState(), self->m_l10n);
    if (!self || !chosen)
        co_return;
    if (self->m_actions.changeState)
        self->m_actions.changeState(self->m_article, *chosen);
}
