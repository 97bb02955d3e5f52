/*
 * Implements SecureStore on the system keyring through QKeychain. Each read, write or remove
 * builds a job for one key under the service name, and _run starts it and waits for finished
 * within the timeout. The result then becomes a value or a SecureStoreError. Jobs run without
 * auto-delete so their results can still be read after they finish, and each is freed with
 * deleteLater.
 */
#include "platform/secure_store.h"

#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

namespace {

class KeychainSecureStore final : public SecureStore {
public:
    KeychainSecureStore(QString service, std::chrono::milliseconds timeout)
        : m_service(std::move(service)), m_timeout(timeout) {}

    QCoro::Task<std::optional<QString>> read(QString key) override {
        auto* job = new QKeychain::ReadPasswordJob(m_service);
        job->setKey(key);
        // No insecure fallback storage is used when the keyring is unavailable.
        job->setInsecureFallback(false);
        co_await _run(job, QStringLiteral("read"));
        // Results are read before deleteLater, while the job is certainly still alive.
        const auto error = job->error();
        const QString text = job->textData();
        const QString message = job->errorString();
        job->deleteLater();
        // A missing entry is an ordinary answer, not a failure.
        if (error == QKeychain::EntryNotFound)
            co_return std::nullopt;
        if (error != QKeychain::NoError)
            throw SecureStoreError(message.toStdString());
        co_return text;
    }

    QCoro::Task<> write(QString key, QString value) override {
        auto* job = new QKeychain::WritePasswordJob(m_service);
        job->setKey(key);
        job->setInsecureFallback(false);
        job->setTextData(value);
        co_await _run(job, QStringLiteral("write"));
        // For a write, any error, including a missing entry, throws.
        _finish(job, false);
    }

    QCoro::Task<> remove(QString key) override {
        auto* job = new QKeychain::DeletePasswordJob(m_service);
        job->setKey(key);
        job->setInsecureFallback(false);
        co_await _run(job, QStringLiteral("delete"));
        // Removing a key that does not exist counts as success.
        _finish(job, true);
    }

private:
    // Starts the job and waits for it within the time limit. A job that runs out is left to
    // delete itself whenever the keyring answers.
    QCoro::Task<> _run(QKeychain::Job* job, QString what) {
        // Keeps the job alive after finished so its error and data can be read.
        job->setAutoDelete(false);
        // The awaiter is set up before start() so that the wait covers the whole run of the job.
        auto finished = qCoro(job, &QKeychain::Job::finished, m_timeout);
        job->start();
        const auto result = co_await std::move(finished);
        // An empty result means the timeout elapsed before the job finished.
        if (!result) {
            // The job is still running, so it is not deleted now. It frees itself when the keyring
            // finally answers.
            QObject::connect(job, &QKeychain::Job::finished, job, &QObject::deleteLater);
            throw SecureStoreError(QStringLiteral("keychain %1 timed out").arg(what).toStdString());
        }
    }

    static void _finish(QKeychain::Job* job, bool notFoundIsFine) {
        const auto error = job->error();
        const QString message = job->errorString();
        // The error and message are copied before deleteLater, then the error decides whether to
        // throw.
        job->deleteLater();
        if (error == QKeychain::NoError || (notFoundIsFine && error == QKeychain::EntryNotFound))
            return;
        throw SecureStoreError(message.toStdString());
    }

    QString m_service;
    std::chrono::milliseconds m_timeout;
};

} // namespace

std::unique_ptr<SecureStore> makeKeychainSecureStore(QString service,
                                                     std::chrono::milliseconds timeout) {
    return std::make_unique<KeychainSecureStore>(std::move(service), timeout);
}
