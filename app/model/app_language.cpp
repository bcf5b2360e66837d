#include "app/model/app_language.hpp"

#include <QSettings>

#include "app/model/resource_root.hpp"
#include "engine/engine.hpp"

namespace usbmelodrift {

struct AppLanguage::Template {
    QString key;
    QRegularExpression pattern;
    QStringList names;
};

AppLanguage::AppLanguage(QObject* parent)
    : QObject(parent), ownedSettings_(std::make_unique<QSettings>()), settings_(ownedSettings_.get()),
      resourceRoot_(resourceRoot()) {
    initialise();
}

AppLanguage::AppLanguage(QSettings& settings, const QString& root, QObject* parent)
    : QObject(parent), settings_(&settings), resourceRoot_(root) {
    initialise();
}

AppLanguage::~AppLanguage() = default;

const QList<LanguageChoice>& AppLanguage::languages() {
    static const QList<LanguageChoice> list{};
    return list;
}
bool AppLanguage::isLanguageCode(const QString&) { return false; }
const QHash<QString, TextTable>& AppLanguage::builtinTexts() {
    static const QHash<QString, TextTable> table;
    return table;
}
void AppLanguage::setCode(const QString& code) { code_ = code; }
QString AppLanguage::text(const QString& key, const TextArguments& arguments) const {
    return fillPlaceholders(key, arguments);
}
QString AppLanguage::errorMessage(const std::exception& error) const {
    return errorMessageFor(QString::fromUtf8(error.what()));
}
QString AppLanguage::errorMessage(const std::exception_ptr&) const { return {}; }
QString AppLanguage::errorMessageFor(const QString& raw) const { return raw; }
void AppLanguage::reloadTables() {}
TextTable AppLanguage::loadTable(const QString&, const QString&) const { return {}; }
QString AppLanguage::fillPlaceholders(const QString& text, const TextArguments&) { return text; }
void AppLanguage::initialise() { code_ = QStringLiteral("en"); }
std::optional<QString> AppLanguage::matchTemplate(const QString&) const { return std::nullopt; }
const std::vector<AppLanguage::Template>& AppLanguage::templates() const {
    static const std::vector<Template> none;
    return none;
}

} // namespace usbmelodrift
