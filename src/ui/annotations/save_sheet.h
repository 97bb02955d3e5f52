#pragma once

#include "data/annotations.h"
#include "shell/screen_context.h"
#include "widgets/dialog.h"

#include <qcoro/qcorotask.h>

#include <optional>

class AnnotationsController;
class AppSettings;
class Button;
class LocaleController;
class QVBoxLayout;
class TextArea;

// Puts a selected passage into a work: the passage as it will be cited, the choice of the work
// (or a new one), an optional comment and Save. Enter in the comment makes a new line, Ctrl+Enter
// saves, Escape dismisses. The chosen work becomes the last one used only when saved.
class SaveSheet : public BottomSheet {
    Q_OBJECT

public:
    struct Passage {
        QString articleId;
        Anchor anchor;
        // In the article's language; the translated passage is shown only.
        QString text;
        std::optional<QString> translated;
    };

    // Shown over `over`'s window.
    SaveSheet(QWidget* over, ScreenContext context, Passage passage);

    // The saved excerpt, none when the sheet was dismissed.
    static QCoro::Task<std::optional<Excerpt>> show(QWidget* over, ScreenContext context,
                                                    Passage passage);

    [[nodiscard]] std::optional<QString> chosenWork() const { return m_chosen; }
    void choose(const QString& workId);
    [[nodiscard]] TextArea* comment() const { return m_comment; }
    [[nodiscard]] Button* saveButton() const { return m_save; }
    // What Save does (nothing while no work is chosen).
    void save();
    // What "New project" does.
    QCoro::Task<> newWork();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static QCoro::Task<> _newWork(QPointer<SaveSheet> self);
    void _refresh();

    ScreenContext m_context;
    Passage m_passage;
    std::optional<QString> m_chosen;
    QVBoxLayout* m_column;
    QWidget* m_quote = nullptr;
    QWidget* m_options = nullptr;
    TextArea* m_comment;
    Button* m_save;
};
