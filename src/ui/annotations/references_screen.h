#pragma once

#include "annotations/work_view.h"
#include "shell/screen_context.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QVBoxLayout;

// The References section: the user's works (reference projects) as tiles; on a wide window the
// selected work's view beside the list, on a narrow one a page per work. Its only state is the
// selected work, cleared when that work disappears.
class ReferencesScreen : public QWidget {
    Q_OBJECT

public:
    explicit ReferencesScreen(ScreenContext context, QWidget* parent = nullptr);

    [[nodiscard]] bool isWide() const;
    [[nodiscard]] std::optional<QString> selectedWork() const { return m_selected; }
    // What a tap on a work's tile does: select it (wide) or push its page (narrow).
    void openWork(const QString& workId);
    QCoro::Task<> newWork();
    [[nodiscard]] WorkView* workView() const { return m_view; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    static QCoro::Task<> _newWork(QPointer<ReferencesScreen> self);
    void _refresh();

    ScreenContext m_context;
    std::optional<QString> m_selected;
    bool m_builtWide = false;
    QVBoxLayout* m_layout;
    QWidget* m_body = nullptr;
    QPointer<WorkView> m_view;
};
