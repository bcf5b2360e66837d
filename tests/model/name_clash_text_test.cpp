// The preview's refusal of two files whose names differ only in letter case or accent
// encoding reaches the user in every language, naming both files.

#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QSettings>

#include "app/model/app_language.hpp"
#include "engine/engine.hpp"
#include "engine/files/maintenance_plan.hpp"
#include "support/scratch_folder.hpp"

namespace usbmelodrift {
namespace {

const std::string resources = USBMELODRIFT_SOURCE_DIR "/resources";

std::string filled(std::string text, const std::string& first, const std::string& second) {
    text.replace(text.find("{first}"), 7, first);
    text.replace(text.find("{second}"), 8, second);
    return text;
}

// Fault pinned: the refusal was "maintenance:invalidRecord", shown as "The recovery
// record on the USB drive cannot be read."
TEST(NameClashText, EveryLanguageNamesBothFiles) {
    const std::string first = "Live/Rock and Roll.mp3";
    const std::string second = "Live/ROCK AND ROLL.MP3";
    const std::string raw = nameClashMessage(first, second);
    const std::string key = nameClashMessage("{first}", "{second}");
    for (const LanguageChoice& choice : AppLanguage::languages()) {
        const std::string code = choice.code.toStdString();
        SCOPED_TRACE(code);
        const nlohmann::json table = nlohmann::json::parse(std::ifstream(resources + "/Messages/" + code + ".json"));
        ASSERT_TRUE(table.contains(key));

        testing::ScratchFolder folder;
        QSettings settings(QString::fromStdString(folder / "settings.ini"), QSettings::IniFormat);
        settings.setValue(QLatin1String(AppLanguage::settingKey), choice.code);
        AppLanguage language(settings, QString::fromStdString(resources));
        const QString shown = language.errorMessage(CoreFailure(raw));
        EXPECT_EQ(shown.toStdString(), filled(table.at(key).get<std::string>(), first, second));
        EXPECT_NE(shown, language.errorMessage(CoreFailure("maintenance:invalidRecord")));
    }
}

} // namespace
} // namespace usbmelodrift
