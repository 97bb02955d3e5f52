/*
 * Builds the desktop PlatformActions: picking and saving files through Qt file dialogs, opening
 * links, copying text and checking the network. Each dialog starts in a folder remembered by
 * PlatformFolder, one for saves and one for imports, kept in QSettings when one is given or else
 * for this run only. Dialogs open without blocking and are awaited through their finished signal,
 * and a QPointer covers a dialog destroyed while waiting. Saving writes through QSaveFile and
 * throws std::runtime_error when reading, writing or committing fails.
 */
#include "platform/platform_actions.h"

#include "platform/external_links.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>

#include <qcoro/qcorosignal.h>

#include <memory>
#include <stdexcept>

namespace {

// A folder a dialog starts in, remembered in the preferences (or for this run only), so that
// saving and importing each go back to where they went last.
class PlatformFolder {
public:
    PlatformFolder(QSettings* memory, QString key)
        : m_memory(memory), m_key(std::move(key)), m_thisRun(std::make_shared<QString>()) {}

    // The folder remembered while it still exists, else `fallback`.
    [[nodiscard]] QString startIn(const QString& fallback) const {
        const QString remembered = m_memory ? m_memory->value(m_key).toString() : *m_thisRun;
        // A remembered folder that no longer exists is ignored and the fallback is used instead.
        if (!remembered.isEmpty() && QFileInfo(remembered).isDir())
            return remembered;
        return fallback;
    }
    void remember(const QString& file) const {
        // Only the folder of the chosen file is kept, not the file itself.
        const QString folder = QFileInfo(file).absolutePath();
        if (m_memory)
            m_memory->setValue(m_key, folder);
        else
            *m_thisRun = folder;
    }

private:
    QSettings* m_memory;
    QString m_key;
    std::shared_ptr<QString> m_thisRun;
};

// Where saved files go the first time: the documents folder, else the home folder.
QString platformDocumentsFolder() {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Documents is used only when it is known and exists as a folder.
    return !documents.isEmpty() && QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

// The save dialog's filter for the suggested name's type ("PDF (*.pdf)", "Word (*.docx)").
QString platformFilterFor(const QString& suggestedName) {
    // For example, "notes.PDF" gives "PDF (*.pdf)" and "paper.docx" gives "Word (*.docx)". A name
    // without a suffix gives an empty filter, and then no filter is set.
    const QString suffix = QFileInfo(suggestedName).suffix().toLower();
    if (suffix.isEmpty())
        return {};
    const QString label =
        suffix == QLatin1String("docx") ? QStringLiteral("Word") : suffix.toUpper();
    return QStringLiteral("%1 (*.%2)").arg(label, suffix);
}

QCoro::Task<QStringList> _pickWithFileChooser(PlatformFolder folder, QWidget* parent, QString title,
                                              QString filter) {
    QPointer<QFileDialog> dialog = new QFileDialog(parent, title);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setDirectory(folder.startIn(QDir::homePath()));
    if (!filter.isEmpty())
        dialog->setNameFilter(filter);
    dialog->open();
    // open() does not block; the coroutine resumes with the dialog's result code.
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    QStringList paths;
    if (dialog && result == QDialog::Accepted) {
        // Only local files are returned, and a cancelled or vanished dialog returns an empty list.
        for (const QUrl& url : dialog->selectedUrls()) {
            if (url.isLocalFile())
                paths << url.toLocalFile();
        }
    }
    if (dialog)
        dialog->deleteLater();
    // The folder of the first picked file is remembered; a cancel leaves the remembered folder as
    // it was.
    if (!paths.isEmpty())
        folder.remember(paths.first());
    co_return paths;
}

QCoro::Task<> _noChooserCopies() {
    // The desktop's chooser hands over the files themselves: there are no copies to discard.
    co_return;
}

QCoro::Task<std::optional<QString>> _saveWithSaveDialog(PlatformFolder folder, QWidget* parent,
                                                        QByteArray bytes, QString suggestedName) {
    QPointer<QFileDialog> dialog = new QFileDialog(parent);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setDirectory(folder.startIn(platformDocumentsFolder()));
    if (const QString filter = platformFilterFor(suggestedName); !filter.isEmpty()) {
        dialog->setNameFilter(filter);
        // A name typed without an extension gets the suggested name's suffix.
        dialog->setDefaultSuffix(QFileInfo(suggestedName).suffix());
    }
    dialog->selectFile(suggestedName);
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    if (!dialog)
        co_return std::nullopt;
    const QStringList chosen = dialog->selectedFiles();
    dialog->deleteLater();
    if (result != QDialog::Accepted || chosen.isEmpty())
        co_return std::nullopt;
    // QSaveFile replaces the target only on commit, so a failed write leaves any existing file as
    // it was. Any failure throws, and the folder is then not remembered.
    QSaveFile target(chosen.first());
    if (!target.open(QIODevice::WriteOnly) || target.write(bytes) != bytes.size() ||
        !target.commit())
        throw std::runtime_error(target.errorString().toStdString());
    folder.remember(chosen.first());
    co_return chosen.first();
}

QCoro::Task<std::optional<QString>> _saveFileCopy(PlatformFolder folder, QWidget* parent,
                                                  QString file, QString suggestedName) {
    QByteArray bytes;
    {
        // The scope closes the source file before the save dialog opens, with its whole content
        // already read into memory.
        QFile source(file);
        if (!source.open(QIODevice::ReadOnly))
            throw std::runtime_error(source.errorString().toStdString());
        bytes = source.readAll();
    }
    auto saved =
        _saveWithSaveDialog(std::move(folder), parent, std::move(bytes), std::move(suggestedName));
    co_return co_await saved;
}

} // namespace

PlatformActions PlatformActions::desktop(QSettings* memory) {
    // Saves and imports use separate keys, so each remembers its own folder.
    const PlatformFolder saves(memory, QLatin1String(saveFolderKey));
    const PlatformFolder imports(memory, QLatin1String(importFolderKey));
    PlatformActions actions;
    actions.pickFiles = [imports](QWidget* parent, QString title, QString filter) {
        return _pickWithFileChooser(imports, parent, std::move(title), std::move(filter));
    };
    actions.clearPickerCopies = _noChooserCopies;
    actions.saveBytes = [saves](QWidget* parent, QByteArray bytes, QString suggestedName) {
        return _saveWithSaveDialog(saves, parent, std::move(bytes), std::move(suggestedName));
    };
    actions.saveFile = [saves](QWidget* parent, QString file, QString suggestedName) {
        return _saveFileCopy(saves, parent, std::move(file), std::move(suggestedName));
    };
    actions.openUrl = [](QUrl url) { return openExternalUrl(url); };
    actions.copyText = [](QString text) { QGuiApplication::clipboard()->setText(text); };
    actions.onNetwork = isOnNetwork;
    return actions;
}

Unreachable unreachableReason(const PlatformActions& platform, const std::optional<QUrl>& server) {
    // An empty onNetwork falls back to isOnNetwork, and a missing server is passed on as an empty
    // QUrl.
    const bool onNetwork = platform.onNetwork ? platform.onNetwork() : isOnNetwork();
    return whyUnreachable(server.value_or(QUrl()), onNetwork);
}
