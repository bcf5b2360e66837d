// The message catalogue: lookup order, one-pass placeholder filling, the language
// setting, table candidates, and the failure-text rules in order.
#include <stdexcept>

#include <gtest/gtest.h>

#include <QSettings>

#include "app/model/app_language.hpp"
#include "engine/engine.hpp"
#include "support/scratch_folder.hpp"

namespace usbmelodrift {
namespace {

using testing::ScratchFolder;

// The macro must expand to a string literal, because it is joined to the suffix at compile time.
// Tests given this root read their tables from that folder, so the strings they expect have to
// change together with the fixture files.
const QString fixtureRoot = QStringLiteral(USBMELODRIFT_TEST_DATA "/catalogue_fixture");

// Expected texts hold Chinese, Thai and accented letters, so each literal has to reach the
// compiler as UTF-8 bytes; a plain Latin-1 conversion would break every comparison with them.
QString u8(const char* text) { return QString::fromUtf8(text); }

// A catalogue over its own settings file, started with `saved` as the stored language.
struct Catalogue {
    // Passing no saved code leaves the key absent from the file, which is a different case from
    // storing an unsupported code.
    explicit Catalogue(const QString& root, const std::optional<QString>& saved = std::nullopt)
        : settings(QString::fromStdString(folder / "settings.ini"), QSettings::IniFormat) {
        // The stored code has to be written before AppLanguage is built, because the tests expect
        // code() to reflect it straight after construction.
        if (saved) settings.setValue(QLatin1String(AppLanguage::settingKey), *saved);
        language = std::make_unique<AppLanguage>(settings, root);
    }
    // Declaration order matters. The folder is built first since settings takes its path from it,
    // and destruction runs in reverse, so language goes before the settings object it was given
    // and the folder goes last.
    ScratchFolder folder;
    QSettings settings;
    std::unique_ptr<AppLanguage> language;
};

TEST(AppLanguageTest, OffersTheEightLanguagesInPickerOrder) {
    // Position is part of the expectation: each entry is compared with the language at the same
    // index, so reordering the picker fails here even when the set of languages is unchanged.
    const std::pair<const char*, const char*> expected[] = {
        {"en", "English"},      {"zh-CN", "简体中文"}, {"zh-TW", "繁體中文"}, {"ja", "日本語"},
        {"vi", "Tiếng Việt"},   {"th", "ไทย"},         {"es", "Español"},   {"fr", "Français"},
    };
    // ASSERT ends the test on a wrong size, because the loop below would otherwise index past the
    // end of a shorter list.
    ASSERT_EQ(AppLanguage::languages().size(), 8);
    for (std::size_t index = 0; index < 8; ++index) {
        EXPECT_EQ(AppLanguage::languages()[static_cast<qsizetype>(index)].code, u8(expected[index].first));
        EXPECT_EQ(AppLanguage::languages()[static_cast<qsizetype>(index)].nativeName, u8(expected[index].second));
    }
}

TEST(AppLanguageTest, WithoutTablesBuiltInTextsServeEveryLanguageThenTheKey) {
    // An empty folder as the root means no table can be found, so what text() returns here comes
    // from the built-in texts or is the key itself.
    ScratchFolder empty;
    Catalogue french(QString::fromStdString(empty.path()), u8("fr"));
    EXPECT_EQ(french.language->text(u8("native.cancel")), u8("Annuler"));
    EXPECT_EQ(french.language->text(u8("no.such.key")), u8("no.such.key"));
    french.language->setCode(u8("en"));
    EXPECT_EQ(french.language->text(u8("native.cancel")), u8("Cancel"));

    // Nineteen texts, each in all eight languages; none names another platform.
    const auto& builtin = AppLanguage::builtinTexts();
    // The exact count makes adding or dropping a built-in text a deliberate change: this number
    // has to move with it.
    EXPECT_EQ(builtin.size(), 19);
    for (const LanguageChoice& choice : AppLanguage::languages()) {
        french.language->setCode(choice.code);
        for (auto entry = builtin.constBegin(); entry != builtin.constEnd(); ++entry) {
            SCOPED_TRACE(entry.key().toStdString() + " " + choice.code.toStdString());
            // value() gives an empty string for a language that has no entry, so the isEmpty check
            // below also catches a missing translation.
            const QString text = entry.value().value(choice.code);
            EXPECT_FALSE(text.isEmpty());
            EXPECT_FALSE(text.contains(u8("Mac"))) << text.toStdString();
            EXPECT_EQ(french.language->text(entry.key()), text);
        }
    }
}

TEST(AppLanguageTest, EnglishTableComesBeforeTheBuiltInText) {
    // The suffix in "Cancel (table)" shows which source answered: the built-in English text for
    // the same key is plain "Cancel". Lookup thus goes from the current language's table to the
    // English table and then to the built-in text.
    Catalogue japanese(fixtureRoot, u8("ja"));
    // Japanese lacks the key; the English table has it, the built-in table too.
    EXPECT_EQ(japanese.language->text(u8("native.cancel")), u8("Cancel (table)"));
    EXPECT_EQ(japanese.language->text(u8("greeting"), {{u8("name"), u8("Aki")}}), u8("こんにちは Aki"));
    EXPECT_EQ(japanese.language->text(u8("native.back")), u8("戻る"));
}

TEST(AppLanguageTest, PlaceholdersAreFilledInOnePass) {
    Catalogue english(fixtureRoot, u8("en"));
    struct Row {
        const char* key;
        TextArguments arguments;
        const char* expected;
    };
    // In "two", a is "{b}" and b is "{a}". Filling one name after the other would turn "{a} and
    // {b}" into "{b} and {b}" and then "{a} and {a}"; a single scan gives "{b} and {a}". A
    // placeholder without a matching argument or a closing brace stays as written. With doubled
    // braces the inner pair is filled and the outer pair remains, giving "{x}". Some rows use the
    // template itself as the key, and it comes back filled.
    const Row rows[] = {
        {"greeting", {{u8("name"), u8("Ana")}}, "Hello Ana"},
        {"greeting", {}, "Hello {name}"},
        {"greeting", {{u8("other"), u8("x")}}, "Hello {name}"},
        {"{count} 首已复制并校验完成", {{u8("count"), u8("3")}}, "3 首已复制并校验完成"},
        // A value that holds a placeholder is never filled again (in either order).
        {"two", {{u8("a"), u8("{b}")}, {u8("b"), u8("{a}")}}, "{b} and {a}"},
        {"greeting", {{u8("name"), u8("{name}")}}, "Hello {name}"},
        {"{{name}} {name}", {{u8("name"), u8("x")}}, "{x} x"},
        {"{name", {{u8("name"), u8("x")}}, "{name"},
        {"{}", {{u8(""), u8("x")}}, "x"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(english.language->text(u8(row.key), row.arguments), u8(row.expected));
    }
}

TEST(AppLanguageTest, ACountTakesTheSingularFormWhereTheTablesLanguageWritesOne) {
    Catalogue catalogue(fixtureRoot, u8("en"));
    struct Row {
        const char* code;
        const char* count;
        const char* expected;
    };
    // The plural rule belongs to the language whose table supplied the text, which may differ from
    // the selected one. French treats 0 and 1 as singular, English just 1. Spanish falls back to
    // the English text, so its count of 1 gives "1 file". The count arrives as text: "one" does
    // not parse and "-1" is not 1, so both keep the plural wording.
    const Row rows[] = {
        {"en", "1", "1 file"},       {"en", "2", "2 files"},       {"en", "0", "0 files"},
        {"en", "-1", "-1 files"},    {"en", "one", "one files"},   // not a whole number: the key's own form
        {"fr", "0", "0 fichier"},    {"fr", "1", "1 fichier"},     {"fr", "2", "2 fichiers"},
        // Japanese has no singular: its one form, never the English singular.
        {"ja", "1", "1 個のファイル"},
        // Spanish has no usable table: the English text under the English rule.
        {"es", "1", "1 file"},       {"es", "3", "3 files"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.code) + " " + row.count);
        // One catalogue serves all rows, so each row also depends on setCode replacing the tables
        // that the previous row used.
        catalogue.language->setCode(u8(row.code));
        EXPECT_EQ(catalogue.language->text(u8("files"), {{u8("count"), u8(row.count)}}), u8(row.expected));
    }
    // Without a count the key's own form is used.
    EXPECT_EQ(catalogue.language->text(u8("files"), {{u8("total"), u8("1")}}), u8("{count} files"));

    // takesSingular depends on the code and the number alone. Spanish therefore counts as singular
    // for 1 here, although its fixture table cannot be used.
    for (const LanguageChoice& choice : AppLanguage::languages()) {
        const bool european = choice.code == u8("en") || choice.code == u8("es") || choice.code == u8("fr");
        EXPECT_EQ(AppLanguage::takesSingular(choice.code, 1), european) << choice.code.toStdString();
        EXPECT_EQ(AppLanguage::takesSingular(choice.code, 0), choice.code == u8("fr")) << choice.code.toStdString();
        EXPECT_FALSE(AppLanguage::takesSingular(choice.code, 2)) << choice.code.toStdString();
    }
}

TEST(AppLanguageTest, SavedLanguageIsReadAndOnlyAValidOneIsUsed) {
    // Matching is exact. "zh" is not widened to one of the Chinese variants, "FR" is not lowered
    // to "fr", and an unsupported "de" gives English, just as a missing setting does.
    const std::pair<std::optional<const char*>, const char*> rows[] = {
        {std::nullopt, "en"}, {"fr", "fr"}, {"zh-TW", "zh-TW"}, {"de", "en"}, {"zh", "en"}, {"FR", "en"},
    };
    for (const auto& [saved, code] : rows) {
        SCOPED_TRACE(saved.value_or("(none)"));
        Catalogue catalogue(fixtureRoot, saved ? std::optional<QString>(u8(*saved)) : std::nullopt);
        EXPECT_EQ(catalogue.language->code(), u8(code));
        // Starting never writes the setting back.
        EXPECT_EQ(catalogue.settings.value(QLatin1String(AppLanguage::settingKey)),
                  saved ? QVariant(u8(*saved)) : QVariant());
    }
}

TEST(AppLanguageTest, EveryAssignmentStoresTheCodeAndReloadsItsTables) {
    // The stored "de" is unsupported, so the catalogue starts in English; that is why the first
    // recorded event is "before:en".
    Catalogue catalogue(fixtureRoot, u8("de"));
    QStringList events;
    // The handler reads code() while the signal is being delivered, which proves that the old
    // language is still in force at that moment.
    QObject::connect(catalogue.language.get(), &AppLanguage::aboutToChange, [&] {
        events << QStringLiteral("before:") + catalogue.language->code();
    });
    QObject::connect(catalogue.language.get(), &AppLanguage::codeChanged,
                     [&](const QString& code) { events << QStringLiteral("after:") + code; });

    catalogue.language->setCode(u8("fr"));
    EXPECT_EQ(catalogue.language->text(u8("greeting"), {{u8("name"), u8("Lu")}}), u8("Bonjour Lu"));
    // Assigning the current code again is not skipped: both signals fire a second time, as the
    // last two expected events show.
    catalogue.language->setCode(u8("fr"));
    EXPECT_EQ(events, (QStringList{u8("before:en"), u8("after:fr"), u8("before:fr"), u8("after:fr")}));

    // QSettings objects on the same file within one process share their data, so this second
    // object sees the new value without a sync.
    QSettings reread(catalogue.settings.fileName(), QSettings::IniFormat);
    EXPECT_EQ(reread.value(QLatin1String(AppLanguage::settingKey)).toString(), u8("fr"));
}

TEST(AppLanguageTest, TableCandidatesAndMalformedTables) {
    const std::pair<const char*, const char*> rows[] = {
        {"en", "Hello Kim"},
        {"es", "Hello Kim"},             // a value that is not text: the table counts as absent
        {"th", "สวัสดี Kim (top)"},      // not JSON: the name beside the folders is next
        {"vi", "Xin chào Kim"},          // found only beside the folders
        {"zh-CN", "Hello Kim"},          // no table at all
    };
    for (const auto& [code, expected] : rows) {
        SCOPED_TRACE(code);
        // Each row starts a new catalogue with the code already stored, so this covers table
        // loading at construction and not through setCode.
        Catalogue catalogue(fixtureRoot, u8(code));
        EXPECT_EQ(catalogue.language->text(u8("greeting"), {{u8("name"), u8("Kim")}}), u8(expected));
    }
}

TEST(AppLanguageTest, FailureTextsFollowTheRulesInOrder) {
    Catalogue catalogue(fixtureRoot, u8("fr"));
    struct Row {
        const char* raw;
        const char* expected;
    };
    // Prefix rules apply only at the start of the text. After "maintenance:" the code runs to the
    // next colon and the rest is detail on its own line, so "unsafePath:/a:b/c" keeps the colon
    // inside "/a:b/c". Snake case and camel case name the same code, but "StalePlan" is unknown
    // and gets the general renaming failure. An empty detail still adds the line break. A template
    // does not match across a line break inside a name, yet accepts one at the very end and drops
    // it.
    const Row rows[] = {
        {"operation:cancelled", "Annulé (fr)."},
        {"operation:busy", "Busy (en)."},
        {"native.historyReadOnly", "History is read-only (en)."},
        {"usb_target:read_only", "Choisissez une clé USB (fr)."},
        {"usb_target:", "Choisissez une clé USB (fr)."},
        // Regression: a file name holding "usb_target:" is not a target refusal.
        {"Could not open /media/usb_target:x/a.mp3.", "Could not open /media/usb_target:x/a.mp3."},
        {"The drive said usb_target:read_only", "The drive said usb_target:read_only"},
        {"maintenance:stale_plan", "Plan périmé (fr)."},
        {"maintenance:stalePlan", "Plan périmé (fr)."},
        {"maintenance:StalePlan", "Échec du renommage (fr)."},
        {"maintenance:somethingNew", "Échec du renommage (fr)."},
        {"maintenance:", "Échec du renommage (fr)."},
        {"maintenance:unsafePath:/a:b/c", "Bad path (en).\n/a:b/c"},
        {"maintenance::detail", "Échec du renommage (fr).\ndetail"},
        {"maintenance:scopeConflict:", "Original folder (en).\n"},
        {"The USB drive does not have enough free space.", "La clé USB n’a pas assez d’espace libre."},
        // Texts the model makes itself resolve through the Messages tables.
        {"maintenance.invalidResponse", "Le moteur de renommage a donné une réponse illisible."},
        {"播放器规则无效，未保存。", "La règle du lecteur n’est pas valide et n’a pas été enregistrée."},
        {"ordering:invalidPosition", "That position is outside the list."},
        {"ordering:missingTrack", "That track is no longer in the list."},
        // Templates: the current language's, else the English one, filled with the captures.
        {"Copied 3 of 5 into /media/STICK/Mix.", "3 sur 5 copiés dans /media/STICK/Mix."},
        {"Could not open /a\nb.", "Could not open /a\nb."},
        {"Could not open /a.\n", "Could not open /a."},
        {"macOS could not read tags or duration: song.mp3",
         "Impossible de lire les tags ou la durée : song.mp3"},
        // Two templates match: the key that sorts first wins.
        {"Cannot read a.mp3.", "Lecture impossible : a.mp3."},
        {"Cannot read /x", "Cannot read the path /x"},
        // One name twice: the first capture fills it.
        {"x and y again: z", "x twice, then z"},
        // Regression: captures that look like placeholders are not filled again.
        {"Copied {folder} of 5 into {count}.", "{folder} sur 5 copiés dans {count}."},
        {"Something the platform said.", "Something the platform said."},
        {"", ""},
    };
    // The "(fr)" and "(en)" endings in the expected texts show which table answered. English
    // appears where the French table has no entry for the rule's key.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(catalogue.language->errorMessage(CoreFailure(row.raw)), u8(row.expected));
    }
}

// English text goes through the templates too. The engine sentence is matched with "a.flac" as its
// capture and written again in the English table's wording, without the platform name.
TEST(AppLanguageTest, EnglishShowsTheLinuxWordingOfAnEngineSentence) {
    Catalogue catalogue(fixtureRoot, u8("en"));
    EXPECT_EQ(catalogue.language->errorMessage(CoreFailure("macOS could not read tags or duration: a.flac")),
              u8("Could not read tags or duration: a.flac"));
}

// The rules depend on the message text, not on the exception type: a runtime_error with
// "operation:cancelled" reads the same as a CoreFailure with it.
TEST(AppLanguageTest, AnyErrorIsShownThroughTheSameRules) {
    Catalogue catalogue(fixtureRoot, u8("fr"));
    EXPECT_EQ(catalogue.language->errorMessage(std::runtime_error("operation:cancelled")), u8("Annulé (fr)."));
    EXPECT_EQ(catalogue.language->errorMessage(std::runtime_error("plain words")), u8("plain words"));
    EXPECT_EQ(catalogue.language->errorMessage(std::make_exception_ptr(CoreFailure("usb_target:read_only"))),
              u8("Choisissez une clé USB (fr)."));
    // A thrown int is not a std::exception and carries no message, so a fixed sentence stands in
    // for it.
    EXPECT_EQ(catalogue.language->errorMessage(std::make_exception_ptr(42)), u8("An unknown error occurred."));
}

} // namespace
} // namespace usbmelodrift
