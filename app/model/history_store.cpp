#include "app/model/history_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>
#include <QStringView>
#include <QUtf8StringView>

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "app/model/model_json.hpp"
#include "engine/engine.hpp"

namespace usbmelodrift {

namespace {

const char* const readOnlyKey = "native.historyReadOnly";
const char* const invalidRuleText = "播放器规则无效，未保存。";

enum class FileState { missing, regular, link, other };

// What lies at `path`, without following a link: only a plain file is ours to read
// and replace; a link, a folder or a device is left alone.
FileState fileStateAt(const QString& path) {
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? FileState::missing : FileState::other;
    }
    if (S_ISLNK(status.st_mode)) return FileState::link;
    return S_ISREG(status.st_mode) ? FileState::regular : FileState::other;
}

// Whether the file and its folder may be written: the user's write bits are set and
// the system allows it (root passes access() even for a file marked read-only).
bool mayWrite(const QString& path) {
    struct stat status {};
    const QByteArray native = QFile::encodeName(path);
    return ::stat(native.constData(), &status) == 0 && (status.st_mode & S_IWUSR) != 0 &&
           ::access(native.constData(), W_OK) == 0;
}

enum class ReadFault { none, unreadable, tooLarge };

// The whole file, or nothing (with why) when it cannot be read or is larger than `limit`.
std::optional<QByteArray> readWhole(const QString& path, qint64 limit, ReadFault* fault = nullptr) {
    QFile file(path);
    QByteArray bytes;
    ReadFault found = ReadFault::none;
    if (!file.open(QIODevice::ReadOnly)) {
        found = ReadFault::unreadable;
    } else {
        bytes = file.read(limit + 1);
        if (file.error() != QFileDevice::NoError) {
            found = ReadFault::unreadable;
        } else if (bytes.size() > limit) {
            found = ReadFault::tooLarge;
        }
    }
    if (fault) *fault = found;
    if (found != ReadFault::none) return std::nullopt;
    return bytes;
}

// How far a text gets along JSON's grammar (RFC 8259, with the parser's own rules: a
// byte-order mark may open the text, a \u escape of a high surrogate must be followed
// by one of a low surrogate, a low surrogate never stands alone, a key occurs at most
// once in an object, containers nest at most maximumJSONDepth levels, and a text holds
// at most maximumJSONValues values). The one refusal not foreseen is a number beyond
// a double's range: "[1e400" is called unfinished, though no ending makes it JSON.
enum class JSONReach {
    complete,   // one whole JSON text
    unfinished, // not yet JSON, but some further text would make it one
    invalid,    // nothing added at the end can make it JSON
};

// Reads the text once, byte by byte, keeping only the open containers, each open
// object's keys, the count of values every ending must hold, and where it stands
// inside the current token. The parser's error position cannot tell a cut-off text
// from a wrong one: while it reads an unfinished token (a string, a number, a
// literal) its position runs to the end, though the error may lie before it.
// `valueLimit` is the most values the parser reads in one text.
JSONReach jsonReach(std::string_view text, std::size_t valueLimit) {
    enum class At {
        value,         // a value is due
        firstElement,  // after "[": a value or "]"
        firstKey,      // after "{": a key or "}"
        key,           // after "," in an object: a key
        colon,         // after a key
        afterValue,    // after a value: "," or the container's closer, or the end
        string,        // inside a string
        escape,        // after a backslash in a string
        hex,           // inside the four hex digits of a \u escape
        minus,         // a number's "-"
        zero,          // a number's leading "0"
        integer,       // a number's further integer digits
        point,         // after the decimal point
        fraction,      // fraction digits
        exponent,      // after "e" or "E"
        exponentSign,  // after the exponent's sign
        exponentDigits,
        fixed,         // inside true, false or null, or the "\u" due after a high surrogate
    };
    std::string closers; // the open containers' closing bytes, innermost last
    // The keys read in each open object, innermost last, as the parser compares them:
    // with their escapes replaced by the UTF-8 bytes they stand for.
    std::vector<std::unordered_set<std::string>> keySets;
    // The values any ending must hold, the text's own value included: a value counts
    // from the byte that makes it due (a comma, a member's key) or, where it may be
    // left out (the first element), from its own first byte.
    std::size_t values = 1;
    At at = At::value;
    bool inKey = false;       // the string being read is an object's key
    std::string key;          // that key so far, unescaped
    int hexLeft = 0;          // hex digits still due in a \u escape
    unsigned codeUnit = 0;    // the escape's value so far
    bool lowDue = false;      // the escape being read must be a low surrogate
    unsigned highSurrogate = 0; // the code unit before it then
    std::string_view rest;    // the bytes still due in `fixed`
    At afterRest = At::afterValue;

    const auto hexValue = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    const auto afterScalar = [&] { at = At::afterValue; };
    // False where the parser would refuse the text for it.
    const auto open = [&](char closer) {
        if (closers.size() >= maximumJSONDepth) return false;
        closers.push_back(closer);
        if (closer == '}') keySets.emplace_back();
        return true;
    };
    const auto close = [&] {
        if (closers.back() == '}') keySets.pop_back();
        closers.pop_back();
    };
    const auto oneMoreValue = [&] { return ++values <= valueLimit; };

    std::size_t start = 0;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") start = 3;
    for (std::size_t index = start; index < text.size(); ++index) {
        const char c = text[index];
        // A number ends at the first byte that cannot continue it; that byte is then
        // read as what follows the value.
        switch (at) {
        case At::zero:
            if (c == '.') { at = At::point; continue; }
            if (c == 'e' || c == 'E') { at = At::exponent; continue; }
            afterScalar();
            break;
        case At::integer:
            if (isDigit(c)) continue;
            if (c == '.') { at = At::point; continue; }
            if (c == 'e' || c == 'E') { at = At::exponent; continue; }
            afterScalar();
            break;
        case At::fraction:
            if (isDigit(c)) continue;
            if (c == 'e' || c == 'E') { at = At::exponent; continue; }
            afterScalar();
            break;
        case At::exponentDigits:
            if (isDigit(c)) continue;
            afterScalar();
            break;
        default: break;
        }
        switch (at) {
        case At::value:
        case At::firstElement:
            if (isSpace(c)) break;
            if (at == At::firstElement) {
                if (c == ']') {
                    close();
                    at = At::afterValue;
                    break;
                }
                if (!oneMoreValue()) return JSONReach::invalid;
            }
            if (c == '{') {
                if (!open('}')) return JSONReach::invalid;
                at = At::firstKey;
            } else if (c == '[') {
                if (!open(']')) return JSONReach::invalid;
                at = At::firstElement;
            } else if (c == '"') {
                inKey = false;
                at = At::string;
            } else if (c == '-') {
                at = At::minus;
            } else if (c == '0') {
                at = At::zero;
            } else if (isDigit(c)) {
                at = At::integer;
            } else if (c == 't' || c == 'f' || c == 'n') {
                rest = c == 't' ? "rue" : c == 'f' ? "alse" : "ull";
                afterRest = At::afterValue;
                at = At::fixed;
            } else {
                return JSONReach::invalid;
            }
            break;
        case At::firstKey:
        case At::key:
            if (isSpace(c)) break;
            if (at == At::firstKey && c == '}') {
                close();
                at = At::afterValue;
            } else if (c == '"') {
                if (at == At::firstKey && !oneMoreValue()) return JSONReach::invalid;
                inKey = true;
                key.clear();
                at = At::string;
            } else {
                return JSONReach::invalid;
            }
            break;
        case At::colon:
            if (isSpace(c)) break;
            if (c != ':') return JSONReach::invalid;
            at = At::value;
            break;
        case At::afterValue:
            if (isSpace(c)) break;
            if (closers.empty()) return JSONReach::invalid;
            if (c == ',') {
                if (!oneMoreValue()) return JSONReach::invalid;
                at = closers.back() == '}' ? At::key : At::value;
            } else if (c == closers.back()) {
                close();
            } else {
                return JSONReach::invalid;
            }
            break;
        case At::string:
            if (static_cast<unsigned char>(c) < 0x20) return JSONReach::invalid;
            if (c == '\\') {
                at = At::escape;
            } else if (c == '"') {
                // A key that occurs twice in one object is refused once its string ends.
                if (inKey && !keySets.back().insert(std::move(key)).second) return JSONReach::invalid;
                at = inKey ? At::colon : At::afterValue;
            } else if (inKey) {
                key.push_back(c);
            }
            break;
        case At::escape:
            if (c == 'u') {
                at = At::hex;
                hexLeft = 4;
                codeUnit = 0;
            } else if (const std::size_t which = std::string_view("\"\\/bfnrt").find(c);
                       which != std::string_view::npos) {
                if (inKey) key.push_back("\"\\/\b\f\n\r\t"[which]);
                at = At::string;
            } else {
                return JSONReach::invalid;
            }
            break;
        case At::hex: {
            const int digit = hexValue(c);
            if (digit < 0) return JSONReach::invalid;
            codeUnit = codeUnit * 16 + static_cast<unsigned>(digit);
            --hexLeft;
            // Each digit narrows the code units the escape can still become, and the
            // escape is ruled out at the first digit that leaves none that fits: a low
            // surrogate (0xDC00..0xDFFF) is due exactly after a high one, and nowhere else.
            const unsigned first = codeUnit << (4 * hexLeft);
            const unsigned last = first | ((1u << (4 * hexLeft)) - 1);
            const bool mayBeLow = first <= 0xDFFF && last >= 0xDC00;
            const bool mustBeLow = first >= 0xDC00 && last <= 0xDFFF;
            if (lowDue ? !mayBeLow : mustBeLow) return JSONReach::invalid;
            if (hexLeft == 0) {
                if (!lowDue && codeUnit >= 0xD800 && codeUnit <= 0xDBFF) {
                    lowDue = true;
                    highSurrogate = codeUnit;
                    rest = "\\u";
                    afterRest = At::hex;
                    hexLeft = 4;
                    codeUnit = 0;
                    at = At::fixed;
                } else {
                    if (inKey) {
                        const char16_t units[] = {static_cast<char16_t>(highSurrogate), static_cast<char16_t>(codeUnit)};
                        const QByteArray bytes = (lowDue ? QStringView(units, 2) : QStringView(units + 1, 1)).toUtf8();
                        key.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
                    }
                    lowDue = false;
                    at = At::string;
                }
            }
            break;
        }
        case At::minus:
            if (c == '0') {
                at = At::zero;
            } else if (isDigit(c)) {
                at = At::integer;
            } else {
                return JSONReach::invalid;
            }
            break;
        case At::point:
            if (!isDigit(c)) return JSONReach::invalid;
            at = At::fraction;
            break;
        case At::exponent:
            if (c == '+' || c == '-') {
                at = At::exponentSign;
            } else if (isDigit(c)) {
                at = At::exponentDigits;
            } else {
                return JSONReach::invalid;
            }
            break;
        case At::exponentSign:
            if (!isDigit(c)) return JSONReach::invalid;
            at = At::exponentDigits;
            break;
        case At::fixed:
            if (c != rest.front()) return JSONReach::invalid;
            rest.remove_prefix(1);
            if (rest.empty()) at = afterRest;
            break;
        case At::zero:
        case At::integer:
        case At::fraction:
        case At::exponentDigits:
            break; // handled above
        }
    }
    const bool numberEnds = at == At::zero || at == At::integer || at == At::fraction || at == At::exponentDigits;
    return closers.empty() && (at == At::afterValue || numberEnds) ? JSONReach::complete : JSONReach::unfinished;
}

void syncFolder(const QString& folder) {
    const int descriptor = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return;
    ::fsync(descriptor);
    ::close(descriptor);
}

bool isAccepted(const HistoryDocument& document) {
    if (document.version != 1) return false;
    QSet<QString> deviceIDs;
    for (const SavedDevice& device : document.devices) {
        if (deviceIDs.contains(device.id)) return false;
        deviceIDs.insert(device.id);
    }
    for (const SavedDevice& device : document.devices) {
        const std::optional<std::string> identity = device.drive.normalizedVolumeId();
        if (!identity || QString::fromStdString(*identity) != device.id) return false;
        QSet<QString> playerIDs;
        for (const PlayerProfile& player : device.players) {
            if (playerIDs.contains(player.id)) return false;
            playerIDs.insert(player.id);
        }
        for (const PlayerProfile& player : device.players) {
            if (player.name.trimmed().isEmpty()) return false;
            const auto rule = PlayerProfile::ruleBySequence().constFind(player.sequence);
            if (rule == PlayerProfile::ruleBySequence().constEnd() || *rule != player.rule) return false;
        }
    }
    return true;
}

std::optional<QString> identityOf(const Drive& drive) {
    const std::optional<std::string> identity = drive.normalizedVolumeId();
    if (!identity) return std::nullopt;
    return QString::fromStdString(*identity);
}

} // namespace

QString HistoryStore::defaultFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u'/' +
           QLatin1String(applicationIdentifier) + u'/' + QLatin1String(fileName);
}

HistoryStore::HistoryStore() : HistoryStore(defaultFilePath()) {}

HistoryStore::HistoryStore(QString filePath, Clock clock)
    : filePath_(std::move(filePath)), clock_(std::move(clock)) {
    if (!clock_) clock_ = [] { return QDateTime::currentDateTimeUtc(); };
    load();
}

QString HistoryStore::startProblemKey(StartProblem problem) {
    switch (problem) {
    case StartProblem::none: return {};
    case StartProblem::link: return QStringLiteral("history.problem.link");
    case StartProblem::notAFile: return QStringLiteral("history.problem.notAFile");
    case StartProblem::unreadable: return QStringLiteral("history.problem.unreadable");
    case StartProblem::tooLarge: return QStringLiteral("history.problem.tooLarge");
    case StartProblem::notUTF8: return QStringLiteral("history.problem.notUTF8");
    case StartProblem::truncated: return QStringLiteral("history.problem.truncated");
    case StartProblem::notJSON: return QStringLiteral("history.problem.notJSON");
    case StartProblem::wrongShape: return QStringLiteral("history.problem.wrongShape");
    case StartProblem::writeProtected: return QStringLiteral("history.problem.writeProtected");
    }
    return {};
}

HistoryStore::StartProblem HistoryStore::refusedTextProblem(std::string_view text, std::size_t valueLimit) {
    // Cut off only when some further text would make it JSON: a wrong byte before an
    // unfinished last token is not JSON, however the parser's position reads.
    return jsonReach(text, valueLimit) == JSONReach::unfinished ? StartProblem::truncated : StartProblem::notJSON;
}

void HistoryStore::load() {
    startProblem_ = read();
    if (startProblem_ != StartProblem::none) writable_ = false;
}

HistoryStore::StartProblem HistoryStore::read() {
    switch (fileStateAt(filePath_)) {
    case FileState::missing: return StartProblem::none; // the first change creates it
    case FileState::link: return StartProblem::link;
    case FileState::other: return StartProblem::notAFile;
    case FileState::regular: break;
    }
    ReadFault fault = ReadFault::none;
    const std::optional<QByteArray> bytes = readWhole(filePath_, maximumFileSize, &fault);
    if (!bytes) return fault == ReadFault::tooLarge ? StartProblem::tooLarge : StartProblem::unreadable;
    if (!QUtf8StringView(*bytes).isValidUtf8()) return StartProblem::notUTF8;

    const std::string_view text(bytes->constData(), static_cast<std::size_t>(bytes->size()));
    nlohmann::json parsed;
    try {
        parsed = parseJSONText(text);
    } catch (const std::exception&) {
        return refusedTextProblem(text);
    }
    HistoryDocument document;
    try {
        document = decodeRecord<HistoryDocument>(parsed);
    } catch (const std::exception&) {
        return StartProblem::wrongShape;
    }
    if (!isAccepted(document)) return StartProblem::wrongShape;

    original_ = *bytes;
    devices_ = std::move(document.devices);
    // A file the user marked read-only, or one in a folder we may not write, is shown
    // as read but never replaced.
    if (!mayWrite(filePath_) || !mayWrite(QFileInfo(filePath_).absolutePath())) return StartProblem::writeProtected;
    return StartProblem::none;
}

void HistoryStore::turnReadOnly() {
    writable_ = false;
    throw CoreFailure(readOnlyKey);
}

void HistoryStore::save() {
    if (!writable_) throw CoreFailure(readOnlyKey);

    switch (fileStateAt(filePath_)) {
    case FileState::link:
    case FileState::other:
        turnReadOnly();
    case FileState::missing:
        // Removed behind our back after we read or wrote it: not ours to recreate.
        if (original_) turnReadOnly();
        break;
    case FileState::regular: {
        const std::optional<QByteArray> onDisk = readWhole(filePath_, maximumFileSize);
        if (!onDisk || !original_ || *onDisk != *original_) turnReadOnly();
        break;
    }
    }

    const QString folder = QFileInfo(filePath_).absolutePath();
    if (!QDir().mkpath(folder)) turnReadOnly();

    QByteArray bytes;
    try {
        bytes = encodeHistoryDocument(HistoryDocument{1, devices_});
    } catch (const std::exception&) {
        turnReadOnly();
    }

    QSaveFile file(filePath_);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        turnReadOnly();
    }
    syncFolder(folder);
    original_ = std::move(bytes);
}

void HistoryStore::remember(const Drive& drive) {
    const std::optional<QString> identity = identityOf(drive);
    if (!identity) return;
    const QList<SavedDevice> before = devices_;

    QList<PlayerProfile> players;
    for (const SavedDevice& device : devices_) {
        if (device.id == *identity) {
            players = device.players;
            break;
        }
    }
    devices_.removeIf([&](const SavedDevice& device) { return device.id == *identity; });
    devices_.prepend(SavedDevice{*identity, drive, clock_(), std::move(players)});
    try {
        save();
    } catch (...) {
        devices_ = before;
        throw;
    }
}

void HistoryStore::savePlayer(const PlayerProfile& profile, const Drive& drive) {
    const std::optional<QString> identity = identityOf(drive);
    if (!identity) throw CoreFailure(invalidRuleText);
    qsizetype index = -1;
    for (qsizetype candidate = 0; candidate < devices_.size(); ++candidate) {
        if (devices_.at(candidate).id == *identity) {
            index = candidate;
            break;
        }
    }
    if (index < 0) throw CoreFailure(invalidRuleText);
    const auto rule = PlayerProfile::ruleBySequence().constFind(profile.sequence);
    if (rule == PlayerProfile::ruleBySequence().constEnd() || *rule != profile.rule) {
        throw CoreFailure(invalidRuleText);
    }
    // A profile the next start would reject (blank name, no date) is never written:
    // it would leave the whole history unreadable.
    if (profile.name.trimmed().isEmpty() || !profile.savedAt.isValid()) throw CoreFailure(invalidRuleText);

    const QList<SavedDevice> before = devices_;
    QList<PlayerProfile>& players = devices_[index].players;
    players.removeIf([&](const PlayerProfile& player) { return player.id == profile.id; });
    players.prepend(profile);
    try {
        save();
    } catch (...) {
        devices_ = before;
        throw;
    }
}

void HistoryStore::forgetDevice(const QString& id) {
    const QList<SavedDevice> before = devices_;
    devices_.removeIf([&](const SavedDevice& device) { return device.id == id; });
    try {
        save();
    } catch (...) {
        devices_ = before;
        throw;
    }
}

} // namespace usbmelodrift
