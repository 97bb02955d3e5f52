#pragma once

// Starts a sorvel-server process for a test: a temporary data folder, a random free port on
// 127.0.0.1, its output in a log file, and the process stopped when the object goes away.
// Header-only and Qt Core/Network only, so server tests and end-to-end tests can both use it.
//
//     ServerProcess server({"--dev"});
//     QVERIFY2(server.start(), qPrintable(server.log()));
//     QUrl url = server.baseUrl();   // http://127.0.0.1:<port>
//
// With SORVEL_TEST_POSTGRESQL set to the state file of a test cluster (scripts/pg-cluster.sh),
// the server keeps its records in a PostgreSQL database of that cluster, one per data folder,
// instead of the SQLite file in the data folder.

#include "support/test_paths.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <memory>

#ifdef Q_OS_LINUX
#include <signal.h>
#include <sys/prctl.h>
#endif

class ServerProcess {
public:
    // `binary` defaults to the server the build made; `dataDir` to a fresh temporary folder
    // removed at the end.
    explicit ServerProcess(QStringList extraArgs = {}, QString dataDir = {}, QString binary = {})
        : m_extraArgs(std::move(extraArgs)), m_binary(std::move(binary)) {
#if defined(SORVEL_SERVER_BIN)
        if (m_binary.isEmpty()) {
            m_binary = QStringLiteral(SORVEL_SERVER_BIN);
        }
#elif defined(SORVEL_SERVER_FROM_TESTS)
        if (m_binary.isEmpty()) {
            m_binary = testpaths::serverBinary();
        }
#endif
        if (dataDir.isEmpty()) {
            m_temp = std::make_unique<QTemporaryDir>();
            m_dataDir = m_temp->path() + QStringLiteral("/data");
            m_runDir = m_temp->path();
        } else {
            m_dataDir = dataDir;
            m_runTemp = std::make_unique<QTemporaryDir>();
            m_runDir = m_runTemp->path();
        }
        QDir().mkpath(m_dataDir);
    }

    ~ServerProcess() {
        stop();
        if (m_temp && !m_databaseUrl.isEmpty()) {
            runPsql(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(databaseName()));
        }
    }

    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Starts the server and waits until it answers HTTP. False (with the reason in log()) when
    // it did not come up within `timeoutMs`.
    bool start(int timeoutMs = 15000) {
        stop();
        const QString portFile = m_runDir + QStringLiteral("/port");
        QFile::remove(portFile);
        m_process = std::make_unique<QProcess>();
        m_process->setProgram(m_binary);
#ifdef Q_OS_LINUX
        // A test that crashes must not leave its server behind.
        m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
#endif
        QStringList args = {QStringLiteral("--listen"),    QStringLiteral("127.0.0.1:0"),
                            QStringLiteral("--data"),      m_dataDir,
                            QStringLiteral("--port-file"), portFile};
        if (!ensureDatabase()) {
            return false;
        }
        if (!m_databaseUrl.isEmpty()) {
            args << QStringLiteral("--database") << m_databaseUrl;
        }
        args += m_extraArgs;
        m_process->setArguments(args);
        // A file, not a pipe: a chatty server must never block on a full pipe while the test
        // is busy elsewhere.
        m_process->setStandardOutputFile(logPath(), QIODevice::Append);
        m_process->setStandardErrorFile(logPath(), QIODevice::Append);
        m_process->start();
        if (!m_process->waitForStarted(timeoutMs)) {
            m_startError = QStringLiteral("cannot start ") + m_binary;
            return false;
        }
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            if (m_process->state() != QProcess::Running) {
                m_startError = QStringLiteral("the server exited early");
                return false;
            }
            QFile file(portFile);
            if (file.open(QIODevice::ReadOnly)) {
                bool ok = false;
                const int port = file.readAll().trimmed().toInt(&ok);
                if (ok && port > 0) {
                    m_port = port;
                    if (answers(deadline)) {
                        return true;
                    }
                }
            }
            QThread::msleep(20);
        }
        m_startError = QStringLiteral("the server did not answer in time");
        return false;
    }

    // Ends the process (SIGTERM, then SIGKILL after a few seconds). The data folder stays
    // until the object is destroyed, so a test can start the server again on the same data.
    void stop() {
        if (!m_process) {
            return;
        }
        if (m_process->state() != QProcess::NotRunning) {
            m_process->terminate();
            if (!m_process->waitForFinished(4000)) {
                m_process->kill();
                m_process->waitForFinished(2000);
            }
        }
        m_process.reset();
        m_port = 0;
    }

    // Ends the process at once, as a crash or a power cut would (SIGKILL). The data folder
    // stays for the next start().
    void kill() {
        if (m_process && m_process->state() != QProcess::NotRunning) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
        m_process.reset();
        m_port = 0;
    }

    // Asks the process to stop (SIGTERM, or `signal`) and waits up to `timeoutMs`: its exit
    // code, or -1 when it did not end in time or ended by a signal (a crash). A process that
    // has not ended is killed.
    int stopGracefully(int timeoutMs, int signal = SIGTERM) {
        if (!m_process || m_process->state() == QProcess::NotRunning) {
            return -1;
        }
        ::kill(pid_t(m_process->processId()), signal);
        int code = -1;
        if (m_process->waitForFinished(timeoutMs)) {
            if (m_process->exitStatus() == QProcess::NormalExit) {
                code = m_process->exitCode();
            }
        } else {
            m_process->kill();
            m_process->waitForFinished(2000);
        }
        m_process.reset();
        m_port = 0;
        return code;
    }

    [[nodiscard]] bool isRunning() const {
        return m_process && m_process->state() == QProcess::Running;
    }
    [[nodiscard]] int port() const {
        return m_port;
    }
    [[nodiscard]] QUrl baseUrl() const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port));
    }
    [[nodiscard]] QString dataDir() const {
        return m_dataDir;
    }
    // The PostgreSQL database of this data folder, empty when the server uses SQLite.
    [[nodiscard]] QString databaseUrl() const {
        return m_databaseUrl;
    }
    // What another run of the server program on this data folder (--create-user) needs to
    // reach the same records: {"--database", URL}, or nothing on SQLite.
    [[nodiscard]] QStringList databaseArguments() {
        if (!ensureDatabase() || m_databaseUrl.isEmpty()) {
            return {};
        }
        return {QStringLiteral("--database"), m_databaseUrl};
    }
    [[nodiscard]] QString logPath() const {
        return m_runDir + QStringLiteral("/server.log");
    }
    // Everything the server printed so far, plus why start() failed if it did.
    [[nodiscard]] QString log() const {
        QFile file(logPath());
        QString text;
        if (file.open(QIODevice::ReadOnly)) {
            text = QString::fromUtf8(file.readAll());
        }
        if (!m_startError.isEmpty()) {
            text += QStringLiteral("\n[ServerProcess] ") + m_startError;
        }
        return text;
    }

private:
    // The parameters of the test cluster's socket (host=…&port=…&user=…), or empty.
    static QString clusterParameters() {
        const QString state = qEnvironmentVariable("SORVEL_TEST_POSTGRESQL");
        if (state.isEmpty()) {
            return {};
        }
        QFile file(state);
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        return QString::fromUtf8(file.readAll()).trimmed();
    }

    [[nodiscard]] QString databaseName() const {
        return QStringLiteral("sorvel_") +
               QString::fromLatin1(
                   QCryptographicHash::hash(m_dataDir.toUtf8(), QCryptographicHash::Sha256)
                       .toHex()
                       .left(24));
    }

    // Runs one SQL command on the cluster's maintenance database; its error text, or empty.
    static QString runPsql(const QString& sql) {
        QProcess psql;
        psql.start(QStringLiteral("psql"),
                   {QStringLiteral("-X"), QStringLiteral("-q"),
                    QStringLiteral("postgresql:///postgres?") + clusterParameters(),
                    QStringLiteral("-c"), sql});
        if (!psql.waitForFinished(30000)) {
            psql.kill();
            psql.waitForFinished(2000);
            return QStringLiteral("psql did not finish");
        }
        const QString error = QString::fromUtf8(psql.readAllStandardError()).trimmed();
        if (psql.exitStatus() != QProcess::NormalExit || psql.exitCode() != 0) {
            return error.isEmpty() ? QStringLiteral("psql failed") : error;
        }
        return {};
    }

    // Creates the data folder's database on the test cluster, when tests run on one.
    bool ensureDatabase() {
        const QString parameters = clusterParameters();
        if (parameters.isEmpty() || !m_databaseUrl.isEmpty()) {
            return true;
        }
        const QString error = runPsql(QStringLiteral("CREATE DATABASE ") + databaseName());
        if (!error.isEmpty() && !error.contains(QStringLiteral("already exists"))) {
            m_startError = QStringLiteral("cannot create the PostgreSQL database: ") + error;
            return false;
        }
        m_databaseUrl =
            QStringLiteral("postgresql:///") + databaseName() + QLatin1Char('?') + parameters;
        return true;
    }

    bool answers(const QDeadlineTimer& deadline) const {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(m_port));
        const int wait = int(qMax<qint64>(100, qMin<qint64>(2000, deadline.remainingTime())));
        if (!socket.waitForConnected(wait)) {
            return false;
        }
        socket.write("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        if (!socket.waitForBytesWritten(wait)) {
            return false;
        }
        QByteArray reply;
        while (socket.waitForReadyRead(wait)) {
            reply += socket.readAll();
            if (reply.contains("\r\n\r\n")) {
                break;
            }
        }
        return reply.startsWith("HTTP/1.1 200");
    }

    QStringList m_extraArgs;
    QString m_binary;
    QString m_dataDir;
    QString m_runDir;
    QString m_startError;
    QString m_databaseUrl;
    std::unique_ptr<QTemporaryDir> m_temp;
    std::unique_ptr<QTemporaryDir> m_runTemp;
    std::unique_ptr<QProcess> m_process;
    int m_port = 0;
};
