#pragma once

// Qt's own texts (the folder dialog, the text fields' context menus, the standard
// dialog buttons) in the interface language. They come from Qt's translation files
// ("qtbase_<language>.qm", on Debian in the package qt6-translations-l10n) and
// follow each change of language. English, a language Qt has no file for, or a
// missing folder leave Qt's own English texts.

#include <QObject>
#include <QString>

#include <memory>

class QTranslator;

namespace usbmelodrift {
class AppLanguage;
}

namespace usbmelodrift::ui {

class QtTranslations : public QObject {
    Q_OBJECT
public:
    // Reads Qt's installed translations folder.
    explicit QtTranslations(AppLanguage& language, QObject* parent = nullptr);
    // Reads the files of `folder` (tests).
    QtTranslations(AppLanguage& language, const QString& folder, QObject* parent = nullptr);
    ~QtTranslations() override;

    // Whether a Qt translation is installed in the application now.
    bool isInstalled() const { return installed_; }

private:
    void apply();

    AppLanguage& language_;
    QString folder_;
    std::unique_ptr<QTranslator> translator_;
    bool installed_ = false;
};

}  // namespace usbmelodrift::ui
