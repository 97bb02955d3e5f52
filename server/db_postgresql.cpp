/*
 * The PostgreSQL engine, over libpq. PgConnection holds one connection, rewrites the ?N parameters
 * as $N, prepares each distinct SQL text once per session under a generated name, and executes it
 * with values sent as text, or binary for bytea. PgStatement gathers bound values, executes on the
 * first next() and then walks the rows of the whole result held in memory; release clears it and
 * returns it to its connection's cache. Write transactions take a transaction-scoped advisory lock
 * so writers of every process take turns, and a lost connection is reset before the next
 * statement.
 */
#include "db_backend.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <regex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace sorvel::server {

namespace {

// PostgreSQL's type number of bytea (pg_type.h is a server header).
constexpr Oid kByteaOid = 17;

// Every write transaction of every process holds this advisory lock until it ends.
constexpr const char* kWriteLockSql = "SELECT pg_advisory_xact_lock(5316474)";

// The connection's state is tested first: a broken connection is Unavailable whatever the code.
// Otherwise the SQLSTATE class decides, for example 23505, a unique violation, gives Constraint; a
// result without SQLSTATE counts as Unavailable.
DbError::Kind pgErrorKind(const PGresult* result, const PGconn* conn) {
    if (PQstatus(conn) != CONNECTION_OK) {
        return DbError::Kind::Unavailable;
    }
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    if (!state) {
        return DbError::Kind::Unavailable;
    }
    const std::string_view code(state);
    if (code.starts_with("23")) {
        return DbError::Kind::Constraint;
    }
    // Connection exceptions, an operator's shutdown, a server starting or out of resources.
    if (code.starts_with("08") || code.starts_with("57P") || code.starts_with("53")) {
        return DbError::Kind::Unavailable;
    }
    return DbError::Kind::Other;
}

DbError pgError(PGconn* conn, const PGresult* result, std::string_view what) {
    std::string message(what);
    message += ": ";
    // The message comes from the result when there is one, else from the connection; the trailing
    // newlines libpq adds are trimmed.
    const char* detail = result ? PQresultErrorMessage(result) : PQerrorMessage(conn);
    message += detail && *detail ? detail : "PostgreSQL error";
    while (!message.empty() && message.back() == '\n') {
        message.pop_back();
    }
    return DbError(message, pgErrorKind(result, conn));
}

// Reports a failed result, which goes with the report.
[[noreturn]] void failPostgresql(PGconn* conn, PGresult* result, std::string_view what) {
    // The error is built before PQclear because its message is read from the result.
    DbError error = pgError(conn, result, what);
    PQclear(result);
    throw error;
}

struct TranslatedSql {
    std::string text;
    int parameters = 0;
};

// The server's SQL names parameters ?1, ?2, … as SQLite does; PostgreSQL calls them $1, $2, ….
// Quoted text is left alone.
TranslatedSql translateParameters(std::string_view sql) {
    // parameters ends as the highest number seen, which is how many values PQprepare expects.
    TranslatedSql out;
    out.text.reserve(sql.size() + 8);
    bool quoted = false;
    int bare = 0;
    for (size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        // A single quote toggles quoting; a doubled quote inside text toggles twice and leaves it
        // quoted.
        if (c == '\'') {
            quoted = !quoted;
        }
        if (quoted || c != '?') {
            out.text += c;
            continue;
        }
        size_t end = i + 1;
        while (end < sql.size() && sql[end] >= '0' && sql[end] <= '9') {
            ++end;
        }
        // bare counts every placeholder, numbered or not, and a bare ? takes that count: "a = ?3
        // AND b = ?" becomes "a = $3 AND b = $2", with three parameters.
        int number = ++bare;
        if (end > i + 1) {
            std::from_chars(sql.data() + i + 1, sql.data() + end, number);
        }
        out.text += '$';
        out.text += std::to_string(number);
        out.parameters = std::max(out.parameters, number);
        // Leaves i on the last digit so the loop's increment resumes after the number.
        i = end - 1;
    }
    return out;
}

class PgConnection;

class PgStatement final : public StatementBackend {
public:
    PgStatement(PgConnection& connection, std::string sql, std::string name)
        : m_connection(connection), m_sql(std::move(sql)), m_name(std::move(name)) {}
    ~PgStatement() override { PQclear(m_result); }
    PgStatement(const PgStatement&) = delete;
    PgStatement& operator=(const PgStatement&) = delete;

    // Every value travels as text; to_chars gives the shortest form that reads back as the same
    // number.
    void bindInteger(int index, int64_t value) override { set(index, std::to_string(value)); }
    void bindReal(int index, double value) override {
        char buffer[32];
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
        set(index, std::string(buffer, end));
    }
    void bindText(int index, std::string_view value) override {
        // PostgreSQL text holds no NUL character; cutting the value short would store
        // something else than was sent.
        if (value.find('\0') != std::string_view::npos) {
            throw DbError("text with a NUL character", DbError::Kind::Constraint);
        }
        set(index, std::string(value));
    }
    // The blob flag sends the bytes in binary format and makes the first prepare declare that
    // parameter as bytea.
    void bindBlob(int index, std::string_view bytes) override {
        set(index, std::string(bytes), true);
    }
    void bindNull(int index) override { set(index, std::nullopt); }

    bool next() override;

    [[nodiscard]] bool isNull(int column) const override {
        return PQgetisnull(m_result, m_row, column) != 0;
    }
    // Results arrive as text and are parsed here; NULL or unparsable text gives 0.
    [[nodiscard]] int64_t integer(int column) const override {
        const std::string_view value = textView(column);
        int64_t number = 0;
        std::from_chars(value.data(), value.data() + value.size(), number);
        return number;
    }
    [[nodiscard]] double real(int column) const override {
        const std::string_view value = textView(column);
        double number = 0;
        std::from_chars(value.data(), value.data() + value.size(), number);
        return number;
    }
    // NULL gives an empty view; the view points into m_result and lasts until the statement is
    // reset or released.
    [[nodiscard]] std::string_view textView(int column) const override {
        if (isNull(column)) {
            return {};
        }
        return {PQgetvalue(m_result, m_row, column), size_t(PQgetlength(m_result, m_row, column))};
    }

    void release() override;

private:
    // Binding after execution drops the old result, so the next next() runs again; values not
    // rebound stay. Indexes start at 1, and a gap left by growing the vector is sent as NULL.
    void set(int index, std::optional<std::string> value, bool blob = false) {
        if (m_executed) {
            reset();
        }
        if (index < 1) {
            throw DbError("bind: parameter " + std::to_string(index));
        }
        if (size_t(index) > m_values.size()) {
            m_values.resize(size_t(index));
            m_blobs.resize(size_t(index), false);
        }
        m_values[size_t(index) - 1] = std::move(value);
        m_blobs[size_t(index) - 1] = blob;
    }
    void reset() {
        PQclear(m_result);
        m_result = nullptr;
        m_row = -1;
        m_executed = false;
    }

    friend class PgConnection;
    PgConnection& m_connection;
    std::string m_sql;
    std::string m_name;
    std::vector<std::optional<std::string>> m_values;
    std::vector<bool> m_blobs;
    PGresult* m_result = nullptr;
    int m_row = -1;
    bool m_executed = false;
};

class PgConnection final : public ConnectionBackend {
public:
    // A failed connection is finished before the throw, so the destructor never sees it.
    explicit PgConnection(const std::string& url) : m_conn(PQconnectdb(url.c_str())) {
        if (PQstatus(m_conn) != CONNECTION_OK) {
            std::string message = "connect to PostgreSQL: ";
            message += PQerrorMessage(m_conn);
            while (!message.empty() && message.back() == '\n') {
                message.pop_back();
            }
            PQfinish(m_conn);
            m_conn = nullptr;
            throw DbError(message, DbError::Kind::Unavailable);
        }
        // Notices ("relation already exists, skipping") are not the operator's business.
        PQsetNoticeProcessor(
            m_conn, [](void*, const char*) {}, nullptr);
        PQsetClientEncoding(m_conn, "UTF8");
    }

    ~PgConnection() override {
        m_idle.clear();
        if (m_conn) {
            PQfinish(m_conn);
        }
    }
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    StatementBackend* prepare(std::string_view sql) override {
        reconnectIfLost();
        std::string key(sql);
        // A kept statement of the same SQL is reused; otherwise a new one is made, which release
        // later files in m_idle.
        if (PgStatement* kept = m_idle.take(key)) {
            return kept;
        }
        // Each distinct SQL gets its name once, from the map's size: the first becomes "s1". The
        // name outlives reconnects; m_prepared tells whether the current session knows it.
        auto& name = m_names[key];
        if (name.empty()) {
            name = "s" + std::to_string(m_names.size());
        }
        return new PgStatement(*this, std::move(key), name);
    }

    void giveBack(const std::string& sql, PgStatement* stmt) { m_idle.keep(sql, stmt); }

    PGresult* execute(PgStatement& stmt) {
        reconnectIfLost();
        // Prepared lazily, on first execution in this session; parameters bound as blobs then are
        // typed bytea, the rest 0, leaving the type to the server.
        if (!m_prepared.contains(stmt.m_name)) {
            const TranslatedSql translated = translateParameters(stmt.m_sql);
            std::vector<Oid> types(size_t(translated.parameters), 0);
            for (size_t i = 0; i < types.size() && i < stmt.m_blobs.size(); ++i) {
                types[i] = stmt.m_blobs[i] ? kByteaOid : 0;
            }
            PGresult* prepared = PQprepare(m_conn, stmt.m_name.c_str(), translated.text.c_str(),
                                           int(types.size()), types.data());
            if (PQresultStatus(prepared) != PGRES_COMMAND_OK) {
                const std::string what = "prepare " + stmt.m_sql.substr(0, 60);
                failPostgresql(m_conn, prepared, what);
            }
            PQclear(prepared);
            m_prepared.insert(stmt.m_name);
            m_parameterCounts[stmt.m_name] = translated.parameters;
        }
        // The count comes from the prepare: values bound past it are not sent, and missing ones go
        // as NULL.
        const int count = m_parameterCounts[stmt.m_name];
        std::vector<const char*> values(size_t(count), nullptr);
        std::vector<int> lengths(size_t(count), 0);
        std::vector<int> formats(size_t(count), 0);
        for (size_t i = 0; i < size_t(count) && i < stmt.m_values.size(); ++i) {
            if (const auto& value = stmt.m_values[i]) {
                values[i] = value->c_str();
                lengths[i] = int(value->size());
                formats[i] = stmt.m_blobs[i] ? 1 : 0;
            }
        }
        // The final 0 asks for text results, which integer and real parse.
        PGresult* result = PQexecPrepared(m_conn, stmt.m_name.c_str(), count, values.data(),
                                          lengths.data(), formats.data(), 0);
        const ExecStatusType status = PQresultStatus(result);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            const std::string what = stmt.m_sql.substr(0, 60);
            failPostgresql(m_conn, result, what);
        }
        const char* affected = PQcmdTuples(result);
        // A command without a row count gives an empty string, read as 0.
        m_changes = affected && *affected ? std::atoll(affected) : 0;
        return result;
    }

    // For SQL without parameters; PQexec accepts several statements separated by semicolons, which
    // the migration scripts rely on.
    void exec(const char* sql) override {
        reconnectIfLost();
        PGresult* result = PQexec(m_conn, sql);
        const ExecStatusType status = PQresultStatus(result);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            failPostgresql(m_conn, result, std::string_view(sql).substr(0, 60));
        }
        PQclear(result);
    }

    int64_t changes() override { return m_changes; }

    // The lock lasts until COMMIT or ROLLBACK. When taking it fails, the open transaction is
    // rolled back before the error goes on, so the connection is not left inside it.
    void beginWrite() override {
        exec("BEGIN");
        try {
            exec(kWriteLockSql);
        } catch (const DbError&) {
            try {
                exec("ROLLBACK");
            } catch (const DbError&) {
                // The connection is gone; so is the transaction.
            }
            throw;
        }
    }

    // PostgreSQL has nothing to do here.
    void checkpoint() override {}

    bool hasTable(const char* name) override {
        // Goes through Statement, so this query is prepared and cached like any other.
        Statement query(prepare("SELECT 1 FROM pg_catalog.pg_tables WHERE schemaname = "
                                "current_schema() AND tablename = ?1"));
        query.bind(1, name);
        return query.next();
    }

    // Whole-word rewrites with regexes compiled once: INTEGER becomes BIGINT, REAL DOUBLE
    // PRECISION, and ") WITHOUT ROWID" a plain ")".
    [[nodiscard]] std::string schemaSql(const char* portable) const override {
        static const std::regex integer("\\bINTEGER\\b");
        static const std::regex blob("\\bBLOB\\b");
        static const std::regex real("\\bREAL\\b");
        static const std::regex withoutRowid("\\)\\s*WITHOUT ROWID");
        std::string sql = std::regex_replace(portable, integer, "BIGINT");
        sql = std::regex_replace(sql, blob, "BYTEA");
        sql = std::regex_replace(sql, real, "DOUBLE PRECISION");
        return std::regex_replace(sql, withoutRowid, ")");
    }

private:
    // A connection the server lost (PostgreSQL restarted, a network cut) is opened again on the
    // next use; its prepared statements went with it.
    void reconnectIfLost() {
        // A connection the server ended while it sat idle (PostgreSQL restarted) shows only
        // once read: its socket is readable though no answer is awaited. Outside a
        // transaction nothing is lost by opening it again before the next statement.
        if (PQstatus(m_conn) == CONNECTION_OK && PQtransactionStatus(m_conn) == PQTRANS_IDLE) {
            // A zero-timeout poll; up to two reads let libpq notice a termination the server sent,
            // turning the status bad so the reset below runs.
            pollfd socket{PQsocket(m_conn), POLLIN, 0};
            for (int reads = 0; reads < 2 && ::poll(&socket, 1, 0) > 0; ++reads) {
                if (!PQconsumeInput(m_conn)) {
                    break;
                }
            }
        }
        if (PQstatus(m_conn) == CONNECTION_OK) {
            return;
        }
        // PQreset opens a new session with the same parameters; named statements died with the old
        // one, so m_prepared is emptied while m_names keeps its names.
        PQreset(m_conn);
        m_prepared.clear();
        if (PQstatus(m_conn) != CONNECTION_OK) {
            failPostgresql(m_conn, nullptr, "reconnect to PostgreSQL");
        }
        // The client encoding is set again for the new session.
        PQsetClientEncoding(m_conn, "UTF8");
    }

    PGconn* m_conn;
    int64_t m_changes = 0;
    // SQL text to statement name, names prepared in the current session, and each name's parameter
    // count.
    std::unordered_map<std::string, std::string> m_names;
    std::unordered_set<std::string> m_prepared;
    std::unordered_map<std::string, int> m_parameterCounts;
    StatementCache<PgStatement> m_idle;
};

// Executes on the first call only; afterwards m_row walks the held result and stays at its end
// once past the last row, so later calls keep returning false.
bool PgStatement::next() {
    if (!m_executed) {
        m_result = m_connection.execute(*this);
        m_executed = true;
        m_row = -1;
    }
    if (m_row + 1 >= PQntuples(m_result)) {
        m_row = PQntuples(m_result);
        return false;
    }
    ++m_row;
    return true;
}

// Bound values are dropped too, so the next user of this SQL starts with none.
void PgStatement::release() {
    reset();
    m_values.clear();
    m_blobs.clear();
    m_connection.giveBack(m_sql, this);
}

} // namespace

// Throws an Unavailable DbError when the connection cannot be opened.
std::unique_ptr<ConnectionBackend> openPostgresql(const std::string& url) {
    return std::make_unique<PgConnection>(url);
}

} // namespace sorvel::server
