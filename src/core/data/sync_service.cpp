#include "data/sync_service.h"

#include "data/api_client.h"
#include "data/api_exception.h"
#include "data/file_system_error.h"
#include "data/local_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <unistd.h>

namespace {

// The error text of an upload whose staged copy is gone (shown as the upload's failure).
const QString kSyncVanishedUpload = QStringLiteral("arquivo importado sumiu do aparelho");

// An error in one item that stops the whole pass: no connection, or a session that could not
// be renewed. Any other status skips the item.
bool syncIsFatal(const ApiException& error) {
    return error.isOffline() || error.status() == 401;
}

QByteArray syncJsonText(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

void syncRemoveTree(const QString& path) {
    if (QFileInfo::exists(path))
        QDir(path).removeRecursively();
}

void syncMakeDirectory(const QString& path) {
    if (!QDir().mkpath(path))
        throw FileSystemError(QStringLiteral("create directory"), path, errno);
}

void syncWriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size() || !file.flush())
        throw FileSystemError(QStringLiteral("write"), path, errno);
}

// Brings a file of the current article directory into the new one. A hard link costs nothing
// and leaves the old directory intact until the swap; a copy is the fallback.
void syncCarryOver(const QString& from, const QString& to) {
    if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return;
    QFile::remove(to);
    if (!QFile::copy(from, to))
        throw FileSystemError(QStringLiteral("copy"), from, 0);
}

// "a.png" is a bare file name; "img/a.png", "", "." and ".." are not (images are stored under
// their own name beside the content, never elsewhere).
bool syncIsBareFileName(const QString& name) {
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".") &&
           name != QLatin1String("..");
}

QString syncArticlePath(const QString& id, const char* tail) {
    return QStringLiteral("/articles/") + id + QLatin1String(tail);
}

// One pass: the library, the change callback and what the pass needs to know about the store.
class SyncPass {
public:
    SyncPass(std::shared_ptr<ApiClient> api, LocalStore* store,
             std::shared_ptr<LocalLibrary> library, std::function<void()> onChange)
        : m_api(std::move(api)), m_store(store), m_library(std::move(library)),
          m_onChange(std::move(onChange)), m_generation(store->generation()) {}

    QCoro::Task<> run();

private:
    LocalLibrary& lib() { return *m_library; }
    void changed() {
        if (m_onChange)
            m_onChange();
    }
    // Cleared by a sign-out, also when a new library was loaded into the store meanwhile.
    [[nodiscard]] bool cleared() const {
        return m_store->isCleared() || m_store->generation() != m_generation;
    }
    [[nodiscard]] bool stillInLibrary(const LocalArticlePtr& article) {
        const LocalArticlePtr* current = lib().articles.find(article->meta.id);
        return current && *current == article;
    }
    QCoro::Task<> save();

    QCoro::Task<> uploads();
    QCoro::Task<> progressAndMarks();
    QCoro::Task<> pushAnnotations();
    QCoro::Task<> pullAnnotations();
    QCoro::Task<> mirror();
    QCoro::Task<> downloads();
    QCoro::Task<bool> cover(LocalArticlePtr article);
    QCoro::Task<bool> content(LocalArticlePtr article);
    QCoro::Task<bool> downloadContent(LocalArticlePtr article);
    QCoro::Task<bool> translation(LocalArticlePtr article);

    std::shared_ptr<ApiClient> m_api;
    LocalStore* m_store;
    std::shared_ptr<LocalLibrary> m_library;
    std::function<void()> m_onChange;
    quint64 m_generation;
};

QCoro::Task<> SyncPass::save() {
    if (cleared())
        co_return;
    co_await m_store->save(lib());
}

QCoro::Task<> SyncPass::run() {
    co_await uploads();
    co_await progressAndMarks();
    co_await pushAnnotations();
    co_await pullAnnotations();
    co_await mirror();
    changed();
    co_await downloads();
}

QCoro::Task<> SyncPass::uploads() {
    const QList<PendingUpload> staged = lib().uploads;
    for (const PendingUpload& upload : staged) {
        if (upload.error)
            continue; // failed for good: the user dismisses it
        // Only a staged copy inside the library is ever sent, whatever the record says.
        bool readable = m_store->isStagedUpload(upload.path);
        std::optional<Article> article;
        std::optional<ApiException> refused;
        if (readable) {
            try {
                article = co_await m_api->upload(upload.path, upload.filename);
            } catch (const ApiException& error) {
                if (syncIsFatal(error))
                    throw;
                refused = error;
            } catch (const FileSystemError&) {
                readable = false;
            }
        }
        const qsizetype at = lib().uploads.indexOf(upload);
        if (article) {
            if (at >= 0)
                lib().uploads.removeAt(at);
            if (!lib().articles.contains(article->id)) {
                auto local = std::make_shared<LocalArticle>();
                local->meta = *article;
                lib().articles.insert(article->id, std::move(local));
            }
            co_await save();
            m_store->removeStagedUpload(upload.path);
            changed();
            continue;
        }
        std::optional<QString> failure;
        if (!readable)
            failure = kSyncVanishedUpload;
        else if (refused->status() == 400 || refused->status() == 413)
            failure = refused->detail();
        if (failure && at >= 0) {
            PendingUpload failed = upload;
            failed.error = failure;
            lib().uploads[at] = failed;
            changed();
        }
        // Any other refusal: the upload stays pending for the next pass.
        co_await save();
    }
}

QCoro::Task<> SyncPass::progressAndMarks() {
    std::vector<LocalArticlePtr> withProgress;
    std::vector<LocalArticlePtr> withMark;
    for (const LocalArticlePtr& article : lib().articles) {
        if (article->progressDirty && article->progress)
            withProgress.push_back(article);
        if (article->markDirty && article->mark)
            withMark.push_back(article);
    }
    bool touched = false;
    // A pass stopped by a lost connection still keeps, on disk too, what the server accepted
    // before: the flags cleared in memory must not come back dirty after a restart.
    std::exception_ptr stopped;
    for (const LocalArticlePtr& article : withProgress) {
        const std::shared_ptr<const Progress> sent = article->progress;
        if (!sent || !article->progressDirty)
            continue;
        try {
            Progress stored = co_await m_api->putProgress(article->meta.id, *sent);
            // The reader may have saved a newer position while this one was on its way.
            if (article->progress == sent) {
                article->progress = std::make_shared<const Progress>(stored);
                article->progressDirty = false;
                touched = true;
            }
        } catch (const ApiException& error) {
            if (syncIsFatal(error)) {
                stopped = std::current_exception();
                break;
            }
        }
    }
    for (const LocalArticlePtr& article : withMark) {
        if (stopped)
            break;
        const std::shared_ptr<const ReadingMark> sent = article->mark;
        if (!sent || !article->markDirty)
            continue;
        try {
            ReadingMark stored = co_await m_api->putReadingState(article->meta.id, *sent);
            if (article->mark == sent) {
                article->mark = std::make_shared<const ReadingMark>(stored);
                article->markDirty = false;
                touched = true;
            }
        } catch (const ApiException& error) {
            if (syncIsFatal(error)) {
                stopped = std::current_exception();
                break;
            }
        }
    }
    if (touched)
        co_await save();
    if (stopped)
        std::rethrow_exception(stopped);
}

QCoro::Task<> SyncPass::pushAnnotations() {
    QStringList keys = lib().dirtyAnnotations.values();
    // A work goes before its excerpts: the server accepts an excerpt only for a known work.
    std::stable_partition(keys.begin(), keys.end(), [](const QString& key) {
        return key.startsWith(QLatin1String("work:"));
    });
    bool touched = false;
    // As for progress: what the server accepted before a lost connection is saved as well.
    std::exception_ptr stopped;
    for (const QString& key : std::as_const(keys)) {
        if (!lib().dirtyAnnotations.contains(key))
            continue;
        const AnnotationKeyParts parts = splitAnnotationKey(key);
        if (parts.kind == AnnotationKind::excerpt) {
            const Excerpt* excerpt = lib().excerpts.find(parts.id);
            if (excerpt && lib().dirtyAnnotations.contains(
                               annotationKey(QString(AnnotationKind::work), excerpt->workId)))
                continue; // waits until its work has been accepted
        }
        const std::optional<QJsonObject> record = lib().annotationJson(key);
        if (!record) {
            lib().dirtyAnnotations.remove(key);
            touched = true;
            continue;
        }
        const QByteArray sentText = syncJsonText(*record);
        QJsonObject stored;
        try {
            stored = co_await m_api->putAnnotation(parts.kind, parts.id, *record);
        } catch (const ApiException& error) {
            if (syncIsFatal(error)) {
                stopped = std::current_exception();
                break;
            }
            continue; // stays dirty
        }
        // Adopted only when nothing changed locally meanwhile; otherwise the newer local
        // record goes in the next pass.
        const std::optional<QJsonObject> now = lib().annotationJson(key);
        if (now && syncJsonText(*now) == sentText) {
            lib().adoptAnnotation(parts.kind, stored);
            lib().dirtyAnnotations.remove(key);
            touched = true;
        }
    }
    if (touched)
        co_await save();
    if (stopped)
        std::rethrow_exception(stopped);
}

QCoro::Task<> SyncPass::pullAnnotations() {
    const qint64 since = lib().annotationsRev;
    std::optional<AnnotationChanges> answer;
    try {
        answer = co_await m_api->listAnnotations(since);
    } catch (const ApiException& error) {
        if (syncIsFatal(error))
            throw;
    }
    if (!answer)
        co_return; // skipped this pass; the mirror still runs
    bool touched = false;
    for (const QJsonObject& item : std::as_const(answer->items)) {
        const QString kind = item.value(QStringLiteral("kind")).toString();
        const QString key = annotationKey(kind, item.value(QStringLiteral("id")).toString());
        const bool deleted = item.value(QStringLiteral("deleted")).toBool();
        // A record changed here and not yet accepted keeps its local form, except that a
        // deletion on the server always wins.
        if (!lib().dirtyAnnotations.contains(key) || deleted) {
            lib().adoptAnnotation(kind, item);
            if (deleted)
                lib().dirtyAnnotations.remove(key);
            touched = true;
        }
    }
    if (lib().annotationsRev != answer->rev) {
        lib().annotationsRev = answer->rev;
        touched = true;
    }
    if (touched)
        co_await save();
}

QCoro::Task<> SyncPass::mirror() {
    const QList<Article> listed = co_await m_api->listArticles();
    QSet<QString> onServer;
    onServer.reserve(listed.size());
    for (const Article& article : listed)
        onServer.insert(article.id);

    // A deletion that has reached the server leaves the set; one that has not yet must not
    // bring the article back.
    QSet<QString>& deleted = lib().deletedThisRun;
    for (auto it = deleted.begin(); it != deleted.end();) {
        if (onServer.contains(*it))
            ++it;
        else
            it = deleted.erase(it);
    }
    for (const QString& id : std::as_const(deleted))
        onServer.remove(id);

    bool touched = false;
    QSet<QString> gone;
    for (const QString& id : lib().articles.keys()) {
        if (!onServer.contains(id))
            gone.insert(id);
    }
    for (const QString& id : std::as_const(gone)) {
        co_await m_store->deleteArticleFiles(id);
        lib().articles.remove(id);
    }
    if (!gone.isEmpty()) {
        // Excerpts and collections keep their references; highlights go with the article.
        lib().highlights.removeIf(
            [&gone](const Highlight& highlight) { return gone.contains(highlight.articleId); });
        touched = true;
    }

    for (const Article& article : listed) {
        if (!onServer.contains(article.id))
            continue;
        LocalArticlePtr local;
        if (LocalArticlePtr* existing = lib().articles.find(article.id)) {
            local = *existing;
            if (!(local->meta == article)) {
                local->meta = article;
                touched = true;
            }
        } else {
            local = std::make_shared<LocalArticle>();
            local->meta = article;
            lib().articles.insert(article.id, local);
            touched = true;
        }
        // The newest of local and server wins, unless the local one is not sent yet.
        if (!local->progressDirty && article.progress &&
            (!local->progress || local->progress->updatedAt < article.progress->updatedAt)) {
            local->progress = std::make_shared<const Progress>(*article.progress);
            touched = true;
        }
        if (!local->markDirty && article.readingState &&
            (!local->mark || local->mark->updatedAt < article.readingState->updatedAt)) {
            local->mark = std::make_shared<const ReadingMark>(*article.readingState);
            touched = true;
        }
    }
    if (touched)
        co_await save();
}

QCoro::Task<> SyncPass::downloads() {
    const std::vector<LocalArticlePtr> articles = lib().articles.values();
    for (const LocalArticlePtr& article : articles) {
        if (cleared())
            co_return;
        const QString id = article->meta.id;
        if (co_await cover(article))
            changed();
        if (cleared()) {
            co_await m_store->deleteArticleFiles(id);
            co_return;
        }
        if (co_await content(article)) {
            co_await save();
            changed();
        }
        if (cleared())
            co_return;
    }

    if (cleared())
        co_return;
    const std::vector<LocalArticlePtr> downloaded = lib().articles.values();
    for (const LocalArticlePtr& article : downloaded) {
        if (cleared())
            co_return;
        if (!stillInLibrary(article) || !article->downloadedConvertedAt ||
            article->downloadedConvertedAt != article->meta.convertedAt)
            continue;
        if (co_await translation(article))
            changed();
    }
}

// Answers whether a new cover is on disk.
QCoro::Task<bool> SyncPass::cover(LocalArticlePtr article) {
    const std::optional<qint64> coverAt = article->meta.coverAt;
    if (!coverAt || coverAt == article->downloadedCoverAt)
        co_return false;
    const QString id = article->meta.id;
    const QString dir = m_store->articleDir(id);
    syncMakeDirectory(dir);
    bool fetched = false;
    std::exception_ptr failure;
    try {
        co_await m_api->downloadTo(syncArticlePath(id, "/cover"), m_store->coverFile(id));
        fetched = true;
    } catch (const ApiException& error) {
        if (syncIsFatal(error))
            failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!fetched) {
        // A sign-out may have removed the directory under the download: nothing to report.
        if (cleared()) {
            co_await m_store->deleteArticleFiles(id);
            co_return false;
        }
        QDir().rmdir(dir); // only when the failed cover left it empty
        if (failure)
            std::rethrow_exception(failure);
        co_return false; // tried again in the next pass
    }
    if (cleared() || !stillInLibrary(article)) {
        co_await m_store->deleteArticleFiles(id);
        co_return false;
    }
    article->downloadedCoverAt = coverAt;
    co_await save();
    co_return true;
}

// Answers whether new content is on disk.
QCoro::Task<bool> SyncPass::content(LocalArticlePtr article) {
    const Article& meta = article->meta;
    if (meta.status != ArticleStatus::ready || !meta.convertedAt ||
        article->downloadedConvertedAt == meta.convertedAt)
        co_return false;
    // A newer conversion of an article being read waits until the reader closes it; one never
    // downloaded is fetched even while open.
    if (article->downloadedConvertedAt && lib().openInReader.contains(meta.id))
        co_return false;
    const QString id = meta.id;
    bool swapped = false;
    try {
        swapped = co_await downloadContent(article);
    } catch (const ApiException& error) {
        if (syncIsFatal(error))
            throw;
        co_return false; // tried again in the next pass
    }
    if (cleared() || !stillInLibrary(article)) {
        co_await m_store->deleteArticleFiles(id);
        co_return false;
    }
    co_return swapped;
}

// Fetches the content, its pictures and the PDF into "<id>.partial" and swaps it in for the
// article directory, so a reader never sees half an article and a failure leaves the previous
// version untouched. Answers whether the new directory is in place.
QCoro::Task<bool> SyncPass::downloadContent(LocalArticlePtr article) {
    if (cleared())
        co_return false;
    const QString id = article->meta.id;
    // The version being fetched; the record may be replaced while the download runs.
    const std::optional<qint64> convertedAt = article->meta.convertedAt;
    const QString target = m_store->articleDir(id);
    const QString work = m_store->partialArticleDir(id);
    bool swapped = false;
    try {
        syncRemoveTree(work);
        syncMakeDirectory(work + QStringLiteral("/assets"));

        const QJsonObject content = co_await m_api->contentJson(id);
        if (cleared()) {
            syncRemoveTree(work);
            co_return false;
        }
        syncWriteFile(work + QStringLiteral("/content.json"), syncJsonText(content));

        QSet<QString> fetched;
        const QJsonArray blocks = content.value(QStringLiteral("blocks")).toArray();
        for (const QJsonValue& block : blocks) {
            if (cleared()) {
                syncRemoveTree(work);
                co_return false;
            }
            const QJsonValue image = block.toObject().value(QStringLiteral("image"));
            if (!image.isString())
                continue;
            const QString name = image.toString();
            if (!syncIsBareFileName(name) || fetched.contains(name))
                continue;
            fetched.insert(name);
            co_await m_api->downloadTo(
                QStringLiteral("/articles/") + id + QStringLiteral("/assets/") +
                    QString::fromLatin1(QUrl::toPercentEncoding(name)),
                work + QStringLiteral("/assets/") + LocalStore::pathComponent(name));
        }
        if (cleared()) {
            syncRemoveTree(work);
            co_return false;
        }

        const QString oldCover = m_store->coverFile(id);
        const QString oldPdf = m_store->pdfFile(id);
        if (QFileInfo::exists(oldCover))
            syncCarryOver(oldCover, work + QStringLiteral("/cover.jpg"));
        if (QFileInfo::exists(oldPdf))
            syncCarryOver(oldPdf, work + QStringLiteral("/original.pdf"));
        else
            co_await m_api->downloadTo(syncArticlePath(id, "/pdf"),
                                       work + QStringLiteral("/original.pdf"));
        if (cleared()) {
            syncRemoveTree(work);
            co_return false;
        }

        if (QFileInfo::exists(target) && !QDir(target).removeRecursively())
            throw FileSystemError(QStringLiteral("remove"), target, 0);
        if (!QDir().rename(work, target))
            throw FileSystemError(QStringLiteral("rename"), work, errno);
        swapped = true;
    } catch (...) {
        syncRemoveTree(work);
        // A sign-out may have removed the directories under a running download: nothing is
        // left to keep, and nothing to report.
        if (!cleared())
            throw;
    }
    if (!swapped)
        co_return false;
    article->downloadedConvertedAt = convertedAt;
    article->downloadedTranslatedAt.reset(); // the new directory has no translation yet
    co_return true;
}

// Answers whether downloadedTranslatedAt changed.
QCoro::Task<bool> SyncPass::translation(LocalArticlePtr article) {
    if (cleared())
        co_return false;
    const QString id = article->meta.id;
    const TranslationInfo info = article->meta.translation;
    const QString file = m_store->translationFile(id);
    if (!info.isReady()) {
        QFile::remove(file);
        if (!article->downloadedTranslatedAt)
            co_return false;
        article->downloadedTranslatedAt.reset();
        co_await save();
        co_return true;
    }
    if (article->downloadedTranslatedAt == info.translatedAt && QFileInfo::exists(file))
        co_return false;
    if (!QFileInfo::exists(m_store->articleDir(id)))
        co_return false; // the content itself is missing; nothing to put the translation in
    bool fetched = false;
    std::exception_ptr failure;
    try {
        co_await m_api->downloadTo(syncArticlePath(id, "/translation"), file);
        fetched = true;
    } catch (const ApiException& error) {
        if (syncIsFatal(error))
            failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (cleared()) {
        QFile::remove(file);
        co_return false;
    }
    if (!fetched) {
        if (failure)
            std::rethrow_exception(failure);
        co_return false; // tried again in the next pass
    }
    if (!stillInLibrary(article)) {
        co_await m_store->deleteArticleFiles(id);
        co_return false;
    }
    if (article->downloadedTranslatedAt == info.translatedAt)
        co_return false; // the same version, fetched again because its file was missing
    article->downloadedTranslatedAt = info.translatedAt;
    co_await save();
    co_return true;
}

QCoro::Task<> syncRunPass(std::shared_ptr<SyncPass> pass) {
    co_await pass->run();
}

} // namespace

SyncService::SyncService(std::shared_ptr<ApiClient> api, LocalStore* store)
    : m_api(std::move(api)), m_store(store) {}

QCoro::Task<SyncOutcome> SyncService::sync(std::shared_ptr<LocalLibrary> library,
                                           std::function<void()> onChange) {
    auto pass = std::make_shared<SyncPass>(m_api, m_store, std::move(library), std::move(onChange));
    try {
        co_await syncRunPass(pass);
    } catch (const ApiException& error) {
        co_return error.status() == 401 ? SyncOutcome::unauthorized : SyncOutcome::offline;
    }
    co_return SyncOutcome::ok;
}
