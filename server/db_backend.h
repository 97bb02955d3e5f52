#pragma once

// The engines below Database and Statement: SQLite and PostgreSQL. Nothing outside db*.cpp
// includes this.

#include "db.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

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

std::unique_ptr<ConnectionBackend> openSqlite(const std::string& file);
std::unique_ptr<ConnectionBackend> openPostgresql(const std::string& url);

} // namespace sorvel::server
