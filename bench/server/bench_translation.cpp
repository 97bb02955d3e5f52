// Speed of the server's translation on an 18-page article (flexmix-intro.pdf).
//
//   build/default/bench/bench_translation [--rounds N] [--no-apertium]
//
// 1. The server's own work with an engine that answers at once: language check, sentences,
//    alignment and the written translation.json. Baseline: reading content.json and writing it
//    back (parse, dump, atomic write), measured in the same run. Target: under 200 ms.
// 2. With Apertium (when installed): characters per second through the server's Apertium
//    engine (long-lived chain fed sentence by sentence) beside Apertium's own throughput on the
//    same sentences run directly as `apertium -u eng-spa | apertium -u es-pt_BR`, one sentence
//    per line, in the same run. Target: at least 0.8 of Apertium's own.
#include "config.h"
#include "conversion/converter.h"
#include "translation/apertium.h"
#include "translation/translation_document.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace {

using namespace sorvel::server;

// Stands in for a translator that answers at once, so the timed rounds measure only the server's
// own work around the engine.
class InstantEngine : public TranslationEngine {
public:
    [[nodiscard]] size_t maxTexts() const override { return 50; }
    [[nodiscard]] size_t maxBytes() const override { return 100 * 1024; }
    [[nodiscard]] bool reads(const std::string&) const override { return true; }
    std::vector<std::string> translate(const std::vector<std::string>& texts,
                                       const std::string&) override {
        std::vector<std::string> out;
        out.reserve(texts.size());
        for (const std::string& text : texts) {
            // Each answer is its input behind a prefix of four characters, two of them outside
            // ASCII, so every translation differs from its source and carries multi-byte UTF-8.
            out.push_back("ção " + text);
        }
        return out;
    }
};

// Takes the values by copy, so sorting leaves the caller's order alone; an even count gives the
// upper middle (four values give index 2), and an empty list gives 0.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Converts the timer's nanoseconds to milliseconds: 2,500,000 ns gives 2.5 ms.
double msSince(const QElapsedTimer& timer) {
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Under the default action, a write to the Apertium pipe after it has closed would end this
    // process with SIGPIPE; ignored, the write fails instead.
    std::signal(SIGPIPE, SIG_IGN);
    const QStringList args = app.arguments();
    int rounds = 15;
    // Index 0 is the program itself, hence `> 0`; a missing or non-numeric value reads as 0 and
    // becomes one round.
    if (const qsizetype at = args.indexOf(QStringLiteral("--rounds")); at > 0) {
        rounds = std::max(1, args.value(at + 1).toInt());
    }
    const bool withApertium = !args.contains(QStringLiteral("--no-apertium"));

    QTemporaryDir dir;
    const std::filesystem::path out = dir.path().toStdString();
    const std::string pdf = SORVEL_SHARED_TESTDATA "/pdfs/flexmix-intro.pdf";
    // Writes content.json into the temporary folder; every later read comes from there.
    const ConversionOutcome outcome = convertPdf(pdf, out);
    if (!outcome.error.empty()) {
        std::fprintf(stderr, "conversion failed: %s\n", outcome.error.c_str());
        return 1;
    }
    const std::string contentText = readFile(out / "content.json").value_or("");
    std::printf("flexmix-intro.pdf: %d pages, %d blocks, content.json %zu bytes\n", outcome.pages,
                outcome.blocks, contentText.size());

    // 1. The server's own work.
    std::vector<double> baseline;
    std::vector<double> own;
    std::vector<double> languageMs;
    int64_t characters = 0;
    size_t sentences = 0;
    InstantEngine instant;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        {
            const Json content = Json::parse(readFile(out / "content.json").value_or(""));
            writeFileAtomically(out / "copy.json", content.dump());
        }
        baseline.push_back(msSince(timer));

        // The language time includes reading and parsing content.json again, not only the check
        // itself.
        timer.restart();
        const Json content = Json::parse(readFile(out / "content.json").value_or(""));
        const std::string language = articleLanguage(content);
        languageMs.push_back(msSince(timer));
        const TranslationPlan plan = planTranslation(content, 1, language);
        // The engine gets a deadline one minute from now.
        const std::string document = translateArticle(
            plan, instant, std::chrono::steady_clock::now() + std::chrono::minutes(1));
        writeFileAtomically(out / "translation.json", document);
        own.push_back(msSince(timer));
        // Overwritten each round, so the printed counts are those of the last round; sentences is
        // reset before summing.
        characters = plan.characters;
        sentences = 0;
        for (const auto& block : plan.blocks) {
            sentences += block.sentences.size();
        }
    }
    const double ownMs = median(own);
    const double baseMs = median(baseline);
    std::printf("\nserver's own work (engine answering at once), median of %d rounds:\n", rounds);
    std::printf("  %zu sentences, %lld characters, language %s\n", sentences,
                static_cast<long long>(characters),
                articleLanguage(Json::parse(contentText)).c_str());
    std::printf("  baseline (read, parse, dump, write content.json): %8.2f ms\n", baseMs);
    std::printf("  language check                                  : %8.2f ms\n",
                median(languageMs));
    std::printf("  language, sentences, alignment, translation.json: %8.2f ms = %.2fx baseline "
                "(target < 200 ms: %s)\n",
                ownMs, ownMs / baseMs, ownMs < 200 ? "met" : "MISSED");

    // With --no-apertium, only the first part runs.
    if (!withApertium) {
        return 0;
    }
    TranslationSettings settings;
    if (!apertiumInstalled(settings)) {
        std::printf("\nApertium is not installed; its part is skipped.\n");
        return 0;
    }
    const Json content = Json::parse(contentText);
    const TranslationPlan plan = planTranslation(content, 1, articleLanguage(content));
    std::vector<std::string> texts;
    int64_t bytes = 0;
    for (const auto& block : plan.blocks) {
        for (const SentenceSpan& span : block.sentences) {
            // Spans are UTF-16 offsets into the block's text, start inclusive and end exclusive;
            // each sentence is cut there and sent as UTF-8, so bytes can exceed characters.
            texts.push_back(toUtf8(std::u16string_view(block.text)
                                       .substr(size_t(span.start), size_t(span.end - span.start))));
            bytes += int64_t(texts.back().size());
        }
    }
    // The title's size, when there is one, is taken out of the plan's character count before rates
    // are computed.
    const double chars = double(plan.characters - (plan.title ? int64_t(plan.title->size()) : 0));

    // Apertium run directly over the same sentences, one per line.
    QByteArray input;
    for (const std::string& text : texts) {
        input += QByteArray::fromStdString(text) + '\n';
    }
    // The timer starts once the shell has started, so it covers the pipeline's own start-up, the
    // whole input and the wait for its end, up to ten minutes.
    auto direct = [&input] {
        QProcess process;
        process.start(
            QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), QStringLiteral("apertium -u eng-spa | apertium -u es-pt_BR")});
        process.waitForStarted();
        QElapsedTimer timer;
        timer.start();
        process.write(input);
        process.closeWriteChannel();
        process.waitForFinished(600000);
        return msSince(timer);
    };
    // Feeds the sentences in batches of the engine's maxTexts: 120 sentences with a limit of 50 go
    // as 0–49, 50–99 and 100–119. The answers are discarded.
    auto server = [&texts](ApertiumEngine& engine) {
        QElapsedTimer timer;
        timer.start();
        for (size_t from = 0; from < texts.size(); from += engine.maxTexts()) {
            const std::vector<std::string> batch(
                texts.begin() + long(from),
                texts.begin() + long(std::min(texts.size(), from + engine.maxTexts())));
            (void)engine.translate(batch, "en");
        }
        return msSince(timer);
    };
    // Apertium rounds are capped at three however many rounds are asked for.
    const int apertiumRounds = std::min(rounds, 3);
    std::vector<double> directMs;
    std::vector<double> coldMs;
    std::vector<double> warmMs;
    for (int round = 0; round < apertiumRounds; ++round) {
        directMs.push_back(direct());
        // A fresh engine each round, so the first pass includes starting its chain and the second
        // reuses the running one.
        ApertiumEngine engine(settings.apertiumModesDir);
        coldMs.push_back(server(engine)); // starts the chain
        warmMs.push_back(server(engine));
    }
    // Characters per second: 60,000 characters in a median of 1,500 ms give 40,000 chars/s.
    const double directRate = chars / (median(directMs) / 1000);
    const double coldRate = chars / (median(coldMs) / 1000);
    const double warmRate = chars / (median(warmMs) / 1000);
    std::printf("\nApertium, %zu sentences, %.0f characters (%lld bytes), median of %d rounds:\n",
                texts.size(), chars, static_cast<long long>(bytes), apertiumRounds);
    std::printf("  Apertium run directly           : %8.0f ms, %8.0f chars/s (baseline)\n",
                median(directMs), directRate);
    std::printf("  server engine, chain starting   : %8.0f ms, %8.0f chars/s = %.2fx\n",
                median(coldMs), coldRate, coldRate / directRate);
    // Only the pass with the chain already running is held to the 0.8 target.
    std::printf("  server engine, chain running    : %8.0f ms, %8.0f chars/s = %.2fx (target >= "
                "0.8x: %s)\n",
                median(warmMs), warmRate, warmRate / directRate,
                warmRate / directRate >= 0.8 ? "met" : "MISSED");
    return 0;
}
