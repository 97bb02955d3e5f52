#pragma once

#include <QString>

#include <exception>
#include <optional>
#include <string>

// The one error both server clients report. `status` is absent when no response arrived
// (connection refused, time limit, failed handshake): callers treat that as offline.
class ApiException : public std::exception {
public:
    ApiException(std::optional<int> status, QString detail);

    [[nodiscard]] std::optional<int> status() const { return m_status; }
    [[nodiscard]] const QString& detail() const { return m_detail; }
    [[nodiscard]] bool isOffline() const { return !m_status.has_value(); }

    // "ApiException(" + status + ", " + detail + ")", with "null" for an absent status.
    [[nodiscard]] QString toString() const;
    [[nodiscard]] const char* what() const noexcept override { return m_what.c_str(); }

    static ApiException offline();

private:
    std::optional<int> m_status;
    QString m_detail;
    std::string m_what;
};
