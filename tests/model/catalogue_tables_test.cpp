// The sixteen language tables (interface texts in resources/Locales, engine and
// error texts in resources/Messages, one of each per language) against the one list
// of message keys in tests/data/catalogue_keys.json, and every text that holds a
// count rendered for one thing and for several in each language.
#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QRegularExpression>
#include <QSettings>

#include "app/model/app_language.hpp"
#include "support/scratch_folder.hpp"

namespace {

using nlohmann::json;

const std::vector<std::string> kLanguageCodes = {"en", "zh-CN", "zh-TW", "ja",
                                                 "vi", "th",    "es",    "fr"};
const std::vector<std::string> kFolders = {"Locales", "Messages"};

std::string sourcePath(const std::string& relative) {
    return std::string(USBMELODRIFT_SOURCE_DIR) + "/" + relative;
}

// Empty when the file cannot be opened.
std::optional<std::string> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::set<std::string> placeholders(const std::string& text) {
    static const std::regex pattern(R"(\{(\w+)\})");
    std::set<std::string> names;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
         it != std::sregex_iterator(); ++it) {
        names.insert((*it)[1].str());
    }
    return names;
}

std::string joined(const std::set<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ",") + name;
    return "{" + text + "}";
}

// One table read from its text: the entries, or the reasons it is unusable.
struct Table {
    std::map<std::string, std::string> entries;
    std::vector<std::string> problems;
};

Table parseTable(const std::string& text) {
    Table table;
    std::set<std::string> seen;
    // nlohmann keeps the last of two equal keys silently; the callback sees each.
    const json::parser_callback_t noteKeys = [&](int depth, json::parse_event_t event,
                                                 json& parsed) {
        if (event == json::parse_event_t::key && depth == 1 &&
            !seen.insert(parsed.get<std::string>()).second) {
            table.problems.push_back("duplicate key " + parsed.get<std::string>());
        }
        return true;
    };
    json document;
    try {
        document = json::parse(text, noteKeys);
    } catch (const json::exception& error) {
        table.problems.push_back(std::string("not valid JSON: ") + error.what());
        return table;
    }
    if (!document.is_object()) {
        table.problems.push_back("top level is not an object");
        return table;
    }
    for (const auto& [key, value] : document.items()) {
        if (!value.is_string()) {
            table.problems.push_back("value of " + key + " is not a string");
            continue;
        }
        table.entries.emplace(key, value.get<std::string>());
    }
    return table;
}

struct KeyList {
    std::map<std::string, std::vector<std::string>> byFolder;    // folder -> keys
    std::vector<std::string> singular;                           // Locales keys with a "<key>.one"
    std::map<std::string, std::set<std::string>> callerArguments; // dotted key -> names
};

const KeyList& keyList() {
    static const KeyList list = [] {
        KeyList result;
        const std::optional<std::string> text = readFile(sourcePath("tests/data/catalogue_keys.json"));
        if (!text) throw std::runtime_error("tests/data/catalogue_keys.json is missing");
        const json document = json::parse(*text);
        for (const std::string& folder : kFolders) {
            result.byFolder[folder] = document.at(folder).get<std::vector<std::string>>();
        }
        result.singular = document.at("singular").get<std::vector<std::string>>();
        for (const auto& [key, names] : document.at("placeholders").items()) {
            const auto list = names.get<std::vector<std::string>>();
            result.callerArguments[key] = std::set<std::string>(list.begin(), list.end());
        }
        return result;
    }();
    return list;
}

std::string singularKey(const std::string& key) {
    return usbmelodrift::AppLanguage::singularKey(QString::fromStdString(key)).toStdString();
}

// Whether a language writes some count in the singular, and so needs the singular forms.
bool writesSingular(const std::string& code) {
    const QString language = QString::fromStdString(code);
    return usbmelodrift::AppLanguage::takesSingular(language, 0) ||
           usbmelodrift::AppLanguage::takesSingular(language, 1);
}

// What is wrong with `table` as the `folder` table of a language whose English
// counterpart is `english`: missing or unlisted keys (the singular forms belong to
// the languages that write a singular, and only to them), empty texts, placeholders
// that differ from the English text.
std::vector<std::string> contentProblems(const std::string& folder, const Table& table,
                                         const Table& english, bool singularForms) {
    std::vector<std::string> problems;
    std::vector<std::string> keys = keyList().byFolder.at(folder);
    if (singularForms && folder == "Locales") {
        for (const std::string& key : keyList().singular) keys.push_back(singularKey(key));
    }
    const std::set<std::string> listed(keys.begin(), keys.end());
    for (const std::string& key : keys) {
        const auto entry = table.entries.find(key);
        if (entry == table.entries.end()) {
            problems.push_back("missing " + key);
            continue;
        }
        if (entry->second.find_first_not_of(" \t\n") == std::string::npos) {
            problems.push_back("empty text for " + key);
        }
        const auto reference = english.entries.find(key);
        if (reference == english.entries.end()) continue;
        const std::set<std::string> expected = placeholders(reference->second);
        const std::set<std::string> found = placeholders(entry->second);
        if (found != expected) {
            problems.push_back("placeholders of " + key + ": " + joined(found) + " instead of " +
                               joined(expected));
        }
    }
    for (const auto& [key, text] : table.entries) {
        if (listed.count(key) == 0) problems.push_back("unlisted key " + key);
    }
    return problems;
}

Table loadTable(const std::string& folder, const std::string& code) {
    const std::string relative = "resources/" + folder + "/" + code + ".json";
    const std::optional<std::string> text = readFile(sourcePath(relative));
    if (!text) return Table{{}, {relative + " is missing"}};
    Table table = parseTable(*text);
    for (std::string& problem : table.problems) problem = relative + ": " + problem;
    return table;
}

std::string described(const std::vector<std::string>& problems) {
    std::string text;
    for (const std::string& problem : problems) text += "\n  " + problem;
    return text;
}

TEST(CatalogueKeyList, ListsEveryKeyOnceInOneTable) {
    std::set<std::string> all;
    for (const std::string& folder : kFolders) {
        const std::vector<std::string>& keys = keyList().byFolder.at(folder);
        EXPECT_FALSE(keys.empty()) << folder;
        for (const std::string& key : keys) {
            EXPECT_TRUE(all.insert(key).second) << "listed twice: " << key;
        }
    }
    for (const auto& [key, names] : keyList().callerArguments) {
        EXPECT_EQ(all.count(key), 1u) << "placeholders given for an unlisted key: " << key;
    }
    // A singular form belongs to a listed interface text that holds the count.
    const Table english = loadTable("Locales", "en");
    const std::vector<std::string>& locales = keyList().byFolder.at("Locales");
    for (const std::string& key : keyList().singular) {
        EXPECT_NE(std::find(locales.begin(), locales.end(), key), locales.end()) << "not listed: " << key;
        const auto entry = english.entries.find(key);
        EXPECT_TRUE(entry != english.entries.end() && placeholders(entry->second).count("count"))
            << key << " has a singular form but no count";
    }
}

// Failures the model makes itself and that no error rule maps must be translated,
// or the user sees the raw key.
TEST(CatalogueKeyList, HoldsTheModelsOwnFailureTexts) {
    const struct {
        const char* key;
        const char* folder;
    } cases[] = {
        {"maintenance.invalidResponse", "Messages"},
        {"ordering:invalidPosition", "Messages"},
        {"ordering:missingTrack", "Messages"},
        {"播放器规则无效，未保存。", "Messages"},
        {"Select the USB drive itself to authorize its folders.", "Messages"},
        {"请依次输入听到的 4 个编号，每个编号（1–4）恰好出现一次。", "Messages"},
        {"native.historyReadOnly", "Locales"},
        {"native.operationCancelled", "Locales"},
        {"native.usbTargetRequired", "Locales"},
        {"maintenance.errorFailed", "Locales"},
    };
    for (const auto& c : cases) {
        const std::vector<std::string>& keys = keyList().byFolder.at(c.folder);
        EXPECT_NE(std::find(keys.begin(), keys.end(), c.key), keys.end())
            << c.key << " is not listed under " << c.folder;
    }
}

// The English texts use exactly the placeholders their callers fill: the names in a
// template or source-sentence key, or the listed arguments of a dotted key.
TEST(CatalogueEnglish, UsesThePlaceholdersTheCallersFill) {
    for (const std::string& folder : kFolders) {
        const Table english = loadTable(folder, "en");
        ASSERT_TRUE(english.problems.empty()) << described(english.problems);
        for (const std::string& key : keyList().byFolder.at(folder)) {
            const auto given = keyList().callerArguments.find(key);
            const std::set<std::string> expected =
                given != keyList().callerArguments.end() ? given->second : placeholders(key);
            // The singular form is filled by the same callers as its key.
            const bool singular = folder == "Locales" && std::find(keyList().singular.begin(),
                                                                   keyList().singular.end(),
                                                                   key) != keyList().singular.end();
            for (const std::string& form : singular ? std::vector<std::string>{key, singularKey(key)}
                                                    : std::vector<std::string>{key}) {
                const auto entry = english.entries.find(form);
                if (entry == english.entries.end()) continue; // reported by the table test
                EXPECT_EQ(joined(placeholders(entry->second)), joined(expected)) << folder << " " << form;
            }
        }
    }
}

struct TableCase {
    std::string folder;
    std::string code;
};

void PrintTo(const TableCase& c, std::ostream* out) { *out << c.folder << "/" << c.code; }

class LanguageTable : public ::testing::TestWithParam<TableCase> {};

TEST_P(LanguageTable, IsAFlatObjectOfStringsHoldingEveryListedKey) {
    const TableCase& c = GetParam();
    const Table table = loadTable(c.folder, c.code);
    ASSERT_TRUE(table.problems.empty()) << described(table.problems);
    const Table english = loadTable(c.folder, "en");
    const std::vector<std::string> problems = contentProblems(c.folder, table, english, writesSingular(c.code));
    EXPECT_TRUE(problems.empty()) << c.folder << "/" << c.code << ":" << described(problems);
}

// This build runs on Linux: no text may send the user to macOS or "Mac" wording,
// also where the key itself still says so.
TEST_P(LanguageTable, NamesNoMacPlatform) {
    const TableCase& c = GetParam();
    const Table table = loadTable(c.folder, c.code);
    static const std::regex mac(R"(macOS|Mac(?![A-Za-z]))");
    for (const auto& [key, text] : table.entries) {
        EXPECT_FALSE(std::regex_search(text, mac)) << c.folder << "/" << c.code << " " << key
                                                   << ": " << text;
    }
}

// The placeholders that hold a number of things.
const std::set<std::string> kNumberPlaceholders = {"count", "total"};

// A noun still in the plural right after a number the language writes in the
// singular ("1 notes", "Copy 1 tracks", "0 morceaux"), by language.
const std::map<std::string, QRegularExpression>& pluralAfterSingular() {
    static const std::map<std::string, QRegularExpression> patterns = {
        {"en", QRegularExpression(QStringLiteral(R"((?<![\d.,])1 \p{L}+s\b)"))},
        {"es", QRegularExpression(QStringLiteral(R"((?<![\d.,])1 \p{L}+s\b)"))},
        {"fr", QRegularExpression(QStringLiteral(R"((?<![\d.,])[01] \p{L}+[sx]\b)"))},
    };
    return patterns;
}

class CountTexts : public ::testing::TestWithParam<std::string> {};

// Every text that holds a count, rendered with 0, 1 and 2 in each of its number
// places through the catalogue, reads right: no placeholder left and, where the
// language has a singular, no plural noun after one thing.
TEST_P(CountTexts, ReadRightForOneThingAndForSeveral) {
    using usbmelodrift::AppLanguage;
    const QString code = QString::fromStdString(GetParam());
    const auto plural = pluralAfterSingular().find(GetParam());
    ASSERT_EQ(plural != pluralAfterSingular().end(), writesSingular(GetParam()))
        << "a language with a singular needs its pattern here";
    usbmelodrift::testing::ScratchFolder scratch;
    QSettings settings(QString::fromStdString(scratch / "settings.ini"), QSettings::IniFormat);
    settings.setValue(QLatin1String(AppLanguage::settingKey), code);
    const AppLanguage language(settings, QStringLiteral(USBMELODRIFT_SOURCE_DIR "/resources"));
    ASSERT_EQ(language.code(), code);

    int rendered = 0;
    for (const std::string& folder : kFolders) {
        const Table english = loadTable(folder, "en");
        for (const auto& [key, englishText] : english.entries) {
            if (key.size() > 4 && key.compare(key.size() - 4, 4, ".one") == 0) continue; // reached through its key
            std::vector<std::string> numbers;
            usbmelodrift::TextArguments arguments;
            for (const std::string& name : placeholders(englishText)) {
                if (kNumberPlaceholders.count(name)) numbers.push_back(name);
                arguments.insert(QString::fromStdString(name), QStringLiteral("3 MB"));
            }
            if (numbers.empty()) continue;
            // Every combination of 0, 1 and 2 over the number places.
            const int combinations = numbers.size() == 1 ? 3 : 9;
            for (int combination = 0; combination < combinations; ++combination) {
                int rest = combination;
                for (const std::string& name : numbers) {
                    arguments.insert(QString::fromStdString(name), QString::number(rest % 3));
                    rest /= 3;
                }
                const QString qKey = QString::fromStdString(key);
                const QString text = folder == "Locales"
                                         ? language.text(qKey, arguments)
                                         : language.errorMessageFor(AppLanguage::fillPlaceholders(qKey, arguments));
                ++rendered;
                SCOPED_TRACE(folder + " " + key + ": " + text.toStdString());
                for (const std::string& name : numbers) {
                    EXPECT_FALSE(text.contains(QString::fromStdString("{" + name + "}")));
                }
                if (plural != pluralAfterSingular().end()) {
                    EXPECT_FALSE(plural->second.match(text).hasMatch());
                }
            }
        }
    }
    EXPECT_GT(rendered, 0);
}

INSTANTIATE_TEST_SUITE_P(Eight, CountTexts, ::testing::ValuesIn(kLanguageCodes),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

std::vector<TableCase> allTables() {
    std::vector<TableCase> cases;
    for (const std::string& code : kLanguageCodes) {
        for (const std::string& folder : kFolders) cases.push_back({folder, code});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Sixteen, LanguageTable, ::testing::ValuesIn(allTables()),
                         [](const ::testing::TestParamInfo<TableCase>& info) {
                             std::string name = info.param.folder + "_" + info.param.code;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// The checks above must fail for each kind of broken table, or a green run proves
// nothing. Each row is one broken table in place of a sound one.
TEST(CatalogueChecks, ReportEachKindOfBrokenTable) {
    const std::string key = "copy.selected"; // English: "{count} of {total} ... {size}"
    const Table english = loadTable("Locales", "en");
    ASSERT_TRUE(english.entries.count(key));

    // A sound table: the English one itself.
    json sound = json::object();
    for (const auto& [k, v] : english.entries) sound[k] = v;
    ASSERT_TRUE(contentProblems("Locales", parseTable(sound.dump()), english, true).empty());

    const struct {
        const char* what;
        std::string text;
        std::string expectedProblem;
    } cases[] = {
        {"truncated file", sound.dump().substr(0, 40), "not valid JSON"},
        {"array at the top", "[\"a\"]", "top level is not an object"},
        {"nested object", R"({"copy.selected": {"text": "x"}})", "is not a string"},
        {"number value", R"({"copy.selected": 3})", "is not a string"},
        {"invalid UTF-8", "{\"copy.selected\": \"\xff\"}", "not valid JSON"},
        {"duplicate key", R"({"a": "x", "a": "y"})", "duplicate key a"},
    };
    for (const auto& c : cases) {
        const Table table = parseTable(c.text);
        const std::string problems = described(table.problems);
        EXPECT_NE(problems.find(c.expectedProblem), std::string::npos)
            << c.what << ":" << problems;
    }

    const auto withEntry = [&](const std::string& text) {
        json changed = sound;
        changed[key] = text;
        return parseTable(changed.dump());
    };
    json without = sound;
    without.erase(key);
    json extra = sound;
    extra["copy.notAKey"] = "x";
    json withoutSingular = sound;
    withoutSingular.erase("copy.action.one");
    const struct {
        const char* what;
        Table table;
        std::string expectedProblem;
        bool singularForms = true;
    } contentCases[] = {
        {"missing key", parseTable(without.dump()), "missing copy.selected"},
        {"dropped placeholder", withEntry("{count} / {total}"), "placeholders of copy.selected"},
        {"renamed placeholder", withEntry("{count} / {all} · {size}"), "placeholders of copy.selected"},
        {"extra placeholder", withEntry("{count} / {total} · {size} {name}"),
         "placeholders of copy.selected"},
        {"blank text", withEntry("  "), "empty text for copy.selected"},
        {"unlisted key", parseTable(extra.dump()), "unlisted key copy.notAKey"},
        {"missing singular form", parseTable(withoutSingular.dump()), "missing copy.action.one"},
        // A language without a singular has no singular forms.
        {"singular form without a singular", parseTable(sound.dump()), "unlisted key copy.action.one", false},
    };
    for (const auto& c : contentCases) {
        const std::string problems = described(contentProblems("Locales", c.table, english, c.singularForms));
        EXPECT_NE(problems.find(c.expectedProblem), std::string::npos)
            << c.what << ":" << problems;
    }
}

} // namespace
