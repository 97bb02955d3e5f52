#pragma once

#include "data/local_store.h"
#include "l10n/locale_controller.h"
#include "state/library_controller.h"
#include "state/settings.h"
#include "support/await.h"
#include "support/fake_library_server.h"
#include "support/memory_secure_store.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <optional>

// A signed-in library for screen tests: a library controller over the fake library server, a
// store in a temporary folder, the settings and the language the window gets (English).
// Articles added here are on the server too, so a sync pass keeps them.
// (Screen tests name their articles "a", "b"…; the real server only takes ids it could have made,
// so they stay on the fake. Tests of the library itself use support/seeded_server.h.)
struct LibraryRig {
    QTemporaryDir dir;
    FakeLibraryServer server;
    LocalStore store{dir.path() + QStringLiteral("/library")};
    QSettings prefs{dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat};
    MemorySecureStore secure;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<LocaleController> locale;
    std::unique_ptr<LibraryController> controller;

    LibraryRig() {
        settings = await(AppSettings::load(&prefs, &secure));
        settings->setAppLocale(QStringLiteral("en"));
        locale = std::make_unique<LocaleController>(settings.get());
        controller = std::make_unique<LibraryController>(server.client(), &store);
        await(controller->init());
    }
    ~LibraryRig() { finishSync(); }

    // Waits until no pass runs.
    void finishSync() {
        using namespace std::chrono_literals;
        while (controller && controller->runningSync())
            await(controller->runningSync()->waitFor(10s));
    }

    // An article, older than the ones added before it: the shelf (newest first) shows them in the
    // order they were added.
    LocalArticlePtr add(const QString& id, const QString& title, bool downloaded = true,
                        ArticleStatus status = ArticleStatus::ready,
                        std::optional<QString> error = std::nullopt) {
        auto local = std::make_shared<LocalArticle>();
        local->meta.id = id;
        local->meta.filename = id + QStringLiteral(".pdf");
        local->meta.title = title;
        local->meta.status = status;
        local->meta.error = std::move(error);
        local->meta.createdAt = 1000 - qint64(controller->library().articles.size());
        if (downloaded)
            local->downloadedConvertedAt = 1;
        controller->library().articles.insert(id, local);
        server.putArticle(local->meta);
        return local;
    }

    // Puts a file at a path, creating its folder.
    static void write(const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
    }
};
