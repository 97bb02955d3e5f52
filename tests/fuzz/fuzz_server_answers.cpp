// Reads arbitrary bytes as the answers of the library and account servers that the client
// decodes: the article list, "/me", a search page, the annotation changes, and an error body.
// The first byte chooses which; the rest is the answer's body. Besides not crashing, an article
// list that reads must write records that read back the same.

#include "data/api_client.h"
#include "data/auth_api.h"
#include "data/http_transport.h"
#include "data/json_read.h"
#include "data/json_read_error.h"
#include "data/search.h"

#include <QByteArray>

#include <cstdio>
#include <cstdlib>

namespace {

void fuzzArticles(const QByteArray& body) {
    const std::optional<QJsonValue> answer =
        body.isEmpty()
            ? std::nullopt
            : std::optional<QJsonValue>(jsonread::parse(body, QStringLiteral("/articles")));
    for (const Article& article : decodeArticleList(answer)) {
        if (!(Article::fromJson(article.toJson()) == article)) {
            std::fprintf(stderr, "an article does not read back the same\n");
            std::abort();
        }
        (void)article.displayTitle();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const QByteArray body(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    try {
        switch (data[0] % 5) {
        case 0:
            fuzzArticles(body);
            break;
        case 1:
            (void)MeProfile::fromJson(jsonread::parseObject(body, QStringLiteral("/me")));
            break;
        case 2:
            (void)SearchPage::fromJson(jsonread::object(
                jsonread::parse(body, QStringLiteral("/search")), QStringLiteral("/search")));
            break;
        case 3: {
            const std::optional<QJsonValue> answer =
                body.isEmpty() ? std::nullopt
                               : std::optional<QJsonValue>(
                                     jsonread::parse(body, QStringLiteral("/annotations")));
            LocalLibrary library;
            for (const QJsonObject& item : decodeAnnotationChanges(answer).items)
                library.adoptAnnotation(item.value(QStringLiteral("kind")).toString(), item);
            break;
        }
        default:
            (void)http::decodeBody(body, QByteArrayLiteral("application/json"));
            (void)http::decodeBody(body, QByteArrayLiteral("text/plain; charset=utf-8"));
            break;
        }
    } catch (const JsonReadError&) {
    }
    return 0;
}
