/*
 * Carries files from the desktop to the library import. DesktopHandOver copies the files it
 * accepts into its directory, queues their paths and signals fileReceived. IncomingFiles drains
 * that queue, drops repeated paths, restores each display name and awaits the callback. start must
 * run once the library is ready, since it both connects the signal and drains files that arrived
 * earlier.
 */
#include "platform/incoming_files.h"

#include "platform/detached_task.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUuid>

DesktopHandOver::DesktopHandOver(QString directory, QObject* parent)
    : IncomingChannel(parent), m_directory(std::move(directory)) {}

int DesktopHandOver::accept(const QStringList& paths) {
    // Creates the directory when it is missing. If that fails, the copies below fail and are
    // skipped.
    QDir().mkpath(m_directory);
    int taken = 0;
    for (const auto& path : paths) {
        const QFileInfo info(path);
        if (!info.isFile() || !info.isReadable())
            continue;
        // The prefix is 12 hex digits of a random UUID and never contains "__". displayName
        // therefore splits after it: "3f2a9c0b1d4e__a__b.pdf" gives "a__b.pdf".
        const QString prefix = QUuid::createUuid().toString(QUuid::Id128).left(12);
        const QString copy =
            QDir(m_directory).filePath(prefix + QStringLiteral("__") + info.fileName());
        // A failed copy, for example onto an existing file, skips that file without counting it.
        if (!QFile::copy(info.absoluteFilePath(), copy))
            continue;
        m_pending.append(copy);
        ++taken;
    }
    // The signal fires only when at least one file was queued.
    if (taken > 0)
        Q_EMIT fileReceived();
    return taken;
}

std::optional<QStringList> DesktopHandOver::takePending() {
    QStringList taken;
    // Swapping empties the queue, so each path is handed out only once.
    taken.swap(m_pending);
    return taken;
}

IncomingFiles::IncomingFiles(IncomingChannel* channel, Callback callback, QObject* parent)
    : QObject(parent), m_channel(channel), m_callback(std::move(callback)) {}

void IncomingFiles::start() {
    if (m_channel)
        connect(m_channel, &IncomingChannel::fileReceived, this,
                [this] { runDetached(_takePending(), "handing over files failed"); });
    // Files that arrived before the library was ready.
    runDetached(_takePending(), "handing over files failed");
}

QString IncomingFiles::displayName(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    const auto split = name.indexOf(QStringLiteral("__"));
    // A name without "__" is shown whole.
    return split < 0 ? name : name.mid(split + 2);
}

QCoro::Task<> IncomingFiles::_takePending() {
    if (!m_channel)
        co_return; // no desktop side: no files
    const auto paths = m_channel->takePending();
    // No desktop side means nothing to import.
    if (!paths)
        co_return;
    QList<IncomingFile> files;
    QSet<QString> seen;
    for (const auto& path : *paths) {
        // Only repeats within one drained batch are dropped.
        if (seen.contains(path))
            continue;
        seen.insert(path);
        files.append({path, displayName(path)});
    }
    if (files.isEmpty())
        co_return;
    // Exceptions from the import pass to runDetached, which logs them.
    co_await m_callback(files);
}
