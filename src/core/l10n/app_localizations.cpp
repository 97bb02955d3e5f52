/*
 * Builds every accessor of the localisation tables from one catalogue. texts.inc is expanded into
 * an identifier enum and a parallel array of English and Portuguese forms, and each area table is
 * expanded again into member functions of AppLocalizations or of an area class. An accessor finds
 * its stored form by identifier in the language of the localisations it reads, and fills {name}
 * braces with its arguments in one scan. For counted texts it picks one of three consecutive
 * forms: zero, ICU's "one" category, or the rest. Numbers and dates go through a QLocale built for
 * the language.
 */
#include "l10n/app_localizations.h"

#include "l10n/account_texts.h"
#include "l10n/collection_texts.h"
#include "l10n/error_texts.h"
#include "l10n/library_texts.h"
#include "l10n/profile_texts.h"
#include "l10n/reader_texts.h"
#include "l10n/reference_texts.h"
#include "l10n/search_texts.h"
#include "l10n/text_catalogue.h"

#include <QStringView>

#include <unicode/locid.h>
#include <unicode/plurrule.h>
#include <unicode/unistr.h>

#include <memory>

#include <initializer_list>
#include <iterator>
#include <utility>

namespace {

// One identifier per stored form of every area, in the order of the catalogue; a counted text
// has three (_zero, _one, _many).
// clang-format off
enum class CatalogueTextId {
// texts.inc is expanded here into identifiers and again below into entries, with the same macros,
// so each identifier's value is the index of its entry. A counted text yields three consecutive
// identifiers in the order _zero, _one, _many, which _countedForm relies on.
#define SORVEL_TEXT(key, en, pt) key,
#define SORVEL_TEXT1(key, t1, p1, en, pt) key,
#define SORVEL_TEXT2(key, t1, p1, t2, p2, en, pt) key,
#define SORVEL_COUNT(key, en0, en1, enN, pt0, pt1, ptN) key##_zero, key##_one, key##_many,
#include "l10n/texts.inc"
#undef SORVEL_TEXT
#undef SORVEL_TEXT1
#undef SORVEL_TEXT2
#undef SORVEL_COUNT
    // Follows the last identifier, so its value is the number of stored forms; the static_assert
    // compares it with the catalogue.
    textCount_
};
// clang-format on

constexpr TextEntry kCatalogue[] = {
#define SORVEL_TEXT(key, en, pt) {#key, en, pt, {}},
#define SORVEL_TEXT1(key, t1, p1, en, pt) {#key, en, pt, {#p1, nullptr}},
#define SORVEL_TEXT2(key, t1, p1, t2, p2, en, pt) {#key, en, pt, {#p1, #p2}},
#define SORVEL_COUNT(key, en0, en1, enN, pt0, pt1, ptN)                                            \
    {#key "[0]", en0, pt0, {"n", nullptr}}, {#key "[1]", en1, pt1, {"n", nullptr}},                \
        {#key "[n]", enN, ptN, {"n", nullptr}},
#include "l10n/texts.inc"
#undef SORVEL_TEXT
#undef SORVEL_TEXT1
#undef SORVEL_TEXT2
#undef SORVEL_COUNT
};

static_assert(std::size(kCatalogue) == static_cast<std::size_t>(CatalogueTextId::textCount_),
              "the catalogue must list every text in the order of CatalogueTextId");

// Chosen by the accessor's parameter type: a TextArg is inserted as given, and a NumberArg is
// written by number(), e.g. 12345 becomes "12345" in both languages because the group separator is
// omitted.
QString _localizationArg(const AppLocalizations&, const QString& value) {
    return value;
}
QString _localizationArg(const AppLocalizations& l10n, qint64 value) {
    return l10n.number(value);
}

// A stored form as written in the table, with its braces unfilled.
QString _storedForm(const AppLocalizations& l10n, CatalogueTextId id) {
    // The cast is a valid index because identifiers and entries come from the same expansion of
    // texts.inc; any language other than Portuguese reads the English form.
    const TextEntry& entry = kCatalogue[static_cast<std::size_t>(id)];
    return QString::fromUtf8(l10n.language() == AppLocalizations::Language::portuguese ? entry.pt
                                                                                       : entry.en);
}

// Fills the braces in one pass, so a value that itself contains braces (an e-mail address, a
// file name) is inserted as it is.
QString _filledForm(const AppLocalizations& l10n, CatalogueTextId id,
                    std::initializer_list<std::pair<QStringView, QString>> values) {
    const QString form = _storedForm(l10n, id);
    QString result;
    result.reserve(form.size() + 32);
    qsizetype i = 0;
    // Scans the stored form, not the result, so an inserted value is never scanned again: "Sent to
    // {email}" with email "a{b}@x" gives "Sent to a{b}@x".
    while (i < form.size()) {
        const qsizetype open = form.indexOf(u'{', i);
        if (open < 0)
            break;
        const qsizetype end = form.indexOf(u'}', open + 1);
        // A "{" with no closing brace ends the scan, and the rest of the form, brace included, is
        // appended as written.
        if (end < 0)
            break;
        result += QStringView(form).mid(i, open - i);
        const QStringView name = QStringView(form).mid(open + 1, end - open - 1);
        bool filled = false;
        // With duplicate names, the first pair in the list fills the brace.
        for (const auto& [key, value] : values) {
            if (key == name) {
                result += value;
                filled = true;
                break;
            }
        }
        // A name with no value, such as "{x}" when only "n" is given, stays in the text with its
        // braces.
        if (!filled)
            result += QStringView(form).mid(open, end - open + 1);
        i = end + 1;
    }
    result += QStringView(form).mid(i);
    return result;
}

// The plural rules of one language as the Unicode locale data writes them.
std::unique_ptr<icu::PluralRules> _pluralRulesFor(const char* localeName) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::PluralRules> rules(
        icu::PluralRules::forLocale(icu::Locale(localeName), status));
    Q_ASSERT_X(U_SUCCESS(status), "_pluralRulesFor", "ICU has no plural rules for the language");
    return rules;
}

// Whether a count takes the singular ("one") form in the language. Zero is worded apart by the
// tables (both languages say "0 articles", "0 artigos"), like an explicit "=0" case of a Unicode
// message; any category the tables do not word (Portuguese "many" for whole millions) takes the
// general form.
bool _takesSingular(const AppLocalizations& l10n, qint64 n) {
    // Built on the first call and kept for the run; C++ initialises each static once, even when
    // first calls race.
    static const std::unique_ptr<icu::PluralRules> english = _pluralRulesFor("en");
    static const std::unique_ptr<icu::PluralRules> portuguese = _pluralRulesFor("pt_BR");
    const icu::PluralRules& rules =
        l10n.language() == AppLocalizations::Language::portuguese ? *portuguese : *english;
    // select() names the plural category of the count, and only "one" counts as singular: in
    // English, 1 is singular and 2 or 21 is not.
    return rules.select(static_cast<double>(n)) == icu::UnicodeString(u"one");
}

QString _countedForm(const AppLocalizations& l10n, CatalogueTextId zero, qint64 n) {
    const auto base = static_cast<int>(zero);
    // Offset from the _zero identifier: 0 gives _zero, a count ICU calls "one" gives _one (offset
    // 1), and anything else gives _many (offset 2). In English, 1 gives _one and 5 gives _many;
    // the count then fills {n}.
    const int form = n == 0 ? 0 : (_takesSingular(l10n, n) ? 1 : 2);
    return _filledForm(l10n, static_cast<CatalogueTextId>(base + form), {{u"n", l10n.number(n)}});
}

} // namespace

QString AppLocalizations::localeName() const {
    return m_language == Language::portuguese ? QStringLiteral("pt") : QStringLiteral("en");
}

AppLocalizations::Language AppLocalizations::language() const {
    return m_language;
}

QLocale AppLocalizations::numberLocale() const {
    QLocale locale = m_language == Language::portuguese
                         ? QLocale(QLocale::Portuguese, QLocale::Brazil)
                         : QLocale(QLocale::English, QLocale::UnitedStates);
    // Counts and sizes stay short ("1024 MB"): a thousands separator in Portuguese would read as
    // a decimal point to an English eye and the other way round.
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale;
}

QString AppLocalizations::number(qint64 value) const {
    return numberLocale().toString(value);
}

// Fixed notation with exactly `decimals` places: number(1234.5, 2) gives "1234.50" in English and
// "1234,50" in Portuguese.
QString AppLocalizations::number(double value, int decimals) const {
    return numberLocale().toString(value, 'f', decimals);
}

QString AppLocalizations::dateTime(const QDateTime& moment) const {
    // Converts to the local time zone first, then uses the language's short date and time format.
    return numberLocale().toString(moment.toLocalTime(), QLocale::ShortFormat);
}

// Function-local statics built on first use; an area text object made from either keeps a pointer
// that stays valid for the run.
const AppLocalizations& AppLocalizations::english() {
    static const AppLocalizationsEn instance;
    return instance;
}

const AppLocalizations& AppLocalizations::portuguese() {
    static const AppLocalizationsPt instance;
    return instance;
}

// Each area object holds only a pointer to this localisation object, so it must not outlive it.
AccountTexts AppLocalizations::accountTexts() const {
    return AccountTexts(*this);
}
CollectionTexts AppLocalizations::collectionTexts() const {
    return CollectionTexts(*this);
}
ErrorTexts AppLocalizations::errorTexts() const {
    return ErrorTexts(*this);
}
LibraryTexts AppLocalizations::libraryTexts() const {
    return LibraryTexts(*this);
}
ProfileTexts AppLocalizations::profileTexts() const {
    return ProfileTexts(*this);
}
ReaderTexts AppLocalizations::readerTexts() const {
    return ReaderTexts(*this);
}
ReferenceTexts AppLocalizations::referenceTexts() const {
    return ReferenceTexts(*this);
}
SearchTexts AppLocalizations::searchTexts() const {
    return SearchTexts(*this);
}

// Joins two counted texts from different areas with the shared dotSeparator: the excerpt count,
// the separator, then the article count from the collection texts.
QString ReferenceTexts::workSubtitle(qint64 excerpts, qint64 articles) const {
    return excerptCount(excerpts) + m_l10n->dotSeparator() +
           m_l10n->collectionTexts().articleCount(articles);
}

// The accessors of one table, defined as members of SORVEL_TEXT_CLASS, which reads the
// localisations through SORVEL_TEXT_L10N.
#define SORVEL_TEXT(key, en, pt)                                                                   \
    QString SORVEL_TEXT_CLASS::key() const {                                                       \
        return _storedForm(SORVEL_TEXT_L10N, CatalogueTextId::key);                                \
    }
// The parameter type is pasted from t1, so Text gives AppLocalizations::TextArg and Number gives
// NumberArg. The name p1 both names the parameter and, as u"" #p1, names the brace it fills.
#define SORVEL_TEXT1(key, t1, p1, en, pt)                                                          \
    QString SORVEL_TEXT_CLASS::key(AppLocalizations::t1##Arg p1) const {                           \
        return _filledForm(SORVEL_TEXT_L10N, CatalogueTextId::key,                                 \
                           {{u"" #p1, _localizationArg(SORVEL_TEXT_L10N, p1)}});                   \
    }
#define SORVEL_TEXT2(key, t1, p1, t2, p2, en, pt)                                                  \
    QString SORVEL_TEXT_CLASS::key(AppLocalizations::t1##Arg p1, AppLocalizations::t2##Arg p2)     \
        const {                                                                                    \
        return _filledForm(SORVEL_TEXT_L10N, CatalogueTextId::key,                                 \
                           {{u"" #p1, _localizationArg(SORVEL_TEXT_L10N, p1)},                     \
                            {u"" #p2, _localizationArg(SORVEL_TEXT_L10N, p2)}});                   \
    }
// Passes only the _zero identifier; _countedForm adds the offset of the form the count needs.
#define SORVEL_COUNT(key, en0, en1, enN, pt0, pt1, ptN)                                            \
    QString SORVEL_TEXT_CLASS::key(qint64 n) const {                                               \
        return _countedForm(SORVEL_TEXT_L10N, CatalogueTextId::key##_zero, n);                     \
    }

#define SORVEL_TEXT_CLASS AppLocalizations
#define SORVEL_TEXT_L10N (*this)
#include "l10n/texts_common.inc"
#undef SORVEL_TEXT_CLASS
#undef SORVEL_TEXT_L10N

// Area tables become members of their AreaTexts subclass and read the language through m_l10n,
// while the common table above reads *this.
#define SORVEL_TEXT_L10N (*m_l10n)
#define SORVEL_TEXT_CLASS AccountTexts
#include "l10n/texts_account.inc"
#undef SORVEL_TEXT_CLASS
#define SORVEL_TEXT_CLASS CollectionTexts
#include "l10n/texts_collections.inc"
#undef SORVEL_TEXT_CLASS
#define SORVEL_TEXT_CLASS ErrorTexts
#include "l10n/texts_errors.inc"
#undef SORVEL_TEXT_CLASS
#define SORVEL_TEXT_CLASS LibraryTexts
#include "l10n/texts_library.inc"
#undef SORVEL_TEXT_CLASS
#define SORVEL_TEXT_CLASS ProfileTexts
#include "l10n/texts_profile.inc"
#undef SORVEL_TEXT_CLASS
#define SORVEL_TEXT_CLASS ReaderTexts
#include "l10n/texts_reader.inc"
#undef SORVEL_TEXT_CLASS
#define SORVEL_TEXT_CLASS ReferenceTexts
#include "l10n/texts_references.inc"
#undef SORVEL_TEXT_CLASS
#define SORVEL_TEXT_CLASS SearchTexts
#include "l10n/texts_search.inc"
#undef SORVEL_TEXT_CLASS
#undef SORVEL_TEXT_L10N

#undef SORVEL_TEXT
#undef SORVEL_TEXT1
#undef SORVEL_TEXT2
#undef SORVEL_COUNT

// Every stored form in identifier order. A counted text appears as three entries named key[0],
// key[1] and key[n], each with the parameter n.
std::span<const TextEntry> textCatalogue() {
    return kCatalogue;
}
