#pragma once

// The message catalogue: the interface language, its two tables, the texts of the
// message keys and the user's sentence for any failure.
//
// Tables: "<root>/Locales/<code>.json" (interface texts by message key) and
// "<root>/Messages/<code>.json" (engine and error texts by English message or
// English template), each a flat JSON object of strings. A missing or malformed
// table counts as empty; texts then fall back to English, to the built-in texts,
// and finally to the key itself.

#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QRegularExpression>
#include <QString>

class QSettings;

namespace usbmelodrift {

struct LanguageChoice {
    QString code;       // "en", "zh-CN", ...
    QString nativeName; // "English", "简体中文", ...
};

using TextTable = QHash<QString, QString>;
using TextArguments = QHash<QString, QString>;

// A failure the application raises itself, told by a message key and its arguments
// rather than by a made sentence: its text is made in the language of the moment
// each time it is shown. what() gives the key.
class CatalogueFailure : public std::exception {
public:
    explicit CatalogueFailure(QString key, TextArguments arguments = {});
    const QString& key() const { return key_; }
    const TextArguments& arguments() const { return arguments_; }
    const char* what() const noexcept override { return utf8Key_.constData(); }

private:
    QString key_;
    TextArguments arguments_;
    QByteArray utf8Key_;
};

class AppLanguage : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY codeChanged)

public:
    // The user setting that holds the interface language.
    static constexpr const char* settingKey = "native-language";

    // Production: the application's QSettings and resourceRoot().
    explicit AppLanguage(QObject* parent = nullptr);
    // Tests and embedders: the settings to read and write (not owned; must outlive
    // this object) and the resource folder holding "Locales" and "Messages".
    AppLanguage(QSettings& settings, const QString& resourceRoot, QObject* parent = nullptr);
    ~AppLanguage() override;

    // The eight interface languages, in the order of the picker and the menu.
    static const QList<LanguageChoice>& languages();
    static bool isLanguageCode(const QString& code);
    // key -> language code -> text; consulted after both interface tables.
    static const QHash<QString, TextTable>& builtinTexts();

    QString code() const { return code_; }
    // Every assignment (also of the same code) stores the setting and reloads the
    // current language's tables. aboutToChange() comes first, codeChanged() after.
    void setCode(const QString& code);

    // The text of a message key with its "{name}" placeholders filled in one pass:
    // a value that itself holds "{name}" is never filled again.
    //
    // Counts: when `arguments` holds a whole number under "count" that the table's
    // language writes in the singular (takesSingular), the key's singular form
    // "<key>.one" is taken where that table has it; the key itself is the form for
    // every other number, and the only form in languages without a singular.
    QString text(const QString& key, const TextArguments& arguments = {}) const;

    // Whether `language` writes `count` things in the singular: English and Spanish
    // for 1, French for 0 and 1; never in Chinese, Japanese, Thai and Vietnamese.
    static bool takesSingular(const QString& language, qint64 count);
    // The key of the singular form of a key that holds "{count}".
    static QString singularKey(const QString& key);

    // The sentence to show for a failure: the text of a CatalogueFailure's key;
    // CoreFailure's message, or what() of any other exception, mapped through the
    // error rules.
    QString errorMessage(const std::exception& error) const;
    QString errorMessage(const std::exception_ptr& error) const;
    // The same rules for a raw failure message.
    QString errorMessageFor(const QString& rawMessage) const;

    void reloadTables();
    // The table of a language in "Locales" or "Messages"; empty when unreadable.
    TextTable loadTable(const QString& code, const QString& folder) const;

    const TextTable& catalog() const { return catalog_; }
    const TextTable& messages() const { return messages_; }
    const TextTable& english() const { return english_; }
    const TextTable& englishMessages() const { return englishMessages_; }
    const QString& resourceRootPath() const { return resourceRoot_; }

    // Fills "{name}" placeholders of `text` in one left-to-right pass.
    static QString fillPlaceholders(const QString& text, const TextArguments& arguments);

signals:
    // Before the language changes (views re-read their texts after codeChanged).
    void aboutToChange();
    void codeChanged(const QString& code);

private:
    struct Template;

    void initialise();
    std::optional<QString> matchTemplate(const QString& raw) const;
    const std::vector<Template>& templates() const;

    std::unique_ptr<QSettings> ownedSettings_;
    QSettings* settings_ = nullptr;
    QString resourceRoot_;
    QString code_;
    TextTable catalog_;
    TextTable messages_;
    TextTable english_;
    TextTable englishMessages_;
    mutable std::unique_ptr<std::vector<Template>> templates_;
};

} // namespace usbmelodrift
