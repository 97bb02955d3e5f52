#include "db_backend.h"

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace sorvel::server {

namespace {

// Prefers the connection's own message and falls back to the generic text of rc when there is no
// handle. Extended result codes are on, so the low byte is the primary code:
// SQLITE_CONSTRAINT_UNIQUE is 2067, and 2067 & 0xff is 19, SQLITE_CONSTRAINT.
[[noreturn]] void failSqlite(sqlite3* db, int rc, std::string_view what) {
    std::string message(what);
    message += ": ";
    message += db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    throw DbError(message, (rc & 0xff) == SQLITE_CONSTRAINT ? DbError::Kind::Constraint
                                                            : DbError::Kind::Other);
}

class SqliteConnection;

// One prepared statement plus the SQL it came from. The text is the cache key in release and the
// prefix shown in step errors. m_connection must outlive the object, because release calls back
// into it.
class SqliteStatement final : public StatementBackend {
public:
    SqliteStatement(SqliteConnection& connection, std::string sql, sqlite3_stmt* stmt)
        : m_connection(connection), m_sql(std::move(sql)), m_stmt(stmt) {}
    ~SqliteStatement() override { sqlite3_finalize(m_stmt); }
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    void bindInteger(int index, int64_t value) override {
        check(sqlite3_bind_int64(m_stmt, index, value));
    }
    void bindReal(int index, double value) override {
        check(sqlite3_bind_double(m_stmt, index, value));
    }
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view only has to live for this call.
    // The same holds for bindBlob.
    void bindText(int index, std::string_view value) override {
        check(sqlite3_bind_text64(m_stmt, index, value.data(), value.size(), SQLITE_TRANSIENT,
                                  SQLITE_UTF8));
    }
    void bindBlob(int index, std::string_view bytes) override {
        check(sqlite3_bind_blob64(m_stmt, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
    }
    void bindNull(int index) override { check(sqlite3_bind_null(m_stmt, index)); }

    // Steps once. It returns true when a row is ready for the column getters and false when the
    // statement is done. Any other code throws, naming the first 60 characters of the SQL.
    bool next() override {
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW) {
            return true;
        }
        if (rc == SQLITE_DONE) {
            return false;
        }
        // Leave the statement reusable before reporting.
        sqlite3_reset(m_stmt);
        failSqlite(sqlite3_db_handle(m_stmt), rc, m_sql.substr(0, 60));
    }

    [[nodiscard]] bool isNull(int column) const override {
        return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
    }
    [[nodiscard]] int64_t integer(int column) const override {
        return sqlite3_column_int64(m_stmt, column);
    }
    [[nodiscard]] double real(int column) const override {
        return sqlite3_column_double(m_stmt, column);
    }
    // The text is fetched before its byte count, as SQLite asks, so the count matches the
    // converted text. The view points into SQLite's buffer and holds only until the next step,
    // reset or finalize. A NULL column gives an empty view.
    [[nodiscard]] std::string_view textView(int column) const override {
        const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
        const int size = sqlite3_column_bytes(m_stmt, column);
        return data ? std::string_view(data, size_t(size)) : std::string_view();
    }

    void release() override;

private:
    void check(int rc) const {
        if (rc != SQLITE_OK) {
            failSqlite(sqlite3_db_handle(m_stmt), rc, "bind");
        }
    }

    SqliteConnection& m_connection;
    std::string m_sql;
    sqlite3_stmt* m_stmt;
};

class SqliteConnection final : public ConnectionBackend {
public:
    explicit SqliteConnection(const std::string& file) : m_file(file) {
        // NOMUTEX turns off SQLite's own locking, so a connection must be used by only one thread
        // at a time.
        const int rc = sqlite3_open_v2(
            file.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
            nullptr);
        if (rc != SQLITE_OK) {
            failSqlite(m_db, rc, "open " + file);
        }
        // SQLite's own busy wait sleeps in steps of up to 100 ms, which turns a short wait for
        // another writer into a long one; retry quickly instead, for up to 10 seconds.
        sqlite3_busy_handler(
            m_db,
            [](void*, int attempt) -> int {
                // Attempts 0 to 49 sleep 100 µs and later ones 500 µs. That is 50 × 0.1 ms + 19951
                // × 0.5 ms ≈ 9.98 s before returning 0, which makes the waiting statement fail
                // with SQLITE_BUSY.
                if (attempt > 20000) {
                    return 0;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(attempt < 50 ? 100 : 500));
                return 1;
            },
            nullptr);
        // From here on, errors carry extended codes; the & 0xff in failSqlite and exec reduces
        // them to the primary one.
        sqlite3_extended_result_codes(m_db, 1);
        for (const char* pragma :
             {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA foreign_keys=ON",
              "PRAGMA temp_store=MEMORY", "PRAGMA mmap_size=268435456",
              "PRAGMA journal_size_limit=67108864"}) {
            exec(pragma);
        }
    }

    ~SqliteConnection() override {
        // Cached statements are finalized before the handle closes. Otherwise sqlite3_close_v2
        // would keep the connection alive until they were.
        m_idle.clear();
        if (m_db) {
            sqlite3_close_v2(m_db);
        }
    }
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    // A statement kept in m_idle for exactly this SQL text is handed back as it is. A miss
    // prepares a new one, which joins the cache only once it is released.
    StatementBackend* prepare(std::string_view sql) override {
        std::string key(sql);
        if (SqliteStatement* kept = m_idle.take(key)) {
            return kept;
        }
        sqlite3_stmt* stmt = nullptr;
        const int rc = sqlite3_prepare_v3(m_db, key.c_str(), int(key.size()),
                                          SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
        if (rc != SQLITE_OK) {
            failSqlite(m_db, rc, "prepare");
        }
        return new SqliteStatement(*this, std::move(key), stmt);
    }

    void giveBack(const std::string& sql, SqliteStatement* stmt) { m_idle.keep(sql, stmt); }

    // The error text is SQLite-allocated memory, so it is copied into message before sqlite3_free
    // releases it.
    void exec(const char* sql) override {
        char* error = nullptr;
        const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &error);
        if (rc != SQLITE_OK) {
            std::string message = error ? error : sqlite3_errstr(rc);
            sqlite3_free(error);
            throw DbError(message, (rc & 0xff) == SQLITE_CONSTRAINT ? DbError::Kind::Constraint
                                                                    : DbError::Kind::Other);
        }
    }

    int64_t changes() override { return sqlite3_changes64(m_db); }

    // IMMEDIATE takes the write lock at BEGIN. A busy database is therefore waited on here, not
    // when a read transaction later tries to write.
    void beginWrite() override { exec("BEGIN IMMEDIATE"); }

    void checkpoint() override {
        // A full checkpoint holds writers back while it runs; only a log that has grown large
        // is worth that.
        std::error_code error;
        // If the -wal file cannot be measured, error is set and the passive mode is used. Above 16
        // MiB, TRUNCATE also cuts the log file to zero bytes once it is done.
        const auto walSize = std::filesystem::file_size(m_file + "-wal", error);
        const int mode = !error && walSize > 16 * 1024 * 1024 ? SQLITE_CHECKPOINT_TRUNCATE
                                                              : SQLITE_CHECKPOINT_PASSIVE;
        sqlite3_wal_checkpoint_v2(m_db, nullptr, mode, nullptr, nullptr);
    }

    bool hasTable(const char* name) override {
        auto* stmt = prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
        Statement query(stmt);
        query.bind(1, name);
        return query.next();
    }

    [[nodiscard]] std::string schemaSql(const char* portable) const override { return portable; }

private:
    std::string m_file;
    sqlite3* m_db = nullptr;
    StatementCache<SqliteStatement> m_idle;
};

// Resetting and clearing the bindings leaves the statement as a fresh prepare would, so the next
// user of the cached object sees no old row or parameter.
void SqliteStatement::release() {
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
    m_connection.giveBack(m_sql, this);
}

} // namespace

std::unique_ptr<ConnectionBackend> openSqlite(const std::string& file) {
    return std::make_unique<SqliteConnection>(file);
}

} // namespace sorvel::server
