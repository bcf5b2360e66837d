// Choosing and reading the music source: the scan's requests and what it
// publishes, the source drive check, its refusals, and Cancel after publishing.

#include <QFile>

#include "model/model_fixture.hpp"

using namespace usbmelodrift;
using namespace usbmelodrift::testsupport;

namespace {

class SourceTest : public ModelTest {};

// Follows a full read: the scan publishes the library, the drive is looked up from the folder, the
// user authorises it, and the journal state is read last. The sourceUSB is set only when the
// authorised folder is the drive itself.
TEST_F(SourceTest, AScanPublishesTheSortedLibraryAllSelectedAndFindsItsUSBDrive) {
    const Drive stick = makeDrive();
    // Given in the order b, a, so the sorted list below cannot come from keeping the engine's
    // order.
    const auto scanned = makeTracks({"b.mp3", "a.mp3"}, "/media/STICK/Album");
    engine->replyWith("scan", ScanResult{"/media/STICK/Album", scanned, 2, {"Could not read c.mp3."}});
    engine->replyWith("validateTarget", stick);
    engine->replyWith("maintenanceStatus", MaintenanceStatus{"complete", true, std::string("/rec")});
    // The first answer is the folder to read, the second the drive itself for the authorisation.
    picker->answers = {QString("/media/STICK/Album"), QString("/media/STICK")};

    model->chooseSource();
    waitIdle();

    EXPECT_EQ(engine->operations(),
              (std::vector<std::string>{"scan", "validateTarget", "maintenanceStatus"}));
    EXPECT_EQ(engine->lastArguments("scan"), nlohmann::json({{"path", "/media/STICK/Album"}}));
    // The engine is asked about the folder, and its reply names the drive that holds it.
    EXPECT_EQ(engine->lastArguments("validateTarget"), nlohmann::json({{"path", "/media/STICK/Album"}}));

    EXPECT_EQ(model->sourceRoot(), "/media/STICK/Album");
    EXPECT_EQ(fileNamesOf(model->tracks()), (std::vector<std::string>{"a.mp3", "b.mp3"}));
    EXPECT_EQ(model->selectedIDs(), (TrackIDSet{"id-a.mp3", "id-b.mp3"}));
    EXPECT_EQ(model->sortRule(), "filename");
    EXPECT_EQ(model->scanWarnings(), QStringList{"Could not read c.mp3."});
    ASSERT_TRUE(model->sourceUSB().has_value());
    EXPECT_EQ(model->sourceDevice()->mountPoint, "/media/STICK");
    ASSERT_TRUE(model->maintenanceStatus().has_value());
    EXPECT_EQ(model->maintenanceStatus()->state, "complete");
    EXPECT_TRUE(model->maintenanceStatusError().isEmpty());
    EXPECT_TRUE(model->failure().isEmpty());
    // The drive was remembered in the history file.
    ASSERT_EQ(model->devices().size(), 1);
    EXPECT_EQ(model->devices()[0].id, QString("macos:volume:") + stickUUID);
    EXPECT_TRUE(QFile::exists(historyPath));
    // The panel asked for the drive itself with the authorisation texts.
    ASSERT_EQ(picker->asked.size(), 2u);
    EXPECT_EQ(picker->asked[1].title, text("native.authorizeUSB"));
    // The authorisation panel opens at the drive's mount point, not at the album folder that was
    // chosen first.
    EXPECT_EQ(picker->asked[1].startingAt, QString("/media/STICK"));
}

// Lacking a writable drive is a normal state of a source, such as a folder on the computer: the
// tracks are still shown and no failure is raised.
TEST_F(SourceTest, ASourceThatCannotBeWrittenIsReadOnlyWithoutAFailure) {
    struct Case {
        const char* name;
        std::function<void(SourceTest&)> script;
        // Whether the journal state can be read in this case. It decides both the scripted answer
        // and which of the two status fields is filled.
        bool statusRead;
    };
    const Drive stick = makeDrive();
    const std::vector<Case> cases = {
        {"not on a USB volume",
         [](SourceTest& t) { t.engine->fail("validateTarget", "usb_target:internal_or_unknown"); }, true},
        {"authorisation panel cancelled",
         [stick](SourceTest& t) { t.engine->replyWith("validateTarget", stick); }, true},
        {"a subfolder chosen instead of the drive",
         [stick](SourceTest& t) {
             t.engine->replyWith("validateTarget", stick);
             // The subfolder lies on the right drive, but the authorisation has to name the
             // drive's own folder, /media/STICK.
             t.picker->answers.push_back(QString("/media/STICK/Album"));
         },
         true},
        {"journal state unreadable",
         [](SourceTest& t) {
             t.engine->fail("validateTarget", "usb_target:internal_or_unknown");
             t.engine->fail("maintenanceStatus", "maintenance:invalidRecord");
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tracks = makeTracks({"a.mp3"}, "/media/STICK/Album");
        engine->replyWith("scan", ScanResult{"/media/STICK/Album", tracks, 0, {}});
        c.script(*this);
        // Scripted after the case's own answers, and left out where the case has already scripted
        // a failure for this request.
        if (c.statusRead) engine->replyWith("maintenanceStatus", MaintenanceStatus{"none", false, std::nullopt});
        model->readSource("/media/STICK/Album");
        waitIdle();
        EXPECT_EQ(model->tracks().size(), 1u);
        EXPECT_FALSE(model->sourceUSB().has_value());
        EXPECT_FALSE(model->sourceDevice().has_value());
        EXPECT_TRUE(model->failure().isEmpty()) << model->failure().toStdString();
        EXPECT_EQ(model->maintenanceStatus().has_value(), c.statusRead);
        // Status and error exclude each other: a state that was read leaves the error empty, and
        // one that could not be read fills it.
        EXPECT_EQ(model->maintenanceStatusError().isEmpty(), c.statusRead);
        // An answer that was not used would be taken by the next case's panel.
        picker->answers.clear();
    }
}

// The new library replaces the old one only after the whole reply has been decoded, so a refusal
// or a broken reply leaves the old folder and its tracks in place.
TEST_F(SourceTest, AFailedOrUnreadableScanKeepsThePreviousLibrary) {
    loadLibrary(makeTracks({"old.mp3"}));
    struct Case {
        const char* name;
        bool scanFails;
    };
    for (const Case& c : {Case{"scan", true}, Case{"unreadable reply", false}}) {
        SCOPED_TRACE(c.name);
        if (c.scanFails) engine->fail("scan", "The library exceeds 100,000 audio files.");
        else engine->reply("scan", R"({"rootPath":"/other"})");
        model->readSource("/other");
        waitIdle();
        EXPECT_EQ(model->sourceRoot(), "/music");
        EXPECT_EQ(fileNamesOf(model->tracks()), std::vector<std::string>{"old.mp3"});
        EXPECT_FALSE(model->failure().isEmpty());
    }
}

// Pins the fault where a Cancel after the library was published left the source
// silently read-only, with no word of the cancellation.
TEST_F(SourceTest, CancelAfterTheLibraryWasPublishedIsReported) {
    const auto tracks = makeTracks({"a.mp3"}, "/media/STICK/Album");
    engine->replyWith("scan", ScanResult{"/media/STICK/Album", tracks, 0, {}});
    // By the time the drive is checked the scan has been published, so a Cancel here comes too
    // late to keep the library out.
    engine->hold("validateTarget");
    model->readSource("/media/STICK/Album");
    waitHeld();
    model->cancel();
    engine->release();
    waitIdle();

    // The published tracks stay; what the cancellation takes away is the drive and the journal
    // state.
    EXPECT_EQ(model->tracks().size(), 1u);
    EXPECT_FALSE(model->sourceUSB().has_value());
    // The journal state read was refused before the engine.
    EXPECT_EQ(engine->operations(), (std::vector<std::string>{"scan", "validateTarget"}));
    EXPECT_EQ(model->maintenanceStatusError(), text("native.operationCancelled"));
    // The cancellation is told in both places: beside the maintenance panel and as the operation's
    // failure.
    EXPECT_EQ(model->failure(), text("native.operationCancelled"));
}

// The model has to look twice whether it is busy: before it opens the panel and again when the
// panel has answered, because time passes in between.
TEST_F(SourceTest, TheFolderChoiceIsIgnoredWhenAnOperationStartedMeanwhile) {
    // The panel is not even shown while busy.
    engine->hold("drives");
    // The model is busy as soon as this returns, so chooseSource can be called without waiting for
    // the request to reach the engine.
    model->refreshDriveList();
    model->chooseSource();
    EXPECT_TRUE(picker->asked.empty());
    waitHeld();
    engine->release(ScriptedEngine::Outcome(std::in_place_index<0>, std::string("[]")));
    waitIdle();

    // An operation that starts while the panel is open wins.
    engine->hold("drives");
    picker->answers.push_back(QString("/music"));
    // Runs while the panel is open, so the drive list is already being read when the answer /music
    // comes back.
    picker->onAsk = [&] { model->refreshDriveList(); };
    model->chooseSource();
    EXPECT_EQ(picker->asked.size(), 1u);
    waitHeld();
    engine->release(ScriptedEngine::Outcome(std::in_place_index<0>, std::string("[]")));
    waitIdle();
    // Two drive lists and no scan: the chosen folder was dropped, not kept for later.
    EXPECT_EQ(engine->operations(), (std::vector<std::string>{"drives", "drives"}));
    EXPECT_TRUE(model->sourceRoot().isEmpty());
}

TEST_F(SourceTest, RescanReadsTheSameFolderAgainAndNothingWithoutASource) {
    // With no folder read yet there is no path to scan, so the call returns without starting an
    // operation.
    model->rescan();
    EXPECT_FALSE(model->busy());
    EXPECT_TRUE(engine->requests().empty());

    loadLibrary(makeTracks({"a.mp3", "b.mp3"}));
    // One track is taken out of the selection to show that reading again selects the whole list, 2
    // of 2, and does not bring the old choice back.
    model->setSelected("id-a.mp3", false);
    const auto again = makeTracks({"a.mp3", "b.mp3"});
    engine->replyWith("scan", ScanResult{"/music", again, 0, {}});
    // A rescan goes through the same steps as a first read, so the drive check and the journal
    // state need answers as well.
    engine->fail("validateTarget", "usb_target:internal_or_unknown");
    engine->replyWith("maintenanceStatus", MaintenanceStatus{"none", false, std::nullopt});
    model->rescan();
    waitIdle();
    EXPECT_EQ(engine->lastArguments("scan"), nlohmann::json({{"path", "/music"}}));
    EXPECT_EQ(model->selectedIDs().size(), 2u);
}

// Pins the fault where another folder's list opened under the old search: "No
// matching tracks." with the old text still in the field.
TEST_F(SourceTest, AnotherFolderClearsTheSearchAndTheSameFolderReadAgainKeepsIt) {
    struct Case {
        const char* name;
        std::function<void(SourceTest&)> read;
        // What decides is whether another folder was published, not whether one was asked for: the
        // failed read of /other keeps the search together with the old list.
        QString query; // after the reading
    };
    const std::vector<Case> cases = {
        {"another folder", [](SourceTest& t) { t.loadLibrary(makeTracks({"x.mp3"}), "/other"); }, QString()},
        {"the same folder again",
         [](SourceTest& t) {
             t.engine->replyWith("scan", ScanResult{"/music", makeTracks({"a.mp3"}), 0, {}});
             t.engine->fail("validateTarget", "usb_target:internal_or_unknown");
             t.engine->replyWith("maintenanceStatus", MaintenanceStatus{"none", false, std::nullopt});
             t.model->rescan();
             t.waitIdle();
         },
         "Zephyr"},
        {"another folder that could not be read",
         [](SourceTest& t) {
             t.engine->fail("scan", "The library exceeds 100,000 audio files.");
             t.model->readSource("/other");
             t.waitIdle();
         },
         "Zephyr"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Loaded before the search is typed, since coming back from /other to /music is itself a
        // change of folder and would clear it.
        loadLibrary(makeTracks({"a.mp3"}));
        model->setQuery("Zephyr");
        c.read(*this);
        EXPECT_EQ(model->query(), c.query);
        // Zephyr matches no track, so the kept search shows 0 rows, while the cleared one shows
        // the whole list.
        EXPECT_EQ(model->visibleRows().size(), c.query.isEmpty() ? model->tracks().size() : 0u);
    }
}

// Here the drive is validated before anything is scanned, and once more after the scan as with any
// source. That is why validateTarget is answered twice.
TEST_F(SourceTest, OpeningAUSBSourceValidatesAuthorisesAndShowsTheLibrary) {
    const Drive stick = makeDrive();
    // Starts on another page, so that arriving at the library is a real change.
    model->setPage(AppPage::history);
    picker->answers = {QString("/media/STICK/Album"), QString("/media/STICK")};
    const auto tracks = makeTracks({"a.mp3"}, "/media/STICK/Album");
    engine->replyWith("validateTarget", stick);
    engine->replyWith("scan", ScanResult{"/media/STICK/Album", tracks, 0, {}});
    engine->replyWith("validateTarget", stick);
    engine->replyWith("maintenanceStatus", MaintenanceStatus{"none", false, std::nullopt});
    model->chooseUSBSource("/media/STICK/Album");
    waitIdle();
    EXPECT_EQ(model->page(), AppPage::library);
    EXPECT_TRUE(model->sourceUSB().has_value());
    EXPECT_EQ(picker->asked[0].title, text("native.chooseUSB"));

    // A refused validation leaves the source as it was.
    engine->clearLog();
    engine->fail("validateTarget", "usb_target:read_only");
    model->chooseUSBSource("/media/STICK/Other");
    waitIdle();
    // The refusal ends the operation before the scan, which is why the earlier library can stay
    // untouched.
    EXPECT_EQ(engine->operations(), std::vector<std::string>{"validateTarget"});
    EXPECT_EQ(model->sourceRoot(), "/media/STICK/Album");
    EXPECT_EQ(model->failure(), text("native.usbTargetRequired"));
}

// Pins the fault where a history that could not be read was said only when a later
// change was refused, and then again at every drive remembered.
TEST_F(SourceTest, AnUnusableHistoryIsSaidOnceWithItsReason) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* reasonKey;
    };
    // The reason tells the kinds of damage apart: well-formed JSON with contents that are not
    // accepted, text that is no JSON at all, and JSON that breaks off in the middle, here inside a
    // key.
    const std::vector<Case> cases = {
        {"wrong shape", "{\"version\": 2, \"devices\": []}", "history.problem.wrongShape"},
        {"not JSON", "not json", "history.problem.notJSON"},
        {"truncated", "{\"version\": 1, \"devi", "history.problem.truncated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is read when the model is made, so each case needs a new model after its bytes
        // are written.
        model.reset();
        usbmelodrift::testing::writeFile(historyPath.toStdString(), c.bytes);
        model = makeModel();
        // The notice has two lines: the general one that the history is read-only, then the reason
        // for this file.
        EXPECT_EQ(model->historyNotice(),
                  text("history.readOnlyNotice") + "\n" + text(QString::fromLatin1(c.reasonKey)));
        // Remembering a drive is refused quietly: the start-up notice has said it.
        model->rememberDrive(makeDrive());
        EXPECT_TRUE(model->message().isEmpty());
        EXPECT_TRUE(model->failure().isEmpty());
        EXPECT_TRUE(model->devices().isEmpty());
        // The damaged file is kept as it was, so its contents are not lost by merely plugging in a
        // drive.
        EXPECT_EQ(usbmelodrift::testing::readFile(historyPath.toStdString()), c.bytes);
    }
}

// Here the history was fine at the start, so no notice has been given, and the first refused write
// has to tell the user. Later refusals stay silent, or each remembered drive would repeat it.
TEST_F(SourceTest, AHistoryChangedBehindTheModelsBackIsSaidAtTheFirstRefusalOnly) {
    EXPECT_TRUE(model->historyNotice().isEmpty());
    model->rememberDrive(makeDrive());
    ASSERT_EQ(model->devices().size(), 1);
    // The model wrote this file a moment ago; the next write has to find that the contents are no
    // longer its own and leave them.
    usbmelodrift::testing::writeFile(historyPath.toStdString(), "edited by hand");
    model->rememberDrive(makeDrive());
    // Shown as a message and not as a failure, unlike the saving of a player rule, which the user
    // asked for directly.
    EXPECT_EQ(model->message(), text("native.historyReadOnly"));
    // Emptied so that silence at the second refusal can be told from the first message still
    // standing.
    model->setMessage("");
    model->rememberDrive(makeDrive());
    EXPECT_TRUE(model->message().isEmpty());
    EXPECT_EQ(usbmelodrift::testing::readFile(historyPath.toStdString()), "edited by hand");
}

// Twice means in two places: the panel's line and the failure. A refresh is asked for by itself,
// so its error is the operation's failure, while during a source's reading the same error fills
// only the panel's line.
TEST_F(SourceTest, TheJournalStateRefreshShowsItsFailureTwice) {
    loadLibrary(makeTracks({"a.mp3"}));
    engine->fail("maintenanceStatus", "maintenance:invalidRecord");
    model->refreshMaintenanceStatus();
    waitIdle();
    EXPECT_FALSE(model->maintenanceStatus().has_value());
    EXPECT_EQ(model->maintenanceStatusError(), errorText("maintenance:invalidRecord"));
    EXPECT_EQ(model->failure(), errorText("maintenance:invalidRecord"));

    engine->replyWith("maintenanceStatus", MaintenanceStatus{"none", false, std::nullopt});
    model->refreshMaintenanceStatus();
    waitIdle();
    EXPECT_TRUE(model->maintenanceStatus().has_value());
    // A later read that succeeds must take the old error away, or the panel would show a state and
    // an error together.
    EXPECT_TRUE(model->maintenanceStatusError().isEmpty());
}

} // namespace
