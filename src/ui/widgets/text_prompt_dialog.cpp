/*
 * Shows a text prompt as a coroutine. It builds a Dialog holding either a single-line TextField or
 * a multi-line TextArea, connects the ways to save (Enter or Ctrl+Enter, and the save button) to
 * finish the dialog with the text, and awaits the dialog's result. A shared std::function reads
 * the text, so both field kinds take the same save path. The cancel action carries an invalid
 * QVariant, and a missing or invalid result becomes std::nullopt.
 */
#include "widgets/text_prompt_dialog.h"

#include "widgets/dialog.h"
#include "widgets/text_area.h"
#include "widgets/text_field.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>

namespace {

// Ctrl+Enter in a multi-line field: the prompt's save.
class PromptSaveKey : public QObject {
public:
    // The filter is parented to the editor it watches, so it is deleted with that editor.
    PromptSaveKey(QObject* parent, std::function<void()> save)
        : QObject(parent), m_save(std::move(save)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            // Ctrl with Return or keypad Enter is swallowed so the editor inserts no new line;
            // every other key, plain Enter included, passes on.
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
                key->modifiers().testFlag(Qt::ControlModifier)) {
                m_save();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_save;
};

} // namespace

QCoro::Task<std::optional<QString>> showTextPrompt(QWidget* context, QString initial, QString title,
                                                   QString cancelText, QString saveText,
                                                   TextPromptOptions options) {
    auto* dialog = new Dialog(context);
    dialog->setObjectName(QStringLiteral("text-prompt"));
    dialog->setTitle(title);
    QWidget* focus = nullptr;
    std::function<QString()> text;
    // Any maxLines of 1 or less, zero and negatives included, gives the single-line field.
    if (options.maxLines <= 1) {
        auto* field = new TextField(options.label);
        field->setObjectName(QStringLiteral("text-prompt-field"));
        field->setMinimumWidth(360);
        field->setText(initial);
        text = [field] { return field->text(); };
        QObject::connect(field->lineEdit(), &QLineEdit::returnPressed, dialog,
                         [dialog, text] { dialog->finish(text()); });
        focus = field->lineEdit();
        dialog->setContent(field);
    } else {
        auto* area = new TextArea(options.label);
        area->setObjectName(QStringLiteral("text-prompt-field"));
        area->setMinimumWidth(360);
        // The area starts one line high and grows up to maxLines.
        area->setLines(1, options.maxLines);
        area->setText(initial);
        if (!options.saveKeyHint.isEmpty())
            area->setSupportingText(options.saveKeyHint);
        text = [area] { return area->text(); };
        focus = area->editor();
        // Enter makes a new line; Ctrl+Enter saves.
        area->editor()->installEventFilter(new PromptSaveKey(area->editor(), [dialog, text] {
            // The check keeps a repeated Ctrl+Enter from finishing a dialog that is already
            // finished.
            if (!dialog->isFinished())
                dialog->finish(text());
        }));
        dialog->setContent(area);
    }
    if (options.discard)
        dialog->guardTypedText(*options.discard);
    dialog->addAction(ButtonStyle::text, cancelText, QVariant());
    Button* save = dialog->addAction(ButtonStyle::filled, saveText, QVariant());
    save->setObjectName(QStringLiteral("text-prompt-save"));
    // Removes the dialog's own handling of the save click, so only the lambda below finishes it,
    // with the entered text instead of the action's empty QVariant.
    save->disconnect(dialog);
    QObject::connect(save, &QAbstractButton::clicked, dialog,
                     [dialog, text] { dialog->finish(text()); });
    dialog->open();
    // The focus call is deferred to the next event-loop pass, after the dialog has opened. The
    // context object drops the call if the editor is gone by then.
    QTimer::singleShot(0, focus, [focus] { focus->setFocus(); });
    const std::optional<QVariant> answer = co_await dialog->result();
    if (!answer || !answer->isValid())
        co_return std::nullopt;
    const QString entered = answer->toString();
    // Trimming applies only to the returned value, so the field keeps showing what was typed.
    co_return options.trim ? entered.trimmed() : entered;
}
