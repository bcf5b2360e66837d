// Folder grants of one run: what a grant covers, the plain folder choice and the
// authorisation of a USB drive's own root.
#include <gtest/gtest.h>

#include "app/model/folder_access.hpp"
#include "engine/engine.hpp"
#include "support_qt/scripted_folder_picker.hpp"

namespace usbmelodrift {
namespace {

using testing::ScriptedFolderPicker;

QString u8(const char* text) { return QString::fromUtf8(text); }

// The members are built in the order of their declaration, so picker must stay above access, which
// is constructed from it. The fixture keeps its own pointer so that a test can read the recorded
// requests afterwards.
struct Access {
    explicit Access(std::vector<std::optional<QString>> replies = {})
        : picker(std::make_shared<ScriptedFolderPicker>(std::move(replies))), access(picker) {}
    std::shared_ptr<ScriptedFolderPicker> picker;
    FolderAccess access;
};

TEST(FolderAccessTest, AGrantCoversItselfAndWhatLiesBelowOnly) {
    struct Row {
        const char* grant;
        const char* path;
        bool covered;
    };
    // The rows fit one rule: a path is covered when it equals the grant or begins with the grant
    // plus a slash. So "/media/STICK2" fails although it begins with the granted text, and the
    // grant "/" covers "//x" but not "/media".
    const Row rows[] = {
        {"/media/STICK", "/media/STICK", true},
        {"/media/STICK", "/media/STICK/", true},
        {"/media/STICK", "/media/STICK/Music/A", true},
        {"/media/STICK", "/media/STICK2", false},
        {"/media/STICK", "/media", false},
        {"/media/STICK", "/media/stick", false},
        {"/", "/", true},
        {"/", "//x", true},
        {"/", "/media", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.grant) + " / " + row.path);
        // A fresh fixture for each row keeps the grant of one row, such as "/", from covering the
        // path of another.
        Access fixture;
        fixture.access.grant(u8(row.grant));
        EXPECT_EQ(fixture.access.covers(u8(row.path)), row.covered);
    }
    // Without a grant not even the root folder is covered.
    EXPECT_FALSE(Access().access.covers(u8("/")));
}

TEST(FolderAccessTest, ChoosingAFolderGrantsItOnceAndPassesTheRequestOn) {
    // The replies are used up in order, one for each chooseFolder call, and nullopt plays the user
    // who cancels.
    Access fixture({u8("/home/u/Music"), u8("/home/u/Music/Live"), std::nullopt});

    EXPECT_EQ(fixture.access.chooseFolder(u8("Pick music"), u8("/home/u")), u8("/home/u/Music"));
    // Inside an existing grant: returned, but no second grant.
    EXPECT_EQ(fixture.access.chooseFolder(u8("Pick music")), u8("/home/u/Music/Live"));
    // Cancelled: nothing, no error.
    EXPECT_EQ(fixture.access.chooseFolder(u8("Pick music")), std::nullopt);

    EXPECT_EQ(fixture.access.grants(), (QList<FolderAccess::Grant>{{u8("/home/u/Music"), false}}));
    // The picker is shown for each choice, also when the answer lies in an existing grant or the
    // user cancels.
    ASSERT_EQ(fixture.picker->requests.size(), 3u);
    EXPECT_EQ(fixture.picker->requests[0].title, u8("Pick music"));
    EXPECT_EQ(fixture.picker->requests[0].message, QString());
    EXPECT_EQ(fixture.picker->requests[0].startingAt, u8("/home/u"));
    // A call without a starting folder reaches the picker as nullopt, not as the folder chosen
    // before.
    EXPECT_EQ(fixture.picker->requests[1].startingAt, std::nullopt);
}

TEST(FolderAccessTest, AuthorisingADriveAcceptsOnlyItsRoot) {
    const QString root = u8("/media/u/STICK");
    struct Row {
        const char* name;
        std::optional<QString> reply;
        std::optional<const char*> failure; // nullopt: authorised
    };
    // The chosen path must match the root exactly as text. A trailing slash is refused here,
    // although covers() accepts it under a grant.
    const Row rows[] = {
        {"root chosen", root, std::nullopt},
        {"subfolder chosen", root + u8("/Music"), "Select the USB drive itself to authorize its folders."},
        {"parent chosen", u8("/media/u"), "Select the USB drive itself to authorize its folders."},
        {"root with a trailing slash", root + u8("/"), "Select the USB drive itself to authorize its folders."},
        {"cancelled", std::nullopt, "operation:cancelled"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Access fixture({row.reply});
        if (row.failure) {
            try {
                fixture.access.authorizeUSB(root, u8("Allow"), u8("Pick the drive"));
                // Reached only when no failure was thrown. Without it, a wrongly accepted folder
                // would skip the check of the message.
                ADD_FAILURE() << "authorised";
            } catch (const CoreFailure& failure) {
                EXPECT_EQ(failure.message, *row.failure);
            }
            EXPECT_TRUE(fixture.access.grants().isEmpty());
        } else {
            fixture.access.authorizeUSB(root, u8("Allow"), u8("Pick the drive"));
            EXPECT_EQ(fixture.access.grants(), (QList<FolderAccess::Grant>{{root, false}}));
        }
        // One request in every row: a wrong choice ends in the failure and is not followed by a
        // second question.
        ASSERT_EQ(fixture.picker->requests.size(), 1u);
        EXPECT_EQ(fixture.picker->requests[0].title, u8("Allow"));
        EXPECT_EQ(fixture.picker->requests[0].message, u8("Pick the drive"));
        EXPECT_EQ(fixture.picker->requests[0].startingAt, root);
    }
}

TEST(FolderAccessTest, ACoveredDriveRootShowsNoPicker) {
    // The only scripted reply is used up by chooseFolder, so both authorisations below have to be
    // settled by the grant it left.
    Access fixture({u8("/media/u/STICK")});
    ASSERT_EQ(fixture.access.chooseFolder(u8("Pick")), u8("/media/u/STICK"));
    fixture.access.authorizeUSB(u8("/media/u/STICK"), u8("Allow"), u8("Pick the drive"));
    fixture.access.authorizeUSB(u8("/media/u/STICK"), u8("Allow"), u8("Pick the drive"));
    EXPECT_EQ(fixture.picker->requests.size(), 1u);
    EXPECT_EQ(fixture.picker->unexpectedRequests, 0);
    EXPECT_EQ(fixture.access.grants().size(), 1);
}

} // namespace
} // namespace usbmelodrift
