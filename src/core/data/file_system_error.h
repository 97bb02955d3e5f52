#pragma once

#include <QString>

#include <cstring>
#include <stdexcept>

// A file operation of the library store that failed: what was being done, on which path, and
// the system's error number (0 when the failure came without one).
class FileSystemError : public std::runtime_error {
public:
    FileSystemError(QString operation, QString path, int errorNumber)
        : std::runtime_error((operation + QStringLiteral(" ") + path + QStringLiteral(": ") +
                              (errorNumber ? QString::fromLocal8Bit(std::strerror(errorNumber))
                                           : QStringLiteral("failed")))
                                 .toStdString()),
          m_operation(std::move(operation)), m_path(std::move(path)), m_errorNumber(errorNumber) {}

    [[nodiscard]] const QString& operation() const { return m_operation; }
    [[nodiscard]] const QString& path() const { return m_path; }
    [[nodiscard]] int errorNumber() const { return m_errorNumber; }

private:
    QString m_operation;
    QString m_path;
    int m_errorNumber;
};
