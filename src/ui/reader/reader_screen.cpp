/*
 * Shows one downloaded article, either in its original text or in its translation, and keeps the
 * saved reading position in step. The constructor builds the page and `_open` loads the content,
 * restores the start block and connects the view, library, annotation and settings signals.
 * `_refresh` re-derives the look, the title and the app-bar actions whenever the settings or the
 * library change. Scrolling fills `m_pending`, which the single-shot save timer flushes; the
 * destructor flushes the rest and ends the reading session. `m_closed` makes late callbacks return
 * early, and the coroutines take a QPointer and re-check it after each await.
 */
#include "reader/reader_screen.h"

#include "annotations/biblio_dialog.h"
#include "annotations/save_sheet.h"
#include "annotations/side_panel.h"
#include "data/local_store.h"
#include "l10n/app_localizations.h"
#include "l10n/error_messages.h"
#include "l10n/locale_controller.h"
#include "l10n/reader_texts.h"
#include "platform/detached_task.h"
#include "reader/article_view.h"
#include "reader/find_bar.h"
#include "reader/pdf_screen.h"
#include "reader/reader_metrics.h"
#include "reader/reader_settings_sheet.h"
#include "reader/selection_bar.h"
#include "reader/translate_action.h"
#include "reading/anchor.h"
#include "reading/passage_marks.h"
#include "reading/reading_position.h"
#include "state/annotations_controller.h"
#include "state/library_controller.h"
#include "theme/reader_colors.h"
#include "theme/theme.h"
#include "theme/theme_scope.h"
#include "theme/tokens.h"
#include "widgets/app_bar.h"
#include "widgets/button.h"
#include "widgets/dialog.h"
#include "widgets/label.h"
#include "widgets/popup_menu.h"
#include "widgets/snack_bar.h"

#include <QClipboard>
#include <QDateTime>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace rm = reader_metrics;

// Every widget that `_open` and `_refresh` touch is created before `_open` runs at the end.
ReaderScreen::ReaderScreen(ScreenContext context, QString articleId, std::optional<int> startBlock,
                           QWidget* parent)
    : QWidget(parent), m_context(std::move(context)), m_id(std::move(articleId)),
      m_startBlock(startBlock), m_saveTimer(new QTimer(this)), m_pollTimer(new QTimer(this)),
      m_bar(new AppBar(this)), m_find(nullptr), m_view(new ArticleView(this)),
      m_percent(new Label(QString(), TextStyle::bodySmall, ColorRole::inkMuted, this)),
      m_messageLabel(new Label(QString(), TextStyle::bodyLarge, ColorRole::ink, this)),
      m_row(new QWidget(this)), m_flashTimer(new QTimer(this)) {
    setObjectName(QStringLiteral("reader"));
    setAutoFillBackground(true);
    setFocusPolicy(Qt::StrongFocus);
    // `m_look` starts from the settings so that `_refresh` can compare themes and reinstall the
    // palette only when the theme changes.
    m_look = ArticleLook{m_context.settings->fontFamily(), m_context.settings->fontSize(),
                         m_context.settings->theme()};
    ThemeScope::install(this, readerPalette(m_look.theme));
    const AppLocalizations& l10n = _l10n();

    // Each scroll restarts this single-shot timer, so progress is written 800 ms after scrolling
    // stops rather than on every move.
    m_saveTimer->setSingleShot(true);
    m_saveTimer->setInterval(rm::saveDelay);
    connect(m_saveTimer, &QTimer::timeout, this, &ReaderScreen::_flush);
    // This timer repeats every 3000 ms; `_updatePolling` runs it only while the article's
    // translation is being worked on.
    m_pollTimer->setInterval(rm::translationPoll);
    m_flashTimer->setSingleShot(true);
    m_flashTimer->setInterval(rm::flashDuration);
    // When the flash ends, the emphasised excerpt in the side panel is cleared.
    connect(m_flashTimer, &QTimer::timeout, this, [this] {
        m_flashed.reset();
        if (m_panel)
            m_panel->setEmphasised(std::nullopt);
    });
    connect(m_pollTimer, &QTimer::timeout, this, [this] {
        // Once closing has begun, a pending tick no longer asks the library to refresh the
        // article.
        if (!m_closed && m_context.library)
            runDetached(m_context.library->refreshArticle(m_id), "refreshing the article read");
    });

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_backButton = new IconButton(Icon("arrow_back"), l10n.close(), m_bar);
    m_backButton->setObjectName(QStringLiteral("page-back"));
    connect(m_backButton, &QAbstractButton::clicked, this, [this] {
        if (m_context.navigator.close)
            m_context.navigator.close(this);
    });
    m_bar->setLeading(m_backButton);
    column->addWidget(m_bar);

    // The find bar searches `m_view`, so it is made after the view exists.
    m_find = new FindBar(m_view, &l10n, this);
    column->addWidget(m_find);

    // The reading column, with the references panel at its right on wide windows.
    auto* row = new QHBoxLayout(m_row);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* reading = new QWidget(m_row);
    auto* readingColumn = new QVBoxLayout(reading);
    readingColumn->setContentsMargins(0, 0, 0, 0);
    readingColumn->setSpacing(0);
    row->addWidget(reading, 1);
    column->addWidget(m_row, 1);

    m_view->setObjectName(QStringLiteral("articleView"));
    m_view->setTexts(l10n.readerTexts().imageUnavailable(), l10n.close());
    m_view->setLook(m_look);
    m_view->setCopyHandler([this](const QString&) { copySelection(); });
    readingColumn->addWidget(m_view, 1);

    m_percent->setObjectName(QStringLiteral("readerPercent"));
    m_percent->setAlignment(Qt::AlignCenter);
    m_percent->setPadding(QMargins(0, rm::percentSpacing, 0, rm::percentSpacing));
    readingColumn->addWidget(m_percent);

    m_messageLabel->setObjectName(QStringLiteral("readerMessage"));
    m_messageLabel->setAlignment(Qt::AlignCenter);
    m_messageLabel->setWordWrap(true);
    readingColumn->addWidget(m_messageLabel, 1);

    _open();
}

ReaderScreen::~ReaderScreen() {
    // Closing: the timers stop, the last position is saved and the reading session ends after
    // the current event.
    m_closed = true;
    m_saveTimer->stop();
    m_pollTimer->stop();
    m_flashTimer->stop();
    if (m_selectionBar)
        delete m_selectionBar.data();
    // Taking the pending progress leaves nothing for a later flush, so it is saved only once.
    std::optional<Progress> progress = std::exchange(m_pending, std::nullopt);
    if (m_context.library && (progress || m_began)) {
        // After the closing event has been handled; nothing when the library went away.
        QPointer<LibraryController> library(m_context.library);
        // The library is the timer's context, so the call is dropped if the library is deleted
        // first. Everything the task needs is captured by value because this page is gone by the
        // time it runs.
        QTimer::singleShot(0, m_context.library, [library, id = m_id, progress, began = m_began] {
            runDetached(_closeReading(library, id, progress, began), "closing the reader");
        });
    }
}

QCoro::Task<> ReaderScreen::_closeReading(QPointer<LibraryController> library, QString id,
                                          std::optional<Progress> progress, bool began) {
    // There is nothing to save or end once the library is deleted or disposed.
    if (!library || library->isDisposed())
        co_return;
    if (progress)
        co_await library->saveProgress(id, *progress);
    // The library is checked again because it may have been deleted while the save was awaited.
    if (library && began)
        library->endReading(id);
}

const AppLocalizations& ReaderScreen::_l10n() const {
    // Without a locale controller, the page uses English texts.
    return m_context.locale ? m_context.locale->l10n() : AppLocalizations::english();
}

LocalArticlePtr ReaderScreen::_article() const {
    return m_context.library ? m_context.library->byId(m_id) : nullptr;
}

bool ReaderScreen::showsTranslation() const {
    // The setting alone is not enough: a translation must also be loaded.
    return m_translation.has_value() && m_context.settings->readTranslated();
}

const ArticleContent* ReaderScreen::_shown() const {
    // The translated text is used when it is shown, otherwise the original; the result is null
    // while nothing is loaded.
    if (showsTranslation() && m_translatedContent)
        return &*m_translatedContent;
    return m_content ? &*m_content : nullptr;
}

bool ReaderScreen::_wide() const {
    return width() >= tokens::wideBreakpoint;
}

bool ReaderScreen::isPolling() const {
    return m_pollTimer->isActive();
}

void ReaderScreen::_open() {
    const LocalArticlePtr article = _article();
    // With no article or no converted download, only `_refresh` runs, and it shows the
    // still-downloading message. No signals are connected, so the page does not reopen itself
    // later.
    if (!article || !article->downloadedConvertedAt) {
        // Stays so until closed: nothing is listened to, nothing is saved.
        _refresh();
        return;
    }
    m_context.library->beginReading(m_id);
    // `m_began` tells the destructor to pair this call with `endReading`.
    m_began = true;
    QFile file(m_context.library->store().contentFile(m_id));
    // A file that cannot be opened and content that fails to parse both end here and set
    // `m_loadFailed`, which picks the could-not-open message.
    try {
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("content.json cannot be read");
        m_content = ArticleContent::fromJsonData(file.readAll());
    } catch (const std::exception&) {
        m_content.reset();
        m_loadFailed = true;
    }
    if (m_content) {
        const std::shared_ptr<const Progress> saved = article->progress;
        // An explicit start block wins over the saved one and is clamped to the content. For
        // example, a start block of 5 opens at block 5 with no character offset to restore.
        // Otherwise the saved offset waits in `m_pendingRestore` for the first positions.
        m_restoreBlock = clampBlockIndex(
            *m_content, m_startBlock ? *m_startBlock : (saved ? saved->blockIndex : 0));
        m_currentBlock = m_restoreBlock;
        m_shownPercent = saved ? saved->percent : 0;
        m_pendingRestore = m_startBlock ? 0 : (saved ? saved->charOffset : 0);
    }
    connect(m_view, &ArticleView::positionsChanged, this, &ReaderScreen::_onPositions);
    connect(m_view, &ArticleView::userScrolled, this, [this] {
        m_userScrolled = true;
        if (m_selectionBar)
            m_selectionBar->hide();
    });
    connect(m_view, &ArticleView::selectionChanged, this, &ReaderScreen::_onSelectionChanged);
    connect(m_view, &ArticleView::selectionMenuRequested, this, &ReaderScreen::_showSelectionBar);
    connect(m_view, &ArticleView::highlightTapped, this, [this](const QString& highlightId) {
        runDetached(_tapHighlight(QPointer(this), highlightId), "the highlight's sheet");
    });
    if (m_context.annotations)
        connect(m_context.annotations, &AnnotationsController::changed, this,
                &ReaderScreen::_computeMarks);
    connect(m_context.library, &LibraryController::changed, this, &ReaderScreen::_onLibrary);
    connect(m_context.settings, &AppSettings::changed, this, &ReaderScreen::_refresh);
    // The translation is loaded before `setContent` so that `_shown` can already pick it.
    _loadTranslation();
    // The status is remembered so that `_onLibrary` can detect a change, such as queued becoming
    // ready.
    m_lastTranslationStatus = article->meta.translation.status;
    _updatePolling();
    // The resolver captures the store and the id, not this page.
    m_view->setAssetResolver([store = &m_context.library->store(), id = m_id](const QString& name) {
        return store->assetFile(id, name);
    });
    if (const ArticleContent* shown = _shown()) {
        // This records which text the view holds, so `_refresh` notices when the setting flips.
        m_viewShowsTranslation = showsTranslation();
        m_view->setContent(*shown, m_restoreBlock);
    }
    _computeMarks();
    _refresh();
}

void ReaderScreen::_loadTranslation() {
    const LocalArticlePtr article = _article();
    const QString file = m_context.library->store().translationFile(m_id);
    // A translation is read only when its status is ready, the original content is loaded and its
    // file exists.
    if (article && article->meta.translation.status == QLatin1String("ready") && m_content &&
        QFile::exists(file)) {
        // When the same translation, with the same translatedAt, is already loaded, the file is
        // not read again.
        if (m_translation && m_translationTime == article->meta.translation.translatedAt)
            return;
        std::optional<ArticleTranslation> translation;
        QFile in(file);
        try {
            if (in.open(QIODevice::ReadOnly))
                translation = ArticleTranslation::fromJsonData(in.readAll());
        } catch (const std::exception&) {
            translation.reset();
        }
        // The translation must come from the same conversion as the content. A missing or
        // unreadable translation, or one whose convertedAt differs, is discarded from the library
        // and cleared here.
        if (translation && translation->convertedAt() &&
            translation->convertedAt() == article->downloadedConvertedAt) {
            m_translatedContent = translation->apply(*m_content);
            m_translation = std::move(translation);
            m_translationTime = article->meta.translation.translatedAt;
            return;
        }
        m_translation.reset();
        m_translationTime.reset();
        m_translatedContent.reset();
        runDetached(m_context.library->discardTranslation(m_id), "discarding a stale translation");
        return;
    }
    // When the status is not ready, the file is missing or there is no content, any translation
    // that was held is dropped.
    m_translation.reset();
    m_translationTime.reset();
    m_translatedContent.reset();
}

void ReaderScreen::_onLibrary() {
    if (m_closed)
        return;
    const ArticleTranslation* before = m_translation ? &*m_translation : nullptr;
    const std::optional<qint64> beforeTime = m_translationTime;
    const bool hadTranslation = m_translation.has_value();
    _loadTranslation();
    // The translation counts as changed when it appears or disappears, or when its translatedAt
    // time differs.
    const bool translationChanged =
        hadTranslation != m_translation.has_value() ||
        (m_translation && (before != &*m_translation || beforeTime != m_translationTime));
    const LocalArticlePtr article = _article();
    // The error is shown only when the status first becomes "error", not on every later library
    // change.
    if (article && article->meta.translation.status == QLatin1String("error") &&
        m_lastTranslationStatus != QStringLiteral("error") && article->meta.translation.error)
        _message(errorTextOf(_l10n(), *article->meta.translation.error));
    // A translation the reader was waiting for is here: say so, with the way to read it.
    const bool waited = m_lastTranslationStatus == QLatin1String("queued") ||
                        m_lastTranslationStatus == QLatin1String("translating");
    if (!hadTranslation && m_translation && waited)
        _announceTranslation();
    // The status is stored after the transition checks above have used the old value.
    m_lastTranslationStatus =
        article ? std::optional<QString>(article->meta.translation.status) : std::nullopt;
    _updatePolling();
    if (translationChanged) {
        // A newer translation replaces the text on screen at once.
        if (showsTranslation() && m_viewShowsTranslation)
            _showShown(true);
        _computeMarks();
    }
    _refresh();
}

void ReaderScreen::_updatePolling() {
    const LocalArticlePtr article = _article();
    const bool working = article && article->meta.translation.isWorking();
    // A timer that is already running is not restarted, so a library change does not push its next
    // tick back.
    if (working && !m_pollTimer->isActive())
        m_pollTimer->start();
    else if (!working)
        m_pollTimer->stop();
}

void ReaderScreen::_computeMarks() {
    if (m_closed)
        return;
    // The theme and translation state used for these marks are recorded, so `_refresh` recomputes
    // them only when either one changes.
    m_marksTheme = m_context.settings->theme();
    m_marksTranslated = showsTranslation();
    m_marks.clear();
    const ArticleContent* shown = _shown();
    if (m_content && shown && m_context.annotations) {
        const ReaderColors colors = readerColors(m_marksTheme);
        QList<MarkedPassage> passages;
        // Excerpts take the reference colour and carry no id; highlights carry their id, which
        // `highlightTapped` reports back.
        for (const Excerpt& excerpt : m_context.annotations->excerptsInArticle(m_id))
            passages.append(MarkedPassage{excerpt.anchor, excerpt.text, colors.reference, {}});
        for (const Highlight& highlight : m_context.annotations->highlightsOf(m_id))
            passages.append(
                MarkedPassage{highlight.anchor, highlight.text, colors.highlight, highlight.id});
        // The translation is passed only when it is shown, so passages anchored in the original
        // can be placed in the translated text. Passages that were found are recorded in
        // `m_foundPassages`.
        m_marks = computeBlockMarks(*m_content, *shown,
                                    m_marksTranslated && m_translation ? &*m_translation : nullptr,
                                    passages, &m_foundPassages);
    }
    // This runs even when nothing was computed, which clears the old marks from the view.
    m_view->setMarks(m_marks);
}

void ReaderScreen::_showShown(bool keepPlace) {
    const ArticleContent* shown = _shown();
    if (!shown)
        return;
    m_viewShowsTranslation = showsTranslation();
    // Keeping the place swaps only the texts and jumps back to the top block's start; otherwise
    // the content is reloaded at the restore block.
    if (keepPlace) {
        const int top = m_view->topBlock();
        m_view->replaceTexts(*shown);
        if (top >= 0)
            m_view->jumpTo(top, 0);
    } else {
        m_view->setContent(*shown, m_restoreBlock);
    }
    // Open search results are recomputed because they point into the text that was just replaced.
    if (m_find->isVisible())
        m_find->refresh();
}

void ReaderScreen::_refresh() {
    if (m_closed)
        return;
    const LocalArticlePtr article = _article();
    const AppLocalizations& l10n = _l10n();
    const ReaderTexts texts = l10n.readerTexts();
    // The look follows the settings; the marks follow the theme and the text shown.
    const ArticleLook look{m_context.settings->fontFamily(), m_context.settings->fontSize(),
                           m_context.settings->theme()};
    if (look.theme != m_look.theme)
        ThemeScope::install(this, readerPalette(look.theme))->setPalette(readerPalette(look.theme));
    m_look = look;
    m_view->setLook(look);
    // When the translation setting was toggled, the view is switched to the other text while
    // keeping its place.
    if (m_content && showsTranslation() != m_viewShowsTranslation)
        _showShown(true);
    if (m_content && (look.theme != m_marksTheme || showsTranslation() != m_marksTranslated))
        _computeMarks();

    // The title: the translation's when it is shown and has one.
    QString title;
    // `showsTranslation()` implies that `m_translation` holds a value.
    if (showsTranslation() && m_translation->title())
        title = *m_translation->title();
    else if (article)
        title = article->meta.displayTitle();
    m_bar->setTitle(title);

    const QColor text = readerColors(look.theme).text;
    if (m_content && article) {
        // The translate action is created once, when both the content and the article exist.
        if (!m_translate) {
            m_translate = new TranslateAction(
                &l10n, [this] { requestTranslation(); }, [this] { toggleTranslation(); }, m_bar);
            m_bar->addAction(m_translate);
        }
        m_translate->setState(TranslateAction::State{article->meta.translation,
                                                     m_translation.has_value(), showsTranslation(),
                                                     text, width() < rm::translateNarrowWidth});
    }
    // These three buttons are created on the first refresh, even without content; the PDF button
    // then stays disabled.
    if (!m_settingsButton) {
        m_settingsButton = new IconButton(Icon("text_fields"), texts.fontAndTheme(), m_bar);
        m_settingsButton->setObjectName(QStringLiteral("readerSettingsButton"));
        connect(m_settingsButton, &QAbstractButton::clicked, this,
                [this] { runDetached(_openSettings(QPointer(this)), "reader settings"); });
        m_bar->addAction(m_settingsButton);
        m_pdfButton = new IconButton(Icon("picture_as_pdf"), texts.originalPdf(), m_bar);
        m_pdfButton->setObjectName(QStringLiteral("readerPdfButton"));
        connect(m_pdfButton, &QAbstractButton::clicked, this, &ReaderScreen::openPdf);
        m_bar->addAction(m_pdfButton);
        m_moreButton = new IconButton(Icon("more_vert"), texts.more(), m_bar);
        m_moreButton->setObjectName(QStringLiteral("readerMoreButton"));
        connect(m_moreButton, &QAbstractButton::clicked, this,
                [this] { runDetached(_chooseMore(QPointer(this)), "the reader's menu"); });
        m_bar->addAction(m_moreButton);
    }
    m_pdfButton->setEnabled(m_content.has_value());
    _placePanel();

    m_percent->setText(percentText());
    // The article and percentage are shown when content exists; otherwise the message label takes
    // their place.
    const bool showArticle = m_content.has_value();
    m_view->setVisible(showArticle);
    m_percent->setVisible(showArticle);
    m_messageLabel->setVisible(!showArticle);
    m_messageLabel->setText(message());
}

QString ReaderScreen::percentText() const {
    // For example, 0.456 reads as "46%".
    return QString::number(qRound(m_shownPercent * 100)) + QLatin1Char('%');
}

QString ReaderScreen::message() const {
    if (m_content)
        return {};
    return m_loadFailed ? _l10n().readerTexts().couldNotOpenArticle()
                        : _l10n().readerTexts().stillDownloadingArticle();
}

void ReaderScreen::_onPositions() {
    const ArticleContent* shown = _shown();
    if (m_closed || !m_content || !shown)
        return;
    // The first positions after opening restore the saved character offset, unless the reader has
    // already scrolled.
    if (m_pendingRestore > 0 && !m_userScrolled) {
        _restoreLine();
        return;
    }
    // Nothing is saved until the reader scrolls, so merely opening the article never overwrites
    // the saved progress.
    if (!m_userScrolled)
        return;
    const QList<VisibleItem> items = m_view->visibleItems();
    const std::optional<ReadingPosition> position = positionFromVisible(*shown, items);
    if (!position)
        return;
    int offset = position->charOffset;
    // Offsets are saved in the original's coordinates, so switching the translation keeps the
    // place.
    if (showsTranslation())
        offset = m_translation->toOriginalOffset(position->blockIndex, offset);
    const double fraction =
        reachedEnd(*shown, items) ? 1.0 : percentAt(*m_content, position->blockIndex, offset);
    m_pending =
        Progress{position->blockIndex, offset, fraction, QDateTime::currentMSecsSinceEpoch()};
    if (fraction != m_shownPercent || position->blockIndex != m_currentBlock) {
        m_shownPercent = fraction;
        m_currentBlock = position->blockIndex;
        m_percent->setText(percentText());
    }
    // The save timer restarts on every scroll position, even when the percentage is unchanged.
    m_saveTimer->start();
}

void ReaderScreen::_restoreLine() {
    const ArticleContent* shown = _shown();
    const int p = showsTranslation()
                      ? m_translation->toTranslatedOffset(m_restoreBlock, m_pendingRestore)
                      : m_pendingRestore;
    // The offset is cleared before the checks, so the restore is tried only once.
    m_pendingRestore = 0;
    const QList<VisibleItem> items = m_view->visibleItems();
    const auto item = std::find_if(items.cbegin(), items.cend(), [this](const VisibleItem& i) {
        return i.index == m_restoreBlock;
    });
    if (item == items.cend() || p <= 0 || !shown)
        return;
    const double alignment = restoreAlignment(*shown, m_restoreBlock, p, *item);
    // An alignment of 0 leaves the view where `setContent` already placed it.
    if (alignment != 0)
        m_view->jumpTo(m_restoreBlock, alignment);
}

void ReaderScreen::_flush() {
    // Taking the progress out means the destructor will not save it a second time.
    std::optional<Progress> progress = std::exchange(m_pending, std::nullopt);
    if (progress && m_context.library)
        runDetached(m_context.library->saveProgress(m_id, *progress), "saving reading progress");
}

int ReaderScreen::pdfPage() const {
    if (m_content && !m_content->blocks.isEmpty()) {
        // The current block is clamped; without a page number for it, the PDF opens at page 1.
        const Block& block = m_content->blocks[clampBlockIndex(*m_content, m_currentBlock)];
        if (block.page)
            return *block.page;
    }
    return 1;
}

void ReaderScreen::openPdf() {
    if (!m_content || !m_context.navigator.push)
        return;
    const LocalArticlePtr article = _article();
    QString title = article ? article->meta.displayTitle() : QString();
    if (title.isEmpty())
        title = _l10n().readerTexts().originalPdf();
    auto* screen =
        new PdfScreen(m_context.library->store().pdfFile(m_id), pdfPage(), title, &_l10n(), {});
    QPointer<PdfScreen> guard(screen);
    Navigator navigator = m_context.navigator;
    // The back button closes the PDF page itself.
    auto* back = screen->findChild<IconButton*>(QStringLiteral("page-back"));
    if (back)
        connect(back, &QAbstractButton::clicked, screen, [navigator, guard] {
            if (guard && navigator.close)
                navigator.close(guard);
        });
    m_context.navigator.push(screen);
}

void ReaderScreen::toggleTranslation() {
    // The notice of a finished translation offered this very switch: it has done its work.
    if (SnackBar* shown = SnackBar::current(this);
        shown && shown->message() == _l10n().readerTexts().translationReady())
        shown->close();
    // Changing the setting emits `changed`, and `_refresh` then swaps the text.
    m_context.settings->setReadTranslated(!m_context.settings->readTranslated());
}

void ReaderScreen::requestTranslation() {
    runDetached(_requestTranslation(QPointer(this)), "asking for a translation");
}

QCoro::Task<> ReaderScreen::_requestTranslation(QPointer<ReaderScreen> self) {
    // The library and id are taken before the await; the page may close during it, so `self` is
    // checked afterwards.
    LibraryController* library = self->m_context.library;
    const QString id = self->m_id;
    const LibraryController::ErrorCode error = co_await library->requestTranslation(id);
    if (self && error)
        self->_message(localizeErrorCode(self->_l10n(), *error));
}

void ReaderScreen::onMore(const QString& value) {
    if (value == QLatin1String("edit"))
        runDetached(_editMetadata(QPointer(this)), "editing the article's data");
    else if (value == QLatin1String("reconvert"))
        runDetached(_reconvert(QPointer(this)), "reconverting the article");
}

QCoro::Task<> ReaderScreen::_editMetadata(QPointer<ReaderScreen> self) {
    const bool saved =
        co_await BiblioDialog::show(self, self->m_context.library, self->m_id, &self->_l10n());
    // The dialog's result is not used.
    Q_UNUSED(saved);
}

QCoro::Task<> ReaderScreen::_reconvert(QPointer<ReaderScreen> self) {
    LibraryController* library = self->m_context.library;
    const LibraryController::ErrorCode error = co_await library->reconvert(self->m_id);
    if (self && error)
        self->_message(localizeErrorCode(self->_l10n(), *error));
}

QCoro::Task<> ReaderScreen::_chooseMore(QPointer<ReaderScreen> self) {
    const AppLocalizations& texts = self->_l10n();
    QList<SheetOption> items;
    items.append(SheetOption{texts.editMetadata(), QStringLiteral("edit")});
    items.append(SheetOption{texts.reconvert(), QStringLiteral("reconvert")});
    auto pick = PopupMenu::choose(self->m_moreButton, items);
    const std::optional<QVariant> choice = co_await pick;
    // The choice is handled only if the page still exists and something was picked.
    if (self && choice)
        self->onMore(choice->toString());
}

QCoro::Task<> ReaderScreen::_openSettings(QPointer<ReaderScreen> self) {
    co_await ReaderSettingsSheet::show(self, self->m_context.settings, &self->_l10n());
}

void ReaderScreen::openFind() {
    if (m_content)
        m_find->open();
}

void ReaderScreen::changeFontSize(double delta) {
    // A delta of 0 resets the font size to 18; otherwise it is added, so 18 + 1 gives 19.
    const double size = delta == 0 ? rm::fontSizeDefault : m_context.settings->fontSize() + delta;
    m_context.settings->setFontSize(size);
}

void ReaderScreen::setPanelShown(bool shown) {
    if (m_panelShown == shown)
        return;
    m_panelShown = shown;
    _placePanel();
}

void ReaderScreen::_placePanel() {
    // The panel and its toggle exist only on wide windows of a loaded article with annotations;
    // narrowing the window hides both, widening it brings the panel back unless it was closed.
    const bool available = m_content && m_context.annotations && m_context.locale && _wide();
    if (available && !m_panelButton) {
        m_panelButton =
            new IconButton(Icon("view_sidebar"), _l10n().readerTexts().referencesPanel(), m_bar);
        m_panelButton->setObjectName(QStringLiteral("readerPanelButton"));
        connect(m_panelButton, &QAbstractButton::clicked, this,
                [this] { setPanelShown(!m_panelShown); });
        m_bar->addAction(m_panelButton);
    }
    if (m_panelButton) {
        m_panelButton->setVisible(available);
        // The glyph shows whether the panel is open.
        m_panelButton->setGlyph(Icon(m_panelShown ? "view_sidebar" : "view_sidebar_outline"));
    }
    const bool showPanel = available && m_panelShown;
    if (showPanel && !m_panel) {
        QPointer self(this);
        // The panel's close callback is guarded, so a close after the page is gone does nothing.
        m_panel = new SidePanel(m_context, [self] {
            if (self)
                self->setPanelShown(false);
        });
        m_panel->setEmphasised(m_flashed);
        // The panel is added to the right of the reading column in the row.
        static_cast<QHBoxLayout*>(m_row->layout())->addWidget(m_panel);
    }
    if (m_panel)
        m_panel->setVisible(showPanel);
}

// This returns the blocks at least partly on screen, and the block under the selection's primary
// anchor as a hint for `anchorFor`.
std::pair<QSet<int>, int> ReaderScreen::_whereSelected() const {
    QSet<int> inView;
    QList<VisibleItem> items;
    for (const VisibleItem& item : m_view->visibleItems()) {
        // Edges are fractions of the viewport height, so this keeps items that overlap the range 0
        // to 1.
        if (item.trailingEdge > 0 && item.leadingEdge < 1) {
            inView.insert(item.index);
            items.append(item);
        }
    }
    const std::optional<QPoint> primary = m_view->selectionPrimaryAnchor();
    const QWidget* box = m_view->viewport();
    // Without a visible item, an anchor or a viewport height, the current block is the hint.
    if (items.isEmpty() || !primary || box->height() <= 0)
        return {inView, m_currentBlock};
    const QPoint boxTop = box->mapTo(window(), QPoint(0, 0));
    // The anchor is in window coordinates. For example, an anchor at y 500 with the viewport top
    // at 100 and a height of 800 gives 0.5.
    const double y = double(primary->y() - boxTop.y()) / box->height();
    for (const VisibleItem& item : items) {
        if (item.leadingEdge <= y && y <= item.trailingEdge)
            return {inView, item.index};
    }
    // When no item spans y, the item whose leading edge is nearest to it is chosen.
    const auto nearest = std::min_element(
        items.cbegin(), items.cend(), [y](const VisibleItem& a, const VisibleItem& b) {
            return std::abs(a.leadingEdge - y) < std::abs(b.leadingEdge - y);
        });
    return {inView, nearest->index};
}

std::optional<ReaderScreen::Selection> ReaderScreen::_selection(bool wholeSentences) {
    const ArticleContent* shown = _shown();
    if (!m_selectedText || !m_content || !shown)
        return std::nullopt;
    const auto [inView, hint] = _whereSelected();
    // An empty set means that no visible block limits the search.
    const std::optional<QSet<int>> only =
        inView.isEmpty() ? std::nullopt : std::optional<QSet<int>>(inView);
    const std::optional<Anchor> anchor = anchorFor(*shown, *m_selectedText, hint, only);
    if (anchor && showsTranslation() && m_translatedContent) {
        // Found in the translation: the passage is the original one it stands for.
        const Anchor original = m_translation->toOriginal(*anchor, *m_content, wholeSentences);
        const QString text = textAt(*m_content, original);
        if (!text.trimmed().isEmpty()) {
            const QString translated =
                textAt(*m_translatedContent, m_translation->toTranslated(original)).trimmed();
            // If no translated text maps back, the cleaned selection serves as the translated
            // text.
            return Selection{original, text,
                             translated.isEmpty() ? cleanSelection(*m_selectedText) : translated};
        }
    } else if (anchor) {
        std::optional<QString> translated;
        if (m_translation && m_translatedContent) {
            const QString text = textAt(*m_translatedContent, m_translation->toTranslated(*anchor));
            if (!text.isEmpty())
                translated = text;
        }
        return Selection{*anchor, cleanSelection(*m_selectedText), translated};
    }
    // This is reached when no anchor is found, or when the mapped original text is blank.
    _message(_l10n().readerTexts().couldNotHighlight());
    return std::nullopt;
}

void ReaderScreen::highlight() {
    // `_selection` reads the view's selection, so it runs before `clearSelection`.
    const std::optional<Selection> selection = _selection();
    if (m_selectionBar)
        m_selectionBar->hide();
    m_view->clearSelection();
    if (selection && m_context.annotations)
        m_context.annotations->addHighlight(m_id, selection->anchor, selection->text);
}

void ReaderScreen::reference(bool askWork) {
    std::optional<Selection> selection = _selection(true);
    if (m_selectionBar)
        m_selectionBar->hide();
    m_view->clearSelection();
    if (!selection || !m_context.annotations)
        return;
    const std::optional<Work> work =
        SidePanel::currentWork(m_context.annotations, m_context.settings);
    // On a wide window with the panel open and a current work, the excerpt is saved to that work
    // directly; otherwise a sheet asks for the work.
    if (_wide() && m_panelShown && m_panel && work && !askWork) {
        const Excerpt saved =
            m_context.annotations->saveExcerpt(selection->anchor, m_id, selection->text, work->id);
        _flashSaved(saved.id);
        return;
    }
    runDetached(_askWork(QPointer(this), std::move(*selection)), "saving a reference");
}

QCoro::Task<> ReaderScreen::_askWork(QPointer<ReaderScreen> self, Selection selection) {
    // The save sheet needs the locale controller; without it, nothing is saved.
    if (!self || !self->m_context.locale)
        co_return;
    auto shown = SaveSheet::show(
        self->window(), self->m_context,
        SaveSheet::Passage{self->m_id, selection.anchor, selection.text, selection.translated});
    const std::optional<Excerpt> saved = co_await shown;
    // The saved excerpt flashes only if the page still exists.
    if (self && saved)
        self->_flashSaved(saved->id);
}

void ReaderScreen::_flashSaved(const QString& excerptId) {
    if (m_closed)
        return;
    m_flashed = excerptId;
    if (m_panel)
        m_panel->setEmphasised(m_flashed);
    // Restarting the timer extends the flash to 3000 ms after the latest save.
    m_flashTimer->start();
}

QCoro::Task<> ReaderScreen::_tapHighlight(QPointer<ReaderScreen> self, QString highlightId) {
    if (!self || !self->m_context.annotations)
        co_return;
    // Removing touches only the annotations: it is done even when the page closed meanwhile.
    QPointer<AnnotationsController> annotations(self->m_context.annotations);
    QList<SheetOption> options;
    options.append(SheetOption{self->_l10n().readerTexts().removeHighlight(),
                               QStringLiteral("remove"), Icon("delete_outline"), std::nullopt,
                               false, true, QStringLiteral("reader-remove-highlight")});
    auto pick = BottomSheet::pick(self->window(), QString(), options);
    const std::optional<QVariant> answer = co_await pick;
    // Any answer removes the highlight, because removal is the only option.
    if (answer && annotations)
        annotations->removeHighlight(highlightId);
}

void ReaderScreen::_onSelectionChanged() {
    const QString text = m_view->selectedText();
    // An empty selection is stored as none.
    m_selectedText = text.isEmpty() ? std::nullopt : std::optional<QString>(text);
    if (!m_selectedText && m_selectionBar)
        m_selectionBar->hide();
}

void ReaderScreen::_showSelectionBar(bool focusBar) {
    const std::optional<QPoint> primary = m_view->selectionPrimaryAnchor();
    if (!primary || !m_selectedText)
        return;
    // The bar is created once, parented to the window, and takes the theme that is current when it
    // is made.
    if (!m_selectionBar) {
        const AppLocalizations& l10n = _l10n();
        const ReaderTexts texts = l10n.readerTexts();
        QPointer self(this);
        SelectionBar::Actions actions;
        actions.highlight = [self] {
            if (self)
                self->highlight();
        };
        // Shift held while choosing Reference asks for the work.
        actions.reference = [self] {
            if (self)
                self->reference(QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier);
        };
        actions.dismiss = [self] {
            if (self)
                self->m_view->setFocus(Qt::OtherFocusReason);
        };
        actions.copy = [self] {
            if (self)
                self->copySelection();
        };
        m_selectionBar =
            new SelectionBar(window(), texts.highlight(), texts.reference(), texts.copy(), actions);
        ThemeScope::install(m_selectionBar, readerPalette(m_look.theme));
    }
    // The bar is repositioned at the selection's anchors each time it is shown.
    m_selectionBar->showAt(*primary, m_view->selectionSecondaryAnchor());
    if (focusBar)
        m_selectionBar->focusFirst();
}

void ReaderScreen::copySelection() {
    if (m_selectionBar)
        m_selectionBar->hide();
    if (!m_selectedText)
        return;
    const QString text = m_selectedText->trimmed();
    // A platform copy hook, when set, takes precedence over the system clipboard.
    if (m_context.platform.copyText)
        m_context.platform.copyText(text);
    else
        QGuiApplication::clipboard()->setText(text);
}

void ReaderScreen::_message(const QString& text) {
    SnackBar::showMessage(this, text);
}

void ReaderScreen::_announceTranslation() {
    const ReaderTexts texts = _l10n().readerTexts();
    // When the translation is already shown, there is nothing to switch to, so a plain notice is
    // enough.
    if (showsTranslation()) {
        _message(texts.translationReady());
        return;
    }
    QPointer<ReaderScreen> self(this);
    SnackBar::showMessage(this, texts.translationReady(), texts.readInPortuguese(), [self] {
        if (self && !self->showsTranslation())
            self->toggleTranslation();
    });
}

void ReaderScreen::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // The page's keyboard goes to the text: Space and Page Down read on as soon as the article
    // opens, and again when a page over it (the PDF) closes and gives the focus back. Without
    // the text (it could not be opened) the page keeps the focus, for Escape.
    if (m_view->isVisible())
        m_view->setFocus(event->reason());
}

void ReaderScreen::keyPressEvent(QKeyEvent* event) {
    const bool control = event->modifiers() & Qt::ControlModifier;
    if (event->matches(QKeySequence::Find) || event->key() == Qt::Key_F3) {
        openFind();
        // F3 goes to the next match and Shift+F3 to the previous one, after opening the find bar.
        if (event->key() == Qt::Key_F3)
            (event->modifiers() & Qt::ShiftModifier) ? m_find->previous() : m_find->next();
        return;
    }
    // Both Equal and Plus are accepted for enlarging the font.
    if (control && (event->key() == Qt::Key_Equal || event->key() == Qt::Key_Plus)) {
        changeFontSize(rm::fontSizeStep);
        return;
    }
    if (control && event->key() == Qt::Key_Minus) {
        changeFontSize(-rm::fontSizeStep);
        return;
    }
    if (control && event->key() == Qt::Key_0) {
        changeFontSize(0);
        return;
    }
    // With a selection: H highlights, R saves a reference (Shift+R asks for the work).
    const Qt::KeyboardModifiers modifiers =
        event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
    if (m_selectedText && modifiers == Qt::NoModifier &&
        (event->key() == Qt::Key_H || event->key() == Qt::Key_R)) {
        if (event->key() == Qt::Key_H)
            highlight();
        else
            reference(event->modifiers() & Qt::ShiftModifier);
        return;
    }
    // Escape closes the find bar first, and only then the page.
    if (event->key() == Qt::Key_Escape) {
        if (m_find->isVisible()) {
            m_find->close();
            return;
        }
        if (m_context.navigator.close) {
            m_context.navigator.close(this);
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

void ReaderScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A visible selection bar is hidden because its position no longer fits the new size.
    if (m_selectionBar && m_selectionBar->isVisible())
        m_selectionBar->hide();
    // With the translate action present, a full refresh updates its narrow state; otherwise only
    // the panel needs placing.
    if (m_translate && m_content)
        _refresh();
    else
        _placePanel();
}

SelectionBar* ReaderScreen::selectionBar() const {
    return m_selectionBar;
}
