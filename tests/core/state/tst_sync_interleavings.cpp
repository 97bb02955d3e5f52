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
// A schedule mixes random steps with episodes that set up, on purpose, the races the sync is
// written against, for every kind of record that syncs: an edit or a deletion while the
// record's request is on its way, a restart between an answer and the save, another device's
// edit between a pull and a push, an answer older than what the client holds.
// A failing schedule is shrunk (steps dropped while it still fails) and printed with its seed.
//
// The suite runs a few hundred seeds; for a long run:
//   core_tst_sync_interleavings --seeds 10000 [--first 1]      or a single one: --seed 4711
// tools/sync_mutations.py plants faults in the sync one at a time and reports which this catches.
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
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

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
    deleteArticle,      // the commands below talk to the server
    importFile,         // stages a file; the upload happens in a pass
    editCsl,            // bibliographic data
    requestTranslation, // asks the server to translate
};

const char* const kOpNames[] = {"progress",         "readingState",
                                "addHighlight",     "removeHighlight",
                                "createWork",       "renameWork",
                                "setStyle",         "deleteWork",
                                "saveExcerpt",      "setComment",
                                "deleteExcerpt",    "createCollection",
                                "updateCollection", "setCollectionArticles",
                                "addToCollections", "deleteCollection",
                                "deleteArticle",    "importFile",
                                "editCsl",          "requestTranslation"};

// An edit; a, b and c choose its targets among what the client holds when it runs (by index,
// modulo the number there is) and its values. A focused edit ("@op" in a schedule) targets the
// record whose request is on its way when it runs, else the record edited last (by any client)
// that this client holds: so that two devices, or an edit and a request, meet on one record.
struct Edit {
    Op op = Op::progress;
    quint32 a = 0;
    quint32 b = 0;
    quint32 c = 0;
    bool focus = false;
};

enum class Fault : quint8 {
    none,
    delay,       // answered late
    drop,        // never reaches the server; the client sees the connection go
    cut,         // the server did it; the answer is cut off midway
    unavailable, // 503 before the server sees it
    failedAfter, // the server did it, the answer is a 500
    editBefore,  // an edit runs while the request is on its way, before the server sees it
    editAfter,   // an edit runs after the server did it, before the (then older) answer arrives
    crash,       // the program dies here: the library folder as it is now is what a restart finds
};
const char* const kFaultNames[] = {"none",        "delay",      "drop",      "cut",  "unavailable",
                                   "failedAfter", "editBefore", "editAfter", "crash"};

struct RequestFault {
    Fault fault = Fault::none;
    int delayMs = 0; // for editAfter: how long the answer waits after the edit
    Edit edit{};
};

// The requests a fault can be aimed at, by the kind of record they carry.
enum class Aim : quint8 {
    upload,
    progress,
    mark,
    highlight,
    excerpt,
    work,
    collection,
    csl,
    translation,
    pull, // the annotations changed since the last pull
    list, // the article list the mirror follows
};
const char* const kAimNames[] = {"upload",      "progress", "mark",       "highlight",
                                 "excerpt",     "work",     "collection", "csl",
                                 "translation", "pull",     "list"};

// A fault for the first request of its aim in a step ("work editAfter @renameWork(…)"), or for
// the request right after it ("work+1 crash").
struct AimedFault {
    Aim aim = Aim::upload;
    bool next = false;
    RequestFault fault{};
};

enum class StepKind : quint8 { edit, sync, offline, online, restart, signOutIn };

struct Step {
    StepKind kind = StepKind::edit;
    int client = 0;
    Edit edit{};
    QList<RequestFault> faults{}; // the pass's requests in order (sync)
    QList<AimedFault> aimed{};    // for the requests of a kind (any step that makes requests)
};

enum class Kind : quint8 {
    progress,
    mark,
    highlight,
    excerpt,
    work,
    collection,
    upload,
    tombstone,
    csl,
    translation
};
constexpr int kKinds = int(Kind::translation) + 1;

enum class Overlap : quint8 {
    editInFlight,   // an edit or deletion of the record while its request is on its way
    restartUnsaved, // a restart between a request's answer and the save (or before any pass)
    secondDevice,   // another device edits the record between this one's pull and push
    olderAnswer,    // the server answers a record older than the one the client holds
};
constexpr int kOverlaps = int(Overlap::olderAnswer) + 1;

struct Schedule {
    quint64 seed = 0;
    int clients = 2;
    QList<Step> steps;
    QSet<int> episodes{}; // the races set up on purpose: kind * kOverlaps + overlap
};

template <std::size_t N> int indexOfName(const char* const (&names)[N], const QString& name) {
    for (std::size_t i = 0; i < N; ++i) {
        if (name == QLatin1String(names[i]))
            return int(i);
    }
    qFatal("unknown name in a schedule: %s", qPrintable(name));
}

QString describeEdit(const Edit& edit) {
    return QStringLiteral("%1%2(%3,%4,%5)")
        .arg(edit.focus ? QStringLiteral("@") : QString(), QLatin1String(kOpNames[int(edit.op)]))
        .arg(edit.a)
        .arg(edit.b)
        .arg(edit.c);
}

QString describeFault(const QString& where, const RequestFault& f) {
    QString text = where + QLatin1Char(' ') + QLatin1String(kFaultNames[int(f.fault)]);
    if (f.fault == Fault::delay || (f.fault == Fault::editAfter && f.delayMs > 0))
        text += QStringLiteral(" %1ms").arg(f.delayMs);
    if (f.fault == Fault::editBefore || f.fault == Fault::editAfter)
        text += QLatin1Char(' ') + describeEdit(f.edit);
    return text;
}

QString describeStep(const Step& step) {
    const QString who = QString(QChar(u'A' + step.client));
    QString what;
    switch (step.kind) {
    case StepKind::edit:
        what = describeEdit(step.edit);
        break;
    case StepKind::sync:
        what = QStringLiteral("sync");
        break;
    case StepKind::offline:
        what = QStringLiteral("offline");
        break;
    case StepKind::online:
        what = QStringLiteral("online");
        break;
    case StepKind::restart:
        what = QStringLiteral("restart");
        break;
    case StepKind::signOutIn:
        what = QStringLiteral("sign out and in");
        break;
    }
    QStringList faults;
    for (qsizetype i = 0; i < step.faults.size(); ++i) {
        if (step.faults.at(i).fault != Fault::none)
            faults << describeFault(QStringLiteral("#%1").arg(i), step.faults.at(i));
    }
    for (const AimedFault& aimed : step.aimed) {
        if (aimed.fault.fault != Fault::none)
            faults << describeFault(QLatin1String(kAimNames[int(aimed.aim)]) +
                                        (aimed.next ? QStringLiteral("+1") : QString()),
                                    aimed.fault);
    }
    return who + QStringLiteral(": ") + what +
           (faults.isEmpty()
                ? QString()
                : QStringLiteral(" [") + faults.join(QStringLiteral(", ")) + QLatin1Char(']'));
}

QString describeSchedule(const Schedule& schedule) {
    QString text = QStringLiteral("seed %1, %2 clients\n").arg(schedule.seed).arg(schedule.clients);
    for (qsizetype i = 0; i < schedule.steps.size(); ++i)
        text += QStringLiteral("  %1. %2\n").arg(i + 1).arg(describeStep(schedule.steps.at(i)));
    return text;
}

// Reads a schedule written by describeSchedule's step lines ("B: sync [#1 cut]"), for the
// fixed cases below and for replaying a printed one.
Schedule parseSchedule(int clients, const QString& text) {
    Schedule schedule;
    schedule.clients = clients;
    static const QRegularExpression line(
        QStringLiteral(R"(^\s*(?:\d+\.\s*)?([A-C]): ([^\[]*?)\s*(?:\[(.*)\])?\s*$)"));
    static const QRegularExpression editText(QStringLiteral(R"(^(@?)(\w+)\((\d+),(\d+),(\d+)\)$)"));
    static const QRegularExpression faultText(
        QStringLiteral(R"((#\d+|[a-z]+(?:\+1)?) (\w+)(?: (\d+)ms)?(?: (@?\w+\(\d+,\d+,\d+\)))?)"));
    const auto parseEdit = [](const QString& what) {
        const QRegularExpressionMatch m = editText.match(what);
        if (!m.hasMatch())
            qFatal("not an edit: %s", qPrintable(what));
        return Edit{Op(indexOfName(kOpNames, m.captured(2))), m.captured(3).toUInt(),
                    m.captured(4).toUInt(), m.captured(5).toUInt(), !m.captured(1).isEmpty()};
    };
    for (const QString& row : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch m = line.match(row);
        if (!m.hasMatch())
            continue;
        Step step;
        step.client = m.captured(1).at(0).unicode() - u'A';
        const QString what = m.captured(2).trimmed();
        if (what == QLatin1String("sync")) {
            step.kind = StepKind::sync;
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
        auto faults = faultText.globalMatch(m.captured(3));
        while (faults.hasNext()) {
            const QRegularExpressionMatch f = faults.next();
            RequestFault fault;
            fault.fault = Fault(indexOfName(kFaultNames, f.captured(2)));
            fault.delayMs = f.captured(3).toInt();
            if (!f.captured(4).isEmpty())
                fault.edit = parseEdit(f.captured(4));
            QString where = f.captured(1);
            if (where.startsWith(QLatin1Char('#'))) {
                const int at = where.mid(1).toInt();
                while (step.faults.size() <= at)
                    step.faults << RequestFault{};
                step.faults[at] = fault;
            } else {
                AimedFault aimed;
                aimed.next = where.endsWith(QLatin1String("+1"));
                if (aimed.next)
                    where.chop(2);
                aimed.aim = Aim(indexOfName(kAimNames, where));
                aimed.fault = fault;
                step.aimed << aimed;
            }
        }
        schedule.steps << step;
    }
    return schedule;
}

Op weighted(QRandomGenerator& random, std::initializer_list<std::pair<Op, int>> choices) {
    int total = 0;
    for (const auto& choice : choices)
        total += choice.second;
    int roll = int(random.bounded(total));
    for (const auto& [op, weight] : choices) {
        if (roll < weight)
            return op;
        roll -= weight;
    }
    return choices.begin()->first;
}

Edit randomEdit(QRandomGenerator& random) {
    // Annotations most, reading next, server commands rarely.
    const Op op = weighted(random, {{Op::progress, 8},         {Op::readingState, 6},
                                    {Op::addHighlight, 8},     {Op::removeHighlight, 4},
                                    {Op::createWork, 4},       {Op::renameWork, 3},
                                    {Op::setStyle, 2},         {Op::deleteWork, 2},
                                    {Op::saveExcerpt, 8},      {Op::setComment, 4},
                                    {Op::deleteExcerpt, 3},    {Op::createCollection, 4},
                                    {Op::updateCollection, 3}, {Op::setCollectionArticles, 3},
                                    {Op::addToCollections, 4}, {Op::deleteCollection, 2},
                                    {Op::deleteArticle, 1},    {Op::importFile, 2},
                                    {Op::editCsl, 2},          {Op::requestTranslation, 1}});
    return Edit{op, random.generate(), random.generate(), random.generate()};
}

RequestFault randomFault(QRandomGenerator& random) {
    RequestFault fault;
    fault.fault = Fault(1 + random.bounded(8));
    fault.delayMs = fault.fault == Fault::delay ? 1 + int(random.bounded(15)) : 0;
    fault.edit = randomEdit(random);
    return fault;
}

// --- Races on purpose ---
//
// Besides steps drawn at random, a schedule is made of episodes that set up one dangerous
// overlap for one kind of record that syncs, so that each overlap of each kind comes up in a
// good share of the seeds rather than by luck.

class EpisodeMaker {
public:
    EpisodeMaker(QRandomGenerator& random, Schedule& schedule)
        : m_random(random), m_schedule(schedule) {}

    void episode(Kind kind, Overlap overlap) {
        const int a = 0;
        const int b = 1 + int(m_random.bounded(quint32(m_schedule.clients - 1)));
        m_schedule.episodes.insert(int(kind) * kOverlaps + int(overlap));
        m_deletion = kind == Kind::tombstone;
        if (m_deletion)
            m_record = oneOf({Kind::highlight, Kind::excerpt, Kind::work, Kind::collection});
        else
            m_record = kind;
        // Clients are renamed at random so that every client plays every part.
        const int shift = int(m_random.bounded(quint32(m_schedule.clients)));
        const auto who = [&](int client) { return (client + shift) % m_schedule.clients; };
        // An episode is about its race, not about a connection left off by an earlier step.
        ensureOnline(who(a));
        ensureOnline(who(b));
        switch (overlap) {
        case Overlap::editInFlight:
            inFlight(who(a));
            break;
        case Overlap::restartUnsaved:
            restartUnsaved(who(a));
            break;
        case Overlap::secondDevice:
            secondDevice(who(a), who(b));
            break;
        case Overlap::olderAnswer:
            olderAnswer(who(a), who(b));
            break;
        }
    }

private:
    void ensureOnline(int client) {
        for (qsizetype i = m_schedule.steps.size() - 1; i >= 0; --i) {
            const StepKind kind = m_schedule.steps.at(i).kind;
            if (m_schedule.steps.at(i).client != client)
                continue;
            if (kind == StepKind::offline)
                addStep(client, StepKind::online);
            if (kind == StepKind::offline || kind == StepKind::online)
                return;
        }
    }
    template <class T> T oneOf(std::initializer_list<T> choices) {
        return *(choices.begin() + m_random.bounded(quint32(choices.size())));
    }
    Edit edit(Op op, bool focus = true) {
        return Edit{op, m_random.generate(), m_random.generate(), m_random.generate(), focus};
    }
    void add(Step step) { m_schedule.steps << step; }
    void addEdit(int client, const Edit& e, QList<AimedFault> faults = {}) {
        Step step;
        step.client = client;
        step.edit = e;
        step.aimed = std::move(faults);
        add(step);
    }
    void addStep(int client, StepKind kind, QList<AimedFault> faults = {}) {
        Step step;
        step.kind = kind;
        step.client = client;
        step.aimed = std::move(faults);
        add(step);
    }
    static AimedFault aimed(Aim aim, Fault fault, const Edit& e = {}, bool next = false,
                            int delayMs = 0) {
        return AimedFault{aim, next, RequestFault{fault, delayMs, e}};
    }

    // The request that carries the record (a tombstone's record is one of the annotations).
    Aim aim() const {
        constexpr Aim carriers[kKinds] = {
            Aim::progress,   Aim::mark,   Aim::highlight, Aim::excerpt, Aim::work,
            Aim::collection, Aim::upload, Aim::upload,    Aim::csl,     Aim::translation};
        return carriers[int(m_record)];
    }
    // The request that brings other devices' changes of the record.
    Aim pullAim() const {
        switch (m_record) {
        case Kind::highlight:
        case Kind::excerpt:
        case Kind::work:
        case Kind::collection:
            return Aim::pull;
        default:
            return Aim::list;
        }
    }

    // Edits that make the record exist on `client` (and mark it to be sent).
    void create(int client) {
        switch (m_record) {
        case Kind::progress:
            addEdit(client, edit(Op::progress, false));
            break;
        case Kind::mark:
            addEdit(client, edit(Op::readingState, false));
            break;
        case Kind::highlight:
            addEdit(client, edit(Op::addHighlight));
            break;
        case Kind::excerpt:
            addEdit(client, edit(Op::createWork));
            addEdit(client, edit(Op::saveExcerpt));
            break;
        case Kind::work:
            addEdit(client, edit(Op::createWork));
            break;
        case Kind::collection:
            addEdit(client, edit(Op::createCollection));
            break;
        case Kind::upload:
            addEdit(client, edit(Op::importFile));
            break;
        case Kind::csl:
        case Kind::tombstone:
            addEdit(client, edit(Op::editCsl, false));
            break;
        case Kind::translation:
            addEdit(client, edit(Op::requestTranslation, false));
            break;
        }
    }
    // An edit of the record made last (a deletion for tombstones, now and then for the others).
    Edit change(bool deletion) {
        switch (m_record) {
        case Kind::progress:
            return edit(Op::progress);
        case Kind::mark:
            return edit(Op::readingState);
        case Kind::highlight:
            return edit(deletion ? Op::removeHighlight : Op::addHighlight);
        case Kind::excerpt:
            return edit(deletion ? Op::deleteExcerpt : Op::setComment);
        case Kind::work:
            return edit(deletion ? Op::deleteWork
                                 : (m_random.bounded(2) ? Op::renameWork : Op::setStyle));
        case Kind::collection:
            return edit(deletion ? Op::deleteCollection
                                 : weighted(m_random, {{Op::updateCollection, 1},
                                                       {Op::setCollectionArticles, 1},
                                                       {Op::addToCollections, 1}}));
        case Kind::upload:
            return edit(deletion ? Op::deleteArticle : Op::importFile);
        case Kind::csl:
        case Kind::tombstone:
            return edit(Op::editCsl);
        case Kind::translation:
            return edit(Op::requestTranslation);
        }
        return edit(Op::progress);
    }
    // An edit of another record the same request may meet (for the requests of a command).
    Edit bystander() {
        return edit(weighted(m_random, {{Op::progress, 2},
                                        {Op::readingState, 1},
                                        {Op::addHighlight, 1},
                                        {Op::setComment, 1},
                                        {Op::renameWork, 1},
                                        {Op::setCollectionArticles, 1},
                                        {Op::deleteArticle, 1}}));
    }
    Fault inFlightFault() { return m_random.bounded(2) ? Fault::editAfter : Fault::editBefore; }
    int answerDelay() { return 5 + int(m_random.bounded(30)); }

    // Edits made offline wait for the next pass together: its requests are the ones aimed at.
    void createOffline(int a) {
        addStep(a, StepKind::offline);
        create(a);
    }

    void inFlight(int a) {
        if (m_record == Kind::csl || m_record == Kind::translation) {
            // The command's own request is on its way while the user goes on.
            addEdit(a, change(false),
                    {aimed(aim(), inFlightFault(), bystander(), false, answerDelay())});
            addStep(a, StepKind::sync);
            return;
        }
        createOffline(a);
        addStep(a, StepKind::online);
        if (m_record == Kind::upload) {
            // The server takes the file but its answer is lost; the article arrives by the
            // list, is read, and the file goes again.
            addStep(a, StepKind::sync, {aimed(Aim::upload, Fault::failedAfter)});
            addEdit(a, Edit{m_random.bounded(3) ? Op::progress : Op::readingState, 0,
                            m_random.generate(), m_random.generate(), false});
            addStep(a, StepKind::sync,
                    {aimed(Aim::upload, inFlightFault(), bystander(), false, answerDelay())});
            return;
        }
        const Fault fault = inFlightFault();
        addStep(a, StepKind::sync,
                {aimed(aim(), fault, change(m_deletion || m_random.bounded(4) == 0), false,
                       fault == Fault::editAfter && m_random.bounded(2) ? answerDelay() : 0)});
    }

    void restartUnsaved(int a) {
        if (m_record == Kind::csl || m_record == Kind::translation) {
            // The command's answer arrives, or is lost; the program ends, or dies before.
            const Fault stop = oneOf({Fault::cut, Fault::crash, Fault::none});
            addEdit(a, change(false), {aimed(aim(), stop)});
            if (stop != Fault::crash)
                addStep(a, StepKind::restart);
            return;
        }
        createOffline(a);
        if (m_random.bounded(3) == 0) {
            // The program ends after the edits, before any pass has run.
            addEdit(a, change(m_deletion));
            addStep(a, StepKind::restart);
            addStep(a, StepKind::online);
            return;
        }
        if (m_deletion)
            addEdit(a, change(true));
        // A second record of the same group, so that another request follows this one's.
        if (m_record == Kind::progress || m_record == Kind::mark)
            addEdit(a, edit(m_random.bounded(2) ? Op::readingState : Op::progress, false));
        else
            addEdit(a, randomEdit(m_random));
        addStep(a, StepKind::online);
        const Fault stop = oneOf({Fault::drop, Fault::cut, Fault::crash});
        addStep(a, StepKind::sync, {aimed(aim(), stop, {}, true)});
        if (stop != Fault::crash)
            addStep(a, StepKind::restart);
    }

    // Both devices hold the record.
    void share(int a, int b) {
        create(a);
        addStep(a, StepKind::sync);
        addStep(b, StepKind::sync);
    }

    void secondDevice(int a, int b) {
        if (m_record == Kind::csl || m_record == Kind::translation || m_record == Kind::upload) {
            // Changed elsewhere: the next pass brings it, whatever this one does meanwhile.
            share(a, b);
            addEdit(b, change(m_deletion));
            addStep(b, StepKind::sync);
            addEdit(a, bystander());
            addStep(a, StepKind::sync,
                    {aimed(Aim::list, Fault::editAfter, bystander(), false, answerDelay())});
            return;
        }
        share(a, b);
        if (m_random.bounded(2)) {
            // This device edits first, offline; the other's newer edit reaches the server
            // before this one's older edit is pushed.
            addStep(a, StepKind::offline);
            addEdit(a, change(m_random.bounded(4) == 0));
            addEdit(b, change(m_deletion || m_random.bounded(4) == 0));
            addStep(b, StepKind::sync);
            addStep(a, StepKind::online);
            addStep(a, StepKind::sync);
        } else {
            // The other device's edit arrives in the pull of the pass whose push of this
            // device's newer edit was refused.
            addEdit(b, change(m_deletion || m_random.bounded(4) == 0));
            addStep(b, StepKind::sync);
            addEdit(a, change(m_random.bounded(4) == 0), {aimed(aim(), Fault::unavailable)});
        }
    }

    void olderAnswer(int a, int b) {
        share(a, b);
        addEdit(b, change(m_deletion || m_random.bounded(4) == 0));
        addStep(b, StepKind::sync);
        // The pull (or the list) carries the other device's record while this one edits it,
        // or another record.
        const Edit meanwhile = m_random.bounded(3) ? change(m_random.bounded(4) == 0) : bystander();
        addStep(a, StepKind::sync,
                {aimed(pullAim(), Fault::editAfter, meanwhile, false, answerDelay())});
    }

    QRandomGenerator& m_random;
    Schedule& m_schedule;
    Kind m_record = Kind::progress;
    bool m_deletion = false;
};

Schedule makeSchedule(quint64 seed) {
    QRandomGenerator random(seed);
    Schedule schedule;
    schedule.seed = seed;
    schedule.clients = 2 + int(random.bounded(2));
    const int length = 12 + int(random.bounded(24));
    EpisodeMaker episodes(random, schedule);
    while (schedule.steps.size() < length) {
        if (random.bounded(100) < 60) {
            const Kind kind = Kind(random.bounded(kKinds));
            // An upload's race takes the most steps to set up; it is drawn more often.
            const Overlap overlap = kind == Kind::upload && random.bounded(2)
                                        ? Overlap::editInFlight
                                        : Overlap(random.bounded(kOverlaps));
            episodes.episode(kind, overlap);
            continue;
        }
        Step step;
        step.client = int(random.bounded(schedule.clients));
        const int roll = int(random.bounded(100));
        if (roll < 52) {
            step.kind = StepKind::edit;
            step.edit = randomEdit(random);
        } else if (roll < 84) {
            step.kind = StepKind::sync;
            const int requests = int(random.bounded(9));
            for (int r = 0; r < requests; ++r)
                step.faults << (random.bounded(100) < 45 ? randomFault(random) : RequestFault{});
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

// What a request carries: the kind of record (when it is one a fault can aim at) and the
// record's id (an article's, or an annotation's).
struct RequestTarget {
    std::optional<Aim> aim;
    QString id;
};

RequestTarget requestTarget(const httplib::Request& request) {
    const QStringList parts =
        QString::fromStdString(request.path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const bool get = request.method == "GET";
    if (parts.value(0) == QLatin1String("annotations")) {
        if (parts.size() == 1)
            return {get ? std::optional<Aim>(Aim::pull) : std::nullopt, {}};
        const QString id = QUrl::fromPercentEncoding(parts.mid(2).join(QLatin1Char('/')).toUtf8());
        for (const Aim aim : {Aim::highlight, Aim::excerpt, Aim::work, Aim::collection}) {
            if (parts.at(1) == QLatin1String(kAimNames[int(aim)]))
                return {aim, id};
        }
        return {std::nullopt, id};
    }
    if (parts.value(0) != QLatin1String("articles"))
        return {};
    if (parts.size() == 1)
        return {get ? Aim::list : Aim::upload, {}};
    const QString what = parts.value(2);
    std::optional<Aim> aim;
    if (what == QLatin1String("progress"))
        aim = Aim::progress;
    else if (what == QLatin1String("state"))
        aim = Aim::mark;
    else if (what == QLatin1String("csl"))
        aim = Aim::csl;
    else if (what == QLatin1String("translation") && !get)
        aim = Aim::translation;
    return {aim, parts.at(1)};
}

// Stands between one client and the real server. Faults are armed for the next requests in
// order, or aimed at the requests of a kind; edits and crash snapshots run on the client's
// thread while the request waits.
class FaultTap : public LibraryTap {
public:
    using LibraryTap::LibraryTap;
    ~FaultTap() override { stop(); }

    void arm(const QList<RequestFault>& faults, const QList<AimedFault>& aimed) {
        std::lock_guard lock(m_faultMutex);
        m_armed.assign(faults.begin(), faults.end());
        m_aimed.clear();
        for (const AimedFault& fault : aimed) {
            if (fault.fault.fault != Fault::none)
                m_aimed.push_back({fault, false, {}});
        }
    }
    void disarm() {
        std::lock_guard lock(m_faultMutex);
        m_armed.clear();
        m_aimed.clear();
    }
    void setOffline(bool offline) {
        std::lock_guard lock(m_faultMutex);
        m_offline = offline;
    }
    [[nodiscard]] bool isOffline() {
        std::lock_guard lock(m_faultMutex);
        return m_offline;
    }
    // Run on the client's thread; set while no request is on its way. The edit is given the
    // id of the record whose request it meets.
    std::function<void(const Edit&, const QString&)> onEdit;
    std::function<void()> onCrash;

protected:
    void answer(const httplib::Request& request, httplib::Response& response) override {
        RequestFault planned;
        bool offline = false;
        const RequestTarget target = requestTarget(request);
        QString focus = target.id;
        {
            std::lock_guard lock(m_faultMutex);
            offline = m_offline;
            if (!m_armed.empty()) {
                planned = m_armed.front();
                m_armed.pop_front();
            }
            // An aimed fault takes the request it was aimed at (or the one after it).
            auto fire = std::find_if(m_aimed.begin(), m_aimed.end(),
                                     [](const Aimed& aimed) { return aimed.primed; });
            if (fire == m_aimed.end()) {
                fire = std::find_if(m_aimed.begin(), m_aimed.end(), [&](const Aimed& aimed) {
                    return !aimed.primed && target.aim == aimed.fault.aim;
                });
                if (fire != m_aimed.end() && fire->fault.next) {
                    fire->primed = true;
                    fire->focus = target.id;
                    fire = m_aimed.end();
                }
            } else {
                focus = fire->focus;
            }
            if (fire != m_aimed.end()) {
                planned = fire->fault.fault;
                m_aimed.erase(fire);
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
            onClientThread([this, &planned, &focus] { onEdit(planned.edit, focus); });
            break;
        case Fault::editAfter:
            LibraryTap::answer(request, response);
            onClientThread([this, &planned, &focus] { onEdit(planned.edit, focus); });
            // A command the edit started may land before this (older) answer arrives.
            if (planned.delayMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(planned.delayMs));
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

    struct Aimed {
        AimedFault fault;
        bool primed = false; // its request has passed: it takes the next one
        QString focus;       // the id that request carried
    };

    std::mutex m_faultMutex;
    std::deque<RequestFault> m_armed;
    std::vector<Aimed> m_aimed;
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
    // Server commands an edit started while a request was on its way; awaited when settling.
    std::vector<QCoro::Task<>> commands;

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

QString cslText(const std::optional<CompactJsonObject>& csl) {
    return csl ? jsonText(csl->object()) : QStringLiteral("none");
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
        client->tap->onEdit = [this, raw](const Edit& edit, const QString& focus) {
            if (!raw->crashImage) // after the crash, the program is gone
                apply(*raw, edit, focus);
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
            if (!client.commands.empty()) {
                QCoro::Task<> command = std::move(client.commands.back());
                client.commands.pop_back();
                await(std::move(command));
                calm = 0;
                continue;
            }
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
            // Aimed faults meet the edit's own requests and those of the pass it starts.
            client.tap->arm({}, step.aimed);
            try {
                apply(client, step.edit, {});
                settle(client);
            } catch (const std::exception& error) {
                client.tap->disarm();
                throw Violation{QStringLiteral("a pass stopped on an error: %1")
                                    .arg(QString::fromUtf8(error.what()))};
            }
            client.tap->disarm();
            if (client.crashImage)
                restart(client, true);
            break;
        case StepKind::sync: {
            client.tap->arm(step.faults, step.aimed);
            try {
                await(client.library->sync().wait());
                settle(client);
            } catch (const std::exception& error) {
                client.tap->disarm();
                throw Violation{QStringLiteral("a pass stopped on an error: %1")
                                    .arg(QString::fromUtf8(error.what()))};
            }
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

    // A focused edit's target among `ids`: the record whose request it meets, else the one
    // edited last that is among them. Any other edit picks by index.
    std::optional<QString> choose(const QStringList& ids, quint32 index) const {
        if (m_focusing) {
            if (!m_focusId.isEmpty() && ids.contains(m_focusId))
                return m_focusId;
            for (auto it = m_recent.crbegin(); it != m_recent.crend(); ++it) {
                if (ids.contains(*it))
                    return *it;
            }
        }
        return pick(ids, index);
    }
    template <class Range> static QStringList idsOf(const Range& records) {
        QStringList ids;
        for (const auto& record : records)
            ids << record.id;
        return ids;
    }
    template <class Map> static QStringList liveIdsOf(const Map& records) {
        QStringList ids;
        for (const auto& record : records) {
            if (!record.deleted)
                ids << record.id;
        }
        return ids;
    }
    void touched(const QString& id) {
        m_recent.removeAll(id);
        m_recent << id;
        if (m_recent.size() > 16)
            m_recent.removeFirst();
    }

    // `inFlight` is set while a request is on its way (to the id of its record, if any): server
    // commands then run on by themselves and are awaited when the client settles.
    void apply(Client& client, const Edit& edit, const std::optional<QString>& inFlight) {
        const bool wasFocusing = std::exchange(m_focusing, edit.focus);
        const QString wasFocusId = std::exchange(m_focusId, inFlight.value_or(QString()));
        const auto restore = qScopeGuard([&] {
            m_focusing = wasFocusing;
            m_focusId = wasFocusId;
        });
        const QMap<QString, QJsonObject> before = annotationsOf(client.lib());
        const QMap<QString, ArticleState> statesBefore = articleStatesOf(client.lib());
        LibraryController& library = *client.library;
        AnnotationsController& notes = *client.notes;
        const auto article = choose(articleIds(client), edit.a);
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
        case Op::removeHighlight:
            if (const auto id = choose(idsOf(client.lib().highlights), edit.b))
                notes.removeHighlight(*id);
            break;
        case Op::createWork:
            notes.createWork(name, CitationStyle(edit.c % 3));
            break;
        case Op::renameWork:
            if (const auto work = choose(idsOf(notes.works()), edit.a))
                notes.renameWork(*work, name);
            break;
        case Op::setStyle:
            if (const auto work = choose(idsOf(notes.works()), edit.a))
                notes.setStyle(*work, CitationStyle(edit.c % 3));
            break;
        case Op::deleteWork:
            if (const auto work = choose(idsOf(notes.works()), edit.b))
                notes.deleteWork(*work);
            break;
        case Op::saveExcerpt:
            if (article) {
                const auto work = choose(idsOf(notes.works()), edit.b);
                if (work)
                    notes.saveExcerpt(Anchor{int(edit.c % 3), 1, int(edit.c % 3), 9}, *article,
                                      QStringLiteral("quoted %1").arg(edit.c % 100), *work,
                                      edit.c % 2 ? std::optional<QString>(name) : std::nullopt);
            }
            break;
        case Op::setComment:
            if (const auto id = choose(liveIdsOf(client.lib().excerpts), edit.a))
                notes.setComment(*id, edit.c % 4 == 0 ? QStringLiteral("  ") : name);
            break;
        case Op::deleteExcerpt:
            if (const auto id = choose(liveIdsOf(client.lib().excerpts), edit.a))
                notes.deleteExcerpt(*id);
            break;
        case Op::createCollection: {
            QStringList members;
            if (article)
                members << *article;
            notes.createCollection(name, CollectionColor(edit.c % 6), members,
                                   edit.c % 2 ? std::optional<QString>(name) : std::nullopt);
            break;
        }
        case Op::updateCollection:
            if (const auto collection = choose(idsOf(notes.collections()), edit.b))
                notes.updateCollection(*collection, edit.c % 3 == 0 ? QString() : name,
                                       CollectionColor(edit.c % 6),
                                       edit.c % 2 ? std::optional<QString>(name) : std::nullopt);
            break;
        case Op::setCollectionArticles:
            if (const auto collection = choose(idsOf(notes.collections()), edit.b)) {
                QStringList ids = articleIds(client);
                if (!ids.isEmpty())
                    ids = ids.mid(qsizetype(edit.c % quint32(ids.size())));
                notes.setCollectionArticles(*collection, ids);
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
            if (const auto collection = choose(idsOf(notes.collections()), edit.b))
                notes.deleteCollection(*collection);
            break;
        case Op::deleteArticle:
        case Op::importFile:
        case Op::editCsl:
        case Op::requestTranslation: {
            if (edit.op != Op::importFile && !article)
                return;
            QCoro::Task<> running = command(client, edit, article.value_or(QString()), name);
            if (inFlight)
                client.commands.push_back(std::move(running));
            else
                await(std::move(running));
            return;
        }
        }
        record(client, before, statesBefore);
        if (pending && !inFlight)
            await(std::move(*pending));
    }

    static QJsonObject cslEdit(const Edit& edit, const QString& name) {
        return {{edit.c % 3 ? QStringLiteral("note") : QStringLiteral("title"), name}};
    }
    // A PDF of its own to import. (Outside the coroutine below: GCC 12 rejects some string
    // literals inside one.)
    FileToImport newImportFile(Client& client) {
        const QString filename = QStringLiteral("import-%1.pdf").arg(m_files++);
        const QString file = client.dir.filePath(filename);
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly))
            throw Violation{QStringLiteral("cannot write an import file")};
        out.write("%PDF-1.4\n% " + filename.toUtf8() + ' ' + m_account.email.toUtf8() + '\n');
        out.close();
        return {file, filename};
    }

    // The edits that are server commands.
    QCoro::Task<> command(Client& client, Edit edit, QString article, QString name) {
        LibraryController& library = *client.library;
        switch (edit.op) {
        case Op::deleteArticle:
            m_deleteAsked.insert(article);
            if (!co_await library.deleteArticle(article))
                m_deletedArticles.insert(article);
            break;
        case Op::importFile: {
            const QList<FileToImport> files = {newImportFile(client)};
            const auto failed = co_await library.importFiles(files);
            if (failed.isEmpty())
                m_imports << files.first().filename;
            break;
        }
        case Op::editCsl: {
            touched(article);
            // Merged on the server into what it holds; a title now and then.
            co_await library.updateCsl(article, cslEdit(edit, name));
            break;
        }
        case Op::requestTranslation:
            touched(article);
            co_await library.requestTranslation(article);
            break;
        default:
            break;
        }
    }

    // Notes what an edit changed, as it was at the moment of the edit.
    void record(Client& client, const QMap<QString, QJsonObject>& before,
                const QMap<QString, ArticleState>& statesBefore) {
        const QMap<QString, QJsonObject> after = annotationsOf(client.lib());
        for (auto it = after.begin(); it != after.end(); ++it) {
            if (before.value(it.key()) != it.value()) {
                m_edits[it.key()].append(it.value());
                touched(splitAnnotationKey(it.key()).id);
            }
        }
        const QMap<QString, ArticleState> states = articleStatesOf(client.lib());
        for (auto it = states.begin(); it != states.end(); ++it) {
            const ArticleState old = statesBefore.value(it.key());
            if (it->progress && old.progress != it->progress) {
                m_progress[it.key()].append(*it->progress);
                touched(it.key());
            }
            if (it->mark && old.mark != it->mark) {
                m_marks[it.key()].append(*it->mark);
                touched(it.key());
            }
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
            // A deletion whose answer was lost may have happened all the same.
            if (!m_deleteAsked.contains(id) && !serverArticles.contains(id))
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
                // Bibliographic data edited anywhere reaches every device (the imported
                // articles' is still being filled in by their conversion).
                if (m_seeded.contains(article->meta.id) && article->meta.csl != remote.csl)
                    throw Violation{who + QStringLiteral(": bibliographic data of %1 is %2, the "
                                                         "server's %3")
                                              .arg(article->meta.id, cslText(article->meta.csl),
                                                   cslText(remote.csl))};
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
    QSet<QString> m_deleteAsked;
    QStringList m_imports;
    int m_files = 0;
    // The records edited last, oldest first, and what the edit running now aims at.
    QStringList m_recent;
    bool m_focusing = false;
    QString m_focusId;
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
        for (qsizetype f = 0; f < failing.steps.at(s).aimed.size() && tries < budget;) {
            Schedule simpler = failing;
            simpler.steps[s].aimed.removeAt(f);
            ++tries;
            const QString again = runSchedule(accounts, simpler);
            if (!again.isEmpty()) {
                failing = simpler;
                failure = again;
            } else {
                ++f;
            }
        }
    }
    return {failing, failure};
}

// Set from the command line (see main below).
quint64 g_firstSeed = 1;
int g_seeds = 200;
// For the mutation harness (tools/sync_mutations.py), which asks how often and how soon a
// fault is caught: --stop-at-first ends the run at the first failing seed; --no-shrink names
// every failing seed and shrinks none.
bool g_stopAtFirst = false;
bool g_noShrink = false;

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
        QList<int> episodes(kKinds * kOverlaps, 0); // seeds that set each race up
        for (int i = 0; i < g_seeds; ++i) {
            if (i > 0 && i % 500 == 0)
                std::fprintf(stderr, "%d seeds, %d failed, %.0f s\n", i, failures,
                             double(timer.elapsed()) / 1000.0);
            const Schedule schedule = makeSchedule(g_firstSeed + quint64(i));
            for (const int episode : schedule.episodes)
                ++episodes[episode];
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
            if (failures > 3 || g_noShrink) {
                // Counted and named; the first ones are shrunk.
                std::fprintf(stderr, "FAILED seed %llu after %d seeds: %s\n",
                             static_cast<unsigned long long>(schedule.seed), i + 1,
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
        const auto [fewest, most] = std::minmax_element(episodes.cbegin(), episodes.cend());
        std::fprintf(stderr,
                     "each of the %d races (%d kinds of record, %d overlaps) set up on purpose "
                     "in %d to %d of the seeds\n",
                     int(episodes.size()), kKinds, kOverlaps, *fewest, *most);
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
        if (args.at(i) == QLatin1String("--stop-at-first") ||
            args.at(i) == QLatin1String("--no-shrink")) {
            (args.at(i) == QLatin1String("--no-shrink") ? g_noShrink : g_stopAtFirst) = true;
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
