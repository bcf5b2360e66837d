/*
 * Turns message keys and raw failure texts into sentences in the chosen language. Construction
 * reads the saved language and loads the English tables once; a language change then replaces only
 * the two tables of the current language. Key lookups go through text(), which tries the current
 * table, English, the built-in texts and then the key itself, filling placeholders last. Failures
 * go through errorMessage() to errorMessageFor(), which tries fixed codes first, then exact table
 * entries, then English templates matched as patterns, and finally gives the raw text back. The
 * template list is built from the English messages on first need and kept.
 */
#include "app/model/app_language.hpp"

#include <algorithm>

#include <QFile>
#include <QSettings>

#include "app/model/resource_root.hpp"
#include "engine/engine.hpp"

namespace usbmelodrift {

namespace {

// Tables are a few hundred short texts; anything far larger is not a table.
constexpr qint64 maximumTableSize = 8 * 1024 * 1024;

const QString englishCode = QStringLiteral("en");
const QString localesFolder = QStringLiteral("Locales");
const QString messagesFolder = QStringLiteral("Messages");

// The table in `bytes`: a JSON object whose every value is a string. Absent otherwise.
std::optional<TextTable> decodeTable(const QByteArray& bytes) {
    nlohmann::json document;
    try {
        document = parseJSONText(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    } catch (const JSONCodingError&) {
        return std::nullopt;
    }
    // One value of another type rejects the whole table, so callers get either a complete table or
    // none and never a partly translated one.
    if (!document.is_object()) return std::nullopt;
    TextTable table;
    table.reserve(static_cast<qsizetype>(document.size()));
    for (const auto& [key, value] : document.items()) {
        if (!value.is_string()) return std::nullopt;
        const std::string& text = value.get_ref<const std::string&>();
        // Sizes are passed explicitly, so a text holding a zero character is not cut short there.
        table.insert(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())),
                     QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    }
    return table;
}

std::optional<QByteArray> readSmallFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    if (file.size() > maximumTableSize) return std::nullopt;
    // Asking for one byte more than the limit shows whether the file is larger than the size
    // reported above, for instance because it grew in between. The read still stops there, so
    // memory use stays bounded.
    QByteArray bytes = file.read(maximumTableSize + 1);
    if (bytes.size() > maximumTableSize || file.error() != QFileDevice::NoError) return std::nullopt;
    return bytes;
}

// The maintenance failure code (second part of "maintenance:<code>[:detail]") to the
// suffix of its message key "maintenance.<suffix>".
QString maintenanceSuffix(const QString& code) {
    // Several codes may share one suffix: both "stalePlan" and "stale_plan" give "errorStale", so
    // text() is asked for "maintenance.errorStale".
    static const QHash<QString, QString> suffixes{
        {QStringLiteral("cancelled"), QStringLiteral("errorCancelled")},
        {QStringLiteral("changed"), QStringLiteral("errorChanged")},
        {QStringLiteral("collision"), QStringLiteral("errorCollision")},
        {QStringLiteral("recoveryRequired"), QStringLiteral("errorRecovery")},
        {QStringLiteral("invalidRecord"), QStringLiteral("errorRecord")},
        {QStringLiteral("journalTooLarge"), QStringLiteral("errorRecord")},
        {QStringLiteral("outsideSource"), QStringLiteral("errorPath")},
        {QStringLiteral("invalidPath"), QStringLiteral("errorPath")},
        {QStringLiteral("nameTooLong"), QStringLiteral("errorPath")},
        {QStringLiteral("notRegularFile"), QStringLiteral("errorPath")},
        {QStringLiteral("hardLink"), QStringLiteral("errorPath")},
        {QStringLiteral("notAudio"), QStringLiteral("errorPath")},
        {QStringLiteral("duplicate"), QStringLiteral("errorPath")},
        {QStringLiteral("stalePlan"), QStringLiteral("errorStale")},
        {QStringLiteral("stale_plan"), QStringLiteral("errorStale")},
        {QStringLiteral("trackLimit"), QStringLiteral("errorLimit")},
        {QStringLiteral("nothingToRestore"), QStringLiteral("errorNothing")},
        {QStringLiteral("selectOriginalFolder"), QStringLiteral("errorOriginalFolder")},
        {QStringLiteral("scopeConflict"), QStringLiteral("errorOriginalFolder")},
        {QStringLiteral("unsafePath"), QStringLiteral("errorPath")},
    };
    // A code that is not listed still gets a sentence, the general "errorFailed" one.
    return suffixes.value(code, QStringLiteral("errorFailed"));
}

// A placeholder name: one or more letters, digits or underscores.
bool isNameCharacter(QChar character) {
    // Combining marks count as part of a name, since some scripts write letters with them; the
    // underscore belongs to the connector category.
    return character.isLetterOrNumber() || character.isMark() ||
           character.category() == QChar::Punctuation_Connector;
}

} // namespace

// One English template of the Messages table, compiled for matching failure texts.
struct AppLanguage::Template {
    QString key;
    QRegularExpression pattern;
    // names[i] belongs to capture group i + 1 of the pattern, because group 0 is the whole match.
    // A name used twice is listed twice to keep this numbering.
    QStringList names; // placeholder names in order of appearance
};

// The settings object is made before settings_ takes its address; this relies on ownedSettings_
// being declared first in the class.
AppLanguage::AppLanguage(QObject* parent)
    : QObject(parent),
      ownedSettings_(std::make_unique<QSettings>()),
      settings_(ownedSettings_.get()),
      resourceRoot_(resourceRoot()) {
    initialise();
}

// ownedSettings_ stays null here, so the destructor leaves the caller's settings alone.
AppLanguage::AppLanguage(QSettings& settings, const QString& root, QObject* parent)
    : QObject(parent), settings_(&settings), resourceRoot_(root) {
    initialise();
}

// Defined here rather than in the header because destroying the template cache and the owned
// settings needs the full types, which the header only declares.
AppLanguage::~AppLanguage() = default;

const QList<LanguageChoice>& AppLanguage::languages() {
    static const QList<LanguageChoice> list{
        {QStringLiteral("en"), QStringLiteral("English")},
        {QStringLiteral("zh-CN"), QString::fromUtf8("简体中文")},
        {QStringLiteral("zh-TW"), QString::fromUtf8("繁體中文")},
        {QStringLiteral("ja"), QString::fromUtf8("日本語")},
        {QStringLiteral("vi"), QString::fromUtf8("Tiếng Việt")},
        {QStringLiteral("th"), QString::fromUtf8("ไทย")},
        {QStringLiteral("es"), QString::fromUtf8("Español")},
        {QStringLiteral("fr"), QString::fromUtf8("Français")},
    };
    return list;
}

bool AppLanguage::isLanguageCode(const QString& code) {
    const QList<LanguageChoice>& list = languages();
    return std::any_of(list.begin(), list.end(),
                       [&](const LanguageChoice& choice) { return choice.code == code; });
}

void AppLanguage::initialise() {
    // The saved choice is only read here; an unknown one starts in English and stays
    // stored as it is until the user picks a language.
    const QString saved = settings_->value(QLatin1String(settingKey)).toString();
    code_ = isLanguageCode(saved) ? saved : englishCode;
    // The English tables are loaded once and kept apart from the current language's, as the
    // fallback for both texts and messages. When the current language is English the same files
    // are read a second time into the other pair.
    english_ = loadTable(englishCode, localesFolder);
    englishMessages_ = loadTable(englishCode, messagesFolder);
    reloadTables();
}

// The code is used as given, without asking isLanguageCode(). A code outside languages() is stored
// too, but the next start falls back to English for it.
void AppLanguage::setCode(const QString& code) {
    emit aboutToChange();
    code_ = code;
    settings_->setValue(QLatin1String(settingKey), code);
    settings_->sync();
    // The tables must be replaced before codeChanged() goes out, because listeners read their
    // texts again in response and would otherwise get the old language.
    reloadTables();
    emit codeChanged(code_);
}

// Emits nothing, so a caller that uses it alone must have the views refreshed by other means.
void AppLanguage::reloadTables() {
    catalog_ = loadTable(code_, localesFolder);
    messages_ = loadTable(code_, messagesFolder);
}

TextTable AppLanguage::loadTable(const QString& code, const QString& folder) const {
    // Without a root the paths below would start at the top of the file system.
    if (resourceRoot_.isEmpty()) return {};
    // Two layouts are accepted, the folder first: for "ja" in "Locales" these are
    // "Locales/ja.json" and then "Locales-ja.json" under the root. A file that is unreadable, too
    // large or malformed does not end the search, so the second can still serve.
    const QString candidates[] = {
        resourceRoot_ + u'/' + folder + u'/' + code + QStringLiteral(".json"),
        resourceRoot_ + u'/' + folder + u'-' + code + QStringLiteral(".json"),
    };
    for (const QString& path : candidates) {
        const std::optional<QByteArray> bytes = readSmallFile(path);
        if (!bytes) continue;
        if (std::optional<TextTable> table = decodeTable(*bytes)) return std::move(*table);
    }
    return {};
}

// Copies the text between placeholders and replaces each known name. An unknown name stays visible
// with its braces, and a brace without a closing partner is copied as it stands.
QString AppLanguage::fillPlaceholders(const QString& text, const TextArguments& arguments) {
    if (arguments.isEmpty() || !text.contains(u'{')) return text;
    QString result;
    result.reserve(text.size());
    qsizetype position = 0;
    while (position < text.size()) {
        const qsizetype open = text.indexOf(u'{', position);
        if (open < 0) break;
        const qsizetype close = text.indexOf(u'}', open + 1);
        if (close < 0) break;
        result.append(QStringView(text).mid(position, open - position));
        const QString name = text.mid(open + 1, close - open - 1);
        const auto value = arguments.constFind(name);
        // The nearest closing brace may belong to a later opening one. In "{a{b}" the first try
        // gives the name "a{b", so only the first brace is copied and the scan resumes at "a"; the
        // next try finds "b" and fills it.
        if (!name.contains(u'{') && value != arguments.constEnd()) {
            // The value goes in as it is and is never scanned again.
            result.append(*value);
            position = close + 1;
        } else {
            result.append(u'{');
            position = open + 1;
        }
    }
    result.append(QStringView(text).mid(position));
    return result;
}

// The count is compared exactly, so -1 is never singular, and a language not named here has no
// singular form.
bool AppLanguage::takesSingular(const QString& language, qint64 count) {
    if (language == QLatin1String("fr")) return count == 0 || count == 1;
    if (language == QLatin1String("en") || language == QLatin1String("es")) return count == 1;
    return false;
}

QString AppLanguage::singularKey(const QString& key) { return key + QStringLiteral(".one"); }

QString AppLanguage::text(const QString& key, const TextArguments& arguments) const {
    std::optional<qint64> count;
    // A count that is not a whole number, such as "1.5", leaves `count` empty and selects the
    // plain key; its text is still filled in as given.
    if (const auto given = arguments.constFind(QStringLiteral("count")); given != arguments.constEnd()) {
        bool whole = false;
        const qint64 number = given->toLongLong(&whole);
        if (whole) count = number;
    }
    // The entry of `table` (in `language`) for the key, in the form the count asks for.
    const auto entryIn = [&](const TextTable& table, const QString& language) -> const QString* {
        // The rule follows the language of the table searched, not the current one. With French
        // and a count of 0, the French table is asked for "<key>.one" first, but the English
        // fallback goes straight to the plain key. A missing singular entry falls through to the
        // plain key of the same table before another table is tried.
        if (count && takesSingular(language, *count)) {
            if (const auto found = table.constFind(singularKey(key)); found != table.constEnd()) return &*found;
        }
        const auto found = table.constFind(key);
        return found != table.constEnd() ? &*found : nullptr;
    };
    if (const QString* found = entryIn(catalog_, code_)) return fillPlaceholders(*found, arguments);
    if (const QString* found = entryIn(english_, englishCode)) return fillPlaceholders(*found, arguments);
    // Built-in texts have no lookup of a singular form; a language missing from an entry gets that
    // entry's English text.
    const QHash<QString, TextTable>& builtin = builtinTexts();
    if (const auto found = builtin.constFind(key); found != builtin.constEnd()) {
        const QString& fallback = found->value(englishCode);
        return fillPlaceholders(found->value(code_, fallback), arguments);
    }
    return fillPlaceholders(key, arguments);
}

// The UTF-8 copy is made from key_, which is declared earlier and so already holds the moved key.
// Keeping it as a member lets what() return a pointer that lives as long as the exception.
CatalogueFailure::CatalogueFailure(QString key, TextArguments arguments)
    : key_(std::move(key)), arguments_(std::move(arguments)), utf8Key_(key_.toUtf8()) {}

QString AppLanguage::errorMessage(const std::exception& error) const {
    if (const auto* failure = dynamic_cast<const CatalogueFailure*>(&error)) {
        return text(failure->key(), failure->arguments());
    }
    // CoreFailure is read through its message field, so this test has to come before the general
    // use of what().
    if (const auto* failure = dynamic_cast<const CoreFailure*>(&error)) {
        return errorMessageFor(QString::fromStdString(failure->message));
    }
    return errorMessageFor(QString::fromUtf8(error.what()));
}

QString AppLanguage::errorMessage(const std::exception_ptr& error) const {
    // A null pointer means no failure and gives an empty text; rethrowing it would be undefined.
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        // Caught by reference, the exception keeps its real type, which the casts in the other
        // overload depend on.
        return errorMessage(caught);
    } catch (...) {
        return errorMessageFor(QStringLiteral("An unknown error occurred."));
    }
}

QString AppLanguage::errorMessageFor(const QString& raw) const {
    if (raw == QLatin1String("operation:cancelled")) return text(QStringLiteral("native.operationCancelled"));
    if (raw == QLatin1String("operation:busy")) {
        // The sentence itself is the key here, so it has to match the table entries letter for
        // letter; where no table has it, it is shown as written.
        return text(QString::fromUtf8(
            "文件操作正在进行中。请等待完成，或点击“取消”并等待停止后再关闭应用。"));
    }
    if (raw == QLatin1String("native.historyReadOnly")) return text(raw);
    // Only a message that is a target key: a file name in a longer message may hold
    // the same letters (a colon is an ordinary file-name character here).
    if (raw.startsWith(QLatin1String("usb_target:"))) return text(QStringLiteral("native.usbTargetRequired"));
    if (raw.startsWith(QLatin1String("maintenance:"))) {
        // For "maintenance:hardLink:a:b.mp3" the colons are found at 11 and 20, so the code is
        // "hardLink" and the detail "a:b.mp3". Only the first two colons separate, which leaves
        // later ones in the detail intact.
        const qsizetype first = raw.indexOf(u':');
        const qsizetype second = raw.indexOf(u':', first + 1);
        const QString code = second < 0 ? raw.mid(first + 1) : raw.mid(first + 1, second - first - 1);
        QString result = text(QStringLiteral("maintenance.") + maintenanceSuffix(code));
        // The detail is added untranslated on a line of its own.
        if (second >= 0) result += u'\n' + raw.mid(second + 1);
        return result;
    }
    // Exact entries go before templates, so a fixed message keeps its own translation even if a
    // broad template would match it too.
    if (const auto found = messages_.constFind(raw); found != messages_.constEnd()) return *found;
    if (const auto found = englishMessages_.constFind(raw); found != englishMessages_.constEnd()) {
        return *found;
    }
    if (std::optional<QString> filled = matchTemplate(raw)) return *filled;
    return raw;
}

const std::vector<AppLanguage::Template>& AppLanguage::templates() const {
    // The English templates never change after start, so they are compiled once.
    if (templates_) return *templates_;
    templates_ = std::make_unique<std::vector<Template>>();

    std::vector<std::pair<QByteArray, QString>> keys;
    keys.reserve(static_cast<std::size_t>(englishMessages_.size()));
    for (auto entry = englishMessages_.constBegin(); entry != englishMessages_.constEnd(); ++entry) {
        if (entry.key().contains(u'{')) {
            // A hash has no stable order, and the first matching template wins, so the keys are
            // sorted to give the same choice on every run. The normalised bytes serve only for
            // sorting; the pattern is built from the key as stored.
            keys.emplace_back(entry.key().normalized(QString::NormalizationForm_C).toUtf8(), entry.key());
        }
    }
    std::sort(keys.begin(), keys.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });

    for (const auto& [sortKey, key] : keys) {
        Template compiled;
        compiled.key = key;
        QString pattern = QStringLiteral("^");
        qsizetype literalStart = 0;
        qsizetype position = 0;
        while (position < key.size()) {
            if (key.at(position) != u'{') {
                ++position;
                continue;
            }
            qsizetype end = position + 1;
            while (end < key.size() && isNameCharacter(key.at(end))) ++end;
            // An empty name, an unsuitable character or a missing closing brace makes this brace
            // ordinary text. Moving on by one lets a later brace start a placeholder, and
            // literalStart stays put so the skipped part is still escaped into the pattern.
            if (end == position + 1 || end >= key.size() || key.at(end) != u'}') {
                ++position;
                continue;
            }
            pattern += QRegularExpression::escape(key.mid(literalStart, position - literalStart));
            // The group also takes line breaks and is lazy, so it ends at the first place where
            // the following literal text fits.
            pattern += QStringLiteral("([\\s\\S]*?)");
            compiled.names.push_back(key.mid(position + 1, end - position - 1));
            position = end + 1;
            literalStart = position;
        }
        // Without placeholders the exact lookup in errorMessageFor() is all the key needs.
        if (compiled.names.isEmpty()) continue;
        pattern += QRegularExpression::escape(key.mid(literalStart));
        // The end anchor makes a placeholder at the end of a template take the rest of the
        // message; a lazy group would otherwise capture nothing.
        pattern += u'$';
        compiled.pattern = QRegularExpression(pattern);
        if (!compiled.pattern.isValid()) continue;
        templates_->push_back(std::move(compiled));
    }
    return *templates_;
}

std::optional<QString> AppLanguage::matchTemplate(const QString& raw) const {
    for (const Template& candidate : templates()) {
        const QRegularExpressionMatch match = candidate.pattern.match(raw);
        if (!match.hasMatch()) continue;
        TextArguments captured;
        for (qsizetype index = 0; index < candidate.names.size(); ++index) {
            const int group = static_cast<int>(index + 1);
            // A name that occurs twice keeps its first captured value; the group number advances
            // all the same.
            if (match.capturedStart(group) < 0 || captured.contains(candidate.names[index])) continue;
            captured.insert(candidate.names[index], match.captured(group));
        }
        // The English template is the key in both tables, so a language without this entry falls
        // back to the English text with the same captured values.
        const QString filledFrom =
            messages_.value(candidate.key, englishMessages_.value(candidate.key));
        // One pass: a captured value that looks like a placeholder stays as it is.
        return fillPlaceholders(filledFrom, captured);
    }
    return std::nullopt;
}

} // namespace usbmelodrift
