/*
 * Builds the help page and the about pages (about, terms, privacy, notices) and supplies what they
 * show. Both widgets build their content anew on a change through pageFrame(), which swaps the
 * content of a scroll area that stays. AboutPage chooses by the model's current page; its notices
 * and its copied mark last for one visit to the about pages. Legal texts are read from JSON while
 * the page is built, but the notices are read on a pool thread and come back through the event
 * loop, matched by the visit number.
 */
#include "app/ui/info_views.hpp"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStringDecoder>
#include <QThreadPool>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/model/app_language.hpp"
#include "app/model/app_model.hpp"
#include "app/model/resource_root.hpp"
#include "app/ui/icons.hpp"
#include "app/ui/ui_style.hpp"
#include "app/ui/widgets.hpp"
#include "engine/engine.hpp"

namespace usbmelodrift::ui {

// ---- Legal documents ------------------------------------------------------

// Found by argument-dependent lookup from the engine's checked reader.
LegalSection decode(const nlohmann::json& json, json_detail::Tag<LegalSection>) {
    // An exception from a field that cannot be read travels up to decodeLegalDocuments(), which
    // then gives up the whole file.
    const JSONObjectReader reader(json);
    LegalSection section;
    section.id = QString::fromStdString(reader.text("id"));
    section.title = QString::fromStdString(reader.text("title"));
    section.body = QString::fromStdString(reader.text("body"));
    return section;
}

LegalDocument decode(const nlohmann::json& json, json_detail::Tag<LegalDocument>) {
    const JSONObjectReader reader(json);
    LegalDocument document;
    document.title = QString::fromStdString(reader.text("title"));
    for (auto& section : reader.records<LegalSection>("sections")) {
        document.sections.append(std::move(section));
    }
    return document;
}

std::optional<QHash<QString, LegalDocument>> decodeLegalDocuments(const QByteArray& bytes) {
    try {
        // The view borrows the byte array and carries its length, so nothing relies on a
        // terminating null.
        const nlohmann::json root =
            parseJSONText(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        if (!root.is_object()) return std::nullopt;
        QHash<QString, LegalDocument> documents;
        for (const auto& [key, value] : root.items()) {
            // One document that fails to decode fails them all, so a caller gets either the
            // complete set or nothing.
            documents.insert(QString::fromStdString(key), decodeRecord<LegalDocument>(value));
        }
        return documents;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<LegalDocument> loadLegalDocument(const QString& resourceFolder, AppPage page) {
    QFile file(resourceFolder + "/LegalDocuments.json");
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    // readAll() has no failure result of its own; a read that broke off would otherwise pass as a
    // shorter file.
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    const auto documents = decodeLegalDocuments(bytes);
    if (!documents) return std::nullopt;
    // Keyed by "terms" for that page and by "privacy" for whatever else is passed; rebuild() asks
    // for these two only.
    const auto found = documents->constFind(page == AppPage::terms ? "terms" : "privacy");
    if (found == documents->constEnd()) return std::nullopt;
    return *found;
}

QString withContactAddress(const QString& body, const QString& email) {
    QString text = body;
    // Replaces each occurrence; a body without the placeholder comes back unchanged.
    return text.replace(QStringLiteral("{email}"), email);
}

// The build has to define the macro as a quoted string, as QStringLiteral accepts only a literal.
QString configuredContactAddress() { return QStringLiteral(USBMELODRIFT_CONTACT_ADDRESS); }

QString applicationVersion(const QString& buildVersion) {
    // The fallback shows when the build did not define USBMELODRIFT_VERSION and production() left
    // the version empty.
    return buildVersion.isEmpty() ? QStringLiteral("0.1.0") : buildVersion;
}

void SystemClipboard::putText(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

std::optional<QString> readNoticesFile(const QString& path) {
    // An empty path is how loadNotices() reports a missing file, and it counts as a failed read.
    if (path.isEmpty()) return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    // Stateless decoding treats a sequence cut off at the end as an error instead of holding it
    // for a next chunk.
    auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The bytes are decoded by the conversion to QString, so hasError() means something only after
    // this line.
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

InfoSources InfoSources::production() {
    InfoSources sources;
    sources.resourceFolder = resourceRoot();
    sources.email = configuredContactAddress();
    sources.clipboard = std::make_shared<SystemClipboard>();
    sources.readNotices = readNoticesFile;
#ifdef USBMELODRIFT_VERSION
    sources.version = QStringLiteral(USBMELODRIFT_VERSION);
#endif
    return sources;
}

// ---- Shared layout --------------------------------------------------------

namespace {

QLabel* selectable(QLabel* item) {
    item->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    item->setCursor(Qt::IBeamCursor);
    return item;
}

// A scroll view whose content sits at the leading edge, at most `maxWidth` wide
// (padding included), with the given padding and spacing.
QVBoxLayout* pageFrame(QScrollArea* scroll, QWidget*& content, int maxWidth, int padding, int spacing) {
    auto* holder = new QWidget;
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    content = new QWidget(holder);
    content->setMaximumWidth(maxWidth);
    // The content takes the width up to its maximum and the empty stretch takes the rest: in 1200
    // pixels a page limited to 900 leaves 300 free, and with a padding of 28 its text is at most
    // 844 wide.
    row->addWidget(content, 1);
    row->addStretch(0);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(spacing);
    layout->setAlignment(Qt::AlignTop);
    // copyEmail() rebuilds from the click of a button in the old content. setWidget() would delete
    // that button during its own signal, so the old widget is taken out and freed later.
    QWidget* old = scroll->takeWidget();
    scroll->setWidget(holder);
    if (old) old->deleteLater();
    return layout;
}

} // namespace

// ---- Help -----------------------------------------------------------------

const QList<HelpPage::Section>& HelpPage::sections() {
    // The entries are message keys, looked up at each rebuild, so one table serves all languages.
    // Each row holds a title, its steps in order and a note, where a null note adds no line.
    static const QList<Section> table = {
        {"maintenance.organize",
         {"maintenance.helpChoose", "输入序号或拖动排序", "maintenance.helpSave", "maintenance.effect",
          "maintenance.helpRecovery"},
         "native.localReadOnly"},
        {"maintenance.copy", {"copy.help", "copy.searchHint", "copy.prefixHint", "copy.finishedHint"}, nullptr},
        {"测试播放顺序",
         {"歌曲顺序不对时，用 4 段提示音找出可能的原因。", "安全弹出 U 盘，插入播放器，关闭随机播放和单曲循环。",
          "每段响几次就记几。例如听到 3、1、4、2 次，就填 3 1 4 2。",
          "结果是根据本次播放推测的，换播放器或设置后可能不同。"},
         nullptr},
        {"常用设备",
         {"记住 U 盘和播放器的规则，下次少测一次。",
          "通过卷 UUID 识别，不只看挂载路径；格式化后会作为新设备。删除记录不会删除 U 盘里的音乐。"},
         nullptr},
    };
    return table;
}

HelpPage::HelpPage(AppModel& model, QWidget* parent) : QWidget(parent), model(model) {
    setObjectName("helpPage");
    rebuild();
    connect(&model, &AppModel::languageChanged, this, [this] { rebuild(); });
}

void HelpPage::rebuild() {
    const AppLanguage& language = model.language();
    // The constructor's call finds no scroll area and makes it; a language change finds it and
    // replaces only its content.
    auto* scroll = findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly);
    if (!scroll) scroll = makePageScroll(this);
    QVBoxLayout* layout = pageFrame(scroll, content, 900, 28, 24);

    auto* pageTitle = textLine(language.text("使用帮助"), content);
    applyTextStyle(pageTitle, TextStyle::LargeTitle, QFont::DemiBold);
    layout->addWidget(pageTitle);

    for (const Section& section : sections()) {
        auto* box = new QWidget(content);
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(11);
        auto* title = textLine(language.text(section.title), box);
        applyTextStyle(title, TextStyle::Title2, QFont::DemiBold);
        column->addWidget(title);
        // Counts from 1 again in each section.
        int number = 0;
        for (const char* step : section.steps) {
            auto* row = new QHBoxLayout;
            row->setSpacing(10);
            auto* index = secondaryText(textLine(QString::number(++number) + ".", box));
            index->setWordWrap(false);
            index->setObjectName("helpStepNumber");
            index->setFixedWidth(22);
            index->setAlignment(Qt::AlignRight | Qt::AlignTop);
            auto* text = textLine(language.text(step), box);
            text->setObjectName("helpStep");
            row->addWidget(index, 0, Qt::AlignTop);
            row->addWidget(text, 1, Qt::AlignTop);
            column->addLayout(row);
        }
        if (section.note) {
            auto* note = secondaryText(textLine(language.text(section.note), box));
            note->setObjectName("helpNote");
            column->addWidget(note);
        }
        layout->addWidget(box);
    }
    layout->addWidget(secondaryText(
        textLine(language.text("文件操作正在进行中。请等待完成，或点击“取消”并等待停止后再关闭应用。"), content)));
}

// ---- About ----------------------------------------------------------------

AboutPage::AboutPage(AppModel& model, InfoSources sources, QWidget* parent)
    : QWidget(parent), model(model), sources(std::move(sources)) {
    setObjectName("aboutPage");
    // The parameter was moved into the member of the same name, so `this->` is needed to reach the
    // filled one. A missing clipboard, reader or address gets the production one.
    if (!this->sources.clipboard) this->sources.clipboard = std::make_shared<SystemClipboard>();
    if (!this->sources.readNotices) this->sources.readNotices = readNoticesFile;
    if (this->sources.email.isEmpty()) this->sources.email = configuredContactAddress();
    scroll = makePageScroll(this);
    connect(&model, &AppModel::pageChanged, this, [this] { pageChanged(); });
    connect(&model, &AppModel::languageChanged, this, [this] { rebuild(); });
    // The model may already be on one of these pages, and then no signal would come to build it.
    pageChanged();
}

bool AboutPage::isAboutFamily(AppPage page) {
    return page == AppPage::about || page == AppPage::terms || page == AppPage::privacy ||
           page == AppPage::notices;
}

void AboutPage::pageChanged() {
    const AppPage page = model.page();
    if (!isAboutFamily(page)) {
        // Leaving the about pages: the next visit starts with fresh states.
        if (shown) {
            shown = false;
            // A notices read still running carries the old number, so its result is dropped on
            // arrival instead of filling the next visit.
            ++visit;
            notices_.clear();
            noticeFailure_ = false;
            noticeLoading_ = false;
            copied_ = false;
        }
        return;
    }
    shown = true;
    // Text read earlier in this visit is reused; without any, as after a failure, the file is read
    // again.
    if (page == AppPage::notices && notices_.isEmpty()) loadNotices();
    // loadNotices() has set the loading flag by now, so this build shows the activity bar in place
    // of the text.
    rebuild();
}

void AboutPage::loadNotices() {
    noticeLoading_ = true;
    noticeFailure_ = false;
    const QString path = sources.resourceFolder.isEmpty()
                             ? QString()
                             : sources.resourceFolder + "/ThirdPartyNotices.txt";
    const quint64 startedIn = visit;
    QPointer<AboutPage> self(this);
    // The task gets its own copies of the reader and the path, because the page may be destroyed
    // while it runs.
    NoticesReader reader = sources.readNotices;
    QThreadPool::globalInstance()->start([self, reader, path, startedIn] {
        // A missing file is passed on as an empty path, which readNoticesFile() answers with no
        // text.
        std::optional<QString> text = reader(QFile::exists(path) ? path : QString());
        // Back to the GUI thread through the application object, which outlives the
        // page; the page itself is looked at only there.
        QMetaObject::invokeMethod(
            qApp,
            [self, text = std::move(text), startedIn] {
                // The page may be gone, or left and entered again, since the read began.
                if (!self || self->visit != startedIn) return;
                // No text and an empty file both leave `notices_` empty; only the failure flag
                // tells them apart.
                self->notices_ = text.value_or(QString());
                self->noticeFailure_ = !text.has_value();
                self->noticeLoading_ = false;
                // On another of the about pages the result is just kept, for the switch to the
                // notices to show.
                if (self->model.page() == AppPage::notices) self->rebuild();
                // Sent after the flags and the page are up to date, also when the read failed, but
                // not for a dropped result.
                emit self->noticesSettled();
            },
            Qt::QueuedConnection);
    });
}

void AboutPage::retryNotices() {
    // Queued, so the retry button has finished its click before the rebuild takes it away; with
    // `this` as context the call is dropped if the page is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            loadNotices();
            rebuild();
        },
        Qt::QueuedConnection);
}

void AboutPage::copyEmail() {
    sources.clipboard->putText(sources.email);
    // The mark stays through rebuilds and moves between the about pages, until pageChanged()
    // clears it on leaving them.
    copied_ = true;
    rebuild();
}

void AboutPage::rebuild() {
    const AppPage page = model.page();
    // A language change arrives here on other pages too. Nothing is built then, since entering an
    // about page rebuilds it anyway.
    if (!isAboutFamily(page)) return;
    QVBoxLayout* layout = pageFrame(scroll, content, 950, 28, 22);
    switch (page) {
    case AppPage::terms:
    case AppPage::privacy:
        buildDocument(layout, page);
        break;
    case AppPage::notices:
        buildNotices(layout);
        break;
    // Only AppPage::about is left here, as the check above lets no page outside the family
    // through.
    default:
        buildAbout(layout);
        break;
    }
}

void AboutPage::buildAbout(QVBoxLayout* layout) {
    const AppLanguage& language = model.language();
    auto* box = new QWidget(content);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);

    auto* header = new QHBoxLayout;
    header->setSpacing(18);
    auto* icon = new QLabel(box);
    icon->setObjectName("aboutIcon");
    QIcon appIcon = QApplication::windowIcon();
    if (appIcon.isNull()) appIcon = symbolIcon("music.note.list");
    icon->setPixmap(appIcon.pixmap(82, 82));
    icon->setFixedSize(82, 82);
    header->addWidget(icon, 0, Qt::AlignVCenter);
    auto* names = new QVBoxLayout;
    names->setSpacing(6);
    auto* product = textLine(QStringLiteral("USB Melodrift"), box);
    applyTextStyle(product, TextStyle::LargeTitle, QFont::DemiBold);
    names->addWidget(product);
    auto* version = secondaryText(textLine(language.text("版本 {version}", {{"version", applicationVersion(sources.version)}}), box));
    version->setObjectName("aboutVersion");
    names->addWidget(version);
    names->addWidget(secondaryText(textLine(language.text("brisko.edition"), box, TextStyle::Callout)));
    header->addLayout(names, 1);
    column->addLayout(header);

    column->addWidget(textLine(language.text("about.description"), box));
    column->addWidget(makeDivider(Qt::Horizontal, box));
    column->addWidget(textLine(language.text("about.agreements"), box, TextStyle::Title2));

    for (AppPage target : {AppPage::terms, AppPage::privacy, AppPage::notices}) {
        auto* row = new QPushButton(box);
        row->setObjectName("aboutRow_" + appPageRawValue(target));
        row->setFlat(true);
        row->setCursor(Qt::PointingHandCursor);
        // A flat button shows no focus of its own: a ring marks the row that has it.
        row->setStyleSheet(QStringLiteral("QPushButton { border: 2px solid transparent; border-radius: 6px;"
                                          " background: transparent; }"
                                          "QPushButton:focus { border-color: palette(highlight); }"));
        auto* inside = new QHBoxLayout(row);
        inside->setContentsMargins(6, 6, 6, 6);
        auto* title = textLine(language.text(appPageTitleKey(target)), row);
        title->setWordWrap(false);
        inside->addWidget(title);
        inside->addStretch(1);
        auto* english = secondaryText(textLine(QStringLiteral("English"), row));
        english->setWordWrap(false);
        inside->addWidget(english);
        auto* chevron = new QLabel(row);
        chevron->setPixmap(symbolIcon("chevron.right", roleColor(ColorRole::Secondary)).pixmap(14, 14));
        inside->addWidget(chevron);
        // Runs after the last part is added, so that a press anywhere in the row reaches the
        // button and not a label on it.
        for (QWidget* part : row->findChildren<QWidget*>()) {
            part->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        // A push button takes its size from its own text and icon, which are empty here, and
        // ignores the layout inside, so without this the row could be too low for its labels.
        row->setMinimumHeight(inside->sizeHint().height());
        connect(row, &QPushButton::clicked, this, [this, target] { model.setPage(target); });
        column->addWidget(row);
    }

    column->addWidget(makeDivider(Qt::Horizontal, box));
    column->addWidget(textLine(language.text("about.contact"), box, TextStyle::Title2));
    auto* contact = new QHBoxLayout;
    auto* address = selectable(textLine(sources.email, box));
    address->setObjectName("aboutEmail");
    address->setWordWrap(false);
    contact->addWidget(address);
    auto* copy = new QToolButton(box);
    copy->setObjectName("aboutCopyEmail");
    copy->setIcon(symbolIcon(copied_ ? "checkmark" : "doc.on.doc"));
    copy->setAccessibleName(language.text("about.copyEmail"));
    copy->setToolTip(language.text("about.copyEmail"));
    connect(copy, &QToolButton::clicked, this, [this] { copyEmail(); });
    contact->addWidget(copy);
    if (copied_) {
        auto* note = secondaryText(textLine(language.text("about.emailCopied"), box, TextStyle::Caption));
        note->setObjectName("aboutEmailCopied");
        note->setWordWrap(false);
        contact->addWidget(note);
    }
    contact->addStretch(1);
    column->addLayout(contact);
    layout->addWidget(box);
}

void AboutPage::buildDocument(QVBoxLayout* layout, AppPage page) {
    // The file is read again at each build, so nothing is kept between pages, and a failed load
    // can succeed on the next build.
    const std::optional<LegalDocument> document = loadLegalDocument(sources.resourceFolder, page);
    if (!document) {
        auto* failed = textLine(model.language().text("about.licenses.loadFailed"), content);
        failed->setObjectName("legalLoadFailed");
        applyForeground(failed, ColorRole::Warning);
        layout->addWidget(failed);
        return;
    }
    auto* title = textLine(document->title, content);
    title->setObjectName("legalTitle");
    applyTextStyle(title, TextStyle::LargeTitle, QFont::DemiBold);
    layout->addWidget(title);
    for (const LegalSection& section : document->sections) {
        auto* block = new QWidget(content);
        auto* column = new QVBoxLayout(block);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        auto* heading = textLine(section.title, block);
        applyTextStyle(heading, TextStyle::Title2, QFont::Medium);
        column->addWidget(heading);
        // Plain text: a body is shown exactly as written, whatever characters it holds.
        auto* body = selectable(textLine(withContactAddress(section.body, sources.email), block));
        body->setObjectName("legalBody");
        column->addWidget(body);
        layout->addWidget(block);
    }
}

void AboutPage::buildNotices(QVBoxLayout* layout) {
    auto* title = textLine(QStringLiteral("Open-source software notices"), content);
    applyTextStyle(title, TextStyle::LargeTitle, QFont::DemiBold);
    layout->addWidget(title);
    // Loading is tested first, and loadNotices() clears the failure flag, so a retry swaps the
    // button for the bar.
    if (noticeLoading_) {
        auto* spinner = new ActivityBar(content);
        spinner->setObjectName("noticesLoading");
        // A range of 0 to 0 makes a Qt progress bar show activity without a percentage, as the
        // length of the read is unknown.
        spinner->setRange(0, 0);
        spinner->setMaximumWidth(200);
        spinner->setTextVisible(false);
        layout->addWidget(spinner);
    } else if (noticeFailure_) {
        auto* retry = new QPushButton(model.language().text("about.retry"), content);
        retry->setObjectName("noticesRetry");
        connect(retry, &QPushButton::clicked, this, [this] { retryNotices(); });
        layout->addWidget(retry, 0, Qt::AlignLeft);
    } else {
        auto* text = selectable(new QLabel(content));
        text->setObjectName("noticesText");
        // Without this a QLabel guesses the format, and notices holding tags could be taken for
        // rich text.
        text->setTextFormat(Qt::PlainText);
        QFont mono = textFont(TextStyle::Caption);
        mono.setFamily(QStringLiteral("monospace"));
        // The hint lets Qt choose another fixed-width font where no family is called "monospace".
        mono.setStyleHint(QFont::Monospace);
        text->setFont(mono);
        text->setText(notices_);
        text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        layout->addWidget(text);
    }
}

} // namespace usbmelodrift::ui
