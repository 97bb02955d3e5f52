#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QLocalServer;
class QLocalSocket;

// One running Sorvel per user. The first start listens on a local socket that only the same user
// can reach; a later start (the browser with a "sorvel://" link, the file manager with PDFs)
// hands its arguments over and exits.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    // The largest hand-over accepted; anything longer is dropped.
    static constexpr qint64 kMaxMessageBytes = 256 * 1024;

    // The socket path: $XDG_RUNTIME_DIR/sorvel/instance.sock (the per-user runtime directory).
    static QString defaultSocketPath();

    explicit SingleInstance(QString socketPath, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Hands `arguments` (with the working directory, so relative paths resolve) to a running
    // instance. True when one took them: this process should then exit.
    bool handOver(const QStringList& arguments, int timeoutMs = 2000);

    // Starts listening as the running instance. A socket file left by a crashed instance is
    // replaced. False when listening failed.
    bool listen();

    [[nodiscard]] const QString& socketPath() const { return m_path; }

Q_SIGNALS:
    // What a later start handed over: links of our scheme and absolute paths of files.
    void received(const QStringList& links, const QStringList& files);

private:
    void _accept();

    QString m_path;
    std::unique_ptr<QLocalServer> m_server;
};

// Splits start-up arguments into links of our scheme and absolute paths of existing files
// (relative paths resolved against `workingDirectory`); everything else is dropped.
struct StartArguments {
    QStringList links;
    QStringList files;
};
StartArguments classifyArguments(const QStringList& arguments, const QString& workingDirectory);

// Reads a hand-over message as a later start sends it ({"args": [...], "cwd": "..."}) and
// classifies its arguments; anything unreadable hands over nothing.
StartArguments readHandOver(const QByteArray& message);
