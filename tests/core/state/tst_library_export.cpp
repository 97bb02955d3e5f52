#include "state/library_controller.h"
#include "support/library_rig.h"

#include <QTest>

using namespace Qt::StringLiterals;

// Files the server makes of what it holds, asked of the library controller.
class TestLibraryExport : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A collection made a moment ago exists only here: the file can come only after a pass
    // took it to the server.
    void theLocalChangesGoFirst() {
        LibraryRig rig;
        rig.add(u"a"_s, u"Deep reading"_s);
        // An edit waiting for the next pass, as a command leaves it before the pass starts.
        Collection trip;
        trip.id = u"c1"_s;
        trip.name = u"Trip"_s;
        trip.articleIds = rig.ids({u"a"_s});
        trip.createdAt = 1000;
        trip.updatedAt = 1000;
        rig.controller->library().collections.insert(trip.id, trip);
        rig.controller->library().dirtyAnnotations.insert(trip.key());
        const ExportedFile file = await(rig.controller->exportCollection(trip.id, u"ris"_s));
        QCOMPARE(file.error, std::nullopt);
        QVERIFY2(file.bytes.contains("Deep reading"), file.bytes.constData());
    }

    // The reasons a file did not come, as error codes.
    void failures_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::newRow("no answer") << 0 << u"needs_connection"_s;
        QTest::newRow("refused session") << 401 << u"invalid_session"_s;
        QTest::newRow("server's own code") << 422 << u"unsupported_format"_s;
    }

    void failures() {
        QFETCH(int, status);
        QFETCH(QString, code);
        LibraryRig rig;
        if (status == 0)
            rig.server.stop();
        else
            rig.server.fail("GET", "/library/export", status, code.toStdString());
        const ExportedFile file = await(rig.controller->exportLibrary(u"bib"_s));
        QCOMPARE(file.error, std::optional<QString>(code));
        QVERIFY(file.bytes.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestLibraryExport)
#include "tst_library_export.moc"
