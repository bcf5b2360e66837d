// The sidebar's page titles in the languages with the longest ones: each row is as
// tall as its whole title, at the window's narrowest size, with the desktop's font
// and a larger one, and after the sidebar was collapsed and opened again.

#include <QApplication>
#include <QFontMetrics>
#include <QMainWindow>

#include "app/ui/widgets.hpp"
#include "ui/shell_fixture.hpp"

using namespace usbmelodrift;
using namespace usbmelodrift::testsupport;

namespace {

struct TitleCase {
    const char* code;
    double fontScale;
};

class SidebarTitles : public ShellTest, public ::testing::WithParamInterface<TitleCase> {
protected:
    void TearDown() override { QApplication::setFont(desktopFont_); }

    const QFont desktopFont_ = QApplication::font();
};

// Titles were cut after about one and a half lines ("Test de l'ordre de …"): the
// row's height was capped at its one-line size hint.
TEST_P(SidebarTitles, EveryRowShowsItsWholeTitle) {
    const TitleCase& c = GetParam();
    QFont font = QApplication::font();
    font.setPointSizeF(font.pointSizeF() * c.fontScale);
    QApplication::setFont(font);
    showWindow();
    model->language().setCode(QString::fromUtf8(c.code));
    window->resize(1, 1); // the narrowest the window allows
    settle();
    ui::Sidebar& sidebar = *root().sidebar();

    for (const bool expanded : {false, true}) {
        root().setSidebarExpanded(expanded);
        settle();
        int widest = 0;
        for (AppPage page : ui::sidebarPages()) {
            ui::SidebarRow& row = *sidebar.row(page);
            SCOPED_TRACE(text(appPageTitleKey(page)).toStdString());
            EXPECT_TRUE(row.isVisible());
            EXPECT_TRUE(sidebar.rect().contains(row.geometry()));
            EXPECT_EQ(row.toolTip(), text(appPageTitleKey(page)));
            if (!expanded) {
                EXPECT_FALSE(row.titleLabel()->isVisible());
                continue;
            }
            ui::LineLimitedLabel& title = *row.titleLabel();
            ASSERT_TRUE(title.isVisible());
            bool cut = true;
            const QStringList lines = title.linesAt(title.width(), cut);
            EXPECT_FALSE(cut) << lines.join(QLatin1Char('|')).toStdString();
            const QRect needed = QFontMetrics(title.font()).boundingRect(
                QRect(0, 0, title.width(), 10000), Qt::TextWordWrap, title.text());
            EXPECT_GE(title.height(), needed.height());
            EXPECT_GE(title.height(), int(lines.size()) * title.fontMetrics().lineSpacing());
            EXPECT_TRUE(row.rect().contains(title.geometry()));
            widest = std::max(widest, int(lines.size()));
        }
        // The larger font needs three lines or more somewhere: no fixed line limit.
        if (expanded && c.fontScale > 1.5) {
            EXPECT_GE(widest, 3);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, SidebarTitles,
                         ::testing::Values(TitleCase{"fr", 1.0}, TitleCase{"es", 1.0}, TitleCase{"vi", 1.0},
                                           TitleCase{"fr", 1.8}, TitleCase{"vi", 1.8}),
                         [](const auto& info) {
                             return std::string(info.param.code) + (info.param.fontScale > 1.0 ? "_large" : "");
                         });

} // namespace
