#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// The desktop's side of the file hand-over: it receives files for the program (from a later
// start, the file manager, "Open with"), keeps copies, answers "takePending" once per file and
// says "fileReceived" when new ones wait.
class IncomingChannel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // The absolute paths received since the last call; none when there is no desktop side.
    virtual std::optional<QStringList> takePending() = 0;
Q_SIGNALS:
    void fileReceived();
};

// The desktop side on Linux: copies each handed-over file into `directory` under a name made of
// a random prefix, "__" and the file's own name, so the original is never touched.
class DesktopHandOver final : public IncomingChannel {
    Q_OBJECT
public:
    explicit DesktopHandOver(QString directory, QObject* parent = nullptr);
    // Copies the files that exist and can be read; returns how many were taken.
    int accept(const QStringList& paths);
    std::optional<QStringList> takePending() override;

private:
    QString m_directory;
    QStringList m_pending;
};

// A file the desktop handed over, with the name the user knew it by.
struct IncomingFile {
    QString path;
    QString name;
    bool operator==(const IncomingFile&) const = default;
};

// Takes handed-over files and gives them to the library's import, once each.
class IncomingFiles : public QObject {
    Q_OBJECT
public:
    using Callback = std::function<QCoro::Task<>(QList<IncomingFile>)>;

    // `channel` may be null: then there is no desktop side and no file ever arrives.
    IncomingFiles(IncomingChannel* channel, Callback callback, QObject* parent = nullptr);

    void start();

    // The name a file was handed over under: after the first "__" of its last path component.
    static QString displayName(const QString& path);

private:
    QCoro::Task<> _takePending();

    IncomingChannel* m_channel;
    Callback m_callback;
};
