/*
 * Tests the hand-over of incoming files from the desktop side to the reader. DesktopHandOver
 * copies accepted files into an incoming directory, emits fileReceived, and yields each copy once
 * through takePending. IncomingFiles asks its channel for pending paths on start and again on each
 * fileReceived signal. It drops repeated paths, pairs each path with a display name, and passes
 * each non-empty batch to a coroutine callback. ScriptedChannel lets a test set exactly what each
 * takePending returns.
 */
#include "platform/incoming_files.h"
#include "support/await.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A desktop side whose answers the test sets.
class ScriptedChannel final : public IncomingChannel {
public:
    // Returned by the next takePending and then reset to an empty list, so a second call without a
    // new assignment yields an empty list rather than nullopt.
    std::optional<QStringList> next;
    std::optional<QStringList> takePending() override {
        auto taken = next;
        next = QStringList();
        return taken;
    }
};

// Records the batch and finishes at once, so each callback call adds exactly one entry to batches.
QCoro::Task<> _collect(QList<IncomingFile> files, QList<QList<IncomingFile>>* batches) {
    batches->append(files);
    co_return;
}

} // namespace

class TestIncomingFiles : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // Writes a short PDF header into a file in the temporary directory and returns its path; if
    // the open fails, the path is still returned but no file exists.
    QString makeFile(const QString& name) {
        QFile file(m_dir.filePath(name));
        if (file.open(QIODevice::WriteOnly))
            file.write("%PDF-1.4");
        return file.fileName();
    }

private Q_SLOTS:
    void displayName_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        // The display name is the text after the first "__": "1a2b__My paper.pdf" gives "My
        // paper.pdf", and a path without "__" keeps its file name.
        QTest::newRow("desktop copy") << "/tmp/in/1a2b__My paper.pdf"
                                      << "My paper.pdf";
        QTest::newRow("only the first separator") << "/tmp/in/x__a__b.pdf"
                                                  << "a__b.pdf";
        QTest::newRow("no separator") << "/tmp/in/plain.pdf"
                                      << "plain.pdf";
    }
    void displayName() {
        QFETCH(QString, path);
        QFETCH(QString, name);
        QCOMPARE(IncomingFiles::displayName(path), name);
    }

    void desktopSideKeepsCopiesAndHandsEachOnce() {
        DesktopHandOver desktop(m_dir.filePath("incoming"));
        QSignalSpy spy(&desktop, &IncomingChannel::fileReceived);
        const QString original = makeFile("Relatório.pdf");
        // accept counts only the files it could take: the missing path is skipped, so two paths
        // give 1, and fileReceived fires once for the call.
        QCOMPARE(desktop.accept({original, m_dir.filePath("missing.pdf")}), 1);
        QCOMPARE(spy.count(), 1);
        const auto pending = desktop.takePending().value();
        QCOMPARE(pending.size(), 1);
        // The copy keeps the original file name, non-ASCII letters included, behind a "__" prefix,
        // so displayName can recover it.
        QVERIFY(pending.at(0).endsWith(QString::fromUtf8("__Relatório.pdf")));
        QVERIFY(QFile::exists(original)); // the user's file is never moved
        // A second take yields an empty list, so each copy is handed out once.
        QCOMPARE(desktop.takePending().value(), QStringList());
    }

    void filesArriveOnceWithTheirOwnNames() {
        ScriptedChannel channel;
        // The repeated path is delivered once, so the first batch holds two files, not three.
        channel.next = QStringList{"/d/ab__one.pdf", "/d/ab__one.pdf", "/d/two.pdf"};
        QList<QList<IncomingFile>> batches;
        IncomingFiles incoming(
            &channel, [&batches](QList<IncomingFile> files) { return _collect(files, &batches); });
        incoming.start();
        QTRY_COMPARE(batches.size(), 1);
        QCOMPARE(batches.at(0),
                 QList<IncomingFile>({{"/d/ab__one.pdf", "one.pdf"}, {"/d/two.pdf", "two.pdf"}}));
        channel.next = QStringList{"/d/later.pdf"};
        Q_EMIT channel.fileReceived();
        QTRY_COMPARE(batches.size(), 2);
        Q_EMIT channel.fileReceived(); // nothing new: the callback is not called
        // Gives a wrongly delivered empty batch time to arrive before the count is checked.
        QTest::qWait(20);
        QCOMPARE(batches.size(), 2);
    }

    void withoutDesktopSideNothingArrives() {
        QList<QList<IncomingFile>> batches;
        // With a null channel, start must still succeed and no batch may ever arrive.
        IncomingFiles incoming(
            nullptr, [&batches](QList<IncomingFile> files) { return _collect(files, &batches); });
        incoming.start();
        QTest::qWait(20);
        QVERIFY(batches.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestIncomingFiles)
#include "tst_incoming_files.moc"
