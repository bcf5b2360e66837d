/*
 * Keeps at most one Qt translator of its own installed in the application and swaps it when the
 * language code changes. Both constructors end in apply(), which takes the old translator out
 * before it tries to load the next. The installed_ flag carries the outcome from one call to the
 * next and tells the destructor whether there is one to remove.
 */
#include "app/ui/qt_translations.hpp"

#include "app/model/app_language.hpp"
#include "app/ui/formatting.hpp"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace usbmelodrift::ui {

QtTranslations::QtTranslations(AppLanguage& language, QObject* parent)
    : QtTranslations(language, QLibraryInfo::path(QLibraryInfo::TranslationsPath), parent) {}

QtTranslations::QtTranslations(AppLanguage& language, const QString& folder, QObject* parent)
    : QObject(parent), language_(language), folder_(folder) {
    connect(&language_, &AppLanguage::codeChanged, this, &QtTranslations::apply);
    apply();
}

QtTranslations::~QtTranslations() {
    if (installed_) QCoreApplication::removeTranslator(translator_.get());
}

void QtTranslations::apply() {
    if (installed_) {
        QCoreApplication::removeTranslator(translator_.get());
        installed_ = false;
    }
    // Qt's source texts are English.
    if (language_.code() == QLatin1String("en")) return;
    auto next = std::make_unique<QTranslator>();
    // A failed load drops `next` and leaves installed_ false, so Qt's texts stay English.
    if (!next->load(interfaceLocale(language_.code()), QStringLiteral("qtbase"), QStringLiteral("_"), folder_)) return;
    translator_ = std::move(next);
    installed_ = QCoreApplication::installTranslator(translator_.get());
}

}  // namespace usbmelodrift::ui
