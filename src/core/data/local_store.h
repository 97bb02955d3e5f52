#pragma once

#include <QString>

// The on-disk library under the library root. (Stand-in: the full store arrives with the
// records.)
class LocalStore {
public:
    explicit LocalStore(QString root) : m_root(std::move(root)) {}
    [[nodiscard]] const QString& root() const { return m_root; }

private:
    QString m_root;
};
