#pragma once

// The remembered USB drives and their player rules, kept in one JSON file in the
// user's data folder. The store reads and validates the file once; before every
// write it checks that the file still holds exactly the bytes it last read or
// wrote, and writes atomically. On any doubt it turns read-only for the run and
// refuses every change with "native.historyReadOnly": a file it did not read or
// write itself is never overwritten. Dates are kept as the seconds they were read
// with, so a rewrite leaves every other entry's dates exactly as they were.

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include "app/model/app_types.hpp"

namespace usbmelodrift {

class HistoryStore {
public:
    using Clock = std::function<QDateTime()>;

    // Why the file found at start is not used, or not written: the store is then
    // read-only for the run and the file stays exactly as it is.
    enum class StartProblem {
        none,
        link,           // a symbolic link, never followed
        notAFile,       // a folder, a device or another special file
        unreadable,     // no permission, or a read error
        tooLarge,       // more than maximumFileSize bytes
        notUTF8,        // not valid UTF-8 text
        truncated,      // JSON that ends too early (an empty file included)
        notJSON,        // not JSON text
        wrongShape,     // JSON, but not a valid device history
        writeProtected, // read and shown, but the file or its folder may not be written
    };
    // The catalogue key of the one-line reason; empty for none.
    static QString startProblemKey(StartProblem problem);
    // The reason for a UTF-8 text the JSON parser refused: truncated when some further
    // text would make it JSON the parser accepts, notJSON when none can. `valueLimit`
    // is the most values the parser reads in one text; a test may lower it.
    static StartProblem refusedTextProblem(std::string_view text, std::size_t valueLimit = maximumJSONValues);

    static constexpr const char* applicationIdentifier = "com.morvix.usbmelodrift";
    static constexpr const char* fileName = "native-device-history-v1.json";
    // Larger files are refused (read-only, left untouched).
    static constexpr qint64 maximumFileSize = 4 * 1024 * 1024;

    // <generic data location>/com.morvix.usbmelodrift/native-device-history-v1.json
    static QString defaultFilePath();

    // Reads and validates the file at once. Never fails; a problem shows only as
    // writable() false and startProblem(). `clock` gives the time stamped by remember().
    HistoryStore();
    explicit HistoryStore(QString filePath, Clock clock = {});

    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    const QString& filePath() const { return filePath_; }
    bool writable() const { return writable_; }
    StartProblem startProblem() const { return startProblem_; }
    // Most recently remembered first.
    const QList<SavedDevice>& devices() const { return devices_; }

    // Each change either succeeds completely (list changed and file written) or
    // leaves devices() as it was and throws CoreFailure.

    // Records the drive as the most recently seen one, keeping its players. Does
    // nothing for a drive without a persistent identity.
    void remember(const Drive& drive);
    // Puts the profile at the front of the drive's rules. "播放器规则无效，未保存。"
    // when the drive has no identity, was never remembered, or the rule does not
    // match the sequence.
    void savePlayer(const PlayerProfile& profile, const Drive& drive);
    // Removes the drive and its rules; rewrites the file also when nothing matched.
    void forgetDevice(const QString& id);
    // Writes devices() to the file; "native.historyReadOnly" when read-only or when
    // any step fails (the store then stays read-only).
    void save();

private:
    void load();
    StartProblem read();
    [[noreturn]] void turnReadOnly();

    QString filePath_;
    Clock clock_;
    std::optional<QByteArray> original_;
    bool writable_ = true;
    StartProblem startProblem_ = StartProblem::none;
    QList<SavedDevice> devices_;
};

} // namespace usbmelodrift
