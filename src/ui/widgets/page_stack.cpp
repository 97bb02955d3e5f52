/*
 * Keeps a stack of pages in a QStackedLayout, with the top page shown and focused. Every change
 * edits m_pages first, then _show() drops pages deleted from outside, shows the new top and emits
 * topChanged, and only after that are the closed pages removed from the layout and deleted later.
 * The root page is never closed by pop, popToFirst or close.
 */
#include "widgets/page_stack.h"

#include <QKeyEvent>
#include <QStackedLayout>

#include <algorithm>

PageStack::PageStack(QWidget* parent) : QWidget(parent), m_layout(new QStackedLayout(this)) {
    m_layout->setContentsMargins(0, 0, 0, 0);
}

PageStack::~PageStack() = default;

void PageStack::setRoot(QWidget* page) {
    // The new root is added and shown before the old pages go, so the layout always has a page to
    // show.
    const QList<QPointer<QWidget>> old = m_pages;
    m_pages.clear();
    _add(page, {});
    _show();
    for (const auto& p : old)
        _remove(p);
}

void PageStack::push(QWidget* page, const QString& name) {
    _add(page, name);
    _show();
}

void PageStack::replaceTop(QWidget* page, const QString& name) {
    QPointer<QWidget> old;
    // With only the root on the stack nothing is taken off, so the root stays and the new page is
    // simply pushed.
    if (m_pages.size() > 1)
        old = m_pages.takeLast();
    _add(page, name);
    _show();
    _remove(old);
}

void PageStack::pop() {
    if (m_pages.size() <= 1)
        return;
    const QPointer<QWidget> old = m_pages.takeLast();
    _show();
    _remove(old);
}

void PageStack::popToFirst() {
    if (m_pages.size() <= 1)
        return;
    const QList<QPointer<QWidget>> old = m_pages.mid(1);
    m_pages.resize(1);
    _show();
    for (const auto& p : old)
        _remove(p);
}

void PageStack::close(QWidget* page) {
    const auto index = m_pages.indexOf(QPointer<QWidget>(page));
    // An index of 0 (the root) or -1 (not on the stack) leaves everything as it is.
    if (index <= 0)
        return;
    const QList<QPointer<QWidget>> old = m_pages.mid(index);
    m_pages.resize(index);
    _show();
    for (const auto& p : old)
        _remove(p);
}

QWidget* PageStack::root() const {
    return m_pages.isEmpty() ? nullptr : m_pages.first().data();
}

QWidget* PageStack::top() const {
    return m_pages.isEmpty() ? nullptr : m_pages.last().data();
}

QWidget* PageStack::page(int index) const {
    return index >= 0 && index < m_pages.size() ? m_pages.at(index).data() : nullptr;
}

bool PageStack::contains(const QWidget* page) const {
    return page && std::any_of(m_pages.begin(), m_pages.end(),
                               [page](const QPointer<QWidget>& p) { return p == page; });
}

PageStack* PageStack::of(const QWidget* widget) {
    // The search starts from the parent, so a stack passed as `widget` finds the stack around it,
    // not itself.
    for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto* stack = qobject_cast<PageStack*>(w))
            return stack;
    }
    return nullptr;
}

void PageStack::keyPressEvent(QKeyEvent* event) {
    // Only a bare Escape closes the top page; modified Escapes and a stack holding only its root
    // pass it on.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier &&
        m_pages.size() > 1) {
        pop();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PageStack::_add(QWidget* page, const QString& name) {
    if (!name.isEmpty())
        page->setObjectName(name);
    m_layout->addWidget(page);
    m_pages.append(page);
}

void PageStack::_remove(QWidget* page) {
    if (!page)
        return;
    m_layout->removeWidget(page);
    page->hide();
    // Deleting later lets a page close itself from inside one of its own handlers.
    page->deleteLater();
}

void PageStack::_show() {
    // Pages deleted from outside drop out of the stack.
    m_pages.removeIf([](const QPointer<QWidget>& p) { return p.isNull(); });
    QWidget* shown = top();
    if (!shown)
        return;
    m_layout->setCurrentWidget(shown);
    // The focus moves only when the stack is visible, so a hidden stack does not take focus.
    if (isVisible())
        shown->setFocus(Qt::OtherFocusReason);
    Q_EMIT topChanged(shown);
}
