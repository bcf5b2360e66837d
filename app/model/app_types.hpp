#pragma once

// The small value types the model, the history store and the pages share: the
// navigation page, the player rule remembered for a USB drive, the remembered drive
// itself, the prepared copy shown before copying, and the play-order rule table.

#include <optional>
#include <vector>

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include "engine/engine.hpp"

namespace usbmelodrift {

// A page of the window. Raw values equal the case names.
enum class AppPage {
    library,
    copy,
    diagnose,
    history,
    help,
    about,
    terms,
    privacy,
    notices,
    reviewMaintenance,
    reviewRestore,
    reviewCopy,
    reviewDiagnostic,
};

// Every page, in declaration order.
const QList<AppPage>& allAppPages();
// "library", "reviewCopy", ...
QString appPageRawValue(AppPage page);
// Exactly the thirteen raw values (case-sensitive); anything else gives no page.
std::optional<AppPage> appPageFromRawValue(QStringView raw);
// The message key of the page's title.
QString appPageTitleKey(AppPage page);

// Dates in the history file: seconds (with fraction) since 2001-01-01 00:00:00 UTC.
double secondsSinceReferenceDate(const QDateTime& date);
// Absent for a value outside the range a date can hold.
std::optional<QDateTime> dateFromReferenceSeconds(double seconds);

// A moment of the history file, kept as the seconds since 2001-01-01 00:00:00 UTC it
// was read or made with. A QDateTime holds whole milliseconds only, so a rewrite of
// the file through it would change every stored date; this keeps them as they were.
struct ReferenceDate {
    std::optional<double> seconds; // absent: no date

    ReferenceDate() = default;
    // The moment of `date` (absent for an invalid date).
    ReferenceDate(const QDateTime& date); // NOLINT: a QDateTime is a date
    // Absent for a value outside the range a date can hold.
    static std::optional<ReferenceDate> fromSeconds(double seconds);

    bool isValid() const { return seconds.has_value(); }
    // To the millisecond, in UTC; invalid without a date.
    QDateTime toDateTime() const;

    friend bool operator==(const ReferenceDate&, const ReferenceDate&) = default;
};

// One player rule remembered for one USB drive.
struct PlayerProfile {
    QString id;       // UUID text, made once when the rule is saved
    QString name;     // trimmed player name, never blank in a valid history
    QString sequence; // normalised heard order, a key of ruleBySequence()
    QString rule;     // "filename", "creation", "title" or "track"
    ReferenceDate savedAt;

    // Heard tone order -> rule: "1234" filename, "3142" creation, "2413" title,
    // "4321" track. Built once; exact matches on the normalised order.
    static const QHash<QString, QString>& ruleBySequence();
    // The rule a typed order reveals, if any (normalises first).
    static std::optional<QString> ruleForTypedOrder(const QString& typed);
    // Drops whitespace characters and the separators of ",，、;；>→-", character by
    // character (grapheme clusters); keeps everything else unchanged.
    static QString normalizedSequence(const QString& typed);
    // The message key of a rule's name; any other string is returned unchanged.
    static QString ruleLabel(const QString& rule);

    friend bool operator==(const PlayerProfile&, const PlayerProfile&) = default;
};

// One remembered USB drive.
struct SavedDevice {
    QString id; // the drive identity: "macos:volume:" + lower-case UUID
    Drive drive;
    ReferenceDate lastSeen;
    QList<PlayerProfile> players; // newest first

    friend bool operator==(const SavedDevice& a, const SavedDevice& b);
};

// The prepared copy shown before copying. Never coded to JSON.
struct CopyPreview {
    CopyArguments arguments;   // exactly what the confirmed copy sends
    std::vector<Track> tracks; // the selection in list order
    QStringList names;         // output file name of each track, same order
};

// The folder the copy writes into, for display: the target path unchanged when the
// folder name is empty, else target and folder joined by exactly one "/".
QString destinationPath(const CopyPreview& preview);


} // namespace usbmelodrift
