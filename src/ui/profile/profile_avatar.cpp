#include "profile/profile_avatar.h"

#include "data/auth_api.h"
#include "platform/detached_task.h"
#include "profile/profile_metrics.h"
#include "state/settings.h"

#include <QBuffer>
#include <QCache>
#include <QFuture>
#include <QImageReader>
#include <QPromise>
#include <QThreadPool>

#include <qcoro/qcorofuture.h>

namespace {

// Decoded avatars by the address they came from and the account they belong to.
QCache<QString, QImage>& _avatarCache() {
    static QCache<QString, QImage> cache(16);
    return cache;
}

// Decodes a picture on the thread pool, at most `avatarDecodeSize` pixels per side.
QFuture<QImage> _decodeAvatar(QByteArray bytes) {
    auto promise = std::make_shared<QPromise<QImage>>();
    QFuture<QImage> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, bytes = std::move(bytes)]() mutable {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        reader.setAutoTransform(true);
        const QSize size = reader.size();
        const int limit = profile_metrics::avatarDecodeSize;
        if (size.isValid() && (size.width() > limit || size.height() > limit))
            reader.setScaledSize(size.scaled(limit, limit, Qt::KeepAspectRatioByExpanding));
        promise->addResult(reader.read());
        promise->finish();
    });
    return future;
}

} // namespace

ProfileAvatar::ProfileAvatar(AppSettings* settings, int diameter, QWidget* parent)
    : Avatar(diameter, parent), m_settings(settings) {
    setObjectName(QStringLiteral("profile-avatar"));
}

void ProfileAvatar::clearCache() {
    _avatarCache().clear();
}

void ProfileAvatar::setWaiting(bool waiting) {
    m_waiting = waiting;
    _updateBusy();
}

void ProfileAvatar::_updateBusy() {
    setBusy(m_waiting && !m_loadEnded);
}

void ProfileAvatar::refresh() {
    const std::optional<QString> accountId = m_settings->accountId();
    const std::optional<QString> token = m_settings->accessToken();
    if (m_started && accountId == m_accountId && token == m_token)
        return;
    m_started = true;
    m_accountId = accountId;
    m_token = token;
    // Another account or session: the old picture goes before the new one is asked for.
    setImage({});
    m_loadEnded = false;
    _updateBusy();
    runDetached(_load(QPointer<ProfileAvatar>(this), ++m_generation), "profile avatar");
}

QCoro::Task<> ProfileAvatar::_load(QPointer<ProfileAvatar> self, quint64 generation) {
    AppSettings* settings = self->m_settings;
    const std::optional<QUrl> server = settings->serverUrl();
    const std::optional<QString> token = settings->accessToken();
    const auto finish = [&self, generation](const QImage& image) {
        if (!self || self->m_generation != generation)
            return;
        if (!image.isNull())
            self->setImage(image);
        self->m_loadEnded = true;
        self->_updateBusy();
    };
    if (!server || !token || token->isEmpty()) {
        finish({});
        co_return;
    }
    const auto api = settings->authApi(*server);
    const QString key =
        api->avatarUrl().toString() + QLatin1Char('#') + settings->accountId().value_or(QString());
    if (const QImage* cached = _avatarCache().object(key)) {
        finish(*cached);
        co_return;
    }
    QImage image;
    try {
        const std::optional<QByteArray> bytes = co_await api->avatarBytes(*token);
        if (bytes && !bytes->isEmpty()) {
            auto decoding = _decodeAvatar(*bytes);
            image = co_await decoding;
        }
        // Also "no picture" is remembered: the server is not asked again for this account.
        _avatarCache().insert(key, new QImage(image));
    } catch (const std::exception&) {
        // A picture that could not be fetched leaves the initials; nothing is reported.
    }
    finish(image);
}
