#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace sorvel::server {

class DbError : public std::runtime_error {
public:
    enum class Kind { Other, Constraint, Unavailable };
    DbError(const std::string& message, Kind kind = Kind::Other)
        : std::runtime_error(message), m_kind(kind) {}
    // A UNIQUE, NOT NULL or foreign key rule refused the write.
    [[nodiscard]] bool isConstraint() const { return m_kind == Kind::Constraint; }
    // The database could not be reached (a PostgreSQL server restarting, for one).
    [[nodiscard]] bool isUnavailable() const { return m_kind == Kind::Unavailable; }

private:
    Kind m_kind;
};

class StatementBackend;
class ConnectionBackend;

// A prepared statement borrowed from the calling thread's connection; it goes back to that
// connection's cache when destroyed. Values are always bound, never spliced into the SQL.
// The SQL is written once, in SQLite's words with parameters ?1, ?2, …; the engine below
// translates what differs.
class Statement {
public:
    explicit Statement(StatementBackend* backend) : m_backend(backend) {}
    Statement(Statement&& other) noexcept : m_backend(other.m_backend) {
        other.m_backend = nullptr;
    }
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
    StatementBackend* m_backend;
};

// Where the server keeps its records: an SQLite file (WAL) in the data folder, or a PostgreSQL
// database named by a postgresql:// URL. Each thread gets its own connection on first use.
class Database {
public:
    // `location` is a postgresql:// (or postgres://) URL, or else the path of an SQLite file.
    explicit Database(std::string location);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    [[nodiscard]] static bool isPostgresqlUrl(std::string_view location);
    [[nodiscard]] bool isPostgresql() const { return m_postgresql; }

    // Creates or upgrades the schema, in one transaction. Throws DbError when the database
    // carries a schema newer than this server knows. True when the database was empty.
    bool migrate();
    // The schema version this server writes.
    [[nodiscard]] static int schemaVersion();

    Statement prepare(std::string_view sql);
    void exec(const char* sql);
    [[nodiscard]] int64_t changes();
    // Regular upkeep of the engine (SQLite copies its write-ahead log into the database).
    void checkpoint();

    // A write transaction, rolled back unless committed. Writers take turns, as SQLite's
    // BEGIN IMMEDIATE makes them: every read-then-write of the server stays whole on either
    // engine, across any number of server processes.
    class Transaction {
    public:
        explicit Transaction(Database& db);
        ~Transaction();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        void commit();

    private:
        Database& m_db;
        bool m_done = false;
    };

private:
    ConnectionBackend& connection();

    std::string m_location;
    bool m_postgresql;
    uint64_t m_generation;
};

} // namespace sorvel::server
