// Random interleavings of edits and sync passes: from a seed, a schedule over two or three client
// libraries of one account (each a real LibraryController, AnnotationsController and LocalStore
// on disk) and the real sorvel-server behind a tap per client that delays, drops, cuts or
// refuses chosen requests and runs edits while a request is on its way. Once every client has
// synced twice without faults, everything must agree and no edit may be lost:
//   - every client holds the records the server holds (annotations, articles, progress, marks);
//   - the newest edit of each record (by updated_at) is the one kept, except that a deletion
//     always wins over an edit made before it was seen; nothing deleted comes back;
//   - an imported file becomes one article; a deleted article stays deleted;
//   - "library.json" holds what the client holds in memory.
// A failing schedule is shrunk (steps dropped while it still fails) and printed with its seed.
//
// The suite runs a few hundred seeds; for a long run:
//   core_tst_sync_interleavings --seeds 10000 [--first 1]      or a single one: --seed 4711
#include "data/api_client.h"
#include "data/file_ops.h"
#include "data/library_codec.h"
#include "data/local_store.h"
#include "state/annotations_controller.h"
#include "state/library_controller.h"
#include "support/await.h"
#include "support/library_tap.h"
#include "support/seeded_server.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

using namespace std::chrono_literals;

namespace {

// --- Schedules -------------------------------------------------------------------------------

enum class Op : quint8 {
    progress,
    readingState,
    addHighlight,
    removeHighlight,
    createWork,
    renameWork,
    setStyle,
    deleteWork,
    saveExcerpt,
    setComment,
    deleteExcerpt,
    createCollection,
    updateCollection,
    setCollectionArticles,
    addToCollections,
    deleteCollection,
    deleteArticle, // talks to the server
    importFile,    // stages a file; the upload happens in a pass
};
constexpr int kSyncOps = int(Op::deleteCollection) + 1; // the ones that change memory at once

const char* const kOpNames[] = {"progress",         "readingState",
                                "addHighlight",     "removeHighlight",
                                "createWork",       "renameWork",
                                "setStyle",         "deleteWork",
                                "saveExcerpt",      "setComment",
                                "deleteExcerpt",    "createCollection",
                                "updateCollection", "setCollectionArticles",
                                "addToCollections", "deleteCollection",
                                "deleteArticle",    "importFile"};

// An edit; a, b and c choose its targets among what the client holds when it runs (by index,
// modulo the number there is) and its values.
struct Edit {
    Op op = Op::progress;
    quint32 a = 0;
    quint32 b = 0;
    quint32 c = 0;
};

enum class Fault : quint8 {
    none,
    delay,       // answered late
    drop,        // never reaches the server; the client sees the connection go
    cut,         // the server did it; the answer is cut off midway
    unavailable, // 503 before the server sees it
    failedAfter, // the server did it, the answer is a 500
    editBefore,  // an edit runs while the request is on its way, before the server sees it
    editAfter,   // an edit runs after the server did it, before the answer arrives
    crash,       // the program dies here: the library folder as it is now is what a restart finds
};
const char* const kFaultNames[] = {"none",        "delay",      "drop",      "cut",  "unavailable",
                                   "failedAfter", "editBefore", "editAfter", "crash"};

struct RequestFault {
    Fault fault = Fault::none;
    int delayMs = 0;
    Edit edit{};
};

enum class StepKind : quint8 { edit, sync, offline, online, restart, signOutIn };

struct Step {
    StepKind kind = StepKind::edit;
    int client = 0;
    Edit edit{};
    QList<RequestFault> faults{}; // the pass's requests in order (sync)
};

struct Schedule {
    quint64 seed = 0;
    int clients = 2;
    QList<Step> steps;
};

QString describeEdit(const Edit& edit) {
    return QStringLiteral("%1(%2,%3,%4)")
        .arg(QLatin1String(kOpNames[int(edit.op)]))
        .arg(edit.a)
        .arg(edit.b)
        .arg(edit.c);
}

QString describeStep(const Step& step) {
    const QString who = QString(QChar(u'A' + step.client));
    switch (step.kind) {
    case StepKind::edit:
        return who + QStringLiteral(": ") + describeEdit(step.edit);
    case StepKind::sync: {
        QStringList faults;
        for (qsizetype i = 0; i < step.faults.size(); ++i) {
            const RequestFault& f = step.faults.at(i);
            if (f.fault == Fault::none)
                continue;
            QString text =
                QStringLiteral("#%1 %2").arg(i).arg(QLatin1String(kFaultNames[int(f.fault)]));
            if (f.fault == Fault::delay)
                text += QStringLiteral(" %1ms").arg(f.delayMs);
            if (f.fault == Fault::editBefore || f.fault == Fault::editAfter)
                text += QLatin1Char(' ') + describeEdit(f.edit);
            faults << text;
        }
        return who + QStringLiteral(": sync") +
               (faults.isEmpty()
                    ? QString()
                    : QStringLiteral(" [") + faults.join(QStringLiteral(", ")) + QLatin1Char(']'));
    }
    case StepKind::offline:
        return who + QStringLiteral(": offline");
    case StepKind::online:
        return who + QStringLiteral(": online");
    case StepKind::restart:
        return who + QStringLiteral(": restart");
    case StepKind::signOutIn:
        return who + QStringLiteral(": sign out and in");
    }
    return {};
}

QString describeSchedule(const Schedule& schedule) {
    QString text = QStringLiteral("seed %1, %2 clients\n").arg(schedule.seed).arg(schedule.clients);
    for (qsizetype i = 0; i < schedule.steps.size(); ++i)
        text += QStringLiteral("  %1. %2\n").arg(i + 1).arg(describeStep(schedule.steps.at(i)));
    return text;
}

// Reads a schedule written by describeSchedule's step lines ("B: sync [#1 cut]"), for the
// fixed cases below.
Schedule parseSchedule(int clients, const QString& text) {
    Schedule schedule;
    schedule.clients = clients;
    static const QRegularExpression line(QStringLiteral(R"(^\s*(?:\d+\.\s*)?([A-C]): (.*)$)"));
    static const QRegularExpression editText(QStringLiteral(R"(^(\w+)\((\d+),(\d+),(\d+)\)$)"));
    static const QRegularExpression faultText(
        QStringLiteral(R"(#(\d+) (\w+)(?: (\d+)ms)?(?: (\w+\(\d+,\d+,\d+\)))?)"));
    const auto parseEdit = [](const QString& what) {
        const QRegularExpressionMatch m = editText.match(what);
        if (!m.hasMatch())
            qFatal("not an edit: %s", qPrintable(what));
        const qsizetype op =
            std::find_if(std::begin(kOpNames), std::end(kOpNames),
                         [&](const char* name) { return m.captured(1) == QLatin1String(name); }) -
            std::begin(kOpNames);
        return Edit{Op(op), m.captured(2).toUInt(), m.captured(3).toUInt(), m.captured(4).toUInt()};
    };
    for (const QString& row : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch m = line.match(row);
        if (!m.hasMatch())
            continue;
        Step step;
        step.client = m.captured(1).at(0).unicode() - u'A';
        const QString what = m.captured(2).trimmed();
        if (what.startsWith(QLatin1String("sync"))) {
            step.kind = StepKind::sync;
            auto faults = faultText.globalMatch(what);
            while (faults.hasNext()) {
                const QRegularExpressionMatch f = faults.next();
                const int at = f.captured(1).toInt();
                while (step.faults.size() <= at)
                    step.faults << RequestFault{};
                RequestFault& fault = step.faults[at];
                fault.fault = Fault(std::find_if(std::begin(kFaultNames), std::end(kFaultNames),
                                                 [&](const char* name) {
                                                     return f.captured(2) == QLatin1String(name);
                                                 }) -
                                    std::begin(kFaultNames));
                fault.delayMs = f.captured(3).toInt();
                if (!f.captured(4).isEmpty())
                    fault.edit = parseEdit(f.captured(4));
            }
        } else if (what == QLatin1String("offline")) {
            step.kind = StepKind::offline;
        } else if (what == QLatin1String("online")) {
            step.kind = StepKind::online;
        } else if (what == QLatin1String("restart")) {
            step.kind = StepKind::restart;
        } else if (what == QLatin1String("sign out and in")) {
            step.kind = StepKind::signOutIn;
        } else {
            step.kind = StepKind::edit;
            step.edit = parseEdit(what);
        }
        schedule.steps << step;
    }
    return schedule;
}

Edit randomEdit(QRandomGenerator& random, bool immediateOnly) {
    // Weights: annotations most, reading next, server commands rarely.
    static const int weights[] = {8, 6, 8, 4, 4, 3, 2, 2, 8, 4, 3, 4, 3, 3, 4, 2, 1, 2};
    const int ops = immediateOnly ? kSyncOps : int(std::size(weights));
    int total = 0;
    for (int i = 0; i < ops; ++i)
        total += weights[i];
    int roll = int(random.bounded(total));
    int op = 0;
    while (roll >= weights[op])
        roll -= weights[op++];
    return Edit{Op(op), random.generate(), random.generate(), random.generate()};
}

Schedule makeSchedule(quint64 seed) {
    QRandomGenerator random(seed);
    Schedule schedule;
    schedule.seed = seed;
    schedule.clients = 2 + int(random.bounded(2));
    const int length = 12 + int(random.bounded(24));
    for (int i = 0; i < length; ++i) {
        Step step;
        step.client = int(random.bounded(schedule.clients));
        const int roll = int(random.bounded(100));
        if (roll < 52) {
            step.kind = StepKind::edit;
            step.edit = randomEdit(random, false);
        } else if (roll < 84) {
            step.kind = StepKind::sync;
            const int requests = int(random.bounded(9));
            for (int r = 0; r < requests; ++r) {
                RequestFault fault;
                if (random.bounded(100) < 45) {
                    fault.fault = Fault(1 + random.bounded(8));
                    fault.delayMs = 1 + int(random.bounded(15));
                    fault.edit = randomEdit(random, true);
                }
                step.faults << fault;
            }
        } else if (roll < 89) {
            step.kind = StepKind::offline;
        } else if (roll < 93) {
            step.kind = StepKind::online;
        } else if (roll < 98) {
            step.kind = StepKind::restart;
        } else {
            step.kind = StepKind::signOutIn;
        }
        schedule.steps << step;
    }
    return schedule;
}

// --- The tap that makes the faults --------------------------------------------------------

// Stands between one client and the real server. Faults are armed for the next requests in
// order; edits and crash snapshots run on the client's thread while the request waits.
class FaultTap : public LibraryTap {
public:
    using LibraryTap::LibraryTap;
    ~FaultTap() override { stop(); }

    void arm(const QList<RequestFault>& faults) {
        std::lock_guard lock(m_faultMutex);
        m_armed.assign(faults.begin(), faults.end());
    }
    void disarm() {
        std::lock_guard lock(m_faultMutex);
        m_armed.clear();
    }
    void setOffline(bool offline) {
        std::lock_guard lock(m_faultMutex);
        m_offline = offline;
    }
    [[nodiscard]] bool isOffline() {
        std::lock_guard lock(m_faultMutex);
        return m_offline;
    }
    // Run on the client's thread; set while no request is on its way.
    std::function<void(const Edit&)> onEdit;
    std::function<void()> onCrash;

protected:
    void answer(const httplib::Request& request, httplib::Response& response) override {
        RequestFault planned;
        bool offline = false;
        {
            std::lock_guard lock(m_faultMutex);
            offline = m_offline;
            if (!m_armed.empty()) {
                planned = m_armed.front();
                m_armed.pop_front();
            }
        }
        if (offline)
            return cutOff(response, {});
        switch (planned.fault) {
        case Fault::none:
            break;
        case Fault::delay:
            std::this_thread::sleep_for(std::chrono::milliseconds(planned.delayMs));
            break;
        case Fault::drop:
            return cutOff(response, {});
        case Fault::cut: {
            LibraryTap::answer(request, response);
            const std::string body = response.body;
            return cutOff(response, body);
        }
        case Fault::unavailable:
            response.status = 503;
            response.set_content("{\"detail\":\"unavailable\"}", "application/json");
            return;
        case Fault::failedAfter:
            LibraryTap::answer(request, response);
            response.status = 500;
            response.set_content("{\"detail\":\"internal_error\"}", "application/json");
            return;
        case Fault::editBefore:
            onClientThread([this, &planned] { onEdit(planned.edit); });
            break;
        case Fault::editAfter:
            LibraryTap::answer(request, response);
            onClientThread([this, &planned] { onEdit(planned.edit); });
            return;
        case Fault::crash:
            onClientThread([this] { onCrash(); });
            break;
        }
        LibraryTap::answer(request, response);
    }

private:
    // Sends the head of an answer and half its body, then drops the connection.
    static void cutOff(httplib::Response& response, const std::string& body) {
        const std::string half = body.substr(0, body.size() / 2);
        response.body.clear();
        if (response.status <= 0 || response.status == -1)
            response.status = 200;
        response.set_content_provider(body.size() + 16, "application/json",
                                      [half](size_t offset, size_t, httplib::DataSink& sink) {
                                          if (offset == 0 && !half.empty())
                                              sink.write(half.data(), half.size());
                                          return false;
                                      });
    }

    std::mutex m_faultMutex;
    std::deque<RequestFault> m_armed;
    bool m_offline = false;
};

// The library document is flushed by the store's own logic; the disk's flush to the platter
// is beside the point here and costs most of a test's time.
class NoFlushFileOps : public FileOps {
public:
    int fsync(int) override { return 0; }
};

// --- Clients and the record of edits ----------------------------------------------------------

struct Client {
    QTemporaryDir dir;
    QString token;
    std::unique_ptr<FaultTap> tap;
    std::unique_ptr<LocalStore> store;
    std::unique_ptr<LibraryController> library;
    std::unique_ptr<AnnotationsController> notes;
    // A crash snapshot of the library folder, taken by a fault.
    std::unique_ptr<QTemporaryDir> crashImage;

    [[nodiscard]] QString root() const { return dir.path() + QStringLiteral("/library"); }
    LocalLibrary& lib() { return library->library(); }
};

QMap<QString, QJsonObject> annotationsOf(const LocalLibrary& library) {
    QMap<QString, QJsonObject> all;
    const auto add = [&](const QString& key) {
        if (const auto json = library.annotationJson(key))
            all.insert(key, *json);
    };
    for (const Highlight& h : library.highlights)
        add(h.key());
    for (const Excerpt& e : library.excerpts)
        add(e.key());
    for (const Work& w : library.works)
        add(w.key());
    for (const Collection& c : library.collections)
        add(c.key());
    return all;
}

struct ArticleState {
    std::optional<Progress> progress;
    std::optional<ReadingMark> mark;
};

QMap<QString, ArticleState> articleStatesOf(const LocalLibrary& library) {
    QMap<QString, ArticleState> all;
    for (const LocalArticlePtr& article : library.articles) {
        ArticleState state;
        if (article->progress)
            state.progress = *article->progress;
        if (article->mark)
            state.mark = *article->mark;
        all.insert(article->meta.id, state);
    }
    return all;
}

QString jsonText(const QJsonObject& object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Thrown when an invariant fails; the message says which.
struct Violation {
    QString what;
};

void copyTree(const QString& from, const QString& to) {
    QDir().mkpath(to);
    QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = to + path.mid(from.size());
        if (QFileInfo(path).isDir())
            QDir().mkpath(target);
        else
            QFile::copy(path, target);
    }
}

const QStringList kNames = {QStringLiteral("Tese"),      QStringLiteral("Dissertação"),
                            QStringLiteral("alpha"),     QStringLiteral("Beta"),
                            QStringLiteral("  notes  "), QStringLiteral("Ética")};

// --- One run of a schedule ------------------------------------------------------------------

class Run {
public:
    Run(SeededServer& server, const ServerSeed::Account& account, QStringList seededIds)
        : m_server(server), m_account(account), m_seeded(std::move(seededIds)) {}

    // Empty when every invariant held; otherwise what failed.
    QString execute(const Schedule& schedule) {
        try {
            for (int i = 0; i < schedule.clients; ++i)
                addClient();
            for (const Step& step : schedule.steps)
                perform(step);
            quiesce();
            check();
        } catch (const Violation& violation) {
            teardown();
            return violation.what;
        } catch (const std::exception& error) {
            teardown();
            return QStringLiteral("error: %1").arg(QString::fromUtf8(error.what()));
        }
        teardown();
        return {};
    }

private:
    void addClient() {
        auto client = std::make_unique<Client>();
        client->token = m_server.signIn(m_account.email).accessToken;
        client->tap = std::make_unique<FaultTap>(m_server.baseUrl());
        Client* raw = client.get();
        client->tap->onEdit = [this, raw](const Edit& edit) {
            if (!raw->crashImage) // after the crash, the program is gone
                apply(*raw, edit, true);
        };
        client->tap->onCrash = [raw] {
            if (raw->crashImage)
                return; // the first crash of a pass is the one
            raw->crashImage = std::make_unique<QTemporaryDir>();
            copyTree(raw->root(), raw->crashImage->path() + QStringLiteral("/library"));
        };
        m_clients.push_back(std::move(client));
        open(*raw);
    }

    void open(Client& client) {
        if (!client.store)
            client.store =
                std::make_unique<LocalStore>(client.root(), std::make_shared<NoFlushFileOps>());
        client.library = std::make_unique<LibraryController>(client.tap->client(client.token),
                                                             client.store.get());
        client.notes = std::make_unique<AnnotationsController>(client.library.get());
        client.notes->setClock([this] { return stamp() * 1000; });
        await(client.library->init());
    }

    void close(Client& client) {
        client.notes->dispose();
        client.library->dispose();
        settle(client);
    }
    static void drop(Client& client) {
        client.notes.reset();
        client.library.reset();
    }

    void teardown() {
        for (auto& client : m_clients) {
            client->tap->disarm();
            if (client->library) {
                client->library->dispose();
                settle(*client);
            }
            client->notes.reset();
            client->library.reset();
            client->store.reset();
        }
        m_clients.clear();
    }

    // Strictly increasing milliseconds that never run ahead of the clock, so that every edit
    // has its own time and the times the program takes itself (reading marks) fall in line.
    qint64 stamp() {
        qint64 now = QDateTime::currentMSecsSinceEpoch();
        while (now <= m_lastStamp) {
            QThread::usleep(200);
            now = QDateTime::currentMSecsSinceEpoch();
        }
        m_lastStamp = now;
        return now;
    }

    // Waits until the client runs no pass and its zero-time work is done.
    static void settle(Client& client) {
        for (int calm = 0; calm < 3;) {
            if (client.library) {
                if (const auto running = client.library->runningSync()) {
                    await(running->waitFor(60s));
                    calm = 0;
                    continue;
                }
            }
            QCoreApplication::processEvents();
            ++calm;
        }
    }

    void perform(const Step& step) {
        Client& client = *m_clients.at(size_t(step.client));
        switch (step.kind) {
        case StepKind::edit:
            apply(client, step.edit, false);
            settle(client);
            break;
        case StepKind::sync: {
            client.tap->arm(step.faults);
            try {
                await(client.library->sync().wait());
            } catch (const std::exception& error) {
                client.tap->disarm();
                throw Violation{QStringLiteral("a pass stopped on an error: %1")
                                    .arg(QString::fromUtf8(error.what()))};
            }
            settle(client);
            client.tap->disarm();
            if (client.crashImage)
                restart(client, true);
            break;
        }
        case StepKind::offline:
            client.tap->setOffline(true);
            break;
        case StepKind::online:
            client.tap->setOffline(false);
            break;
        case StepKind::restart:
            restart(client, false);
            break;
        case StepKind::signOutIn:
            signOutIn(client);
            break;
        }
    }

    // The program ends (disposing everything, or dying at the crash snapshot) and starts again
    // over the same folder.
    void restart(Client& client, bool crashed) {
        close(client);
        // Waits for every queued write, and reads what is on disk.
        const LocalLibrary onDisk = await(client.store->load());
        if (!crashed)
            expectSameDocument(client, onDisk, QStringLiteral("at a restart"));
        drop(client);
        client.store.reset();
        if (crashed) {
            QDir(client.root()).removeRecursively();
            copyTree(client.crashImage->path() + QStringLiteral("/library"), client.root());
            client.crashImage.reset();
        }
        open(client);
    }

    void signOutIn(Client& client) {
        // Sign-out syncs a last time first; with the connection there, that pass sends every
        // edit, so nothing is lost by clearing the library.
        const bool wasOffline = client.tap->isOffline();
        client.tap->setOffline(false);
        await(client.library->sync().wait());
        settle(client);
        const LocalLibrary& lib = client.lib();
        QStringList unsent = lib.dirtyAnnotations.values();
        for (const LocalArticlePtr& article : lib.articles) {
            if (article->progressDirty || article->markDirty)
                unsent << QStringLiteral("article %1").arg(article->meta.id);
        }
        if (!lib.uploads.isEmpty())
            unsent << QStringLiteral("%1 uploads").arg(lib.uploads.size());
        if (!unsent.isEmpty())
            throw Violation{
                QStringLiteral("a pass without faults left edits unsent at sign-out: %1")
                    .arg(unsent.join(QStringLiteral(", ")))};
        await(client.store->clear());
        close(client);
        drop(client);
        open(client);
        client.tap->setOffline(wasOffline);
    }

    // Everything online, no faults, every client synced twice.
    void quiesce() {
        for (auto& client : m_clients) {
            client->tap->disarm();
            client->tap->setOffline(false);
            if (client->crashImage)
                restart(*client, true);
        }
        for (int round = 0; round < 2; ++round) {
            for (auto& client : m_clients) {
                await(client->library->sync().wait());
                settle(*client);
                if (client->library->lastOutcome() != SyncOutcome::ok)
                    throw Violation{QStringLiteral("a pass without faults did not end ok")};
            }
        }
    }

    // --- edits ---

    template <class T> static std::optional<T> pick(const QList<T>& items, quint32 index) {
        if (items.isEmpty())
            return std::nullopt;
        return items.at(qsizetype(index % quint32(items.size())));
    }

    QStringList articleIds(Client& client) {
        QStringList ids;
        for (const LocalArticlePtr& article : client.library->articles())
            ids << article->meta.id;
        return ids;
    }

    void apply(Client& client, const Edit& edit, bool inFlight) {
        const QMap<QString, QJsonObject> before = annotationsOf(client.lib());
        const QMap<QString, ArticleState> statesBefore = articleStatesOf(client.lib());
        LibraryController& library = *client.library;
        AnnotationsController& notes = *client.notes;
        const auto article = pick(articleIds(client), edit.a);
        const QString name =
            kNames.at(qsizetype(edit.b % quint32(kNames.size()))) + QString::number(edit.c % 7);
        std::optional<QCoro::Task<>> pending;
        switch (edit.op) {
        case Op::progress:
            if (article) {
                Progress progress;
                progress.blockIndex = int(edit.b % 3);
                progress.charOffset = int(edit.c % 40);
                progress.percent = double(edit.b % 5) / 4.0;
                progress.updatedAt = stamp();
                pending = library.saveProgress(*article, progress);
            }
            break;
        case Op::readingState:
            if (article) {
                stamp();
                pending = library.setReadingState(*article, ReadingState(edit.b % 5));
                const LocalArticlePtr local = library.byId(*article);
                if (local && local->mark)
                    m_lastStamp = std::max(m_lastStamp, local->mark->updatedAt);
            }
            break;
        case Op::addHighlight:
            if (article)
                notes.addHighlight(*article, Anchor{int(edit.b % 3), 0, int(edit.b % 3), 5},
                                   QStringLiteral("passage %1").arg(edit.c % 100));
            break;
        case Op::removeHighlight: {
            QList<QString> ids;
            for (const Highlight& h : client.lib().highlights)
                ids << h.id;
            if (const auto id = pick(ids, edit.b))
                notes.removeHighlight(*id);
            break;
        }
        case Op::createWork:
            notes.createWork(name, CitationStyle(edit.c % 3));
            break;
        case Op::renameWork:
            if (const auto work = pick(notes.works(), edit.a))
                notes.renameWork(work->id, name);
            break;
        case Op::setStyle:
            if (const auto work = pick(notes.works(), edit.a))
                notes.setStyle(work->id, CitationStyle(edit.c % 3));
            break;
        case Op::deleteWork:
            if (const auto work = pick(notes.works(), edit.b))
                notes.deleteWork(work->id);
            break;
        case Op::saveExcerpt:
            if (article) {
                const auto work = pick(notes.works(), edit.b);
                if (work)
                    notes.saveExcerpt(Anchor{int(edit.c % 3), 1, int(edit.c % 3), 9}, *article,
                                      QStringLiteral("quoted %1").arg(edit.c % 100), work->id,
                                      edit.c % 2 ? std::optional<QString>(name) : std::nullopt);
            }
            break;
        case Op::setComment: {
            QList<QString> ids;
            for (const Excerpt& e : client.lib().excerpts) {
                if (!e.deleted)
                    ids << e.id;
            }
            if (const auto id = pick(ids, edit.a))
                notes.setComment(*id, edit.c % 4 == 0 ? QStringLiteral("  ") : name);
            break;
        }
        case Op::deleteExcerpt: {
            QList<QString> ids;
            for (const Excerpt& e : client.lib().excerpts) {
                if (!e.deleted)
                    ids << e.id;
            }
            if (const auto id = pick(ids, edit.a))
                notes.deleteExcerpt(*id);
            break;
        }
        case Op::createCollection: {
            QStringList members;
            if (article)
                members << *article;
            notes.createCollection(name, CollectionColor(edit.c % 6), members,
                                   edit.c % 2 ? std::optional<QString>(name) : std::nullopt);
            break;
        }
        case Op::updateCollection:
            if (const auto collection = pick(notes.collections(), edit.b))
                notes.updateCollection(collection->id, edit.c % 3 == 0 ? QString() : name,
                                       CollectionColor(edit.c % 6),
                                       edit.c % 2 ? std::optional<QString>(name) : std::nullopt);
            break;
        case Op::setCollectionArticles:
            if (const auto collection = pick(notes.collections(), edit.b)) {
                QStringList ids = articleIds(client);
                if (!ids.isEmpty())
                    ids = ids.mid(qsizetype(edit.c % quint32(ids.size())));
                notes.setCollectionArticles(collection->id, ids);
            }
            break;
        case Op::addToCollections:
            if (article) {
                QSet<QString> chosen;
                const QList<Collection> collections = notes.collections();
                for (qsizetype i = 0; i < collections.size(); ++i) {
                    if ((edit.c >> i) & 1u)
                        chosen.insert(collections.at(i).id);
                }
                notes.addToCollections(*article, chosen);
            }
            break;
        case Op::deleteCollection:
            if (const auto collection = pick(notes.collections(), edit.b))
                notes.deleteCollection(collection->id);
            break;
        case Op::deleteArticle:
            if (article && !inFlight) {
                const auto failure = await(library.deleteArticle(*article));
                if (!failure)
                    m_deletedArticles.insert(*article);
            }
            return;
        case Op::importFile:
            if (!inFlight) {
                const QString file =
                    client.dir.filePath(QStringLiteral("import-%1.pdf").arg(m_imports.size()));
                QFile out(file);
                if (!out.open(QIODevice::WriteOnly))
                    throw Violation{QStringLiteral("cannot write an import file")};
                out.write("%PDF-1.4\n% import " + QByteArray::number(m_imports.size()) + ' ' +
                          m_account.email.toUtf8() + '\n');
                out.close();
                const QString filename = QStringLiteral("import-%1.pdf").arg(m_imports.size());
                const auto failed = await(library.importFiles({{file, filename}}));
                if (failed.isEmpty())
                    m_imports << filename;
            }
            return;
        }
        record(client, before, statesBefore);
        if (pending && !inFlight)
            await(std::move(*pending));
    }

    // Notes what an edit changed, as it was at the moment of the edit.
    void record(Client& client, const QMap<QString, QJsonObject>& before,
                const QMap<QString, ArticleState>& statesBefore) {
        const QMap<QString, QJsonObject> after = annotationsOf(client.lib());
        for (auto it = after.begin(); it != after.end(); ++it) {
            if (before.value(it.key()) != it.value())
                m_edits[it.key()].append(it.value());
        }
        const QMap<QString, ArticleState> states = articleStatesOf(client.lib());
        for (auto it = states.begin(); it != states.end(); ++it) {
            const ArticleState old = statesBefore.value(it.key());
            if (it->progress && old.progress != it->progress)
                m_progress[it.key()].append(*it->progress);
            if (it->mark && old.mark != it->mark)
                m_marks[it.key()].append(*it->mark);
        }
    }

    // --- invariants ---

    void expectSameDocument(Client& client, const LocalLibrary& onDisk, const QString& when) {
        const QByteArray disk = encodeLibraryDocument(onDisk);
        const QByteArray memory = encodeLibraryDocument(client.lib());
        if (disk == memory)
            return;
        qsizetype at = 0;
        while (at < disk.size() && at < memory.size() && disk.at(at) == memory.at(at))
            ++at;
        const qsizetype from = std::max<qsizetype>(0, at - 300);
        throw Violation{QStringLiteral("library.json differs from the library in memory %1, at "
                                       "byte %2:\ndisk:   …%3\nmemory: …%4")
                            .arg(when)
                            .arg(at)
                            .arg(QString::fromUtf8(disk.mid(from, 500)),
                                 QString::fromUtf8(memory.mid(from, 500)))};
    }

    void check() {
        const std::shared_ptr<ApiClient> observer = m_server.client(m_account.email);
        const QList<Article> listed = await(observer->listArticles());
        QMap<QString, Article> serverArticles;
        for (const Article& article : listed) {
            if (serverArticles.contains(article.id))
                throw Violation{QStringLiteral("the server lists %1 twice").arg(article.id)};
            serverArticles.insert(article.id, article);
        }
        LocalLibrary serverNotes;
        for (const QJsonObject& item : await(observer->listAnnotations(0)).items)
            serverNotes.adoptAnnotation(item.value(QStringLiteral("kind")).toString(), item);
        QMap<QString, QJsonObject> server = annotationsOf(serverNotes);
        // Highlights of articles that are gone leave the clients with their article.
        const auto visible = [](QMap<QString, QJsonObject> all, const auto& onShelf) {
            for (auto it = all.begin(); it != all.end();) {
                if (it.key().startsWith(QLatin1String("highlight:")) &&
                    !onShelf(it->value(QStringLiteral("article_id")).toString()))
                    it = all.erase(it);
                else
                    ++it;
            }
            return all;
        };
        server = visible(server, [&](const QString& id) { return serverArticles.contains(id); });

        // Articles: deleted ones stay deleted, seeded ones stay, each import is one article.
        for (const QString& id : std::as_const(m_deletedArticles)) {
            if (serverArticles.contains(id))
                throw Violation{QStringLiteral("deleted article %1 is back on the server").arg(id)};
        }
        for (const QString& id : std::as_const(m_seeded)) {
            if (!m_deletedArticles.contains(id) && !serverArticles.contains(id))
                throw Violation{QStringLiteral("article %1 vanished from the server").arg(id)};
        }
        QMap<QString, int> byFilename;
        for (const Article& article : std::as_const(serverArticles)) {
            if (!m_seeded.contains(article.id))
                ++byFilename[article.filename];
        }
        for (auto it = byFilename.begin(); it != byFilename.end(); ++it) {
            if (*it > 1)
                throw Violation{QStringLiteral("%1 became %2 articles").arg(it.key()).arg(*it)};
        }

        // Every client holds what the server holds.
        for (size_t i = 0; i < m_clients.size(); ++i) {
            Client& client = *m_clients.at(i);
            const QString who = QString(QChar(u'A' + int(i)));
            const LocalLibrary& lib = client.lib();
            if (!lib.dirtyAnnotations.isEmpty() || !lib.uploads.isEmpty())
                throw Violation{who + QStringLiteral(": still dirty after quiet passes: ") +
                                lib.dirtyAnnotations.values().join(QStringLiteral(", "))};
            QStringList localIds = lib.articles.keys();
            QStringList serverIds = serverArticles.keys();
            localIds.sort();
            if (localIds != serverIds)
                throw Violation{who + QStringLiteral(": articles %1, server %2")
                                          .arg(localIds.join(QLatin1Char(',')),
                                               serverIds.join(QLatin1Char(',')))};
            for (const LocalArticlePtr& article : lib.articles) {
                const Article& remote = serverArticles.value(article->meta.id);
                if (article->progressDirty || article->markDirty)
                    throw Violation{who + QStringLiteral(": article still dirty")};
                const std::optional<Progress> progress =
                    article->progress ? std::optional<Progress>(*article->progress) : std::nullopt;
                const std::optional<ReadingMark> mark =
                    article->mark ? std::optional<ReadingMark>(*article->mark) : std::nullopt;
                if (progress != remote.progress)
                    throw Violation{who + QStringLiteral(": progress of %1 is %2, the server's %3")
                                              .arg(article->meta.id,
                                                   progress ? jsonText(progress->toJson())
                                                            : QStringLiteral("none"),
                                                   remote.progress
                                                       ? jsonText(remote.progress->toJson())
                                                       : QStringLiteral("none"))};
                if (mark != remote.readingState)
                    throw Violation{
                        who + QStringLiteral(": mark of %1 is %2, the server's %3")
                                  .arg(article->meta.id,
                                       mark ? jsonText(mark->toJson()) : QStringLiteral("none"),
                                       remote.readingState ? jsonText(remote.readingState->toJson())
                                                           : QStringLiteral("none"))};
            }
            const QMap<QString, QJsonObject> local = visible(
                annotationsOf(lib), [&](const QString& id) { return lib.articles.contains(id); });
            if (local != server) {
                QString diff;
                QStringList keys = local.keys() + server.keys();
                keys.removeDuplicates();
                for (const QString& key : std::as_const(keys)) {
                    if (local.value(key) != server.value(key))
                        diff += QStringLiteral("\n  %1: here %2\n  %3  server %4")
                                    .arg(key, jsonText(local.value(key)),
                                         QString(key.size(), QLatin1Char(' ')),
                                         jsonText(server.value(key)));
                }
                throw Violation{who + QStringLiteral(": annotations differ from the server's:") +
                                diff};
            }
            const LocalLibrary onDisk = await(client.store->load());
            expectSameDocument(client, onDisk,
                               QStringLiteral("at the end (") + who + QLatin1Char(')'));
        }

        // The newest edit of every record is the one kept; a deletion wins over older edits.
        for (auto it = m_edits.begin(); it != m_edits.end(); ++it) {
            const QString& key = it.key();
            const QList<QJsonObject>& edits = it.value();
            const QJsonObject* newest = nullptr;
            bool anyDeletion = false;
            for (const QJsonObject& edit : edits) {
                anyDeletion |= edit.value(QStringLiteral("deleted")).toBool();
                if (!newest || edit.value(QStringLiteral("updated_at")).toInteger() >
                                   newest->value(QStringLiteral("updated_at")).toInteger())
                    newest = &edit;
            }
            if (key.startsWith(QLatin1String("highlight:")) &&
                !serverArticles.contains(newest->value(QStringLiteral("article_id")).toString()))
                continue;
            const auto kept = server.find(key);
            if (kept == server.end())
                throw Violation{
                    QStringLiteral("%1 was lost; its last edit: %2").arg(key, jsonText(*newest))};
            const bool keptDeleted = kept->value(QStringLiteral("deleted")).toBool();
            const bool ok = *kept == *newest || (anyDeletion && keptDeleted);
            if (!ok)
                throw Violation{QStringLiteral("%1 holds %2; its last edit was %3")
                                    .arg(key, jsonText(*kept), jsonText(*newest))};
        }
        for (auto it = server.begin(); it != server.end(); ++it) {
            if (!m_edits.contains(it.key()))
                throw Violation{QStringLiteral("%1 appeared without an edit").arg(it.key())};
        }

        // Each article's progress and mark are the newest written.
        for (const Article& article : std::as_const(serverArticles)) {
            std::optional<Progress> newest;
            for (const Progress& p : m_progress.value(article.id)) {
                if (!newest || p.updatedAt > newest->updatedAt)
                    newest = p;
            }
            if (newest != article.progress)
                throw Violation{
                    QStringLiteral("progress of %1 is %2; the newest written was %3")
                        .arg(article.id,
                             article.progress ? jsonText(article.progress->toJson())
                                              : QStringLiteral("none"),
                             newest ? jsonText(newest->toJson()) : QStringLiteral("none"))};
            std::optional<ReadingMark> newestMark;
            for (const ReadingMark& m : m_marks.value(article.id)) {
                if (!newestMark || m.updatedAt > newestMark->updatedAt)
                    newestMark = m;
            }
            if (newestMark != article.readingState)
                throw Violation{
                    QStringLiteral("reading state of %1 is %2; the newest set was %3")
                        .arg(article.id,
                             article.readingState ? jsonText(article.readingState->toJson())
                                                  : QStringLiteral("none"),
                             newestMark ? jsonText(newestMark->toJson()) : QStringLiteral("none"))};
        }
    }

    SeededServer& m_server;
    const ServerSeed::Account& m_account;
    QStringList m_seeded;
    std::vector<std::unique_ptr<Client>> m_clients;
    qint64 m_lastStamp = 0;
    QMap<QString, QList<QJsonObject>> m_edits;
    QMap<QString, QList<Progress>> m_progress;
    QMap<QString, QList<ReadingMark>> m_marks;
    QSet<QString> m_deletedArticles;
    QStringList m_imports;
};

// --- Servers, seeds and shrinking -------------------------------------------------------------

QJsonObject interleavingArticle(const QString& name, qint64 createdAt) {
    Article article;
    article.id = name;
    article.filename = name + QStringLiteral(".pdf");
    article.title = QStringLiteral("Paper ") + name;
    article.status = ArticleStatus::ready;
    article.createdAt = createdAt;
    article.convertedAt = createdAt;
    return article.toJson();
}

QJsonObject interleavingContent() {
    QJsonArray blocks;
    for (const char* text : {"First paragraph of the paper.", "Second paragraph, a little longer.",
                             "Third and last paragraph."})
        blocks.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("paragraph")},
                                  {QStringLiteral("text"), QString::fromLatin1(text)}});
    return QJsonObject{{QStringLiteral("blocks"), blocks}};
}

const QStringList kArticleNames = {QStringLiteral("r1"), QStringLiteral("r2"),
                                   QStringLiteral("r3")};

// Hands out fresh accounts (three converted articles each), starting servers as pools run out.
class AccountSource {
public:
    struct Lease {
        SeededServer* server;
        const ServerSeed::Account* account;
        QStringList articleIds;
    };

    Lease next() {
        if (!m_server || m_used >= m_poolSize) {
            m_server.reset();
            ServerSeed seed;
            seed.pool(QStringLiteral("run"), m_poolSize, [](ServerSeed::Account& account) {
                qint64 created = 1700000000000;
                SeedFiles files;
                files.content = interleavingContent();
                for (const QString& name : kArticleNames)
                    account.article(interleavingArticle(name, created += 1000), files);
            });
            m_server = std::make_unique<SeededServer>(std::move(seed));
            if (!m_server->start(60000))
                qFatal("the server did not start: %s", qPrintable(m_server->log()));
            m_used = 0;
        }
        ++m_used;
        const ServerSeed::Account& account = m_server->take(QStringLiteral("run"));
        QStringList ids;
        for (const QString& name : kArticleNames)
            ids << account.id(name);
        return {m_server.get(), &account, ids};
    }

    void setPoolSize(int size) { m_poolSize = size; }

private:
    std::unique_ptr<SeededServer> m_server;
    int m_poolSize = 200;
    int m_used = 0;
};

QString runSchedule(AccountSource& accounts, const Schedule& schedule) {
    const AccountSource::Lease lease = accounts.next();
    Run run(*lease.server, *lease.account, lease.articleIds);
    return run.execute(schedule);
}

// Drops steps (halves, then quarters, … then single steps) and then single faults while the
// schedule still fails; answers the shortest failing schedule and its failure.
std::pair<Schedule, QString> shrink(AccountSource& accounts, Schedule failing, QString failure,
                                    int budget = 150) {
    int tries = 0;
    for (qsizetype chunk = failing.steps.size() / 2; chunk >= 1 && tries < budget; chunk /= 2) {
        for (qsizetype start = 0; start < failing.steps.size() && tries < budget;) {
            Schedule smaller = failing;
            smaller.steps.remove(start, std::min(chunk, smaller.steps.size() - start));
            ++tries;
            const QString again = runSchedule(accounts, smaller);
            if (!again.isEmpty()) {
                failing = smaller;
                failure = again;
            } else {
                start += chunk;
            }
        }
    }
    for (qsizetype s = 0; s < failing.steps.size() && tries < budget; ++s) {
        for (qsizetype f = 0; f < failing.steps.at(s).faults.size() && tries < budget; ++f) {
            if (failing.steps.at(s).faults.at(f).fault == Fault::none)
                continue;
            Schedule simpler = failing;
            simpler.steps[s].faults[f] = RequestFault{};
            ++tries;
            const QString again = runSchedule(accounts, simpler);
            if (!again.isEmpty()) {
                failing = simpler;
                failure = again;
            }
        }
    }
    return {failing, failure};
}

// Set from the command line (see main below).
quint64 g_firstSeed = 1;
int g_seeds = 200;
// --stop-at-first: the first failing seed ends the run unshrunk (for the mutation harness,
// tools/sync_mutations.py, which only asks whether and how soon a fault is caught).
bool g_stopAtFirst = false;

} // namespace

class TestSyncInterleavings : public QObject {
    Q_OBJECT

    AccountSource m_accounts;

private Q_SLOTS:
    void initTestCase() {
        // Enough accounts for the seeds and the shrinking of a failure, in one server.
        m_accounts.setPoolSize(std::min(g_seeds + 150, 600));
    }

    // Schedules the random runs found failing, shrunk, kept as they were printed.
    void fixedSchedules_data() {
        QTest::addColumn<int>("clients");
        QTest::addColumn<QString>("schedule");
        // The server took the progress; the reading state's request lost the connection: the
        // accepted progress must reach the disk too, not only memory.
        QTest::newRow("progress accepted, then the connection goes") << 3 << QStringLiteral(R"(
            1. B: sync
            2. B: progress(3389148289,2193603871,1133644289)
            3. B: sync [#1 cut]
            4. B: restart)");
        QTest::newRow("progress accepted, then a request is dropped") << 2 << QStringLiteral(R"(
            1. B: sync
            2. B: progress(2789364272,3462354506,4173489817)
            3. B: sync [#1 drop]
            4. B: restart)");
        // The same for annotations: the work was accepted, the collection's request was cut.
        QTest::newRow("work accepted, then the connection goes") << 2 << QStringLiteral(R"(
            1. B: sync
            2. B: offline
            3. B: createWork(0,0,0)
            4. B: createCollection(0,1,1)
            5. B: online
            6. B: sync [#0 none, #1 cut]
            7. B: restart)");
    }
    void fixedSchedules() {
        QFETCH(int, clients);
        QFETCH(QString, schedule);
        const Schedule parsed = parseSchedule(clients, schedule);
        QVERIFY(!parsed.steps.isEmpty());
        const QString failure = runSchedule(m_accounts, parsed);
        QVERIFY2(failure.isEmpty(), qPrintable(describeSchedule(parsed) + failure));
    }

    void randomSchedulesKeepEveryEdit() {
        QElapsedTimer timer;
        timer.start();
        int failures = 0;
        QString report;
        for (int i = 0; i < g_seeds; ++i) {
            if (i > 0 && i % 500 == 0)
                std::fprintf(stderr, "%d seeds, %d failed, %.0f s\n", i, failures,
                             double(timer.elapsed()) / 1000.0);
            const Schedule schedule = makeSchedule(g_firstSeed + quint64(i));
            const QString failure = runSchedule(m_accounts, schedule);
            if (failure.isEmpty())
                continue;
            ++failures;
            if (g_stopAtFirst) {
                std::fprintf(stderr, "CAUGHT by seed %llu after %d seeds: %s\n",
                             static_cast<unsigned long long>(schedule.seed), i + 1,
                             qPrintable(failure.left(300)));
                QFAIL("caught");
            }
            if (failures > 3) {
                // Counted and named; the first ones are shrunk.
                std::fprintf(stderr, "FAILED seed %llu: %s\n",
                             static_cast<unsigned long long>(schedule.seed),
                             qPrintable(failure.left(300)));
                continue;
            }
            const auto [shortest, why] = shrink(m_accounts, schedule, failure);
            const QString text =
                QStringLiteral("FAILED seed %1 (%2 steps)\nshortest failing schedule:\n%3%4\n")
                    .arg(schedule.seed)
                    .arg(schedule.steps.size())
                    .arg(describeSchedule(shortest), why);
            std::fprintf(stderr, "%s\n", qPrintable(text));
            report += text;
        }
        std::fprintf(stderr, "%d seeds from %llu: %d failed, %.1f s\n", g_seeds,
                     static_cast<unsigned long long>(g_firstSeed), failures,
                     double(timer.elapsed()) / 1000.0);
        QVERIFY2(failures == 0, qPrintable(report));
    }
};

int main(int argc, char** argv) {
    // Libraries and the server's data in memory where the system has it: the runs write a lot.
    if (qEnvironmentVariableIsEmpty("TMPDIR") && QFileInfo(QStringLiteral("/dev/shm")).isWritable())
        qputenv("TMPDIR", "/dev/shm");
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    for (qsizetype i = 1; i < args.size();) {
        if (args.at(i) == QLatin1String("--stop-at-first")) {
            g_stopAtFirst = true;
            args.remove(i);
            continue;
        }
        if (i + 1 >= args.size()) {
            ++i;
            continue;
        }
        if (args.at(i) == QLatin1String("--seeds")) {
            g_seeds = args.at(i + 1).toInt();
        } else if (args.at(i) == QLatin1String("--first")) {
            g_firstSeed = args.at(i + 1).toULongLong();
        } else if (args.at(i) == QLatin1String("--seed")) {
            g_firstSeed = args.at(i + 1).toULongLong();
            g_seeds = 1;
            std::fprintf(stderr, "%s", qPrintable(describeSchedule(makeSchedule(g_firstSeed))));
        } else {
            ++i;
            continue;
        }
        args.remove(i, 2);
    }
    // A long run takes longer than QtTest's five minutes per test function.
    if (qEnvironmentVariableIsEmpty("QTEST_FUNCTION_TIMEOUT"))
        qputenv("QTEST_FUNCTION_TIMEOUT", QByteArray::number(std::max(300, g_seeds * 3) * 1000));
    TestSyncInterleavings test;
    return QTest::qExec(&test, args);
}

#include "tst_sync_interleavings.moc"
