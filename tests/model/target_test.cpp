// The drive list and the write target: choosing it, refreshing it, and checking it
// again by path and identity; a Cancel never loses the target.

#include "model/model_fixture.hpp"

using namespace usbmelodrift;
using namespace usbmelodrift::testsupport;

namespace {

// Tests script the engine's answers and the folder panel's answers first, then call the model and
// wait for it to go idle before looking at the target. `stick` is the drive most of them choose,
// and gtest builds a new fixture for each test, so nothing carries over between tests.
class TargetTest : public ModelTest {
protected:
    // A target with something prepared for it, to see what a clearing takes along.
    void prepareEverything() {
        // Heard sequence, name and active player are three separate pieces of model state that
        // hang on the target; the refresh test checks the sequence and the player.
        model->setHeardSequence("1234");
        model->setPlayerName("Car");
        loadActivePlayerFor(stick);
    }
    // Goes through useSavedPlayer rather than setting the player directly, with validateTarget
    // scripted to answer the very drive the saved device names.
    void loadActivePlayerFor(const Drive& drive) {
        SavedDevice device;
        // The identity is dereferenced unchecked, so `drive` must have one; a drive made with
        // std::nullopt as its identity must not be passed here.
        device.id = *AppModel::identityOf(drive);
        device.drive = drive;
        PlayerProfile player{"P-1", "Car", "1234", "filename", QDateTime::currentDateTimeUtc()};
        engine->replyWith("validateTarget", drive);
        model->useSavedPlayer(device, player);
        waitIdle();
        // ASSERT_TRUE returns from this helper alone: a failure is recorded, but the calling test
        // runs on.
        ASSERT_TRUE(model->activePlayer().has_value());
        engine->clearLog();
    }

    Drive stick = makeDrive();
};

TEST_F(TargetTest, ChoosingATargetValidatesAuthorisesAndRemembersTheDrive) {
    // The panel is asked twice: first for the folder, then for the root of the drive that holds
    // it. The target stays the folder, not the root.
    picker->answers = {QString("/media/STICK/Music"), QString("/media/STICK")};
    engine->replyWith("validateTarget", stick);
    model->chooseTargetFolder("/media/STICK/Music");
    waitIdle();

    EXPECT_EQ(engine->lastArguments("validateTarget"), nlohmann::json({{"path", "/media/STICK/Music"}}));
    EXPECT_EQ(model->targetPath(), "/media/STICK/Music");
    ASSERT_TRUE(model->targetDevice().has_value());
    EXPECT_EQ(model->targetDevice()->name, "STICK");
    EXPECT_EQ(model->devices().size(), 1);
    EXPECT_EQ(picker->asked[0].title, text("native.chooseUSBFolder"));
    EXPECT_TRUE(model->message().isEmpty());
}

TEST_F(TargetTest, ADriveWithoutIdentityIsATargetWithANote) {
    const Drive anonymous = makeDrive("/media/ANON", std::nullopt);
    chooseTarget(anonymous);
    EXPECT_EQ(model->targetPath(), "/media/ANON");
    EXPECT_EQ(model->message(), text("native.unsupportedIdentity"));
    EXPECT_TRUE(model->devices().isEmpty());

    // Re-validation: absent equals absent, but a drive with an identity is another drive.
    model->setMessage("");
    engine->replyWith("validateTarget", anonymous);
    engine->replyWith("drives", DriveList{anonymous});
    model->refreshDriveList();
    waitIdle();
    EXPECT_EQ(model->targetPath(), "/media/ANON");

    // Same path as before, but this drive has an identity, so a comparison of paths alone would
    // wrongly keep the target.
    engine->replyWith("validateTarget", makeDrive("/media/ANON"));
    engine->replyWith("drives", DriveList{});
    model->refreshDriveList();
    waitIdle();
    EXPECT_TRUE(model->targetPath().isEmpty());
}

TEST_F(TargetTest, ARefusedChoiceKeepsThePreviousTarget) {
    // Chosen once, outside the loop: each case must leave this target standing for the next one.
    chooseTarget(stick);
    struct Case {
        const char* name;
        std::string path;
        bool validates;
        std::deque<std::optional<QString>> authorisation; // the panel's answers for the drive root
        std::string failure;
    };
    const Drive other = makeDrive("/media/OTHER", std::string(otherUUID), "OTHER");
    // In the second case the panel has no answer left for the root, which counts as a cancel. In
    // the third, validation reports the root /media/OTHER while the panel answers /media/OTHER/c,
    // so the choice is refused.
    const std::vector<Case> cases = {
        {"validation refused", "/media/OTHER/a", false, {}, "usb_target:read_only"},
        {"authorisation cancelled", "/media/OTHER/b", true, {}, "operation:cancelled"},
        {"a subfolder authorised", "/media/OTHER/c", true, {QString("/media/OTHER/c")},
         "Select the USB drive itself to authorize its folders."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.validates) {
            engine->replyWith("validateTarget", other);
        } else {
            engine->fail("validateTarget", c.failure);
        }
        picker->answers = c.authorisation;
        // The folder is asked for before the root, so it goes in front; the third case queues
        // /media/OTHER/c twice.
        picker->answers.push_front(QString::fromStdString(c.path));
        model->chooseTargetFolder(QString::fromStdString(c.path));
        waitIdle();
        EXPECT_EQ(model->targetPath(), "/media/STICK");
        EXPECT_EQ(model->failure(), errorText(c.failure));
        // For the third case this shows that the root panel was really reached and took the second
        // answer.
        EXPECT_TRUE(picker->answers.empty());
    }
}

TEST_F(TargetTest, RefreshingTheDrivesKeepsUpdatesOrClearsTheTarget) {
    struct Case {
        const char* name;
        std::function<void(TargetTest&)> validation;
        bool kept;
        QString failure;
    };
    Drive fresher = stick;
    // Only the free space differs from `stick`, so the identity still matches, and the value 1
    // shows later that the kept target took the new reading.
    fresher.availableBytes = 1;
    const Drive replaced = makeDrive("/media/STICK", std::string(otherUUID));
    const std::vector<Case> cases = {
        {"same drive again", [fresher](TargetTest& t) { t.engine->replyWith("validateTarget", fresher); }, true, {}},
        {"another drive at the path", [replaced](TargetTest& t) { t.engine->replyWith("validateTarget", replaced); },
         false, {}},
        {"unplugged", [](TargetTest& t) { t.engine->fail("validateTarget", "usb_target:mounts_unavailable"); },
         false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        chooseTarget(stick);
        prepareEverything();
        // The list names the stick in every case, even the unplugged one, so what decides between
        // keeping and clearing is the validation, not the list.
        engine->replyWith("drives", DriveList{stick});
        // Must follow prepareEverything, which scripts validateTarget for its own use.
        c.validation(*this);
        model->refreshDriveList();
        waitIdle();
        EXPECT_EQ(model->drives().size(), 1u);
        // Empty in all three cases: a refresh that clears the target does so without reporting a
        // failure.
        EXPECT_EQ(model->failure(), c.failure);
        EXPECT_EQ(!model->targetPath().isEmpty(), c.kept);
        EXPECT_EQ(model->targetDevice().has_value(), c.kept);
        EXPECT_EQ(model->activePlayer().has_value(), c.kept);
        EXPECT_EQ(model->heardSequence().isEmpty(), !c.kept);
        if (c.kept) {
            EXPECT_EQ(model->targetDevice()->availableBytes, 1u);
        }
        // Clears the target so that the next case starts without one; it comes after waitIdle
        // because a busy model ignores an empty choice.
        model->chooseTargetFolder("");
    }
}

// Pins the fault where a Cancel during the refresh was taken for a vanished drive
// and cleared the target with everything prepared for it.
TEST_F(TargetTest, CancelDuringTheRefreshKeepsTheTarget) {
    chooseTarget(stick);
    prepareEverything();
    engine->replyWith("drives", DriveList{stick});
    // Set only after the preparation, which needs validateTarget to answer.
    engine->hold("validateTarget");
    model->refreshDriveList();
    // Makes sure the validation is under way, so that the cancel lands in the middle of it and not
    // before.
    waitHeld();
    model->cancel();
    engine->release();
    waitIdle();
    EXPECT_EQ(model->targetPath(), "/media/STICK");
    EXPECT_TRUE(model->activePlayer().has_value());
    EXPECT_EQ(model->failure(), text("native.operationCancelled"));
}

TEST_F(TargetTest, TheCheckBeforeAWriteComparesPathAndIdentity) {
    struct Case {
        const char* name;
        std::string checkedPath;
        std::function<void(TargetTest&)> validation;
        bool kept;
        std::string failure; // empty: the changed-target text
    };
    const Drive replaced = makeDrive("/media/STICK", std::string(otherUUID));
    // The second case answers with the same stick, so only the path can give it away; the third
    // keeps the path, so only the identity can.
    const std::vector<Case> cases = {
        {"same path and drive", "/media/STICK", [this](TargetTest& t) { t.engine->replyWith("validateTarget", stick); },
         true, ""},
        {"another path that validates", "/media/STICK/Other",
         [this](TargetTest& t) { t.engine->replyWith("validateTarget", stick); }, false, ""},
        {"another drive", "/media/STICK", [replaced](TargetTest& t) { t.engine->replyWith("validateTarget", replaced); },
         false, ""},
        {"validation fails", "/media/STICK",
         [](TargetTest& t) { t.engine->fail("validateTarget", "usb_target:not_physical_usb"); }, false,
         "usb_target:not_physical_usb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        chooseTarget(stick);
        c.validation(*this);
        std::optional<Drive> checked;
        // `checked` is captured by reference and belongs to this pass of the loop, so the
        // operation has to end, at waitIdle, before the pass does.
        model->startOperation("读取中…", [&, path = QString::fromStdString(c.checkedPath)]() -> QCoro::Task<> {
            checked = co_await model->revalidateTarget(path);
        });
        waitIdle();
        EXPECT_EQ(checked.has_value(), c.kept);
        EXPECT_EQ(!model->targetPath().isEmpty(), c.kept);
        if (c.kept) {
            EXPECT_TRUE(model->failure().isEmpty());
        } else if (c.failure.empty()) {
            // Unlike a refresh, the check before a write reports why the target went.
            EXPECT_EQ(model->failure(), text("设备已断开、身份改变或目标已变更。"));
        } else {
            EXPECT_EQ(model->failure(), errorText(c.failure));
        }
        model->chooseTargetFolder("");
    }
}

// Pins the fault where a Cancel during the check before a write cleared the target.
TEST_F(TargetTest, CancelDuringTheCheckBeforeAWriteKeepsTheTarget) {
    chooseTarget(stick);
    engine->hold("validateTarget");
    // Captured by reference below, so it must outlive the operation; waitIdle sees to that.
    const QString path = "/media/STICK";
    model->startOperation("读取中…", [&]() -> QCoro::Task<> { co_await model->revalidateTarget(path); });
    waitHeld();
    model->cancel();
    engine->release();
    waitIdle();
    EXPECT_EQ(model->targetPath(), "/media/STICK");
    EXPECT_EQ(model->failure(), text("native.operationCancelled"));
}

TEST_F(TargetTest, AnEmptyChoiceClearsTheTargetOnlyWhenIdle) {
    chooseTarget(stick);
    // Holding the drive list keeps the model busy while the empty choice is made.
    engine->hold("drives");
    model->refreshDriveList();
    model->chooseTargetFolder("");
    // Looked at before any waiting, so the choice was ignored outright.
    EXPECT_EQ(model->targetPath(), "/media/STICK");
    waitHeld();
    // Index 1 is the failure side of the outcome: the held call ends with an error instead of a
    // list.
    engine->release(ScriptedEngine::Outcome(std::in_place_index<1>, CoreFailure("x")));
    waitIdle();
    // The same call as before, now obeyed because the model is idle.
    model->chooseTargetFolder("");
    EXPECT_TRUE(model->targetPath().isEmpty());
    EXPECT_FALSE(model->targetDevice().has_value());
}

} // namespace
