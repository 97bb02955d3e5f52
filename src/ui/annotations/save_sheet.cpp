/*
 * Shows a bottom sheet that saves a passage as an excerpt. The constructor builds a fixed column
 * with placeholder widgets at indices 2 and 6, a comment area and a footer Save button. _refresh
 * runs at construction and on each annotations change; it swaps in a fresh quote preview and a
 * fresh list of work rows, and enables Save only while the chosen work exists. choose() and the
 * new-project coroutine both end in _refresh. save() writes the excerpt, remembers the work and
 * finishes with the excerpt's JSON, which show() turns back into an Excerpt.
 */
#include "annotations/save_sheet.h"

#include "annotations/annotation_parts.h"
#include "annotations/new_work_dialog.h"
#include "l10n/app_localizations.h"
#include "l10n/locale_controller.h"
#include "l10n/reference_texts.h"
#include "platform/detached_task.h"
#include "reading/citation.h"
#include "shell/typed_text_guard.h"
#include "state/annotations_controller.h"
#include "state/library_controller.h"
#include "state/settings.h"
#include "widgets/button.h"
#include "widgets/discard.h"
#include "widgets/label.h"
#include "widgets/text_area.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace {

// The first work in name order, or the one named when it still exists.
std::optional<QString> _saveSheetInitialWork(const QList<Work>& works,
                                             const std::optional<QString>& last) {
    // The remembered id wins wherever it sits in the list. For example, with works [A, B, C], last
    // = B gives B, an unknown last gives A, and no works gives none.
    for (const Work& work : works) {
        if (last && work.id == *last)
            return work.id;
    }
    if (!works.isEmpty())
        return works.first().id;
    return std::nullopt;
}

} // namespace

SaveSheet::SaveSheet(QWidget* over, ScreenContext context, Passage passage)
    : BottomSheet(over), m_context(std::move(context)), m_passage(std::move(passage)) {
    setObjectName(QStringLiteral("save-sheet"));
    const AppLocalizations& l10n = m_context.locale->l10n();
    const ReferenceTexts texts = l10n.referenceTexts();
    // The starting choice comes from the remembered last work.
    m_chosen =
        _saveSheetInitialWork(m_context.annotations->works(), m_context.settings->lastWorkId());

    auto* body = new QWidget;
    m_column = new QVBoxLayout(body);
    m_column->setContentsMargins(20, 0, 20, 0);
    m_column->setSpacing(0);
    auto* title = new Label(texts.saveReference(), TextStyle::titleLarge, ColorRole::ink, body);
    title->setObjectName(QStringLiteral("save-sheet-title"));
    m_column->addWidget(title);
    m_column->addSpacing(12);
    // The quote (index 2) and the options (index 6) are rebuilt in place.
    m_column->addWidget(new QWidget(body));
    m_column->addSpacing(16);
    m_column->addWidget(
        new Label(texts.whichProject(), TextStyle::labelMedium, ColorRole::inkMuted, body));
    m_column->addSpacing(4);
    // Placeholder at index 6, counting title, spacing, quote, spacing, label and spacing before
    // it.
    m_column->addWidget(new QWidget(body));
    auto* newProject = new Button(ButtonStyle::text, l10n.newProject(), body);
    newProject->setObjectName(QStringLiteral("save-sheet-new-project"));
    newProject->setLeadingIcon(Icon("add"));
    newProject->setIconSize(20);
    newProject->setContentRole(ColorRole::accentInk);
    connect(newProject, &QAbstractButton::clicked, this,
            [this] { runDetached(newWork(), "save sheet: new project"); });
    m_column->addWidget(newProject, 0, Qt::AlignLeft);
    m_column->addSpacing(8);
    m_comment = new TextArea(texts.commentOptional(), body);
    m_comment->setObjectName(QStringLiteral("save-sheet-comment"));
    m_comment->setLines(1, 4);
    // The filter sits on the editor so eventFilter sees Ctrl+Enter before the editor inserts a
    // newline.
    m_comment->editor()->installEventFilter(this);
    m_comment->setSupportingText(l10n.ctrlEnterSaves());
    m_column->addWidget(m_comment);
    setContent(body);
    // Save stays in view however long the list of works: the body scrolls above it.
    auto* footer = new QWidget;
    auto* footerColumn = new QVBoxLayout(footer);
    footerColumn->setContentsMargins(20, 16, 20, 20);
    m_save = new Button(ButtonStyle::filled, texts.saveExcerptButton(), footer);
    m_save->setObjectName(QStringLiteral("save-sheet-save"));
    m_save->setFixedHeight(48);
    connect(m_save, &QAbstractButton::clicked, this, &SaveSheet::save);
    footerColumn->addWidget(m_save);
    setFooter(footer);
    guardTypedText(discardPromptOf(l10n));

    connect(m_context.annotations, &AnnotationsController::changed, this, &SaveSheet::_refresh);
    // The first refresh fills both placeholders and sets Save's enabled state.
    _refresh();
}

void SaveSheet::_refresh() {
    const QList<Work> works = m_context.annotations->works();
    // If the chosen work has vanished, the choice falls back to the first work, or none, ignoring
    // the remembered id.
    if (m_chosen && !m_context.annotations->work(*m_chosen))
        m_chosen = _saveSheetInitialWork(works, std::nullopt);
    const std::optional<Work> chosen =
        m_chosen ? m_context.annotations->work(*m_chosen) : std::nullopt;
    // The preview follows the chosen work's style; without one, the user's reference format
    // (else the language's usual style).
    const CitationStyle style =
        chosen ? chosen->style
               : m_context.settings->defaultCitationStyle(m_context.locale->languageCode());
    std::optional<QJsonObject> csl;
    std::optional<QString> title;
    // Without a library or the article, both csl and title stay none for shortCitation.
    if (LibraryController* library = m_context.annotations->library()) {
        if (const LocalArticlePtr article = library->byId(m_passage.articleId)) {
            if (article->meta.csl)
                csl = article->meta.csl->object();
            title = article->meta.displayTitle();
        }
    }
    auto* quote =
        new QuoteBox(m_passage.text, shortCitation(csl, style, title), m_passage.translated);
    QWidget* oldQuote = m_column->itemAt(2)->widget();
    // replaceWidget returns the old layout item, which is deleted here; the old widget itself goes
    // through discardLater.
    delete m_column->replaceWidget(oldQuote, quote);
    discardLater(oldQuote);
    m_quote = quote;

    auto* options = new QWidget;
    options->setObjectName(QStringLiteral("save-sheet-options"));
    auto* list = new QVBoxLayout(options);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(0);
    for (const Work& work : works) {
        auto* content = new QWidget;
        auto* row = new QHBoxLayout(content);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        auto* name = new Label(work.name, TextStyle::bodyLarge, ColorRole::ink, content);
        name->setTextFont(interFont(15));
        row->addWidget(name, 1);
        row->addWidget(new FormatTag(work.style, content), 0, Qt::AlignVCenter);
        // An optional compared with an id is false when nothing is chosen, so then no row is
        // marked.
        auto* option = new OptionRow(m_chosen == work.id, content, options);
        option->setObjectName(QStringLiteral("save-option-") + work.id);
        option->setAccessibleName(work.name);
        connect(option, &QAbstractButton::clicked, this, [this, id = work.id] { choose(id); });
        list->addWidget(option);
    }
    QWidget* old = m_column->itemAt(6)->widget();
    delete m_column->replaceWidget(old, options);
    // It may hold the row whose tap is being handled now: it goes once that is done.
    discardLater(old);
    m_options = options;
    // With no works at all there is no chosen work, and Save stays disabled.
    m_save->setEnabled(chosen.has_value());
}

void SaveSheet::choose(const QString& workId) {
    // Ids of works that don't exist are ignored.
    if (!m_context.annotations->work(workId))
        return;
    m_chosen = workId;
    _refresh();
}

void SaveSheet::save() {
    // isFinished prevents a second excerpt, for example from Ctrl+Enter after a click.
    if (isFinished() || !m_chosen || !m_context.annotations->work(*m_chosen))
        return;
    const Excerpt excerpt = m_context.annotations->saveExcerpt(
        m_passage.anchor, m_passage.articleId, m_passage.text, *m_chosen, m_comment->text());
    // Only a save updates the last work; choosing without saving leaves the setting as it was.
    m_context.settings->setLastWorkId(*m_chosen);
    finish(QVariant(excerpt.toJson()));
}

QCoro::Task<> SaveSheet::newWork() {
    return _newWork(this);
}

QCoro::Task<> SaveSheet::_newWork(QPointer<SaveSheet> self) {
    if (!self)
        co_return;
    auto shown = NewWorkDialog::show(
        self, self->m_context.annotations,
        self->m_context.settings->defaultCitationStyle(self->m_context.locale->languageCode()),
        &self->m_context.locale->l10n());
    const std::optional<Work> work = co_await shown;
    // The new work is chosen once the dialog returns it, provided the sheet still exists.
    if (self && work)
        self->choose(work->id);
}

bool SaveSheet::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_comment->editor() && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Both the main Return key and the keypad Enter key count. Without Ctrl the key passes on
        // to the editor as a new line.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            key->modifiers().testFlag(Qt::ControlModifier)) {
            save();
            // Returning true consumes the key press so no newline is inserted.
            return true;
        }
    }
    return BottomSheet::eventFilter(watched, event);
}

QCoro::Task<std::optional<Excerpt>> SaveSheet::show(QWidget* over, ScreenContext context,
                                                    Passage passage) {
    auto* sheet = new SaveSheet(over, std::move(context), std::move(passage));
    sheet->open();
    const std::optional<QVariant> answer = co_await sheet->result();
    // Only a dismissal gives no answer; finish always carries the excerpt's JSON.
    if (!answer)
        co_return std::nullopt;
    co_return Excerpt::fromJson(answer->toJsonObject());
}
