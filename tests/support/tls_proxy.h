#pragma once

// nginx on 127.0.0.1 in front of a local HTTP server, over HTTPS (HTTP/2 and HTTP/1.1) with a
// certificate made for the run by a certificate authority made for the run, as a library server
// is reached in real use. Header-only and Qt Core/Network only, for end-to-end tests and
// benchmarks.
//
//     TlsProxy proxy(server.port());
//     if (!TlsProxy::available()) QSKIP("nginx is not installed");
//     QVERIFY2(proxy.start(), qPrintable(proxy.log()));
//     proxy.trustInApplication();      // the run's authority, beside the system's
//     QUrl url = proxy.baseUrl();      // https://127.0.0.1:<port>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <memory>

#ifdef Q_OS_LINUX
#include <signal.h>
#include <sys/prctl.h>
#endif

class TlsProxy {
public:
    explicit TlsProxy(int upstreamPort) : m_upstreamPort(upstreamPort) {}
    ~TlsProxy() { stop(); }
    TlsProxy(const TlsProxy&) = delete;
    TlsProxy& operator=(const TlsProxy&) = delete;

    // nginx's program, or an empty string when it is not installed.
    [[nodiscard]] static QString nginxProgram() {
        const QStringList sbin = {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin")};
        QString program = QStandardPaths::findExecutable(QStringLiteral("nginx"));
        if (program.isEmpty())
            program = QStandardPaths::findExecutable(QStringLiteral("nginx"), sbin);
        return program;
    }
    [[nodiscard]] static bool available() {
        return !nginxProgram().isEmpty() &&
               !QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty();
    }

    // Makes the certificates and starts nginx; false (with the reason in log()) when it did not
    // accept connections within `timeoutMs`.
    bool start(int timeoutMs = 15000) {
        stop();
        if (!m_dir.isValid() || !makeCertificates())
            return false;
        QDir().mkpath(path("tmp"));
        // A port that was free a moment ago; another program may take it first, so a few tries.
        for (int attempt = 0; attempt < 5; ++attempt) {
            QTcpServer probe;
            if (!probe.listen(QHostAddress::LocalHost, 0)) {
                m_error = QStringLiteral("no free port");
                return false;
            }
            m_port = probe.serverPort();
            probe.close();
            if (!writeConfig())
                return false;
            if (launch(timeoutMs))
                return true;
        }
        return false;
    }

    void stop() {
        if (!m_process)
            return;
        if (m_process->state() != QProcess::NotRunning) {
            m_process->terminate();
            if (!m_process->waitForFinished(4000)) {
                m_process->kill();
                m_process->waitForFinished(2000);
            }
        }
        m_process.reset();
    }

    [[nodiscard]] QUrl baseUrl() const {
        return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(m_port));
    }
    [[nodiscard]] int port() const { return m_port; }
    // The run's certificate authority (PEM), for curl's --cacert.
    [[nodiscard]] QString caFile() const { return path("ca.pem"); }

    // Trusts the run's authority in this process as a site's own authority is trusted: added to
    // the default TLS settings, beside the system's authorities. Nothing is ignored.
    void trustInApplication() const {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        QList<QSslCertificate> authorities = config.caCertificates();
        // An empty list stands for the system's authorities, loaded when needed; a list set
        // here replaces them, so they are named too.
        if (authorities.isEmpty())
            authorities = QSslConfiguration::systemCaCertificates();
        for (const QSslCertificate& own : QSslCertificate::fromPath(caFile()))
            if (!authorities.contains(own))
                authorities.append(own);
        config.setCaCertificates(authorities);
        QSslConfiguration::setDefaultConfiguration(config);
    }

    // What nginx and the certificate tools reported, plus why start() failed if it did.
    [[nodiscard]] QString log() const {
        QFile file(path("error.log"));
        QString text =
            file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        if (!m_error.isEmpty())
            text += QStringLiteral("\n[TlsProxy] ") + m_error;
        return text;
    }

private:
    [[nodiscard]] QString path(const char* name) const {
        return m_dir.filePath(QString::fromLatin1(name));
    }

    bool run(const QString& program, const QStringList& args) {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, args);
        if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
            process.exitCode() != 0) {
            m_error = program + QLatin1Char(' ') + args.join(QLatin1Char(' ')) +
                      QStringLiteral(" failed: ") + QString::fromLocal8Bit(process.readAll());
            return false;
        }
        return true;
    }

    bool writeFile(const QString& file, const QByteArray& text) {
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            out.write(text) != text.size()) {
            m_error = QStringLiteral("cannot write ") + file;
            return false;
        }
        return true;
    }

    // An authority, and a certificate it signed for 127.0.0.1 and localhost.
    bool makeCertificates() {
        const QString openssl = QStringLiteral("openssl");
        const QString ec = QStringLiteral("ec");
        const QString curve = QStringLiteral("ec_paramgen_curve:prime256v1");
        if (!writeFile(path("server.ext"), "basicConstraints = CA:FALSE\n"
                                           "keyUsage = critical, digitalSignature\n"
                                           "extendedKeyUsage = serverAuth\n"
                                           "subjectAltName = IP:127.0.0.1, DNS:localhost\n"))
            return false;
        return run(openssl,
                   {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), ec,
                    QStringLiteral("-pkeyopt"), curve, QStringLiteral("-nodes"),
                    QStringLiteral("-keyout"), path("ca.key"), QStringLiteral("-out"),
                    path("ca.pem"), QStringLiteral("-days"), QStringLiteral("2"),
                    QStringLiteral("-subj"), QStringLiteral("/CN=Test run authority"),
                    QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                    QStringLiteral("-addext"),
                    QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")}) &&
               run(openssl, {QStringLiteral("req"), QStringLiteral("-new"),
                             QStringLiteral("-newkey"), ec, QStringLiteral("-pkeyopt"), curve,
                             QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                             path("server.key"), QStringLiteral("-out"), path("server.csr"),
                             QStringLiteral("-subj"), QStringLiteral("/CN=localhost")}) &&
               run(openssl,
                   {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                    path("server.csr"), QStringLiteral("-CA"), path("ca.pem"),
                    QStringLiteral("-CAkey"), path("ca.key"), QStringLiteral("-CAcreateserial"),
                    QStringLiteral("-out"), path("server.pem"), QStringLiteral("-days"),
                    QStringLiteral("2"), QStringLiteral("-extfile"), path("server.ext")});
    }

    // One process (no workers that would switch to another user and lose access to the
    // temporary folder), connections to the server kept alive, bodies passed on as they come.
    bool writeConfig() {
        const QByteArray dir = m_dir.path().toUtf8();
        const QByteArray tmp = path("tmp").toUtf8();
        QByteArray config = "daemon off;\nmaster_process off;\nworker_processes 1;\n"
                            "pid " +
                            dir + "/nginx.pid;\nerror_log " + dir +
                            "/error.log warn;\n"
                            "events { worker_connections 1024; }\n"
                            "http {\n"
                            "  access_log off;\n"
                            "  client_body_temp_path " +
                            tmp +
                            "/body;\n"
                            "  proxy_temp_path " +
                            tmp +
                            "/proxy;\n"
                            "  fastcgi_temp_path " +
                            tmp +
                            "/fastcgi;\n"
                            "  uwsgi_temp_path " +
                            tmp +
                            "/uwsgi;\n"
                            "  scgi_temp_path " +
                            tmp +
                            "/scgi;\n"
                            "  client_max_body_size 0;\n"
                            "  keepalive_requests 100000;\n"
                            "  http2_max_requests 100000;\n"
                            "  upstream library { server 127.0.0.1:" +
                            QByteArray::number(m_upstreamPort) +
                            "; keepalive 32; }\n"
                            "  server {\n"
                            "    listen 127.0.0.1:" +
                            QByteArray::number(m_port) +
                            " ssl http2;\n"
                            "    ssl_certificate " +
                            dir +
                            "/server.pem;\n"
                            "    ssl_certificate_key " +
                            dir +
                            "/server.key;\n"
                            "    location / {\n"
                            "      proxy_pass http://library;\n"
                            "      proxy_http_version 1.1;\n"
                            "      proxy_set_header Connection \"\";\n"
                            "      proxy_set_header Host $http_host;\n"
                            "      proxy_set_header X-Forwarded-Proto https;\n"
                            "      proxy_request_buffering off;\n"
                            "      proxy_buffering off;\n"
                            "      proxy_read_timeout 600s;\n"
                            "    }\n"
                            "  }\n"
                            "}\n";
        return writeFile(path("nginx.conf"), config);
    }

    bool launch(int timeoutMs) {
        m_process = std::make_unique<QProcess>();
        m_process->setProgram(nginxProgram());
#ifdef Q_OS_LINUX
        // A test that crashes must not leave nginx behind.
        m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
#endif
        m_process->setArguments({QStringLiteral("-p"), m_dir.path(), QStringLiteral("-e"),
                                 path("error.log"), QStringLiteral("-c"), path("nginx.conf")});
        m_process->setStandardOutputFile(path("error.log"), QIODevice::Append);
        m_process->setStandardErrorFile(path("error.log"), QIODevice::Append);
        m_process->start();
        if (!m_process->waitForStarted(timeoutMs)) {
            m_error = QStringLiteral("cannot start ") + nginxProgram();
            return false;
        }
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            if (m_process->state() != QProcess::Running) {
                m_error = QStringLiteral("nginx exited early");
                m_process.reset();
                return false;
            }
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, quint16(m_port));
            if (socket.waitForConnected(200)) {
                m_error.clear();
                return true;
            }
            QThread::msleep(20);
        }
        m_error = QStringLiteral("nginx did not accept connections in time");
        stop();
        return false;
    }

    int m_upstreamPort;
    int m_port = 0;
    QTemporaryDir m_dir;
    QString m_error;
    std::unique_ptr<QProcess> m_process;
};
