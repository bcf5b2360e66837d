#pragma once

// Icons named by symbol names ("arrow.clockwise", "chevron.right", ...). Each symbol
// maps to a freedesktop icon name where the icon naming specification has a fitting
// one; when the desktop's icon theme lacks it (or there is no theme, as on a bare X
// server or the offscreen platform) a small drawing bundled with the program is used,
// drawn in the palette's text colour so it follows light and dark themes.

#include <QColor>
#include <QIcon>
#include <QString>
#include <QStringList>

namespace usbmelodrift::ui {

// The freedesktop icon name tried first for a symbol; empty when the symbol is only
// bundled.
QString themeIconName(const QString& symbol);

// The symbols the program bundles drawings of.
QStringList bundledSymbols();

// The icon of a symbol: the desktop theme's icon when it has one, else the bundled
// drawing in the text colour. An unknown symbol gives a null icon.
QIcon symbolIcon(const QString& symbol);

// The bundled drawing of a symbol in a fixed colour (the accent colour, the warning
// orange), whatever the desktop theme offers, so coloured marks look alike everywhere.
QIcon symbolIcon(const QString& symbol, const QColor& tint);

// The application's own icon: the desktop theme's when installed, else the bundled one.
QIcon applicationIcon();

}  // namespace usbmelodrift::ui
