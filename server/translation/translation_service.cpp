/*
 * Runs article translations on worker threads and keeps each article's translation state as a JSON
 * object in the articles table's translation column. requestTranslation checks quotas, stores
 * "queued" and hands the article to enqueue. A worker pops the job and claims it by moving
 * "queued" to "translating". It then translates into a temporary file and ends through a
 * transactional finish step, which keeps the result only if the conversion time and the
 * "translating" state are unchanged. resetTranslation interacts with running jobs only through
 * that database state, and start turns interrupted "translating" rows back into queued jobs.
 */
#include "translation/translation_service.h"

#include "articles.h"
#include "crypto.h"
#include "log.h"
#include "text_util.h"
#include "translation/translation_document.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace sorvel::server {

namespace fs = std::filesystem;

namespace {

// Builds the JSON stored in the translation column; an absent error or time becomes null.
std::string translationInfo(const std::string& status, const std::optional<std::string>& error,
                            std::optional<int64_t> translatedAt) {
    Json json = Json::object();
    json["status"] = status;
    json["error"] = error ? Json(*error) : Json(nullptr);
    json["translated_at"] = translatedAt ? Json(*translatedAt) : Json(nullptr);
    return json.dump();
}

// Why a translation failed, in the account's language.
std::string translationErrorSentence(const std::string& code, const std::string& locale) {
    struct Sentence {
        const char* code;
        const char* en;
        const char* pt;
    };
    static const Sentence sentences[] = {
        {"translation_quota_exceeded", "Translation quota reached — try again next month",
         "Limite do serviço de tradução atingido — tente no próximo mês"},
        {"translation_user_limit", "You have reached your monthly translation limit",
         "Você atingiu seu limite mensal de tradução"},
        {"translation_paused",
         "Translations are temporarily paused due to global limits — try again later",
         "Traduções pausadas temporariamente por limite global — tente novamente mais tarde"},
        {"translation_article_too_large", "This article is too large to be translated",
         "Este artigo é longo demais para ser traduzido"},
        {"translation_auth_failed", "DeepL key invalid on the server",
         "Chave do DeepL inválida no servidor"},
        {"translation_not_configured", "Translation is not configured on the server",
         "Tradução não configurada no servidor"},
        {"translation_unavailable", "Translation service unavailable — try again later",
         "Serviço de tradução indisponível — tente de novo mais tarde"},
    };
    // Any locale other than "en" gets Portuguese.
    const bool en = locale == "en";
    for (const Sentence& sentence : sentences) {
        if (code == sentence.code) {
            return en ? sentence.en : sentence.pt;
        }
    }
    // An unknown code falls back to the last entry, the generic "unavailable" sentence.
    const Sentence& fallback = sentences[std::size(sentences) - 1];
    return en ? fallback.en : fallback.pt;
}

struct TranslationUsage {
    int64_t account = 0;
    int64_t server = 0;
};

// Characters translated this month by the account and by the whole server.
TranslationUsage translationUsage(ServerContext& ctx, const std::string& accountId) {
    // An account whose stored month is not the current one matches no row and counts as 0, so
    // usage starts over each month without a reset step. A month with no server row also counts as
    // 0.
    const std::string month = currentMonth();
    TranslationUsage usage;
    auto account = ctx.db.prepare(
        "SELECT translation_used_chars FROM accounts WHERE id = ?1 AND translation_month = ?2");
    account.with(accountId, month);
    if (account.next()) {
        usage.account = account.integer(0);
    }
    auto server = ctx.db.prepare("SELECT chars FROM translation_usage WHERE month = ?1");
    server.with(month);
    if (server.next()) {
        usage.server = server.integer(0);
    }
    return usage;
}

void chargeTranslation(ServerContext& ctx, const std::string& accountId, int64_t characters) {
    const std::string month = currentMonth();
    // When the stored month differs from the current one, the counter restarts at `characters`
    // instead of adding. For example, 5000 used in an earlier month plus 1200 now stores 1200.
    ctx.db
        .prepare("UPDATE accounts SET translation_used_chars = CASE WHEN translation_month = ?1 "
                 "THEN translation_used_chars + ?2 ELSE ?2 END, translation_month = ?1 "
                 "WHERE id = ?3")
        .with(month, characters, accountId)
        .run();
    // The first charge of a month inserts the row; later ones add to it.
    ctx.db
        .prepare("INSERT INTO translation_usage (month, chars) VALUES (?1, ?2) "
                 "ON CONFLICT (month) DO UPDATE SET chars = translation_usage.chars + ?2")
        .with(month, characters)
        .run();
}

// The state sits inside a JSON column; a NULL column yields NULL here and matches none of the
// state comparisons.
const char* const kTranslationStatusSql = "json_extract(translation, '$.status')";

} // namespace

TranslationService::TranslationService(ServerContext& ctx) : m_ctx(ctx) {
    // m_engine can stay null; configured() reports that, and start then launches no workers.
    m_engine = makeTranslationEngine(ctx.settings.translation, ctx.options.dev, m_engineName);
}

TranslationService::~TranslationService() {
    // Workers use m_ctx and this object, so they are joined before the members are destroyed.
    stop();
}

void TranslationService::start() {
    // A translation cut short by a stop starts again.
    m_ctx.db
        .prepare(std::string("UPDATE articles SET translation = ?1 WHERE ") +
                 kTranslationStatusSql + " = 'translating'")
        .with(translationInfo("queued", std::nullopt, std::nullopt))
        .run();
    // All rows are read before anything is enqueued, oldest article first, so queue order follows
    // creation order.
    auto pending = m_ctx.db.prepare(std::string("SELECT account_id, id FROM articles WHERE ") +
                                    kTranslationStatusSql + " = 'queued' ORDER BY created_at");
    std::vector<Job> jobs;
    while (pending.next()) {
        jobs.push_back({pending.text(0), pending.text(1)});
    }
    for (const Job& job : jobs) {
        // Articles are queued even without an engine; with no workers they stay waiting in memory
        // and "queued" in the database.
        enqueue(job.accountId, job.articleId);
    }
    logLine("translation: " + m_engineName);
    if (!m_engine) {
        return;
    }
    // The worker count is clamped to 0 to 4 when settings load; 0 leaves the queue unserved.
    for (int64_t i = 0; i < m_ctx.settings.translation.workers; ++i) {
        m_workers.emplace_back([this] { work(); });
    }
}

void TranslationService::stop() {
    {
        std::lock_guard lock(m_mutex);
        // A second call, such as the destructor's after an explicit stop, returns here without
        // joining again.
        if (m_stopping) {
            return;
        }
        m_stopping = true;
    }
    // Wakes every idle worker so it sees m_stopping and returns; running jobs notice through the
    // stop callback between engine calls.
    m_wake.notify_all();
    for (std::thread& worker : m_workers) {
        worker.join();
    }
    m_workers.clear();
}

void TranslationService::enqueue(const std::string& accountId, const std::string& articleId) {
    {
        std::lock_guard lock(m_mutex);
        // m_waiting mirrors the ids in m_queue, so an article already waiting is not added twice.
        // A running article is no longer in it and can be queued again; the claim in translate
        // then decides whether that second job does anything.
        if (!m_waiting.insert(articleId).second) {
            return;
        }
        m_queue.push_back({accountId, articleId});
    }
    m_wake.notify_one();
}

void TranslationService::cancel(const std::string& articleId) {
    std::lock_guard lock(m_mutex);
    // Only a waiting job is removed. A running job continues, and finish drops its result once the
    // translation column has been reset.
    if (m_waiting.erase(articleId)) {
        std::erase_if(m_queue, [&articleId](const Job& job) { return job.articleId == articleId; });
    }
}

void TranslationService::work() {
    while (true) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            // On stop, a worker returns even when jobs remain; they stay "queued" in the database
            // for the next start.
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_stopping) {
                return;
            }
            job = m_queue.front();
            m_queue.pop_front();
            // Erased when the job is popped rather than when it ends, so a request arriving during
            // the run is accepted.
            m_waiting.erase(job.articleId);
        }
        try {
            translate(job);
        } catch (const std::exception& error) {
            logLine(std::string("translation failed unexpectedly: ") + error.what());
        }
    }
}

void TranslationService::translate(const Job& job) {
    // Claims the job. Only a row still "queued" moves to "translating", so a job whose article was
    // reset, deleted or already taken changes nothing.
    m_ctx.db
        .prepare(std::string("UPDATE articles SET translation = ?1 WHERE id = ?2 AND "
                             "account_id = ?3 AND ") +
                 kTranslationStatusSql + " = 'queued'")
        .with(translationInfo("translating", std::nullopt, std::nullopt), job.articleId,
              job.accountId)
        .run();
    if (m_ctx.db.changes() == 0) {
        return; // deleted, reconverted or handled meanwhile
    }
    std::optional<int64_t> convertedAt;
    // Replaced by the account's locale from the query below; it chooses the language of error
    // sentences.
    std::string locale = "pt";
    std::string articleStatus;
    {
        auto row = m_ctx.db.prepare(
            "SELECT a.status, a.converted_at, c.locale FROM articles a JOIN accounts c ON "
            "c.id = a.account_id WHERE a.id = ?1 AND a.account_id = ?2");
        row.with(job.articleId, job.accountId);
        if (!row.next()) {
            return;
        }
        articleStatus = row.text(0);
        // Kept for the check in finish: a reconversion changes converted_at, and a result made
        // from the old text is then discarded.
        convertedAt = row.optionalInteger(1);
        locale = row.text(2);
    }
    const fs::path dir = m_ctx.articleDir(job.accountId, job.articleId);
    // The random suffix gives each job its own temporary file in the article folder; finish either
    // renames it or removes it.
    const fs::path temp = dir / ("translation.json.tmp-" + randomToken(6));
    // Ends the job with a state; "ready" moves the new file in, only if the article still has
    // the conversion that was translated and nobody reset the translation meanwhile.
    auto finish = [&](const std::string& status, const std::string& errorCode, int64_t characters) {
        Database::Transaction tx(m_ctx.db);
        auto row = m_ctx.db.prepare(std::string("SELECT converted_at, ") + kTranslationStatusSql +
                                    ", json_extract(translation, '$.translated_at') FROM "
                                    "articles WHERE id = ?1 AND account_id = ?2");
        row.with(job.articleId, job.accountId);
        std::error_code ignored;
        // The row must still exist, carry the same conversion time and still be "translating".
        // Otherwise the article was reset or reconverted, and the temporary file is discarded
        // without touching the row.
        if (!row.next() || row.optionalInteger(0) != convertedAt ||
            row.optionalText(1) != std::optional<std::string>("translating")) {
            fs::remove(temp, ignored);
            return;
        }
        std::optional<std::string> error;
        std::optional<int64_t> stamp;
        if (status == "ready") {
            // translated_at always grows. With a previous stamp of 1000 and a clock reading 1000
            // or less, it becomes 1001.
            stamp = std::max(nowMs(), row.optionalInteger(2).value_or(0) + 1);
            fs::rename(temp, dir / "translation.json");
            // Charged in the same transaction as the state change and only for a kept result; jobs
            // that end in failure cost nothing.
            chargeTranslation(m_ctx, job.accountId, characters);
        } else {
            // Any end other than "ready" removes an earlier translation file, so no file is left
            // behind without a "ready" state.
            fs::remove(dir / "translation.json", ignored);
            if (status == "error") {
                error = translationErrorSentence(errorCode, locale);
            }
        }
        m_ctx.db.prepare("UPDATE articles SET translation = ?1 WHERE id = ?2 AND account_id = ?3")
            .with(translationInfo(status, error, stamp), job.articleId, job.accountId)
            .run();
        if (status == "ready") {
            // Recounts the article's stored bytes now that the new file is in place.
            updateStoredBytes(m_ctx, job.accountId, job.articleId);
        }
        tx.commit();
    };
    // Anything unexpected still ends the job, so that it never stays "translating".
    const auto started = std::chrono::steady_clock::now();
    try {
        // The article is no longer converted, so the translation returns to "none".
        if (articleStatus != "ready") {
            finish("none", {}, 0);
            return;
        }
        const auto text = readFile(dir / "content.json");
        // A missing file and unparsable JSON both end with the generic error.
        const Json content = text ? Json::parse(*text, nullptr, false) : Json();
        if (!content.is_object()) {
            finish("error", "translation_unavailable", 0);
            return;
        }
        const std::string language = articleLanguage(content);
        // The article is already in the target language: no file is written and nothing is
        // charged.
        if (language == "pt") {
            finish("same_language", {}, 0);
            return;
        }
        const TranslationPlan plan = planTranslation(content, convertedAt, language);
        const TranslationSettings& settings = m_ctx.settings.translation;
        // Limits are checked in this order: the article's own size, the account's monthly quota
        // including this article, and then the server budget. A budget of 0 or below means no
        // server limit.
        if (plan.characters > settings.maxChars) {
            finish("error", "translation_article_too_large", 0);
            return;
        }
        const TranslationUsage usage = translationUsage(m_ctx, job.accountId);
        if (usage.account + plan.characters > m_ctx.settings.translationQuotaChars) {
            finish("error", "translation_user_limit", 0);
            return;
        }
        if (settings.monthlyBudgetChars > 0 &&
            usage.server + plan.characters > settings.monthlyBudgetChars) {
            finish("error", "translation_paused", 0);
            return;
        }
        // An unidentified language is the empty string and is logged as "unknown" when the engine
        // refuses it.
        if (!m_engine->reads(language)) {
            logLine("translation: " + m_engineName + " cannot read the article's language (" +
                    (language.empty() ? std::string("unknown") : language) + ")");
            finish("error", "translation_unavailable", 0);
            return;
        }
        std::string document;
        try {
            // The deadline counts from the job's start, so reading and planning use part of the
            // timeout; the double duration keeps fractional seconds.
            const auto deadline =
                started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(settings.jobTimeoutSeconds));
            document = translateArticle(plan, *m_engine, deadline, [this] {
                std::lock_guard lock(m_mutex);
                return m_stopping;
            });
        } catch (const TranslationFailure& failure) {
            {
                std::lock_guard lock(m_mutex);
                if (m_stopping) {
                    return; // left "translating": the next start queues it again
                }
            }
            logLine("translation of an article failed: " + failure.code());
            finish("error", failure.code(), 0);
            return;
        }
        try {
            // Written under the temporary name first; finish moves it over translation.json only
            // if the result is kept.
            writeFileAtomically(temp, document);
        } catch (const std::exception&) {
            logLine("translation: cannot write translation.json");
            finish("error", "translation_unavailable", 0);
            return;
        }
        // The charge is the plan's character count, whatever the engine returned.
        finish("ready", {}, plan.characters);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                .count();
        logLine("translated an article (" + std::to_string(plan.characters) + " characters, " +
                m_engineName + ") in " + std::to_string(int(ms)) + " ms");
    } catch (const std::exception& error) {
        logLine(std::string("translation failed unexpectedly: ") + error.what());
        finish("error", "translation_unavailable", 0);
    }
}

std::string requestTranslation(ServerContext& ctx, const std::string& accountId,
                               const std::string& articleId) {
    {
        // One transaction covers the checks and the "queued" write, so the state that was read is
        // the state that gets replaced.
        Database::Transaction tx(ctx.db);
        auto row = ctx.db.prepare(std::string("SELECT status, ") + kTranslationStatusSql +
                                  " FROM articles WHERE id = ?1 AND account_id = ?2");
        row.with(articleId, accountId);
        if (!row.next()) {
            fail(404, "article_not_found");
        }
        if (row.text(0) != "ready") {
            fail(409, "article_not_converted");
        }
        const std::string status = row.optionalText(1).value_or("none");
        // These states answer with the current article without queueing again. "ready" counts only
        // while its file exists; "ready" without a file, "error" and "none" start a new
        // translation.
        const bool done = status == "queued" || status == "translating" ||
                          status == "same_language" ||
                          (status == "ready" &&
                           fs::exists(ctx.articleDir(accountId, articleId) / "translation.json"));
        if (done) {
            return requireArticleJson(ctx, accountId, articleId);
        }
        if (!ctx.translations || !ctx.translations->configured()) {
            fail(503, "translation_not_configured");
        }
        const TranslationUsage usage = translationUsage(ctx, accountId);
        // Here any usage below the quota lets the request through; the worker later checks usage
        // plus the article's actual size.
        if (usage.account >= ctx.settings.translationQuotaChars) {
            fail(429, "translation_user_limit");
        }
        const int64_t budget = ctx.settings.translation.monthlyBudgetChars;
        if (budget > 0 && usage.server >= budget) {
            fail(503, "translation_paused");
        }
        ctx.db.prepare("UPDATE articles SET translation = ?1 WHERE id = ?2 AND account_id = ?3")
            .with(translationInfo("queued", std::nullopt, std::nullopt), articleId, accountId)
            .run();
        tx.commit();
    }
    // Enqueued after the commit, so the worker's claim finds the stored "queued" state.
    ctx.translations->enqueue(accountId, articleId);
    return requireArticleJson(ctx, accountId, articleId);
}

void resetTranslation(ServerContext& ctx, const std::string& accountId,
                      const std::string& articleId) {
    if (ctx.translations) {
        // Removes a waiting job first; a running one is discarded by finish once the column below
        // is NULL.
        ctx.translations->cancel(articleId);
    }
    ctx.db.prepare("UPDATE articles SET translation = NULL WHERE id = ?1 AND account_id = ?2")
        .with(articleId, accountId)
        .run();
    std::error_code ignored;
    // A missing file is ignored through the error code.
    fs::remove(ctx.articleDir(accountId, articleId) / "translation.json", ignored);
}

} // namespace sorvel::server
