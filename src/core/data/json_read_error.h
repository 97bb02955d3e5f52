#pragma once

#include <QString>

#include <stdexcept>

// A JSON document or answer that does not have the shape we read: a required key missing, a
// value of the wrong type, a non-object where a record was expected. `path` says where
// ("articles[3].meta.status"), `message` what was wrong. Never an ApiException.
class JsonReadError : public std::runtime_error {
public:
    JsonReadError(QString path, QString message)
        : std::runtime_error(
              (path.isEmpty() ? message : path + QStringLiteral(": ") + message).toStdString()),
          m_path(std::move(path)), m_message(std::move(message)) {}

    [[nodiscard]] const QString& path() const { return m_path; }
    [[nodiscard]] const QString& message() const { return m_message; }

private:
    QString m_path;
    QString m_message;
};
