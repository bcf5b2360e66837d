/*
 * Converts the shared value types to and from their text, number and display forms. The page
 * functions all read one table, so a page's raw value, title key and place in the list come from a
 * single row. A typed play order is first stripped to its bare digits and then looked up as an
 * exact key to find the rule. Dates pass through one range check on the way in and on the way out,
 * while the stored seconds stay unrounded.
 */
#include "app/model/app_types.hpp"

#include <array>
#include <cmath>

#include <QTextBoundaryFinder>
#include <QTimeZone>

namespace usbmelodrift {

namespace {

struct PageEntry {
    AppPage page;
    const char* raw;
    const char* titleKey;
};

// The size is fixed: a fourteenth row does not compile until the count is raised, while a missing
// row would leave a zeroed entry with null texts. Row order is the order allAppPages() returns.
constexpr std::array<PageEntry, 13> pageTable{{
    {AppPage::library, "library", "音乐排序"},
    {AppPage::copy, "copy", "maintenance.copy"},
    {AppPage::diagnose, "diagnose", "测试播放顺序"},
    {AppPage::history, "history", "常用设备"},
    {AppPage::help, "help", "使用帮助"},
    {AppPage::about, "about", "about.title"},
    {AppPage::terms, "terms", "about.terms"},
    {AppPage::privacy, "privacy", "about.privacy"},
    {AppPage::notices, "notices", "about.licenses"},
    {AppPage::reviewMaintenance, "reviewMaintenance", "maintenance.previewTitle"},
    {AppPage::reviewRestore, "reviewRestore", "maintenance.restoreTitle"},
    {AppPage::reviewCopy, "reviewCopy", "copy.review"},
    {AppPage::reviewDiagnostic, "reviewDiagnostic", "测试文件和重试说明"},
}};

const PageEntry& entryOf(AppPage page) {
    for (const PageEntry& entry : pageTable) {
        if (entry.page == page) return entry;
    }
    // A value outside the table falls back to the library row, so the returned reference is valid
    // for any input.
    return pageTable.front();
}

// The separators a typed order may use between the digits.
bool isSeparator(QStringView character) {
    static const QString separators = QString::fromUtf8(",，、;；>→-");
    // Only a cluster of exactly one UTF-16 unit can match, so a comma carrying a combining mark is
    // kept as text.
    return character.size() == 1 && separators.contains(character.front());
}

// 2001-01-01 00:00:00 UTC in milliseconds since the Unix epoch.
constexpr qint64 referenceDateMilliseconds = 978307200000LL;
// Far inside what QDateTime and a double's whole milliseconds can hold.
constexpr double maximumReferenceSeconds = 1.0e12;

} // namespace

const QList<AppPage>& allAppPages() {
    static const QList<AppPage> pages = [] {
        QList<AppPage> list;
        for (const PageEntry& entry : pageTable) list.push_back(entry.page);
        return list;
    }();
    return pages;
}

QString appPageRawValue(AppPage page) { return QString::fromLatin1(entryOf(page).raw); }

std::optional<AppPage> appPageFromRawValue(QStringView raw) {
    for (const PageEntry& entry : pageTable) {
        if (raw == QLatin1String(entry.raw)) return entry.page;
    }
    return std::nullopt;
}

// Title keys can hold Chinese text, hence UTF-8 here, where the raw values are plain ASCII.
QString appPageTitleKey(AppPage page) { return QString::fromUtf8(entryOf(page).titleKey); }

const QHash<QString, QString>& PlayerProfile::ruleBySequence() {
    static const QHash<QString, QString> table{
        {QStringLiteral("1234"), QStringLiteral("filename")},
        {QStringLiteral("3142"), QStringLiteral("creation")},
        {QStringLiteral("2413"), QStringLiteral("title")},
        {QStringLiteral("4321"), QStringLiteral("track")},
    };
    return table;
}

// For example "3, 1 → 4-2" normalises to "3142" and gives "creation"; an empty or partial order
// such as "314" matches no key and gives nothing.
std::optional<QString> PlayerProfile::ruleForTypedOrder(const QString& typed) {
    const auto found = ruleBySequence().constFind(normalizedSequence(typed));
    if (found == ruleBySequence().constEnd()) return std::nullopt;
    return *found;
}

QString PlayerProfile::normalizedSequence(const QString& typed) {
    QString result;
    result.reserve(typed.size());
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, typed);
    qsizetype start = 0;
    while (start < typed.size()) {
        finder.setPosition(start);
        qsizetype end = finder.toNextBoundary();
        // The finder returns -1 when it has no further boundary; taking the rest of the text then
        // keeps the loop moving forward.
        if (end <= start) end = typed.size();
        const QStringView character = QStringView(typed).mid(start, end - start);
        // The first code point decides for the whole cluster, so a CR LF pair is dropped as one
        // whitespace character.
        const char32_t first = character.toUcs4().value(0);
        if (!QChar::isSpace(first) && !isSeparator(character)) result.append(character);
        start = end;
    }
    return result;
}

QString PlayerProfile::ruleLabel(const QString& rule) {
    if (rule == QLatin1String("filename")) return QString::fromUtf8("文件名顺序");
    if (rule == QLatin1String("creation")) return QString::fromUtf8("写入顺序");
    if (rule == QLatin1String("title")) return QString::fromUtf8("歌曲标题");
    if (rule == QLatin1String("track")) return QString::fromUtf8("音轨编号");
    return rule;
}

// Drives are compared field by field, so a field added to Drive is ignored until it is listed
// here. Players must match in order as well as in content.
bool operator==(const SavedDevice& a, const SavedDevice& b) {
    const auto sameDrive = [](const Drive& x, const Drive& y) {
        return x.name == y.name && x.mountPoint == y.mountPoint && x.fileSystem == y.fileSystem &&
               x.totalBytes == y.totalBytes && x.availableBytes == y.availableBytes &&
               x.removable == y.removable && x.volumeId == y.volumeId &&
               x.volumeSerial == y.volumeSerial;
    };
    return a.id == b.id && sameDrive(a.drive, b.drive) && a.lastSeen == b.lastSeen &&
           a.players == b.players;
}

QString destinationPath(const CopyPreview& preview) {
    const QString target = QString::fromStdString(preview.arguments.targetPath);
    const QString folder = QString::fromStdString(preview.arguments.folderName);
    if (folder.isEmpty()) return target;
    // Only the outer slashes are trimmed: "/Volumes/USB/" with "/Mix/a/" gives
    // "/Volumes/USB/Mix/a". A target of "/" leaves an empty base, and the join still gives "/Mix".
    QString base = target;
    while (base.endsWith(u'/')) base.chop(1);
    QString name = folder;
    while (name.startsWith(u'/')) name.remove(0, 1);
    while (name.endsWith(u'/')) name.chop(1);
    // A folder name made only of slashes adds nothing, so the trimmed target is returned, or "/"
    // when that was the root.
    if (name.isEmpty()) return base.isEmpty() ? QStringLiteral("/") : base;
    return base + u'/' + name;
}

double secondsSinceReferenceDate(const QDateTime& date) {
    return static_cast<double>(date.toMSecsSinceEpoch() - referenceDateMilliseconds) / 1000.0;
}

std::optional<QDateTime> dateFromReferenceSeconds(double seconds) {
    // This check must come before llround, whose result is unspecified for NaN or a value too
    // large. At the limit, 1.0e12 seconds are 1.0e15 milliseconds, still below 2^53 and therefore
    // exact in a double.
    if (!std::isfinite(seconds) || std::fabs(seconds) > maximumReferenceSeconds) return std::nullopt;
    const auto milliseconds = static_cast<qint64>(std::llround(seconds * 1000.0));
    return QDateTime::fromMSecsSinceEpoch(milliseconds + referenceDateMilliseconds, Qt::UTC);
}

ReferenceDate::ReferenceDate(const QDateTime& date) {
    if (date.isValid()) seconds = secondsSinceReferenceDate(date);
}

std::optional<ReferenceDate> ReferenceDate::fromSeconds(double value) {
    // The conversion serves only as the range check; the value itself is stored, with any fraction
    // finer than a millisecond.
    if (!dateFromReferenceSeconds(value)) return std::nullopt;
    ReferenceDate date;
    date.seconds = value;
    return date;
}

QDateTime ReferenceDate::toDateTime() const {
    if (!seconds) return {};
    // The public field can be set without fromSeconds, so the range is checked again and a bad
    // value gives an invalid date.
    return dateFromReferenceSeconds(*seconds).value_or(QDateTime());
}

} // namespace usbmelodrift
