#pragma once

// The page switch's views. Pages that share a view (the four about pages, the four
// review screens) map to one view, which reads AppModel::page() itself; each view
// is made once, when its page is first shown, and kept for the run.
//
// To plug a page in, make its widget in createPageView() in page_factory.cpp (one
// line per view); until then the page shows a placeholder with its title.

#include "app/model/app_types.hpp"

class QWidget;

namespace usbmelodrift {
class AppModel;
}

namespace usbmelodrift::ui {

enum class PageView {
    library,  // library
    copy,     // copy
    diagnose, // diagnose
    history,  // history
    help,     // help
    about,    // about, terms, privacy, notices
    review,   // reviewMaintenance, reviewRestore, reviewCopy, reviewDiagnostic
};

PageView pageViewFor(AppPage page);

// The widget of a view, created with the one model.
QWidget* createPageView(PageView view, AppModel& model, QWidget* parent);

// A stand-in that shows the current page's title.
QWidget* createPlaceholderPage(AppModel& model, QWidget* parent);

}  // namespace usbmelodrift::ui
