#pragma once

// The whole content of the window: the sidebar, a divider and the main column with
// the top bar (sidebar toggle, back button, page title), the current page, and at
// its foot the operation bar while busy and the message bar while there is a text.
// Navigation is nothing but writing AppModel::page(); the tables below map a page
// to its highlighted row (sidebar.hpp), its back target and its view. Each page sits
// in an area that scrolls where the page needs more room than the window gives it,
// so the bars at the foot always stay in the window.

#include "app/model/app_types.hpp"
#include "app/ui/page_factory.hpp"

#include <QHash>
#include <QPointer>
#include <QSize>
#include <QWidget>

#include <optional>

class QScrollArea;
class QStackedWidget;
class QToolButton;

namespace usbmelodrift {
class AppModel;
}

namespace usbmelodrift::ui {

class LineLimitedLabel;
class MessageBar;
class OperationBar;
class Sidebar;

// The page the back button opens, or none (no back button).
std::optional<AppPage> backTarget(AppPage page);

class TopBar : public QWidget {
    Q_OBJECT
public:
    explicit TopBar(AppModel& model, QWidget* parent = nullptr);

    void setSidebarExpanded(bool expanded);
    void refresh();

    QToolButton* sidebarToggle() const { return toggle_; }
    QToolButton* backButton() const { return back_; }
    LineLimitedLabel* titleLabel() const { return title_; }

signals:
    void sidebarToggled();

private:
    AppModel& model_;
    bool sidebarExpanded_ = true;
    QToolButton* toggle_;
    QToolButton* back_;
    LineLimitedLabel* title_;
};

class RootView : public QWidget {
    Q_OBJECT
public:
    explicit RootView(AppModel& model, QWidget* parent = nullptr);

    bool isSidebarExpanded() const;
    void setSidebarExpanded(bool expanded);

    Sidebar* sidebar() const { return sidebar_; }
    TopBar* topBar() const { return topBar_; }
    OperationBar* operationBar() const { return operationBar_; }
    MessageBar* messageBar() const { return messageBar_; }
    QStackedWidget* pages() const { return pages_; }
    // The view shown now (made on first use).
    QWidget* currentPageView() const;

    // Where the keyboard goes when the control that had it disappears or is disabled
    // (a page change, a refusal, a rebuilt page, an operation starting or ending): the
    // control that lost it when it is back, else Cancel while an operation runs, else
    // the page's first control, else the page's sidebar row; never on to a control the
    // user did not choose, such as the language picker.
    QWidget* sensibleFocus() const;

    // The window's answer when Qt would hand the keyboard on along the Tab chain
    // because `lost`, which has it, is being hidden or disabled: the keyboard goes to
    // sensibleFocus() instead, and back to `lost` once it can take it again. From the
    // message bar, closing, it goes back where it was before it came into the bar,
    // and the page stays where it is.
    void keyboardLost(QWidget* lost);
    // The control Tab (next) or Shift+Tab leads to from `from`, in the order the
    // window is read: the sidebar's rows and language choice, the top bar, the page,
    // the operation bar, the message bar, and round again. Controls a page makes
    // later (a rebuilt document, a result) keep their place inside the page. None
    // when `from` is outside these parts.
    QWidget* tabNeighbour(QWidget* from, bool next) const;
    // The window became active: a keyboard that was lost meanwhile (the window's
    // control hidden, disabled or gone) goes to sensibleFocus(), never to the first
    // control of the Tab chain.
    void windowActivated();

protected:
    // Watches the keyboard arriving anywhere in the window (see reveal()), and the
    // page's views resized (see viewLost()).
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showCurrentPage();
    void updateBars();
    void focusChanged(QWidget* old, QWidget* now);
    void scheduleSettle();
    void settleFocus();
    void place(QWidget* target);
    // Puts the keyboard on `target` and leaves the page where it is.
    void placeQuietly(QWidget* target);
    QWidget* afterMessageBar() const;
    void viewLost(QScrollArea* area, QSize before);
    // Scrolls `widget` into view once the page is laid out (see reveal()).
    void scheduleReveal(QWidget* widget);
    void reveal();

    AppModel& model_;
    Sidebar* sidebar_;
    TopBar* topBar_;
    QStackedWidget* pages_;
    OperationBar* operationBar_;
    MessageBar* messageBar_;
    // Each page view and the scroll area that holds it in the stack.
    QHash<int, QWidget*> views_;
    QHash<int, QWidget*> holders_;
    // The control that lost the keyboard because it vanished or was disabled, and the
    // one this view gave it to in its place (until the user moves it).
    QPointer<QWidget> lostFocus_;
    QPointer<QWidget> placed_;
    bool settling_ = false;  // a settling is due
    int settleRounds_ = 0;   // settlings in a row that waited for a control to show
    bool placing_ = false;   // this view is moving the keyboard itself
    // The control that took the keyboard and is to be scrolled into view.
    QPointer<QWidget> revealing_;
    // The control that had the keyboard before it came into the message bar.
    QPointer<QWidget> beforeMessageBar_;
    bool quiet_ = false;  // placing the keyboard without scrolling to it
};

}  // namespace usbmelodrift::ui
