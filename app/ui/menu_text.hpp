#pragma once

// Menu item texts with a mnemonic, so that every menu of the window can be walked by
// Alt and a letter, or by a letter while it is open, in every interface language.

#include <QChar>
#include <QString>

namespace usbmelodrift::ui {

// The letter of a menu text's mnemonic (upper case), or none.
QChar mnemonicLetter(const QString& text);

// A text shown as a menu item with a mnemonic of its own. An "&" of the text stays a
// character. In a text of Latin letters the first letter A to Z that no other item
// of the menu uses (`taken`) is marked; any other text ends with the fallback letter
// in parentheses, as Chinese, Japanese and Thai menus do ("检查更新(&U)…"). The
// letter used is added to `taken`.
QString menuItemText(const QString& text, QChar fallback, QString& taken);

// Data shown as a menu item (a drive's name): an "&" stays a character and no
// letter is marked.
QString plainMenuText(const QString& text);

}  // namespace usbmelodrift::ui
