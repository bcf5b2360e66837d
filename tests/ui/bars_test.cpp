// The operation bar (label, progress, current file, Cancel and Escape) and the
// message bar (text, icon, scrolling, dismissal), in the window.

#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include <limits>

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QPromise>

#include "app/ui/widgets.hpp"
#include "ui/shell_fixture.hpp"

using namespace usbmelodrift;
using namespace usbmelodrift::testsupport;

namespace {

// One row of the table: the two counts given to ui::progressFraction and the fraction it must
// return, which stays within 0 to 1 whatever the counts are.
struct FractionCase {
    long long completed;
    long long total;
    double fraction;
};

class ProgressFractionTest : public ::testing::TestWithParam<FractionCase> {};

TEST_P(ProgressFractionTest, DividesByTheTotalFromTwoOnAndClampsToZeroAndOne) {
    const FractionCase& c = GetParam();
    EXPECT_DOUBLE_EQ(ui::progressFraction(c.completed, c.total), c.fraction)
        << c.completed << " of " << c.total;
}

// The last row puts both counts at the largest long long. Their quotient must still be 1, so a
// count scaled up as an integer before the division would overflow here.
INSTANTIATE_TEST_SUITE_P(Table, ProgressFractionTest,
                         ::testing::Values(FractionCase{0, 0, 0.0},   // nothing to do: an empty bar
                                           FractionCase{1, 1, 1.0},   // one of one: full
                                           FractionCase{0, 1, 0.0},   //
                                           FractionCase{1, 0, 1.0},   // a total below 2 divides by 1
                                           FractionCase{3, -5, 1.0},  // a negative total divides by 1
                                           FractionCase{1, 2, 0.5},   //
                                           FractionCase{3, 10, 0.3},  //
                                           FractionCase{12, 10, 1.0}, // more done than planned: full
                                           FractionCase{-4, 10, 0.0}, // below zero: empty
                                           FractionCase{std::numeric_limits<long long>::max(),
                                                        std::numeric_limits<long long>::max(), 1.0}));

// The tests here share one pattern. startHeldOperation() leaves a request in flight at the
// scripted engine, the test then publishes progress or cancels while the bar is up, and
// releaseHeld() lets the operation end.
class BarsTest : public ShellTest {
protected:
    // A child widget counts as visible only when its window is shown, so without this every
    // isVisible() check that expects true would fail.
    void SetUp() override { showWindow(); }

    ui::OperationBar& bar() { return *root().operationBar(); }
    ui::MessageBar& messages() { return *root().messageBar(); }

    // The poller publishes this progress for the request in flight.
    void publishProgress(long long completed, long long total, const std::string& file,
                         const std::string& phase = "copying") {
        FileProgress progress;
        progress.phase = phase;
        progress.completedFiles = completed;
        progress.totalFiles = total;
        progress.currentFile = file;
        // The snapshot carries the ID of the request in flight, and the optional is dereferenced
        // unchecked, so an operation must be running with its request sent before this is called.
        engine->setSnapshot(OperationContext::Snapshot{*model->activeRequestID(), progress});
        // Setting the snapshot changes nothing in the model until its poller reads it, so the loop
        // spins until the values arrive. Only the completed count and the file name are compared:
        // a call that changes just the total or the phase would return at once with the old
        // progress. A timeout ends this helper, not the calling test.
        ASSERT_TRUE(spinUntil([&] {
            return model->progress() && model->progress()->completedFiles == completed &&
                   model->progress()->currentFile == file;
        }));
    }

    void pressEscape() {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        // The key goes to the top bar, not to the operation bar or its button, so Escape has to
        // work when the event starts elsewhere in the window.
        QCoreApplication::sendEvent(root().topBar(), &press);
        settle();
    }

    void releaseHeld() {
        // release() only queues the reply on the event loop. The model sees it while waitIdle()
        // spins that loop, so checks on the finished operation must come after both. With no
        // request held, release() throws.
        engine->release();
        waitIdle();
    }
};

TEST_F(BarsTest, TheOperationBarShowsTheRunningOperationAndItsProgress) {
    EXPECT_FALSE(bar().isVisible());
    startHeldOperation(QStringLiteral("复制到 U 盘"));
    ASSERT_TRUE(bar().isVisible());
    EXPECT_EQ(bar().statusLabel()->text(), text(QStringLiteral("复制到 U 盘")));
    EXPECT_EQ(bar().cancelButton()->text(), text(QStringLiteral("native.cancel")));
    EXPECT_TRUE(bar().cancelButton()->isEnabled());
    // No progress yet: an indeterminate bar and no count.
    EXPECT_EQ(bar().progressBar()->maximum(), 0);
    EXPECT_FALSE(bar().countLabel()->isVisible());
    EXPECT_FALSE(bar().currentFileLabel()->isVisible());

    const std::string longName =
        "Albums/The Very Long Name Of A Compilation Of Songs/Disc 2/17 A Song Whose Title Goes On And On.flac";
    publishProgress(3, 10, longName);
    EXPECT_EQ(bar().countLabel()->text(), QStringLiteral("3 / 10"));
    EXPECT_TRUE(bar().countLabel()->isVisible());
    EXPECT_EQ(bar().progressBar()->maximum(), 1000);
    // The bar counts in thousandths of the whole: 3 of 10 is a fraction of 0.3, which gives 300 of
    // 1000.
    EXPECT_EQ(bar().progressBar()->value(), 300);
    EXPECT_EQ(bar().currentFileLabel()->text(), QString::fromStdString(longName));

    // A long name keeps its start and its end, elided in the middle.
    bar().currentFileLabel()->resize(260, bar().currentFileLabel()->height());
    // displayedText() is what fits the label's width, while text() keeps the full name. Narrowing
    // the label to 260 pixels forces the two apart.
    const QString shown = bar().currentFileLabel()->displayedText();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Alb"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral(".flac"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();

    // More done than planned: a full bar, the raw count.
    publishProgress(12, 10, "extra.mp3");
    // 12 of 10 would be 1.2; the fraction is clamped to 1, so the bar stops at 1000 while the
    // count beside it is not clamped.
    EXPECT_EQ(bar().progressBar()->value(), 1000);
    EXPECT_EQ(bar().countLabel()->text(), QStringLiteral("12 / 10"));

    releaseHeld();
    EXPECT_FALSE(bar().isVisible());
}

TEST_F(BarsTest, AScanShowsABusyBarTheFilesReadSoFarAndTheFolder) {
    startHeldOperation(QStringLiteral("正在读取音乐…"));
    struct Case {
        long long read;
        const char* shown;
    };
    // The counts cover the plural for zero, the singular for one, the ordinary plural and the
    // thousands separator.
    for (const Case& c : {Case{0, "0 files read"}, Case{1, "1 file read"}, Case{2, "2 files read"},
                          Case{12345, "12,345 files read"}}) {
        // Each round has its own folder name, so the wait in publishProgress() cannot be satisfied
        // by the progress of the round before.
        const std::string folder = "/music/Album " + std::to_string(c.read);
        publishProgress(c.read, 0, folder, "scanning");
        EXPECT_EQ(bar().countLabel()->text(), QString::fromUtf8(c.shown));
        EXPECT_TRUE(bar().countLabel()->isVisible());
        EXPECT_EQ(bar().progressBar()->maximum(), 0) << "a scan knows no total";
        EXPECT_EQ(bar().currentFileLabel()->text(), QString::fromStdString(folder));
    }
    releaseHeld();
}

TEST_F(BarsTest, CancelAsksTheEngineOnceAndEscapeDoesTheSameUntilCancelIsDisabled) {
    for (const bool byEscape : {false, true}) {
        SCOPED_TRACE(byEscape ? "Escape" : "Cancel button");
        engine->clearLog();
        startHeldOperation();
        const std::string inFlight = engine->heldRequest().requestID;
        // clearLog() empties the requests but keeps the cancellations, so the second round already
        // finds the first round's entry and has to count from here.
        const std::size_t before = engine->cancellations().size();

        if (byEscape) {
            pressEscape();
        } else {
            bar().cancelButton()->click();
        }
        // The engine has only marked the held request as cancelled and has not answered yet. The
        // bar therefore stays up with the cancelling text and a disabled button until the reply
        // comes.
        EXPECT_TRUE(model->cancelRequested());
        ASSERT_EQ(engine->cancellations().size(), before + 1);
        EXPECT_EQ(engine->cancellations().back(), inFlight);
        EXPECT_EQ(bar().statusLabel()->text(), text(QStringLiteral("native.cancelling")));
        EXPECT_EQ(bar().cancelButton()->text(), text(QStringLiteral("native.cancel")));
        EXPECT_FALSE(bar().cancelButton()->isEnabled());

        // A second press does nothing once Cancel is disabled.
        pressEscape();
        EXPECT_EQ(engine->cancellations().size(), before + 1);

        releaseHeld();
        // Because the held request was marked, release() answers it with "operation:cancelled"
        // instead of a scripted outcome, and the model shows the text for that code.
        EXPECT_EQ(model->failure(), errorText("operation:cancelled"));
        EXPECT_FALSE(bar().isVisible());
    }
}

TEST_F(BarsTest, EscapeWhileIdleDoesNothing) {
    pressEscape();
    EXPECT_TRUE(engine->cancellations().empty());
    EXPECT_FALSE(model->cancelRequested());
}

// Covers the gap between the start of an operation and its first request, when Cancel can already
// be pressed but there is no request ID to give the engine.
class CancelBeforeFirstRequest : public BarsTest {
protected:
    QCoro::Task<> waitThenRequest() {
        // A promise, not a Qt signal with a private tag: awaiting such a signal binds a
        // reference to null inside Qt, which the undefined-behaviour checker rejects.
        co_await gate.future();
        co_await model->request<DriveList>("drives", EmptyArguments{});
    }
    // Keeps the operation waiting until the test calls finish(). A promise finishes only once,
    // which is enough because GoogleTest builds a new fixture for each test.
    QPromise<void> gate;
};

TEST_F(CancelBeforeFirstRequest, CallsNothingOnTheEngineAndTheOperationStopsAtItsFirstRequest) {
    // The test ends by expecting an empty request log, so whatever was recorded before this point
    // must go first.
    engine->clearLog();
    gate.start();
    // The lambda is not a coroutine itself; it returns the task of a member function, whose frame
    // holds the fixture pointer. A coroutine lambda would read its capture from the lambda object,
    // which would then have to outlive the wait.
    ASSERT_TRUE(model->startOperation(QStringLiteral("复制到 U 盘"),
                                      [this]() -> QCoro::Task<> { return waitThenRequest(); }));
    settle();
    ASSERT_TRUE(bar().isVisible());
    bar().cancelButton()->click();
    EXPECT_TRUE(model->cancelRequested());
    EXPECT_TRUE(engine->cancellations().empty());

    gate.finish();
    waitIdle();
    // The cancellation is noticed before the request goes out: "drives" never reaches the engine,
    // yet the operation still ends with the usual cancelled failure.
    EXPECT_TRUE(engine->requests().empty());
    EXPECT_EQ(model->failure(), errorText("operation:cancelled"));
}

// The two texts given to the model and what the bar must show for them. An empty `shown` means the
// bar stays hidden, and `warning` is then not checked.
struct MessageCase {
    const char* name;
    const char* message;
    const char* failure;
    const char* shown;
    bool warning;
};

// BarsTest already brings the GoogleTest base class, so only the parameter interface is added;
// TestWithParam would bring in that base a second time.
class MessageBarTest : public BarsTest, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(MessageBarTest, ShowsTheMessageThenTheFailureAndTheIconFollowsTheFailure) {
    const MessageCase& c = GetParam();
    model->setMessage(QString::fromUtf8(c.message));
    model->setFailure(QString::fromUtf8(c.failure));
    settle();
    const bool shown = *c.shown != '\0';
    EXPECT_EQ(messages().isVisible(), shown);
    EXPECT_EQ(ui::messageBarText(model->message(), model->failure()), QString::fromUtf8(c.shown));
    if (!shown) return;
    EXPECT_EQ(messages().textLabel()->text(), QString::fromUtf8(c.shown));
    EXPECT_EQ(messages().showsWarning(), c.warning);
    EXPECT_TRUE(messages().textLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(messages().closeButton()->accessibleName(), text(QStringLiteral("关闭提示")));

    // Closing must clear both texts in the model, not just hide the bar, or the old text would
    // come back with the next update.
    messages().closeButton()->click();
    settle();
    EXPECT_TRUE(model->message().isEmpty());
    EXPECT_TRUE(model->failure().isEmpty());
    EXPECT_FALSE(messages().isVisible());
}

// The function at the end names each case after its `name` field, so names must be unique and made
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Texts, MessageBarTest,
    ::testing::Values(MessageCase{"none", "", "", "", false},
                      MessageCase{"messageOnly", "12 tracks copied and verified", "", "12 tracks copied and verified", false},
                      MessageCase{"failureOnly", "", "The USB drive is full.", "The USB drive is full.", true},
                      MessageCase{"both", "Saved.", "Not verified.", "Saved.\nNot verified.", true},
                      // Texts are shown as they are, never as markup.
                      MessageCase{"markup", "<b>a</b> & <i>b</i>", "", "<b>a</b> & <i>b</i>", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BarsTest, ALongTextScrollsInsideABarThatStopsGrowing) {
    QStringList lines;
    for (int i = 1; i <= 30; ++i) lines << QStringLiteral("Warning line %1 about a file that could not be read.").arg(i);
    model->setFailure(lines.join(QLatin1Char('\n')));
    settle();
    ASSERT_TRUE(messages().isVisible());
    EXPECT_LE(messages().scrollArea()->height(), ui::MessageBar::maximumTextHeight);
    // The label keeps its full height for all 30 lines and the viewport shows a part of it, so the
    // text is scrolled and not squeezed.
    EXPECT_GT(messages().textLabel()->height(), messages().scrollArea()->viewport()->height());
    EXPECT_TRUE(messages().scrollArea()->verticalScrollBar()->isVisible());

    // The bar must also shrink again when a short text replaces a long one.
    model->setFailure(QStringLiteral("One line."));
    settle();
    EXPECT_LT(messages().scrollArea()->height(), ui::MessageBar::maximumTextHeight);
}

// A one-line message once sat in a bar about 90 pixels tall, and a two-line Thai
// refusal showed in one line with a scroll arrow: the text was measured at the
// width the bar had before the layout placed it. It now follows its text, with no
// scroll bar while it fits, whatever the window's width was while it was hidden.
TEST_F(BarsTest, TheTextAreaIsAsTallAsItsTextAndNeverHidesPartOfIt) {
    model->language().setCode(QStringLiteral("th"));
    // text() answers in the current language, so the refusal is looked up after the switch to
    // Thai.
    const QString refusal = text(QStringLiteral("native.usbTargetRequired"));
    // The order matters, since each case starts from the window width and text the one before left
    // behind: the third narrows the window from 1400 to 700 and the fourth widens it back.
    const struct {
        const char* what;
        int windowWidth;
        QString text;
    } cases[] = {
        // The first text the bar ever shows.
        {"one long line", 1400, QStringLiteral("The file listing does not tell the order in which your player plays.")},
        {"three lines", 1400, QStringLiteral("First line.\nSecond line.\nThird line.")},
        {"Thai refusal, window narrowed while hidden", 700, refusal},
        {"Thai refusal, window widened while hidden", 1400, refusal},
        {"one line after several", 1400, QStringLiteral("Done.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each text arrives while the bar is hidden, as after an operation starts.
        model->setFailure(QString());
        settle();
        ASSERT_FALSE(messages().isVisible());
        // The resize comes while the bar is hidden and before the new text is set, so a height
        // measured at the earlier width would be wrong for this one.
        window->resize(c.windowWidth, 800);
        settle();
        model->setFailure(c.text);
        settle();
        ASSERT_TRUE(messages().isVisible());
        QScrollArea& scroll = *messages().scrollArea();
        const QFontMetrics metrics(messages().textLabel()->font());
        // The height the text needs when wrapped at the scroll area's present width. The 10000 is
        // just a limit far above any of these texts, so it does not cut the measurement short.
        const QRect needed = metrics.boundingRect(QRect(0, 0, scroll.width(), 10000), Qt::TextWordWrap, c.text);
        EXPECT_FALSE(scroll.verticalScrollBar()->isVisible());
        EXPECT_GE(scroll.viewport()->height(), needed.height());
        EXPECT_GE(messages().textLabel()->height(), needed.height());
        // No taller than the text and a line's worth of margins.
        EXPECT_LT(scroll.height(), needed.height() + metrics.lineSpacing());
    }
}

// A failure on screen once stayed in the old language after the language was switched.
TEST_F(BarsTest, TheModelsFailureOnScreenFollowsTheLanguage) {
    model->reviewCopy(); // nothing selected
    settle();
    // Looked up before the switch, because the same key gives another text afterwards.
    const QString english = text(QStringLiteral("native.selectionRequired"));
    ASSERT_EQ(messages().textLabel()->text(), english);
    model->language().setCode(QStringLiteral("fr"));
    settle();
    EXPECT_EQ(messages().textLabel()->text(), text(QStringLiteral("native.selectionRequired")));
    // Guards the check above: if both languages gave the same text, it would pass without anything
    // having changed.
    EXPECT_NE(messages().textLabel()->text(), english);
}

TEST_F(BarsTest, StartingAnOperationClearsBothTextsAndHidesTheMessageBar) {
    model->setMessage(QStringLiteral("old"));
    model->setFailure(QStringLiteral("older"));
    settle();
    ASSERT_TRUE(messages().isVisible());
    startHeldOperation();
    // Either text alone keeps the bar visible, so a hidden bar means that both were cleared.
    EXPECT_FALSE(messages().isVisible());
    EXPECT_TRUE(bar().isVisible());
    releaseHeld();
}

} // namespace
