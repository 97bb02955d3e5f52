/*
 * Builds the find bar's row and runs its searches against the article view. Every change of the
 * field's text calls refresh, which recomputes all matches with findAll over the view's content,
 * picks a starting match and hands the list to the view through _show. next and previous only move
 * the current index, wrapping at either end, and _show then updates the count, repaints the
 * matches and scrolls the current one into view. close hides the bar, empties the view's matches
 * and gives the focus back to the view. Enter, Shift+Enter, F3 and Escape are caught on the
 * field's line edit by an event filter.
 */
#include "reader/find_bar.h"

#include "l10n/app_localizations.h"
#include "l10n/reader_texts.h"
#include "state/shelf_query.h"
#include "theme/theme.h"
#include "theme/tokens.h"
#include "widgets/button.h"
#include "widgets/label.h"
#include "widgets/text_field.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>

FindBar::FindBar(ArticleView* view, const AppLocalizations* l10n, QWidget* parent)
    : QWidget(parent), m_view(view), m_l10n(l10n),
      m_field(new TextField(l10n->readerTexts().findInArticle(), this)),
      m_count(new Label(QString(), TextStyle::labelLarge, ColorRole::inkMuted, this)),
      m_previous(
          new IconButton(Icon("keyboard_arrow_up"), l10n->readerTexts().findPrevious(), this)),
      m_next(new IconButton(Icon("keyboard_arrow_down"), l10n->readerTexts().findNext(), this)),
      m_close(new IconButton(Icon("close"), l10n->close(), this)) {
    setObjectName(QStringLiteral("findBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(tokens::space::l, tokens::space::xs, tokens::space::s,
                            tokens::space::xs);
    row->setSpacing(tokens::space::s);
    m_field->setDense(true);
    m_field->setLeadingIcon(Icon("search"));
    // The filter goes on the inner line edit rather than the TextField, because eventFilter only
    // handles key presses whose watched object is that line edit.
    m_field->lineEdit()->installEventFilter(this);
    m_count->setObjectName(QStringLiteral("findCount"));
    row->addWidget(m_field, 1);
    row->addWidget(m_count);
    row->addWidget(m_previous);
    row->addWidget(m_next);
    row->addWidget(m_close);
    // Each edit searches the whole content again from scratch.
    connect(m_field->lineEdit(), &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(m_previous, &QAbstractButton::clicked, this, &FindBar::previous);
    connect(m_next, &QAbstractButton::clicked, this, &FindBar::next);
    connect(m_close, &QAbstractButton::clicked, this, &FindBar::close);
    // The bar starts hidden; open shows it.
    hide();
}

QList<FindMatch> FindBar::findAll(const ArticleContent& content, const QString& query) {
    QList<FindMatch> matches;
    const QString needle = foldText(query);
    // A query of only whitespace finds nothing, so a field holding just spaces clears the matches
    // instead of matching every space.
    if (needle.trimmed().isEmpty())
        return matches;
    for (qsizetype b = 0; b < content.blocks.size(); ++b) {
        const Block& block = content.blocks[b];
        if (block.isMedia() || block.textLength() == 0)
            continue;
        // The folded text may be shorter (dropped marks) or longer (lower-casing, decomposed
        // syllables) than the text shown: matches are mapped back to positions in the block.
        const FoldedText folded = foldTextMapped(*block.text);
        qsizetype from = 0;
        while (from <= folded.text.size()) {
            const qsizetype at = folded.text.indexOf(needle, from);
            if (at < 0)
                break;
            // sourceAt maps a folded index back to a block position; the end reads the entry one
            // past the match. A 3-character needle found at folded index 10 gives the block range
            // sourceAt[10] to sourceAt[13].
            matches.append(FindMatch{int(b), int(folded.sourceAt[at]),
                                     int(folded.sourceAt[at + needle.size()])});
            // Matches never overlap: the next search starts after the whole match, so "aa" in
            // "aaaa" gives matches at 0 and 2, not three.
            from = at + std::max<qsizetype>(1, needle.size());
        }
    }
    return matches;
}

void FindBar::open() {
    show();
    m_field->lineEdit()->setFocus(Qt::ShortcutFocusReason);
    m_field->lineEdit()->selectAll();
    refresh();
}

void FindBar::close() {
    // Closing a hidden bar does nothing, so closed is emitted only when the bar was shown.
    if (!isVisible())
        return;
    hide();
    m_matches.clear();
    m_current = -1;
    // An empty list with -1 clears the matches the view paints.
    m_view->setFindMatches({}, -1);
    m_view->setFocus(Qt::OtherFocusReason);
    Q_EMIT closed();
}

void FindBar::setQuery(const QString& query) {
    m_field->setText(query);
    refresh();
}

QString FindBar::query() const {
    return m_field->text();
}

void FindBar::refresh() {
    m_matches = findAll(m_view->content(), query());
    // Start at the first match at or below the top of the view.
    m_current = -1;
    const int top = std::max(0, m_view->topBlock());
    for (qsizetype i = 0; i < m_matches.size(); ++i) {
        // Blocks above the view are passed over: with matches in blocks 2, 5 and 9 and block 5 at
        // the top, the current match is index 1. topBlock's -1 for an empty view is raised to 0
        // above.
        if (m_matches[i].block >= top) {
            m_current = int(i);
            break;
        }
    }
    // When every match lies above the top block, the search starts again at the first.
    if (m_current < 0 && !m_matches.isEmpty())
        m_current = 0;
    _show();
}

void FindBar::next() {
    if (m_matches.isEmpty())
        return;
    // Wraps: from the last of 4 matches (index 3), (3 + 1) % 4 gives 0.
    m_current = (m_current + 1) % int(m_matches.size());
    _show();
}

void FindBar::previous() {
    if (m_matches.isEmpty())
        return;
    // Adding the size before the modulo keeps the index non-negative: from 0 of 4, (0 - 1 + 4) % 4
    // gives 3.
    m_current = (m_current - 1 + int(m_matches.size())) % int(m_matches.size());
    _show();
}

QString FindBar::countText() const {
    if (query().trimmed().isEmpty())
        return {};
    if (m_matches.isEmpty())
        return m_l10n->readerTexts().findNoMatches();
    // m_current is 0-based, the count shown 1-based.
    return m_l10n->readerTexts().findMatchOf(m_current + 1, m_matches.size());
}

void FindBar::_show() {
    m_count->setText(countText());
    m_view->setFindMatches(m_matches, m_current);
    // Skips the reveal when m_current is -1 because there are no matches.
    if (m_current >= 0 && m_current < m_matches.size())
        m_view->revealMatch(m_matches[m_current]);
    m_previous->setEnabled(!m_matches.isEmpty());
    m_next->setEnabled(!m_matches.isEmpty());
}

bool FindBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_field->lineEdit() && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool shift = key->modifiers() & Qt::ShiftModifier;
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_F3:
            // Returning true keeps these keys from the line edit itself.
            shift ? previous() : next();
            return true;
        case Qt::Key_Escape:
            close();
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}
