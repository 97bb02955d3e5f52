/*
 * Implements Database and Statement over an engine chosen by the location: each Database takes a
 * generation number, and each thread lazily opens its own connection for it, kept in a
 * thread-local map under that number. Statement forwards binds, steps and column reads to its
 * engine statement and hands it back on destruction. migrate applies the entries of kMigrations in
 * order inside one write transaction and records their count in schema_version. Transaction starts
 * a write through the engine and rolls it back from its destructor unless commit succeeded.
 */
#include "db.h"

#include "db_backend.h"

#include <atomic>
#include <iterator>
#include <map>
#include <memory>
#include <vector>

namespace sorvel::server {

namespace {

// Starts at 1 and is never reused, so a later Database can never pick up a connection a thread
// still keeps for a destroyed one.
std::atomic<uint64_t> g_nextGeneration{1};
// One map per thread: generation to that thread's connection, closed when its entry is erased or
// the thread ends.
thread_local std::map<uint64_t, std::unique_ptr<ConnectionBackend>> t_connections;

// The schema in portable words (the engine turns INTEGER, BLOB and table options into its own).
const char* const kSchemaVersion1 = R"SQL(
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
CREATE TABLE IF NOT EXISTS translation_usage (
    month TEXT PRIMARY KEY,
    chars INTEGER NOT NULL DEFAULT 0
);
)SQL";

// What PostgreSQL lacks of SQLite's: the JSON functions the server's queries use, and the
// insertion order of articles (SQLite's rowid).
const char* const kPostgresqlVersion1 = R"SQL(
CREATE OR REPLACE FUNCTION json_extract(doc TEXT, path TEXT) RETURNS TEXT
LANGUAGE plpgsql IMMUTABLE AS $fn$
BEGIN
    RETURN doc::jsonb #>> string_to_array(substr(path, 3), '.');
EXCEPTION WHEN invalid_text_representation THEN
    RETURN NULL;
END
$fn$;
CREATE OR REPLACE FUNCTION json_valid(doc TEXT) RETURNS BOOLEAN
LANGUAGE plpgsql IMMUTABLE AS $fn$
BEGIN
    PERFORM doc::jsonb;
    RETURN TRUE;
EXCEPTION WHEN invalid_text_representation THEN
    RETURN FALSE;
END
$fn$;
ALTER TABLE articles ADD COLUMN IF NOT EXISTS rowid BIGINT GENERATED ALWAYS AS IDENTITY;
)SQL";

const char* const kSchemaVersion2 = R"SQL(
CREATE TABLE IF NOT EXISTS login_failures (
    key TEXT PRIMARY KEY,
    failures INTEGER NOT NULL,
    first_failure_at INTEGER NOT NULL,
    blocked_until INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS oauth_requests (
    state TEXT PRIMARY KEY,
    provider TEXT NOT NULL,
    challenge TEXT NOT NULL,
    redirect_uri TEXT NOT NULL,
    page_id TEXT NOT NULL UNIQUE,
    created_at INTEGER NOT NULL,
    status TEXT NOT NULL,
    code TEXT,
    code_spent INTEGER NOT NULL DEFAULT 0,
    email TEXT NOT NULL,
    name TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS oauth_requests_created ON oauth_requests(created_at);
CREATE TABLE IF NOT EXISTS rate_buckets (
    key TEXT PRIMARY KEY,
    tokens REAL NOT NULL,
    at INTEGER NOT NULL
);
)SQL";

// The portable DDL runs on both engines after schemaSql adapts it; postgresqlOnly runs only on
// PostgreSQL and is null when there is none.
struct Migration {
    const char* portable;
    const char* postgresqlOnly;
};

// Appended to, never edited: a database records how many of these it has had.
const Migration kMigrations[] = {
    {kSchemaVersion1, kPostgresqlVersion1},
    {kSchemaVersion2, nullptr},
};

} // namespace

Statement::~Statement() {
    // A moved-from statement has a null backend and hands nothing back.
    if (m_backend) {
        m_backend->release();
    }
}

Statement& Statement::bind(int index, int64_t value) {
    m_backend->bindInteger(index, value);
    return *this;
}

Statement& Statement::bind(int index, double value) {
    m_backend->bindReal(index, value);
    return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
    m_backend->bindText(index, value);
    return *this;
}

Statement& Statement::bind(int index, std::nullptr_t) {
    m_backend->bindNull(index);
    return *this;
}

Statement& Statement::bindBlob(int index, std::string_view bytes) {
    m_backend->bindBlob(index, bytes);
    return *this;
}

bool Statement::next() {
    return m_backend->next();
}

void Statement::run() {
    while (next()) {
    }
}

bool Statement::isNull(int column) const {
    return m_backend->isNull(column);
}

int64_t Statement::integer(int column) const {
    return m_backend->integer(column);
}

double Statement::real(int column) const {
    return m_backend->real(column);
}

std::string_view Statement::textView(int column) const {
    return m_backend->textView(column);
}

std::string Statement::text(int column) const {
    return std::string(textView(column));
}

// NULL is checked first, so an SQL NULL comes back as nullopt and an empty text as an empty
// string.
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

Database::Database(std::string location)
    : m_location(std::move(location)), m_postgresql(isPostgresqlUrl(m_location)),
      m_generation(g_nextGeneration++) {}

Database::~Database() {
    // Erases only the destroying thread's connection; other threads keep theirs under this
    // generation until they end.
    t_connections.erase(m_generation);
}

bool Database::isPostgresqlUrl(std::string_view location) {
    return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

ConnectionBackend& Database::connection() {
    // The first use on a thread inserts an empty slot; when opening throws, the slot stays empty
    // and the next call tries again.
    auto& slot = t_connections[m_generation];
    if (!slot) {
        slot = m_postgresql ? openPostgresql(m_location) : openSqlite(m_location);
    }
    return *slot;
}

Statement Database::prepare(std::string_view sql) {
    return Statement(connection().prepare(sql));
}

void Database::exec(const char* sql) {
    connection().exec(sql);
}

int64_t Database::changes() {
    return connection().changes();
}

void Database::checkpoint() {
    connection().checkpoint();
}

int Database::schemaVersion() {
    // The version is the number of migrations: two entries here, so version 2.
    return int(std::size(kMigrations));
}

bool Database::migrate() {
    ConnectionBackend& conn = connection();
    // The write transaction begins before the version is read, so two servers migrating at once
    // take turns and the second sees what the first recorded.
    Transaction tx(*this);
    // Whether the database was empty is judged before any migration creates tables.
    const bool empty = !conn.hasTable("accounts");
    int version = 0;
    if (conn.hasTable("schema_version")) {
        auto current = prepare("SELECT MAX(version) FROM schema_version");
        if (current.next()) {
            version = int(current.integer(0));
        }
    }
    if (version > schemaVersion()) {
        throw DbError("the database has schema version " + std::to_string(version) +
                      ", newer than this server knows (" + std::to_string(schemaVersion()) +
                      "): run the newer sorvel-server that wrote it, or restore a backup "
                      "taken before");
    }
    // Each migration not yet applied runs in order: a database at version 1 runs only
    // kMigrations[1], one at 0 runs both.
    for (int next = version; next < schemaVersion(); ++next) {
        const Migration& migration = kMigrations[next];
        exec(conn.schemaSql(migration.portable).c_str());
        if (m_postgresql && migration.postgresqlOnly) {
            exec(migration.postgresqlOnly);
        }
    }
    // schema_version is left with a single row: the old rows are deleted and the current count
    // inserted.
    if (version < schemaVersion()) {
        exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
        exec("DELETE FROM schema_version");
        prepare("INSERT INTO schema_version (version) VALUES (?1)").with(schemaVersion()).run();
    }
    tx.commit();
    // Anything thrown before commit leaves tx to roll the whole upgrade back.
    return empty;
}

Database::Transaction::Transaction(Database& db) : m_db(db) {
    // The engine's write start: on PostgreSQL a BEGIN plus the shared advisory lock.
    m_db.connection().beginWrite();
}

Database::Transaction::~Transaction() {
    if (!m_done) {
        try {
            // A DbError here is swallowed, so the destructor does not throw.
            m_db.exec("ROLLBACK");
        } catch (const DbError&) {
            // The transaction is gone already (for example after a failed COMMIT).
        }
    }
}

void Database::Transaction::commit() {
    // m_done is set only once COMMIT succeeds, so after a failed COMMIT the destructor still tries
    // a ROLLBACK.
    m_db.exec("COMMIT");
    m_done = true;
}

} // namespace sorvel::server
