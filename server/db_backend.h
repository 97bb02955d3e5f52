#pragma once

// The engines below Database and Statement: SQLite and PostgreSQL. Nothing outside db*.cpp
// includes this.

#include "db.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sorvel::server {

class StatementBackend {
public:
    virtual ~StatementBackend() = default;
    virtual void bindInteger(int index, int64_t value) = 0;
    virtual void bindReal(int index, double value) = 0;
    virtual void bindText(int index, std::string_view value) = 0;
    virtual void bindBlob(int index, std::string_view bytes) = 0;
    virtual void bindNull(int index) = 0;
    virtual bool next() = 0;
    [[nodiscard]] virtual bool isNull(int column) const = 0;
    [[nodiscard]] virtual int64_t integer(int column) const = 0;
    [[nodiscard]] virtual double real(int column) const = 0;
    [[nodiscard]] virtual std::string_view textView(int column) const = 0;
    // Back to its connection's cache, ready for the next prepare of the same SQL.
    virtual void release() = 0;
};

class ConnectionBackend {
public:
    virtual ~ConnectionBackend() = default;
    virtual StatementBackend* prepare(std::string_view sql) = 0;
    virtual void exec(const char* sql) = 0;
    [[nodiscard]] virtual int64_t changes() = 0;
    virtual void beginWrite() = 0;
    virtual void checkpoint() = 0;
    // Whether a table of that name exists.
    [[nodiscard]] virtual bool hasTable(const char* name) = 0;
    // The schema's DDL in this engine's words (types, table options).
    [[nodiscard]] virtual std::string schemaSql(const char* portable) const = 0;
};

// The statements of one connection kept for the next use of the same SQL.
template <class T> class StatementCache {
public:
    // A kept statement of `sql`, or null.
    T* take(const std::string& sql) {
        auto it = m_idle.find(sql);
        if (it == m_idle.end() || it->second.empty()) {
            return nullptr;
        }
        T* stmt = it->second.back().release();
        it->second.pop_back();
        return stmt;
    }
    void keep(const std::string& sql, T* stmt) { m_idle[sql].emplace_back(stmt); }
    void clear() { m_idle.clear(); }

private:
    std::unordered_map<std::string, std::vector<std::unique_ptr<T>>> m_idle;
};

std::unique_ptr<ConnectionBackend> openSqlite(const std::string& file);
std::unique_ptr<ConnectionBackend> openPostgresql(const std::string& url);

} // namespace sorvel::server
