#include "conversion/metadata.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>
#include <regex>

namespace sorvel::server {

namespace {

// Lower case with the accents of Latin letters dropped, for keyword matching.
std::string folded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : toUtf32(text)) {
        if (c >= U'A' && c <= U'Z') {
            c = c - U'A' + U'a';
        } else if (c >= 0xC0 && c <= 0xFF) {
            static const char* const map = "aaaaaaaceeeeiiiidnooooo ouuuuyts"
                                           "aaaaaaaceeeeiiiidnooooo ouuuuyty";
            const char m = map[c - 0xC0];
            c = m == ' ' ? U' ' : char32_t(m);
        } else if (c >= 0x80) {
            c = U' ';
        }
        out.push_back(char(c));
    }
    return out;
}

bool meaningfulTitle(const std::string& title) {
    const std::string t = toLowerAscii(trim(title));
    if (utf8Length(t) < 5 || utf8Length(t) > 400) {
        return false;
    }
    int letters = 0;
    for (char c : t) {
        letters += (c >= 'a' && c <= 'z') ? 1 : 0;
    }
    if (letters < 4) {
        return false;
    }
    for (const char* bad : {".dvi", ".tex", ".doc", ".pdf", ".rtf", ".odt", "microsoft word",
                            "untitled", "sem título", "document", "slide", "powerpoint"}) {
        if (t.find(bad) != std::string::npos) {
            return false;
        }
    }
    // A file name rather than a title: no spaces but underscores.
    return t.find(' ') != std::string::npos || t.find('_') == std::string::npos;
}

std::string titleCase(const std::string& word) {
    bool upper = true;
    for (char c : word) {
        if (c >= 'a' && c <= 'z') {
            upper = false;
        }
    }
    if (!upper || word.size() < 2) {
        return word;
    }
    std::string out = word;
    for (size_t i = 1; i < out.size(); ++i) {
        if (out[i] >= 'A' && out[i] <= 'Z' && out[i - 1] != '-' && out[i - 1] != '\'') {
            out[i] = char(out[i] - 'A' + 'a');
        }
    }
    return out;
}

bool isParticle(const std::string& word) {
    static const char* const particles[] = {"de",  "da", "do", "dos", "das", "van", "von", "der",
                                            "den", "di", "la", "le",  "du",  "del", "e"};
    return std::find(std::begin(particles), std::end(particles), word) != std::end(particles);
}

// "Achim Zeileis" → {"given": "Achim", "family": "Zeileis"}; none when it does not look like a
// person's name.
std::optional<Json> personName(std::string name) {
    static const std::regex markers(R"([0-9*†‡§¶]+)");
    name = trim(std::regex_replace(name, markers, ""));
    std::vector<std::string> words;
    size_t start = 0;
    while (start < name.size()) {
        size_t end = name.find(' ', start);
        if (end == std::string::npos) {
            end = name.size();
        }
        if (end > start) {
            words.push_back(name.substr(start, end - start));
        }
        start = end + 1;
    }
    if (words.size() < 2 || words.size() > 5) {
        return std::nullopt;
    }
    for (std::string& word : words) {
        if (isParticle(word)) {
            continue;
        }
        if (!startsUpperOrDigit(word) || (word[0] >= '0' && word[0] <= '9')) {
            return std::nullopt;
        }
        for (char c : word) {
            const auto u = static_cast<unsigned char>(c);
            const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                            c == '-' || c == '\'' || u >= 0x80;
            if (!ok) {
                return std::nullopt;
            }
        }
        word = titleCase(word);
    }
    Json person = Json::object();
    std::string given;
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        if (!given.empty()) {
            given += ' ';
        }
        given += words[i];
    }
    person["family"] = words.back();
    person["given"] = given;
    return person;
}

bool affiliationLike(const std::string& text) {
    const std::string t = folded(text);
    for (const char* word :
         {"universit", "institut", "department", "departamento", "school", "faculdade",  "faculty",
          "laborat",   "college",  "center",     "centre",       "inc.",   "ltd",        "gmbh",
          "@",         "http",     "www.",       "street",       "road",   "abstract",   "resumo",
          "journal",   "volume",   "keywords",   "email",        "e-mail", "correspond", "version",
          "vers",      "modelo",   "template"}) {
        if (t.find(word) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::vector<Json> authorsFrom(const std::string& line) {
    static const std::regex separators(R"( and | e | & | AND |;)");
    const std::string text = std::regex_replace(line, separators, ",");
    std::vector<Json> people;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string part = trim(std::string_view(text).substr(start, end - start));
        if (!part.empty()) {
            auto person = personName(part);
            if (!person) {
                return {};
            }
            people.push_back(*person);
        }
        start = end + 1;
    }
    return people;
}

struct TopicRule {
    const char* topic;
    std::vector<const char*> phrases;
};

const std::vector<TopicRule>& topicRules() {
    static const std::vector<TopicRule> rules = {
        {"IA e aprendizado de máquina",
         {"machine learning", "deep learning", "neural network", "aprendizado de maquina",
          "aprendizagem de maquina", "redes neurais", "rede neural", "reinforcement learning",
          "supervised learning", "random forest", "gradient boosting", "support vector machine",
          "transformer model", "artificial intelligence", "inteligencia artificial"}},
        {"Detecção de anomalia",
         {"anomaly detection", "anomalies", "anomaly", "outlier detection", "novelty detection",
          "deteccao de anomalia", "anomalia", "anomalias", "fault detection"}},
        {"Manutenção preditiva",
         {"predictive maintenance", "remaining useful life", "prognostics", "condition monitoring",
          "manutencao preditiva", "vida util remanescente", "failure prediction",
          "maintenance scheduling", "fault diagnosis"}},
        {"Sensores virtuais",
         {"soft sensor", "soft sensors", "virtual sensor", "virtual sensors", "sensor virtual",
          "sensores virtuais", "inferential sensor"}},
        {"Linguagem natural",
         {"natural language", "language model", "text mining", "linguagem natural", "named entity",
          "sentiment analysis", "tokenization", "word embedding", "nlp"}},
        {"Peças e estoque",
         {"spare parts", "spare part", "inventory management", "inventory control",
          "pecas de reposicao", "gestao de estoque", "estoque", "stock level", "stockout"}},
        {"Dados sintéticos",
         {"synthetic data", "data augmentation", "dados sinteticos", "generative adversarial",
          "data generation", "simulated data", "synthetic dataset"}},
        {"IA explicável",
         {"explainable", "explainability", "interpretability", "interpretable machine",
          "shap values", "xai", "ia explicavel", "explicabilidade", "feature attribution"}},
        {"Visão computacional",
         {"computer vision", "image classification", "object detection", "image segmentation",
          "convolutional", "visao computacional", "image recognition", "visual inspection"}},
    };
    return rules;
}

size_t countPhrase(const std::string& text, const std::string& phrase) {
    size_t count = 0;
    size_t at = 0;
    while ((at = text.find(phrase, at)) != std::string::npos) {
        const bool startOk = at == 0 || !std::isalnum(static_cast<unsigned char>(text[at - 1]));
        const size_t end = at + phrase.size();
        const bool endOk =
            end >= text.size() || !std::isalnum(static_cast<unsigned char>(text[end]));
        if (startOk && endOk) {
            ++count;
        }
        at = end;
    }
    return count;
}

int currentYear() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    return utc.tm_year + 1900;
}

} // namespace

std::optional<std::string> findDoi(const std::string& text) {
    static const std::regex doi(R"(\b10\.[0-9]{4,9}/[-._;()/:A-Za-z0-9]+)");
    std::smatch match;
    if (!std::regex_search(text, match, doi)) {
        return std::nullopt;
    }
    std::string value = match.str();
    while (!value.empty() && std::string(".,;:)").find(value.back()) != std::string::npos) {
        if (value.back() == ')' && std::count(value.begin(), value.end(), '(') >=
                                       std::count(value.begin(), value.end(), ')')) {
            break;
        }
        value.pop_back();
    }
    return value;
}

std::vector<std::string> classifyTopics(const std::string& rawText) {
    const std::string text = folded(rawText);
    size_t words = 1;
    for (char c : text) {
        words += c == ' ' ? 1 : 0;
    }
    std::vector<std::pair<double, std::string>> scores;
    for (const TopicRule& rule : topicRules()) {
        size_t hits = 0;
        for (const char* phrase : rule.phrases) {
            hits += countPhrase(text, phrase);
        }
        const double perThousand = double(hits) * 1000.0 / double(words);
        // Clearly about it: mentioned again and again, not in passing.
        if (hits >= 5 && perThousand >= 1.0) {
            scores.emplace_back(perThousand, rule.topic);
        }
    }
    std::sort(scores.begin(), scores.end(), std::greater<>());
    std::vector<std::string> topics;
    for (size_t i = 0; i < scores.size() && i < 3; ++i) {
        topics.push_back(scores[i].second);
    }
    return topics;
}

ArticleMetadata extractMetadata(const Layout& layout, const std::string& infoTitle) {
    ArticleMetadata meta;
    const std::vector<TextLine>& lines = layout.lines;

    // Title: the PDF's own, else the largest text near the top of page 1.
    size_t titleEnd = 0;
    double titleSize = 0;
    for (size_t i = 0; i < lines.size() && lines[i].page == 1; ++i) {
        if (!lines[i].runningHeader && lines[i].media < 0 && utf8Length(lines[i].text) >= 3) {
            titleSize = std::max(titleSize, lines[i].fontSize);
        }
    }
    std::string largest;
    for (size_t i = 0; i < lines.size() && lines[i].page == 1; ++i) {
        const TextLine& line = lines[i];
        if (line.runningHeader || line.media >= 0 || std::abs(line.fontSize - titleSize) > 0.5) {
            if (!largest.empty()) {
                break;
            }
            continue;
        }
        if (!largest.empty()) {
            largest += ' ';
        }
        largest += line.text;
        titleEnd = i + 1;
    }
    if (meaningfulTitle(infoTitle)) {
        meta.title = infoTitle;
    } else if (!largest.empty()) {
        meta.title = largest;
    }

    // Authors: the first line after the title that reads as a list of names.
    std::vector<Json> authors;
    for (size_t i = titleEnd; i < lines.size() && i < titleEnd + 12 && lines[i].page == 1; ++i) {
        const TextLine& line = lines[i];
        if (line.runningHeader || line.media >= 0) {
            continue;
        }
        if (isFigureCaption(line.text) || affiliationLike(line.text) || line.text.size() > 200) {
            if (folded(line.text).find("abstract") != std::string::npos ||
                folded(line.text).find("resumo") != std::string::npos) {
                break;
            }
            continue;
        }
        authors = authorsFrom(line.text);
        if (!authors.empty()) {
            break;
        }
    }

    // Page 1 text, and the text of the first two pages for the DOI.
    std::string pageOne;
    std::string firstPages;
    for (const TextLine& line : lines) {
        if (line.page <= 2) {
            firstPages += line.text + "\n";
        }
        if (line.page == 1) {
            pageOne += line.text + "\n";
        }
    }
    const auto doi = findDoi(firstPages);

    // Year: one printed with the publication details on page 1.
    std::optional<int> year;
    static const std::regex yearPattern(R"(\b(19[5-9][0-9]|20[0-9][0-9])\b)");
    static const std::regex detailPattern(
        R"((Volume|Vol\.|Issue|©|\(c\)|Copyright|Received|Published|Accepted|January|February|March|April|May|June|July|August|September|October|November|December|janeiro|fevereiro|março|abril|maio|junho|julho|agosto|setembro|outubro|novembro|dezembro|Journal|Revista|News))",
        std::regex::icase);
    for (const TextLine& line : lines) {
        if (line.page != 1 || !std::regex_search(line.text, detailPattern)) {
            continue;
        }
        std::smatch match;
        if (std::regex_search(line.text, match, yearPattern)) {
            const int y = std::stoi(match.str());
            if (y <= currentYear()) {
                year = y;
                break;
            }
        }
    }

    // Journal: named by a running header or by the head of page 1.
    auto journalIn = [](const std::string& text) -> std::optional<std::string> {
        static const std::regex journal(
            R"(((Journal|Revista|Proceedings|Transactions|Annals|Bulletin|Letters|Review)\b[^,.;0-9]*|R News|The R Journal))");
        std::smatch match;
        if (std::regex_search(text, match, journal)) {
            std::string name = trim(match.str());
            if (utf8Length(name) >= 6 && utf8Length(name) <= 120) {
                return name;
            }
        }
        return std::nullopt;
    };
    for (const std::string& running : layout.runningLines) {
        if (auto name = journalIn(running)) {
            meta.journal = name;
            break;
        }
    }
    if (!meta.journal) {
        for (size_t i = 0; i < lines.size() && i < 6 && lines[i].page == 1; ++i) {
            if (lines[i].fontSize < layout.bodySize && !lines[i].runningHeader) {
                if (auto name = journalIn(lines[i].text)) {
                    meta.journal = name;
                    break;
                }
            }
        }
    }

    Json& csl = meta.csl;
    csl["type"] = meta.journal ? "article-journal" : "article";
    if (meta.title) {
        csl["title"] = *meta.title;
    }
    if (!authors.empty()) {
        csl["author"] = authors;
    }
    if (year) {
        csl["issued"] = Json{{"date-parts", Json::array({Json::array({*year})})}};
    }
    if (doi) {
        csl["DOI"] = *doi;
    }
    if (meta.journal) {
        csl["container-title"] = *meta.journal;
    }

    std::string body;
    for (const Block& block : layout.blocks) {
        if (block.kind == BlockKind::paragraph || block.kind == BlockKind::heading ||
            block.kind == BlockKind::listItem || block.kind == BlockKind::caption) {
            body += block.text;
            body += '\n';
        }
    }
    meta.topics = classifyTopics(body);
    return meta;
}

} // namespace sorvel::server
