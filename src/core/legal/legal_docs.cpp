#include "legal/legal_docs.h"

QUrl legalBaseUrl() {
    return QUrl(QStringLiteral(SORVEL_LEGAL_BASE_URL));
}

QString legalContactEmail() {
    return QStringLiteral(SORVEL_CONTACT_EMAIL);
}

QUrl legalDocUrl(LegalDocKind kind, const QUrl& base) {
    const QString page =
        kind == LegalDocKind::terms ? QStringLiteral("termos") : QStringLiteral("privacidade");
    QUrl url = base;
    QString path = url.path();
    // A base with or without a trailing slash gives one slash before the page.
    while (path.endsWith(u'/'))
        path.chop(1);
    url.setPath(path + u'/' + page);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}
