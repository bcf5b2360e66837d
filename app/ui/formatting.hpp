#pragma once

// Counts, byte counts and dates written in the interface language.

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <cstdint>

namespace usbmelodrift {
class AppModel;
}

namespace usbmelodrift::ui {

// The locale of an interface language code ("en", "zh-CN", "th", ...).
QLocale interfaceLocale(const QString& languageCode);

// A count with the locale's digit grouping ("100,000" in English, "100 000" in
// French), as every count the window shows is written.
QString formatCount(std::uint64_t count, const QLocale& locale);

// A byte count as a file manager writes it (decimal units: "1.5 MB"). Counts above
// the largest signed 64-bit value are written as that value.
QString formatByteCount(std::uint64_t bytes, const QLocale& locale);

// A date and time with year, abbreviated month name, day, hour and minute, in the
// locale's own order, with an AM/PM marker where the locale uses a 12-hour clock,
// in the system's time zone.
QString formatDateTime(const QDateTime& moment, const QLocale& locale);

// The selection line of the library and copy pages: how many tracks are selected, of
// how many, and their size.
QString selectionLine(const AppModel& model);

}  // namespace usbmelodrift::ui
