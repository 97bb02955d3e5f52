#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

class QStackedLayout;

// A stack of full-window pages: the first page (a home screen) and the pages opened over it, the
// top one shown. A page opened with a name takes it as its object name (the route name). Closed
// pages are deleted later, so a page may close itself from one of its own handlers. Escape
// closes the top page unless it is the first one.
class PageStack : public QWidget {
    Q_OBJECT

public:
    explicit PageStack(QWidget* parent = nullptr);
    ~PageStack() override;

    // Replaces the first page and closes every page above it.
    void setRoot(QWidget* page);
    // Opens `page` over the top page.
    void push(QWidget* page, const QString& name = {});
    // Closes the top page and opens `page` in its place (pushes when only the first is there).
    void replaceTop(QWidget* page, const QString& name = {});
    // Closes the top page; the first one stays.
    void pop();
    // Closes every page above the first one.
    void popToFirst();
    // Closes `page` and every page above it (not the first page).
    void close(QWidget* page);

    [[nodiscard]] QWidget* root() const;
    [[nodiscard]] QWidget* top() const;
    [[nodiscard]] int depth() const { return int(m_pages.size()); }
    [[nodiscard]] QWidget* page(int index) const;
    // Whether `page` is one of the open pages (a closed one waits for its deletion).
    [[nodiscard]] bool contains(const QWidget* page) const;

    // The stack `widget` is shown in (the nearest one among its ancestors), if any.
    [[nodiscard]] static PageStack* of(const QWidget* widget);

Q_SIGNALS:
    // The shown page changed.
    void topChanged(QWidget* page);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void _add(QWidget* page, const QString& name);
    void _remove(QWidget* page);
    void _show();

    QStackedLayout* m_layout;
    QList<QPointer<QWidget>> m_pages;
};
