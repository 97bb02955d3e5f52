/*
 * Keeps watch over the articles the server is still queuing, converting or translating, and asks
 * the library controller for a sync pass when any of them changed. The controller drives it
 * through start, stop and libraryChanged, which arm a single-shot timer whose timeout runs _poll
 * detached. _poll reads followed() from the current library, fetches the server's states through
 * _followedStates and compares them with the local metadata. It then resets, stretches or doubles
 * m_wait and calls _schedule, which rearms the timer only while active, not polling and with
 * something to follow.
 */
#include "state/article_follower.h"

#include "data/api_client.h"
#include "platform/detached_task.h"
#include "state/library_controller.h"

#include <QHash>
#include <QTimer>

#include <algorithm>

namespace {

// Caps one request at 100 ids; articles past the cap are only followed once earlier ones leave the
// worked-on set.
constexpr qsizetype kMaxFollowedAtOnce = 100;

// Any other status, error included, stops the following of that article.
bool _isWorkedOn(const LocalArticle& article) {
    return article.meta.status == ArticleStatus::queued ||
           article.meta.status == ArticleStatus::converting || article.meta.translation.isWorking();
}

// The states of `ids`: one light request, or, from a server without it, each article's record.
QCoro::Task<QList<ArticleState>> _followedStates(std::shared_ptr<ApiClient> api, QStringList ids) {
    try {
        auto states = api->articleStates(ids);
        co_return co_await states;
    } catch (const ApiException& error) {
        // Only 404 and 405 send the call to the per-article fallback; any other failure reaches
        // _poll, which counts it as a failed request.
        if (error.status() != 404 && error.status() != 405)
            throw;
    }
    QList<ArticleState> states;
    for (const QString& id : ids) {
        try {
            auto article = api->getArticle(id);
            states.append(ArticleState::of(co_await article));
        } catch (const ApiException& error) {
            // An article the server answers 404 for is left out, which _poll then reads as news
            // because its id has no state.
            if (error.status() != 404)
                throw;
        }
    }
    co_return states;
}

} // namespace

ArticleFollower::ArticleFollower(LibraryController* library)
    : QObject(library), m_library(library), m_timer(new QTimer(this)) {
    // Single-shot, so each wait is chosen anew by _schedule after every poll.
    m_timer->setSingleShot(true);
    // The poll gets a QPointer so that, after its awaits, it can tell whether the follower was
    // destroyed.
    connect(m_timer, &QTimer::timeout, this,
            [this] { runDetached(_poll(this), "following the articles being converted"); });
}

void ArticleFollower::start() {
    m_active = true;
    _schedule();
}

void ArticleFollower::stop() {
    m_active = false;
    m_timer->stop();
}

void ArticleFollower::libraryChanged() {
    // While one look is pending, further calls return, so many changes in one turn of the event
    // loop give a single _schedule.
    if (!m_active || m_lookPending)
        return;
    m_lookPending = true;
    QTimer::singleShot(0, this, [this] {
        m_lookPending = false;
        _schedule();
    });
}

bool ArticleFollower::isFollowing() const {
    // The timer is not armed while a request is in flight, so both have to be checked.
    return m_timer->isActive() || m_polling;
}

QStringList ArticleFollower::followed() const {
    QStringList ids;
    // Walks the library in its own container order, so which 100 are followed when more are worked
    // on follows that order.
    for (const LocalArticlePtr& article : m_library->library().articles) {
        if (_isWorkedOn(*article))
            ids.append(article->meta.id);
        if (ids.size() == kMaxFollowedAtOnce)
            break;
    }
    return ids;
}

void ArticleFollower::_schedule() {
    // During a poll nothing is armed here; the poll calls _schedule itself when it ends.
    if (!m_active || m_polling || m_library->isDisposed())
        return;
    // With nothing left to follow the pace resets, so the next followed article starts at
    // m_pace.every.
    if (followed().isEmpty()) {
        m_timer->stop();
        m_sinceNews.invalidate();
        m_wait = m_pace.every;
        return;
    }
    // The quiet clock starts when following begins, so with defaults the first slowdown comes a
    // minute later if nothing changes.
    if (!m_sinceNews.isValid()) {
        m_sinceNews.start();
        m_wait = m_pace.every;
    }
    // A timer already running is kept, so repeated library changes do not push the next poll back.
    if (!m_timer->isActive())
        m_timer->start(m_wait);
}

QCoro::Task<> ArticleFollower::_poll(QPointer<ArticleFollower> self) {
    // The follower may have been stopped or destroyed between the timeout and this coroutine
    // starting.
    if (!self || !self->m_active)
        co_return;
    const QStringList ids = self->followed();
    // A pass under way brings the news itself.
    if (ids.isEmpty() || self->m_library->isSyncing()) {
        self->_schedule();
        co_return;
    }
    // Set before the await, so library changes during the request do not arm a second timer.
    self->m_polling = true;
    std::optional<QList<ArticleState>> states;
    try {
        auto asked = _followedStates(self->m_library->sharedApi(), ids);
        states = co_await asked;
    } catch (const ApiException&) {
        // Offline, or a refusal: asked again later, and less often.
    }
    if (!self)
        co_return;
    self->m_polling = false;
    if (!states) {
        // With defaults, failures in a row give waits of 4, 8, 16, then 30 seconds.
        self->m_wait = std::min(self->m_wait * 2, self->m_pace.afterFailure);
        self->_schedule();
        co_return;
    }
    QHash<QString, ArticleState> byId;
    for (const ArticleState& state : std::as_const(*states))
        byId.insert(state.id, state);
    bool news = false;
    for (const QString& id : ids) {
        const LocalArticlePtr article = self->m_library->byId(id);
        const auto state = byId.constFind(id);
        // Gone from the server, or anywhere else than where we saw it last.
        news = news || !article || state == byId.constEnd() ||
               *state != ArticleState::of(article->meta);
    }
    if (news) {
        self->m_wait = self->m_pace.every;
        self->m_sinceNews.restart();
        self->m_library->sync();
    } else if (self->m_sinceNews.isValid() &&
               std::chrono::milliseconds(self->m_sinceNews.elapsed()) >= self->m_pace.quietAfter) {
        // With defaults, quiet answers after a minute give 3, 4.5 and 6.75 seconds, then 10
        // (10.125 capped by slowest).
        self->m_wait = std::min(self->m_wait * 3 / 2, self->m_pace.slowest);
    } else {
        // A quiet answer before quietAfter brings the wait back to every, also undoing a doubled
        // wait left by a failure.
        self->m_wait = self->m_pace.every;
    }
    self->_schedule();
}
