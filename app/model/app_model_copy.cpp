// The two writes to the USB target, each behind a review: the verified copy of the
// selection and the four play-order tones.

#include "app/model/app_model.hpp"

namespace usbmelodrift {

// Runs each write as two operations: a review call that stores a preview, then a confirm call that
// sends the write request. Confirming uses the arguments held in the preview, not the current
// settings, and returns at once while busy_ is set or no preview is stored, so the review has to
// come first. The coroutine clears the preview before it writes, so another write needs another
// review. The target is revalidated in both halves, and a reply that is not verified ends as a
// failure, with no result stored.
void AppModel::reviewCopy() {
    if (busy_) return;
    TrackList selection = selectedTracks();
    if (selection.empty()) {
        showFailure(keyText(QStringLiteral("native.selectionRequired")));
        return;
    }
    if (targetPath_.isEmpty()) {
        showFailure(keyText(QStringLiteral("native.destinationRequired")));
        return;
    }
    CopyArguments arguments;
    arguments.sourceRoot = sourceRoot_.toStdString();
    arguments.targetPath = targetPath_.toStdString();
    arguments.folderName = folderName_.toStdString(); // as typed, not trimmed
    arguments.trackPaths.reserve(selection.size());
    // Same order as the selection, which is also the order in which the name replies are matched
    // later.
    for (const Track& track : selection) arguments.trackPaths.push_back(track.path);
    arguments.numberedNames = numberedNames_;
    startOperation(QStringLiteral("copy.review"),
                   [this, arguments = std::move(arguments), selection = std::move(selection)] {
                       return prepareCopyPreview(arguments, selection);
                   });
}

// Parameters are taken by value so that they live in the coroutine's frame across each co_await,
// whatever happens to the caller's copies.
QCoro::Task<> AppModel::prepareCopyPreview(CopyArguments arguments, TrackList tracks) {
    const QString target = QString::fromStdString(arguments.targetPath);
    co_await revalidateTarget(target);
    // The names shown are those the confirmed copy writes: the arguments' own
    // numbering, whatever the toggle says by now.
    const OutputArguments naming{tracks, arguments.numberedNames};
    std::vector<OutputName> reply = co_await request<std::vector<OutputName>>("outputNames", naming);
    // Has to come before the loop, which indexes tracks by the reply's size: three names for two
    // tracks would read past the end.
    if (reply.size() != tracks.size()) throw CoreFailure("maintenance.invalidResponse");
    QStringList names;
    names.reserve(static_cast<qsizetype>(reply.size()));
    for (std::size_t index = 0; index < reply.size(); ++index) {
        // Names are paired with tracks by position, so both id and path must agree. For tracks A,
        // B a reply of B, A is refused at index 0 and no preview is stored.
        if (reply[index].id != tracks[index].id || reply[index].sourcePath != tracks[index].path) {
            throw CoreFailure("maintenance.invalidResponse");
        }
        names.append(QString::fromStdString(reply[index].fileName));
    }
    setCopyPreview(CopyPreview{std::move(arguments), std::move(tracks), std::move(names)});
    setPage(AppPage::reviewCopy);
}

void AppModel::confirmCopy() {
    if (busy_ || !copyPreview_) return;
    // A copy, because copy() empties copyPreview_ as its first step and a reference into it would
    // dangle.
    const CopyArguments arguments = copyPreview_->arguments;
    startOperation(QStringLiteral("复制到 U 盘"), [this, arguments] { return copy(arguments); });
}

QCoro::Task<> AppModel::copy(CopyArguments arguments) {
    // The preview is spent, whatever follows.
    setCopyPreview(std::nullopt);
    const QString target = QString::fromStdString(arguments.targetPath);
    // Checked again since time has passed since the review. If this throws, the preview is already
    // gone and nothing has been requested.
    co_await revalidateTarget(target);
    PrepareResult result = co_await request<PrepareResult>("prepare", arguments);
    if (!result.verified) {
        throw CatalogueFailure(QStringLiteral("校验未通过，不能将此次写入视为成功。请检查 {path}"),
                               {{QStringLiteral("path"), QString::fromStdString(result.outputPath)}});
    }
    // Read before the result is moved away on the next line.
    const QString count = QString::number(result.filesCopied);
    setCopyResult(std::move(result));
    setPage(AppPage::copy);
    showMessage(keyText(QStringLiteral("{count} 首已复制并校验完成"), {{QStringLiteral("count"), count}}));
}

void AppModel::reviewDiagnostic() {
    if (busy_) return;
    if (targetPath_.isEmpty()) {
        showFailure(keyText(QStringLiteral("native.destinationRequired")));
        return;
    }
    resetDiagnostic();
    const QString path = targetPath_;
    // With the folder option off an empty name is passed on, even if diagnosticFolder_ still holds
    // text.
    const QString folder = diagnosticInFolder_ ? diagnosticFolder_ : QString();
    startOperation(QStringLiteral("读取中…"), [this, path, folder] { return prepareDiagnostic(path, folder); });
}

QCoro::Task<> AppModel::prepareDiagnostic(QString targetPath, QString folderName) {
    co_await revalidateTarget(targetPath);
    // Reached only when revalidation returns normally; if it throws, neither the preview nor the
    // page is set here.
    setDiagnosticPreview(DiagnosticArguments{targetPath.toStdString(), folderName.toStdString()});
    setPage(AppPage::reviewDiagnostic);
}

void AppModel::confirmDiagnostic() {
    if (busy_ || !diagnosticPreview_) return;
    const DiagnosticArguments arguments = *diagnosticPreview_;
    startOperation(QStringLiteral("创建 4 个测试音频"), [this, arguments] { return runDiagnostic(arguments); });
}

QCoro::Task<> AppModel::runDiagnostic(DiagnosticArguments arguments) {
    // Taken out only once the write really starts, so a refused start (an update
    // being installed) keeps the reviewed tones; from here they are written once.
    setDiagnosticPreview(std::nullopt);
    const QString target = QString::fromStdString(arguments.targetPath);
    co_await revalidateTarget(target);
    PrepareResult result = co_await request<PrepareResult>("diagnostic", arguments);
    // Thrown before the result, the page and the success message are set, so an unverified write
    // shows none of them.
    if (!result.verified) throw CatalogueFailure(QStringLiteral("maintenance.notVerified"));
    setDiagnosticResult(std::move(result));
    setPage(AppPage::diagnose);
    showMessage(keyText(QStringLiteral("4 个测试音频已写入并校验")));
}

} // namespace usbmelodrift
