/*
 * Starts the desktop program. main first offers its arguments to a running instance and exits if
 * one takes them, then listens for later starts and defers _start to the event loop. _start builds
 * the run's objects in dependency order: preferences and keychain before the settings load, the
 * support directory before the store and hand-over, and the root last. It then wires later starts
 * to the root and delivers this start's own links and files.
 */
#include "app/sorvel_app.h"
#include "data/local_store.h"
#include "platform/incoming_files.h"
#include "platform/secure_store.h"
#include "platform/single_instance.h"
#include "shelf/lazy_shelf_view.h"
#include "state/settings.h"
#include "theme/sorvel_style.h"

#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <cstdio>
#include <ctime>
#include <memory>

namespace {

// What lives for the whole run.
struct Program {
    // Declared in build order, so destruction in reverse tears down the root before anything it
    // was given.
    std::unique_ptr<SingleInstance> instance;
    std::unique_ptr<QSettings> preferences;
    std::unique_ptr<SecureStore> secureStore;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<LocalStore> store;
    std::unique_ptr<DesktopHandOver> handOver;
    std::unique_ptr<SorvelApp> root;
    StartArguments startArguments;
};

QCoro::Task<> _start(Program* program) {
    program->preferences = std::make_unique<QSettings>();
    program->secureStore = makeKeychainSecureStore(QStringLiteral("Sorvel"));
    program->settings =
        co_await AppSettings::load(program->preferences.get(), program->secureStore.get());
    const QString support = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // qFatal aborts the process: nothing below can work without this directory.
    if (support.isEmpty())
        qFatal("no application-support directory");
    program->store = std::make_unique<LocalStore>(support + QStringLiteral("/library"));
    program->handOver = std::make_unique<DesktopHandOver>(support + QStringLiteral("/incoming"));
    program->root = std::make_unique<SorvelApp>(program->settings.get(), program->store.get(),
                                                program->handOver.get());
    // Only once the root exists can later starts' links and files reach SorvelApp::receive.
    QObject::connect(program->instance.get(), &SingleInstance::received, program->root.get(),
                     &SorvelApp::receive);
    program->root->resize(1200, 800);
    program->root->show();
    program->root->receive(program->startArguments.links, program->startArguments.files);
}

// With SORVEL_REPORT_FIRST_FRAME set, prints "first-shelf-frame NS COUNT" on stderr once the
// shelf has painted its first articles, NS being the monotonic clock in nanoseconds (start-up
// benchmarks compare it with their own clock) and COUNT the articles on the shelf.
class FirstShelfFrame : public QObject {
protected:
    // Always returns false so every paint still reaches its widget; m_done lets only the first
    // qualifying paint count.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || m_done)
            return false;
        const auto* shelf = qobject_cast<const LazyShelfView*>(watched);
        // Paints of other widgets and of an empty shelf are ignored.
        if (!shelf || shelf->itemCount() == 0)
            return false;
        m_done = true;
        m_articles = shelf->itemCount();
        // Once this paint is done and the frame is out.
        QTimer::singleShot(0, this, [this] {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            // Seconds and nanoseconds are folded into one count: tv_sec 12 and tv_nsec 500 print
            // as 12000000500.
            std::fprintf(stderr, "first-shelf-frame %lld %d\n",
                         static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec,
                         m_articles);
            std::fflush(stderr);
            // Unhooked once reported, so later events no longer pass through the filter.
            qApp->removeEventFilter(this);
        });
        return false;
    }

private:
    bool m_done = false;
    int m_articles = 0;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Sorvel"));
    QApplication::setApplicationName(QStringLiteral("Sorvel"));
    QApplication::setApplicationDisplayName(QStringLiteral("Sorvel"));
    QApplication::setDesktopFileName(QStringLiteral("sorvel"));

    Program program;
    const QStringList arguments = QApplication::arguments().mid(1);
    program.instance = std::make_unique<SingleInstance>(SingleInstance::defaultSocketPath());
    // A running Sorvel takes this start's links and files; this process is then done.
    if (program.instance->handOver(arguments))
        return 0;
    if (!program.instance->listen())
        qWarning("another start cannot reach this Sorvel: %s",
                 qPrintable(program.instance->socketPath()));
    program.startArguments = classifyArguments(arguments, QDir::currentPath());
    installSorvelStyle();
    // On main's stack, so it outlives the event loop it filters.
    FirstShelfFrame firstShelfFrame;
    if (qEnvironmentVariableIsSet("SORVEL_REPORT_FIRST_FRAME"))
        app.installEventFilter(&firstShelfFrame);

    // Deferred so the asynchronous start runs inside the event loop; program is captured by
    // reference and stays alive until exec returns.
    QTimer::singleShot(0, &app, [&program] { _start(&program); });
    const int code = QApplication::exec();
    // The root goes while the settings, store and hand-over it points to still exist.
    program.root.reset();
    return code;
}
