// The help page, the about page, the legal documents and the notices.

#include <atomic>
#include <memory>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>

#include "app/ui/info_views.hpp"
#include "pages_fixture.hpp"

namespace um = usbmelodrift;
namespace ui = usbmelodrift::ui;
using um::AppPage;
using um::testing::PageModel;
using um::testing::ScratchFolder;
using um::testing::spinUntil;

namespace {

// The first body holds the placeholder twice and the second not at all, so a test can tell
// replacing every occurrence from replacing just one. Privacy has an empty section list, which
// must still decode and show its title.
const char* const validDocuments = R"({
  "terms": {"title": "Terms", "sections": [
    {"id": "a", "title": "First", "body": "Write to {email} or {email}."},
    {"id": "b", "title": "Second", "body": "No address here."}]},
  "privacy": {"title": "Privacy", "sections": []}
})";

// Searches the whole widget tree below the root, hidden labels included. An empty list means no
// label has that name, which is how the tests check that something is not shown.
QStringList texts(QWidget* root, const QString& objectName) {
    QStringList found;
    for (QLabel* label : root->findChildren<QLabel*>(objectName)) found << label->text();
    return found;
}

// A clipboard that records what it was given.
class RecordingClipboard final : public ui::TextClipboard {
public:
    // Keeps the texts in call order, so comparing the whole list checks both the value and the
    // number of calls.
    QStringList puts;
    void putText(const QString& text) override { puts << text; }
};

// Builds the page only on the first call of page(), which leaves a test time to write files,
// change the sources and choose the model's page. Make changes to the sources before that call.
struct AboutFixture {
    AboutFixture() {
        // The constructor body runs after all members are initialised, though they are declared
        // further down, so the scratch folder and the counter already exist here.
        sources.resourceFolder = QString::fromStdString(resources.path());
        sources.email = "help@example.org";
        sources.clipboard = std::make_shared<ui::SystemClipboard>();
        sources.version = "2.3.4";
        // The lambda holds its own share of the counter, so a read that ends after the fixture is
        // gone still has a valid counter. It counts before reading, so failed reads are counted
        // too.
        sources.readNotices = [reads = reads](const QString& path) {
            ++*reads;
            return ui::readNoticesFile(path);
        };
    }
    ui::AboutPage& page() {
        if (!about) about = std::make_unique<ui::AboutPage>(*model, sources);
        return *about;
    }

    PageModel model;
    ScratchFolder resources;
    std::shared_ptr<std::atomic<int>> reads = std::make_shared<std::atomic<int>>(0);
    ui::InfoSources sources;
    // Declared last and so destroyed first, while the model, the folder and the sources it was
    // built from still exist.
    std::unique_ptr<ui::AboutPage> about;
};

} // namespace

// ---- legal documents ---------------------------------------------------------

TEST(LegalDocuments, DecodesOnlyTheDocumentFormAsAWhole) {
    struct Case {
        const char* name;
        QByteArray bytes;
        bool decodes;
    };
    // Decoding is all or nothing: one bad member rejects the file even when terms and privacy are
    // both good, as in the third member case. An object with no members decodes, a file with no
    // bytes does not. The truncated case keeps 40 bytes, which ends inside the key "sections" of
    // the terms.
    const Case cases[] = {
        {"valid", validDocuments, true},
        {"extra keys ignored",
         R"({"terms": {"title": "T", "x": 1, "sections": [{"id": "a", "title": "t", "body": "b", "y": []}]}})",
         true},
        {"empty object", "{}", true},
        {"empty file", "", false},
        {"truncated", QByteArray(validDocuments).left(40), false},
        {"trailing text", QByteArray(validDocuments) + " x", false},
        {"top level array", "[]", false},
        {"document not an object", R"({"terms": "text"})", false},
        {"third member without sections",
         QByteArray(R"({"terms": {"title": "T", "sections": []}, "privacy": {"title": "P", "sections": []},)"
                    R"( "other": {"title": "O"}})"),
         false},
        {"section without body", R"({"terms": {"title": "T", "sections": [{"id": "a", "title": "t"}]}})", false},
        {"null title", R"({"terms": {"title": null, "sections": []}})", false},
        {"number as title", R"({"terms": {"title": 7, "sections": []}})", false},
        {"sections not an array", R"({"terms": {"title": "T", "sections": {}}})", false},
        {"id not text", R"({"terms": {"title": "T", "sections": [{"id": 1, "title": "t", "body": "b"}]}})", false},
        {"not UTF-8", QByteArray("{\"terms\": {\"title\": \"\xff\xfe\", \"sections\": []}}"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = ui::decodeLegalDocuments(c.bytes);
        EXPECT_EQ(decoded.has_value(), c.decodes);
    }
    const auto decoded = ui::decodeLegalDocuments(validDocuments);
    ASSERT_TRUE(decoded);
    const ui::LegalDocument terms = decoded->value("terms");
    EXPECT_EQ(terms.title, "Terms");
    // Must stop the test on a mismatch, because the lines below index into the list.
    ASSERT_EQ(terms.sections.size(), 2);
    EXPECT_EQ(terms.sections[1].id, "b");
    // Decoding leaves the placeholder as it is; the address comes in only when the page shows the
    // body.
    EXPECT_EQ(terms.sections[0].body, "Write to {email} or {email}.");
}

TEST(LegalDocuments, ShippedFileHoldsTermsAndPrivacyWithTheAddressPlaceholder) {
    for (AppPage page : {AppPage::terms, AppPage::privacy}) {
        const auto document = ui::loadLegalDocument(um::testing::sourceResources(), page);
        ASSERT_TRUE(document) << um::appPageRawValue(page).toStdString();
        EXPECT_FALSE(document->sections.isEmpty());
        bool mentionsAddress = false;
        // One section with the placeholder is enough for the document to pass.
        for (const auto& section : document->sections) mentionsAddress |= section.body.contains("{email}");
        EXPECT_TRUE(mentionsAddress);
    }
}

TEST(LegalDocuments, PageShowsTheFallbackForEveryBrokenFileAndTheDocumentOtherwise) {
    struct Case {
        const char* name;
        std::optional<QByteArray> file; // absent: no file at all
        AppPage page;
        bool showsDocument;
    };
    // The missing member case is a well-formed file that lacks just the requested document, so the
    // fallback depends on the page as well as on the file. The garbage bytes are given with their
    // length of 3, since they begin with a zero byte that would otherwise end the string at once.
    const Case cases[] = {
        {"valid terms", QByteArray(validDocuments), AppPage::terms, true},
        {"valid privacy", QByteArray(validDocuments), AppPage::privacy, true},
        {"missing file", std::nullopt, AppPage::terms, false},
        {"missing member", QByteArray(R"({"terms": {"title": "T", "sections": []}})"), AppPage::privacy, false},
        {"malformed", QByteArray("{\"terms\": "), AppPage::terms, false},
        {"binary garbage", QByteArray("\x00\x01\x02", 3), AppPage::privacy, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case gives an empty resource folder, so the missing file case
        // cannot find a file left by an earlier one.
        AboutFixture fixture;
        if (c.file) fixture.resources.write("LegalDocuments.json", c.file->toStdString());
        fixture.model->setPage(c.page);
        ui::AboutPage& page = fixture.page();
        // Both labels are checked in either branch: a page shows the title or the fallback, never
        // both.
        const QStringList failed = texts(&page, "legalLoadFailed");
        if (c.showsDocument) {
            EXPECT_TRUE(failed.isEmpty());
            EXPECT_EQ(texts(&page, "legalTitle"), QStringList{c.page == AppPage::terms ? "Terms" : "Privacy"});
        } else {
            EXPECT_EQ(failed, QStringList{fixture.model->text("about.licenses.loadFailed")});
            EXPECT_TRUE(texts(&page, "legalTitle").isEmpty());
        }
    }
}

TEST(LegalDocuments, BodyShowsTheAddressWhereverThePlaceholderStands) {
    AboutFixture fixture;
    fixture.resources.write("LegalDocuments.json", validDocuments);
    fixture.model->setPage(AppPage::terms);
    const QStringList bodies = texts(&fixture.page(), "legalBody");
    ASSERT_EQ(bodies.size(), 2);
    // The two placeholders of the first body give two addresses; replacing only the first would
    // give 1.
    EXPECT_EQ(bodies[0].count("help@example.org"), 2);
    EXPECT_FALSE(bodies[0].contains("{email}"));
    EXPECT_TRUE(bodies[1].contains("No address here."));
}

// ---- notices -----------------------------------------------------------------

TEST(Notices, LoadOncePerVisitAndStayWhileTheAboutPagesAreShown) {
    AboutFixture fixture;
    fixture.resources.write("ThirdPartyNotices.txt", "Qt — LGPL-3.0\n");
    fixture.model->setPage(AppPage::about);
    ui::AboutPage& page = fixture.page();
    // Building the page on About reads nothing; the notices are read only when their own page is
    // visited.
    EXPECT_EQ(*fixture.reads, 0);

    fixture.model->setPage(AppPage::notices);
    // No events have been processed since the page change, so loading must be reported at once and
    // the result must arrive later, through the event loop that spinUntil runs.
    EXPECT_TRUE(page.noticeLoading());
    EXPECT_EQ(page.findChildren<QProgressBar*>("noticesLoading").size(), 1);
    ASSERT_TRUE(spinUntil([&] { return !page.noticeLoading(); }));
    EXPECT_EQ(texts(&page, "noticesText"), QStringList{"Qt — LGPL-3.0\n"});

    // Away to another about page and back: shown at once, no second read.
    fixture.model->setPage(AppPage::about);
    fixture.model->setPage(AppPage::notices);
    EXPECT_FALSE(page.noticeLoading());
    EXPECT_EQ(texts(&page, "noticesText"), QStringList{"Qt — LGPL-3.0\n"});
    // Still the one read from the first visit: a loaded, non-empty text is kept while the user
    // moves among the about pages.
    EXPECT_EQ(*fixture.reads, 1);

    // Another page in between starts the about pages afresh.
    fixture.model->setPage(AppPage::library);
    fixture.model->setPage(AppPage::notices);
    ASSERT_TRUE(spinUntil([&] { return !page.noticeLoading(); }));
    EXPECT_EQ(*fixture.reads, 2);
}

TEST(Notices, FailureOffersRetryAndComingBackTriesAgain) {
    AboutFixture fixture; // no notices file
    fixture.model->setPage(AppPage::notices);
    ui::AboutPage& page = fixture.page();
    ASSERT_TRUE(spinUntil([&] { return !page.noticeLoading(); }));
    EXPECT_TRUE(page.noticeFailure());
    auto retries = page.findChildren<QPushButton*>("noticesRetry");
    ASSERT_EQ(retries.size(), 1);
    EXPECT_TRUE(texts(&page, "noticesText").isEmpty());

    // Written before the click, so that the second read finds the file.
    fixture.resources.write("ThirdPartyNotices.txt", "now here");
    retries.front()->click();
    // Waits for the text and not for the end of loading, so a retry that fails again runs into the
    // time limit instead of passing.
    ASSERT_TRUE(spinUntil([&] { return !page.notices().isEmpty(); }));
    EXPECT_FALSE(page.noticeFailure());
    EXPECT_EQ(*fixture.reads, 2);

    // Not UTF-8 counts as a failure; going to about and back loads again on its own.
    AboutFixture broken;
    // The first byte opens a two-byte UTF-8 sequence, but 0x28 is not a continuation byte, so the
    // text is invalid.
    broken.resources.write("ThirdPartyNotices.txt", "\xc3\x28");
    broken.model->setPage(AppPage::notices);
    ui::AboutPage& other = broken.page();
    ASSERT_TRUE(spinUntil([&] { return !other.noticeLoading(); }));
    EXPECT_TRUE(other.noticeFailure());
    broken.model->setPage(AppPage::about);
    broken.model->setPage(AppPage::notices);
    // Unlike a loaded text, a failure is not kept: coming back starts a new read without a press
    // on Retry.
    EXPECT_TRUE(other.noticeLoading());
    ASSERT_TRUE(spinUntil([&] { return !other.noticeLoading(); }));
    EXPECT_EQ(*broken.reads, 2);
}

TEST(Notices, EmptyFileCountsAsLoadedAndIsReadOnEachVisitOfTheNoticesPage) {
    AboutFixture fixture;
    fixture.resources.write("ThirdPartyNotices.txt", "");
    fixture.model->setPage(AppPage::notices);
    ui::AboutPage& page = fixture.page();
    ASSERT_TRUE(spinUntil([&] { return !page.noticeLoading(); }));
    EXPECT_FALSE(page.noticeFailure());
    EXPECT_TRUE(page.findChildren<QPushButton*>("noticesRetry").isEmpty());
    fixture.model->setPage(AppPage::about);
    fixture.model->setPage(AppPage::notices);
    ASSERT_TRUE(spinUntil([&] { return !page.noticeLoading(); }));
    // One read for each of the two visits. A non-empty text would have been kept and the count
    // would have stayed at 1.
    EXPECT_EQ(*fixture.reads, 2);
}

TEST(Notices, ShippedNoticesNameEveryLibraryTheBuildUses) {
    const auto text = ui::readNoticesFile(um::testing::sourceResources() + "/ThirdPartyNotices.txt");
    ASSERT_TRUE(text);
    // This list is written by hand, so a library added to the build is covered only once its name
    // is added here. The search is case-sensitive.
    for (const char* part : {"Qt 6", "LGPL-3.0", "QCoro", "TagLib", "LGPL-2.1", "OpenSSL", "Apache License",
                             "ICU", "Unicode", "nlohmann/json", "MIT", "Icons"}) {
        EXPECT_TRUE(text->contains(part)) << part;
    }
}

// ---- about -----------------------------------------------------------------

TEST(About, CopyButtonPutsExactlyTheAddressOnTheClipboardAndKeepsItsState) {
    AboutFixture fixture;
    // The system clipboard is shared by the whole process, so it first gets another text;
    // otherwise an address left by an earlier test could satisfy the check below.
    QGuiApplication::clipboard()->setText("something else");
    fixture.model->setPage(AppPage::about);
    ui::AboutPage& page = fixture.page();
    EXPECT_TRUE(texts(&page, "aboutEmailCopied").isEmpty());
    auto buttons = page.findChildren<QToolButton*>("aboutCopyEmail");
    ASSERT_EQ(buttons.size(), 1);
    buttons.front()->click();

    EXPECT_EQ(QGuiApplication::clipboard()->text(), "help@example.org");
    EXPECT_TRUE(page.copied());
    EXPECT_EQ(texts(&page, "aboutEmailCopied"), QStringList{fixture.model->text("about.emailCopied")});

    fixture.model->setPage(AppPage::terms);
    fixture.model->setPage(AppPage::about);
    // The copied state outlives a visit to another about page, and the label comes back with it.
    EXPECT_TRUE(page.copied());
    EXPECT_EQ(texts(&page, "aboutEmailCopied").size(), 1);
}

TEST(About, CopyGoesThroughTheInjectedClipboardWithTheConfiguredAddress) {
    AboutFixture fixture;
    auto clipboard = std::make_shared<RecordingClipboard>();
    // Replaced before the first call of page(), so the page is built with the recording clipboard.
    fixture.sources.clipboard = clipboard;
    // With no address in the sources, the page must fall back to the configured one.
    fixture.sources.email.clear(); // the build's address
    fixture.page().copyEmail();
    EXPECT_EQ(clipboard->puts, QStringList{ui::configuredContactAddress()});
    // Without this, the comparison above would also pass if both addresses were empty.
    EXPECT_FALSE(ui::configuredContactAddress().isEmpty());
}

TEST(About, VersionRowsAndAgreementRows) {
    EXPECT_EQ(ui::applicationVersion(""), "0.1.0");
    EXPECT_EQ(ui::applicationVersion("1.2.0"), "1.2.0");

    AboutFixture fixture;
    fixture.model->setPage(AppPage::about);
    ui::AboutPage& page = fixture.page();
    // The expected text comes from the model's own translation, so the test does not depend on the
    // wording in the current language.
    EXPECT_EQ(texts(&page, "aboutVersion"), QStringList{fixture.model->text("版本 {version}", {{"version", "2.3.4"}})});
    EXPECT_EQ(texts(&page, "aboutEmail"), QStringList{"help@example.org"});

    const std::pair<const char*, AppPage> rows[] = {
        {"aboutRow_terms", AppPage::terms}, {"aboutRow_privacy", AppPage::privacy}, {"aboutRow_notices", AppPage::notices}};
    for (const auto& [name, target] : rows) {
        SCOPED_TRACE(name);
        // Each click leaves About, so every round goes back first and looks the button up again
        // instead of keeping a pointer from an earlier visit.
        fixture.model->setPage(AppPage::about);
        auto buttons = page.findChildren<QPushButton*>(name);
        ASSERT_EQ(buttons.size(), 1);
        // Reset before the click, so the check after it sees only what the click itself did.
        fixture.model->setMessage("");
        buttons.front()->click();
        EXPECT_EQ(fixture.model->page(), target);
        EXPECT_TRUE(fixture.model->message().isEmpty());
    }
}

// ---- help ------------------------------------------------------------------

TEST(Help, NumbersEveryStepAndShowsTheOnlyNoteUnderTheFirstSection) {
    PageModel model;
    ui::HelpPage page(*model);
    const auto& sections = ui::HelpPage::sections();
    ASSERT_EQ(sections.size(), 4);
    EXPECT_EQ(sections[1].steps.size(), 4);
    qsizetype steps = 0;
    for (const auto& section : sections) steps += section.steps.size();
    const QStringList stepTexts = texts(&page, "helpStep");
    ASSERT_EQ(stepTexts.size(), steps);
    for (const QString& text : stepTexts) EXPECT_FALSE(text.isEmpty());
    EXPECT_EQ(texts(&page, "helpNote"), QStringList{model->text("native.localReadOnly")});

    // Every section numbers its steps from 1, in a 22-point column.
    QStringList expected;
    for (const auto& section : sections) {
        // The count restarts in each section: the second one, with 4 steps, adds "1." to "4."
        // whatever came before it. Comparing the whole list also checks the order of the labels.
        for (qsizetype n = 1; n <= section.steps.size(); ++n) expected << QString::number(n) + ".";
    }
    EXPECT_EQ(texts(&page, "helpStepNumber"), expected);
    // The page is never shown here, so the label must have this width without waiting for the
    // window to be laid out.
    for (QLabel* number : page.findChildren<QLabel*>("helpStepNumber")) EXPECT_EQ(number->width(), 22);
}

TEST(Help, FollowsTheInterfaceLanguage) {
    PageModel model;
    ui::HelpPage page(*model);
    // Gives an empty string instead of failing when the label is missing.
    const QString english = texts(&page, "helpNote").value(0);
    // The page already exists and no events are processed before the next read, so it must update
    // its texts during this call.
    model->language().setCode("zh-CN");
    const QString chinese = texts(&page, "helpNote").value(0);
    // Makes sure the two languages really differ; if they did not, a page that ignored the change
    // would pass the next check.
    EXPECT_NE(english, chinese);
    EXPECT_EQ(chinese, model->text("native.localReadOnly"));
}
