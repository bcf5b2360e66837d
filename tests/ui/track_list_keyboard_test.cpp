// The track list in the window, by keyboard: ending an edit of a row's position field
// leaves the keyboard on the list, on the row of the edited track, with that row in
// view wherever the track went.

#include <QLineEdit>
#include <QTableView>
#include <QtTest/QTest>

#include "app/ui/library_page.hpp"
#include "app/ui/track_table_model.hpp"
#include "support_qt/widget_input.hpp"
#include "ui/shell_fixture.hpp"

using namespace usbmelodrift;
using namespace usbmelodrift::testsupport;
using usbmelodrift::ui::TrackTableModel;

namespace {

class TrackListKeyboardTest : public ShellTest {
protected:
    void SetUp() override {
        showWindow();
        ASSERT_TRUE(activate(window.get()));
        std::vector<std::string> names;
        for (int i = 0; i < trackCount; ++i) names.push_back("track " + std::to_string(10000 + i) + ".mp3");
        loadLibrary(makeTracks(names));
        model->setPage(AppPage::library);
        settle();
        page = qobject_cast<ui::LibraryPage*>(root().currentPageView());
        ASSERT_NE(page, nullptr);
    }

    QTableView& view() { return *page->trackView(); }

    // The open position field (a closed one may wait hidden for its deletion).
    QLineEdit* openEditor() {
        for (auto* editor : view().findChildren<QLineEdit*>(QStringLiteral("positionEditor")))
            if (editor->isVisible()) return editor;
        return nullptr;
    }

    std::string currentId() {
        return view().currentIndex().data(TrackTableModel::TrackIdRole).toString().toStdString();
    }

    bool currentRowInView() {
        return view().viewport()->rect().intersects(view().visualRect(view().currentIndex()));
    }

    // F2 on the current row, the field's text replaced by `typed`, then `end`, all as
    // key presses on the widget with the keyboard.
    void editPosition(const QString& typed, Qt::Key end) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F2);
        QLineEdit* editor = openEditor();
        ASSERT_NE(editor, nullptr);
        ASSERT_EQ(QApplication::focusWidget(), editor);
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(editor, typed);
        QTest::keyClick(editor, end);
        settle();
    }

    static constexpr int trackCount = 3000;
    ui::LibraryPage* page = nullptr;
};

// Regression: ending the field's edit sent the keyboard to the page's first control
// (the Choose USB button), and a track moved far by its field left the view.
TEST_F(TrackListKeyboardTest, EndingAPositionEditKeepsTheKeyboardOnTheTracksRowInView) {
    const QRect title = view().visualRect(page->trackModel()->index(0, TrackTableModel::TitleColumn));
    sendClick(view().viewport(), title.center());
    settle();
    ASSERT_EQ(QApplication::focusWidget(), &view());
    struct Case {
        const char* typed;
        Qt::Key end;
        int landsAt; // the edited track's 0-based place afterwards
    };
    const Case cases[] = {
        {"2500", Qt::Key_Escape, 0}, {"2500", Qt::Key_Tab, 0}, {"x", Qt::Key_Return, 0},
        {"2500", Qt::Key_Return, 2499}, {"2999", Qt::Key_Enter, 2998}, {"1", Qt::Key_Return, 0},
    };
    const std::string edited = "id-track 10000.mp3";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + " " + std::to_string(c.end));
        editPosition(QString::fromUtf8(c.typed), c.end);
        EXPECT_EQ(model->tracks()[static_cast<std::size_t>(c.landsAt)].id, edited);
        EXPECT_EQ(QApplication::focusWidget(), &view());
        EXPECT_EQ(view().currentIndex().row(), c.landsAt);
        EXPECT_EQ(currentId(), edited);
        EXPECT_TRUE(currentRowInView());
    }

    // The keys go on working in the list: Down moves to the next row, whose field F2 opens.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), &view());
    EXPECT_EQ(view().currentIndex().row(), 1);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F2);
    QLineEdit* editor = openEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), editor);
    EXPECT_EQ(editor->text(), "2");
}

} // namespace
