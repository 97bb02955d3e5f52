/*
 * Hosts a ReaderScreen over the real library controller and store that LibraryRig provides, inside
 * a 900 × 700 window themed with the light palette. context() connects the screen to the rig's
 * controller, settings and locale. It also appends copied text to `copied` and places pages the
 * navigator pushes over the window as full-size children kept in `pushed`. open() builds the
 * reader, puts it in the window's layout and waits for the window to be exposed. closeReader()
 * deletes the reader later, waits until its QPointer clears and then runs finishSync(). block(),
 * writeContent() and words() produce the content.json an article id is opened from.
 */
#pragma once

#include "reader/article_view.h"
#include "reader/reader_screen.h"
#include "shell/screen_context.h"
#include "support/library_rig.h"
#include "theme/motion.h"
#include "theme/palette.h"
#include "theme/theme_scope.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

// The reader over a real library controller and store: a window that takes the pages the
// reader pushes, the copied texts, and helpers that write content.json and translation.json.
struct ReaderRig : LibraryRig {
    QWidget window;
    // QPointer entries become null when a page is deleted elsewhere, such as by navigator.close's
    // deleteLater, so the destructor's qDeleteAll deletes only pages that still exist.
    QList<QPointer<QWidget>> pushed;
    QStringList copied;
    // A QPointer, so closeReader can wait for the deleteLater to run by watching it turn null.
    QPointer<ReaderScreen> reader;
    // context() copies this pointer into each ScreenContext it builds, so a test must set it
    // before calling open().
    AnnotationsController* annotations = nullptr; // the screen's, when a test gives one

    explicit ReaderRig(RigServer kind = RigServer::real) : LibraryRig(kind) {
        ThemeScope::install(&window, SorvelPalette::light());
        new QVBoxLayout(&window);
        window.layout()->setContentsMargins(0, 0, 0, 0);
        window.resize(900, 700);
    }
    // The reader is closed first so its closing and the library sync finish before the pushed
    // pages it may refer to are deleted.
    ~ReaderRig() {
        closeReader();
        qDeleteAll(pushed);
    }

    ScreenContext context() {
        ScreenContext context;
        context.library = controller.get();
        context.annotations = annotations;
        context.settings = settings.get();
        context.locale = locale.get();
        context.platform.copyText = [this](QString text) { copied.append(text); };
        // Pushed pages do not enter the window's layout; each becomes a child laid over the whole
        // window, and later pages sit above earlier ones.
        context.navigator.push = [this](QWidget* page) {
            pushed.append(page);
            page->setParent(&window);
            page->setGeometry(window.rect());
            page->show();
        };
        // Closing the reader goes through closeReader so the sync still runs; any other page is
        // deleted later, and a null page is ignored.
        context.navigator.close = [this](QWidget* page) {
            if (page == reader)
                closeReader();
            else if (page)
                page->deleteLater();
        };
        return context;
    }

    ReaderScreen* open(const QString& id, std::optional<int> startBlock = std::nullopt) {
        // If the window is never exposed this returns null, but `reader` still holds the new
        // screen and the destructor closes it.
        reader = new ReaderScreen(context(), id, startBlock, &window);
        window.layout()->addWidget(reader);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            return nullptr;
        return reader;
    }

    // Closes the reader the way the window does (deleted later) and lets the closing run.
    void closeReader() {
        if (!reader)
            return;
        reader->deleteLater();
        // deleteLater only runs once the event loop turns, so QTRY_VERIFY spins it until the
        // QPointer clears; the short wait that follows lets signals from the closing be delivered
        // before finishSync.
        QTRY_VERIFY(!reader);
        QTest::qWait(10);
        finishSync();
    }

    static QJsonObject block(const QString& type, const QString& text, qint64 weight,
                             std::optional<int> page = std::nullopt) {
        // The index written here is 0 in every case; writeContent replaces it with the block's
        // position.
        QJsonObject object{{QStringLiteral("index"), 0},
                           {QStringLiteral("type"), type},
                           {QStringLiteral("text"), text},
                           {QStringLiteral("weight"), weight}};
        if (page)
            object.insert(QStringLiteral("page"), *page);
        return object;
    }

    // Writes content.json; block indexes are numbered in order.
    void writeContent(const QString& id, QList<QJsonObject> blocks) {
        // total_weight is the sum of the block weights, so blocks weighing 3 and 5 give a total of
        // 8. Each block's index is set to its place in the list, overriding whatever block()
        // wrote.
        QJsonArray array;
        qint64 total = 0;
        for (qsizetype i = 0; i < blocks.size(); ++i) {
            blocks[i].insert(QStringLiteral("index"), int(i));
            total += blocks[i].value(QStringLiteral("weight")).toInteger();
            array.append(blocks[i]);
        }
        write(store.contentFile(id),
              QJsonDocument(QJsonObject{{QStringLiteral("title"), QStringLiteral("T")},
                                        {QStringLiteral("total_weight"), total},
                                        {QStringLiteral("blocks"), array}})
                  .toJson());
    }

    // A paragraph of `length` code units made of numbered words.
    static QString words(int seed, int length) {
        // Appends "w<seed>x<i> " until the length is reached, then cuts it. For example, words(1,
        // 10) gives "w1x0 w1x1 " exactly, and words(1, 7) gives "w1x0 w1".
        QString out;
        for (int i = 0; out.size() < length; ++i)
            out += QStringLiteral("w%1x%2 ").arg(seed).arg(i);
        return out.left(length);
    }
};
