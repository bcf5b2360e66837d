#pragma once

// The whole content of the window: the sidebar, a divider and the main column with
// the top bar (sidebar toggle, back button, page title), the current page, and at
// its foot the operation bar while busy and the message bar while there is a text.
// Navigation is nothing but writing AppModel::page(); the tables below map a page
// to its highlighted row (sidebar.hpp), its back target and its view.

#include "app/model/app_types.hpp"
#include "app/ui/page_factory.hpp"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <optional>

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
    // the page's first control; never on to a control the user did not choose, such
    // as the language picker.
    QWidget* sensibleFocus() const;

private:
    void showCurrentPage();
    void updateBars();
    void focusChanged(QWidget* old, QWidget* now);
    void settleFocus(bool retried);

    AppModel& model_;
    Sidebar* sidebar_;
    TopBar* topBar_;
    QStackedWidget* pages_;
    OperationBar* operationBar_;
    MessageBar* messageBar_;
    QHash<int, QWidget*> views_;
    // The last control of this view seen with the keyboard, the one the keyboard
    // last left, and the one that lost it because it vanished or was disabled.
    QPointer<QWidget> focusSeen_;
    QPointer<QWidget> movedFrom_;
    QPointer<QWidget> lostFocus_;
    bool settling_ = false;  // a settling is due
    bool placing_ = false;   // this view is moving the keyboard itself
};

}  // namespace usbmelodrift::ui
