/*
 * Reads scanned PDF pages by running pdftoppm to render a page as a grey PGM and Tesseract to
 * recognise it as hOCR, then parses that hOCR into words with boxes in points and font sizes
 * estimated from letter shapes. Each program runs in a forked child that is polled against a
 * deadline and killed when the deadline passes. When a first reading is unsure or its words run
 * down the page, Tesseract's orientation detection is asked, and the page is turned and read
 * again. Bold words are then marked from the stroke thickness in the rendering. Program paths are
 * looked up once per process and kept in function statics, and all files are written under the
 * caller's work directory.
 */
#include "conversion/ocr.h"

#include "text_util.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace sorvel::server {

namespace fs = std::filesystem;

namespace {

// Words Tesseract is less sure of than this are specks, noise or guesses.
constexpr double kOcrMinConfidence = 40;
// Below this a word must hold a letter or a digit to count.
constexpr double kOcrSureConfidence = 70;
// A first reading this unsure asks Tesseract which way the page is turned.
constexpr double kOcrUnsureReading = 60;
// Tesseract's orientation confidence must reach this before ocrOrientation reports a turn;
// anything lower leaves the page as rendered.
constexpr double kOcrMinOrientationConfidence = 1.5;
// A word whose strokes are this much thicker than the page's usual ones is in bold.
constexpr double kOcrBoldStroke = 1.3;

// A timeout is kept apart from a failure so that ocrPage can set OcrPage::timedOut and stop,
// instead of going on with an empty reading.
enum class OcrRunResult { ok, failed, timedOut };

// Runs `args` (args[0] a full path) with standard output into `outputPath` (or nowhere),
// stopping it at `deadline`. The program dies with the converter.
OcrRunResult ocrRun(const std::vector<std::string>& args, const std::string& outputPath,
                    std::chrono::steady_clock::time_point deadline) {
    // execv takes non-const char pointers, so the arguments are copied and the argv array is built
    // before fork. After fork, the child only calls prctl, getppid, open, dup2, close_range, execv
    // and _exit.
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& arg : copy) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    const std::string output = outputPath.empty() ? std::string("/dev/null") : outputPath;
    // The parent's pid is taken before fork. If the parent dies before PR_SET_PDEATHSIG takes
    // effect, the child sees a different parent pid and exits with 127 instead of running on
    // unsupervised.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("cannot start " + args.front());
    }
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) {
            ::_exit(127);
        }
        // Standard input comes from /dev/null and standard output goes to the file, or to
        // /dev/null when no path is given. If either open fails, that descriptor is left as
        // inherited. close_range then closes every descriptor from 3 up, so the program keeps none
        // of the converter's files open.
        const int devNull = ::open("/dev/null", O_RDONLY);
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (devNull >= 0) {
            ::dup2(devNull, 0);
        }
        if (out >= 0) {
            ::dup2(out, 1);
        }
        ::syscall(SYS_close_range, 3U, ~0U, 0U);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // Polls with WNOHANG every 10 ms, because a blocking wait could not honour the deadline. A
    // waitpid result of 0 means the child is still running, and EINTR is retried. At the deadline
    // the child is killed and then reaped with a blocking wait, so no zombie is left.
    int status = 0;
    while (true) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            break;
        }
        if (done < 0 && errno != EINTR) {
            return OcrRunResult::failed;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return OcrRunResult::timedOut;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Only a normal exit with status 0 counts as success. A signal, any other exit code, or 127
    // from a failed execv gives failed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? OcrRunResult::ok : OcrRunResult::failed;
}

// Reads the whole file as bytes. A file that cannot be opened yields an empty string, which the
// callers' parsers then treat as no data.
std::string ocrSlurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// A binary PGM ("P5") with at most 255 grey levels, as pdftoppm -gray writes it.
GreyImage ocrReadPgm(const std::string& path) {
    const std::string data = ocrSlurp(path);
    GreyImage image;
    size_t at = 0;
    auto token = [&data, &at]() -> std::string {
        while (at < data.size()) {
            if (data[at] == '#') {
                while (at < data.size() && data[at] != '\n') {
                    ++at;
                }
            } else if (std::isspace(static_cast<unsigned char>(data[at]))) {
                ++at;
            } else {
                break;
            }
        }
        const size_t start = at;
        while (at < data.size() && !std::isspace(static_cast<unsigned char>(data[at]))) {
            ++at;
        }
        return data.substr(start, at - start);
    };
    if (token() != "P5") {
        return image;
    }
    // atoi returns 0 for a missing or non-numeric token, which the width and height checks below
    // then reject.
    const int width = std::atoi(token().c_str());
    const int height = std::atoi(token().c_str());
    const int maxValue = std::atoi(token().c_str());
    ++at; // the one white space before the pixels
    // The 20000 limits keep width times height within size_t arithmetic. The size check makes sure
    // every row of pixels is actually present before the bytes are copied.
    if (width <= 0 || height <= 0 || maxValue != 255 || width > 20000 || height > 20000 ||
        data.size() < at + size_t(width) * size_t(height)) {
        return image;
    }
    image.width = width;
    image.height = height;
    image.pixels.assign(data.begin() + long(at),
                        data.begin() + long(at + size_t(width) * size_t(height)));
    return image;
}

// Writes a maxval of 255 so that ocrReadPgm, which accepts no other maxval, can read the file
// back. Throws if any write fails.
void ocrWritePgm(const std::string& path, const GreyImage& image) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "P5\n" << image.width << ' ' << image.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(image.pixels.data()), long(image.pixels.size()));
    if (!out) {
        throw std::runtime_error("cannot write the page image");
    }
}

// The image turned clockwise by `degrees` (90, 180 or 270).
GreyImage ocrTurned(const GreyImage& image, int degrees) {
    GreyImage out;
    const bool quarter = degrees == 90 || degrees == 270;
    out.width = quarter ? image.height : image.width;
    out.height = quarter ? image.width : image.height;
    out.pixels.resize(image.pixels.size());
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            int nx = x;
            int ny = y;
            if (degrees == 90) {
                nx = image.height - 1 - y;
                ny = x;
            } else if (degrees == 180) {
                nx = image.width - 1 - x;
                ny = image.height - 1 - y;
            } else if (degrees == 270) {
                nx = y;
                ny = image.width - 1 - x;
            }
            out.pixels[size_t(ny) * size_t(out.width) + size_t(nx)] = image.at(x, y);
        }
    }
    return out;
}

// The value of `key` in an hOCR title ("bbox 1 2 3 4; x_wconf 95"), empty when absent.
std::string ocrTitleValue(std::string_view title, std::string_view key) {
    size_t at = 0;
    while (at < title.size()) {
        size_t end = title.find(';', at);
        if (end == std::string_view::npos) {
            end = title.size();
        }
        const std::string part = trim(title.substr(at, end - at));
        if (part.size() > key.size() && part.compare(0, key.size(), key) == 0 &&
            part[key.size()] == ' ') {
            return trim(std::string_view(part).substr(key.size() + 1));
        }
        at = end + 1;
    }
    return {};
}

// The name must follow a space and be followed directly by '=' and a quote. This keeps "title"
// from matching inside an attribute name such as "subtitle". An opening quote without a closing
// one gives an empty value. Spaces around '=' are not accepted.
std::string ocrAttribute(std::string_view tag, std::string_view name) {
    size_t at = 0;
    while ((at = tag.find(name, at)) != std::string_view::npos) {
        const size_t eq = at + name.size();
        if (at > 0 && tag[at - 1] == ' ' && eq + 1 < tag.size() && tag[eq] == '=' &&
            (tag[eq + 1] == '\'' || tag[eq + 1] == '"')) {
            const char quote = tag[eq + 1];
            const size_t end = tag.find(quote, eq + 2);
            if (end == std::string_view::npos) {
                return {};
            }
            return std::string(tag.substr(eq + 2, end - eq - 2));
        }
        at = eq;
    }
    return {};
}

// Encodes one code point as UTF-8; for example, 0xE9 becomes the bytes C3 A9. NUL, surrogate
// halves and values above 0x10FFFF are dropped, so a numeric entity that does not parse and yields
// 0 adds nothing.
void ocrAppendUtf8(std::string& out, uint32_t cp) {
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return;
    }
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Text of an element's content: tags dropped, entities read.
std::string ocrElementText(std::string_view html) {
    std::string out;
    for (size_t i = 0; i < html.size();) {
        if (html[i] == '<') {
            const size_t end = html.find('>', i);
            i = end == std::string_view::npos ? html.size() : end + 1;
            continue;
        }
        if (html[i] == '&') {
            const size_t end = html.find(';', i);
            if (end != std::string_view::npos && end - i <= 10) {
                const std::string_view name = html.substr(i + 1, end - i - 1);
                if (name == "amp") {
                    out += '&';
                } else if (name == "lt") {
                    out += '<';
                } else if (name == "gt") {
                    out += '>';
                } else if (name == "quot") {
                    out += '"';
                } else if (name == "apos") {
                    out += '\'';
                } else if (name.size() > 1 && name[0] == '#') {
                    const bool hex = name[1] == 'x' || name[1] == 'X';
                    const std::string digits(name.substr(hex ? 2 : 1));
                    ocrAppendUtf8(out,
                                  uint32_t(std::strtoul(digits.c_str(), nullptr, hex ? 16 : 10)));
                }
                i = end + 1;
                continue;
            }
        }
        out += html[i++];
    }
    return sanitizeUtf8(out);
}

// Any byte of 0x80 or above counts, so words written with non-ASCII letters are never discarded by
// the low-confidence check.
bool ocrHasLetterOrDigit(std::string_view text) {
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80 || std::isalnum(u)) {
            return true;
        }
    }
    return false;
}

// Whether most words of three characters or more stand taller than wide: Tesseract read
// them down the page, which lies on its side.
bool ocrReadDownThePage(const std::vector<Word>& words) {
    size_t tall = 0;
    size_t counted = 0;
    for (const Word& word : words) {
        if (utf8Length(word.text) >= 3) {
            ++counted;
            tall += word.box.height() > word.box.width() ? 1 : 0;
        }
    }
    return counted > 0 && tall * 2 > counted;
}

// The font size of a word from the height of its box: letters reach from the x-height or
// the cap height down to the baseline or the descender. 0 for words too short to tell.
double ocrEmOfWord(const Word& word) {
    int letters = 0;
    bool tall = false;
    bool deep = false;
    for (const char c : word.text) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80) {
            tall = true; // accents and capitals beyond ASCII
            // Only UTF-8 lead bytes are counted, so each non-ASCII character adds one letter
            // however many bytes it takes.
            letters += (u & 0xC0) != 0x80 ? 1 : 0;
            continue;
        }
        letters += std::isalnum(u) ? 1 : 0;
        tall = tall || std::isupper(u) || std::isdigit(u) ||
               std::string_view("bdfhklt()[]{}|/").find(c) != std::string_view::npos;
        deep = deep || std::string_view("gjpqy()[]{}|/").find(c) != std::string_view::npos;
    }
    if (letters < 2) {
        return 0;
    }
    return word.box.height() / ((tall ? 0.70 : 0.45) + (deep ? 0.21 : 0));
}

// Marks words set in bold: their strokes are clearly thicker, for their size, than those of
// most words of the page. A stroke's thickness is the mean length of the dark runs across it.
void ocrMarkBold(std::vector<Word>& words, const GreyImage& image, double pixelsPerPoint) {
    if (image.empty() || words.size() < 10) {
        return;
    }
    std::vector<size_t> histogram(256, 0);
    // Sampling every 7th pixel is enough to find the paper level; samples is that count rounded
    // up.
    for (size_t i = 0; i < image.pixels.size(); i += 7) {
        ++histogram[image.pixels[i]];
    }
    size_t seen = 0;
    const size_t samples = (image.pixels.size() + 6) / 7;
    int paper = 255;
    for (int level = 255; level >= 0; --level) {
        seen += histogram[size_t(level)];
        if (seen * 5 >= samples) {
            paper = level;
            break;
        }
    }
    const int threshold = paper * 6 / 10;
    std::vector<double> weights(words.size(), 0);
    std::vector<double> counted;
    for (size_t i = 0; i < words.size(); ++i) {
        const Word& word = words[i];
        // Boxes are in points, so they are scaled to pixels and clamped to the image. A box partly
        // outside the page is therefore measured only over the part that lies inside.
        const int x0 = std::clamp(int(word.box.x0 * pixelsPerPoint), 0, image.width - 1);
        const int x1 = std::clamp(int(word.box.x1 * pixelsPerPoint), 0, image.width - 1);
        const int y0 = std::clamp(int(word.box.y0 * pixelsPerPoint), 0, image.height - 1);
        const int y1 = std::clamp(int(word.box.y1 * pixelsPerPoint), 0, image.height - 1);
        size_t dark = 0;
        size_t runs = 0;
        for (int y = y0; y <= y1; ++y) {
            bool previous = false;
            for (int x = x0; x <= x1; ++x) {
                const bool ink = image.at(x, y) < threshold;
                dark += ink ? 1 : 0;
                runs += ink && !previous ? 1 : 0;
                previous = ink;
            }
        }
        const double size = word.fontSize * pixelsPerPoint;
        if (runs == 0 || size <= 0) {
            continue;
        }
        weights[i] = double(dark) / double(runs) / size;
        if (utf8Length(word.text) >= 3) {
            counted.push_back(weights[i]);
        }
    }
    if (counted.size() < 10) {
        return;
    }
    // The median weight of words with three or more characters stands for regular text. Every
    // word, including the short ones and those without ink (weight 0), then gets its flag
    // overwritten.
    std::nth_element(counted.begin(), counted.begin() + long(counted.size() / 2), counted.end());
    const double regular = counted[counted.size() / 2];
    for (size_t i = 0; i < words.size(); ++i) {
        words[i].bold = regular > 0 && weights[i] > regular * kOcrBoldStroke;
    }
}

// result starts as failed, and words stay empty unless Tesseract ran to completion.
struct OcrReading {
    std::vector<Word> words;
    double confidence = 0;
    OcrRunResult result = OcrRunResult::failed;
};

// The old hOCR file is removed first so that this reading never parses output left by an earlier
// run. Tesseract writes outBase plus ".hocr" with page segmentation mode 3 (fully automatic).
// Boxes are scaled by 72/300, so 300 pixels become 72 points.
OcrReading ocrReadImage(const std::string& tesseract, const std::string& imagePath,
                        const std::string& outBase, const std::string& languages,
                        std::chrono::steady_clock::time_point deadline) {
    OcrReading reading;
    std::error_code ignored;
    fs::remove(outBase + ".hocr", ignored);
    reading.result = ocrRun({tesseract, imagePath, outBase, "--dpi", std::to_string(kOcrDpi), "-l",
                             languages, "--psm", "3", "hocr"},
                            {}, deadline);
    if (reading.result == OcrRunResult::ok) {
        reading.words = parseHocr(ocrSlurp(outBase + ".hocr"), 72.0 / kOcrDpi, kOcrMinConfidence,
                                  &reading.confidence);
    }
    return reading;
}

// Which way Tesseract finds the page turned: degrees to turn it clockwise, 0 when upright or
// unsure.
int ocrOrientation(const std::string& tesseract, const std::string& imagePath,
                   const std::string& outPath, std::chrono::steady_clock::time_point deadline) {
    if (ocrRun({tesseract, imagePath, "stdout", "--dpi", std::to_string(kOcrDpi), "--psm", "0"},
               outPath, deadline) != OcrRunResult::ok) {
        return 0;
    }
    const std::string text = ocrSlurp(outPath);
    auto number = [&text](std::string_view key) -> double {
        const size_t at = text.find(key);
        return at == std::string::npos ? -1 : std::atof(text.c_str() + at + key.size());
    };
    const double rotate = number("Rotate:");
    const double confidence = number("Orientation confidence:");
    const int degrees = int(std::lround(rotate));
    if (confidence < kOcrMinOrientationConfidence ||
        (degrees != 90 && degrees != 180 && degrees != 270)) {
        return 0;
    }
    return degrees;
}

// Looks for the language's traineddata file in the listed directories, then under TESSDATA_PREFIX
// when that variable is set.
bool ocrInstalledLanguage(const std::string& language) {
    for (const char* dir :
         {"/usr/share/tesseract-ocr/5/tessdata", "/usr/share/tesseract-ocr/4.00/tessdata",
          "/usr/share/tessdata", "/usr/local/share/tessdata"}) {
        if (fs::exists(fs::path(dir) / (language + ".traineddata"))) {
            return true;
        }
    }
    if (const char* prefix = std::getenv("TESSDATA_PREFIX")) {
        return fs::exists(fs::path(prefix) / (language + ".traineddata"));
    }
    return false;
}

} // namespace

// Only absolute PATH entries are tried, so empty or relative entries are skipped, and the first
// executable candidate wins. Looping while at is at most the size also visits the last entry. A
// full path is needed because ocrRun uses execv, which does not search PATH.
std::string findProgram(std::string_view name) {
    const char* env = std::getenv("PATH");
    const std::string path = env && *env ? env : "/usr/local/bin:/usr/bin:/bin";
    size_t at = 0;
    while (at <= path.size()) {
        size_t end = path.find(':', at);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string dir = path.substr(at, end - at);
        if (!dir.empty() && dir.front() == '/') {
            const std::string candidate = dir + "/" + std::string(name);
            if (::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        at = end + 1;
    }
    return {};
}

// Accepts up to 100 letters, digits, underscores and '+' signs, with no empty name between '+'
// signs. Because '-' is not allowed, the value always reaches Tesseract as a single argument that
// cannot begin with a dash.
bool validOcrLanguages(std::string_view languages) {
    if (languages.empty() || languages.size() > 100 || languages.front() == '+' ||
        languages.back() == '+' || languages.find("++") != std::string_view::npos) {
        return false;
    }
    return std::all_of(languages.begin(), languages.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '+';
    });
}

// Checks each name between '+' signs; for "eng+por", both eng and por must have a traineddata
// file.
bool ocrAvailable(const std::string& languages) {
    if (!validOcrLanguages(languages) || findProgram("pdftoppm").empty() ||
        findProgram("tesseract").empty()) {
        return false;
    }
    size_t at = 0;
    while (at < languages.size()) {
        size_t end = languages.find('+', at);
        if (end == std::string::npos) {
            end = languages.size();
        }
        if (!ocrInstalledLanguage(languages.substr(at, end - at))) {
            return false;
        }
        at = end + 1;
    }
    return true;
}

// Walks the span tags in order. Any span whose class starts with "ocr_" closes the line gathered
// so far and supplies its x_size as that line's fallback size. Word boxes stay in pixels until the
// end, because ocrEmOfWord measures pixel heights; the font size is computed in pixels and scaled
// with the same factor.
std::vector<Word> parseHocr(std::string_view hocr, double pointsPerPixel, double minConfidence,
                            double* confidence) {
    std::vector<Word> words;
    double lineSize = 0;
    size_t lineStart = 0;
    double confidenceSum = 0;
    // Gives every word of the line the median size estimated from its words. If no word can be
    // estimated, it uses the line's x_size, and failing that each word's own box height. For
    // example, a median of 125 pixels times 0.24 gives 30 points.
    const auto finishLine = [&words, &lineSize, &lineStart, pointsPerPixel] {
        std::vector<double> sizes;
        for (size_t i = lineStart; i < words.size(); ++i) {
            if (const double em = ocrEmOfWord(words[i]); em > 0) {
                sizes.push_back(em);
            }
        }
        double size = lineSize;
        if (!sizes.empty()) {
            std::nth_element(sizes.begin(), sizes.begin() + long(sizes.size() / 2), sizes.end());
            size = sizes[sizes.size() / 2];
        }
        for (size_t i = lineStart; i < words.size(); ++i) {
            words[i].fontSize = (size > 0 ? size : words[i].box.height()) * pointsPerPixel;
        }
        lineStart = words.size();
    };
    size_t at = 0;
    while ((at = hocr.find("<span ", at)) != std::string_view::npos) {
        const size_t tagEnd = hocr.find('>', at);
        if (tagEnd == std::string_view::npos) {
            break;
        }
        const std::string_view tag = hocr.substr(at, tagEnd - at);
        const std::string kind = ocrAttribute(tag, "class");
        const std::string title = ocrAttribute(tag, "title");
        at = tagEnd + 1;
        if (kind != "ocrx_word") {
            if (kind.starts_with("ocr_")) {
                // Called before the first word too, when it only moves lineStart forward over no
                // words.
                finishLine();
                lineSize = std::atof(ocrTitleValue(title, "x_size").c_str());
            }
            continue;
        }
        const size_t close = hocr.find("</span>", at);
        if (close == std::string_view::npos) {
            break;
        }
        Word word;
        word.text = trim(ocrElementText(hocr.substr(at, close - at)));
        at = close + 7;
        // A missing x_wconf reads as 0. That passes when minConfidence is 0, as it is for
        // ocrImage, but such a word is then still dropped unless it has a letter or digit.
        const double wordConfidence = std::atof(ocrTitleValue(title, "x_wconf").c_str());
        double x0 = 0;
        double y0 = 0;
        double x1 = 0;
        double y1 = 0;
        // Drops words that are empty, below the minimum confidence, unsure and made only of
        // punctuation, lacking a four-number bbox, or with a zero or inverted box.
        if (word.text.empty() || wordConfidence < minConfidence ||
            (wordConfidence < kOcrSureConfidence && !ocrHasLetterOrDigit(word.text)) ||
            std::sscanf(ocrTitleValue(title, "bbox").c_str(), "%lf %lf %lf %lf", &x0, &y0, &x1,
                        &y1) != 4 ||
            x1 <= x0 || y1 <= y0) {
            continue;
        }
        // In pixels until the line is finished.
        word.box = {x0, y0, x1, y1};
        confidenceSum += wordConfidence;
        words.push_back(std::move(word));
    }
    finishLine();
    for (Word& word : words) {
        word.box = {word.box.x0 * pointsPerPixel, word.box.y0 * pointsPerPixel,
                    word.box.x1 * pointsPerPixel, word.box.y1 * pointsPerPixel};
    }
    // The mean is taken over kept words only, so dropped words do not lower it; with no words it
    // is 0.
    if (confidence) {
        *confidence = words.empty() ? 0 : confidenceSum / double(words.size());
    }
    return words;
}

// Page segmentation mode 4 reads the image as one column of lines. A scale of 1 keeps boxes in
// pixels, and a minimum of 0 keeps every word. Both work files are removed afterwards. ocrWritePgm
// throws if the image cannot be written.
std::vector<Word> ocrImage(const GreyImage& image, int dpi, const std::string& languages,
                           const std::string& workDir,
                           std::chrono::steady_clock::time_point deadline) {
    static const std::string tesseract = findProgram("tesseract");
    if (tesseract.empty() || image.empty() || !validOcrLanguages(languages)) {
        return {};
    }
    const std::string base = workDir + "/ocr-lines";
    const std::string path = base + ".pgm";
    ocrWritePgm(path, image);
    std::error_code ignored;
    fs::remove(base + ".hocr", ignored);
    std::vector<Word> words;
    if (ocrRun({tesseract, path, base, "--dpi", std::to_string(dpi), "-l", languages, "--psm", "4",
                "hocr"},
               {}, deadline) == OcrRunResult::ok) {
        words = parseHocr(ocrSlurp(base + ".hocr"), 1, 0);
    }
    fs::remove(path, ignored);
    fs::remove(base + ".hocr", ignored);
    return words;
}

// The caller's deadline is shortened to pageSeconds from now. done stamps the elapsed time on
// every way out. The old rendering is removed first so that a failed render is never read in place
// of this page.
OcrPage ocrPage(const std::string& pdfPath, int pageNumber, const OcrOptions& options,
                const std::string& workDir, std::chrono::steady_clock::time_point deadline) {
    static const std::string pdftoppm = findProgram("pdftoppm");
    static const std::string tesseract = findProgram("tesseract");
    if (pdftoppm.empty() || tesseract.empty()) {
        throw std::runtime_error("pdftoppm or tesseract is not installed");
    }
    const auto started = std::chrono::steady_clock::now();
    deadline = std::min(deadline,
                        started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>(options.pageSeconds)));
    OcrPage page;
    auto done = [&page, started]() -> OcrPage {
        page.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        return std::move(page);
    };
    const std::string base = workDir + "/ocr-page";
    const std::string image = base + ".pgm";
    const std::string number = std::to_string(pageNumber);
    std::error_code ignored;
    fs::remove(image, ignored);
    // With -singlefile and -gray, pdftoppm writes base plus ".pgm", the file read back below. A
    // render that fails or yields no readable image returns a page with no words that is not
    // marked as timed out.
    const OcrRunResult rendered = ocrRun({pdftoppm, "-r", std::to_string(kOcrDpi), "-gray", "-f",
                                          number, "-l", number, "-singlefile", pdfPath, base},
                                         {}, deadline);
    if (rendered == OcrRunResult::timedOut) {
        page.timedOut = true;
        return done();
    }
    page.image = ocrReadPgm(image);
    if (rendered != OcrRunResult::ok || page.image.empty()) {
        return done();
    }
    // A rendering at 300 dpi, such as 2550 by 3300 pixels, gives a page of 612 by 792 points.
    const double scale = 72.0 / kOcrDpi;
    page.width = page.image.width * scale;
    page.height = page.image.height * scale;

    OcrReading reading = ocrReadImage(tesseract, image, base, options.languages, deadline);
    if (reading.result == OcrRunResult::timedOut) {
        page.timedOut = true;
        return done();
    }
    // Unsure words, or words that run down the page: the page may be turned.
    const bool sideways = ocrReadDownThePage(reading.words);
    // The second reading is kept only if it succeeded, no longer runs down the page, improves the
    // confidence (or the first reading was sideways), and keeps at least half the words. With 200
    // words at first, a turned reading with 90 words is rejected. If it is rejected, page.image
    // stays unturned even though the file on disk was overwritten.
    if (!reading.words.empty() && (sideways || reading.confidence < kOcrUnsureReading)) {
        const int degrees = ocrOrientation(tesseract, image, base + ".osd", deadline);
        if (degrees != 0) {
            GreyImage upright = ocrTurned(page.image, degrees);
            ocrWritePgm(image, upright);
            OcrReading again = ocrReadImage(tesseract, image, base, options.languages, deadline);
            if (again.result == OcrRunResult::ok && !ocrReadDownThePage(again.words) &&
                (sideways || again.confidence > reading.confidence) &&
                again.words.size() * 2 >= reading.words.size()) {
                reading = std::move(again);
                page.image = std::move(upright);
                page.width = page.image.width * scale;
                page.height = page.image.height * scale;
                page.turned = degrees;
            }
        }
    }
    page.words = std::move(reading.words);
    page.confidence = reading.confidence;
    // 1/scale is the number of pixels per point, about 4.17, which ocrMarkBold needs to map word
    // boxes onto the rendering.
    ocrMarkBold(page.words, page.image, 1 / scale);
    fs::remove(image, ignored);
    return done();
}

} // namespace sorvel::server
