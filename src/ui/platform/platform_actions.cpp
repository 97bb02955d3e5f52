#include "platform/platform_actions.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QPointer>
#include <QSaveFile>

#include <qcoro/qcorosignal.h>

#include <stdexcept>

namespace {

QCoro::Task<QStringList> _pickWithFileChooser(QWidget* parent, QString title, QString filter) {
    QPointer<QFileDialog> dialog = new QFileDialog(parent, title);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    if (!filter.isEmpty())
        dialog->setNameFilter(filter);
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    QStringList paths;
    if (dialog && result == QDialog::Accepted) {
        for (const QUrl& url : dialog->selectedUrls()) {
            if (url.isLocalFile())
                paths << url.toLocalFile();
        }
    }
    if (dialog)
        dialog->deleteLater();
    co_return paths;
}

QCoro::Task<> _noChooserCopies() {
    // The desktop's chooser hands over the files themselves: there are no copies to discard.
    co_return;
}

QCoro::Task<std::optional<QString>> _saveWithSaveDialog(QWidget* parent, QByteArray bytes,
                                                        QString suggestedName) {
    QPointer<QFileDialog> dialog = new QFileDialog(parent);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->selectFile(suggestedName);
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    if (!dialog)
        co_return std::nullopt;
    const QStringList chosen = dialog->selectedFiles();
    dialog->deleteLater();
    if (result != QDialog::Accepted || chosen.isEmpty())
        co_return std::nullopt;
    QSaveFile target(chosen.first());
    if (!target.open(QIODevice::WriteOnly) || target.write(bytes) != bytes.size() ||
        !target.commit())
        throw std::runtime_error(target.errorString().toStdString());
    co_return chosen.first();
}

QCoro::Task<std::optional<QString>> _saveFileCopy(QWidget* parent, QString file,
                                                  QString suggestedName) {
    QByteArray bytes;
    {
        QFile source(file);
        if (!source.open(QIODevice::ReadOnly))
            throw std::runtime_error(source.errorString().toStdString());
        bytes = source.readAll();
    }
    auto saved = _saveWithSaveDialog(parent, std::move(bytes), std::move(suggestedName));
    co_return co_await saved;
}

} // namespace

PlatformActions PlatformActions::desktop() {
    PlatformActions actions;
    actions.pickFiles = _pickWithFileChooser;
    actions.clearPickerCopies = _noChooserCopies;
    actions.saveBytes = _saveWithSaveDialog;
    actions.saveFile = _saveFileCopy;
    actions.openUrl = [](QUrl url) { return QDesktopServices::openUrl(url); };
    actions.copyText = [](QString text) { QGuiApplication::clipboard()->setText(text); };
    actions.onNetwork = isOnNetwork;
    return actions;
}

Unreachable unreachableReason(const PlatformActions& platform, const std::optional<QUrl>& server) {
    const bool onNetwork = platform.onNetwork ? platform.onNetwork() : isOnNetwork();
    return whyUnreachable(server.value_or(QUrl()), onNetwork);
}
