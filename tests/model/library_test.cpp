// The library in the model: ordering (by the engine, moves in place), selection,
// the id -> row index, the search,
// the derived values, the resets, and the options whose change drops what was
// prepared for them.

#include <algorithm>
#include <functional>

#include "model/mixed_tracks.hpp"
#include "model/model_fixture.hpp"

using namespace usbmelodrift;
using namespace usbmelodrift::testsupport;

namespace {

// Drives an AppModel against a scripted engine and checks what the model makes of the track list:
// its order, selection, search, prepared work, players and texts. A typical case loads a library,
// scripts the engine's replies, calls the model, waits until it is idle and then reads the model
// back; a reply must be scripted before the call that asks for it. Work done without the engine is
// checked at once, with no wait. The SearchKeys and RowIndex cases further down use no model and
// compare those structures with a plain scan, a fresh build or fixed rows.
class LibraryTest : public ModelTest {
protected:
    // Something in every prepared slot the selection and options can drop.
    void fakePreparedCopy() {
        engine->replyWith("validateTarget", makeDrive());
        // The reply is built from the tracks in the request itself, so it fits whatever selection
        // the calling test has made. A fixed list of names would match one selection only.
        engine->respond("outputNames", [](const ScriptedEngine::Request& request) {
            std::vector<OutputName> names;
            for (const auto& track : request.arguments["tracks"]) {
                names.push_back({track["id"], track["path"], "n-" + track["fileName"].get<std::string>()});
            }
            // The alternative is picked by its index, so the encoded text is taken as the first
            // kind of outcome and no conversion has to choose between the kinds.
            return ScriptedEngine::Outcome(std::in_place_index<0>, encodeRecordText(names));
        });
        model->reviewCopy();
        waitIdle();
        // A failed ASSERT returns from this helper only; the calling test runs on. The check still
        // reports the failure, together with the model's own text, before a missing preview could
        // be mistaken for a dropped one.
        ASSERT_TRUE(model->copyPreview().has_value()) << model->failure().toStdString();
    }
};

TEST_F(LibraryTest, SortingSendsTheListAndPublishesTheEnginesOrder) {
    loadLibrary(makeTracks({"a.mp3", "b.mp3", "c.mp3"}));
    int changes = 0;
    // Connected after the library is loaded, so the announcements of the loading itself are not
    // counted and the sort must account for exactly one.
    QObject::connect(model.get(), &AppModel::tracksChanged, [&] { ++changes; });
    engine->replyWith("sort", makeTracks({"c.mp3", "a.mp3", "b.mp3"}));
    model->sortBy("title");
    waitIdle();
    EXPECT_EQ(engine->lastArguments("sort")["rule"], "title");
    EXPECT_EQ(engine->lastArguments("sort")["tracks"].size(), 3u);
    EXPECT_EQ(fileNamesOf(model->tracks()), (std::vector<std::string>{"c.mp3", "a.mp3", "b.mp3"}));
    EXPECT_EQ(model->sortRule(), "title");
    EXPECT_EQ(changes, 1);
    // The rows must follow the new order: c.mp3 came from the last place to row 0 and b.mp3 now
    // ends the list at row 2. An id the list does not hold gives no row.
    EXPECT_EQ(model->rowOf("id-c.mp3"), 0u);
    EXPECT_EQ(model->rowOf("id-b.mp3"), 2u);
    EXPECT_FALSE(model->rowOf("id-x.mp3").has_value());
    EXPECT_EQ(model->selectedIDs().size(), 3u);

    // A sort the engine refuses must leave the earlier rule in force: "title" stays and "bogus" is
    // never taken over, while the engine's text becomes the failure.
    engine->fail("sort", "Invalid sorting rule.");
    model->sortBy("bogus");
    waitIdle();
    EXPECT_EQ(model->sortRule(), "title");
    EXPECT_EQ(model->failure(), errorText("Invalid sorting rule."));
}

TEST_F(LibraryTest, MovingChecksThePositionAndMovesInPlaceWithoutTheEngine) {
    loadLibrary(makeTracks({"a.mp3", "b.mp3", "c.mp3"}));
    int replaced = 0;
    std::vector<std::pair<std::size_t, std::size_t>> moved;
    QObject::connect(model.get(), &AppModel::tracksChanged, [&] { ++replaced; });
    QObject::connect(model.get(), &AppModel::trackMoved, [&](std::size_t from, std::size_t to) {
        moved.emplace_back(from, to);
    });
    // The position counts from 1, as the user sees it, while rows count from 0. With three tracks
    // 1 to 3 are valid, so 0, 4 and -1 are refused.
    struct Case {
        qsizetype position;
        bool moves;
    };
    // The accepted move comes last because it switches the rule to "manual" for good; the refused
    // ones before it must still find "filename".
    for (const Case& c : {Case{0, false}, Case{4, false}, Case{-1, false}, Case{3, true}}) {
        SCOPED_TRACE(c.position);
        model->moveTrack("id-a.mp3", c.position);
        // Checked straight after the call, with no wait: a move is complete when moveTrack
        // returns.
        EXPECT_FALSE(model->busy());
        EXPECT_EQ(model->sortRule(), c.moves ? "manual" : "filename");
    }
    EXPECT_TRUE(engine->requests().empty());
    EXPECT_EQ(replaced, 0);
    // One signal for four calls, given in rows: a.mp3 went from row 0 to position 3, which is row
    // 2. The refused moves announce nothing, and tracksChanged stays silent so that listeners need
    // not treat the list as replaced.
    EXPECT_EQ(moved, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 2}}));
    EXPECT_EQ(fileNamesOf(model->tracks()), (std::vector<std::string>{"b.mp3", "c.mp3", "a.mp3"}));
    EXPECT_EQ(model->rowOf("id-a.mp3"), 2u);
    EXPECT_EQ(model->rowOf("id-b.mp3"), 0u);

    // The position is valid for this list, so it is the unknown id that fails. The order stays as
    // the last good move left it.
    model->moveTrack("id-gone", 1);
    EXPECT_EQ(fileNamesOf(model->tracks()), (std::vector<std::string>{"b.mp3", "c.mp3", "a.mp3"}));
    EXPECT_EQ(model->failure(), errorText("ordering:missingTrack"));
    EXPECT_TRUE(engine->requests().empty());
}

TEST_F(LibraryTest, AMoveInPlaceEqualsTheEnginesMoveAndKeepsIndexAndSearchInStep) {
    std::vector<std::string> names;
    for (char c = 'a'; c <= 'h'; ++c) names.push_back(std::string(1, c) + ".mp3");
    std::vector<Track> tracks = makeTracks(names);
    // Every second track gets a title with "Even" in it, so the search for "even" shows rows 0, 2,
    // 4 and 6 and hides those between them. Moves can then carry a shown row past hidden ones and
    // the other way round.
    for (std::size_t i = 0; i < tracks.size(); i += 2) tracks[i].title = "Even " + std::to_string(i);
    struct Case {
        std::size_t from; // 0-based row
        qsizetype position;
        const char* query;
    };
    // Covers both ends, neighbours and moves to the place already held, such as row 3 to position
    // 4. With "even", moving row 0 to position 8 turns the shown rows 0, 2, 4, 6 into 1, 3, 5, 7;
    // moving the hidden row 1 there gives 0, 1, 3, 5. With "EVEN 4", moving row 2 to position 6
    // shifts the one match from row 4 to row 3.
    const Case cases[] = {
        {0, 8, ""}, {7, 1, ""}, {3, 4, ""}, {3, 5, ""}, {4, 3, ""}, {0, 1, ""}, {7, 8, ""},
        {0, 8, "even"}, {1, 8, "even"}, {6, 1, "even"}, {7, 2, "even"}, {2, 6, "EVEN 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.position) + " " + c.query);
        // The list is loaded anew so that the row numbers of each case hold. The query is set
        // before the move, so the result of a search already in force has to be carried along.
        loadLibrary(tracks);
        model->setQuery(c.query);
        const std::string id = model->tracks()[c.from].id;
        // Worked out by the free function before the model moves anything, because afterwards
        // model->tracks() is already in the new order and the same move would be applied twice.
        const std::vector<Track> expected = moveTrack(model->tracks(), id, c.position);
        model->moveTrack(QString::fromStdString(id), c.position);
        EXPECT_EQ(model->tracks(), expected);
        for (std::size_t row = 0; row < expected.size(); ++row) EXPECT_EQ(model->rowOf(expected[row].id), row);
        // The search finds the same rows as over a list made afresh in this order.
        std::vector<std::size_t> fresh;
        // An empty needle is contained in any text, so for the cases without a query the expected
        // rows are the whole list.
        const QString needle = model->query().trimmed();
        for (std::size_t row = 0; row < expected.size(); ++row) {
            const Track& track = expected[row];
            const QString text = QString::fromStdString(track.fileName + " " + track.relativePath + " " +
                                                        track.title.value_or("") + " " + track.artist.value_or("") +
                                                        " " + track.album.value_or(""));
            if (text.contains(needle, Qt::CaseInsensitive)) fresh.push_back(row);
        }
        EXPECT_EQ(model->visibleRows(), fresh);
        model->setQuery("");
    }
}

TEST_F(LibraryTest, ChoosingTheManualRuleKeepsTheListWithoutTheEngine) {
    // Loaded as b, a but listed in file-name order, so the order to be kept is the one the model
    // shows, not the one passed in.
    loadLibrary(makeTracks({"b.mp3", "a.mp3"}));
    const std::vector<Track> before = model->tracks();
    model->sortBy("manual");
    EXPECT_FALSE(model->busy());
    EXPECT_EQ(model->sortRule(), "manual");
    EXPECT_EQ(model->tracks(), before);
    EXPECT_TRUE(engine->requests().empty());
}

// Pins the fault where choosing the manual rule, done without the engine, left an
// earlier failure and message on screen and went ahead while an update installed.
TEST_F(LibraryTest, ChoosingTheManualRuleEndsAsAnyActionDoes) {
    loadLibrary(makeTracks({"b.mp3", "a.mp3"}));
    // Only a way to get a failure on screen: the id is unknown, so the move is refused and the
    // list stays as it was.
    model->moveTrack("id-gone", 1);
    ASSERT_FALSE(model->failure().isEmpty());
    model->setMessage("an earlier message");
    model->sortBy("manual");
    EXPECT_TRUE(model->failure().isEmpty());
    EXPECT_TRUE(model->message().isEmpty());
    EXPECT_EQ(model->sortRule(), "manual");

    struct Case {
        const char* name;
        std::function<void(LibraryTest&)> act;
    };
    const std::vector<Case> cases = {
        {"the manual rule", [](LibraryTest& t) { t.model->sortBy("manual"); }},
        {"a move", [](LibraryTest& t) { t.model->moveTrack("id-b.mp3", 2); }},
    };
    // The first half left the rule at "manual". Loading again brings back "filename", without
    // which a rule wrongly changed during the installation could not be told from one that was
    // already there.
    loadLibrary(makeTracks({"b.mp3", "a.mp3"}));
    ASSERT_EQ(model->sortRule(), "filename");
    model->updater().attach(model.get());
    // With the model idle the relaunch is not postponed, so the call returns false and the updater
    // counts as installing from here on. The actions below must be refused because of that state.
    ASSERT_FALSE(model->updater().shouldPostponeRelaunch([] {}));
    ASSERT_TRUE(model->updater().installing());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied before each action, so the text found afterwards was set by this action and not
        // left by the one before.
        model->setFailure(QString());
        c.act(*this);
        EXPECT_EQ(model->failure(), text("brisko.installing"));
        EXPECT_EQ(model->sortRule(), "filename");
        EXPECT_EQ(fileNamesOf(model->tracks()), (std::vector<std::string>{"a.mp3", "b.mp3"}));
    }
}

TEST_F(LibraryTest, SelectionChangesDropThePreparedCopy) {
    loadLibrary(makeTracks({"a.mp3", "b.mp3", "c.mp3"}));
    chooseTarget(makeDrive());
    // The last field is the selection expected after the change. Two of the changes leave the
    // selection as it was, and the prepared copy must go all the same: dropping it does not depend
    // on a real difference.
    struct Case {
        const char* name;
        std::function<void(AppModel&)> change;
        TrackIDSet selected;
    };
    const std::vector<Case> cases = {
        {"deselect", [](AppModel& m) { m.setSelected("id-a.mp3", false); }, {"id-b.mp3", "id-c.mp3"}},
        {"deselect one not selected", [](AppModel& m) { m.setSelected("id-x", false); },
         {"id-a.mp3", "id-b.mp3", "id-c.mp3"}},
        {"select visible matching nothing",
         [](AppModel& m) {
             m.setQuery("zzz");
             m.selectVisible();
             m.setQuery("");
         },
         {"id-a.mp3", "id-b.mp3", "id-c.mp3"}},
        {"clear selection", [](AppModel& m) { m.clearSelection(); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case from the full selection, since the case before may have emptied it. It
        // has to come before the copy is prepared, because selecting is itself a change that drops
        // the copy.
        model->selectVisible();
        fakePreparedCopy();
        c.change(*model);
        EXPECT_EQ(model->selectedIDs(), c.selected);
        EXPECT_FALSE(model->copyPreview().has_value());
        EXPECT_FALSE(model->copyResult().has_value());
    }

    // Selecting what the search shows adds to the selection; hidden tracks stay.
    model->clearSelection();
    model->setSelected("id-c.mp3", true);
    // The blanks around the query and its case do not count, so this shows a.mp3 alone. Together
    // with c.mp3, chosen before and now hidden, two tracks are selected.
    model->setQuery(" A.MP3 ");
    model->selectVisible();
    EXPECT_EQ(model->selectedIDs(), (TrackIDSet{"id-a.mp3", "id-c.mp3"}));
    // The selected tracks come in list order, not in the order of choosing: c.mp3 was chosen first
    // and still stands last.
    EXPECT_EQ(fileNamesOf(model->selectedTracks()), (std::vector<std::string>{"a.mp3", "c.mp3"}));
}

// Pins the fault where only the copy page cleared a prepared copy when its options
// changed, so a change made elsewhere kept a review that no longer matched.
TEST_F(LibraryTest, ChangedOptionsDropWhatWasPreparedForThem) {
    loadLibrary(makeTracks({"a.mp3"}));
    chooseTarget(makeDrive());
    // Here, unlike with the selection, a setter given the value already held must keep the
    // preview. The query decides what is shown, not what is copied, so it keeps the preview too.
    struct Case {
        const char* name;
        std::function<void(AppModel&)> change;
        bool dropsCopy;
    };
    const std::vector<Case> cases = {
        {"folder name", [](AppModel& m) { m.setFolderName("Mix"); }, true},
        {"numbered names", [](AppModel& m) { m.setNumberedNames(!m.numberedNames()); }, true},
        {"same folder name", [](AppModel& m) { m.setFolderName(m.folderName()); }, false},
        {"query", [](AppModel& m) { m.setQuery("x"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Prepared again for each case, as the case before may have dropped it; the helper asserts
        // that a preview is there before the change.
        fakePreparedCopy();
        c.change(*model);
        EXPECT_EQ(!model->copyPreview().has_value(), c.dropsCopy);
        model->setQuery("");
    }

    // A change to the tone options must drop two things together: the preview and the order typed
    // in as heard, which belongs to the tones of that preview. A value set again unchanged keeps
    // both.
    struct TestCase {
        const char* name;
        std::function<void(AppModel&)> change;
        bool resets;
    };
    const std::vector<TestCase> testCases = {
        {"tone folder", [](AppModel& m) { m.setDiagnosticFolder("Tones"); }, true},
        {"tones in a folder", [](AppModel& m) { m.setDiagnosticInFolder(!m.diagnosticInFolder()); }, true},
        {"same tone folder", [](AppModel& m) { m.setDiagnosticFolder(m.diagnosticFolder()); }, false},
    };
    for (const auto& c : testCases) {
        SCOPED_TRACE(c.name);
        engine->replyWith("validateTarget", makeDrive());
        model->reviewDiagnostic();
        waitIdle();
        ASSERT_TRUE(model->diagnosticPreview().has_value());
        // Typed after the review, so both values are present when the change runs and the
        // expectations below can tell dropping from never having been there.
        model->setHeardSequence("1234");
        c.change(*model);
        EXPECT_EQ(!model->diagnosticPreview().has_value(), c.resets);
        EXPECT_EQ(model->heardSequence().isEmpty(), c.resets);
    }
}

TEST_F(LibraryTest, TheSearchMatchesJoinedFieldsWithoutCase) {
    std::vector<Track> tracks = makeTracks({"one.mp3", "two.mp3", "three.mp3"});
    tracks[0].title = "Blue Moon";
    tracks[1].relativePath = "Jazz/two.mp3";
    tracks[2].artist = "Ella";
    loadLibrary(tracks);
    struct Case {
        const char* query;
        std::vector<std::string> visible;
    };
    // A query of blanks and line breaks alone trims to nothing and shows the whole list, as the
    // empty one does.
    const std::vector<Case> cases = {
        {"", {"one.mp3", "three.mp3", "two.mp3"}}, // the scan's file-name order
        {" \n ", {"one.mp3", "three.mp3", "two.mp3"}},
        {"blue moon", {"one.mp3"}},
        {"  ELLA ", {"three.mp3"}},
        {"two.mp3 jazz", {"two.mp3"}}, // across the file name and the relative path
        {"nothing", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        model->setQuery(c.query);
        EXPECT_EQ(fileNamesOf(model->visibleTracks()), c.visible);
        // visibleRows() holds rows of the full list, not places among the shown ones; looking each
        // up in tracks() must give the same files as visibleTracks().
        std::vector<std::string> byRow;
        for (const std::size_t row : model->visibleRows()) byRow.push_back(model->tracks()[row].fileName);
        EXPECT_EQ(byRow, c.visible);
    }
}

// The search over keys folded once per list finds what the rule over each joined,
// case-insensitively compared text found, which it replaced.
TEST_F(LibraryTest, TheFoldedSearchFindsWhatTheJoinedTextRuleFound) {
    // Letters whose case is out of the ordinary: the sharp s, a titlecase digraph, the two small
    // sigmas and the dotted capital I. Folding them differently from Qt's case-insensitive
    // comparison would give other rows.
    std::vector<Track> tracks = makeTracks({"Straße.mp3", "STRASSE.mp3", "Ölmühle.flac", "ǅemal.mp3", "Σίσυφος.mp3",
                                            "wide.mp3", "bad.mp3", "İstanbul.mp3", "plain.mp3", "xya.mp3",
                                            "bom.mp3"});
    tracks[5].fileName = "\U0001D400 \U00010400.mp3"; // outside the basic plane, one with a case pair
    tracks[6].fileName = "bad\uFFFD\uFFFD.mp3"; // as ill-formed bytes are shown
    tracks[8].title = "Ünïcödé Tïtle";
    tracks[8].artist = "ΑΡΤΙΣΤ";
    // An empty text and an absent one must search alike: value_or("") in the rule below turns both
    // into nothing between two spaces.
    tracks[8].album = "";
    tracks[2].title = std::nullopt;
    tracks[9].title = "x\uFEFFAmy";
    tracks[10].title = "\uFEFFAmy"; // a leading U+FEFF is a character of the text, not a byte order mark
    loadLibrary(tracks);
    // The slow reference: joins the fields of each track with single spaces and lets Qt compare
    // without case. The fields and their order must stay those the model searches, or the
    // comparison means nothing.
    const auto byRule = [&](const QString& query) {
        const QString needle = query.trimmed();
        std::vector<std::size_t> rows;
        for (std::size_t row = 0; row < model->tracks().size(); ++row) {
            const Track& track = model->tracks()[row];
            const std::string text = track.fileName + ' ' + track.relativePath + ' ' + track.title.value_or("") + ' ' +
                                     track.artist.value_or("") + ' ' + track.album.value_or("");
            // Read after a space, dropped again: QString::fromStdString drops a U+FEFF only at the start.
            const QString haystack = QString::fromStdString(' ' + text).sliced(1);
            if (haystack.contains(needle, Qt::CaseInsensitive)) rows.push_back(row);
        }
        return rows;
    };
    const QString queries[] = {
        "s", "ß", "STRASSE", "straße", "ölm", "ÖLM", "ǆ", "ǅ", "Ǆemal", "σίσυφος", "ΣΊΣΥΦΟΣ", "ς",
        QString::fromUcs4(U"\U00010428"), QString::fromUcs4(U"\U0001D400"), "\uFFFD", "bad\uFFFD\uFFFD", "i̇stanbul",
        "istanbul", "İ", "ünïcödé", "αρτιστ", "3 /music", "mp3 /music/b", "  mp3  ", ".mp3 /", "  ", "e T",
        QString(QChar(0xD800)), "title artist",
        // Pins the fault where a leading U+FEFF was dropped from the query and the keys.
        QStringLiteral("\uFEFF"), QStringLiteral("\uFEFFa"), QStringLiteral("\uFEFFAMY"), QStringLiteral("y\uFEFF"),
    };
    for (const QString& query : queries) {
        SCOPED_TRACE(query.toStdString());
        model->setQuery(query);
        // Such a query is set but not compared. U+FEFF is not whitespace to trimmed(), so the
        // queries made of it or starting with it do reach the comparison.
        if (query.trimmed().isEmpty()) continue;
        EXPECT_EQ(model->visibleRows(), byRule(query));
    }
    // Expected ids are written out here as well, because comparing with the rule would not notice
    // the mark being lost on both sides. One title has it in the middle and the other at its
    // start, and both must be found.
    model->setQuery(QStringLiteral("\uFEFFa"));
    std::vector<std::string> found;
    for (const std::size_t row : model->visibleRows()) found.push_back(model->tracks()[row].id);
    // Sorted so that the check is about which tracks are found, whatever their order in the list.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"id-bom.mp3", "id-xya.mp3"}));
}

TEST_F(LibraryTest, DerivedValues) {
    std::vector<Track> tracks = makeTracks({"a.mp3", "b.mp3"});
    // The sum must stop at the largest value: max - 5 plus 10 would wrap round to 4 in 64 bits,
    // and a huge selection would look tiny.
    tracks[0].sizeBytes = std::numeric_limits<std::uint64_t>::max() - 5;
    tracks[1].sizeBytes = 10;
    loadLibrary(tracks);
    EXPECT_EQ(model->selectedBytes(), std::numeric_limits<std::uint64_t>::max());
    model->setSelected("id-a.mp3", false);
    // Has to be a true sum again once a.mp3 is out. Taking its size off the capped total would
    // leave 5 instead of 10.
    EXPECT_EQ(model->selectedBytes(), 10u);

    struct Case {
        const char* heard;
        bool valid;
    };
    // The digits 1 to 4, once each and in any order. Commas and spaces between them are passed
    // over, full stops are not; "1123" repeats a digit and "12345" has one too many.
    for (const Case& c : {Case{"3, 1, 4, 2", true}, Case{"4321", true}, Case{"1123", false}, Case{"12345", false},
                          Case{"", false}, Case{"1.2.3.4", false}}) {
        SCOPED_TRACE(c.heard);
        model->setHeardSequence(c.heard);
        EXPECT_EQ(model->heardSequenceValid(), c.valid);
    }

    EXPECT_EQ(model->sourceRootLabel(), "/music");
    EXPECT_FALSE(model->canStartMaintenance()); // not on a USB drive
    EXPECT_FALSE(model->sourcePlayer().has_value());
}

TEST_F(LibraryTest, TheSelectionSummaryFollowsEveryChange) {
    std::vector<Track> tracks = makeTracks({"a.mp3", "b.mp3", "c.mp3"});
    tracks[0].sizeBytes = 100;
    tracks[1].sizeBytes = 20;
    tracks[2].sizeBytes = 3;
    loadLibrary(tracks);
    std::vector<Track> reversed(tracks.rbegin(), tracks.rend());
    engine->replyWith("sort", reversed);
    engine->replyWith("move", tracks);
    // Counts afresh over the list, as the reference for the summary the model gives. An id that is
    // selected but not listed adds nothing, since the loop runs over tracks and not over ids.
    const auto counted = [&] {
        SelectionSummary summary;
        for (const Track& track : model->tracks()) {
            if (!model->isSelected(track.id)) continue;
            ++summary.count;
            summary.bytes += track.sizeBytes;
        }
        return summary;
    };
    struct Step {
        const char* name;
        std::function<void()> act;
        SelectionSummary expected;
    };
    // The steps build on one another, so their order matters. From 100 + 20 + 3 = 123, unchecking
    // b leaves 103, and doing it twice must not subtract 20 again. After the clearing, c gives 3
    // and the search for b.mp3 adds 20 to make 23. The rescan selects the whole list again.
    const Step steps[] = {
        {"after the scan", [] {}, {3, 123}},
        {"uncheck b", [&] { model->setSelected("id-b.mp3", false); }, {2, 103}},
        {"uncheck b again", [&] { model->setSelected("id-b.mp3", false); }, {2, 103}},
        {"check an id not in the list", [&] { model->setSelected("id-x.mp3", true); }, {2, 103}},
        {"sort", [&] { model->sortBy("title"); waitIdle(); }, {2, 103}},
        {"move", [&] { model->moveTrack("id-c.mp3", 1); waitIdle(); }, {2, 103}},
        {"check b", [&] { model->setSelected("id-b.mp3", true); }, {3, 123}},
        {"clear", [&] { model->clearSelection(); }, {0, 0}},
        {"check c", [&] { model->setSelected("id-c.mp3", true); }, {1, 3}},
        {"select the visible", [&] { model->setQuery("b.mp3"); model->selectVisible(); model->setQuery(""); }, {2, 23}},
        {"rescan", [&] { loadLibrary(tracks); }, {3, 123}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        // A sort or move that failed would leave the summary as expected and pass unnoticed, so a
        // failure ends the test here.
        ASSERT_TRUE(model->failure().isEmpty()) << model->failure().toStdString();
        EXPECT_EQ(model->selectionSummary(), step.expected);
        EXPECT_EQ(model->selectionSummary(), counted());
    }
}

TEST_F(LibraryTest, TheRenamingMayStartOnlyOnAUSBSourceWithAReadableCompleteJournal) {
    const Drive stick = makeDrive();
    struct Case {
        const char* name;
        MaintenanceStatus status;
        bool canStart;
    };
    for (const Case& c : {Case{"no journal", {"none", false, std::nullopt}, true},
                          Case{"interrupted", {"incomplete", true, std::nullopt}, false},
                          Case{"restored", {"restored", false, std::nullopt}, true}}) {
        SCOPED_TRACE(c.name);
        // The same drive, folder and track for each case, so the journal's status alone decides. A
        // USB source is needed: without one the answer is no, whatever the status.
        loadUSBLibrary(makeTracks({"a.mp3"}, "/media/STICK/A"), stick, "/media/STICK/A", c.status);
        EXPECT_EQ(model->canStartMaintenance(), c.canStart);
    }
}

TEST_F(LibraryTest, ThePlayerRuleInUseBelongsToTheDriveWithItsIdentity) {
    const Drive stick = makeDrive();
    const Drive other = makeDrive("/media/OTHER", std::string(otherUUID));
    loadUSBLibrary(makeTracks({"a.mp3"}, "/media/STICK/A"), stick, "/media/STICK/A");
    // The source is on one stick and the target is another with a different UUID. Only then can
    // the test tell to which of the two the player rule is attached.
    chooseTarget(other);
    // The saved device takes its identity from the source stick, so the rule must show up as the
    // source's player and not as the target's.
    SavedDevice device{*AppModel::identityOf(stick), stick, QDateTime::currentDateTimeUtc(), {}};
    PlayerProfile player{"P-1", "Car", "4321", "track", QDateTime::currentDateTimeUtc()};
    engine->replyWith("validateTarget", stick);
    model->useSavedPlayer(device, player);
    waitIdle();
    ASSERT_TRUE(model->activePlayer().has_value());
    EXPECT_TRUE(model->sourcePlayer().has_value());
    EXPECT_FALSE(model->targetPlayer().has_value());

    // Clearing the rule is refused while busy.
    engine->hold("drives");
    model->refreshDriveList();
    model->clearActivePlayer();
    EXPECT_TRUE(model->activePlayer().has_value());
    // The request must have reached the engine before it is released; the refresh is still under
    // way when the rule is tried above.
    waitHeld();
    engine->release(ScriptedEngine::Outcome(std::in_place_index<0>, std::string("[]")));
    waitIdle();
    model->clearActivePlayer();
    EXPECT_FALSE(model->activePlayer().has_value());
    // The rule and the id of its device go together; an id left behind would tie a later rule to
    // the wrong drive.
    EXPECT_FALSE(model->activePlayerDeviceID().has_value());
}

TEST_F(LibraryTest, TheHeardOrderCapturesTheTargetIdentityWhenTyped) {
    model->setHeardSequence("1234");
    // With no target chosen there is no identity to capture, so the order is kept without one.
    // Choosing the target afterwards is followed by typing again, which is what captures it.
    EXPECT_FALSE(model->observationDeviceID().has_value());
    chooseTarget(makeDrive());
    model->setShowDiagnosis(true);
    model->setHeardSequence("1234"); // the same value still runs the observer
    EXPECT_FALSE(model->showDiagnosis());
    EXPECT_EQ(model->observationDeviceID(), QString("macos:volume:") + stickUUID);
    // An empty order is no observation, so the captured identity goes with it.
    model->setHeardSequence("");
    EXPECT_FALSE(model->observationDeviceID().has_value());
}

TEST_F(LibraryTest, ClearingResultsKeepsTheToneResult) {
    // Called once with no results present, which must do no harm.
    model->clearResults();
    chooseTarget(makeDrive());
    engine->replyWith("validateTarget", makeDrive());
    // Two replies, because the target is validated at the review and again at the confirmation.
    engine->replyWith("validateTarget", makeDrive());
    engine->replyWith("diagnostic", PrepareResult{"/media/STICK", 4, 400, true, "/media/STICK/m.json", {}});
    model->reviewDiagnostic();
    waitIdle();
    model->confirmDiagnostic();
    waitIdle();
    ASSERT_TRUE(model->diagnosticResult().has_value());
    // The two calls differ in reach: clearResults() leaves the tone result standing, and
    // resetDiagnostic() is what removes it.
    model->clearResults();
    EXPECT_TRUE(model->diagnosticResult().has_value());
    model->resetDiagnostic();
    EXPECT_FALSE(model->diagnosticResult().has_value());
}

TEST_F(LibraryTest, ALanguageChangeIsAnnouncedByTheModelAndKeepsMadeTexts) {
    int announced = 0;
    QObject::connect(model.get(), &AppModel::languageChanged, [&] { ++announced; });
    model->setFailure(text("native.destinationRequired"));
    const QString english = model->failure();
    model->language().setCode("fr");
    EXPECT_EQ(announced, 1);
    // The failure is a finished text and keeps the language it was made in, while the label is
    // given in the new one. No folder is loaded here, so the label is the prompt to choose one.
    EXPECT_EQ(model->failure(), english);
    EXPECT_EQ(model->sourceRootLabel(), text("选择音乐文件夹"));
    model->language().setCode("fr"); // the same code is announced again
    EXPECT_EQ(announced, 2);
}

// Keys of a list long enough to be made in parts on several threads find what the
// rule over each joined, case-insensitively compared text finds, at every seam.
TEST(SearchKeys, KeysMadeInPartsFindWhatTheJoinedTextRuleFinds) {
    const std::vector<Track> tracks = mixedTracks(45'000);
    const SearchKeys keys(tracks);
    ASSERT_EQ(keys.size(), tracks.size());
    // The keys are asked directly, without the model's trimming, so the space at the end of "22499
    // " is part of what must be found.
    for (const QString& query : {QStringLiteral("caf\u00C9 "), QStringLiteral("song 99"), QStringLiteral("\uFFFD.mp3"),
                                QStringLiteral("22499 "), QStringLiteral(".mp3 a225/")}) {
        SCOPED_TRACE(query.toStdString());
        std::vector<std::size_t> expected;
        for (std::size_t row = 0; row < tracks.size(); ++row) {
            const Track& track = tracks[row];
            const QString haystack = QString::fromStdString(track.fileName) + u' ' +
                                     QString::fromStdString(track.relativePath) + u' ' +
                                     QString::fromStdString(track.title.value_or("")) + u' ' +
                                     QString::fromStdString(track.artist.value_or("")) + u' ';
            if (haystack.contains(query, Qt::CaseInsensitive)) expected.push_back(row);
        }
        // Without this, two empty results would count as equal and the query would prove nothing.
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(keys.matches(*SearchKeys::needle(query)), expected);
    }
}

// A sorted list's keys copied from the earlier list's find what keys made anew find,
// also for a track whose texts changed and for one the earlier list did not hold.
TEST(SearchKeys, KeysTakenFromAnEarlierListEqualKeysMadeAnew) {
    const std::vector<Track> earlier = mixedTracks(45'000);
    std::vector<Track> tracks(earlier.rbegin(), earlier.rend());
    // The id stays and the title changes, so a key taken over by id alone would still find the old
    // title and miss the new one.
    tracks[10].title = "changed title";
    // No track of the earlier list has this id, so there is no key to copy and one must be made
    // from the texts.
    tracks[20].id = "new";
    tracks[20].artist = "new artist";
    // The list, index and keys passed in must describe the same earlier order. Here it is the
    // reverse of the new one: row 10 was row 44,989, so a key copied by row instead of by track
    // would be wrong.
    const SearchKeys taken(tracks, earlier, RowIndex(earlier), SearchKeys(earlier));
    const SearchKeys fresh(tracks);
    ASSERT_EQ(taken.size(), fresh.size());
    for (const QString& query : {QStringLiteral("changed"), QStringLiteral("new artist"), QStringLiteral("caf\u00C9 "),
                                 QStringLiteral("\uFFFD.mp3"), QStringLiteral("22499 "), QStringLiteral("a0/")}) {
        SCOPED_TRACE(query.toStdString());
        const std::string needle = *SearchKeys::needle(query);
        EXPECT_FALSE(fresh.matches(needle).empty());
        EXPECT_EQ(taken.matches(needle), fresh.matches(needle));
    }
}

// A list of bare tracks with these ids.
std::vector<Track> listOf(const std::vector<std::string>& ids) {
    std::vector<Track> tracks;
    for (const std::string& id : ids) {
        Track track;
        track.id = id;
        tracks.push_back(track);
    }
    return tracks;
}

TEST(RowIndex, FindsTheFirstRowOfEachID) {
    struct Case {
        std::vector<std::string> ids;
        std::string wanted;
        std::optional<std::size_t> row;
        std::size_t distinct;
    };
    // With repeated ids the first row wins: "b" in a, b, a, b is at row 1, and two ids are
    // distinct. Case counts, and the empty id is an id like others. The strings with a NUL inside
    // are given their length, since otherwise they would end at it and equal "x".
    const Case cases[] = {
        {{}, "a", std::nullopt, 0},
        {{"a"}, "a", 0, 1},
        {{"a"}, "", std::nullopt, 1},
        {{""}, "", 0, 1},
        {{"a", "b", "c"}, "c", 2, 3},
        {{"a", "b", "a", "b"}, "b", 1, 2},
        {{"a", "b", "a"}, "A", std::nullopt, 2},
        {{std::string("x\0y", 3), "x"}, "x", 1, 2},
        {{std::string("x\0y", 3), "x"}, std::string("x\0y", 3), 0, 2},
    };
    for (const Case& c : cases) {
        const std::vector<Track> tracks = listOf(c.ids);
        const RowIndex index(tracks);
        EXPECT_EQ(index.find(tracks, c.wanted), c.row) << c.wanted;
        EXPECT_EQ(index.distinctIDs(), c.distinct);
    }
    // An index made from no list must answer too, with no row.
    EXPECT_EQ(RowIndex().find({}, "a"), std::nullopt);
}

TEST(RowIndex, FollowsMovesAsAFreshIndexWould) {
    std::vector<std::string> ids;
    for (int n = 0; n < 40; ++n) ids.push_back("id-" + std::to_string(n));
    const std::vector<std::vector<std::string>> lists = {ids, {"a", "b", "a", "c", "b"}};
    // Chosen for the list of 40. The remainder below fits them to the list of five, where 0 to 39
    // becomes 0 to 4 and 20 to 3 becomes 0 to 3.
    const std::pair<std::size_t, std::size_t> moves[] = {{0, 39}, {39, 0}, {5, 6}, {6, 5}, {20, 3}, {3, 3}, {1, 4}};
    for (const auto& list : lists) {
        std::vector<Track> tracks = listOf(list);
        // Made once per list and then only told of the moves, so a slip in one move carries on
        // into the checks after the next.
        RowIndex index(tracks);
        for (auto [from, to] : moves) {
            from %= tracks.size();
            to %= tracks.size();
            SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
            // The row becomes a position counted from 1, hence the added one. The index is told
            // afterwards, when the list is already in its new order.
            tracks = moveTrack(tracks, tracks[from].id, static_cast<std::int64_t>(to) + 1);
            index.moved(tracks, from, to);
            const RowIndex fresh(tracks);
            for (const Track& track : tracks) EXPECT_EQ(index.find(tracks, track.id), fresh.find(tracks, track.id));
        }
    }
}

TEST(RowIndex, ALongListFindsEveryRowAndNoOther) {
    std::vector<std::string> ids;
    // 70,000 rows share 50,000 ids: rows 50,000 to 69,999 repeat id-0 to id-19999. The first row
    // of id-n is therefore n, which the loop below relies on.
    for (int n = 0; n < 70'000; ++n) ids.push_back("id-" + std::to_string(n % 50'000));
    const std::vector<Track> tracks = listOf(ids);
    const RowIndex index(tracks);
    EXPECT_EQ(index.distinctIDs(), 50'000u);
    for (int n = 0; n < 50'000; ++n) {
        ASSERT_EQ(index.find(tracks, "id-" + std::to_string(n)), static_cast<std::size_t>(n));
    }
    // Ids of the same form that no row has, since the remainder ends at 49,999. ASSERT stops at
    // the first wrong answer instead of reporting thousands.
    for (int n = 50'000; n < 60'000; ++n) ASSERT_EQ(index.find(tracks, "id-" + std::to_string(n)), std::nullopt);
}

} // namespace
