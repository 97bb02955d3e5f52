#pragma once

#include <QDesktopServices>
#include <QList>
#include <QObject>
#include <QUrl>

// Collects the addresses the program asks the desktop to open (in a browser or mail program)
// for one scheme, instead of opening them. `answer` stands in for the desktop's reply.
class UrlCatcher : public QObject {
    Q_OBJECT

public:
    explicit UrlCatcher(const QString& scheme) : m_scheme(scheme) {
        QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(m_scheme); }

    QList<QUrl> opened;

Q_SIGNALS:
    void received(const QUrl& url);

public Q_SLOTS:
    void open(const QUrl& url) {
        opened.append(url);
        Q_EMIT received(url);
    }

private:
    QString m_scheme;
};
