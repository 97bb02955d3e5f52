#include "l10n/app_localizations.h"

#include <iterator>

namespace {

using CatalogueTextId = AppLocalizations::TextId;

constexpr TextEntry kCatalogue[] = {
#define SORVEL_TEXT(key, en, pt) {CatalogueTextId::key, #key, en, pt, {}},
#define SORVEL_TEXT1(key, t1, p1, en, pt) {CatalogueTextId::key, #key, en, pt, {#p1, nullptr}},
#define SORVEL_TEXT2(key, t1, p1, t2, p2, en, pt) {CatalogueTextId::key, #key, en, pt, {#p1, #p2}},
#define SORVEL_COUNT(key, en0, en1, enN, pt0, pt1, ptN)                                            \
    {CatalogueTextId::key##_zero, #key "[0]", en0, pt0, {"n", nullptr}},                           \
        {CatalogueTextId::key##_one, #key "[1]", en1, pt1, {"n", nullptr}},                        \
        {CatalogueTextId::key##_many, #key "[n]", enN, ptN, {"n", nullptr}},
#include "l10n/texts.inc"
#undef SORVEL_TEXT
#undef SORVEL_TEXT1
#undef SORVEL_TEXT2
#undef SORVEL_COUNT
};

constexpr bool _catalogueFollowsIds() {
    for (std::size_t i = 0; i < std::size(kCatalogue); ++i) {
        if (static_cast<std::size_t>(kCatalogue[i].id) != i)
            return false;
    }
    return std::size(kCatalogue) == static_cast<std::size_t>(CatalogueTextId::textCount_);
}
static_assert(_catalogueFollowsIds(), "the catalogue must list every text in the order of TextId");

QString _localizationArg(const QString& value) {
    return value;
}
QString _localizationArg(qint64 value) {
    return QString::number(value);
}

} // namespace

QString AppLocalizations::localeName() const {
    return m_language == Language::portuguese ? QStringLiteral("pt") : QStringLiteral("en");
}

AppLocalizations::Language AppLocalizations::language() const {
    return m_language;
}

QString AppLocalizations::text(TextId id) const {
    const TextEntry& entry = kCatalogue[static_cast<std::size_t>(id)];
    return QString::fromUtf8(m_language == Language::portuguese ? entry.pt : entry.en);
}

const AppLocalizations& AppLocalizations::english() {
    static const AppLocalizationsEn instance;
    return instance;
}

const AppLocalizations& AppLocalizations::portuguese() {
    static const AppLocalizationsPt instance;
    return instance;
}

// Fills the braces in one pass, so a value that itself contains braces (an e-mail address, a
// file name) is inserted as it is.
QString
AppLocalizations::_fill(TextId id,
                        std::initializer_list<std::pair<QStringView, QString>> values) const {
    const QString form = text(id);
    QString result;
    result.reserve(form.size() + 32);
    qsizetype i = 0;
    while (i < form.size()) {
        const qsizetype open = form.indexOf(u'{', i);
        if (open < 0)
            break;
        const qsizetype end = form.indexOf(u'}', open + 1);
        if (end < 0)
            break;
        result += QStringView(form).mid(i, open - i);
        const QStringView name = QStringView(form).mid(open + 1, end - open - 1);
        bool filled = false;
        for (const auto& [key, value] : values) {
            if (key == name) {
                result += value;
                filled = true;
                break;
            }
        }
        if (!filled)
            result += QStringView(form).mid(open, end - open + 1);
        i = end + 1;
    }
    result += QStringView(form).mid(i);
    return result;
}

QString AppLocalizations::_counted(TextId zero, qint64 n) const {
    const auto base = static_cast<int>(zero);
    const int form = n == 0 ? 0 : (n == 1 ? 1 : 2);
    return _fill(static_cast<TextId>(base + form), {{u"n", QString::number(n)}});
}

#define SORVEL_TEXT(key, en, pt)                                                                   \
    QString AppLocalizations::key() const {                                                        \
        return text(TextId::key);                                                                  \
    }
#define SORVEL_TEXT1(key, t1, p1, en, pt)                                                          \
    QString AppLocalizations::key(t1##Arg p1) const {                                              \
        return _fill(TextId::key, {{u"" #p1, _localizationArg(p1)}});                              \
    }
#define SORVEL_TEXT2(key, t1, p1, t2, p2, en, pt)                                                  \
    QString AppLocalizations::key(t1##Arg p1, t2##Arg p2) const {                                  \
        return _fill(TextId::key,                                                                  \
                     {{u"" #p1, _localizationArg(p1)}, {u"" #p2, _localizationArg(p2)}});          \
    }
#define SORVEL_COUNT(key, en0, en1, enN, pt0, pt1, ptN)                                            \
    QString AppLocalizations::key(qint64 n) const {                                                \
        return _counted(TextId::key##_zero, n);                                                    \
    }
#include "l10n/texts.inc"
#undef SORVEL_TEXT
#undef SORVEL_TEXT1
#undef SORVEL_TEXT2
#undef SORVEL_COUNT

std::span<const TextEntry> textCatalogue() {
    return kCatalogue;
}
