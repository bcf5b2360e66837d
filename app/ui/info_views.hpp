#pragma once

// The read-only pages: help, and about with its three documents (terms, privacy and
// the open-source notices). The legal documents are decoded strictly from the
// resource "LegalDocuments.json"; the notices are read from "ThirdPartyNotices.txt"
// on a worker thread, once per visit of the about pages.

#include <functional>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "app/model/app_types.hpp"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace usbmelodrift {
class AppModel;
class AppLanguage;
}

namespace usbmelodrift::ui {

struct LegalSection {
    QString id;
    QString title;
    QString body;
    friend bool operator==(const LegalSection&, const LegalSection&) = default;
};

struct LegalDocument {
    QString title;
    QList<LegalSection> sections;
    friend bool operator==(const LegalDocument&, const LegalDocument&) = default;
};

// The whole documents file: one JSON object whose every member is a document
// ({"title", "sections": [{"id", "title", "body"}]}, every key required, other keys
// ignored). Absent when any part lacks that form, so one broken member fails all.
std::optional<QHash<QString, LegalDocument>> decodeLegalDocuments(const QByteArray& bytes);

// The document a page shows ("terms" for the terms page, else "privacy") from the
// file in `resourceFolder`; absent when the file is missing, unreadable or broken.
std::optional<LegalDocument> loadLegalDocument(const QString& resourceFolder, AppPage page);

// Every "{email}" of a section body replaced by the address.
QString withContactAddress(const QString& body, const QString& email);

// The configured contact address of the about page and the documents.
QString configuredContactAddress();

// The version shown on the about page: the build's version, "0.1.0" without one.
QString applicationVersion(const QString& buildVersion);

// Where a copied text goes. The about page's copy button writes through it, so tests
// can watch it without touching the desktop's clipboard.
class TextClipboard {
public:
    virtual ~TextClipboard() = default;
    // Clears the clipboard, then puts `text` on it as plain text.
    virtual void putText(const QString& text) = 0;
};

// The desktop's clipboard.
class SystemClipboard final : public TextClipboard {
public:
    void putText(const QString& text) override;
};

// Reads the notices file; absent when it is missing, unreadable or not UTF-8. Runs
// on a worker thread, so it must not touch any QObject.
using NoticesReader = std::function<std::optional<QString>(const QString& path)>;
std::optional<QString> readNoticesFile(const QString& path);

// What the about page reads besides the model; production values by default.
struct InfoSources {
    QString resourceFolder;                 // holds the documents and the notices
    QString email;                          // the contact address
    std::shared_ptr<TextClipboard> clipboard;
    NoticesReader readNotices;
    QString version;                        // the version shown on the about page

    static InfoSources production();
};

// Fixed page of numbered steps explaining the four things the program does.
class HelpPage : public QWidget {
    Q_OBJECT
public:
    explicit HelpPage(AppModel& model, QWidget* parent = nullptr);

    // One help section: a title key, its step keys in order and an optional note key.
    struct Section {
        const char* title;
        QList<const char*> steps;
        const char* note; // nullptr when the section has none
    };
    static const QList<Section>& sections();

private:
    void rebuild();

    AppModel& model;
    QWidget* content = nullptr;
};

// The about page and its three documents, chosen by the model's page.
class AboutPage : public QWidget {
    Q_OBJECT
public:
    AboutPage(AppModel& model, InfoSources sources, QWidget* parent = nullptr);

    // View state (read by tests).
    const QString& notices() const { return notices_; }
    bool noticeFailure() const { return noticeFailure_; }
    bool noticeLoading() const { return noticeLoading_; }
    bool copied() const { return copied_; }
    const QString& email() const { return sources.email; }

    void copyEmail();
    void retryNotices();

signals:
    // A notices load has written its three states.
    void noticesSettled();

private:
    static bool isAboutFamily(AppPage page);
    void pageChanged();
    void loadNotices();
    void rebuild();
    void buildAbout(QVBoxLayout* layout);
    void buildDocument(QVBoxLayout* layout, AppPage page);
    void buildNotices(QVBoxLayout* layout);

    AppModel& model;
    InfoSources sources;
    QScrollArea* scroll = nullptr;
    QWidget* content = nullptr;

    QString notices_;
    bool noticeFailure_ = false;
    bool noticeLoading_ = false;
    bool copied_ = false;
    // Bumped when the about pages are left, so a load started before no longer
    // writes into the states of the next visit.
    quint64 visit = 0;
    bool shown = false;
};

} // namespace usbmelodrift::ui
