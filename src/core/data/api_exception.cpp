/*
 * Builds the shared server error, caching its toString text at construction so what() returns a
 * pointer that stays valid; offline() makes the form with no status.
 */
#include "data/api_exception.h"

ApiException::ApiException(std::optional<int> status, QString detail)
    : m_status(status), m_detail(std::move(detail)), m_what(toString().toStdString()) {}

QString ApiException::toString() const {
    const QString status = m_status ? QString::number(*m_status) : QStringLiteral("null");
    return QStringLiteral("ApiException(%1, %2)").arg(status, m_detail);
}

ApiException ApiException::offline() {
    return ApiException(std::nullopt, QStringLiteral("server_offline"));
}
