/*
 * Shows one work of the annotations: a header with an optional back button, the name, a style tag
 * and an options menu; a wrapping row of the format and comments chips and the export buttons;
 * then one card per excerpt. The whole body is rebuilt by _refresh whenever the annotations or the
 * locale change, or when the comments choice or the export state changes, and the new scroll area
 * takes over the old one's scroll position. Buttons start static coroutines through runDetached,
 * each given a QPointer to the view so it can check, after every await, that the view still
 * exists. An export sets m_exporting and the format and redraws, so every export button is
 * disabled and the pressed one shows busy until the flag is cleared on success or failure.
 */
#include "annotations/work_view.h"

#include "annotations/annotation_parts.h"
#include "annotations/biblio_dialog.h"
#include "annotations/reference_export.h"
#include "data/api_exception.h"
#include "l10n/app_localizations.h"
#include "l10n/error_messages.h"
#include "l10n/locale_controller.h"
#include "l10n/reference_texts.h"
#include "platform/detached_task.h"
#include "reading/citation.h"
#include "shell/typed_text_guard.h"
#include "state/annotations_controller.h"
#include "state/library_controller.h"
#include "widgets/button.h"
#include "widgets/chip.h"
#include "widgets/dialog.h"
#include "widgets/discard.h"
#include "widgets/label.h"
#include "widgets/popup_menu.h"
#include "widgets/snack_bar.h"
#include "widgets/text_prompt_dialog.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include <memory>

namespace {

// The styles offered by the format menu, in this order; the work's current style is the one shown
// checked.
const QList<CitationStyle> kWorkViewStyles{CitationStyle::abnt, CitationStyle::apa,
                                           CitationStyle::ieee};

// A row that wraps its items onto further lines when they do not fit (the view's chips and
// buttons on narrow windows).
class WorkViewFlow : public QWidget {
public:
    // Declaring height-for-width tells parent layouts that the row's height depends on the width
    // it gets, so wrapping onto more lines makes it taller.
    explicit WorkViewFlow(QWidget* parent) : QWidget(parent) {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    // Items sit in no layout: only _place sets their geometry, from resizeEvent, in the order they
    // were added.
    void add(QWidget* item) {
        item->setParent(this);
        m_items.append(item);
    }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    // Measures with the same walk as the resize but moves nothing, so layouts can ask for any
    // width.
    [[nodiscard]] int heightForWidth(int width) const override { return _place(width, false); }
    // Uses the current width, so the hint follows the width the row was last given.
    [[nodiscard]] QSize sizeHint() const override { return {width(), heightForWidth(width())}; }

protected:
    void resizeEvent(QResizeEvent*) override { _place(width(), true); }

private:
    // Example with width 300, gap 8 and items 120, 120 and 100 wide: the first goes at x 0, the
    // second at 128 (ends at 248, fits), the third would end at 356, so it starts a new row at y
    // equal to the first row's height plus 8. Returns the bottom of the last row.
    int _place(int width, bool apply) const {
        constexpr int gap = 8;
        int x = 0;
        int y = 0;
        int rowHeight = 0;
        for (QWidget* item : m_items) {
            const QSize size = item->sizeHint();
            // The x > 0 test keeps an item wider than the whole width on a row of its own instead
            // of leaving an empty row before it.
            if (x > 0 && x + size.width() > width) {
                x = 0;
                y += rowHeight + gap;
                rowHeight = 0;
            }
            rowHeight = std::max(rowHeight, size.height());
            if (apply)
                item->setGeometry(x, y, size.width(), size.height());
            x += size.width() + gap;
        }
        return y + rowHeight;
    }

    QList<QWidget*> m_items;
};

// The reference-data dialog of an excerpt's article; the card follows the library's change.
QCoro::Task<> _workViewReferenceData(QPointer<QWidget> context, LibraryController* library,
                                     QString articleId, const AppLocalizations* l10n) {
    // The dialog is shown over the given widget; awaiting keeps this task alive until it closes,
    // and the card is redrawn by the library's change rather than by this task.
    auto shown = BiblioDialog::show(context, library, std::move(articleId), l10n);
    co_await shown;
}

} // namespace

// Builds the first body at once; until a work with this id exists the view stays empty.
WorkView::WorkView(ScreenContext context, QString workId, bool showBack,
                   std::function<void()> onGone, QWidget* parent)
    : QWidget(parent), m_context(std::move(context)), m_workId(std::move(workId)),
      m_showBack(showBack), m_onGone(std::move(onGone)), m_layout(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("work-view"));
    m_layout->setContentsMargins(0, 0, 0, 0);
    // Any change of the annotations or of the language rebuilds the whole body, so labels and
    // cards never need updating one by one.
    connect(m_context.annotations, &AnnotationsController::changed, this, &WorkView::_refresh);
    connect(m_context.locale, &LocaleController::changed, this, &WorkView::_refresh);
    _refresh();
}

// Redrawing rebuilds the chip with the new checked state; the value itself is read only when an
// export starts.
void WorkView::setIncludeComments(bool include) {
    m_includeComments = include;
    _refresh();
}

void WorkView::_message(const QString& text) {
    SnackBar::showMessage(this, text);
}

void WorkView::_refresh() {
    // It may hold the button whose press is being handled now: it goes once that is done. The
    // new one opens scrolled as far (a notification redraws the view).
    auto* previous = qobject_cast<QScrollArea*>(m_body);
    discardLater(m_body);
    m_body = nullptr;
    // A missing work (deleted, or not yet loaded) leaves the view with no body at all.
    const std::optional<Work> work = m_context.annotations->work(m_workId);
    if (!work)
        return;
    const AppLocalizations& l10n = m_context.locale->l10n();
    const ReferenceTexts texts = l10n.referenceTexts();
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_body = scroll;
    carryScroll(previous, scroll);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 8, 16, 24);
    column->setSpacing(0);
    // Handlers get this guarded pointer so their coroutines can detect, after each await, that the
    // view was destroyed.
    QPointer<WorkView> self(this);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    if (m_showBack) {
        auto* back = new IconButton(Icon("arrow_back"), l10n.close(), content);
        back->setObjectName(QStringLiteral("work-back"));
        // Closing goes through the navigator, and only when one was given; the view is passed so
        // the navigator knows which page to close.
        connect(back, &QAbstractButton::clicked, this, [self] {
            if (self && self->m_context.navigator.close)
                self->m_context.navigator.close(self);
        });
        header->addWidget(back);
    }
    auto* name = new Label(work->name, TextStyle::titleLarge, ColorRole::ink, content);
    name->setObjectName(QStringLiteral("work-title"));
    header->addWidget(name, 1);
    header->addWidget(new FormatTag(work->style, content), 0, Qt::AlignVCenter);
    auto* more = new IconButton(Icon("more_vert"), texts.projectOptions(), content);
    more->setObjectName(QStringLiteral("work-options"));
    connect(more, &QAbstractButton::clicked, this,
            [self, more] { runDetached(_options(self, more), "work view: options"); });
    header->addWidget(more);
    column->addLayout(header);
    column->addSpacing(8);

    auto* flow = new WorkViewFlow(content);
    auto* format = new Chip(ChipStyle::action, texts.formatChip(citationStyleLabel(work->style)));
    format->setObjectName(QStringLiteral("work-format"));
    format->setLeadingIcon(Icon("format_quote"));
    format->setDropdown(true);
    format->setToolTip(texts.formatTooltip());
    connect(format, &QAbstractButton::clicked, this,
            [self, format] { runDetached(_pickStyle(self, format), "work view: format"); });
    flow->add(format);
    auto* comments = new Chip(ChipStyle::filter, texts.includeMyComments());
    comments->setObjectName(QStringLiteral("work-include-comments"));
    comments->setCheckable(true);
    comments->setChecked(m_includeComments);
    // Flips the stored flag instead of reading the chip, since the chip is rebuilt from the flag
    // by the refresh that follows.
    connect(comments, &QAbstractButton::clicked, this, [self] {
        if (self)
            self->setIncludeComments(!self->m_includeComments);
    });
    flow->add(comments);
    // The two export buttons; the pressed one shows that the server is at work.
    const auto exportButton = [this, self](const QString& text, const char* icon,
                                           const QString& format) {
        auto* button = new Button(ButtonStyle::filled, text);
        button->setObjectName(QStringLiteral("work-export-") + format);
        button->setLeadingIcon(Icon(icon));
        // While any export runs all export buttons are disabled; only the one whose format matches
        // is busy, e.g. during "pdf" the Word button is disabled but not busy.
        button->setEnabled(!m_exporting);
        button->setBusy(m_exporting && m_exportFormat == format);
        connect(button, &QAbstractButton::clicked, this,
                [self, format] { runDetached(_export(self, format), "work view: export"); });
        return button;
    };
    flow->add(exportButton(texts.exportWord(), "description", QStringLiteral("docx")));
    flow->add(exportButton(texts.exportPdf(), "picture_as_pdf", QStringLiteral("pdf")));
    // The references as a file for LaTeX or a reference manager: the format from a menu.
    auto* references = new Button(ButtonStyle::filled, texts.exportBibliography());
    references->setObjectName(QStringLiteral("work-export-references"));
    references->setLeadingIcon(Icon("format_list_bulleted"));
    references->setEnabled(!m_exporting);
    // Both bibliography formats come from this one button's menu, so it shows busy for either.
    references->setBusy(m_exporting && (m_exportFormat == QLatin1String("bib") ||
                                        m_exportFormat == QLatin1String("ris")));
    connect(references, &QAbstractButton::clicked, this, [self, references] {
        runDetached(_exportReferences(self, references), "work view: export references");
    });
    flow->add(references);
    column->addWidget(flow);
    column->addSpacing(16);

    const QList<Excerpt> excerpts = m_context.annotations->excerptsOf(m_workId);
    // An empty work shows a note in place of cards; the stretch below keeps whatever is shown at
    // the top.
    if (excerpts.isEmpty()) {
        auto* none =
            new Label(texts.noExcerptsInProject(), TextStyle::bodyMedium, ColorRole::inkMuted);
        none->setObjectName(QStringLiteral("work-no-excerpts"));
        column->addWidget(none);
    }
    for (const Excerpt& excerpt : excerpts) {
        column->addWidget(_excerptCard(excerpt));
        column->addSpacing(10);
    }
    column->addStretch(1);
    scroll->setWidget(content);
    m_layout->addWidget(scroll);
}

// Citation data comes from the library's article when it has any, else from the copy stored with
// the excerpt, else there is none; the title falls back the same way, to the deleted-article text
// last.
QWidget* WorkView::_excerptCard(const Excerpt& excerpt) {
    const AppLocalizations& l10n = m_context.locale->l10n();
    const ReferenceTexts texts = l10n.referenceTexts();
    const std::optional<Work> work = m_context.annotations->work(m_workId);
    const LocalArticlePtr article = m_context.library->byId(excerpt.articleId);
    std::optional<QJsonObject> csl;
    if (article && article->meta.csl)
        csl = article->meta.csl->object();
    else if (const QJsonValue stored = excerpt.source.value(QStringLiteral("csl"));
             stored.isObject())
        csl = stored.toObject();
    QString title = texts.deletedArticle();
    if (article)
        title = article->meta.displayTitle();
    else if (const QJsonValue stored = excerpt.source.value(QStringLiteral("title"));
             stored.isString())
        title = stored.toString();
    QPointer<WorkView> self(this);
    const QString id = excerpt.id;
    QList<QWidget*> actions;
    // Offered only when the data is judged incomplete, and pressable only while the article is
    // still in the library, since the dialog edits that article.
    if (isIncomplete(csl)) {
        auto* incomplete = new Chip(ChipStyle::action, texts.incompleteData());
        incomplete->setObjectName(QStringLiteral("excerpt-incomplete"));
        incomplete->setLeadingIcon(Icon("warning_amber"));
        incomplete->setEnabled(article != nullptr);
        connect(incomplete, &QAbstractButton::clicked, this, [self, articleId = excerpt.articleId] {
            if (self)
                runDetached(_workViewReferenceData(self.data(), self->m_context.library, articleId,
                                                   &self->m_context.locale->l10n()),
                            "work view: reference data");
        });
        actions.append(incomplete);
    }
    // Opening needs the article in the library; it opens at the block where the excerpt starts.
    if (article) {
        auto* open = new Button(ButtonStyle::text, texts.openInArticle());
        open->setObjectName(QStringLiteral("excerpt-open"));
        open->setLeadingIcon(Icon("open_in_new"));
        connect(open, &QAbstractButton::clicked, this,
                [self, articleId = excerpt.articleId, block = excerpt.anchor.startBlock] {
                    if (self && self->m_context.navigator.openArticle)
                        self->m_context.navigator.openArticle(articleId, block);
                });
        actions.append(open);
    }
    // The label tells whether the excerpt already has a comment; both open the same editor.
    auto* comment =
        new Button(ButtonStyle::text, excerpt.comment ? texts.editComment() : texts.addComment());
    comment->setObjectName(QStringLiteral("excerpt-comment-button"));
    connect(comment, &QAbstractButton::clicked, this,
            [self, id] { runDetached(_editComment(self, id), "work view: comment"); });
    actions.append(comment);
    auto* remove = new IconButton(Icon("delete_outline"), texts.deleteExcerpt());
    remove->setObjectName(QStringLiteral("excerpt-delete"));
    // Deletes at once, with no confirmation; the controller's change then rebuilds the list
    // without the card.
    connect(remove, &QAbstractButton::clicked, this, [self, id] {
        if (self)
            self->m_context.annotations->deleteExcerpt(id);
    });
    actions.append(remove);

    ExcerptCard::Options options;
    options.title = title;
    // Tapping the comment on the card opens the same editor as the button.
    options.onCommentTap = [self, id] {
        runDetached(_editComment(self, id), "work view: comment");
    };
    options.actions = actions;
    // Without a work the short citation falls back to ABNT.
    return new ExcerptCard(excerpt,
                           shortCitation(csl, work ? work->style : CitationStyle::abnt, title),
                           std::move(options));
}

// The public commands run the same coroutines as the buttons, with the view itself as the guarded
// pointer.
QCoro::Task<> WorkView::exportAs(QString format) {
    return _export(this, std::move(format));
}

QCoro::Task<> WorkView::editComment(QString excerptId) {
    return _editComment(this, std::move(excerptId));
}

QCoro::Task<> WorkView::rename() {
    return _rename(this);
}

QCoro::Task<> WorkView::deleteWork() {
    return _delete(this);
}

// A second export is refused while one runs, whichever format it asks for.
QCoro::Task<> WorkView::_export(QPointer<WorkView> self, QString format) {
    if (!self || self->m_exporting)
        co_return;
    const std::optional<Work> work = self->m_context.annotations->work(self->m_workId);
    if (!work)
        co_return;
    // Set and drawn before the first await, so the buttons are disabled and the pressed one busy
    // while the server works.
    self->m_exporting = true;
    self->m_exportFormat = format;
    self->_refresh();
    // Copied now so that toggling comments during the export does not change this one.
    const bool comments = self->m_includeComments;
    const QString workId = work->id;
    try {
        auto exporting = exportAndSave(
            self.data(), self->m_context,
            [workId, comments, format](LibraryController& library) {
                return library.exportWork(workId, comments, format);
            },
            work->name + QLatin1Char('.') + format);
        co_await exporting;
    } catch (...) {
        if (self) {
            self->m_exporting = false;
            self->_refresh();
        }
        throw;
    }
    // The view may have been closed during the export; then nothing is left to reset.
    if (!self)
        co_return;
    self->m_exporting = false;
    self->_refresh();
}

// After the format is chosen, _export checks the running flag again, since an export may have
// started while the menu was open.
QCoro::Task<> WorkView::_exportReferences(QPointer<WorkView> self, QPointer<QWidget> anchor) {
    if (!self || self->m_exporting)
        co_return;
    auto picking = pickReferenceFormat(anchor, self->m_context);
    const std::optional<QString> format = co_await picking;
    if (!self || !format)
        co_return;
    auto exporting = _export(self, *format);
    co_await exporting;
}

QCoro::Task<> WorkView::_editComment(QPointer<WorkView> self, QString excerptId) {
    if (!self)
        co_return;
    std::optional<QString> current;
    // The excerpt is looked up fresh, as it may have been deleted since its button was built.
    for (const Excerpt& excerpt : self->m_context.annotations->excerptsOf(self->m_workId)) {
        if (excerpt.id == excerptId)
            current = excerpt.comment.value_or(QString());
    }
    // No prompt for an excerpt that no longer exists; one with no comment starts from an empty
    // text.
    if (!current)
        co_return;
    const AppLocalizations& l10n = self->m_context.locale->l10n();
    TextPromptOptions options;
    options.maxLines = 5;
    options.saveKeyHint = l10n.ctrlEnterSaves();
    options.discard = discardPromptOf(l10n);
    auto prompt = showTextPrompt(self, *current, l10n.referenceTexts().commentTitle(),
                                 l10n.cancel(), l10n.save(), options);
    const std::optional<QString> text = co_await prompt;
    // Cancelling gives no text and changes nothing; any text saved, even an empty one, goes to the
    // controller as is.
    if (self && text)
        self->m_context.annotations->setComment(excerptId, *text);
}

QCoro::Task<> WorkView::_rename(QPointer<WorkView> self) {
    if (!self)
        co_return;
    const std::optional<Work> work = self->m_context.annotations->work(self->m_workId);
    if (!work)
        co_return;
    const AppLocalizations& l10n = self->m_context.locale->l10n();
    TextPromptOptions options;
    options.discard = discardPromptOf(l10n);
    auto prompt = showTextPrompt(self, work->name, l10n.referenceTexts().renameProject(),
                                 l10n.cancel(), l10n.save(), options);
    const std::optional<QString> text = co_await prompt;
    // Whatever text is saved goes to the controller unchecked; the rebuilt view then shows the new
    // name.
    if (self && text)
        self->m_context.annotations->renameWork(self->m_workId, *text);
}

QCoro::Task<> WorkView::_delete(QPointer<WorkView> self) {
    if (!self)
        co_return;
    const std::optional<Work> work = self->m_context.annotations->work(self->m_workId);
    if (!work)
        co_return;
    const AppLocalizations& l10n = self->m_context.locale->l10n();
    const ReferenceTexts texts = l10n.referenceTexts();
    auto confirm =
        Dialog::confirm(self, texts.deleteProjectTitle(), texts.deleteProjectMessage(work->name),
                        l10n.cancel(), l10n.deleteLabel());
    const bool yes = co_await confirm;
    // Nothing is deleted unless the view still exists and the user confirmed.
    if (!self || !yes)
        co_return;
    // Copied before the work is deleted, so the steps after it use only these copies and not the
    // view's members.
    const std::function<void()> gone = self->m_onGone;
    const bool page = self->m_showBack;
    const Navigator navigator = self->m_context.navigator;
    QWidget* pageWidget = self.data();
    self->m_context.annotations->deleteWork(self->m_workId);
    if (gone)
        gone();
    // Only a view shown as a page of its own closes itself after the deletion.
    if (page && navigator.close)
        navigator.close(pageWidget);
}

QCoro::Task<> WorkView::_pickStyle(QPointer<WorkView> self, QPointer<QWidget> anchor) {
    if (!self || !anchor)
        co_return;
    const std::optional<Work> work = self->m_context.annotations->work(self->m_workId);
    if (!work)
        co_return;
    QList<SheetOption> options;
    for (CitationStyle style : kWorkViewStyles) {
        SheetOption option;
        option.text = citationStyleLabel(style);
        // The style travels through the menu as its integer value and is turned back into a
        // CitationStyle when chosen.
        option.value = int(style);
        option.checked = style == work->style;
        option.objectName = QStringLiteral("work-style-") + toWire(style).toString();
        options.append(option);
    }
    auto chosen = PopupMenu::choose(anchor, options);
    const std::optional<QVariant> answer = co_await chosen;
    if (self && answer)
        self->m_context.annotations->setStyle(self->m_workId, CitationStyle(answer->toInt()));
}

QCoro::Task<> WorkView::_options(QPointer<WorkView> self, QPointer<QWidget> anchor) {
    if (!self || !anchor)
        co_return;
    const AppLocalizations& l10n = self->m_context.locale->l10n();
    QList<SheetOption> options;
    options.append({l10n.rename(), QStringLiteral("rename"), Icon("edit")});
    SheetOption remove{l10n.referenceTexts().deleteProject(), QStringLiteral("delete"),
                       Icon("delete_outline")};
    remove.destructive = true;
    options.append(remove);
    auto chosen = PopupMenu::choose(anchor, options);
    const std::optional<QVariant> answer = co_await chosen;
    // A closed menu or a destroyed view ends the task; otherwise the chosen value string picks the
    // command, which is awaited so this task ends with it.
    if (!self || !answer)
        co_return;
    if (answer->toString() == QLatin1String("rename")) {
        auto renaming = _rename(self);
        co_await renaming;
    } else if (answer->toString() == QLatin1String("delete")) {
        auto deleting = _delete(self);
        co_await deleting;
    }
}
