#pragma once

// The four review screens shown before anything is written to a USB drive: the
// renaming of a folder in place, the undo of its newest renaming, the copy of the
// selection and the writing of the four test tones. Each shows what the model
// prepared and has one confirm button; without prepared data it says so instead.
//
// The renaming and copy lists are table views over small list models, so plans
// and previews of thousands of files open at once: only visible rows are drawn.

#include <vector>

#include <QAbstractTableModel>
#include <QString>
#include <QTableView>
#include <QWidget>

#include "app/model/app_types.hpp"

class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace usbmelodrift {
class AppModel;
}

namespace usbmelodrift::ui {

// Rows of "from → to", optionally numbered from 1: the renaming plan's entries or
// the copy preview's source paths and output names.
class PathPairModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Number, From, Arrow, To };

    struct Row {
        QString from;
        QString to;
    };

    explicit PathPairModel(bool numbered, QObject* parent = nullptr);

    void setRows(std::vector<Row> rows);
    void setHeaders(const QString& from, const QString& to);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    bool numbered;
    std::vector<Row> rows;
    QString fromHeader;
    QString toHeader;
};

// A table of path pairs whose selected rows copy as text (tab between the columns).
class PathPairView : public QTableView {
    Q_OBJECT
public:
    PathPairView(PathPairModel* model, bool numbered, QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

class ReviewPage : public QWidget {
    Q_OBJECT
public:
    explicit ReviewPage(AppModel& model, QWidget* parent = nullptr);

    // The line naming test file n (1 to 4): the tones keep their own names,
    // "%02d-tone.mp3", in a new folder or in the target itself alike.
    static QString testFileName(int n, const DiagnosticArguments& arguments);

    // The confirm of the copy and of the test-file screen.
    void startCopy();
    void startDiagnostic();

    // The screen's confirm button, or null when the screen has no data.
    QPushButton* confirmButton() const { return confirm; }

private:
    static bool isReviewPage(AppPage page);
    void dataChanged();
    void rebuild();
    void updateEnabling();
    void buildMaintenance(QVBoxLayout* layout);
    void buildRestore(QVBoxLayout* layout);
    void buildCopy(QVBoxLayout* layout);
    void buildDiagnostic(QVBoxLayout* layout);
    void buildStale(QVBoxLayout* layout);

    AppModel& model;
    QScrollArea* scroll = nullptr;
    QWidget* content = nullptr;
    QPushButton* confirm = nullptr;
};

} // namespace usbmelodrift::ui
