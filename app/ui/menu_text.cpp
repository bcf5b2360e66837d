/*
 * Makes menu labels by doubling each "&" of the text and then marking one letter, with the
 * caller's `taken` string carrying the used letters from one item of a menu to the next.
 */
#include "app/ui/menu_text.hpp"

#include <QKeySequence>

#include <algorithm>

namespace usbmelodrift::ui {

QChar mnemonicLetter(const QString& text) {
    const QKeySequence mnemonic = QKeySequence::mnemonic(text);
    if (mnemonic.isEmpty()) return {};
    return QChar(static_cast<char16_t>(mnemonic[0].key())).toUpper();
}

QString plainMenuText(const QString& text) {
    QString escaped = text;
    return escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QString menuItemText(const QString& text, QChar fallback, QString& taken) {
    QString escaped = plainMenuText(text);
    const bool latin = std::all_of(text.begin(), text.end(), [](QChar c) {
        return !c.isLetter() || c.script() == QChar::Script_Latin;
    });
    if (latin) {
        for (qsizetype i = 0; i < escaped.size(); ++i) {
            // The "&" goes in front of the letter found: with `taken` at "F", "File" becomes
            // "F&ile" and `taken` becomes "FI".
            const QChar letter = escaped.at(i).toUpper();
            if (letter >= u'A' && letter <= u'Z' && !taken.contains(letter)) {
                taken += letter;
                return escaped.insert(i, QLatin1Char('&'));
            }
        }
    }
    // A Latin text whose letters are all taken ends here too. The fallback is not compared with
    // `taken`, so it has to be unique within its menu.
    taken += fallback;
    // The letter goes before a closing ellipsis.
    const qsizetype end = escaped.endsWith(u'\u2026') ? escaped.size() - 1 : escaped.size();
    return escaped.insert(end, QStringLiteral("(&") + fallback + QLatin1Char(')'));
}

}  // namespace usbmelodrift::ui
