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
#include <QUtf8StringView>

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

// Whether JSON text that fails to parse does so only because it ends too early. The
// parser counts the end of the input as one more character read, so only a failure
// there lies past the last byte; a complete value followed by anything else fails on
// a byte of the text, also when that byte is the last one.
bool endsTooEarly(std::string_view text) {
    try {
        [[maybe_unused]] const nlohmann::json parsed = nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& error) {
        return error.byte > text.size();
    } catch (const std::exception&) {
        return false;
    }
    return false;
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
        return endsTooEarly(text) ? StartProblem::truncated : StartProblem::notJSON;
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
