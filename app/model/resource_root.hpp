#pragma once

// Where the program's resource folder (language tables, documents, tones) lies.

#include <QString>

namespace usbmelodrift {

// "<dir of executable>/../share/usb-melodrift" when that folder holds the language
// tables, else the source tree's resources folder. Computed once.
QString resourceRoot();

// The same rule for a given executable folder (tests pass their own).
QString resourceRootFor(const QString& executableDir);

// True when `folder` holds the language tables ("Locales/en.json").
bool holdsLanguageTables(const QString& folder);

} // namespace usbmelodrift
