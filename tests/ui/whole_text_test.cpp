// Every line of the window shows its characters whole: marks above capitals
// (Vietnamese "Ảnh", "Ổ", French "Été"), Thai marks and the underscores of the
// program's numbered names, at any font size; and the busy bar never looks full.

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>

#include <gtest/gtest.h>

#include "app/ui/track_row_delegate.hpp"
#include "app/ui/track_table_model.hpp"
#include "app/ui/ui_style.hpp"
#include "app/ui/widgets.hpp"

using namespace usbmelodrift;

namespace {

const QString tallText = QString::fromUtf8("\xe1\xba\xa2nh \xe1\xba\xbe \xe1\xbb\x96 \xc3\x89t\xc3\xa9 000015_x_y");

// Whether `image` has a pixel other than `background` on row `y`.
bool inkOnRow(const QImage& image, int y, QRgb background) {
    for (int x = 0; x < image.width(); ++x) {
        if (image.pixel(x, y) != background) return true;
    }
    return false;
}

QImage paintedTitle(const ui::TrackRowDelegate& delegate, const QModelIndex& index, const QFont& base,
                    const QRect& cell, const QRegion* clip) {
    QImage image(cell.size() + QSize(0, 0), QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    if (clip) painter.setClipRegion(*clip);
    QStyleOptionViewItem option;
    option.rect = cell;
    option.font = base;
    option.fontMetrics = QFontMetrics(base);
    option.palette = QApplication::palette();
    option.palette.setColor(QPalette::Text, Qt::black);
    delegate.paint(&painter, option, index);
    painter.end();
    return image;
}

struct FontCase {
    const char* name;
    qreal points;  // 0: the pixel size below
    int pixels;
};

class WholeLinesTest : public ::testing::TestWithParam<FontCase> {
protected:
    QFont base() const {
        QFont font = QApplication::font();
        if (GetParam().points > 0) {
            font.setPointSizeF(GetParam().points);
        } else {
            font.setPixelSize(GetParam().pixels);
        }
        return font;
    }
};

// Regression: the artist and album line and the path line were cut to the font's
// height, which clipped marks above capitals and the underscores of numbered names.
TEST_P(WholeLinesTest, EachLineOfATrackRowHoldsItsTextWhole) {
    QStandardItemModel items(1, ui::TrackTableModel::DurationColumn + 1);
    const QModelIndex index = items.index(0, ui::TrackTableModel::TitleColumn);
    items.setData(index, tallText, Qt::DisplayRole);
    items.setData(index, tallText, ui::TrackTableModel::ArtistAlbumRole);
    items.setData(index, QStringLiteral("Disc/") + tallText + QStringLiteral(".mp3"),
                  ui::TrackTableModel::RelativePathRole);

    ui::TrackRowDelegate delegate;
    ASSERT_TRUE(delegate.details());
    const QFont font = base();
    const QRect cell(0, 0, 2000, delegate.rowHeight(font));
    const QList<ui::TrackRowDelegate::TitleLine> lines = delegate.titleLines(cell, font);
    ASSERT_EQ(lines.size(), 3);
    QRegion held;
    int previousBottom = cell.top() - 1;
    for (const ui::TrackRowDelegate::TitleLine& line : lines) {
        const QFontMetrics metrics(line.font);
        EXPECT_GE(line.baseline - line.rect.top(), metrics.ascent());
        EXPECT_GE(line.rect.bottom() + 1 - line.baseline, metrics.descent());
        // The ink of the text itself, marks and underscores included.
        const QRect ink = metrics.boundingRect(tallText).translated(line.rect.left(), line.baseline);
        EXPECT_TRUE(line.rect.contains(ink)) << "line at " << line.rect.top() << ", ink " << ink.top() << " to "
                                            << ink.bottom() << ", line to " << line.rect.bottom();
        EXPECT_GT(line.rect.top(), previousBottom) << "lines overlap";
        EXPECT_TRUE(cell.contains(line.rect));
        previousBottom = line.rect.bottom();
        held += line.rect;
    }
    // Painted as a whole and kept to its lines, the row looks the same: nothing lies
    // outside them, so nothing is cut at their edges.
    const QImage whole = paintedTitle(delegate, index, font, cell, nullptr);
    const QImage kept = paintedTitle(delegate, index, font, cell, &held);
    EXPECT_TRUE(whole == kept);
    EXPECT_NE(whole, QImage(whole.size(), whole.format()));
}

// Regression: the operation bar's file line was one font height tall, which cut the
// underscores of "000015_QLX_Río Claro.mp3".
TEST_P(WholeLinesTest, TheElidedFileLineDrawsNoInkAtItsEdges) {
    ui::ElidedLabel label;
    label.setFont(base());
    label.setText(QString::fromUtf8("000015_QLX_R\xc3\xado Claro \xe1\xbb\x94.mp3"));
    label.resize(label.sizeHint());
    QPalette palette = label.palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::black);
    label.setPalette(palette);
    label.setAutoFillBackground(true);
    const QImage image = label.grab().toImage();
    const QRgb background = image.pixel(image.width() - 1, 0);
    EXPECT_FALSE(inkOnRow(image, 0, background));
    EXPECT_FALSE(inkOnRow(image, image.height() - 1, background));
    EXPECT_GE(label.sizeHint().height(), QFontMetrics(base()).boundingRect(label.text()).height());
}

// Regression: a title's first line was cut at the label's top ("Ổ" read "Ô").
TEST_P(WholeLinesTest, ATextLineKeepsRoomForMarksAboveItsFirstLineAndBelowItsLast) {
    for (const ui::TextStyle style : {ui::TextStyle::LargeTitle, ui::TextStyle::Title2, ui::TextStyle::Caption}) {
        QWidget holder;
        holder.setFont(base());
        QLabel* label = ui::textLine(QString::fromUtf8("\xe1\xbb\x94 \xe1\xba\xa2 \xe0\xb8\x9b\xe0\xb8\xb1\xe0\xb9\x89 g_y"),
                                     &holder, style);
        QPalette palette = label->palette();
        palette.setColor(QPalette::Window, Qt::white);
        palette.setColor(QPalette::WindowText, Qt::black);
        label->setPalette(palette);
        label->setAutoFillBackground(true);
        label->resize(label->sizeHint());
        const QImage image = label->grab().toImage();
        const QRgb background = qRgb(255, 255, 255);
        EXPECT_FALSE(inkOnRow(image, 0, background)) << static_cast<int>(style);
        EXPECT_FALSE(inkOnRow(image, image.height() - 1, background)) << static_cast<int>(style);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, WholeLinesTest,
                         ::testing::Values(FontCase{"small", 8, 0}, FontCase{"usual", 10, 0}, FontCase{"large", 15, 0},
                                           FontCase{"pixels", 0, 23}),
                         [](const auto& info) { return std::string(info.param.name); });

// Regression: the busy bar was drawn full, as if the copy were done before it began.
TEST(ActivityBar, TheBusyBarIsAShortBlockThatStaysInsideItsGroove) {
    const QRect groove(0, 0, 400, 8);
    for (const qreal phase : {0.0, 0.2, 0.5, 0.8, 1.0, 3.7}) {
        const QRect block = ui::ActivityBar::busyBlock(groove, phase);
        EXPECT_TRUE(groove.contains(block)) << phase;
        EXPECT_LE(block.width(), groove.width() / 3) << phase;
    }
    EXPECT_EQ(ui::ActivityBar::busyBlock(groove, 0).left(), groove.left());
    EXPECT_EQ(ui::ActivityBar::busyBlock(groove, 0.5).right(), groove.right());

    ui::ActivityBar bar;
    bar.setTextVisible(false);
    bar.setRange(0, 0);
    bar.resize(400, 8);
    ASSERT_TRUE(bar.isBusy());
    const QImage image = bar.grab().toImage();
    const QColor highlight = bar.palette().color(QPalette::Highlight);
    int filled = 0;
    for (int x = 0; x < image.width(); ++x) {
        if (QColor(image.pixel(x, image.height() / 2)) == highlight) ++filled;
    }
    EXPECT_GT(filled, 0);
    EXPECT_LT(filled, image.width() / 2);
}

// Regression: the desktop style left about five pixels beside a button's text, so a
// long Vietnamese, Thai or Japanese label filled its button up to the frame.
TEST(WindowStyle, AButtonKeepsRoomBesideItsTextInEveryScript) {
    ui::useWindowStyle();
    for (const char* label : {"\xc4\x90\xe1\xbb\x8d\x63 nh\xe1\xba\xa1\x63 tr\xc3\xaan m\xc3\xa1y",
                              "\xe0\xb9\x80\xe0\xb8\xa5\xe0\xb8\xb7\xe0\xb8\xad\xe0\xb8\x81\xe0\xb9\x82"
                              "\xe0\xb8\x9f\xe0\xb8\xa5\xe0\xb9\x80\xe0\xb8\x94\xe0\xb8\xad\xe0\xb8\xa3\xe0\xb9\x8c"
                              "\xe0\xb9\x80\xe0\xb8\x9e\xe0\xb8\xa5\xe0\xb8\x87",
                              "\xe3\x83\x95\xe3\x82\xa9\xe3\x83\xab\xe3\x83\x80\xe3\x82\x92\xe9\x81\xb8\xe6\x8a\x9e"
                              "\xe3\x81\x97\xe3\x81\xa6\xe8\xaa\xad\xe3\x81\xbf\xe8\xbe\xbc\xe3\x82\x80",
                              "Choose a music folder on this computer"}) {
        QPushButton button(QString::fromUtf8(label));
        const int text = button.fontMetrics().horizontalAdvance(button.text());
        EXPECT_GE(button.sizeHint().width() - text, 2 * ui::sideRoom(button.font())) << label;
    }
}

}  // namespace
