/*
 * Checks the pure rule that moves a reading state forward from the fraction of an article read.
 * Each table row passes a starting state and a fraction through ::advanceState and compares the
 * result with the expected state.
 */
#include "reading/reading_state_rule.h"

#include <QTest>

class TestReadingStateRule : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The rows pin the edges. From want, 0.01 already gives reading. A fraction of 1.0 gives read,
    // even straight from want. At 0.5, reading stays reading. Read and abandoned keep their state
    // whatever the fraction.
    void advanceState_data() {
        QTest::addColumn<ReadingState>("from");
        QTest::addColumn<double>("fraction");
        QTest::addColumn<ReadingState>("to");
        QTest::newRow("want without progress stays")
            << ReadingState::want << 0.0 << ReadingState::want;
        QTest::newRow("want with a little progress reads")
            << ReadingState::want << 0.01 << ReadingState::reading;
        QTest::newRow("not started with progress reads")
            << ReadingState::notStarted << 0.3 << ReadingState::reading;
        QTest::newRow("not started at zero stays")
            << ReadingState::notStarted << 0.0 << ReadingState::notStarted;
        QTest::newRow("reading to the end is read")
            << ReadingState::reading << 1.0 << ReadingState::read;
        QTest::newRow("want straight to the end is read")
            << ReadingState::want << 1.0 << ReadingState::read;
        QTest::newRow("abandoned never changes")
            << ReadingState::abandoned << 1.0 << ReadingState::abandoned;
        QTest::newRow("read never goes back") << ReadingState::read << 0.2 << ReadingState::read;
        QTest::newRow("reading in the middle stays")
            << ReadingState::reading << 0.5 << ReadingState::reading;
    }
    void advanceState() {
        QFETCH(ReadingState, from);
        QFETCH(double, fraction);
        QFETCH(ReadingState, to);
        // The global qualifier reaches the free function, because the slot of the same name would
        // otherwise hide it.
        QCOMPARE(::advanceState(from, fraction), to);
    }
};

QTEST_GUILESS_MAIN(TestReadingStateRule)
#include "tst_reading_state_rule.moc"
