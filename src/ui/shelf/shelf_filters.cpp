/*
 * Builds the filter panel above the shelf: a search line, a sideways-scrolling row of
 * reading-state dots, and a wrapping row of source and topic chips. Each change the user makes
 * produces a new ShelfQuery through _report, which stores it, rebuilds with _build and then passes
 * it to the callback given at construction. setQuery takes articles and a query from outside and
 * rebuilds without calling back. The dots stay for the panel's life and only change which one is
 * selected, while the summary box and the chips are recreated on every build. The source and topic
 * sheets are coroutines; each lists options counted from the current articles and reports the pick
 * only if the panel still exists.
 */
#include "shelf/shelf_filters.h"

#include "l10n/app_localizations.h"
#include "l10n/library_texts.h"
#include "l10n/reading_state_l10n.h"
#include "shelf/shelf_metrics.h"
#include "shelf/state_dot.h"
#include "theme/palette.h"
#include "theme/theme.h"
#include "theme/tokens.h"
#include "widgets/button.h"
#include "widgets/chip.h"
#include "widgets/dialog.h"
#include "widgets/focus_group.h"
#include "widgets/label.h"
#include "widgets/list_tile.h"
#include "widgets/paint.h"
#include "widgets/text_field.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScroller>
#include <QVBoxLayout>

#include <algorithm>

namespace {

namespace filtersMetrics = shelf_metrics::filters;

// The box beside the search button: "Articles" over the state, "Qty." over the count.
class FiltersSummary : public QWidget {
public:
    FiltersSummary(QString state, QString count, const AppLocalizations& l10n, QWidget* parent)
        : QWidget(parent), m_state(std::move(state)), m_count(std::move(count)),
          m_articles(l10n.libraryTexts().summaryArticles()),
          m_quantity(l10n.libraryTexts().summaryQuantity()) {
        setObjectName(QStringLiteral("shelf-summary"));
        setFixedHeight(filtersMetrics::summaryHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The four texts are joined into one accessible name, so a screen reader reads both
        // columns as one phrase.
        setAccessibleName(m_articles + QLatin1Char(' ') + m_state + QLatin1Char(' ') + m_quantity +
                          QLatin1Char(' ') + m_count);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paint::prepare(painter);
        const SorvelPalette& palette = SorvelPalette::of(this);
        const QRectF box = rect();
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette.surfaceMuted);
        painter.drawPath(paint::rounded(box, filtersMetrics::summaryRadius));
        const qreal padding = filtersMetrics::summaryPaddingH;
        const QRectF inner = box.adjusted(padding, 0, -padding, 0);
        const QFont caption = sorvelFont(TextStyle::bodySmall);
        const QFont count = sorvelFont(TextStyle::titleLargeEmphasized);
        const QFont state = sorvelFont(TextStyle::titleMediumIncreasedEmphasized);
        // The right column is as wide as the wider of the count and its caption, so both
        // right-align in the same column; the left column gets what is left after the gap.
        const qreal countWidth = QFontMetricsF(count).horizontalAdvance(m_count);
        const qreal rightWidth =
            std::max(countWidth, QFontMetricsF(caption).horizontalAdvance(m_quantity));
        const qreal gap = filtersMetrics::summaryColumnGap;
        // Left: "Articles" over the state.
        const qreal captionHeight = QFontMetricsF(caption).height();
        const qreal stateHeight = QFontMetricsF(state).height();
        // The caption and state lines are centred as one block; the right column is centred on its
        // own at 405, since the count line is taller.
        qreal top = inner.center().y() - (captionHeight + stateHeight) / 2;
        painter.setFont(caption);
        painter.setPen(palette.accentInk);
        painter.drawText(QRectF(inner.left(), top, inner.width() - rightWidth - gap, captionHeight),
                         Qt::AlignLeft | Qt::AlignVCenter, m_articles);
        painter.setFont(state);
        painter.setPen(palette.inkMuted);
        // Clamped at zero so that a very narrow box never gives elidedText a negative width.
        const qreal stateWidth = std::max<qreal>(0, inner.width() - rightWidth - gap);
        painter.drawText(QRectF(inner.left(), top + captionHeight, stateWidth, stateHeight),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetricsF(state).elidedText(m_state, Qt::ElideRight, stateWidth));
        // Right: "Qty." over the count.
        const qreal countHeight = count.pixelSize() * filtersMetrics::countLineHeight;
        top = inner.center().y() - (captionHeight + countHeight) / 2;
        painter.setFont(caption);
        painter.setPen(palette.accentInk);
        painter.drawText(QRectF(inner.right() - rightWidth, top, rightWidth, captionHeight),
                         Qt::AlignRight | Qt::AlignVCenter, m_quantity);
        painter.setFont(count);
        painter.setPen(palette.inkMuted);
        painter.drawText(
            QRectF(inner.right() - rightWidth, top + captionHeight, rightWidth, countHeight),
            Qt::AlignRight | Qt::AlignVCenter, m_count);
    }

private:
    QString m_state;
    QString m_count;
    QString m_articles;
    QString m_quantity;
};

// A heading of the filter sheets, in capitals.
Label* filtersSheetHeader(const QString& text, QWidget* parent) {
    auto* label = new Label(text.toUpper(), TextStyle::labelSmall, ColorRole::inkMuted, parent);
    label->setPadding(
        QMargins(tokens::space::l, tokens::space::l, tokens::space::l, tokens::space::xs));
    return label;
}

// A simple wrapping row of widgets.
class FiltersFlow : public QWidget {
public:
    explicit FiltersFlow(QWidget* parent) : QWidget(parent) {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    // Height-for-width runs the same placement as resizing, but without moving anything, so the
    // measured height always matches the real layout.
    [[nodiscard]] int heightForWidth(int width) const override { return _place(width, false); }
    [[nodiscard]] QSize sizeHint() const override {
        return {filtersMetrics::flowPreferredWidth,
                heightForWidth(filtersMetrics::flowPreferredWidth)};
    }
    // Places the children again at the present width (after they were replaced).
    void reflow() { _place(width(), true); }

protected:
    void resizeEvent(QResizeEvent*) override { _place(width(), true); }
    // Adding or removing a chip changes the needed height, so the parent layout is asked to query
    // heightForWidth again.
    void childEvent(QChildEvent* event) override {
        QWidget::childEvent(event);
        updateGeometry();
    }

private:
    // Walks the visible children in order, placing them left to right and wrapping when the next
    // one would cross the right margin; a line is as tall as its tallest child, and the total
    // height is returned. For example, at width 300 with 16 px side margins and 8 px spacing,
    // chips 120 and 150 wide go at x 16 and 144; 144 + 150 passes 284, so the second wraps to the
    // next line.
    int _place(int width, bool apply) const {
        const int spacing = filtersMetrics::chipSpacing;
        const QMargins margins(tokens::space::l, spacing, tokens::space::l, tokens::space::xs);
        int x = margins.left();
        int y = margins.top();
        int line = 0;
        for (QObject* object : children()) {
            auto* widget = qobject_cast<QWidget*>(object);
            if (!widget || widget->isHidden())
                continue;
            const QSize size = widget->sizeHint();
            // The x > left test keeps the first child of a line on that line even when it is wider
            // than the row, so no empty line is ever made.
            if (x > margins.left() && x + size.width() > width - margins.right()) {
                x = margins.left();
                y += line + spacing;
                line = 0;
            }
            if (apply)
                widget->setGeometry(
                    x, y, std::min(size.width(), width - margins.left() - margins.right()),
                    size.height());
            x += size.width() + spacing;
            line = std::max(line, size.height());
        }
        return y + line + margins.bottom();
    }
};

} // namespace

ShelfFilters::ShelfFilters(std::vector<LocalArticlePtr> articles, ShelfQuery query,
                           const AppLocalizations* l10n, QueryAction onQuery, QWidget* parent)
    : QWidget(parent), m_articles(std::move(articles)), m_query(std::move(query)), m_l10n(l10n),
      m_onQuery(std::move(onQuery)), m_searching(!m_query.text.isEmpty()) {
    setObjectName(QStringLiteral("shelf-filters"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Search line.
    m_searchLine = new QWidget(this);
    auto* searchRow = new QHBoxLayout(m_searchLine);
    searchRow->setContentsMargins(tokens::space::l, tokens::space::s, tokens::space::l,
                                  tokens::space::s);
    searchRow->setSpacing(tokens::space::s);
    m_searchButton =
        new IconButton(Icon("search"), l10n->libraryTexts().searchByTitle(), m_searchLine);
    m_searchButton->setObjectName(QStringLiteral("shelf-search"));
    m_searchButton->setStyle(IconButtonStyle::tonal);
    m_searchButton->setDiameter(filtersMetrics::searchButtonSize);
    m_searchButton->setGlyphSize(filtersMetrics::searchGlyphSize);
    searchRow->addWidget(m_searchButton);
    m_field = new TextField(QString(), m_searchLine);
    m_field->setObjectName(QStringLiteral("search"));
    m_field->setHint(l10n->libraryTexts().searchByTitle());
    m_field->setLeadingIcon(Icon("search"));
    m_field->setDense(true);
    m_field->setText(m_query.text);
    auto* close = new IconButton(Icon("close"), l10n->libraryTexts().closeSearch(), m_field);
    close->setObjectName(QStringLiteral("close-search"));
    m_field->setTrailingWidget(close);
    searchRow->addWidget(m_field, 1);
    // The line is as tall with the search field as with the button and summary, so that the
    // filters below do not jump when the search opens or closes.
    m_searchLine->setMinimumHeight(
        std::max({m_searchButton->sizeHint().height(), m_field->sizeHint().height(),
                  filtersMetrics::summaryHeight}) +
        searchRow->contentsMargins().top() + searchRow->contentsMargins().bottom());
    column->addWidget(m_searchLine);
    // Opening search hides the button and summary, shows the field, and gives focus to the field
    // and to its first child widget, the editor inside it.
    connect(m_searchButton, &QAbstractButton::clicked, this, [this] {
        m_searching = true;
        _updateSearchLine();
        m_field->setFocus(Qt::OtherFocusReason);
        if (auto* edit = m_field->findChild<QWidget*>())
            edit->setFocus(Qt::OtherFocusReason);
    });
    connect(m_field, &TextField::textChanged, this, [this](const QString& text) {
        // The comparison keeps text that is already in the query from being reported again, as
        // when setQuery or close sets the field.
        if (text != m_query.text)
            _report(m_query.withText(text));
    });
    connect(close, &QAbstractButton::clicked, this, [this] {
        // Closing clears both the field and the text condition, then brings back the button and
        // the summary.
        m_searching = false;
        m_field->setText(QString());
        _report(m_query.withText(QString()));
        _updateSearchLine();
    });

    // State line: scrolls sideways.
    auto* dotsScroll = new QScrollArea(this);
    dotsScroll->setObjectName(QStringLiteral("state-line"));
    dotsScroll->setFrameShape(QFrame::NoFrame);
    // The dots are the stop of the Tab chain, not the area that scrolls them.
    dotsScroll->setFocusPolicy(Qt::NoFocus);
    dotsScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    dotsScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    dotsScroll->setWidgetResizable(true);
    dotsScroll->viewport()->setAutoFillBackground(false);
    // The scroll bars are off, so a mouse drag on the viewport is what scrolls the dots sideways.
    QScroller::grabGesture(dotsScroll->viewport(), QScroller::LeftMouseButtonGesture);
    // The row has no parent yet; setWidget below hands it to the scroll area.
    m_dotsRow = new QWidget;
    m_dotsRow->setAutoFillBackground(false);
    auto* dotsLayout = new QHBoxLayout(m_dotsRow);
    dotsLayout->setContentsMargins(tokens::space::s, 0, tokens::space::s, 0);
    dotsLayout->setSpacing(0);
    // nullopt is the "All" dot. It is drawn selected when the query has no state, because the
    // comparison is then between two empty optionals.
    const std::optional<ReadingState> order[] = {std::nullopt,       ReadingState::reading,
                                                 ReadingState::want, ReadingState::notStarted,
                                                 ReadingState::read, ReadingState::abandoned};
    for (const std::optional<ReadingState>& state : order) {
        auto* dot = new StateDot(state, m_query.state == state, l10n, m_dotsRow);
        connect(dot, &QAbstractButton::clicked, this, [this, state] {
            // Tapping the selected dot, or "All", clears the condition.
            if (!state || m_query.state == state)
                _report(m_query.withState(std::nullopt));
            else
                _report(m_query.withState(state));
        });
        dotsLayout->addWidget(dot);
        m_dots.append(dot);
    }
    dotsLayout->addStretch(1);
    m_dotsGroup = new FocusGroup(this);
    m_dotsGroup->setMembers({m_dots.begin(), m_dots.end()});
    dotsScroll->setWidget(m_dotsRow);
    dotsScroll->setFixedHeight(filtersMetrics::stateLineHeight);
    column->addWidget(dotsScroll);

    m_chips = new FiltersFlow(this);
    column->addWidget(m_chips);
    m_chipsGroup = new FocusGroup(this);
    // The summary and chips are filled in only now, after the search line, the dots and the chips'
    // flow exist.
    _build();
}

QString ShelfFilters::two(int count) {
    // Counts below ten get a leading zero: 7 gives "07" and 12 gives "12".
    return count < 10 ? QStringLiteral("0") + QString::number(count) : QString::number(count);
}

QString ShelfFilters::summaryCount() const {
    // The count applies the panel's own query to its own articles, so it matches the shelf only
    // when the screen passes the same list.
    return two(int(applyShelf(m_articles, m_query).size()));
}

QString ShelfFilters::summaryState() const {
    return m_query.state ? ReadingStateL10n::label(*m_query.state, *m_l10n) : m_l10n->all();
}

void ShelfFilters::setQuery(std::vector<LocalArticlePtr> articles, ShelfQuery query) {
    m_articles = std::move(articles);
    m_query = std::move(query);
    // The field is set only on a difference, so the text the user is typing is left alone when the
    // query already carries it.
    if (m_field->text() != m_query.text)
        m_field->setText(m_query.text);
    _build();
}

// The order is store, rebuild, then notify, so the callback runs after the panel already shows the
// new query.
void ShelfFilters::_report(const ShelfQuery& query) {
    m_query = query;
    _build();
    if (m_onQuery)
        m_onQuery(query);
}

void ShelfFilters::_updateSearchLine() {
    // The field on one side, and the button with the summary on the other, are never shown
    // together.
    m_field->setVisible(m_searching);
    m_searchButton->setVisible(!m_searching);
    if (m_summary)
        m_summary->setVisible(!m_searching);
}

void ShelfFilters::_build() {
    // State dots: Tab comes back to the selected one, unless the arrows are moving among them.
    for (StateDot* dot : std::as_const(m_dots)) {
        dot->setSelected(m_query.state == dot->state());
        // The group's current dot is moved only while focus is outside it, so a rebuild during
        // arrow-key moves does not pull the focus back.
        if (dot->isSelected() && !m_dotsGroup->hasFocus())
            m_dotsGroup->setCurrent(dot);
    }

    // Summary.
    // The old widgets may be the senders of the signal being handled: they go later.
    if (m_summary) {
        m_summary->hide();
        // Clearing the name keeps lookups by object name from finding the widget while it waits
        // for deletion; the chips below are cleared the same way.
        m_summary->setObjectName(QString());
        m_summary->deleteLater();
    }
    m_summary = new FiltersSummary(summaryState(), summaryCount(), *m_l10n, m_searchLine);
    // Index 1 places the summary between the search button and the field, with stretch 1 so it
    // fills the line.
    static_cast<QHBoxLayout*>(m_searchLine->layout())->insertWidget(1, m_summary, 1);
    _updateSearchLine();

    // Chips.
    const QString current =
        m_chipsGroup->current() ? m_chipsGroup->current()->objectName() : QString();
    for (QWidget* child : m_chips->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        child->hide();
        child->setObjectName(QString());
        child->deleteLater();
    }
    // A set source shows its label, checked and removable; with no source set, the chip shows the
    // generic journal text with a dropdown mark.
    auto* source =
        new Chip(ChipStyle::filter,
                 m_query.source ? m_query.source->label(*m_l10n) : m_l10n->libraryTexts().journal(),
                 m_chips);
    source->setObjectName(QStringLiteral("source-chip"));
    source->setShowCheckmark(false);
    if (m_query.source) {
        source->setChecked(true);
        source->setRemovable(true, m_l10n->libraryTexts().clearJournalFilter());
        connect(source, &Chip::removeRequested, this,
                [this] { _report(m_query.withSource(std::nullopt)); });
    } else {
        source->setDropdown(true);
    }
    // A click opens the sheet in both states. The task is not awaited, and the QPointer made from
    // this lets it detect that the panel has gone.
    connect(source, &QAbstractButton::clicked, this, [this] { _sourceSheet(this); });
    auto* topic = new Chip(ChipStyle::filter,
                           m_query.topic.value_or(m_l10n->libraryTexts().topic()), m_chips);
    topic->setObjectName(QStringLiteral("topic-chip"));
    topic->setShowCheckmark(false);
    if (m_query.topic) {
        topic->setChecked(true);
        topic->setRemovable(true, m_l10n->libraryTexts().clearTopicFilter());
        connect(topic, &Chip::removeRequested, this,
                [this] { _report(m_query.withTopic(std::nullopt)); });
    } else {
        topic->setDropdown(true);
    }
    connect(topic, &QAbstractButton::clicked, this, [this] { _topicSheet(this); });
    // A checkable chip would flip itself on a press; the query decides instead.
    for (Chip* chip : {source, topic}) {
        const bool checked = chip->isChecked();
        // The connection's context is the chip itself, so it ends with the chip; the blocker keeps
        // the reset from emitting toggled again.
        connect(chip, &QAbstractButton::toggled, chip, [chip, checked](bool) {
            QSignalBlocker block(chip);
            chip->setChecked(checked);
        });
        // Children made after their parent is shown stay hidden until shown explicitly.
        chip->show();
    }
    // One Tab stop for the chips (and their remove buttons), at the chip that had it before.
    QList<QWidget*> members;
    // The group's members run source, its remove button, topic, then its remove button; remove
    // buttons exist only on set filters.
    for (Chip* chip : {source, topic}) {
        members.append(chip);
        if (chip->removeButton())
            members.append(chip->removeButton());
    }
    m_chipsGroup->setMembers(members);
    for (QWidget* member : std::as_const(members)) {
        // An empty name is skipped, so unnamed widgets never match.
        if (!current.isEmpty() && member->objectName() == current)
            m_chipsGroup->setCurrent(member);
    }
    // The new chips take their places now: the panel's width may stay the same.
    static_cast<FiltersFlow*>(m_chips)->reflow();
    m_chips->updateGeometry();
}

// The panel must exist when this is called, since self is dereferenced before any check.
// Publishers come first under their heading, then journals, then the no-source entries. Each line
// finishes the sheet with its index into options, so an option that has both a publisher and a
// journal shows in both groups and yields the same index.
QCoro::Task<> ShelfFilters::_sourceSheet(QPointer<ShelfFilters> self) {
    const QList<SourceOption> options = sourceOptions(self->m_articles);
    const AppLocalizations& l10n = *self->m_l10n;
    auto* sheet = new BottomSheet(self);
    sheet->setObjectName(QStringLiteral("source-sheet"));
    sheet->setDialogWhenWide(true);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, tokens::space::s);
    column->setSpacing(0);
    const auto addLines = [&](bool publishers) {
        // The heading is added only before a group's first line, so a group with no lines gets no
        // heading.
        bool headed = false;
        for (qsizetype i = 0; i < options.size(); ++i) {
            const SourceOption& option = options[i];
            if (publishers ? !option.publisher : !option.journal)
                continue;
            if (!headed) {
                column->addWidget(filtersSheetHeader(publishers ? l10n.libraryTexts().publisher()
                                                                : l10n.libraryTexts().journal(),
                                                     content));
                headed = true;
            }
            auto* line = new ListTile(publishers ? *option.publisher : *option.journal);
            line->setObjectName(QStringLiteral("source-option-") + QString::number(i));
            line->setTrailingText(QString::number(option.count));
            QObject::connect(line, &QAbstractButton::clicked, sheet,
                             [sheet, i] { sheet->finish(QVariant(int(i))); });
            column->addWidget(line);
        }
    };
    addLines(true);
    addLines(false);
    // Options whose filter means "no source" are listed last under the no-journal text, with their
    // counts.
    for (qsizetype i = 0; i < options.size(); ++i) {
        if (!options[i].filter().isNoSource())
            continue;
        auto* line = new ListTile(l10n.noJournal());
        line->setObjectName(QStringLiteral("source-option-none"));
        line->setTrailingText(QString::number(options[i].count));
        QObject::connect(line, &QAbstractButton::clicked, sheet,
                         [sheet, i] { sheet->finish(QVariant(int(i))); });
        column->addWidget(line);
    }
    sheet->setContent(content);
    sheet->open();
    const std::optional<QVariant> chosen = co_await sheet->result();
    // While the sheet was open the panel may have been destroyed; the QPointer is then null. A
    // dismissed sheet gives no value, and nothing is reported in either case.
    if (!self || !chosen)
        co_return;
    const int index = chosen->toInt();
    // An index outside the options is dropped instead of reaching options[index].
    if (index < 0 || index >= options.size())
        co_return;
    self->_report(self->m_query.withSource(options[index].filter()));
}

// Follows the source sheet's pattern, with one headed group in which each topic carries its
// palette dot and count.
QCoro::Task<> ShelfFilters::_topicSheet(QPointer<ShelfFilters> self) {
    const QList<TopicOption> options = topicOptions(self->m_articles);
    const SorvelPalette& palette = SorvelPalette::of(self);
    auto* sheet = new BottomSheet(self);
    sheet->setObjectName(QStringLiteral("topic-sheet"));
    sheet->setDialogWhenWide(true);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, tokens::space::s);
    column->setSpacing(0);
    column->addWidget(filtersSheetHeader(self->m_l10n->libraryTexts().topic(), content));
    for (qsizetype i = 0; i < options.size(); ++i) {
        auto* line = new ListTile(options[i].topic);
        // The object name is built from the topic text itself, not the index.
        line->setObjectName(QStringLiteral("topic-option-") + options[i].topic);
        line->setLeadingDot(palette.topicColor(options[i].topic), filtersMetrics::topicDotSize);
        line->setTrailingText(QString::number(options[i].count));
        QObject::connect(line, &QAbstractButton::clicked, sheet,
                         [sheet, i] { sheet->finish(QVariant(int(i))); });
        column->addWidget(line);
    }
    sheet->setContent(content);
    sheet->open();
    const std::optional<QVariant> chosen = co_await sheet->result();
    if (!self || !chosen)
        co_return;
    const int index = chosen->toInt();
    if (index < 0 || index >= options.size())
        co_return;
    self->_report(self->m_query.withTopic(options[index].topic));
}
