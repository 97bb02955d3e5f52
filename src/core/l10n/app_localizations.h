#pragma once

#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <array>
#include <initializer_list>
#include <span>
#include <utility>

// The texts of one interface language. Every text the user sees is an accessor of this class
// and exists in English and in Portuguese; screens take each text from the localisations of
// the active language (LocaleController) and never write their own.
//
// The texts live in the tables l10n/texts_*.inc, one entry per text: the accessor's name, the
// English form and the Portuguese form. A name in braces ({email}) marks a value inserted at run
// time; the accessor takes it as a parameter of the same name (a QString for Text, a number for
// Number). Counted texts (SORVEL_COUNT) take the count and choose the form for 0, for 1 or for
// any other number. Values are inserted as they are, numbers as plain decimal digits.
//
// To add a text, add one line to the table of its screen area; the accessor, the catalogue entry
// the tests walk and both languages follow from it.
class AppLocalizations {
public:
    enum class Language { english, portuguese };

    // Parameter types of the accessors with inserted values.
    using TextArg = const QString&;
    using NumberArg = qint64;

    // One identifier per stored form; a counted text has three (_zero, _one, _many).
    // clang-format off
    enum class TextId {
#define SORVEL_TEXT(key, en, pt) key,
#define SORVEL_TEXT1(key, t1, p1, en, pt) key,
#define SORVEL_TEXT2(key, t1, p1, t2, p2, en, pt) key,
#define SORVEL_COUNT(key, en0, en1, enN, pt0, pt1, ptN) key##_zero, key##_one, key##_many,
#include "l10n/texts.inc"
#undef SORVEL_TEXT
#undef SORVEL_TEXT1
#undef SORVEL_TEXT2
#undef SORVEL_COUNT
        textCount_
    };
    // clang-format on

    virtual ~AppLocalizations() = default;
    AppLocalizations(const AppLocalizations&) = delete;
    AppLocalizations& operator=(const AppLocalizations&) = delete;

    // The language's locale name: "en" or "pt".
    [[nodiscard]] QString localeName() const;
    [[nodiscard]] Language language() const;

    // A stored form as written in the table, with its braces unfilled.
    [[nodiscard]] QString text(TextId id) const;

    // The two languages. Both objects live for the whole run and hold no state, so a reference
    // to either stays valid.
    [[nodiscard]] static const AppLocalizations& english();
    [[nodiscard]] static const AppLocalizations& portuguese();

#define SORVEL_TEXT(key, en, pt) [[nodiscard]] QString key() const;
#define SORVEL_TEXT1(key, t1, p1, en, pt) [[nodiscard]] QString key(t1##Arg p1) const;
#define SORVEL_TEXT2(key, t1, p1, t2, p2, en, pt)                                                  \
    [[nodiscard]] QString key(t1##Arg p1, t2##Arg p2) const;
#define SORVEL_COUNT(key, en0, en1, enN, pt0, pt1, ptN) [[nodiscard]] QString key(qint64 n) const;
#include "l10n/texts.inc"
#undef SORVEL_TEXT
#undef SORVEL_TEXT1
#undef SORVEL_TEXT2
#undef SORVEL_COUNT

protected:
    explicit AppLocalizations(Language language) : m_language(language) {}

private:
    [[nodiscard]] QString
    _fill(TextId id, std::initializer_list<std::pair<QStringView, QString>> values) const;
    [[nodiscard]] QString _counted(TextId zero, qint64 n) const;

    Language m_language;
};

class AppLocalizationsEn final : public AppLocalizations {
public:
    AppLocalizationsEn() : AppLocalizations(Language::english) {}
};

class AppLocalizationsPt final : public AppLocalizations {
public:
    AppLocalizationsPt() : AppLocalizations(Language::portuguese) {}
};

// One stored form of the catalogue, for the checks that walk every text: the accessor's name
// (a counted text's forms are named "key[0]", "key[1]" and "key[n]"), both languages in UTF-8,
// and the names of the accessor's parameters.
struct TextEntry {
    AppLocalizations::TextId id;
    const char* key;
    const char* en;
    const char* pt;
    std::array<const char*, 2> parameters;
};

// Every stored form, in the order of TextId.
[[nodiscard]] std::span<const TextEntry> textCatalogue();
