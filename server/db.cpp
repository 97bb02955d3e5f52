#include "db.h"

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

namespace sorvel::server {

struct Connection {
    sqlite3* db = nullptr;
    std::unordered_map<std::string, std::vector<sqlite3_stmt*>> idle;

    ~Connection() {
        for (auto& [sql, list] : idle) {
            for (sqlite3_stmt* stmt : list) {
                sqlite3_finalize(stmt);
            }
        }
        if (db) {
            sqlite3_close_v2(db);
        }
    }
};

namespace {

std::atomic<uint64_t> g_nextGeneration{1};
thread_local std::map<uint64_t, std::unique_ptr<Connection>> t_connections;

[[noreturn]] void failDatabase(sqlite3* db, int rc, std::string_view what) {
    std::string message(what);
    message += ": ";
    message += db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    throw DbError(message, rc);
}

const char* const kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS accounts (
    id TEXT PRIMARY KEY,
    email TEXT NOT NULL,
    email_norm TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL,
    password_hash TEXT,
    email_verified INTEGER NOT NULL DEFAULT 0,
    locale TEXT NOT NULL DEFAULT 'pt',
    terms_accepted_version TEXT,
    terms_accepted_at INTEGER,
    created_at INTEGER NOT NULL,
    annotations_rev INTEGER NOT NULL DEFAULT 0,
    translation_month TEXT,
    translation_used_chars INTEGER NOT NULL DEFAULT 0,
    avatar_type TEXT
);
CREATE TABLE IF NOT EXISTS sessions (
    id TEXT PRIMARY KEY,
    account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS sessions_account ON sessions(account_id);
CREATE TABLE IF NOT EXISTS tokens (
    hash BLOB PRIMARY KEY,
    session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
    kind INTEGER NOT NULL,
    expires_at INTEGER NOT NULL,
    used_at INTEGER
);
CREATE INDEX IF NOT EXISTS tokens_session ON tokens(session_id);
CREATE TABLE IF NOT EXISTS one_time_tokens (
    hash BLOB PRIMARY KEY,
    account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    purpose TEXT NOT NULL,
    expires_at INTEGER NOT NULL,
    used_at INTEGER
);
CREATE INDEX IF NOT EXISTS one_time_tokens_account ON one_time_tokens(account_id);
CREATE TABLE IF NOT EXISTS oauth_identities (
    provider TEXT NOT NULL,
    subject TEXT NOT NULL,
    account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    PRIMARY KEY (provider, subject)
);
CREATE INDEX IF NOT EXISTS oauth_identities_account ON oauth_identities(account_id);
CREATE TABLE IF NOT EXISTS articles (
    id TEXT PRIMARY KEY,
    account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    filename TEXT NOT NULL,
    title TEXT,
    status TEXT NOT NULL,
    error TEXT,
    error_code TEXT,
    created_at INTEGER NOT NULL,
    converted_at INTEGER,
    publisher TEXT,
    journal TEXT,
    topics TEXT NOT NULL DEFAULT '[]',
    cover_at INTEGER,
    progress TEXT,
    reading_state TEXT,
    csl TEXT,
    csl_auto TEXT,
    csl_user TEXT,
    csl_replace INTEGER NOT NULL DEFAULT 0,
    csl_incomplete INTEGER NOT NULL DEFAULT 1,
    translation TEXT,
    sha256 TEXT NOT NULL,
    pdf_bytes INTEGER NOT NULL DEFAULT 0,
    stored_bytes INTEGER NOT NULL DEFAULT 0,
    source_url TEXT,
    UNIQUE (account_id, sha256)
);
CREATE INDEX IF NOT EXISTS articles_account ON articles(account_id, created_at);
CREATE INDEX IF NOT EXISTS articles_status ON articles(status);
CREATE TABLE IF NOT EXISTS annotations (
    account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    rev INTEGER NOT NULL,
    kind TEXT NOT NULL,
    id TEXT NOT NULL,
    updated_at INTEGER NOT NULL,
    data TEXT NOT NULL,
    PRIMARY KEY (account_id, rev)
) WITHOUT ROWID;
CREATE UNIQUE INDEX IF NOT EXISTS annotations_key ON annotations(account_id, kind, id);
)SQL";

} // namespace

Statement::Statement(Connection* connection, std::string sql, sqlite3_stmt* stmt)
    : m_connection(connection), m_sql(std::move(sql)), m_stmt(stmt) {}

Statement::Statement(Statement&& other) noexcept
    : m_connection(other.m_connection), m_sql(std::move(other.m_sql)), m_stmt(other.m_stmt) {
    other.m_stmt = nullptr;
}

Statement::~Statement() {
    if (!m_stmt) {
        return;
    }
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
    m_connection->idle[m_sql].push_back(m_stmt);
}

void Statement::check(int rc) const {
    if (rc != SQLITE_OK) {
        failDatabase(m_connection->db, rc, "bind");
    }
}

Statement& Statement::bind(int index, int64_t value) {
    check(sqlite3_bind_int64(m_stmt, index, value));
    return *this;
}

Statement& Statement::bind(int index, double value) {
    check(sqlite3_bind_double(m_stmt, index, value));
    return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
    check(sqlite3_bind_text64(m_stmt, index, value.data(), value.size(), SQLITE_TRANSIENT,
                              SQLITE_UTF8));
    return *this;
}

Statement& Statement::bind(int index, std::nullptr_t) {
    check(sqlite3_bind_null(m_stmt, index));
    return *this;
}

Statement& Statement::bindBlob(int index, std::string_view bytes) {
    check(sqlite3_bind_blob64(m_stmt, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
    return *this;
}

bool Statement::next() {
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_DONE) {
        return false;
    }
    // Leave the statement reusable before reporting.
    sqlite3_reset(m_stmt);
    failDatabase(m_connection->db, rc, m_sql.substr(0, 60));
}

void Statement::run() {
    while (next()) {
    }
}

bool Statement::isNull(int column) const {
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

int64_t Statement::integer(int column) const {
    return sqlite3_column_int64(m_stmt, column);
}

double Statement::real(int column) const {
    return sqlite3_column_double(m_stmt, column);
}

std::string_view Statement::textView(int column) const {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    const int size = sqlite3_column_bytes(m_stmt, column);
    return data ? std::string_view(data, size_t(size)) : std::string_view();
}

std::string Statement::text(int column) const {
    return std::string(textView(column));
}

std::optional<std::string> Statement::optionalText(int column) const {
    if (isNull(column)) {
        return std::nullopt;
    }
    return text(column);
}

std::optional<int64_t> Statement::optionalInteger(int column) const {
    if (isNull(column)) {
        return std::nullopt;
    }
    return integer(column);
}

Database::Database(std::filesystem::path file)
    : m_file(std::move(file)), m_generation(g_nextGeneration++) {}

Database::~Database() {
    t_connections.erase(m_generation);
}

Connection& Database::connection() {
    auto& slot = t_connections[m_generation];
    if (slot) {
        return *slot;
    }
    auto connection = std::make_unique<Connection>();
    const int rc =
        sqlite3_open_v2(m_file.c_str(), &connection->db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        failDatabase(connection->db, rc, "open " + m_file.string());
    }
    // SQLite's own busy wait sleeps in steps of up to 100 ms, which turns a short wait for
    // another writer into a long one; retry quickly instead, for up to 10 seconds.
    sqlite3_busy_handler(
        connection->db,
        [](void*, int attempt) -> int {
            if (attempt > 20000) {
                return 0;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(attempt < 50 ? 100 : 500));
            return 1;
        },
        nullptr);
    sqlite3_extended_result_codes(connection->db, 1);
    for (const char* pragma :
         {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA foreign_keys=ON",
          "PRAGMA temp_store=MEMORY", "PRAGMA mmap_size=268435456",
          "PRAGMA journal_size_limit=67108864"}) {
        char* error = nullptr;
        if (sqlite3_exec(connection->db, pragma, nullptr, nullptr, &error) != SQLITE_OK) {
            std::string message = error ? error : "pragma failed";
            sqlite3_free(error);
            throw DbError(message, SQLITE_ERROR);
        }
    }
    slot = std::move(connection);
    return *slot;
}

Statement Database::prepare(std::string_view sql) {
    Connection& conn = connection();
    std::string key(sql);
    auto it = conn.idle.find(key);
    if (it != conn.idle.end() && !it->second.empty()) {
        sqlite3_stmt* stmt = it->second.back();
        it->second.pop_back();
        return Statement(&conn, std::move(key), stmt);
    }
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v3(conn.db, key.c_str(), int(key.size()),
                                      SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        failDatabase(conn.db, rc, "prepare");
    }
    return Statement(&conn, std::move(key), stmt);
}

void Database::exec(const char* sql) {
    Connection& conn = connection();
    char* error = nullptr;
    const int rc = sqlite3_exec(conn.db, sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        std::string message = error ? error : sqlite3_errstr(rc);
        sqlite3_free(error);
        throw DbError(message, rc);
    }
}

int64_t Database::changes() {
    return sqlite3_changes64(connection().db);
}

void Database::checkpoint() {
    Connection& conn = connection();
    // A full checkpoint holds writers back while it runs; only a log that has grown large is
    // worth that.
    std::error_code error;
    const auto walSize = std::filesystem::file_size(m_file.string() + "-wal", error);
    const int mode = !error && walSize > 16 * 1024 * 1024 ? SQLITE_CHECKPOINT_TRUNCATE
                                                          : SQLITE_CHECKPOINT_PASSIVE;
    sqlite3_wal_checkpoint_v2(conn.db, nullptr, mode, nullptr, nullptr);
}

void Database::migrate() {
    Transaction tx(*this);
    exec(kSchema);
    tx.commit();
}

Database::Transaction::Transaction(Database& db) : m_db(db) {
    m_db.exec("BEGIN IMMEDIATE");
}

Database::Transaction::~Transaction() {
    if (!m_done) {
        try {
            m_db.exec("ROLLBACK");
        } catch (const DbError&) {
            // The transaction is gone already (for example after a failed COMMIT).
        }
    }
}

void Database::Transaction::commit() {
    m_db.exec("COMMIT");
    m_done = true;
}

} // namespace sorvel::server
