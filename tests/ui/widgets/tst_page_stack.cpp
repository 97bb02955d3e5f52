/*
 * Checks PageStack: the first page set with setRoot, push, replaceTop, pop, close, popToFirst,
 * Escape handling and the PageStack::of lookup. Pages are plain widgets created with new and
 * handed to the stack. Pages it removes are deleted later rather than at once, which the tests
 * follow with QPointer and QTRY_VERIFY.
 */
#include "widgets/page_stack.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

class TestPageStack : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void pushPopAndReplace() {
        PageStack stack;
        auto* first = new QWidget;
        stack.setRoot(first);
        QPointer<QWidget> second = new QWidget;
        // The name given to push() becomes the page's objectName.
        stack.push(second, QStringLiteral("second"));
        QCOMPARE(second->objectName(), QStringLiteral("second"));
        QCOMPARE(stack.top(), second.data());
        QCOMPARE(stack.depth(), 2);

        // Replacing the top keeps what is below it.
        auto* third = new QWidget;
        stack.replaceTop(third, QStringLiteral("third"));
        QCOMPARE(stack.depth(), 2);
        // page() counts from the bottom, so index 0 is the first page.
        QCOMPARE(stack.page(1), third);
        QVERIFY(!stack.contains(second));
        // The replaced page is deleted later, not during replaceTop().
        QTRY_VERIFY(second.isNull());

        // The first page never closes by pop().
        stack.pop();
        stack.pop();
        QCOMPARE(stack.depth(), 1);
        QCOMPARE(stack.top(), first);
    }

    void popToFirstAndClose() {
        PageStack stack;
        auto* first = new QWidget;
        stack.setRoot(first);
        auto* a = new QWidget;
        auto* b = new QWidget;
        auto* c = new QWidget;
        stack.push(a);
        stack.push(b);
        stack.push(c);
        // Closing a page closes the pages above it too.
        stack.close(b);
        QCOMPARE(stack.depth(), 2);
        QCOMPARE(stack.top(), a);
        // Closing the first page leaves the depth unchanged.
        stack.close(first); // not the first page
        QCOMPARE(stack.depth(), 2);
        stack.popToFirst();
        QCOMPARE(stack.top(), first);
        QCOMPARE(stack.depth(), 1);
    }

    // A new first page closes every page opened over the old one.
    void newRootClosesEverything() {
        PageStack stack;
        QPointer<QWidget> oldRoot = new QWidget;
        stack.setRoot(oldRoot);
        QPointer<QWidget> page = new QWidget;
        stack.push(page);
        auto* newRoot = new QWidget;
        // The spy is attached before setRoot(). Dropping two pages and showing a new one must
        // still emit topChanged just once.
        QSignalSpy shown(&stack, &PageStack::topChanged);
        stack.setRoot(newRoot);
        QCOMPARE(stack.depth(), 1);
        QCOMPARE(stack.top(), newRoot);
        QCOMPARE(shown.count(), 1);
        QTRY_VERIFY(oldRoot.isNull() && page.isNull());
    }

    void escapeClosesTheTopPage() {
        PageStack stack;
        auto* first = new QWidget;
        stack.setRoot(first);
        auto* page = new QWidget;
        stack.push(page);
        stack.show();
        QVERIFY(QTest::qWaitForWindowExposed(&stack));
        // Escape on the top page pops it; on the first page it does nothing.
        QTest::keyClick(page, Qt::Key_Escape);
        QCOMPARE(stack.top(), first);
        QTest::keyClick(first, Qt::Key_Escape);
        QCOMPARE(stack.top(), first);
    }

    void findsItsStack() {
        PageStack stack;
        auto* page = new QWidget;
        auto* inner = new QWidget(page);
        stack.setRoot(page);
        // Found by walking up from a widget nested inside a page. A widget that belongs to no
        // stack gives nullptr.
        QCOMPARE(PageStack::of(inner), &stack);
        QCOMPARE(PageStack::of(page), &stack);
        QWidget loose;
        QCOMPARE(PageStack::of(&loose), nullptr);
    }
};

QTEST_MAIN(TestPageStack)
#include "tst_page_stack.moc"
