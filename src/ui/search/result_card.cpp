/*
 * Builds one search result card. resultByline formats the authors and year, and the constructor
 * stacks the title, the byline and a row of tags followed by one action button. The button is
 * chosen from the State passed at construction and from whether the result has a PDF, so a card
 * never changes its action afterwards. keyPressEvent presses that button on Enter and moves the
 * focus between sibling ResultCards on Up and Down.
 */
#include "search/result_card.h"

#include "l10n/app_localizations.h"
#include "l10n/search_texts.h"
#include "widgets/button.h"
#include "widgets/label.h"
#include "widgets/progress.h"
#include "widgets/tag.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QScrollArea>
#include <QVBoxLayout>

// Takes at most the first three authors and appends " et al." only when there are four or more.
// Example: authors A, B, C, D give "A, B, C et al.", and with a year the number follows after " ·
// ". No authors and no year give an empty string, which makes the card leave out the byline row.
QString resultByline(const SearchResult& result) {
    QStringList parts;
    QString authors = result.authors.mid(0, 3).join(QStringLiteral(", "));
    if (result.authors.size() >= 4)
        authors += QStringLiteral(" et al.");
    if (!authors.isEmpty())
        parts << authors;
    if (result.year)
        parts << QString::number(*result.year);
    return parts.join(QStringLiteral(" · "));
}

ResultCard::ResultCard(const SearchResult& result, State state, const AppLocalizations& l10n,
                       std::function<void()> onAdd, std::function<void()> onOpenPage,
                       QWidget* parent)
    : Card(CardStyle::plain, parent) {
    setObjectName(QStringLiteral("result-card"));
    // StrongFocus lets the card take the focus by Tab or click, which the Enter and arrow handling
    // in keyPressEvent need.
    setFocusPolicy(Qt::StrongFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(0);
    auto* title = new Label(result.title, TextStyle::titleMedium, ColorRole::ink, this);
    title->setObjectName(QStringLiteral("result-title"));
    column->addWidget(title);
    const QString byline = resultByline(result);
    if (!byline.isEmpty()) {
        column->addSpacing(4);
        auto* by = new Label(byline, TextStyle::bodySmall, ColorRole::inkMuted, this);
        by->setObjectName(QStringLiteral("result-byline"));
        column->addWidget(by);
    }
    column->addSpacing(10);
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    const auto tag = [this](const QString& text, ColorRole background, ColorRole ink) {
        auto* pill = new Tag(text, background, ink, this);
        pill->setTextFont(sorvelFont(TextStyle::labelMedium));
        pill->setPadding(8, 3);
        // The text cap is 260 less the two 8-pixel sides of padding set above, so a long venue is
        // cut short.
        pill->setMaximumTextWidth(260 - 16);
        return pill;
    };
    if (result.venue && !result.venue->isEmpty())
        row->addWidget(tag(*result.venue, ColorRole::surfaceMuted, ColorRole::inkMuted));
    if (result.pdfUrl)
        row->addWidget(
            tag(l10n.searchTexts().openPdfTag(), ColorRole::successSoft, ColorRole::successInk));
    else
        row->addWidget(tag(l10n.searchTexts().abstractOnlyTag(), ColorRole::surfaceMuted,
                           ColorRole::inkMuted));
    row->addStretch(1);
    // The branches run in order: an add in progress wins over everything, then membership of the
    // library. Only a result that can be added and has no PDF gets "Open page", which is enabled
    // only when the result has a URL.
    Button* action = nullptr;
    if (state == State::adding) {
        action = new Button(ButtonStyle::filled, QString(), this);
        action->setBusy(true);
        action->setEnabled(false);
    } else if (state == State::inLibrary) {
        action = new Button(ButtonStyle::outlined, l10n.searchTexts().inLibrary(), this);
        action->setEnabled(false);
    } else if (!result.pdfUrl) {
        action = new Button(ButtonStyle::outlined, l10n.searchTexts().openPage(), this);
        action->setEnabled(result.url.has_value());
        // The callbacks are captured by value into the lambdas, and an empty one makes the click
        // do nothing.
        connect(action, &QAbstractButton::clicked, this, [onOpenPage] {
            if (onOpenPage)
                onOpenPage();
        });
    } else {
        action = new Button(ButtonStyle::filled, l10n.searchTexts().addToLibrary(), this);
        connect(action, &QAbstractButton::clicked, this, [onAdd] {
            if (onAdd)
                onAdd();
        });
    }
    action->setObjectName(QStringLiteral("result-action"));
    row->addWidget(action, 0, Qt::AlignVCenter);
    // m_action is set on every branch above, which keyPressEvent relies on when it uses it without
    // a check.
    m_action = action;
    column->addLayout(row);
}

void ResultCard::keyPressEvent(QKeyEvent* event) {
    // Enter presses the action only while it is enabled. On a disabled action (adding, or in
    // library) the key skips the arrow check and goes to Card.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        m_action->isEnabled()) {
        m_action->click();
        return;
    }
    // The arrow keys walk the list of results.
    if (event->key() == Qt::Key_Down || event->key() == Qt::Key_Up) {
        // Siblings are the parent's direct ResultCard children, so skeletons and other widgets are
        // skipped. Up on the first card and Down on the last move nothing, but the key is still
        // consumed.
        const auto cards = parentWidget()->findChildren<ResultCard*>(Qt::FindDirectChildrenOnly);
        const qsizetype index = cards.indexOf(this);
        const qsizetype next = index + (event->key() == Qt::Key_Down ? 1 : -1);
        if (index >= 0 && next >= 0 && next < cards.size()) {
            cards[next]->setFocus(Qt::TabFocusReason);
            // Climbs three levels: card, content widget, viewport, scroll area, because a
            // QScrollArea keeps its widget inside its viewport. If the card sits anywhere else the
            // cast yields null and only the focus moves.
            if (auto* area = qobject_cast<QScrollArea*>(
                    parentWidget()->parentWidget() ? parentWidget()->parentWidget()->parentWidget()
                                                   : nullptr))
                area->ensureWidgetVisible(cards[next]);
        }
        return;
    }
    Card::keyPressEvent(event);
}
