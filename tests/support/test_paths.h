#pragma once

// Where a test finds its fixtures, the team's shared test data and the programs the build made.
// The build passes each place relative to the folder of the test programs (SORVEL_*_FROM_TESTS),
// never as an absolute path: a test compiles to the same object in every checkout, so a compiler
// cache shared by several clones serves them all. Header-only and QtCore only.

#include <QCoreApplication>
#include <QDir>
#include <QString>

namespace testpaths {

// `relative` (to the folder of the test programs) made absolute.
inline QString fromTests(const char* relative) {
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1Char('/') +
                           QString::fromUtf8(relative));
}

#ifdef SORVEL_SOURCE_FROM_TESTS
// tests/data of the source tree (fixtures of our own).
inline QString testData() {
    return fromTests(SORVEL_SOURCE_FROM_TESTS "/tests/data");
}
#endif

#ifdef SORVEL_SHARED_FROM_TESTS
// The shared test data: real PDFs (`pdfs/`) and recorded answers of outside services (`search/`).
inline QString sharedTestData() {
    return fromTests(SORVEL_SHARED_FROM_TESTS "/testdata");
}
#endif

#ifdef SORVEL_SERVER_FROM_TESTS
inline QString serverBinary() {
    return fromTests(SORVEL_SERVER_FROM_TESTS);
}
#endif

#ifdef SORVEL_APP_FROM_TESTS
inline QString appBinary() {
    return fromTests(SORVEL_APP_FROM_TESTS);
}
#endif

} // namespace testpaths
