// The device history file: reading and validating it once, guarded atomic rewrites,
// and the read-only state that keeps a file it did not read or write byte for byte.
#include <cmath>
#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <QStandardPaths>
#include <QTimeZone>

#include "app/model/history_store.hpp"
#include "engine/engine.hpp"
#include "support/scratch_folder.hpp"

namespace usbmelodrift {
namespace {

using nlohmann::json;
using testing::ScratchFolder;

QString u8(const char* text) { return QString::fromUtf8(text); }

const char* const uuidA = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
const char* const uuidB = "6fa459ea-ee8a-3ca4-894e-db77e160355e";
// A device's identity is the prefix and a lower-case UUID. The file holds it twice, as the
// device's id and as its drive's volumeId, and the two have to name the same volume.
const std::string idA = std::string("macos:volume:") + uuidA;
const std::string idB = std::string("macos:volume:") + uuidB;
const char* const readOnly = "native.historyReadOnly";
const char* const invalidRule = "播放器规则无效，未保存。";

// The name also decides the mount point, while sizes and file system are fixed, so two drives made
// with the same arguments are equal.
Drive driveWith(std::optional<std::string> volumeId, const std::string& name = "STICK") {
    Drive drive;
    drive.name = name;
    drive.mountPoint = "/media/u/" + name;
    drive.fileSystem = "vfat";
    drive.totalBytes = 1000;
    drive.availableBytes = 500;
    drive.removable = true;
    drive.volumeId = std::move(volumeId);
    return drive;
}

// The id and the volume id are separate arguments because the file stores both. The half second in
// lastSeen has an exact binary form, so tests can compare it for equality.
json deviceJSON(const std::string& id, const std::string& volumeId, json players) {
    return {{"id", id},
            {"drive",
             {{"name", "STICK"}, {"mountPoint", "/media/u/STICK"}, {"fileSystem", "vfat"},
              {"totalBytes", 1000}, {"availableBytes", 500}, {"removable", true}, {"volumeId", volumeId}}},
            {"lastSeen", 787449600.5},
            {"players", std::move(players)}};
}

// savedAt is written as a whole number while lastSeen has a fraction, so reading a valid document
// covers both ways of writing a date.
json playerJSON(const std::string& id, const std::string& name, const std::string& sequence,
                const std::string& rule) {
    return {{"id", id}, {"name", name}, {"sequence", sequence}, {"rule", rule}, {"savedAt", 787449600}};
}

// One device with one player rule: a file the store accepts.
json validDocument() {
    // The order "3142" belongs to the rule "creation". The store checks the two as a pair, so a
    // test that changes one of them has to change the other to stay valid.
    return {{"version", 1},
            {"devices", json::array({deviceJSON(idA, idA, json::array({playerJSON("p1", "Car", "3142", "creation")}))})}};
}

// Handed to the store as its clock, so that dates it sets itself can be compared for equality.
QDateTime fixedNow() { return QDateTime(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc()); }

// One scratch folder with the history path inside it. The folder has to be declared before the
// path, whose initialiser uses it. Each open() builds a new store on the same file, which stands
// for another run of the application.
struct HistoryFolder {
    ScratchFolder folder;
    std::string path = folder / "com.morvix.usbmelodrift/native-device-history-v1.json";

    void write(std::string_view bytes) const { testing::writeFile(path, bytes); }
    std::string bytes() const { return testing::readFile(path); }
    std::unique_ptr<HistoryStore> open() const {
        return std::make_unique<HistoryStore>(QString::fromStdString(path), fixedNow);
    }
};

// Gives the text of the CoreFailure, or a marker that equals neither expected text, so that a
// change that wrongly succeeds fails the comparison. Exceptions of other types pass through and
// fail the test.
std::string failureOf(const std::function<void()>& change) {
    try {
        change();
    } catch (const CoreFailure& failure) {
        return failure.message;
    }
    return "(no failure)";
}

// Every kind of change is refused with the read-only text and leaves list and file as they were.
void expectEveryChangeRefused(HistoryStore& store, const HistoryFolder& history, const std::string& bytes) {
    // A copy of the list, taken before the first attempt, so that a change left behind by a
    // refused call shows in the comparison at the end.
    const QList<SavedDevice> before = store.devices();
    // "1234" and "filename" are a valid pair, so this profile can be refused only because of the
    // store's state, not for its rule.
    PlayerProfile profile{u8("p9"), u8("Home"), u8("1234"), u8("filename"), fixedNow()};
    EXPECT_EQ(failureOf([&] { store.remember(driveWith(idB)); }), readOnly);
    EXPECT_EQ(failureOf([&] { store.forgetDevice(QString::fromStdString(idA)); }), readOnly);
    // savePlayer needs a remembered drive. With an empty list there is none to pass, and a
    // writable store answers an unknown drive with the text for an invalid rule, so the step is
    // left out.
    if (!before.isEmpty()) {
        EXPECT_EQ(failureOf([&] { store.savePlayer(profile, before.front().drive); }), readOnly);
    }
    // Even a save without any change is refused, since it would rewrite the file.
    EXPECT_EQ(failureOf([&] { store.save(); }), readOnly);
    EXPECT_FALSE(store.writable());
    EXPECT_EQ(store.devices(), before);
    EXPECT_EQ(history.bytes(), bytes);
}

TEST(HistoryStoreTest, NoFileStartsEmptyAndTheFirstChangeCreatesIt) {
    HistoryFolder history;
    auto store = history.open();
    EXPECT_TRUE(store->writable());
    EXPECT_TRUE(store->devices().isEmpty());
    // Opening the store leaves the disk alone: the folder is made by the first change, not by the
    // start.
    EXPECT_FALSE(history.folder.exists("com.morvix.usbmelodrift"));

    store->remember(driveWith(idA));
    const std::string written = history.bytes();
    // The file is written compact. The check works because none of the names and paths in this
    // drive contains a space.
    EXPECT_EQ(written.find_first_of("\n "), std::string::npos) << written;
    const json document = json::parse(written);
    EXPECT_EQ(document.at("version"), 1);
    ASSERT_EQ(document.at("devices").size(), 1u);
    EXPECT_EQ(document.at("devices")[0].at("id"), idA);
    // The date comes from the clock passed in and is stored as seconds since the reference date,
    // not as text.
    EXPECT_DOUBLE_EQ(document.at("devices")[0].at("lastSeen").get<double>(),
                     secondsSinceReferenceDate(fixedNow()));

    // The next run reads back what this one wrote and may change it.
    auto next = history.open();
    EXPECT_TRUE(next->writable());
    EXPECT_EQ(next->devices(), store->devices());
    // Forgetting the last device leaves a file with an empty list; the file itself is not removed.
    next->forgetDevice(QString::fromStdString(idA));
    EXPECT_EQ(json::parse(history.bytes()), (json{{"version", 1}, {"devices", json::array()}}));
}

TEST(HistoryStoreTest, AcceptedFilesAreShownAsRead) {
    const std::pair<const char*, std::function<json()>> rows[] = {
        {"plain", [] { return validDocument(); }},
        {"unknown keys", [] {
             json document = validDocument();
             document["comment"] = "hi";
             document["devices"][0]["colour"] = "red";
             document["devices"][0]["players"][0]["volume"] = 11;
             return document;
         }},
        {"volume id in upper case", [] {
             // The whole text changes case, prefix included, and the file is still accepted. The
             // device's own id stays in lower case here; the same change made to that id is
             // refused further down.
             json document = validDocument();
             std::string upper = idA;
             for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             document["devices"][0]["drive"]["volumeId"] = upper;
             return document;
         }},
        {"no devices", [] { return json{{"devices", json::array()}, {"version", 1}}; }},
    };
    for (const auto& [name, make] : rows) {
        SCOPED_TRACE(name);
        HistoryFolder history;
        const json document = make();
        // Indented by two, unlike what the store writes itself, so white space between the tokens
        // has to be read too.
        history.write(document.dump(2));
        auto store = history.open();
        EXPECT_TRUE(store->writable());
        EXPECT_EQ(store->devices().size(), static_cast<qsizetype>(document["devices"].size()));
        if (!store->devices().isEmpty()) {
            const SavedDevice& device = store->devices().front();
            EXPECT_EQ(device.id, QString::fromStdString(idA));
            ASSERT_EQ(device.players.size(), 1);
            EXPECT_EQ(device.players[0].name, u8("Car"));
            EXPECT_EQ(device.players[0].rule, u8("creation"));
            // The half second survives the reading, so the stored date is not cut to whole
            // seconds.
            EXPECT_EQ(device.lastSeen, *dateFromReferenceSeconds(787449600.5));
        }
    }
}

TEST(HistoryStoreTest, EscapedSlashesAndAnyKeyOrderAreRead) {
    HistoryFolder history;
    // Put together by hand because the JSON library would write the keys in sorted order and leave
    // the slashes unescaped. Here "devices" comes before "version" and the mount point contains
    // "\/", both of which are legal JSON.
    history.write(R"({"devices":[{"players":[],"lastSeen":1.5,"drive":{"volumeId":"macos:volume:)" +
                  std::string(uuidA) +
                  R"(","removable":false,"availableBytes":1,"totalBytes":2,"fileSystem":"exfat",)"
                  R"("mountPoint":"\/media\/u\/X","name":"X"},"id":")" + idA + R"("}],"version":1})");
    auto store = history.open();
    ASSERT_TRUE(store->writable());
    ASSERT_EQ(store->devices().size(), 1);
    EXPECT_EQ(store->devices()[0].drive.mountPoint, "/media/u/X");
}

// Regression: unreadable or invalid history is never replaced, whatever the user does next.
TEST(HistoryStoreTest, BadFilesTurnTheStoreReadOnlyAndStayByteForByte) {
    // Starts from a fresh valid document each time, so a row differs from an accepted file only by
    // the change it names.
    const auto edited = [](const std::function<void(json&)>& change) {
        json document = validDocument();
        change(document);
        return document.dump();
    };
    // The compact text that rows cut short or extend. Half of it ends before the outer object is
    // closed, which makes it a beginning of valid JSON and nothing more.
    const std::string valid = validDocument().dump();
    using Problem = HistoryStore::StartProblem;
    // Rows that name no problem are well-formed JSON with unacceptable content, which is what the
    // default stands for.
    struct Row {
        const char* name;
        std::string bytes;
        Problem problem = Problem::wrongShape;
    };
    // What separates the two main answers is whether more bytes could still complete the text.
    // "[nu" may become "[null]" and is truncated, while "[nul1" can no longer become valid and is
    // notJSON. An empty or blank text counts as truncated. The same holds for the parser's bounds:
    // brackets nested exactly maximumJSONDepth deep may still be closed, one more can not be read
    // whatever follows.
    const Row rows[] = {
        {"corrupt", "{\"version\":1,\"devices\":[{]}", Problem::notJSON},
        {"truncated", valid.substr(0, valid.size() / 2), Problem::truncated},
        {"empty", "", Problem::truncated},
        // Regression: a complete value followed by other bytes was called cut off.
        {"cut in a string", "{\"version\":1,\"dev", Problem::truncated},
        {"cut in a number", "{\"version\":1.", Problem::truncated},
        {"cut in a literal", "{\"version\":1,\"devices\":[nu", Problem::truncated},
        {"one byte after the value", valid + "}", Problem::notJSON},
        {"a byte after a number", "1?", Problem::notJSON},
        {"three bytes after the value", valid + "xyz", Problem::notJSON},
        {"a second value after the value", valid + " {}", Problem::notJSON},
        {"only white space", " \n\t\r ", Problem::truncated},
        {"a byte-order mark and an open object", "\xEF\xBB\xBF{", Problem::truncated},
        {"cut after a comma", "[1,", Problem::truncated},
        {"cut after a key", "{\"version\"", Problem::truncated},
        {"cut in an escape", "{\"version\":1,\"a\\", Problem::truncated},
        {"cut between the halves of a surrogate pair", "[\"\\uD83D\\uD", Problem::truncated},
        {"cut after a minus sign", "[-", Problem::truncated},
        {"cut in an exponent", "[1e+", Problem::truncated},
        // Regression: an error before an unfinished last token was called cut off,
        // because the parser's position runs to the end while it reads that token.
        {"a string opened after a number", "0\"", Problem::notJSON},
        {"a literal after a number", "1t", Problem::notJSON},
        {"a number where a key is due", "{-", Problem::notJSON},
        {"a string opened after the value", valid + " \"", Problem::notJSON},
        {"the start of a literal after the value", valid + " tru", Problem::notJSON},
        {"a literal after the value", valid + " true", Problem::notJSON},
        {"a wrong byte in an unfinished string", "[\"a\x01", Problem::notJSON},
        {"an unknown escape", "[\"\\x", Problem::notJSON},
        {"a high surrogate without its low half", "[\"\\uD83Dx", Problem::notJSON},
        {"a low surrogate alone", "[\"\\uDC00", Problem::notJSON},
        // Regression: after a high surrogate's escape, an escape whose first digit already
        // rules out a low surrogate was called cut off.
        {"a high surrogate, then an escape whose first digit is e", "\"\\ud83d\\ue", Problem::notJSON},
        {"a high surrogate, then an escape whose first digit is 0", "[\"\\ud83d\\u0", Problem::notJSON},
        {"a high surrogate, then an escape whose second digit is B", "[\"\\uD83D\\uDB", Problem::notJSON},
        {"a high surrogate, then another escape", "[\"\\uD83D\\n", Problem::notJSON},
        {"a low surrogate alone, cut after its second digit", "[\"\\udc", Problem::notJSON},
        {"cut in the low half of a surrogate pair", "[\"\\ud83d\\udc", Problem::truncated},
        {"cut after a whole surrogate pair", "[\"\\ud83d\\uDFFF", Problem::truncated},
        {"cut in an escape that may yet be a high surrogate", "[\"\\uDB", Problem::truncated},
        // Regression: a text the parser refuses for a repeated key or for its bounds,
        // whatever follows, was called cut off.
        {"a key repeated", "{\"a\":1,\"a\"", Problem::notJSON},
        {"a key repeated through an escape", R"({"a":1,"\u0061")", Problem::notJSON},
        {"a key repeated through other escapes", R"({"\"/\té€😀":1,"\u0022\/\u0009\u00e9\u20ac\ud83d\ude00")",
         Problem::notJSON},
        {"a key repeated after an inner object", "{\"a\":{\"b\":1},\"a\"", Problem::notJSON},
        {"a second key", "{\"a\":1,\"b\":", Problem::truncated},
        {"keys that differ in an escape's last digit", R"({"\u00e9":1,"\u00e8":)", Problem::truncated},
        {"an inner object's key that an outer one has", "{\"a\":{\"a\":", Problem::truncated},
        {"nested one level deeper than the parser reads", std::string(maximumJSONDepth + 1, '['), Problem::notJSON},
        {"nested as deep as the parser reads", std::string(maximumJSONDepth, '['), Problem::truncated},
        {"a digit after a leading zero", "[01", Problem::notJSON},
        {"a key without its colon", "{\"version\" 1", Problem::notJSON},
        {"a misspelt literal", "[nul1", Problem::notJSON},
        {"a closer that was never opened", "[1}", Problem::notJSON},
        {"not an object", "[1,2,3]"},
        {"version 2", edited([](json& d) { d["version"] = 2; })},
        {"version as text", edited([](json& d) { d["version"] = "1"; })},
        {"no devices key", edited([](json& d) { d.erase("devices"); })},
        {"devices not a list", edited([](json& d) { d["devices"] = json::object(); })},
        {"device without players", edited([](json& d) { d["devices"][0].erase("players"); })},
        {"players null", edited([](json& d) { d["devices"][0]["players"] = nullptr; })},
        {"date as text", edited([](json& d) { d["devices"][0]["lastSeen"] = "yesterday"; })},
        {"date beyond any calendar", edited([](json& d) { d["devices"][0]["players"][0]["savedAt"] = 1e300; })},
        {"negative byte count", edited([](json& d) { d["devices"][0]["drive"]["totalBytes"] = -1; })},
        {"duplicate device ids", edited([](json& d) { d["devices"].push_back(d["devices"][0]); })},
        {"drive without volume id", edited([](json& d) { d["devices"][0]["drive"].erase("volumeId"); })},
        {"drive of another volume", edited([](json& d) { d["devices"][0]["drive"]["volumeId"] = idB; })},
        {"device id in upper case", edited([](json& d) {
             // Only the device's id changes; the drive keeps the lower-case form. A device id must
             // be lower case as stored, whereas the drive's volume id may differ in case.
             std::string upper = idA;
             for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             d["devices"][0]["id"] = upper;
         })},
        {"all-zero volume id", edited([](json& d) {
             // Both fields get the same value, so the row can not be refused for a drive of
             // another volume.
             d["devices"][0]["id"] = "macos:volume:00000000-0000-0000-0000-000000000000";
             d["devices"][0]["drive"]["volumeId"] = "macos:volume:00000000-0000-0000-0000-000000000000";
         })},
        {"blank player name", edited([](json& d) { d["devices"][0]["players"][0]["name"] = " \n\t "; })},
        {"duplicate player ids", edited([](json& d) {
             // The added rule is valid in itself, with another name and a matching order, so the
             // repeated id "p1" is the only reason to refuse it.
             d["devices"][0]["players"].push_back(playerJSON("p1", "Other", "1234", "filename"));
         })},
        {"rule not matching its order", edited([](json& d) {
             // Both values are known ones: "1234" goes with "filename" and "track" with "4321".
             // Only their combination is wrong.
             d["devices"][0]["players"][0]["sequence"] = "1234";
             d["devices"][0]["players"][0]["rule"] = "track";
         })},
        {"unknown order", edited([](json& d) { d["devices"][0]["players"][0]["sequence"] = "9999"; })},
        {"not UTF-8", [&] {
             // Three bytes replace three, so the JSON around them stays intact. The bytes FF and
             // FE occur nowhere in UTF-8, which makes the encoding the only fault.
             std::string bytes = valid;
             bytes.replace(bytes.find("Car"), 3, "C\xff\xfe");
             return bytes;
         }(), Problem::notUTF8},
        {"UTF-16", std::string("\xff\xfe{\0\"\0", 6), Problem::notUTF8},
        {"huge", valid + std::string(static_cast<std::size_t>(HistoryStore::maximumFileSize), ' '), Problem::tooLarge},
    };
    // The last row adds as many spaces as a file may have bytes in all. White space after the
    // value is legal JSON, so the size alone decides, and it is reported as tooLarge, not as a
    // fault of the text.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HistoryFolder history;
        history.write(row.bytes);
        auto store = history.open();
        EXPECT_FALSE(store->writable());
        // The reason is set by opening alone, before any change is tried.
        EXPECT_EQ(store->startProblem(), row.problem) << "the reason said at start";
        EXPECT_TRUE(store->devices().isEmpty());
        // The list is empty in all of these rows, so the helper tries remembering, forgetting and
        // saving, and then compares the file with the row's bytes.
        expectEveryChangeRefused(*store, history, row.bytes);
    }
}

// Regression: a text that must hold more values than the parser reads was called cut
// off. A file with the parser's own bound of values takes seconds to read under the
// sanitizers, so the count is told here against a bound of four.
TEST(HistoryStoreTest, ATextThatMustHoldMoreValuesThanTheParserReadsIsNotJSON) {
    using Problem = HistoryStore::StartProblem;
    struct Row {
        const char* text;
        Problem problem;
    };
    // The text's own value counts from the start, each other value from the byte that
    // makes it due: a comma, a member's key, or a first element's own first byte.
    const Row rows[] = {
        {"[0,0,0", Problem::truncated},
        {"[0,0,0,", Problem::notJSON},
        {"[[[[", Problem::truncated},
        {"[[[[[", Problem::notJSON},
        {R"({"a":{"b":{"c":)", Problem::truncated},
        {R"({"a":{"b":{"c":{"d")", Problem::notJSON},
        {R"({"a":0,"b":0,"c")", Problem::truncated},
        {R"({"a":0,"b":0,"c":0,)", Problem::notJSON},
    };
    // With a bound of four, "[0,0,0" counts the list and three numbers, which just fits; the next
    // comma makes a fifth value due. In an object the comma before a member already counts that
    // member's value, so its key adds nothing: the row ending in "c" and a colon holds four, and
    // one more comma makes five.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // Calls the classification directly on a text, with the bound as second argument, so no
        // file or store is involved.
        EXPECT_EQ(HistoryStore::refusedTextProblem(row.text, 4), row.problem);
    }
}

TEST(HistoryStoreTest, SomethingOtherThanAPlainFileIsLeftAlone) {
    HistoryFolder history;
    // Writing the file first also creates its folder, which the link and the directory made below
    // need.
    history.write(validDocument().dump());
    const std::string target = history.folder / "elsewhere.json";
    // The target is a valid history, so the store can refuse it only for being reached through a
    // link.
    testing::writeFile(target, validDocument().dump());

    // A link to a valid history file.
    ASSERT_EQ(::unlink(history.path.c_str()), 0);
    ASSERT_EQ(::symlink(target.c_str(), history.path.c_str()), 0);
    auto linked = history.open();
    EXPECT_FALSE(linked->writable());
    EXPECT_EQ(linked->startProblem(), HistoryStore::StartProblem::link);
    EXPECT_EQ(failureOf([&] { linked->remember(driveWith(idB)); }), readOnly);
    // The target keeps its bytes: nothing was written through the link.
    EXPECT_EQ(testing::readFile(target), validDocument().dump());

    // A folder where the file should be.
    ASSERT_EQ(::unlink(history.path.c_str()), 0);
    // A directory takes the place of the file under the very same name; it gets a reason of its
    // own, apart from the link.
    ASSERT_EQ(::mkdir(history.path.c_str(), 0755), 0);
    auto folder = history.open();
    EXPECT_FALSE(folder->writable());
    EXPECT_EQ(folder->startProblem(), HistoryStore::StartProblem::notAFile);
    EXPECT_EQ(failureOf([&] { folder->remember(driveWith(idB)); }), readOnly);
}

TEST(HistoryStoreTest, AFileMarkedReadOnlyIsShownButNeverReplaced) {
    HistoryFolder history;
    const std::string bytes = validDocument().dump();
    history.write(bytes);
    // Replacing a file by renaming another over it needs write permission on the folder only, so
    // the system would not stop such a rewrite here. The store has to honour the file's own mode.
    ASSERT_EQ(::chmod(history.path.c_str(), 0444), 0);
    auto store = history.open();
    EXPECT_FALSE(store->writable());
    EXPECT_EQ(store->startProblem(), HistoryStore::StartProblem::writeProtected);
    ASSERT_EQ(store->devices().size(), 1);
    // The list is not empty this time, so the refusal of savePlayer is covered as well.
    expectEveryChangeRefused(*store, history, bytes);
}

TEST(HistoryStoreTest, AFileInAFolderMarkedReadOnlyIsShownButNeverReplaced) {
    HistoryFolder history;
    const std::string bytes = validDocument().dump();
    history.write(bytes);
    const std::string folder = history.folder / "com.morvix.usbmelodrift";
    // The file itself may still be written, but no new file can be created beside it and none
    // renamed over it, so the store has to notice this at the start.
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    auto store = history.open();
    EXPECT_FALSE(store->writable());
    EXPECT_EQ(store->devices().size(), 1);
    expectEveryChangeRefused(*store, history, bytes);
}

// Regression: a file changed, removed or created by someone else while running is not overwritten.
TEST(HistoryStoreTest, ChangesBehindTheStoresBackAreKept) {
    // A valid history of its own, so the later refusal comes from the file having changed and not
    // from bad content.
    const std::string handEdited = validDocument().dump(4);
    const std::pair<const char*, std::function<void(const HistoryFolder&)>> rows[] = {
        {"edited by hand", [&](const HistoryFolder& h) { h.write(handEdited); }},
        {"one byte changed", [&](const HistoryFolder& h) {
             // "Car" becomes "Bar": same length, still valid JSON with an acceptable rule. A guard
             // that looked only at the size or at the validity of the file would miss it.
             std::string bytes = h.bytes();
             bytes[bytes.find("Car")] = 'B';
             h.write(bytes);
         }},
        {"removed", [](const HistoryFolder& h) { ::unlink(h.path.c_str()); }},
    };
    for (const auto& [name, change] : rows) {
        SCOPED_TRACE(name);
        HistoryFolder history;
        history.write(validDocument().dump());
        auto store = history.open();
        ASSERT_TRUE(store->writable());
        store->remember(driveWith(idB)); // a write of our own first: the guard follows it
        const QList<SavedDevice> before = store->devices();

        change(history);
        // Remembered now because a removed file has no bytes to read or to compare later.
        const bool removed = !history.folder.exists("com.morvix.usbmelodrift/native-device-history-v1.json");
        const std::string now = removed ? std::string() : history.bytes();
        // The list holds idB before idA at this point. Remembering idA would move it to the front,
        // so the comparison with the earlier list also shows that the refused change was undone.
        EXPECT_EQ(failureOf([&] { store->remember(driveWith(idA)); }), readOnly);
        EXPECT_FALSE(store->writable());
        EXPECT_EQ(store->devices(), before);
        // A removed file stays removed; the store does not bring it back from its list.
        EXPECT_EQ(history.folder.exists("com.morvix.usbmelodrift/native-device-history-v1.json"), !removed);
        if (!removed) {
            EXPECT_EQ(history.bytes(), now);
            // Runs the full set of changes once more on the store that has just turned read-only.
            // The helper reads the file, so the row with the removed file is left out.
            expectEveryChangeRefused(*store, history, now);
        }
    }
}

TEST(HistoryStoreTest, AFileCreatedBySomeoneElseAfterStartIsKept) {
    HistoryFolder history;
    // The store starts from the absence of a file. That is the state the file must still be in at
    // the first write, so a file found there by then belongs to someone else, even though its
    // content is valid.
    auto store = history.open();
    const std::string theirs = validDocument().dump();
    history.write(theirs);
    EXPECT_EQ(failureOf([&] { store->remember(driveWith(idB)); }), readOnly);
    // Neither our drive nor the devices of the foreign file end up in the list.
    EXPECT_TRUE(store->devices().isEmpty());
    EXPECT_EQ(history.bytes(), theirs);
}

TEST(HistoryStoreTest, AFailedWriteRestoresTheListAndTurnsReadOnly) {
    ScratchFolder folder;
    // A plain file stands where the path needs a folder, so the folder below it can not be created
    // and the write fails.
    testing::writeFile(folder / "blocker", "a file where a folder should be");
    HistoryStore store(QString::fromStdString(folder / "blocker/sub/native-device-history-v1.json"), fixedNow);
    // At the start this path looks like a history that does not exist yet, so the store is
    // writable; the obstacle shows only at the first write.
    ASSERT_TRUE(store.writable());
    EXPECT_EQ(failureOf([&] { store.remember(driveWith(idA)); }), readOnly);
    EXPECT_FALSE(store.writable());
    // The drive had to be taken out of the list again, so that the list does not show what was
    // never stored.
    EXPECT_TRUE(store.devices().isEmpty());
}

TEST(HistoryStoreTest, RememberingMovesADriveToTheFrontAndKeepsItsRules) {
    HistoryFolder history;
    json document = validDocument();
    document["devices"].push_back(deviceJSON(idB, idB, json::array()));
    history.write(document.dump());
    auto store = history.open();
    ASSERT_EQ(store->devices().size(), 2);

    // The list starts as idA, idB. The first call makes it idB, idA and the second turns it back,
    // so the final order alone proves little; the new names show that both calls took effect.
    store->remember(driveWith(idB, "NEWNAME"));
    store->remember(driveWith(idA, "RENAMED"));
    ASSERT_EQ(store->devices().size(), 2);
    const SavedDevice& front = store->devices()[0];
    EXPECT_EQ(front.id, QString::fromStdString(idA));
    EXPECT_EQ(front.drive.name, "RENAMED");
    // Remembering replaces the date from the file by the clock's time, while the player rules stay
    // attached.
    EXPECT_EQ(front.lastSeen, fixedNow());
    ASSERT_EQ(front.players.size(), 1);
    EXPECT_EQ(front.players[0].id, u8("p1"));
    EXPECT_EQ(store->devices()[1].drive.name, "NEWNAME");

    // A drive without a persistent identity is not remembered, and nothing is written.
    const std::string bytes = history.bytes();
    store->remember(driveWith(std::nullopt));
    // The right prefix is not enough; what follows has to be a UUID. Both calls return quietly
    // instead of throwing.
    store->remember(driveWith("macos:volume:not-a-uuid"));
    EXPECT_EQ(store->devices().size(), 2);
    EXPECT_EQ(history.bytes(), bytes);
    // A new store reading the file gets the same list, so order, names and dates were written as
    // shown.
    EXPECT_EQ(history.open()->devices(), store->devices());
}

TEST(HistoryStoreTest, SavingARuleReplacesItsIdAndPutsItFirst) {
    HistoryFolder history;
    json document = validDocument();
    document["devices"].push_back(deviceJSON(idB, idB, json::array()));
    // Placed after "p1", so that the move to the front can be seen.
    document["devices"][0]["players"].push_back(playerJSON("p2", "Boat", "4321", "track"));
    history.write(document.dump());
    auto store = history.open();
    // Taken before the change, because saving a rule must leave the date alone, unlike remember,
    // which sets it.
    const ReferenceDate lastSeen = store->devices()[0].lastSeen;

    // The id "p2" exists already, so its entry is replaced as a whole, with name, order, rule and
    // date, and the list goes from p1, p2 to p2, p1. A second entry with the same id would make
    // the file unacceptable at the next start.
    store->savePlayer({u8("p2"), u8("Boat 2"), u8("2413"), u8("title"), fixedNow()}, driveWith(idA));
    const SavedDevice& device = store->devices()[0];
    EXPECT_EQ(device.id, QString::fromStdString(idA)); // place in the list unchanged
    EXPECT_EQ(device.lastSeen, lastSeen);
    ASSERT_EQ(device.players.size(), 2);
    EXPECT_EQ(device.players[0], (PlayerProfile{u8("p2"), u8("Boat 2"), u8("2413"), u8("title"), fixedNow()}));
    EXPECT_EQ(device.players[1].id, u8("p1"));
    EXPECT_EQ(history.open()->devices(), store->devices());
}

TEST(HistoryStoreTest, UnacceptableRulesAreRefusedWithoutWriting) {
    struct Row {
        const char* name;
        PlayerProfile profile;
        Drive drive;
    };
    // Acceptable in every field. Each row below pairs it with an unsuitable drive or changes one
    // field, so a refusal has a single cause.
    const PlayerProfile good{u8("p9"), u8("Home"), u8("1234"), u8("filename"), fixedNow()};
    // Changes a copy, so the rows do not influence each other.
    const auto with = [&](const std::function<void(PlayerProfile&)>& change) {
        PlayerProfile profile = good;
        change(profile);
        return profile;
    };
    // The never remembered drive has a valid identity but no entry in the list: saving a rule does
    // not add a device, that is left to remember. The order "1 2 3 4" shows that spaces are not
    // stripped before the comparison.
    const Row rows[] = {
        {"drive without identity", good, driveWith(std::nullopt)},
        {"drive never remembered", good, driveWith(idB)},
        {"rule not matching", with([](PlayerProfile& p) { p.rule = u8("track"); }), driveWith(idA)},
        {"unknown order", with([](PlayerProfile& p) { p.sequence = u8("1 2 3 4"); }), driveWith(idA)},
        // A profile the next start would reject is not written either.
        {"blank name", with([](PlayerProfile& p) { p.name = u8(" \n"); }), driveWith(idA)},
        {"no date", with([](PlayerProfile& p) { p.savedAt = QDateTime(); }), driveWith(idA)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HistoryFolder history;
        const std::string bytes = validDocument().dump();
        history.write(bytes);
        auto store = history.open();
        const QList<SavedDevice> before = store->devices();
        // The refusal concerns this input only. It has a text of its own and, unlike a failed
        // write, leaves the store writable.
        EXPECT_EQ(failureOf([&] { store->savePlayer(row.profile, row.drive); }), invalidRule);
        EXPECT_TRUE(store->writable());
        EXPECT_EQ(store->devices(), before);
        EXPECT_EQ(history.bytes(), bytes);
    }
}

TEST(HistoryStoreTest, ForgettingRemovesTheDriveAndRewritesEvenWhenAbsent) {
    HistoryFolder history;
    // Written with indentation, so that a rewrite can be told from the untouched file even when
    // the list stays the same.
    history.write(validDocument().dump(2));
    auto store = history.open();
    // An unknown id is no error. The list is saved all the same.
    store->forgetDevice(u8("macos:volume:unknown"));
    EXPECT_EQ(store->devices().size(), 1);
    // Rewritten compact, with the same list.
    EXPECT_EQ(history.bytes().find_first_of("\n "), std::string::npos);
    // The comparison is by value, not by text: the JSON library treats 787449600 and 787449600.0
    // as equal, so it does not matter in which form a date is written back.
    EXPECT_EQ(json::parse(history.bytes()), validDocument());
    store->forgetDevice(QString::fromStdString(idA));
    EXPECT_TRUE(store->devices().isEmpty());
    // Read by a new store, so the removal is shown to have reached the file and not just the list.
    EXPECT_TRUE(history.open()->devices().isEmpty());
}

TEST(HistoryStoreTest, ProductionFileLivesInTheDataFolderUnderTheApplicationIdentifier) {
    EXPECT_TRUE(HistoryStore::defaultFilePath().endsWith(
        u8("/com.morvix.usbmelodrift/native-device-history-v1.json")));
    // The generic data folder is the base, because the path adds the identifier itself. Qt's
    // application data location would put the organisation's and application's names in as well.
    EXPECT_TRUE(HistoryStore::defaultFilePath().startsWith(
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)));
}


// Regression: dates were read to whole milliseconds, so any rewrite changed the
// stored dates of every other entry.
TEST(HistoryStoreTest, ARewriteKeepsEveryOtherDateExactly) {
    // Both dates have digits beyond the millisecond. Read to whole milliseconds, this one would
    // come back as 787449600.123.
    const double lastSeen = 787449600.123456;
    // Doubles of this size lie about 0.12 microseconds apart, so the literal is rounded to the
    // nearest one. The checks below compare with that double, not with the nine decimals.
    const double savedAt = 787449601.987654321;
    json document = validDocument();
    document["devices"][0]["lastSeen"] = lastSeen;
    document["devices"][0]["players"][0]["savedAt"] = savedAt;
    HistoryFolder history;
    history.write(document.dump());
    auto store = history.open();
    ASSERT_TRUE(store->writable());
    EXPECT_EQ(store->startProblem(), HistoryStore::StartProblem::none);

    // Remembering another drive rewrites the whole file and puts idB first, which moves the
    // untouched entry to index 1.
    store->remember(driveWith(idB));
    const json written = json::parse(history.bytes());
    ASSERT_EQ(written["devices"].size(), 2u);
    const json& kept = written["devices"][1];
    // Exact equality is intended: a tolerance would hide the very loss this test is about.
    EXPECT_EQ(kept["lastSeen"].get<double>(), lastSeen);
    EXPECT_EQ(kept["players"][0]["savedAt"].get<double>(), savedAt);
    EXPECT_EQ(std::llround(kept["lastSeen"].get<double>() * 1e6), 787449600123456LL) << "to the microsecond";
    // A second run reads what the first wrote, still exactly.
    auto again = history.open();
    // Compares the raw seconds, since a QDateTime holds no more than milliseconds and could not
    // show the difference.
    EXPECT_EQ(again->devices()[1].lastSeen.seconds, lastSeen);
    EXPECT_EQ(again->devices()[1].players[0].savedAt.seconds, savedAt);
}

} // namespace
} // namespace usbmelodrift
