#pragma once

#include "data/models.h"
#include "shelf/article_actions.h"
#include "shell/screen_context.h"
#include "state/shelf_query.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class AppBar;
class CollectionsView;
class Label;
class LazyShelfView;
class QScrollArea;
class QVBoxLayout;
class SelectionActionsBar;
class ShelfFilters;

// The Library section: the shelf of the library controller filtered by the shelf query, as a
// grid or a list, with the uploads waiting, the offline and invalid-session banners and the sync
// progress. It keeps only its screen state (the query and the selection); every change goes
// through the controllers and failures come back as codes shown as one message per command.
class LibraryScreen : public QWidget {
    Q_OBJECT

public:
    explicit LibraryScreen(ScreenContext context, QWidget* parent = nullptr);

    // Screen state, for the window and tests.
    [[nodiscard]] const ShelfQuery& query() const { return m_query; }
    void setQuery(const ShelfQuery& query);
    [[nodiscard]] const QStringList& selection() const { return m_selection; }
    [[nodiscard]] bool inSelectionMode() const { return !m_selection.isEmpty(); }
    [[nodiscard]] const ArticleActions& actions() const { return m_actions; }
    [[nodiscard]] std::vector<LocalArticlePtr> shelf() const;
    [[nodiscard]] LazyShelfView* shelfView() const { return m_view; }
    // The collections, once the view has been chosen.
    [[nodiscard]] CollectionsView* collectionsView() const { return m_collections; }

    // The screen's commands (also reached through its buttons, menus and keys).
    void toggle(const LocalArticlePtr& article);
    void clearSelection();
    void selectAll();
    QCoro::Task<> importFiles();
    QCoro::Task<> confirmDelete(LocalArticlePtr article);
    // Asks before a failed conversion is tried again, then asks the server.
    QCoro::Task<> confirmRetry(LocalArticlePtr article);
    QCoro::Task<> deleteSelected();
    QCoro::Task<> changeSelectedState();
    // Opens the add-to-collection sheet for the selected articles; saving it ends the selection.
    QCoro::Task<> addSelectedToCollection();
    QCoro::Task<> saveSelected();
    QCoro::Task<> savePdf(LocalArticlePtr article);
    // The library's references as a bibliography file ("bib" or "ris"), saved where the user
    // chooses (the library's menu, "Export references").
    QCoro::Task<> exportReferences(QString format);
    // Asks for a sync now (the desktop's pull-to-refresh: the refresh button and F5).
    void refresh();
    // A back attempt: leaves selection mode and answers true when it did.
    bool back();

Q_SIGNALS:
    // Selection mode began (true) or ended (false): the window hides its navigation meanwhile.
    void selectionModeChanged(bool active);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    using Command = std::function<QCoro::Task<std::optional<QString>>(QString id)>;

    void _refresh();
    void _rebuildAppBar();
    void _rebuildUploads();
    void _rebuildEmpty();
    void _setSelection(QStringList selection);
    [[nodiscard]] std::vector<LocalArticlePtr> _selectedArticles() const;
    void _message(const QString& text);
    void _makeActions();
    static QCoro::Task<> _run(QPointer<LibraryScreen> self,
                              QCoro::Task<std::optional<QString>> task);
    static QCoro::Task<> _runOnSelected(QPointer<LibraryScreen> self, Command command);
    static QCoro::Task<> _editMetadata(QPointer<LibraryScreen> self, QString id);
    static QCoro::Task<> _menu(QPointer<LibraryScreen> self, QPointer<QWidget> anchor);
    static QCoro::Task<> _exportReferences(QPointer<LibraryScreen> self, QString format);

    ScreenContext m_context;
    ShelfQuery m_query;
    QStringList m_selection;
    ArticleActions m_actions;
    bool m_appBarSelection = false;
    bool m_exportingReferences = false;
    int m_appBarCount = -1;

    QVBoxLayout* m_layout;
    QPointer<AppBar> m_appBar;
    Label* m_offline;
    Label* m_invalid;
    QScrollArea* m_scroll;
    QWidget* m_content;
    QVBoxLayout* m_column;
    QWidget* m_uploads;
    QWidget* m_filtersHolder;
    QWidget* m_viewHolder;
    QWidget* m_emptyHolder;
    ShelfFilters* m_filters = nullptr;
    Label* m_noArticles;
    QWidget* m_empty;
    LazyShelfView* m_view = nullptr;
    int m_viewKind = -1;
    QWidget* m_bottomSpace;
    SelectionActionsBar* m_selectionBar = nullptr;
    CollectionsView* m_collections = nullptr;
};
