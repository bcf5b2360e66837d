// The library page over a model on the scripted engine: the position field, the
// up and down buttons, drag and drop, the sort picker, and which controls an
// operation disables.

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QImage>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QToolButton>

#include "app/ui/library_page.hpp"
#include "app/ui/track_row_delegate.hpp"
#include "app/ui/track_table_model.hpp"
#include "app/ui/widgets.hpp"
#include "model/model_fixture.hpp"
#include "support_qt/widget_input.hpp"

using namespace usbmelodrift;
using namespace usbmelodrift::testsupport;
using usbmelodrift::ui::LibraryPage;
using usbmelodrift::ui::TrackTableModel;

namespace {

// Each test acts through the real page, its table model and its view, then checks three things:
// the moves recorded here, the requests the scripted engine received, and the state of the
// inherited model. The engine answers with what a test queued, so replies, failures and holds have
// to be set before the action that asks for them.
class LibraryPageTest : public ModelTest {
protected:
    // The page is built on a reference to the model, so the model must already exist when this
    // runs. The page is shown at a fixed size because later tests rely on cell rectangles,
    // isVisible() and grabbed images, which need a visible page with a layout.
    void SetUp() override {
        page = std::make_unique<LibraryPage>(*model);
        page->resize(1000, 760);
        page->show();
        // Every move the model makes, as the id and the 1-based place it went to.
        QObject::connect(model.get(), &AppModel::trackMoved, [this](std::size_t, std::size_t to) {
            // The id is looked up at the destination index, so it names the moved track only
            // because the signal comes after the list has its new order. A track that lands at
            // index 1 is recorded as position 2.
            moves.push_back({{"id", model->tracks()[to].id}, {"position", to + 1}});
        });
    }

    TrackTableModel& table() { return *page->trackModel(); }
    QTableView& view() { return *page->trackView(); }
    // The row counts the rows now shown, not places in the whole list. With a search active, row 0
    // can be the track at position 4.
    QModelIndex cell(int row, int column) { return table().index(row, column); }

    // Five tracks a..e, all selected, on a computer folder.
    void loadFive() {
        // Clearing the moves after the load lets a test call this again in a loop and count only
        // what its own next step caused.
        loadLibrary(makeTracks({"a.mp3", "b.mp3", "c.mp3", "d.mp3", "e.mp3"}));
        moves.clear();
    }

    std::vector<nlohmann::json> moveRequests() const { return moves; }

    // Types into a row's position field and ends the edit with `key`.
    void typeIntoPosition(int row, const QString& text, Qt::Key key) {
        // The editor exists only while the cell is being edited, so it is looked up by object name
        // after edit() opens it. Selecting all before the insert replaces the old position instead
        // of adding to it. A failed assertion here leaves only this helper, and the calling test
        // goes on.
        const QModelIndex index = cell(row, TrackTableModel::PositionColumn);
        view().setCurrentIndex(index);
        view().edit(index);
        auto* editor = view().findChild<QLineEdit*>(QStringLiteral("positionEditor"));
        ASSERT_NE(editor, nullptr);
        editor->selectAll();
        editor->insert(text);
        sendKey(editor, key);
        QCoreApplication::processEvents();
    }

    // A prepared copy, so that a test can see whether something dropped it.
    void prepareCopy() {
        // The engine's answers are queued before reviewCopy() asks for them, and the wait lets the
        // whole exchange finish. The log is cleared last, so that a later check for no requests
        // covers only what the test did after the copy was prepared.
        chooseTarget(makeDrive());
        engine->replyWith("validateTarget", makeDrive());
        answerOwnNames();
        model->reviewCopy();
        waitIdle();
        ASSERT_TRUE(model->copyPreview().has_value()) << model->failure().toStdString();
        engine->clearLog();
    }

    // The caller keeps ownership of the data. Drops and drag events get only the raw pointer, so
    // the returned object has to outlive them.
    std::unique_ptr<QMimeData> textData(const QString& text) {
        auto data = std::make_unique<QMimeData>();
        data->setText(text);
        return data;
    }

    // As a member of the derived class, the page is destroyed before the inherited model it refers
    // to.
    std::unique_ptr<LibraryPage> page;
    // Filled by the connection made in SetUp, in the order the moves happen. Tests clear it
    // between steps so that index 0 is the move just made.
    std::vector<nlohmann::json> moves;
};

// Parsing and checking against the list are separate steps. Here \"0\" and \"-2\" parse to numbers
// although no row has such a position; the next test shows that the field then refuses them.
TEST_F(LibraryPageTest, PositionFieldParsesOnlyPlainIntegersWithinTheList) {
    struct Case {
        const char* typed;
        // An empty optional means the text is no number at all, which differs from a number that
        // no row can have.
        std::optional<qint64> parsed;
    };
    // The limits of qint64 are covered from both sides: 9223372036854775807 parses, and one more
    // gives no value instead of wrapping round. The smallest value comes from numeric_limits
    // because C++ has no negative literals, and its digits without the sign would not fit a signed
    // 64-bit type.
    const Case cases[] = {
        {"3", 3},
        {"+3", 3},
        {"-2", -2},
        {"0", 0},
        {"007", 7},
        {"9223372036854775807", 9223372036854775807LL},
        {"-9223372036854775808", std::numeric_limits<qint64>::min()},
        {"9223372036854775808", std::nullopt},
        {"", std::nullopt},
        {" 3", std::nullopt},
        {"3 ", std::nullopt},
        {"3a", std::nullopt},
        {"+", std::nullopt},
        {"+-3", std::nullopt},
        {"++3", std::nullopt},
        {"3.0", std::nullopt},
        {"\u0663", std::nullopt}, // an Arabic-Indic three is not an ASCII digit
        {"\uFF13", std::nullopt}, // nor is a full-width three
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TrackTableModel::parsePosition(QString::fromUtf8(c.typed)), c.parsed) << c.typed;
    }
}

// The edits are made in row 1, which holds b.mp3 at position 2. Text that is no number and numbers
// outside 1 to 5 must end the same way: no move, and the field shows 2 again.
TEST_F(LibraryPageTest, ReturnInThePositionFieldMovesOrPutsThePositionBack) {
    loadFive();
    struct Case {
        const char* typed;
        int movedTo; // 0: nothing is sent and the field shows the row's position again
    };
    // \"6\" is one past the five tracks, and the row of twenty nines is too large for qint64.
    // \"+3\" shows that a plus sign is accepted by the field as well as by the parser.
    const Case cases[] = {
        {" 3", 0}, {"3a", 0}, {"0", 0}, {"-1", 0}, {"6", 0}, {"", 0}, {"99999999999999999999", 0},
        {"+3", 3}, {"5", 5},
    };
    for (const Case& c : cases) {
        // A successful move changes both the order and the sort rule, so each case starts from a
        // fresh list with b.mp3 back in row 1.
        loadFive();
            typeIntoPosition(1, QString::fromUtf8(c.typed), Qt::Key_Return);
        waitIdle();
        const auto moves = moveRequests();
        if (c.movedTo == 0) {
            EXPECT_TRUE(moves.empty()) << c.typed;
            EXPECT_EQ(table().data(cell(1, TrackTableModel::PositionColumn)).toString(), "2") << c.typed;
        } else {
            ASSERT_EQ(moves.size(), 1u) << c.typed;
            EXPECT_EQ(moves[0]["id"], "id-b.mp3");
            EXPECT_EQ(moves[0]["position"], c.movedTo);
            // Positions start at 1 and the vector at 0, so a typed \"+3\" must leave b.mp3 at
            // index 2.
            EXPECT_EQ(model->tracks()[static_cast<std::size_t>(c.movedTo - 1)].id, "id-b.mp3");
            // A move by hand breaks the order of the earlier rule, so the model no longer reports
            // \"filename\".
            EXPECT_EQ(model->sortRule(), "manual");
        }
    }
}

// Only Return or Enter submits a position. When the field is left in another way, the typed text
// stays as a draft in the table, and the track keeps its place.
TEST_F(LibraryPageTest, LeavingThePositionFieldKeepsTheTextAndSubmitsNothing) {
    loadFive();
    for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_Escape}) {
        typeIntoPosition(0, QStringLiteral("4"), key);
        EXPECT_TRUE(moveRequests().empty());
    }
    // Focus moving elsewhere (a click on another row) ends the edit the same way.
    const QModelIndex field = cell(0, TrackTableModel::PositionColumn);
    view().setCurrentIndex(field);
    view().edit(field);
    auto* editor = view().findChild<QLineEdit*>(QStringLiteral("positionEditor"));
    ASSERT_NE(editor, nullptr);
    editor->setText(QStringLiteral("4"));
    // Making a cell in another row current closes the open editor, and what was typed must still
    // reach the table model.
    view().setCurrentIndex(cell(3, TrackTableModel::TitleColumn));
    QCoreApplication::processEvents();
    EXPECT_TRUE(moveRequests().empty());
    // Row 0 is at position 1, so \"4\" can only be the draft. This is the opposite of a refused
    // Return, which puts the row's real position back.
    EXPECT_EQ(table().data(field).toString(), "4");
    EXPECT_FALSE(model->busy());
}

// Whether a button is enabled depends on the track's place in the whole list, not on its place
// among the rows shown. The filtered part at the end tells the two apart.
TEST_F(LibraryPageTest, UpAndDownAreDisabledAtTheEndsAndMoveOnePlaceInTheWholeList) {
    loadFive();
    const int last = table().rowCount() - 1;
    EXPECT_FALSE(cell(0, TrackTableModel::UpColumn).flags().testFlag(Qt::ItemIsEnabled));
    EXPECT_TRUE(cell(0, TrackTableModel::DownColumn).flags().testFlag(Qt::ItemIsEnabled));
    EXPECT_TRUE(cell(last, TrackTableModel::UpColumn).flags().testFlag(Qt::ItemIsEnabled));
    EXPECT_FALSE(cell(last, TrackTableModel::DownColumn).flags().testFlag(Qt::ItemIsEnabled));

    // Clicks on the disabled ends send nothing.
    const auto click = [&](int row, int column) {
        // visualRect() gives viewport coordinates, so the click is sent to the viewport and not to
        // the view around it. The wait lets a move that was started finish before the moves are
        // checked.
        const QRect box = view().visualRect(cell(row, column));
        sendClick(view().viewport(), box.center());
        waitIdle();
    };
    click(0, TrackTableModel::UpColumn);
    click(last, TrackTableModel::DownColumn);
    EXPECT_TRUE(moveRequests().empty());

    // Row 2 holds c.mp3 at position 3, so one step up records position 2. The order is then a, c,
    // b, d, e, which leaves d.mp3 at position 4 for the search below.
    click(2, TrackTableModel::UpColumn);
    ASSERT_EQ(moveRequests().size(), 1u);
    EXPECT_EQ(moveRequests()[0]["id"], "id-c.mp3");
    EXPECT_EQ(moveRequests()[0]["position"], 2);
    moves.clear();

    // While a search filters the rows, positions still count in the whole list.
    model->setQuery(QStringLiteral("d.mp3"));
    // The only row shown is d.mp3, and it still says 4. Down takes it to 5, the last place, so its
    // Down button is then disabled although the row itself has not moved on the screen.
    ASSERT_EQ(table().rowCount(), 1);
    EXPECT_EQ(table().data(cell(0, TrackTableModel::PositionColumn)).toString(), "4");
    click(0, TrackTableModel::DownColumn);
    ASSERT_EQ(moveRequests().size(), 1u);
    EXPECT_EQ(moveRequests()[0]["id"], "id-d.mp3");
    EXPECT_EQ(moveRequests()[0]["position"], 5);
    EXPECT_FALSE(cell(0, TrackTableModel::DownColumn).flags().testFlag(Qt::ItemIsEnabled));
}

// The id in the plain text is all that a drop needs to find the track again.
TEST_F(LibraryPageTest, ADraggedRowCarriesItsIdAsPlainTextForCopyOnly) {
    loadFive();
    // mimeData() hands over a new object that the caller owns, hence the unique_ptr.
    std::unique_ptr<QMimeData> data(table().mimeData({cell(3, TrackTableModel::TitleColumn)}));
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->hasText());
    EXPECT_EQ(data->text(), "id-d.mp3");
    // Qt's item views remove the dragged rows from their model after a drag that ends as a move
    // action. Offering only the copy action leaves reordering to the application model.
    EXPECT_EQ(table().supportedDragActions(), Qt::CopyAction);
    EXPECT_EQ(table().supportedDropActions(), Qt::CopyAction);
}

// The drop only queues the move. The view is still inside its own drop handling at that moment, so
// the list must not change until control is back in the event loop.
TEST_F(LibraryPageTest, DroppingAnIdMovesItToTheTargetsPlaceAfterTheDropReturns) {
    loadFive();
    model->setQuery(QStringLiteral("mp3")); // a filter that shows every row
    auto data = textData(QStringLiteral("id-e.mp3"));
    // Row and column -1 with a valid parent index is Qt's way of saying that the drop landed on
    // that item, not between two rows.
    ASSERT_TRUE(table().dropMimeData(data.get(), Qt::CopyAction, -1, -1, cell(1, TrackTableModel::TitleColumn)));
    // The move starts only after the drop has returned to the view.
    EXPECT_TRUE(moveRequests().empty());
    EXPECT_FALSE(model->busy());
    ASSERT_TRUE(spinUntil([&] { return !moveRequests().empty(); }));
    waitIdle();
    EXPECT_EQ(moveRequests()[0]["id"], "id-e.mp3");
    // The target is row 1, so the track takes position 2 and the rows from there move down: a, e,
    // b, c, d.
    EXPECT_EQ(moveRequests()[0]["position"], 2);
    EXPECT_EQ(model->tracks()[1].id, "id-e.mp3");

    // A row dropped on itself still runs the move once.
    moves.clear();
    auto self = textData(QStringLiteral("id-a.mp3"));
    // After the first drop a.mp3 is still in row 0, so here the source and the target are the same
    // track. The move is still carried out and reported, even though no track changes place.
    ASSERT_TRUE(table().dropMimeData(self.get(), Qt::CopyAction, -1, -1, cell(0, TrackTableModel::TitleColumn)));
    ASSERT_TRUE(spinUntil([&] { return !moveRequests().empty(); }));
    waitIdle();
    EXPECT_EQ(moveRequests().size(), 1u);
    EXPECT_EQ(model->sortRule(), "manual");
}

// This sends the events Qt would deliver during a real drag, so it covers the view's own handling
// and its search for the row under the pointer, which direct calls to dropMimeData() pass by.
TEST_F(LibraryPageTest, DropEventsOnTheViewReachTheRowUnderThePointer) {
    loadFive();
    auto data = textData(QStringLiteral("id-a.mp3"));
    const QPoint at = view().visualRect(cell(3, TrackTableModel::TitleColumn)).center();
    // Enter, move and drop are sent in the order of a real drag, since a view decides from the
    // earlier events whether a drop may follow. All three point at the centre of row 3, so the
    // expected position is 4.
    QDragEnterEvent enter(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view().viewport(), &enter);
    QDragMoveEvent move(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view().viewport(), &move);
    EXPECT_TRUE(move.isAccepted());
    QDropEvent drop(QPointF(at), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view().viewport(), &drop);
    ASSERT_TRUE(spinUntil([&] { return !moveRequests().empty(); }));
    waitIdle();
    EXPECT_EQ(moveRequests()[0]["id"], "id-a.mp3");
    EXPECT_EQ(moveRequests()[0]["position"], 4);
    // The drag is a copy action, yet it must not add a second row for the same track.
    EXPECT_EQ(model->tracks().size(), 5u);
}

// Regression: a drop of any text used to start a move, which dropped the reviewed
// copy before the engine refused the unknown id.
TEST_F(LibraryPageTest, ForeignTextDroppedOnARowIsIgnoredAndKeepsThePreparedCopy) {
    loadFive();
    prepareCopy();
    // Three of these are near misses: a real id with a line break after it, the same id in
    // capitals, and a path ending in the right file name. An id has to match exactly, without
    // trimming or ignoring case.
    for (const char* foreign : {"hello", "", "id-a.mp3\n", "ID-A.MP3", "/music/a.mp3"}) {
        auto data = textData(QString::fromUtf8(foreign));
        EXPECT_FALSE(table().dropMimeData(data.get(), Qt::CopyAction, -1, -1, cell(2, TrackTableModel::TitleColumn)))
            << foreign;
        // A drop the view accepted anyway finds no such track when its move is due.
        table().dropTrack(QString::fromUtf8(foreign), QStringLiteral("id-c.mp3"));
        QCoreApplication::processEvents();
    }
    // prepareCopy() emptied the log, so any request found here would come from the drops above.
    EXPECT_TRUE(engine->requests().empty());
    EXPECT_TRUE(model->copyPreview().has_value());
    EXPECT_FALSE(model->busy());
}

// Two moments are covered: the drop itself is refused while the model is busy, and a move already
// queued is given up when its target id is no longer in the list.
TEST_F(LibraryPageTest, DropsAreRefusedWhileBusyAndWhenTheTargetLeftTheList) {
    loadFive();
    // A held request keeps the model busy until release(), which gives the test a steady state to
    // check instead of a race with the reply.
    engine->hold("drives");
    model->refreshDriveList();
    waitHeld();
    auto data = textData(QStringLiteral("id-a.mp3"));
    EXPECT_FALSE(table().dropMimeData(data.get(), Qt::CopyAction, -1, -1, cell(2, TrackTableModel::TitleColumn)));
    // The outcome is built by position: alternative 0 carries a successful reply as text, here an
    // empty JSON list of drives.
    engine->release(ScriptedEngine::Outcome(std::in_place_index<0>, "[]"));
    waitIdle();
    // The row dropped on went away before the queued move ran.
    table().dropTrack(QStringLiteral("id-a.mp3"), QStringLiteral("id-gone.mp3"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(moveRequests().empty());
}

// The picker shows the model's rule, not the user's last choice. A choice is only a request, and
// the picker changes once the engine has accepted it.
TEST_F(LibraryPageTest, SortPickerShowsTheModelsRuleAfterARefusalAndAfterSuccess) {
    loadFive();
    QComboBox& picker = *page->sortPicker();
    EXPECT_EQ(picker.currentData().toString(), "filename");

    // The first attempt is refused, so the picker, the model's rule and the order must stay as
    // they were, with the engine's message kept as the failure.
    engine->fail("sort", "Invalid sorting rule.");
    picker.setCurrentIndex(picker.findData(QStringLiteral("title")));
    // Until the engine answers, the picker keeps showing the rule in force.
    EXPECT_EQ(picker.currentData().toString(), "filename");
    waitIdle();
    EXPECT_EQ(picker.currentData().toString(), "filename");
    EXPECT_EQ(model->sortRule(), "filename");
    EXPECT_EQ(model->failure(), errorText("Invalid sorting rule."));

    // The reply is in reverse order, which sorting by file name would not give. Finding e.mp3 in
    // row 0 therefore shows that the page takes the engine's order as it comes.
    engine->replyWith("sort", makeTracks({"e.mp3", "d.mp3", "c.mp3", "b.mp3", "a.mp3"}));
    picker.setCurrentIndex(picker.findData(QStringLiteral("track")));
    waitIdle();
    EXPECT_EQ(engine->lastArguments("sort")["rule"], "track");
    EXPECT_EQ(picker.currentData().toString(), "track");
    EXPECT_EQ(table().data(cell(0, TrackTableModel::TitleColumn)).toString(), "e.mp3");
}

// No library is loaded, so there is nothing to sort. Both ways in are tried, the page's own method
// and a change of the picker, and neither may reach the engine or leave another rule showing.
TEST_F(LibraryPageTest, SortPickerStartsNothingWithAnEmptyList) {
    QComboBox& picker = *page->sortPicker();
    page->applySortRule(QStringLiteral("title"));
    picker.setCurrentIndex(picker.findData(QStringLiteral("track")));
    QCoreApplication::processEvents();
    EXPECT_TRUE(engine->requests().empty());
    EXPECT_EQ(model->sortRule(), "filename");
    EXPECT_EQ(picker.currentData().toString(), "filename");
}

TEST_F(LibraryPageTest, ControlsThatStartWorkAreDisabledWhileBusy) {
    const Drive stick = makeDrive();
    std::vector<Track> tracks = makeTracks({"a.mp3", "b.mp3"}, "/media/STICK/Music");
    // The folder lies on the drive and the scan carries a warning, so the drive's controls and the
    // warning list both exist. The failing status request below brings up the retry button, and it
    // also keeps the save button disabled while idle.
    engine->replyWith("scan", ScanResult{"/media/STICK/Music", tracks, 0, {"Unreadable tag: a.mp3"}});
    engine->replyWith("validateTarget", stick);
    engine->fail("maintenanceStatus", "maintenance:unreadable");
    picker->answers.push_back(QString::fromStdString(stick.mountPoint));
    model->readSource(QStringLiteral("/media/STICK/Music"));
    waitIdle();
    ASSERT_TRUE(model->sourceUSB().has_value());

    struct Case {
        const char* name;
        // Controls that start work are false here. Those that only search, open details or lead to
        // the copy stay usable, so the page can still be read during a long operation.
        bool enabledWhileBusy;
    };
    const Case cases[] = {
        {"chooseLocalMusic", false}, {"rescanButton", false},   {"usbSourceMenu", false},
        {"sortPicker", false},       {"selectVisible", false},  {"clearSelection", false},
        {"saveOrderButton", false},  {"retryStatusButton", false},
        {"searchField", true},       {"detailsToggle", true},   {"copyShortcutButton", true},
    };
    const auto widget = [&](const char* name) {
        QWidget* found = page->findChild<QWidget*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    };
    for (const Case& c : cases) {
        if (std::string(c.name) == "saveOrderButton") continue; // needs a readable journal state, below
        EXPECT_TRUE(widget(c.name)->isEnabled()) << c.name << " while idle";
    }

    // Listing the drives has nothing to do with the library, so the checks below show that any
    // running operation disables these controls, not only one of the page's own.
    engine->hold("drives");
    model->refreshDriveList();
    waitHeld();
    for (const Case& c : cases) EXPECT_EQ(widget(c.name)->isEnabled(), c.enabledWhileBusy) << c.name;
    const auto enabled = [&](int column) { return cell(0, column).flags().testFlag(Qt::ItemIsEnabled); };
    EXPECT_FALSE(enabled(TrackTableModel::CheckColumn));
    EXPECT_FALSE(enabled(TrackTableModel::PositionColumn));
    // Down is checked because row 0 of two tracks has it enabled while idle. Up would be disabled
    // there in any case and would prove nothing about the busy state.
    EXPECT_FALSE(enabled(TrackTableModel::DownColumn));
    EXPECT_TRUE(enabled(TrackTableModel::TitleColumn));
    auto* warnings = page->findChild<ui::Disclosure*>();
    ASSERT_NE(warnings, nullptr);
    EXPECT_TRUE(warnings->isEnabled());

    engine->release(ScriptedEngine::Outcome(std::in_place_index<0>, "[]"));
    waitIdle();
    EXPECT_TRUE(widget("sortPicker")->isEnabled());
    EXPECT_TRUE(enabled(TrackTableModel::PositionColumn));
}

// The same button serves two journal states. An incomplete journal offers recovery and blocks
// saving a new order; a complete one offers undo and allows saving.
TEST_F(LibraryPageTest, RenamePanelButtonsFollowTheJournalStateAndBusy) {
    const Drive stick = makeDrive();
    loadUSBLibrary(makeTracks({"a.mp3"}, "/media/STICK/Music"), stick, "/media/STICK/Music",
                   MaintenanceStatus{"incomplete", true, std::nullopt});
    auto* restore = page->findChild<QAbstractButton*>(QStringLiteral("restoreButton"));
    auto* save = page->findChild<QAbstractButton*>(QStringLiteral("saveOrderButton"));
    ASSERT_TRUE(restore && save);
    EXPECT_FALSE(restore->isHidden());
    EXPECT_EQ(restore->text(), text(QStringLiteral("maintenance.recover")));
    EXPECT_TRUE(restore->isEnabled());
    EXPECT_FALSE(save->isEnabled());

    // The reply is queued and then held, so release() without an argument lets exactly this reply
    // through. In between, the restore button must be disabled although the last known journal
    // state still allows it.
    engine->replyWith("maintenanceStatus", MaintenanceStatus{"complete", true, std::nullopt});
    engine->hold("maintenanceStatus");
    model->refreshMaintenanceStatus();
    waitHeld();
    EXPECT_FALSE(restore->isEnabled());
    engine->release();
    waitIdle();
    EXPECT_EQ(restore->text(), text(QStringLiteral("maintenance.undo")));
    EXPECT_TRUE(restore->isEnabled());
    EXPECT_TRUE(save->isEnabled());
}

// Pins the fault where the panel's error line stayed in the old language until the
// journal state was read again.
TEST_F(LibraryPageTest, ThePanelsErrorLineFollowsTheLanguage) {
    // The engine's message includes a path. In English it appears as it came, and in French the
    // sentence is translated while the path stays as it is.
    const std::string unreadable = "A filename cannot be represented as Unicode: /media/STICK/Music/x";
    loadUSBLibrary(makeTracks({"a.mp3"}, "/media/STICK/Music"), makeDrive(), "/media/STICK/Music");
    engine->fail("maintenanceStatus", unreadable);
    model->refreshMaintenanceStatus();
    waitIdle();
    auto* line = page->findChild<QLabel*>(QStringLiteral("statusError"));
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->isVisible());
    EXPECT_EQ(line->text(), QString::fromStdString(unreadable));

    // No new status is requested between the change of language and the check, so the line has to
    // be translated again from the stored message, not from the text it displays.
    model->language().setCode(QStringLiteral("fr"));
    EXPECT_EQ(line->text(), QStringLiteral("Un nom de fichier ne peut pas être représenté en Unicode : "
                                           "/media/STICK/Music/x"));
}

TEST_F(LibraryPageTest, PageShowsTheEmptyStateOrTheListAndNoMatchesLine) {
    const auto visible = [&](const char* name) {
        // A widget that was not found counts as not visible, just like a hidden one. isVisible()
        // also depends on the page itself being shown, which SetUp has done.
        QWidget* found = page->findChild<QWidget*>(QString::fromLatin1(name));
        return found != nullptr && found->isVisible();
    };
    EXPECT_TRUE(visible("emptyState"));
    EXPECT_FALSE(visible("libraryToolbar"));
    EXPECT_FALSE(visible("trackListBox"));
    EXPECT_FALSE(visible("copyShortcut"));
    EXPECT_FALSE(visible("readOnlyNotice"));

    loadFive();
    EXPECT_FALSE(visible("emptyState"));
    EXPECT_TRUE(visible("trackListBox"));
    EXPECT_TRUE(visible("copyShortcut"));
    EXPECT_TRUE(visible("readOnlyNotice"));
    // The rename panel belongs to folders on a USB drive, and this library was loaded from a
    // computer folder.
    EXPECT_FALSE(visible("renamePanel"));
    EXPECT_FALSE(visible("noMatches"));

    model->setQuery(QStringLiteral("nothing like this"));
    EXPECT_EQ(table().rowCount(), 0);
    EXPECT_TRUE(visible("noMatches"));
    auto* summary = page->findChild<QLabel*>(QStringLiteral("selectionSummary"));
    ASSERT_NE(summary, nullptr);
    // No row matches the search, but the summary still counts the whole list of 5, since a search
    // changes neither the list nor the selection.
    EXPECT_TRUE(summary->text().contains(QStringLiteral("5"))) << summary->text().toStdString();
}

// Pins the fault where the selection line wrote "12345 of 12345" where the scan's
// count groups its digits.
TEST_F(LibraryPageTest, TheCountsOfThePageGroupTheirDigitsInEveryLanguage) {
    std::vector<std::string> names;
    for (int i = 0; i < 12345; ++i) names.push_back("t" + std::to_string(i) + ".mp3");
    loadUSBLibrary(makeTracks(names, "/media/STICK/Music"), makeDrive(), "/media/STICK/Music");
    struct Case {
        const char* code;
        const char* grouped;
    };
    // The French separator is written as an escape because U+202F, a narrow no-break space, looks
    // like an ordinary space in an editor.
    const Case cases[] = {
        {"en", "12,345"}, {"fr", "12\u202F345"}, {"es", "12.345"},
        {"vi", "12.345"}, {"th", "12,345"},       {"zh-CN", "12,345"},
    };
    const auto* summary = page->findChild<QLabel*>(QStringLiteral("selectionSummary"));
    const auto* renameCount = page->findChild<QLabel*>(QStringLiteral("renameCount"));
    ASSERT_NE(summary, nullptr);
    ASSERT_NE(renameCount, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        model->language().setCode(QString::fromLatin1(c.code));
        const QString grouped = QString::fromUtf8(c.grouped);
        // Every track is selected after a load, so the grouped number appears twice: once for the
        // selected tracks and once for the total.
        EXPECT_EQ(summary->text().count(grouped), 2) << summary->text().toStdString();
        EXPECT_TRUE(renameCount->text().contains(grouped)) << renameCount->text().toStdString();
        EXPECT_FALSE(summary->text().contains(QStringLiteral("12345")));
    }
}

// Pins the fault where another folder's list opened scrolled down, its first rows
// hidden, and under the old search ("No matching tracks." over a full selection).
TEST_F(LibraryPageTest, AnotherFolderShowsItsWholeListFromTheTop) {
    std::vector<std::string> names;
    // The names run from track1000 to track1199, so a search for \"track11\" finds track1100 to
    // track1199, exactly 100 rows. That is still enough to scroll.
    for (int n = 0; n < 200; ++n) names.push_back("track" + std::to_string(1000 + n) + ".mp3");
    loadLibrary(makeTracks(names));
    QScrollBar* scroll = view().verticalScrollBar();
    scroll->setValue(scroll->maximum());
    ASSERT_GT(scroll->value(), 0);
    auto* search = page->findChild<QLineEdit*>(QStringLiteral("searchField"));
    ASSERT_NE(search, nullptr);
    search->setText(QStringLiteral("track11"));
    ASSERT_EQ(table().rowCount(), 100);
    scroll->setValue(scroll->maximum());
    ASSERT_GT(scroll->value(), 0);

    // The file names are the same as before and only the folder differs. The reset of the search
    // and the scroll position must therefore follow the folder, not a change in the names.
    loadLibrary(makeTracks(names, "/other"), "/other");
    EXPECT_TRUE(search->text().isEmpty());
    EXPECT_EQ(table().rowCount(), 200);
    EXPECT_EQ(scroll->value(), 0);
    EXPECT_EQ(view().rowAt(0), 0) << "the first row is shown";

    // The same folder read again keeps its place.
    scroll->setValue(scroll->maximum());
    const int kept = scroll->value();
    // These are the answers a rescan needs: the scan itself, a refusal that marks the folder as
    // not being on a USB drive, and an empty journal state.
    engine->replyWith("scan", ScanResult{"/other", makeTracks(names, "/other"), 0, {}});
    engine->fail("validateTarget", "usb_target:internal_or_unknown");
    engine->replyWith("maintenanceStatus", MaintenanceStatus{"none", false, std::nullopt});
    model->rescan();
    waitIdle();
    EXPECT_EQ(scroll->value(), kept);
}

// The check boxes mirror the model's own selection in both directions. The index stays usable
// throughout because a selection change moves no rows, so each read of it gives the current state.
TEST_F(LibraryPageTest, RowCheckBoxesFollowAndChangeTheSelection) {
    loadFive();
    const QModelIndex box = cell(1, TrackTableModel::CheckColumn);
    EXPECT_EQ(box.data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);
    EXPECT_TRUE(table().setData(box, Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_FALSE(model->isSelected("id-b.mp3"));
    EXPECT_EQ(box.data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Unchecked);
    model->selectVisible();
    EXPECT_EQ(box.data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);

    // A click anywhere in the box's cell switches it, once.
    sendClick(view().viewport(), view().visualRect(cell(3, TrackTableModel::CheckColumn)).center());
    EXPECT_FALSE(model->isSelected("id-d.mp3"));
    // Two pixels from the cell's corner lies away from its centre, where the click before landed.
    // This second click switches the same track back on.
    sendClick(view().viewport(), view().visualRect(cell(3, TrackTableModel::CheckColumn)).topLeft() + QPoint(2, 2));
    EXPECT_TRUE(model->isSelected("id-d.mp3"));
}

}  // namespace

namespace {

// The names and durations shown come from optional data: an empty title counts as none, and a
// duration that is missing or negative shows a dash.
TEST_F(LibraryPageTest, RowsAreNamedByANonEmptyTitleElseTheFileName) {
    std::vector<Track> tracks = makeTracks({"a.mp3", "b.mp3", "c.mp3"});
    tracks[0].title = std::string();     // present but empty
    tracks[1].title = std::string("Bee");
    // 3725.9 seconds appear as 62:05. The fraction is dropped, since rounding up would give 62:06,
    // and 62 minutes are not split into hours.
    tracks[1].durationSeconds = 3725.9;
    tracks[2].durationSeconds = -1.0;
    loadLibrary(tracks);
    struct Case {
        int row;
        const char* name;
        const char* duration;
    };
    for (const Case& c : {Case{0, "a.mp3", "\u2014"}, Case{1, "Bee", "62:05"}, Case{2, "c.mp3", "\u2014"}}) {
        const QString name = QString::fromUtf8(c.name);
        EXPECT_EQ(table().data(cell(c.row, TrackTableModel::TitleColumn)).toString(), name);
        EXPECT_EQ(table().data(cell(c.row, TrackTableModel::DurationColumn)).toString(), QString::fromUtf8(c.duration));
        // The accessible text has to name the track, or a screen reader would read the same words
        // on every row. The expected text goes through the same translation lookup, with the shown
        // name filled in for {name}.
        const std::pair<int, const char*> labels[] = {
            {TrackTableModel::CheckColumn, "copy.selectTrack"},
            {TrackTableModel::PositionColumn, "将 {name} 移到第几位"},
            {TrackTableModel::UpColumn, "上移 {name}"},
            {TrackTableModel::DownColumn, "下移 {name}"},
        };
        for (const auto& [column, key] : labels) {
            EXPECT_EQ(table().data(cell(c.row, column), Qt::AccessibleTextRole).toString(),
                      text(QString::fromUtf8(key), {{QStringLiteral("name"), name}}))
                << c.name << " " << key;
        }
    }
}

}  // namespace

namespace {

// Whether a widget looks plainly different with the keyboard focus than without it:
// a ring or a frame, not a change of a few pixels' shade.
// `looks` is what draws the focus: the widget itself or a box around it.
bool showsFocus(QWidget* widget, QWidget* looks = nullptr) {
    if (!looks) looks = widget;
    // The Tab reason matters because a widget may draw its focus mark only when the focus came
    // from the keyboard.
    widget->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    if (!widget->hasFocus()) return false;
    const QImage focused = looks->grab().toImage();
    widget->clearFocus();
    QCoreApplication::processEvents();
    const QImage plain = looks->grab().toImage();
    // A change of size is itself a visible difference. Returning here also keeps the loops below
    // from reading pixels outside the smaller image.
    if (focused.size() != plain.size()) return true;
    int changed = 0;
    for (int y = 0; y < focused.height(); ++y) {
        for (int x = 0; x < focused.width(); ++x) {
            const QColor a = focused.pixelColor(x, y);
            const QColor b = plain.pixelColor(x, y);
            // The differences of the three colour channels are added. A shade shifted by 20 in
            // each gives 60 and is ignored, while 40 in each gives 120 and counts. At least 20
            // such pixels are needed in all.
            if (std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) > 90)
                ++changed;
        }
    }
    return changed >= 20;
}

// The whole list must act as a single Tab stop. With a stop at every cell, a long library would
// keep a keyboard user from reaching the copy button.
TEST_F(LibraryPageTest, TabStopsOnceAtTheTrackListReachesTheCopyButtonAndEveryStopShowsItsFocus) {
    loadFive();
    // The application reports a focus widget only for its active window, so the page is activated
    // before any key is sent.
    ASSERT_TRUE(activate(page.get()));
    QWidget* search = page->findChild<QWidget*>(QStringLiteral("searchField"));
    QWidget* copy = page->findChild<QWidget*>(QStringLiteral("copyShortcutButton"));
    ASSERT_TRUE(search && copy);
    search->setFocus(Qt::TabFocusReason);
    // One round of Tab from the search field back to it.
    std::vector<QWidget*> stops;
    // The limit of 40 presses ends the loop even if the focus never comes back to the search
    // field; the assertion after it then reports that case.
    for (int press = 0; press < 40; ++press) {
        pressKey(Qt::Key_Tab);
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        if (focus == search) break;
        stops.push_back(focus);
    }
    ASSERT_EQ(QApplication::focusWidget(), search) << "Tab is trapped";
    EXPECT_EQ(std::count(stops.begin(), stops.end(), &view()), 1);
    EXPECT_NE(std::find(stops.begin(), stops.end(), copy), stops.end());
    EXPECT_EQ(view().findChild<QLineEdit*>(QStringLiteral("positionEditor")), nullptr)
        << "passing through the list opened a position field";
    EXPECT_TRUE(engine->requests().empty());

    // Backtab from the copy button comes back through the list in one step too.
    copy->setFocus(Qt::TabFocusReason);
    int backSteps = 0;
    while (QApplication::focusWidget() != &view() && backSteps < 40) {
        pressKey(Qt::Key_Backtab, {}, Qt::ShiftModifier);
        ++backSteps;
    }
    // The loop stops on the list itself. One more Backtab must leave it, which shows that the list
    // takes one step in this direction too.
    pressKey(Qt::Key_Backtab, {}, Qt::ShiftModifier);
    EXPECT_NE(QApplication::focusWidget(), &view());

    for (QWidget* stop : stops)
        EXPECT_TRUE(showsFocus(stop)) << stop->metaObject()->className() << " " << stop->objectName().toStdString();
    // The search field is frameless; its rounded box draws the ring.
    EXPECT_TRUE(showsFocus(search, search->parentWidget()));
}

// The current row, the checked tracks and Qt's own selection are three separate things here.
// Arrows move only the first, Space changes only the second, and the third stays empty.
TEST_F(LibraryPageTest, ArrowsMoveTheCurrentRowSpaceChecksItAndEnterOrF2OpenItsPosition) {
    loadFive();
    ASSERT_TRUE(activate(page.get()));
    view().setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(view().hasFocus());
    const auto row = [&] { return view().currentIndex().row(); };
    EXPECT_EQ(row(), 0) << "the list takes the focus on its first row";

    pressKey(Qt::Key_Down);
    EXPECT_EQ(row(), 1);
    for (const Qt::Key sideways : {Qt::Key_Left, Qt::Key_Right}) {
        pressKey(sideways);
        EXPECT_EQ(row(), 1);
    }
    pressKey(Qt::Key_Space, QStringLiteral(" "));
    EXPECT_FALSE(model->isSelected("id-b.mp3"));
    pressKey(Qt::Key_Space, QStringLiteral(" "));
    EXPECT_TRUE(model->isSelected("id-b.mp3"));
    pressKey(Qt::Key_End);
    EXPECT_EQ(row(), 4);
    pressKey(Qt::Key_Home);
    EXPECT_EQ(row(), 0);
    EXPECT_TRUE(view().selectionModel()->selectedIndexes().isEmpty());

    const auto editor = [&] { return view().findChild<QLineEdit*>(QStringLiteral("positionEditor")); };
    // Each round first steps down one row, so the three keys open rows 1, 2 and 3, and the field
    // must show 2, 3 and 4.
    for (const Qt::Key open : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_F2}) {
        pressKey(Qt::Key_Down);
        pressKey(open);
        ASSERT_NE(editor(), nullptr) << open;
        EXPECT_TRUE(editor()->hasFocus());
        EXPECT_EQ(editor()->text(), QString::number(row() + 1));
        // Escape gives the keyboard back to the list and starts nothing.
        pressKey(Qt::Key_Escape);
        QCoreApplication::processEvents();
        EXPECT_TRUE(view().hasFocus());
    }
    EXPECT_TRUE(moveRequests().empty());

    // Return in the field moves the track, and the current row goes with it.
    pressKey(Qt::Key_Home);
    pressKey(Qt::Key_F2);
    ASSERT_NE(editor(), nullptr);
    editor()->selectAll();
    editor()->insert(QStringLiteral("3"));
    pressKey(Qt::Key_Return);
    waitIdle();
    ASSERT_EQ(moveRequests().size(), 1u);
    EXPECT_EQ(model->tracks()[2].id, "id-a.mp3");
    // The current row follows the track, not the row number, so repeated moves by keyboard keep
    // acting on the same track.
    EXPECT_EQ(row(), 2);
    EXPECT_TRUE(view().hasFocus());
}

TEST_F(LibraryPageTest, ClickingARowMovesTheFocusAndDrawsNoSelectionBand) {
    loadFive();
    ASSERT_TRUE(activate(page.get()));
    const QRect title = view().visualRect(cell(2, TrackTableModel::TitleColumn));
    sendClick(view().viewport(), title.center());
    EXPECT_EQ(view().currentIndex().row(), 2);
    EXPECT_TRUE(view().hasFocus());
    // Qt's selection stays empty after a click, since it would paint a band over the row. The
    // tracks chosen for copying are kept in the model instead.
    EXPECT_TRUE(view().selectionModel()->selectedIndexes().isEmpty());
    // A click on a check box switches it and moves the focus to its row as well.
    sendClick(view().viewport(), view().visualRect(cell(4, TrackTableModel::CheckColumn)).center());
    EXPECT_EQ(view().currentIndex().row(), 4);
    EXPECT_FALSE(model->isSelected("id-e.mp3"));

    // The row's cells keep the list's own background: the only mark is the focus
    // frame at the row's edge.
    const QImage image = view().viewport()->grab().toImage();
    const QColor highlight = view().palette().color(QPalette::Highlight);
    const QRect row = view().visualRect(cell(4, TrackTableModel::TitleColumn))
                          .united(view().visualRect(cell(4, TrackTableModel::DurationColumn)));
    for (const int column : {int(TrackTableModel::TitleColumn), int(TrackTableModel::UpColumn),
                             int(TrackTableModel::DurationColumn)}) {
        const QRect box = view().visualRect(cell(4, column));
        // This point lies a little inside the cell, past the frame along the row's edge. A
        // highlight colour here would mean the cell itself had been filled.
        const QPoint inside(box.left() + 4, box.top() + 5);
        EXPECT_NE(image.pixelColor(inside), highlight) << "column " << column;
    }
    // The opposite check: one pixel below the top of the row, halfway along it, the frame must be
    // in the highlight colour.
    EXPECT_EQ(image.pixelColor(QPoint(row.center().x(), row.top() + 1)), highlight) << "no focus frame";
}

// The width has to hold at three levels: the delegate's calculated width, the text area of the
// real editor, and the column around it. Any one of them being too narrow would cut off digits.
TEST_F(LibraryPageTest, APositionFieldShowsSixDigitsWhole) {
    loadFive();
    const QFontMetrics metrics(view().font());
    const int digits = metrics.horizontalAdvance(QStringLiteral("100000"));
    EXPECT_GE(ui::TrackRowDelegate::fieldWidth(view().font()), digits + 9);
    const QModelIndex field = cell(0, TrackTableModel::PositionColumn);
    view().edit(field);
    auto* editor = view().findChild<QLineEdit*>(QStringLiteral("positionEditor"));
    ASSERT_NE(editor, nullptr);
    editor->setText(QStringLiteral("100000"));
    // The line edit's text area: its contents less the frame and the inner margins.
    EXPECT_GE(editor->width() - 8, digits);
    EXPECT_GE(view().columnWidth(TrackTableModel::PositionColumn), editor->width());
}

TEST_F(LibraryPageTest, TheWarningListShowsItsScrollBarOnlyWhenItScrolls) {
    // Both counts run on the same page, so the second round also shows that the list adapts when
    // its contents are replaced. One line fits without scrolling, and 100 lines do not fit in the
    // height limit of 100 pixels.
    for (const int count : {1, 100}) {
        SCOPED_TRACE(count);
        std::vector<std::string> warnings;
        for (int i = 0; i < count; ++i) warnings.push_back("Unreadable tag: " + std::to_string(i) + ".mp3");
        std::vector<Track> tracks = makeTracks({"a.mp3"});
        engine->replyWith("scan", ScanResult{"/music", tracks, 0, warnings});
        engine->fail("validateTarget", "usb_target:internal_or_unknown");
        model->readSource(QStringLiteral("/music"));
        waitIdle();
        ASSERT_EQ(model->scanWarnings().size(), qsizetype(count));
        auto* warningsView = page->findChild<ui::Disclosure*>();
        ASSERT_NE(warningsView, nullptr);
        warningsView->setExpanded(true);
        auto* scroll = page->findChild<QScrollArea*>(QStringLiteral("scanWarningsScroll"));
        ASSERT_NE(scroll, nullptr);
        // The list may become visible only after some turns of the event loop, so the test waits
        // for it. The events handled next let the layout settle before heights and the scroll bar
        // are read.
        ASSERT_TRUE(spinUntil([&] { return scroll->isVisible(); }));
        QCoreApplication::processEvents();
        EXPECT_LE(scroll->height(), 100);
        EXPECT_EQ(scroll->verticalScrollBar()->isVisible(), count > 1);
        // Strong focus lets both Tab and a click reach the list, whether or not it has anything to
        // scroll.
        EXPECT_EQ(scroll->focusPolicy(), Qt::StrongFocus);
    }
}

// Pins the fault where the warnings list was no Tab stop, so a note hidden below
// its scroll bar could not be read without a mouse.
TEST_F(LibraryPageTest, TheWarningListIsOneTabStopThatScrollsByKeyboardAndShowsItsFocus) {
    std::vector<std::string> warnings;
    for (int i = 0; i < 30; ++i) warnings.push_back("Unreadable tag: " + std::to_string(i) + ".mp3");
    engine->replyWith("scan", ScanResult{"/music", makeTracks({"a.mp3"}), 0, warnings});
    engine->fail("validateTarget", "usb_target:internal_or_unknown");
    model->readSource(QStringLiteral("/music"));
    waitIdle();
    ASSERT_TRUE(activate(page.get()));
    page->findChild<ui::Disclosure*>()->setExpanded(true);
    auto* scroll = page->findChild<QScrollArea*>(QStringLiteral("scanWarningsScroll"));
    ASSERT_NE(scroll, nullptr);
    ASSERT_TRUE(spinUntil([&] { return scroll->isVisible(); }));
    page->findChild<QWidget*>(QStringLiteral("searchField"))->setFocus(Qt::TabFocusReason);
    for (int press = 0; press < 40 && QApplication::focusWidget() != scroll; ++press) pressKey(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), scroll) << "Tab never reaches the warnings";

    QScrollBar* bar = scroll->verticalScrollBar();
    // Without room to scroll, the steps below could not tell a working key from one that does
    // nothing.
    ASSERT_GT(bar->maximum(), 0);
    struct Step {
        Qt::Key key;
        // Gets the bar's value from before the key press and reads the present one itself, so each
        // step can state either a fixed place or a direction.
        std::function<bool(int before)> lands;
    };
    // The order matters. End and Home leave the bar at the top, so Down and PageDown have room to
    // go on, and they in turn give PageUp room to go back. PageUp may already reach the top, which
    // is why Up also accepts 0.
    const Step steps[] = {
        {Qt::Key_End, [&](int) { return bar->value() == bar->maximum(); }},
        {Qt::Key_Home, [&](int) { return bar->value() == 0; }},
        {Qt::Key_Down, [&](int before) { return bar->value() > before; }},
        {Qt::Key_PageDown, [&](int before) { return bar->value() > before; }},
        {Qt::Key_PageUp, [&](int before) { return bar->value() < before; }},
        {Qt::Key_Up, [&](int before) { return bar->value() < before || bar->value() == 0; }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.key);
        const int before = bar->value();
        pressKey(step.key);
        EXPECT_TRUE(step.lands(before)) << before << " -> " << bar->value();
        EXPECT_EQ(QApplication::focusWidget(), scroll);
    }
    EXPECT_TRUE(showsFocus(scroll));
}

// Pins the fault where choosing a sort by keyboard sent the focus on to the next
// control while the sort ran, so the next arrow key moved the focus instead.
TEST_F(LibraryPageTest, TheSortPickerKeepsTheKeyboardFocusThroughItsOwnSort) {
    loadFive();
    // The current tracks serve as the engine's reply, so the sorts change the rule but not the
    // order of the rows.
    const std::vector<Track> tracks = model->tracks();
    ASSERT_TRUE(activate(page.get()));
    QComboBox* picker = page->sortPicker();
    picker->setFocus(Qt::TabFocusReason);
    // An arrow opens the list, another steps in it, Return chooses.
    const auto choose = [picker](Qt::Key step) {
        // The first arrow only opens the list. The step and Return go to the popup's view, because
        // that is where the keys belong while it is open.
        pressKey(Qt::Key_Down);
        ASSERT_TRUE(picker->view()->isVisible());
        sendKey(picker->view(), step);
        sendKey(picker->view(), Qt::Key_Return);
        // The window's own activation: the platform here gives none back after a popup.
        ASSERT_TRUE(activate(picker->window()));
    };
    // The sort is held so that the picker can be seen while disabled. Qt takes the focus away from
    // a widget that becomes disabled, so the picker has to get it back when the sort ends.
    engine->hold("sort");
    choose(Qt::Key_Down);
    ASSERT_TRUE(model->busy());
    EXPECT_FALSE(picker->isEnabled());
    waitHeld();
    engine->release(ScriptedEngine::Outcome(std::in_place_index<0>, encodeRecordText(tracks)));
    waitIdle();
    EXPECT_EQ(model->sortRule(), "title");
    EXPECT_TRUE(picker->isEnabled());
    EXPECT_EQ(QApplication::focusWidget(), picker);

    // The next arrow key chooses the next rule.
    engine->replyWith("sort", tracks);
    // The picker again starts from the rule in force, so one step down from \"title\" reaches
    // \"track\".
    choose(Qt::Key_Down);
    waitIdle();
    EXPECT_EQ(model->sortRule(), "track");
    EXPECT_EQ(QApplication::focusWidget(), picker);

    // Focus the user moved elsewhere meanwhile stays there.
    engine->hold("sort");
    choose(Qt::Key_Up);
    waitHeld();
    QWidget* search = page->findChild<QWidget*>(QStringLiteral("searchField"));
    // The focus moves while the sort is still held. When the sort ends, the picker may take the
    // focus back only if the user has not placed it elsewhere.
    search->setFocus(Qt::MouseFocusReason);
    engine->release(ScriptedEngine::Outcome(std::in_place_index<0>, encodeRecordText(tracks)));
    waitIdle();
    EXPECT_EQ(QApplication::focusWidget(), search);
}

// Pins the fault where one arrow key on the focused, closed sort picker sorted the
// list at once.
TEST_F(LibraryPageTest, AnArrowOnTheClosedSortPickerOpensItsListAndSortsNothing) {
    loadFive();
    ASSERT_TRUE(activate(page.get()));
    QComboBox* picker = page->sortPicker();
    // Both directions are tried, as either arrow would change the value of an ordinary closed
    // combo box at once.
    for (const Qt::Key key : {Qt::Key_Down, Qt::Key_Up}) {
        picker->setFocus(Qt::TabFocusReason);
        pressKey(key);
        QCoreApplication::processEvents();
        EXPECT_TRUE(picker->view()->isVisible()) << key;
        // Null arguments mean that no sort request was ever sent, which is stronger than seeing
        // the rule unchanged.
        EXPECT_TRUE(engine->lastArguments("sort").is_null()) << key;
        EXPECT_FALSE(model->busy()) << key;
        EXPECT_EQ(model->sortRule(), "filename") << key;
        EXPECT_EQ(picker->currentData().toString(), "filename") << key;
        // The popup is closed before the next round, so that the second arrow also meets a closed
        // picker.
        picker->hidePopup();
        QCoreApplication::processEvents();
    }
}

}  // namespace
