#pragma once

#include "data/models.h"
#include "support/library_tap.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <map>
#include <mutex>
#include <optional>

// A stand-in library server that keeps articles, content, files and a scripted annotation feed
// in memory, for the client tests that need what the real server cannot be made to answer on
// demand: a conversion that changes under the client, translations, picture names the real
// converter never makes; it takes progress, states and annotations as sent.
// Everything else runs against the real server (support/seeded_server.h, and for the screen
// tests support/library_rig.h) through a LibraryTap, with which this shares its failures, hooks
// and records.
class FakeLibraryServer : public LibraryTap {
public:
    FakeLibraryServer() = default;
    ~FakeLibraryServer() override;

    // Articles, in list order. putArticle replaces one with the same id in place.
    void putArticle(const Article& article);
    [[nodiscard]] std::optional<Article> article(const QString& id);
    // "/articles/<id>/content" answers this object.
    void setContent(const QString& id, const QJsonObject& content);
    // Bytes answered for a download path ("/articles/a1/pdf", "/articles/a1/assets/f.png").
    void setFile(const std::string& path, const QByteArray& bytes);
    // What "/annotations" answers next: every record with its "kind", and the revision.
    void setAnnotationChanges(const QList<QJsonObject>& items, qint64 rev);

protected:
    void answer(const httplib::Request& request, httplib::Response& response) override;

private:
    Article* findArticle(const QString& id);

    std::mutex m_stateMutex;
    QList<Article> m_articles;
    QHash<QString, QJsonObject> m_content;
    std::map<std::string, QByteArray> m_files;
    QList<QJsonObject> m_annotationItems;
    qint64 m_annotationRev = 0;
};
