/*
 * Builds the new-project dialog, which has a name field, a segmented choice among three citation
 * styles, and Cancel and Create actions. Create and Enter in the name both lead to create(), which
 * ignores blank names, asks the annotations controller to make the work and finishes with the new
 * work's id. show() opens a dialog, awaits that id and looks the work up again, so a cancelled or
 * dismissed dialog yields none.
 */
#include "annotations/new_work_dialog.h"

#include "annotations/annotation_parts.h"
#include "l10n/app_localizations.h"
#include "l10n/reference_texts.h"
#include "shell/typed_text_guard.h"
#include "state/annotations_controller.h"
#include "widgets/chip.h"
#include "widgets/text_field.h"

#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Segment order: segment i stands for kNewWorkStyles[i], and style() maps the current index back
// through this list.
const QList<CitationStyle> kNewWorkStyles{CitationStyle::abnt, CitationStyle::apa,
                                          CitationStyle::ieee};

} // namespace

NewWorkDialog::NewWorkDialog(QWidget* context, AnnotationsController* annotations,
                             CitationStyle initialStyle, const AppLocalizations* l10n)
    : Dialog(context), m_annotations(annotations) {
    setObjectName(QStringLiteral("new-work-dialog"));
    setTitle(l10n->newProject());
    auto* content = new QWidget;
    content->setMinimumWidth(360);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    m_name = new TextField(l10n->nameLabel(), content);
    m_name->setObjectName(QStringLiteral("new-work-name"));
    column->addWidget(m_name);
    m_styles = new SegmentedButton(content);
    m_styles->setObjectName(QStringLiteral("new-work-style"));
    for (CitationStyle style : kNewWorkStyles)
        m_styles->addSegment(citationStyleLabel(style));
    // indexOf gives -1 when initialStyle is none of the three, and the max turns that into segment
    // 0 (abnt). For example, apa selects segment 1.
    m_styles->setCurrentIndex(int(std::max<qsizetype>(0, kNewWorkStyles.indexOf(initialStyle))));
    column->addWidget(m_styles, 0, Qt::AlignLeft);
    setContent(content);
    guardTypedText(discardPromptOf(*l10n));

    addAction(ButtonStyle::text, l10n->cancel(), QVariant());
    // Create answers only with a name: it is wired by hand.
    Button* createButton =
        addAction(ButtonStyle::filled, l10n->referenceTexts().create(), QVariant());
    createButton->setObjectName(QStringLiteral("new-work-create"));
    // Drops every connection from the button's signals to this dialog, including any that
    // addAction made, so a click reaches only the create() connected next.
    createButton->disconnect(this);
    connect(createButton, &QAbstractButton::clicked, this, &NewWorkDialog::create);
    connect(m_name->lineEdit(), &QLineEdit::returnPressed, this, &NewWorkDialog::create);
    // The name has the focus at once.
    QTimer::singleShot(0, m_name->lineEdit(), [edit = m_name->lineEdit()] { edit->setFocus(); });
}

CitationStyle NewWorkDialog::style() const {
    // An index outside the list, such as -1 with no segment selected, falls back to abnt.
    return kNewWorkStyles.value(m_styles->currentIndex(), CitationStyle::abnt);
}

void NewWorkDialog::create() {
    // A name of only spaces counts as blank, yet the untrimmed text is what gets stored.
    // isFinished stops a second work when a click and Enter both arrive.
    if (isFinished() || m_name->text().trimmed().isEmpty())
        return;
    const Work work = m_annotations->createWork(m_name->text(), style());
    finish(QVariant::fromValue(work.id));
}

QCoro::Task<std::optional<Work>> NewWorkDialog::show(QWidget* context,
                                                     AnnotationsController* annotations,
                                                     CitationStyle initialStyle,
                                                     const AppLocalizations* l10n) {
    auto* dialog = new NewWorkDialog(context, annotations, initialStyle, l10n);
    dialog->open();
    const std::optional<QVariant> answer = co_await dialog->result();
    // Cancel's value is an empty, invalid QVariant, so it ends here just like a dismissal.
    if (!answer || !answer->isValid())
        co_return std::nullopt;
    // If the work no longer exists under that id, the result is none.
    co_return annotations->work(answer->toString());
}
