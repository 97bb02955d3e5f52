#pragma once

#include "shell/screen_context.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

class Button;
class Chip;
class QVBoxLayout;
struct Excerpt;

// One work: its name, style and menu (rename, delete), the format and comments choices, the
// export buttons, and its excerpts in reading order with their citations, comments and actions.
// It follows the annotations controller; include comments and exporting belong to this view of
// this work.
class WorkView : public QWidget {
    Q_OBJECT

public:
    // `showBack` when the view is a page of its own; `onGone` after the work was deleted here.
    WorkView(ScreenContext context, QString workId, bool showBack, std::function<void()> onGone,
             QWidget* parent = nullptr);

    [[nodiscard]] const QString& workId() const { return m_workId; }
    [[nodiscard]] bool includeComments() const { return m_includeComments; }
    void setIncludeComments(bool include);
    [[nodiscard]] bool isExporting() const { return m_exporting; }

    // The commands of the view (also reached through its buttons and menus).
    // "docx", "pdf", or a bibliography file: "bib", "ris".
    QCoro::Task<> exportAs(QString format);
    QCoro::Task<> editComment(QString excerptId);
    QCoro::Task<> rename();
    QCoro::Task<> deleteWork();

private:
    static QCoro::Task<> _export(QPointer<WorkView> self, QString format);
    static QCoro::Task<> _exportReferences(QPointer<WorkView> self, QPointer<QWidget> anchor);
    static QCoro::Task<> _editComment(QPointer<WorkView> self, QString excerptId);
    static QCoro::Task<> _rename(QPointer<WorkView> self);
    static QCoro::Task<> _delete(QPointer<WorkView> self);
    static QCoro::Task<> _pickStyle(QPointer<WorkView> self, QPointer<QWidget> anchor);
    static QCoro::Task<> _options(QPointer<WorkView> self, QPointer<QWidget> anchor);
    void _refresh();
    QWidget* _excerptCard(const Excerpt& excerpt);
    void _message(const QString& text);

    ScreenContext m_context;
    QString m_workId;
    bool m_showBack;
    std::function<void()> m_onGone;
    bool m_includeComments = true;
    bool m_exporting = false;
    QString m_exportFormat;
    QVBoxLayout* m_layout;
    QWidget* m_body = nullptr;
};
