#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>

class LibraryController;
class QTimer;

// Follows the articles the server is still working on — queued or converting, or being
// translated — closely while the library is shown, so that one the server finished turns
// readable within seconds instead of at the next periodic sync: a light request for the state of
// those articles only every 2 seconds, a sync pass as soon as one of them changed. Without news
// for a minute the requests slow down (by half each time, up to every 10 seconds); a request
// that fails doubles the wait (up to 30 seconds); any change brings the pace back to 2 seconds.
// Nothing is asked while no article is being worked on.
class ArticleFollower : public QObject {
    Q_OBJECT

public:
    struct Pace {
        std::chrono::milliseconds every{2000};
        std::chrono::milliseconds quietAfter{60000};
        std::chrono::milliseconds slowest{10000};
        std::chrono::milliseconds afterFailure{30000};
    };

    // Lives as a child of `library`, which drives it (start, stop, libraryChanged).
    explicit ArticleFollower(LibraryController* library);

    void setPace(Pace pace) { m_pace = pace; }
    void start();
    void stop();
    // The library changed: the articles to follow are looked at again (once per turn of the
    // event loop, however many changes came).
    void libraryChanged();

    [[nodiscard]] bool isFollowing() const;
    // The ids followed now: articles queued or converting, or with a translation on its way.
    [[nodiscard]] QStringList followed() const;
    [[nodiscard]] std::chrono::milliseconds currentWait() const { return m_wait; }

private:
    static QCoro::Task<> _poll(QPointer<ArticleFollower> self);
    void _schedule();

    LibraryController* m_library;
    QTimer* m_timer;
    Pace m_pace;
    std::chrono::milliseconds m_wait{2000};
    QElapsedTimer m_sinceNews;
    bool m_active = false;
    bool m_polling = false;
    bool m_lookPending = false;
};
