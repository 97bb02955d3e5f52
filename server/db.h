#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace sorvel::server {

class DbError : public std::runtime_error {
public:
    DbError(const std::string& message, int code) : std::runtime_error(message), m_code(code) {}
    [[nodiscard]] int code() const { return m_code; }
    [[nodiscard]] bool isConstraint() const { return (m_code & 0xff) == SQLITE_CONSTRAINT; }

private:
    int m_code;
};

struct Connection;

// A prepared statement borrowed from the calling thread's connection; it goes back to that
// connection's cache when destroyed. Values are always bound, never spliced into the SQL.
class Statement {
public:
    Statement(Connection* connection, std::string sql, sqlite3_stmt* stmt);
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;
    ~Statement();

    Statement& bind(int index, int64_t value);
    Statement& bind(int index, int value) { return bind(index, int64_t(value)); }
    Statement& bind(int index, bool value) { return bind(index, int64_t(value ? 1 : 0)); }
    Statement& bind(int index, double value);
    Statement& bind(int index, std::string_view value);
    Statement& bind(int index, const std::string& value) {
        return bind(index, std::string_view(value));
    }
    Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
    Statement& bind(int index, std::nullptr_t);
    template <class T> Statement& bind(int index, const std::optional<T>& value) {
        return value ? bind(index, *value) : bind(index, nullptr);
    }
    Statement& bindBlob(int index, std::string_view bytes);

    // Binds the arguments to ?1, ?2, … in order.
    template <class... Args> Statement& with(const Args&... args) {
        int index = 1;
        (bind(index++, args), ...);
        return *this;
    }

    // Steps once; true when a row is ready.
    bool next();
    // Steps until the statement is done.
    void run();

    [[nodiscard]] bool isNull(int column) const;
    [[nodiscard]] int64_t integer(int column) const;
    [[nodiscard]] double real(int column) const;
    [[nodiscard]] std::string text(int column) const;
    [[nodiscard]] std::string_view textView(int column) const;
    [[nodiscard]] std::optional<std::string> optionalText(int column) const;
    [[nodiscard]] std::optional<int64_t> optionalInteger(int column) const;

private:
    void check(int rc) const;

    Connection* m_connection;
    std::string m_sql;
    sqlite3_stmt* m_stmt;
};

// The server's SQLite database (WAL). Each thread gets its own connection on first use.
class Database {
public:
    explicit Database(std::filesystem::path file);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Creates or upgrades the schema.
    void migrate();

    Statement prepare(std::string_view sql);
    void exec(const char* sql);
    [[nodiscard]] int64_t changes();
    // Copies the write-ahead log into the database and empties it. Under steady traffic SQLite's
    // own checkpoints may never find a moment to start the log afresh, so it is done regularly.
    void checkpoint();

    // A write transaction (BEGIN IMMEDIATE): rolled back unless committed.
    class Transaction {
    public:
        explicit Transaction(Database& db);
        ~Transaction();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        void commit();

    private:
        Database& m_db;
        // Writers of this process take turns here rather than in SQLite's busy wait.
        std::unique_lock<std::mutex> m_lock;
        bool m_done = false;
    };

private:
    Connection& connection();

    std::filesystem::path m_file;
    uint64_t m_generation;
    std::mutex m_writeMutex;
};

} // namespace sorvel::server
