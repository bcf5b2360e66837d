/*
 * Writes counts, sizes and moments as text for the interface language. A language code becomes a
 * QLocale, which the formatters take as an argument; dates go on to ICU and fall back to QLocale's
 * short format when ICU reports an error. selectionLine() combines the pieces into one translated
 * sentence.
 */
#include "app/ui/formatting.hpp"

#include "app/model/app_model.hpp"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <limits>
#include <memory>

namespace usbmelodrift::ui {

QLocale interfaceLocale(const QString& languageCode) {
    QString name = languageCode;
    // QLocale names join language and territory with an underscore, so "zh-CN" becomes "zh_CN".
    name.replace(QLatin1Char('-'), QLatin1Char('_'));
    return QLocale(name);
}

QString formatCount(std::uint64_t count, const QLocale& locale) {
    return locale.toString(static_cast<qulonglong>(count));
}

QString formatByteCount(std::uint64_t bytes, const QLocale& locale) {
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<qint64>::max());
    // formattedDataSize() takes a signed count; without the clamp a value of 2^63 would turn
    // negative in the cast.
    const auto clamped = static_cast<qint64>(bytes > largest ? largest : bytes);
    return locale.formattedDataSize(clamped, 1, QLocale::DataSizeSIFormat);
}

QString formatDateTime(const QDateTime& moment, const QLocale& locale) {
    // "j" is the locale's preferred hour (12 or 24 hours); the pattern generator
    // puts the fields in the locale's order.
    const QByteArray tag = locale.bcp47Name().toUtf8();
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale icuLocale = icu::Locale::forLanguageTag(tag.constData(), status);
    if (U_FAILURE(status)) return locale.toString(moment, QLocale::ShortFormat);
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createInstanceForSkeleton(icu::UnicodeString(u"yMMMdjmm"), icuLocale, status));
    if (U_FAILURE(status) || !format) return locale.toString(moment, QLocale::ShortFormat);
    icu::UnicodeString text;
    format->format(static_cast<UDate>(moment.toMSecsSinceEpoch()), text);
    // ICU and QChar both hold UTF-16 units; the length is passed because the buffer need not end
    // in a null.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

QString selectionLine(const AppModel& model) {
    const SelectionSummary selection = model.selectionSummary();
    const QLocale locale = interfaceLocale(model.language().code());
    return model.text(QStringLiteral("copy.selected"),
                      {{QStringLiteral("count"), formatCount(selection.count, locale)},
                       {QStringLiteral("total"), formatCount(model.tracks().size(), locale)},
                       {QStringLiteral("size"), formatByteCount(selection.bytes, locale)}});
}

}  // namespace usbmelodrift::ui
