/*
 * Shows the dialog that edits one article's reference data and sends it to the server through the
 * library controller. The constructor builds the fields, rewires the Save button to _save and
 * fills the fields from the article's CSL. show opens the dialog and waits for its result. _save
 * converts the fields with biblioToCsl and awaits the controller's update. It then either finishes
 * the dialog with true or shows the localized error and lets the user try again.
 */
#include "annotations/biblio_dialog.h"

#include "annotations/annotations_metrics.h"
#include "l10n/app_localizations.h"
#include "l10n/error_messages.h"
#include "l10n/reference_texts.h"
#include "shell/typed_text_guard.h"
#include "state/library_controller.h"
#include "theme/tokens.h"
#include "widgets/label.h"
#include "widgets/selection_controls.h"
#include "widgets/text_field.h"

#include <QIntValidator>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace {
namespace biblioMetrics = annotations_metrics::biblio;
} // namespace

BiblioDialog::BiblioDialog(QWidget* context, LibraryController* controller, QString articleId,
                           const AppLocalizations* l10n)
    : Dialog(context), m_controller(controller), m_articleId(std::move(articleId)), m_l10n(l10n) {
    setObjectName(QStringLiteral("biblio-dialog"));
    setTitle(l10n->referenceTexts().editReferenceData());
    auto* content = new QWidget;
    content->setFixedWidth(biblioMetrics::contentWidth);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(tokens::space::s);
    column->addWidget(new Label(l10n->referenceTexts().authorsLabel(), TextStyle::labelMedium,
                                ColorRole::inkMuted));
    m_authors = new QPlainTextEdit(content);
    m_authors->setObjectName(QStringLiteral("biblio-authors"));
    m_authors->setTabChangesFocus(true);
    // The authors box is sized in whole text lines plus the frame padding: with a line spacing of
    // 20 it ranges from 2 × 20 + 16 = 56 to 6 × 20 + 16 = 136 pixels.
    const int line = m_authors->fontMetrics().lineSpacing();
    m_authors->setMinimumHeight(line * biblioMetrics::authorsMinLines +
                                biblioMetrics::authorsFramePadding);
    m_authors->setMaximumHeight(line * biblioMetrics::authorsMaxLines +
                                biblioMetrics::authorsFramePadding);
    column->addWidget(m_authors);
    column->addWidget(new Label(l10n->referenceTexts().authorsHelper(), TextStyle::bodySmall,
                                ColorRole::inkMuted));
    m_year = new TextField(l10n->referenceTexts().yearLabel(), content);
    m_year->setObjectName(QStringLiteral("biblio-year"));
    // This is only an input-method hint on the inner line edit, so any text can still be typed; a
    // year that does not parse is left out when saving.
    if (auto* edit = m_year->findChild<QLineEdit*>())
        edit->setInputMethodHints(Qt::ImhDigitsOnly);
    column->addWidget(m_year);
    m_title = new TextField(l10n->referenceTexts().titleLabel(), content);
    m_title->setObjectName(QStringLiteral("biblio-title"));
    column->addWidget(m_title);
    m_venue = new TextField(l10n->referenceTexts().venueLabel(), content);
    m_venue->setObjectName(QStringLiteral("biblio-venue"));
    column->addWidget(m_venue);
    m_replace = new Checkbox(l10n->referenceTexts().discardAutomaticData(), content);
    m_replace->setObjectName(QStringLiteral("biblio-replace"));
    column->addWidget(m_replace);
    column->addWidget(new Label(l10n->referenceTexts().discardAutomaticDataHint(),
                                TextStyle::bodySmall, ColorRole::inkMuted));
    m_error = new Label(QString(), TextStyle::bodySmall, ColorRole::error, content);
    m_error->setObjectName(QStringLiteral("biblio-error"));
    m_error->setContentsMargins(0, tokens::space::m, 0, 0);
    m_error->hide();
    column->addWidget(m_error);
    setContent(content);
    guardTypedText(discardPromptOf(*l10n));

    addAction(ButtonStyle::text, l10n->cancel(), QVariant(false));
    // Save answers only once the server took the data: it is wired by hand.
    m_save = addAction(ButtonStyle::filled, l10n->save(), QVariant());
    m_save->setObjectName(QStringLiteral("biblio-save"));
    // Drops every connection from the button to this dialog, so a click reaches the dialog only
    // through the connection below.
    m_save->disconnect(this);
    connect(m_save, &QAbstractButton::clicked, this, [this] { _save(this); });

    QJsonObject csl;
    QString displayTitle;
    // With no article found, or no CSL on it, the fields start from an empty object: all texts are
    // empty except the title, which takes the display title when there is an article.
    if (const LocalArticlePtr article = controller->byId(m_articleId)) {
        displayTitle = article->meta.displayTitle();
        if (article->meta.csl)
            csl = article->meta.csl->object();
    }
    setFields(biblioFieldsFromCsl(csl, displayTitle));
}

QCoro::Task<bool> BiblioDialog::show(QWidget* context, LibraryController* controller,
                                     QString articleId, const AppLocalizations* l10n) {
    auto* dialog = new BiblioDialog(context, controller, std::move(articleId), l10n);
    dialog->open();
    const std::optional<QVariant> answer = co_await dialog->result();
    // Only finish(true) from a successful save gives true; Cancel's false answer and a dialog
    // closed without an answer both give false.
    co_return answer && answer->toBool();
}

BiblioFields BiblioDialog::fields() const {
    return {m_authors->toPlainText(), m_year->text(), m_title->text(), m_venue->text(),
            m_replace->isChecked()};
}

void BiblioDialog::setFields(const BiblioFields& fields) {
    m_authors->setPlainText(fields.authors);
    m_year->setText(fields.year);
    m_title->setText(fields.title);
    m_venue->setText(fields.venue);
    m_replace->setChecked(fields.replace);
}

QString BiblioDialog::errorText() const {
    // A hidden label means no current error; isVisible is also false while the dialog itself is
    // not shown, so the text is empty then.
    return m_error->isVisible() ? m_error->text() : QString();
}

QCoro::Task<> BiblioDialog::save() {
    return _save(this);
}

// Takes a guarded pointer because the dialog can be closed and deleted while the update is
// awaited; every use after the co_await goes through the check below.
QCoro::Task<> BiblioDialog::_save(QPointer<BiblioDialog> self) {
    // m_saving blocks a second save while one is in flight, for example after a double click.
    if (!self || self->m_saving)
        co_return;
    self->m_saving = true;
    self->m_save->setBusy(true);
    self->m_error->hide();
    const QJsonObject csl = biblioToCsl(self->fields());
    const std::optional<QString> code =
        co_await self->m_controller->updateCsl(self->m_articleId, csl);
    // If the dialog was deleted or already finished during the request, the result is ignored.
    if (!self || self->isFinished())
        co_return;
    if (!code) {
        // On success, m_saving stays true and the button stays busy while the dialog finishes.
        self->finish(QVariant(true));
        co_return;
    }
    // On failure, the guard and the button are reset and the error code is shown as localized
    // text, with the entered fields kept for another try.
    self->m_saving = false;
    self->m_save->setBusy(false);
    self->m_error->setText(localizeErrorCode(*self->m_l10n, *code));
    self->m_error->show();
}
