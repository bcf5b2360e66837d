#pragma once

// The sidebar: the product title, one row for each of five pages, and the language
// choice at its foot (a picker when expanded, a globe menu when collapsed). 210
// pixels wide when expanded, 58 when collapsed. Where the window is too short for
// every row (large fonts, a small screen) the title and the rows scroll; the foot
// always stays in view. The arrow keys move among the rows and never leave them.

#include "app/model/app_types.hpp"

#include <QAbstractButton>
#include <QList>
#include <QWidget>

class QActionGroup;
class QComboBox;
class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace usbmelodrift {
class AppModel;
}

namespace usbmelodrift::ui {

class LineLimitedLabel;

// The pages with a row of their own, in order.
const QList<AppPage>& sidebarPages();
// The row highlighted for a page.
AppPage sidebarSelection(AppPage page);
// The symbol of a page's row.
QString pageIconName(AppPage page);

// One row: the page's icon and, when expanded, its whole title in as many lines as
// it needs.
class SidebarRow : public QAbstractButton {
    Q_OBJECT
public:
    SidebarRow(AppPage page, QWidget* parent = nullptr);

    AppPage page() const { return page_; }
    void setTitle(const QString& title);
    void setExpanded(bool expanded);
    void setHighlighted(bool highlighted);
    bool isHighlighted() const { return highlighted_; }
    LineLimitedLabel* titleLabel() const { return title_; }

signals:
    // An arrow key asks for the row before (-1) or after (+1) this one.
    void stepRequested(int step);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void updateColors();

    AppPage page_;
    QLabel* icon_;
    LineLimitedLabel* title_;
    bool expanded_ = true;
    bool highlighted_ = false;
};

class Sidebar : public QWidget {
    Q_OBJECT
public:
    static constexpr int expandedWidth = 210;
    static constexpr int collapsedWidth = 58;

    explicit Sidebar(AppModel& model, QWidget* parent = nullptr);

    bool isExpanded() const { return expanded_; }
    void setExpanded(bool expanded);
    void retranslate();

    SidebarRow* row(AppPage page) const;
    QLabel* titleLabel() const { return title_; }
    QComboBox* languagePicker() const { return picker_; }
    QToolButton* languageMenuButton() const { return globe_; }

private:
    void updateHighlight();
    void step(SidebarRow* from, int step);
    void chooseLanguage(const QString& code);
    void syncPicker();

    AppModel& model_;
    bool expanded_ = true;
    QLabel* title_;
    QWidget* titleHeader_ = nullptr;
    QWidget* collapsedHeader_;
    QScrollArea* rowsScroll_;
    QList<SidebarRow*> rows_;
    QWidget* pickerFoot_;
    QComboBox* picker_;
    QWidget* globeFoot_;
    QToolButton* globe_;
    QActionGroup* globeChoices_;
    QVBoxLayout* rowsLayout_;
};

}  // namespace usbmelodrift::ui
