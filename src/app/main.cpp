#include "app/sorvel_app.h"
#include "data/local_store.h"
#include "platform/secure_store.h"
#include "state/settings.h"

#include <QApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <memory>

namespace {

// What lives for the whole run.
struct Program {
    std::unique_ptr<QSettings> preferences;
    std::unique_ptr<SecureStore> secureStore;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<LocalStore> store;
    std::unique_ptr<SorvelApp> root;
};

QCoro::Task<> _start(Program* program) {
    program->preferences = std::make_unique<QSettings>();
    program->secureStore = makeKeychainSecureStore(QStringLiteral("Sorvel"));
    program->settings =
        co_await AppSettings::load(program->preferences.get(), program->secureStore.get());
    const QString support = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (support.isEmpty())
        qFatal("no application-support directory");
    program->store = std::make_unique<LocalStore>(support + QStringLiteral("/library"));
    program->root = std::make_unique<SorvelApp>(program->settings.get(), program->store.get());
    program->root->resize(1200, 800);
    program->root->show();
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Sorvel"));
    QApplication::setApplicationName(QStringLiteral("Sorvel"));
    QApplication::setApplicationDisplayName(QStringLiteral("Sorvel"));
    QApplication::setDesktopFileName(QStringLiteral("sorvel"));

    Program program;
    QTimer::singleShot(0, &app, [&program] { _start(&program); });
    const int code = QApplication::exec();
    program.root.reset();
    return code;
}
