/*
 * Tests SingleInstance, which passes a second start's arguments over a local socket to the
 * instance already listening. The first instance creates the socket and emits received with two
 * lists: links, then existing files as absolute paths. The other tests cover a hand-over with no
 * listener, the reuse of a socket file left without a listener, and a message at the size limit
 * being dropped. The last test checks classifyArguments, which sorts plain arguments into links
 * and files.
 */
#include "platform/single_instance.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

class TestSingleInstance : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // Each test uses its own subdirectory, which the test never creates, so sockets of different
    // tests cannot collide.
    QString socketPath(const QString& name) { return m_dir.filePath(name + "/instance.sock"); }

private Q_SLOTS:
    void handsArgumentsToTheRunningInstance() {
        const QString path = socketPath("a");
        SingleInstance first(path);
        QVERIFY(first.listen());
        // Group read and any access by others must be cleared on the socket file that listen
        // creates.
        QFileInfo info(path);
        QCOMPARE(info.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther),
                 QFile::Permissions());

        QFile pdf(m_dir.filePath("paper one.pdf"));
        QVERIFY(pdf.open(QIODevice::WriteOnly));
        pdf.write("%PDF");
        pdf.close();

        QSignalSpy spy(&first, &SingleInstance::received);
        // The second start runs in this process too: the hand-over is synchronous, so let the
        // first instance's event loop run while it waits.
        SingleInstance second(path);
        // "paper one.pdf" is a relative name, resolved against the current directory of the side
        // that hands over, so the test switches into the temporary directory and restores it
        // afterwards.
        const QString cwd = QDir::currentPath();
        QDir::setCurrent(m_dir.path());
        bool taken = false;
        QTimer::singleShot(0, [&] {
            taken = second.handOver(
                {"paper one.pdf", "sorvel://auth/reset?token=abc", "missing.pdf", "--some-flag"});
        });
        QTRY_COMPARE(spy.count(), 1);
        QDir::setCurrent(cwd);
        QVERIFY(taken);
        // Only the link of the app's own scheme arrives as a link; the flag and the missing file
        // are dropped.
        QCOMPARE(spy.at(0).at(0).toStringList(), QStringList({"sorvel://auth/reset?token=abc"}));
        // The relative file name arrives as an absolute path in the temporary directory.
        QCOMPARE(spy.at(0).at(1).toStringList(), QStringList({m_dir.filePath("paper one.pdf")}));
    }

    void nobodyListening() {
        SingleInstance lonely(socketPath("b"));
        // With no instance answering, handOver returns false instead of blocking.
        QVERIFY(!lonely.handOver({"x"}, 200));
    }

    void staleSocketOfACrashedInstanceIsReplaced() {
        const QString path = socketPath("c");
        QDir().mkpath(QFileInfo(path).absolutePath());
        // A bound socket file with no listener behind it, as a killed instance leaves it.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // qstrncpy truncates at the size of sun_path, so the socket path must fit in that buffer
        // for bind to succeed.
        qstrncpy(address.sun_path, QFile::encodeName(path).constData(), sizeof(address.sun_path));
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ::close(fd);
        QVERIFY(QFile::exists(path));

        SingleInstance next(path);
        // Connecting to a socket file with no listener fails, so handOver returns false; listen
        // must then take over the path, and the probe connection shows a live listener.
        QVERIFY(!next.handOver({"x"}, 200));
        QVERIFY(next.listen());
        QLocalSocket probe;
        probe.connectToServer(path);
        QVERIFY(probe.waitForConnected(1000));
    }

    void oversizedMessageIsDropped() {
        const QString path = socketPath("d");
        SingleInstance first(path);
        QVERIFY(first.listen());
        QSignalSpy spy(&first, &SingleInstance::received);
        QLocalSocket socket;
        socket.connectToServer(path);
        QVERIFY(socket.waitForConnected(1000));
        // The padding alone is kMaxMessageBytes long, so the whole message goes past the limit
        // while staying valid JSON.
        QByteArray junk = "{\"args\":[\"sorvel://auth/reset?token=";
        junk += QByteArray(SingleInstance::kMaxMessageBytes, 'a');
        junk += "\"]}";
        socket.write(junk);
        socket.flush();
        socket.disconnectFromServer();
        // received must stay unemitted even after the sender has disconnected and the data has had
        // time to arrive.
        QTest::qWait(200);
        QCOMPARE(spy.count(), 0);
    }

    void classify_data() {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<bool>("isLink");
        QTest::addColumn<bool>("isFile");
        // Only the app's own scheme counts as a link; an https address is neither a link nor a
        // file, and a directory is not a file.
        QTest::newRow("callback link") << "sorvel://oauth/callback?code=1&state=2" << true << false;
        QTest::newRow("web link") << "https://example.org/a.pdf" << false << false;
        // classify replaces "FILE_URL" and "DIR" at run time with a file URL of a real file and
        // the temporary directory's path, since both depend on where that directory lands.
        QTest::newRow("file url") << "FILE_URL" << false << true;
        QTest::newRow("directory") << "DIR" << false << false;
    }
    void classify() {
        QFETCH(QString, argument);
        QFETCH(bool, isLink);
        QFETCH(bool, isFile);
        QFile file(m_dir.filePath("x.pdf"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        if (argument == "FILE_URL")
            argument = QUrl::fromLocalFile(m_dir.filePath("x.pdf")).toString();
        if (argument == "DIR")
            argument = m_dir.path();
        const auto parsed = classifyArguments({argument}, m_dir.path());
        QCOMPARE(parsed.links.size(), isLink ? 1 : 0);
        QCOMPARE(parsed.files.size(), isFile ? 1 : 0);
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
