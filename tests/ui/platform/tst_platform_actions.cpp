#include "platform/platform_actions.h"
#include "support/await.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The file dialog open over `window`, if any.
QFileDialog* platformDialog(QWidget* window) {
    for (QFileDialog* dialog : window->findChildren<QFileDialog*>()) {
        if (dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

// Chooses `path` in the open dialog and accepts it.
void platformChoose(QWidget* window, const QString& path) {
    QFileDialog* dialog = nullptr;
    QTRY_VERIFY((dialog = platformDialog(window)));
    dialog->selectFile(path);
    static_cast<QDialog*>(dialog)->accept(); // QFileDialog::accept itself is protected
}

} // namespace

class TestPlatformActions : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        // The desktop's documents folder, as the user's folders file names it.
        QVERIFY(m_home.isValid());
        QDir(m_home.path()).mkpath(u"config"_s);
        QDir(m_home.path()).mkpath(u"Documents of mine"_s);
        QFile dirs(m_home.filePath(u"config/user-dirs.dirs"_s));
        QVERIFY(dirs.open(QIODevice::WriteOnly));
        dirs.write(
            ("XDG_DOCUMENTS_DIR=\"" + m_home.filePath(u"Documents of mine"_s) + "\"\n").toUtf8());
        dirs.close();
        qputenv("XDG_CONFIG_HOME", m_home.filePath(u"config"_s).toUtf8());
        QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
                 m_home.filePath(u"Documents of mine"_s));
    }

    // The save dialog starts in the documents folder and filters by the file's type; then it
    // goes back to the folder saved to last, also in the next run, while the import chooser
    // keeps its own folder.
    void saveAndImportFoldersAreKeptApart() {
        QTemporaryDir dir;
        QSettings prefs(dir.filePath(u"prefs.ini"_s), QSettings::IniFormat);
        QDir(dir.path()).mkpath(u"exports"_s);
        QDir(dir.path()).mkpath(u"papers"_s);
        QFile paper(dir.filePath(u"papers/one.pdf"_s));
        QVERIFY(paper.open(QIODevice::WriteOnly));
        paper.write("%PDF-1.4");
        paper.close();
        QWidget window;
        window.resize(900, 700);
        window.show();

        PlatformActions actions = PlatformActions::desktop(&prefs);
        auto saving = actions.saveBytes(&window, "word", u"Thesis.docx"_s);
        QFileDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = platformDialog(&window)));
        QCOMPARE(dialog->directory().absolutePath(), m_home.filePath(u"Documents of mine"_s));
        QCOMPARE(dialog->nameFilters(), QStringList{u"Word (*.docx)"_s});
        platformChoose(&window, dir.filePath(u"exports/Thesis.docx"_s));
        QCOMPARE(await(std::move(saving)), std::optional(dir.filePath(u"exports/Thesis.docx"_s)));
        QVERIFY(QFile::exists(dir.filePath(u"exports/Thesis.docx"_s)));

        // Importing does not start where the export went, and is remembered on its own.
        auto picking = actions.pickFiles(&window, u"Import PDFs"_s, u"PDF (*.pdf)"_s);
        QTRY_VERIFY((dialog = platformDialog(&window)));
        QVERIFY(dialog->directory().absolutePath() != dir.filePath(u"exports"_s));
        platformChoose(&window, dir.filePath(u"papers/one.pdf"_s));
        QCOMPARE(await(std::move(picking)), QStringList{dir.filePath(u"papers/one.pdf"_s)});

        // The next run: saving goes back to the exports, importing to the papers.
        PlatformActions next = PlatformActions::desktop(&prefs);
        auto again = next.saveBytes(&window, "pdf", u"Thesis.pdf"_s);
        QTRY_VERIFY((dialog = platformDialog(&window)));
        QCOMPARE(dialog->directory().absolutePath(), dir.filePath(u"exports"_s));
        QCOMPARE(dialog->nameFilters(), QStringList{u"PDF (*.pdf)"_s});
        dialog->reject();
        QCOMPARE(await(std::move(again)), std::optional<QString>());
        auto importAgain = next.pickFiles(&window, u"Import PDFs"_s, u"PDF (*.pdf)"_s);
        QTRY_VERIFY((dialog = platformDialog(&window)));
        QCOMPARE(dialog->directory().absolutePath(), dir.filePath(u"papers"_s));
        dialog->reject();
        QCOMPARE(await(std::move(importAgain)), QStringList());
    }

private:
    QTemporaryDir m_home;
};

QTEST_MAIN(TestPlatformActions)
#include "tst_platform_actions.moc"
