#pragma once

#include "context.h"
#include "translation/engine.h"
#include "translation/translation_queue.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace sorvel::server {

// Translates articles into Portuguese with a small pool of workers, beside the converter. The
// state of each article's translation lives in the database ("none", "queued", "translating",
// "ready", "error", "same_language"), so a restart finds and queues again what was cut short.
// A result is kept only if the article still has the conversion it was made from.
class TranslationService : public TranslationQueue {
public:
    explicit TranslationService(ServerContext& ctx);
    ~TranslationService() override;
    TranslationService(const TranslationService&) = delete;
    TranslationService& operator=(const TranslationService&) = delete;

    void start();
    void stop();

    [[nodiscard]] bool configured() const override { return m_engine != nullptr; }
    [[nodiscard]] const std::string& engineName() const { return m_engineName; }
    void enqueue(const std::string& accountId, const std::string& articleId) override;
    void cancel(const std::string& articleId) override;

private:
    struct Job {
        std::string accountId;
        std::string articleId;
    };

    void work();
    void translate(const Job& job);

    ServerContext& m_ctx;
    std::string m_engineName;
    std::unique_ptr<TranslationEngine> m_engine;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_queue;
    std::set<std::string> m_waiting;
    bool m_stopping = false;
    std::vector<std::thread> m_workers;
};

// POST /articles/{id}/translation: queues a translation of a converted article and answers the
// article. 409 "article_not_converted", 503 "translation_not_configured", 429
// "translation_user_limit" when the account's monthly characters are used up, 503
// "translation_paused" when the server's are.
[[nodiscard]] std::string requestTranslation(ServerContext& ctx, const std::string& accountId,
                                             const std::string& articleId);

// Back to "none" without a file, as after a reconversion.
void resetTranslation(ServerContext& ctx, const std::string& accountId,
                      const std::string& articleId);

} // namespace sorvel::server
