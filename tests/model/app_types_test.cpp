// Pages, the play-order rule table, the typed-order normalisation and the copy
// destination shown before copying.
#include <gtest/gtest.h>

#include "app/model/app_types.hpp"

namespace usbmelodrift {
namespace {

// Covers the page list, its order, and the conversion in both directions. A new page needs a row
// here at the same position as in allAppPages().
TEST(AppPageTest, RawValuesRoundTripAndTitleKeysFollowTheTable) {
    struct Row {
        AppPage page;
        const char* raw;
        const char* titleKey;
    };
    const Row rows[] = {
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
    };
    // ASSERT is needed because the loop indexes the page list by row number. The cast avoids
    // comparing Qt's signed size with the unsigned result of std::size.
    ASSERT_EQ(allAppPages().size(), static_cast<qsizetype>(std::size(rows)));
    for (std::size_t index = 0; index < std::size(rows); ++index) {
        const Row& row = rows[index];
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(allAppPages()[static_cast<qsizetype>(index)], row.page);
        EXPECT_EQ(appPageRawValue(row.page), QString::fromUtf8(row.raw));
        EXPECT_EQ(appPageTitleKey(row.page), QString::fromUtf8(row.titleKey));
        EXPECT_EQ(appPageFromRawValue(QString::fromUtf8(row.raw)), row.page);
    }
}

// There is no trimming and no case folding: a stray space or a capital letter gives nullopt, just
// as an unknown word or empty text does.
TEST(AppPageTest, OnlyExactRawValuesMakeAPage) {
    for (const char* raw : {"ReviewCopy", "reviewcopy", "LIBRARY", "", " library", "library ", "settings"}) {
        SCOPED_TRACE(raw);
        EXPECT_EQ(appPageFromRawValue(QString::fromUtf8(raw)), std::nullopt);
    }
}

TEST(PlayerProfileTest, TypedOrdersNormaliseAndRevealTheirRule) {
    struct Row {
        const char* typed;
        const char* normalized;
        const char* rule; // nullptr: no rule
    };
    // Whitespace and the listed separators are removed, including full-width forms, arrows and the
    // no-break space; what remains must equal one of four known orders. "3 > 1 > 4 > 2" becomes
    // "3142" and gives "creation". A dot is not a separator, full-width digits are not converted,
    // and "31425" does not match on its first four digits. "1324" normalises well but belongs to
    // no rule.
    const Row rows[] = {
        {"3 1 4 2", "3142", "creation"},
        {"3，1，4，2", "3142", "creation"},
        {"3、1、4、2", "3142", "creation"},
        {"3-1-4-2", "3142", "creation"},
        {"3→1→4→2", "3142", "creation"},
        {"3;1；4;2", "3142", "creation"},
        {"3 > 1 > 4 > 2", "3142", "creation"},
        {"3,1,4,2", "3142", "creation"},
        {"3142\n", "3142", "creation"},
        {"\t3\u00A01\u30004\r\n2", "3142", "creation"},
        {"3142", "3142", "creation"},
        {"4321", "4321", "track"},
        {"2413", "2413", "title"},
        {"1234", "1234", "filename"},
        {"1324", "1324", nullptr},
        {"3.1.4.2", "3.1.4.2", nullptr},
        {"３１４２", "３１４２", nullptr},
        {"31425", "31425", nullptr},
        {"", "", nullptr},
        {" \t\n\u3000", "", nullptr},
        // A separator with a combining mark is one character that is not a separator.
        {"3-\u03011-4-2", "3-\u030114" "2", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.typed);
        const QString typed = QString::fromUtf8(row.typed);
        EXPECT_EQ(PlayerProfile::normalizedSequence(typed), QString::fromUtf8(row.normalized));
        // The rule lookup receives the text as typed, not the normalised form, so it has to
        // normalise for itself.
        const std::optional<QString> rule = PlayerProfile::ruleForTypedOrder(typed);
        // A row without a rule needs its own branch: fromUtf8 on a null pointer gives a null
        // string, and an optional holding that is not equal to nullopt.
        if (row.rule) {
            EXPECT_EQ(rule, QString::fromUtf8(row.rule));
        } else {
            EXPECT_EQ(rule, std::nullopt);
        }
    }
}

TEST(PlayerProfileTest, RuleLabelsNameTheFourRulesAndPassOthersThrough) {
    // Names are matched by exact case, so "Filename" is passed through unchanged, as are an
    // unknown rule and an empty one.
    const std::pair<const char*, const char*> rows[] = {
        {"filename", "文件名顺序"}, {"creation", "写入顺序"}, {"title", "歌曲标题"},
        {"track", "音轨编号"},     {"", ""},                 {"manual", "manual"},
        {"Filename", "Filename"},
    };
    for (const auto& [rule, label] : rows) {
        SCOPED_TRACE(rule);
        EXPECT_EQ(PlayerProfile::ruleLabel(QString::fromUtf8(rule)), QString::fromUtf8(label));
    }
}

TEST(CopyPreviewTest, DestinationJoinsTargetAndFolderWithOneSlash) {
    struct Row {
        const char* target;
        const char* folder;
        const char* expected;
    };
    // All trailing slashes of the target are dropped before one is added, so "/media/STICK//" and
    // "Mix" give "/media/STICK/Mix", and the root "/" gives "/Mix" without doubling. With an empty
    // folder nothing is joined and the target keeps its own slash. A colon or a space in the
    // folder name is shown as it is.
    const Row rows[] = {
        {"/media/STICK", "Mix", "/media/STICK/Mix"},
        {"/media/STICK/", "Mix", "/media/STICK/Mix"},
        {"/media/STICK//", "Mix", "/media/STICK/Mix"},
        {"/", "Mix", "/Mix"},
        {"/media/STICK/", "", "/media/STICK/"},
        {"/media/STICK", "", "/media/STICK"},
        {"/media/STICK", "A: B", "/media/STICK/A: B"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.target) + " + " + row.folder);
        CopyPreview preview;
        preview.arguments.targetPath = row.target;
        preview.arguments.folderName = row.folder;
        EXPECT_EQ(destinationPath(preview), QString::fromUtf8(row.expected));
    }
}

TEST(ReferenceDateTest, SecondsSince2001RoundTripAndRefuseWildValues) {
    const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    EXPECT_EQ(secondsSinceReferenceDate(reference), 0.0);
    // Zero is the start of 2001 in UTC. The negative value below is the 11323 days back to 1970,
    // times 86400 seconds.
    EXPECT_EQ(dateFromReferenceSeconds(0.0), reference);
    EXPECT_EQ(dateFromReferenceSeconds(-978307200.0),
              QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC));
    // 787449600 seconds are 9114 whole days after the start of 2001, which is 15 December 2025,
    // and the quarter second becomes 250 ms. A quarter is exact in binary, so the way back loses
    // nothing.
    const std::optional<QDateTime> later = dateFromReferenceSeconds(787449600.25);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->toUTC(), QDateTime(QDate(2025, 12, 15), QTime(0, 0, 0, 250), Qt::UTC));
    EXPECT_DOUBLE_EQ(secondsSinceReferenceDate(*later), 787449600.25);
    // Two of these are finite but far outside the range of dates, and NaN compares false with
    // everything, so a plain lower and upper bound test written as a rejection would let it
    // through.
    for (double wild : {1.0e300, -1.0e300, std::numeric_limits<double>::infinity(),
                        std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_EQ(dateFromReferenceSeconds(wild), std::nullopt) << wild;
    }
}

} // namespace
} // namespace usbmelodrift
