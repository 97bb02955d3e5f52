/*
 * Builds the Home screen from a HomeDigest of the library: a row of weekly figures, a grid of
 * "Continue reading" cards and a grid of "Recently added" rows, where each list part falls back to
 * a sentence and a library button when it is empty. Library changes call _refresh, which works the
 * digest out again and rebuilds only when the signature string differs from the one last shown.
 * Language changes call _retranslate, which replaces the app bar and clears that stored signature
 * to force a rebuild. A resize rebuilds only when the card column count changes, and every rebuild
 * puts keyboard focus back by object name.
 */
#include "home/home_screen.h"

#include "home/home_metrics.h"
#include "l10n/app_localizations.h"
#include "l10n/library_texts.h"
#include "l10n/locale_controller.h"
#include "shelf/article_actions.h"
#include "shelf/cover_image.h"
#include "state/library_controller.h"
#include "theme/palette.h"
#include "theme/theme.h"
#include "widgets/app_bar.h"
#include "widgets/brand_app_bar.h"
#include "widgets/button.h"
#include "widgets/clamped_text.h"
#include "widgets/label.h"
#include "widgets/list_tile.h"
#include "widgets/progress.h"
#include "widgets/surfaces.h"
#include "widgets/tag.h"

#include <QApplication>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

namespace metrics = home_metrics;
using Availability = HomeDigest::Availability;

// A cover of a fixed size (the views around it lay it out by its size hint).
class HomeCover : public CoverImage {
public:
    HomeCover(const LocalArticlePtr& article, LocalStore* store, QSize size, QWidget* parent)
        : CoverImage(article, store, true, std::nullopt, parent), m_size(size) {
        setFixedSize(size);
        setRadius(metrics::coverRadius);
        // Mouse events pass through the cover to the card or row beneath it, so a click on the
        // cover counts as a click on them.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    [[nodiscard]] QSize sizeHint() const override { return m_size; }

private:
    QSize m_size;
};

// What an article that cannot be opened yet says instead, and in which colours.
struct HomeStateText {
    QString text;
    ColorRole background;
    ColorRole foreground;
};

// Readable articles fall out of the switch to the "ready to read" text in success colours, and so
// does any value the switch does not list. A failed conversion gets the error ink, a missing
// download gets the warning colours, and the waiting states are muted.
HomeStateText homeStateText(Availability availability, const AppLocalizations& l10n) {
    const LibraryTexts texts = l10n.libraryTexts();
    switch (availability) {
    case Availability::queued:
        return {texts.statusQueued(), ColorRole::surfaceMuted, ColorRole::inkMuted};
    case Availability::converting:
        return {texts.statusConverting(), ColorRole::surfaceMuted, ColorRole::inkMuted};
    case Availability::failed:
        return {texts.conversionError(), ColorRole::surfaceMuted, ColorRole::error};
    case Availability::downloading:
        return {texts.statusDownloading(), ColorRole::surfaceMuted, ColorRole::inkMuted};
    case Availability::notDownloaded:
        return {texts.notDownloadedOnDevice(), ColorRole::warningSoft, ColorRole::warningInk};
    case Availability::readable:
        break;
    }
    return {texts.homeReadyToRead(), ColorRole::successSoft, ColorRole::successInk};
}

Label* homeHeading(const QString& text, QWidget* parent) {
    auto* heading = new Label(text, TextStyle::titleMedium, ColorRole::ink, parent);
    // Only the bottom is padded, so each heading sits headingGap above its part.
    heading->setPadding(QMargins(0, 0, 0, metrics::headingGap));
    return heading;
}

// One figure of the week: the number over what it counts.
Card* homeStat(const QString& name, int value, const QString& caption, QWidget* parent) {
    auto* card = new Card(CardStyle::filled, parent);
    card->setObjectName(name);
    // Caption and number are two labels, so the card carries both for screen readers; for example,
    // caption "Finished" with value 3 gives "Finished: 3".
    card->setAccessibleName(caption + QStringLiteral(": ") + QString::number(value));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(metrics::statPadding, metrics::statPadding, metrics::statPadding,
                               metrics::statPadding);
    column->setSpacing(0);
    auto* number =
        new Label(QString::number(value), TextStyle::headlineMedium, ColorRole::accentInk, card);
    // The number gets the card's name with "-value" added, for example "week-finished-value".
    number->setObjectName(name + QStringLiteral("-value"));
    column->addWidget(number);
    auto* label = new Label(caption, TextStyle::bodySmall, ColorRole::inkMuted, card);
    // The caption stays on one line instead of wrapping under the number.
    label->setWordWrap(false);
    column->addWidget(label);
    return card;
}

// A card of "Continue reading": the cover, the title, the source and the progress; a click
// opens the article at its saved line.
Card* homeContinueCard(const LocalArticlePtr& article, const ScreenContext& context,
                       Availability availability, QWidget* parent) {
    const AppLocalizations& l10n = context.locale->l10n();
    auto* card = new Card(CardStyle::outlined, parent);
    card->setObjectName(QStringLiteral("continue-") + article->meta.id);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(metrics::cardPadding, metrics::cardPadding, metrics::cardPadding,
                            metrics::cardPadding);
    row->setSpacing(metrics::spacing);
    // The cover keeps its fixed size and is pinned to the top, while the text column beside it
    // takes all the stretch.
    row->addWidget(new HomeCover(article, &context.library->store(),
                                 QSize(metrics::cardCoverWidth, metrics::cardCoverHeight), card),
                   0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(tokens::space::xs);
    auto* title = new ClampedText(article->meta.displayTitle(), sorvelFont(TextStyle::titleSmall),
                                  ColorRole::ink, card);
    title->setMaximumLines(metrics::cardTitleLines);
    column->addWidget(title);
    // One line, cut with an ellipsis: a long journal name does not widen the card.
    auto* source = new ClampedText(sourceLabel(article->meta, l10n),
                                   sorvelFont(TextStyle::bodySmall), ColorRole::inkMuted, card);
    source->setMaximumLines(1);
    column->addWidget(source);
    column->addStretch(1);
    // Worked out once, because the readable branch uses it both in the visible label and in the
    // accessible name.
    const QString percent = percentLabel(*article);
    // Only readable articles get a progress bar, a click and an accessible name. Any other article
    // shows its state tag and the card stays unclickable.
    if (availability == Availability::readable) {
        auto* progress = new LinearProgress(card);
        progress->setObjectName(QStringLiteral("progress-") + article->meta.id);
        progress->setThickness(metrics::progressThickness);
        // A missing progress shows as 0, and an out-of-range value is held within 0 to 1; for
        // example, 1.3 shows a full bar.
        progress->setValue(article->progress ? std::clamp(article->progress->percent, 0.0, 1.0)
                                             : 0.0);
        column->addWidget(progress);
        column->addWidget(new Label(l10n.libraryTexts().homeProgressRead(percent),
                                    TextStyle::bodySmall, ColorRole::inkMuted, card));
        card->setClickable(true);
        card->setAccessibleName(article->meta.displayTitle() + QStringLiteral(", ") +
                                l10n.libraryTexts().homeProgressRead(percent));
        // The lambda lives on after this function returns, so it holds copies of the id and the
        // callback rather than references into `context` or the article.
        const QString id = article->meta.id;
        const auto open = context.navigator.openArticle;
        QObject::connect(card, &QAbstractButton::clicked, card, [open, id] {
            // No start block: the reader opens at the saved line.
            if (open)
                open(id, std::nullopt);
        });
    } else {
        const HomeStateText state = homeStateText(availability, l10n);
        auto* tag = new Tag(state.text, state.background, state.foreground, card);
        column->addWidget(tag, 0, Qt::AlignLeft);
    }
    row->addLayout(column, 1);
    // Runs after every child has been added, so clicks on the title, tag or progress reach the
    // card itself. A child added after this loop would still take its own clicks.
    for (QWidget* child : card->findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    return card;
}

// A row of "Recently added": the cover, the title and source, and where the article stands.
ListTile* homeRecentRow(const LocalArticlePtr& article, const ScreenContext& context,
                        Availability availability, QWidget* parent) {
    const AppLocalizations& l10n = context.locale->l10n();
    auto* row =
        new ListTile(article->meta.displayTitle(), sourceLabel(article->meta, l10n), {}, parent);
    row->setObjectName(QStringLiteral("recent-") + article->meta.id);
    // With no padding, the rows line up with the headings and cards of the other parts.
    row->setContentPadding(0);
    row->setLeadingWidget(new HomeCover(article, &context.library->store(),
                                        QSize(metrics::rowCoverWidth, metrics::rowCoverHeight),
                                        row));
    const HomeStateText state = homeStateText(availability, l10n);
    auto* tag = new Tag(state.text, state.background, state.foreground, row);
    tag->setObjectName(QStringLiteral("recent-state-") + article->meta.id);
    // A long state text is capped at stateTagMaxWidth so it does not squeeze the title.
    tag->setMaximumTextWidth(metrics::stateTagMaxWidth);
    row->setTrailingWidget(tag);
    const bool readable = availability == Availability::readable;
    // A row that cannot be opened is not interactive and connects no click handler, though it
    // still shows its tag.
    row->setInteractive(readable);
    if (readable) {
        const QString id = article->meta.id;
        const auto open = context.navigator.openArticle;
        QObject::connect(row, &QAbstractButton::clicked, row, [open, id] {
            if (open)
                open(id, std::nullopt);
        });
    }
    return row;
}

// What a part shows when it has nothing: a muted sentence and a way to the library.
QWidget* homeNothing(const QString& name, const QString& text, const ScreenContext& context,
                     QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName(name);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(tokens::space::s);
    column->addWidget(new Label(text, TextStyle::bodyMedium, ColorRole::inkMuted, box));
    auto* open = new Button(ButtonStyle::tonal,
                            context.locale->l10n().libraryTexts().homeOpenLibrary(), box);
    open->setObjectName(name + QStringLiteral("-library"));
    // The callback is copied into the lambda because `context` is only borrowed for this call.
    const auto openSection = context.navigator.openSection;
    QObject::connect(open, &QAbstractButton::clicked, open, [openSection] {
        if (openSection)
            openSection(section::library);
    });
    column->addWidget(open, 0, Qt::AlignLeft);
    return box;
}

} // namespace

HomeScreen::HomeScreen(ScreenContext context, QWidget* parent)
    : QWidget(parent), m_context(std::move(context)), m_layout(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("home-screen"));
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("home-scroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    // The content follows the viewport's width, and with the horizontal bar turned off the parts
    // wrap into columns instead of scrolling sideways.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Created without a parent; setWidget below hands it to the scroll area, which then owns it.
    m_content = new QWidget;
    m_column = new QVBoxLayout(m_content);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    m_scroll->setWidget(m_content);
    m_layout->addWidget(m_scroll, 1);

    // Library changes go through the signature check in _refresh, while language changes always
    // rebuild through _retranslate.
    connect(m_context.library, &LibraryController::changed, this, &HomeScreen::_refresh);
    connect(m_context.locale, &LocaleController::changed, this, &HomeScreen::_retranslate);
    // Builds the app bar and draws the parts for the first time, so the screen has content as soon
    // as it is constructed.
    _retranslate();
}

// For example, a width of 639 gives 1 column, 640 to 999 give 2, and 1000 or more give 3.
int HomeScreen::_columnsFor(int width) {
    if (width >= metrics::threeColumnsFrom)
        return 3;
    return width >= metrics::twoColumnsFrom ? 2 : 1;
}

void HomeScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Only a change of column count rebuilds. Going from 700 to 900 wide keeps the widgets, while
    // going from 900 to 1000 rebuilds them with 3 columns.
    if (_columnsFor(width()) != m_columns)
        _rebuildParts();
}

void HomeScreen::_retranslate() {
    const AppLocalizations& l10n = m_context.locale->l10n();
    // m_bar is a QPointer and is null on the first call, where the delete does nothing.
    delete m_bar;
    const auto openSection = m_context.navigator.openSection;
    m_bar = brandAppBar(
        this,
        [openSection] {
            if (openSection)
                openSection(section::profile);
        },
        &l10n);
    // Index 0 places the new bar above the scroll area.
    m_layout->insertWidget(0, m_bar);
    // The signature uses English source labels, so a change of language alone would not alter it.
    // Clearing it makes _refresh rebuild with the new texts.
    m_shown.clear();
    _refresh();
}

// The signature holds the three weekly figures, then a "|" marker before each list and one line
// per article. That line has the id, the title, the English source label, the percent, the
// availability number and the cover download time (0 when there is none). The markers tell an
// article moving from one list to the other apart from an unchanged pair of lists.
QString HomeScreen::_signature() const {
    // Everything the parts show, so that a change of the library that leaves them as they are
    // (a sync pass that brought nothing new) keeps the widgets, their focus and the scroll.
    const bool offline = m_context.library->isOffline();
    QStringList parts{QString::number(m_digest.week.finished),
                      QString::number(m_digest.week.opened), QString::number(m_digest.week.added)};
    for (const auto* list : {&m_digest.continueReading, &m_digest.recentlyAdded}) {
        parts.append(QStringLiteral("|"));
        for (const LocalArticlePtr& article : *list)
            parts.append(
                article->meta.id + QLatin1Char(' ') + article->meta.displayTitle() +
                QLatin1Char(' ') + sourceLabel(article->meta, AppLocalizations::english()) +
                QLatin1Char(' ') + percentLabel(*article) + QLatin1Char(' ') +
                QString::number(int(HomeDigest::availability(*article, offline))) +
                QLatin1Char(' ') + QString::number(article->downloadedCoverAt.value_or(0)));
    }
    return parts.join(QLatin1Char('\n'));
}

void HomeScreen::_refresh() {
    // The current time goes into HomeDigest::of, so the weekly figures depend on when the refresh
    // runs as well as on the articles.
    m_digest = HomeDigest::of(m_context.library->articles(), QDateTime::currentMSecsSinceEpoch());
    const QString signature = _signature();
    // An unchanged signature leaves the existing widgets as they are.
    if (signature == m_shown)
        return;
    m_shown = signature;
    _rebuildParts();
}

void HomeScreen::_rebuildParts() {
    const AppLocalizations& l10n = m_context.locale->l10n();
    const LibraryTexts texts = l10n.libraryTexts();
    const bool offline = m_context.library->isOffline();
    // Recorded before building, so resizeEvent compares later widths against the columns actually
    // drawn.
    m_columns = _columnsFor(width());

    // The keyboard focus goes back to the same card or row once they are drawn again.
    QWidget* focus = QApplication::focusWidget();
    // Only a focused widget inside the old parts that has an object name can be restored; cards,
    // rows and library buttons all get names below.
    const QString focused =
        m_parts && focus && m_parts->isAncestorOf(focus) ? focus->objectName() : QString();
    if (!focused.isEmpty())
        setFocus(Qt::OtherFocusReason);
    // m_parts is a QPointer, so on the first build this deletes nothing.
    delete m_parts;

    auto* parts = new QWidget(m_content);
    m_parts = parts;
    auto* column = new QVBoxLayout(parts);
    // bottomRoom under the last part lets it scroll clear of the floating navigation bar.
    column->setContentsMargins(metrics::sidePadding, 0, metrics::sidePadding, metrics::bottomRoom);
    column->setSpacing(0);
    auto* title = new Label(texts.sectionHome(), TextStyle::headlineMedium, ColorRole::ink, parts);
    title->setObjectName(QStringLiteral("section-title"));
    title->setPadding(QMargins(0, tokens::space::xs, 0, metrics::headingGap));
    column->addWidget(title);

    // The week.
    auto* week = new QWidget(parts);
    week->setObjectName(QStringLiteral("home-week"));
    auto* weekColumn = new QVBoxLayout(week);
    weekColumn->setContentsMargins(0, 0, 0, 0);
    weekColumn->setSpacing(0);
    weekColumn->addWidget(homeHeading(texts.homeWeek(), week));
    auto* figures = new QHBoxLayout;
    figures->setSpacing(metrics::spacing);
    figures->addWidget(homeStat(QStringLiteral("week-finished"), m_digest.week.finished,
                                texts.homeWeekFinished(), week));
    figures->addWidget(homeStat(QStringLiteral("week-opened"), m_digest.week.opened,
                                texts.homeWeekOpened(), week));
    figures->addWidget(
        homeStat(QStringLiteral("week-added"), m_digest.week.added, texts.homeWeekAdded(), week));
    weekColumn->addLayout(figures);
    column->addWidget(week);
    column->addSpacing(metrics::partGap);

    // Continue reading.
    auto* reading = new QWidget(parts);
    reading->setObjectName(QStringLiteral("home-continue"));
    auto* readingColumn = new QVBoxLayout(reading);
    readingColumn->setContentsMargins(0, 0, 0, 0);
    readingColumn->setSpacing(0);
    readingColumn->addWidget(homeHeading(texts.homeContinueReading(), reading));
    if (m_digest.continueReading.empty()) {
        readingColumn->addWidget(homeNothing(QStringLiteral("home-continue-empty"),
                                             texts.homeNothingInProgress(), m_context, reading));
    } else {
        auto* grid = new QGridLayout;
        grid->setSpacing(metrics::spacing);
        // Every column gets equal stretch, so the cards share the width evenly.
        for (int c = 0; c < m_columns; ++c)
            grid->setColumnStretch(c, 1);
        int i = 0;
        // Card i goes to row i / columns and column i % columns. With 3 columns, the fifth card (i
        // = 4) lands in row 1, column 1.
        for (const LocalArticlePtr& article : m_digest.continueReading) {
            grid->addWidget(homeContinueCard(article, m_context,
                                             HomeDigest::availability(*article, offline), reading),
                            i / m_columns, i % m_columns);
            ++i;
        }
        readingColumn->addLayout(grid);
    }
    column->addWidget(reading);
    column->addSpacing(metrics::partGap);

    // Recently added.
    auto* recent = new QWidget(parts);
    recent->setObjectName(QStringLiteral("home-recent"));
    auto* recentColumn = new QVBoxLayout(recent);
    recentColumn->setContentsMargins(0, 0, 0, 0);
    recentColumn->setSpacing(0);
    recentColumn->addWidget(homeHeading(texts.homeRecentlyAdded(), recent));
    if (m_digest.recentlyAdded.empty()) {
        recentColumn->addWidget(homeNothing(QStringLiteral("home-recent-empty"),
                                            texts.homeNothingAdded(), m_context, recent));
    } else {
        auto* grid = new QGridLayout;
        // Rows sit flush above one another, with double spacing between the two columns.
        grid->setHorizontalSpacing(metrics::spacing * 2);
        grid->setVerticalSpacing(0);
        // Recent rows use at most 2 columns: at a width of 1200 the cards take 3 columns but the
        // rows take 2, and at 1 column the rows take 1.
        const int columns = std::min(m_columns, 2);
        for (int c = 0; c < columns; ++c)
            grid->setColumnStretch(c, 1);
        int i = 0;
        for (const LocalArticlePtr& article : m_digest.recentlyAdded) {
            grid->addWidget(homeRecentRow(article, m_context,
                                          HomeDigest::availability(*article, offline), recent),
                            i / columns, i % columns);
            ++i;
        }
        recentColumn->addLayout(grid);
    }
    column->addWidget(recent);
    // The stretch keeps the parts at the top when they are shorter than the viewport.
    column->addStretch(1);
    m_column->addWidget(parts);

    if (!focused.isEmpty()) {
        // findChild searches the whole new tree. If the item is gone, for example because its
        // article left the list, focus stays on the screen.
        if (auto* again = parts->findChild<QWidget*>(focused))
            again->setFocus(Qt::OtherFocusReason);
    }
}
