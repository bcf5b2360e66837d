/*
 * Turns a symbol name into a QIcon. Without a tint, symbolIcon() tries the desktop theme through
 * the name table first and then the bundled SVG; with a tint it goes straight to the SVG. A
 * bundled drawing is wrapped in an icon engine that renders it anew for each requested size and
 * mode, so palette colours are those of that moment. The resource holding the drawings must be
 * initialised before its paths are used, which bundledPath() and applicationIcon() see to.
 */
#include "app/ui/icons.hpp"

#include <QApplication>
#include <QFile>
#include <QHash>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QSvgRenderer>

#include <memory>
#include <optional>

// The drawings live in a resource of this static library; naming its initialiser
// here keeps the linker from dropping it.
static void loadBundledSymbols() {
    // Q_INIT_RESOURCE cannot be used inside a namespace, hence the global function. The static
    // makes it run once, however often an icon is asked for.
    static const bool loaded = [] {
        Q_INIT_RESOURCE(icons);
        return true;
    }();
    (void)loaded;
}

namespace usbmelodrift::ui {

namespace {

// Gives for example ":/symbols/folder.svg"; whether that drawing exists is left to the caller to
// check.
QString bundledPath(const QString& symbol) {
    loadBundledSymbols();
    return QStringLiteral(":/symbols/%1.svg").arg(symbol);
}

// Draws one bundled SVG in one colour: the SVG gives the shape, the colour is
// painted over it with SourceIn, so the drawing's own stroke colour does not matter.
class TintedSymbolEngine final : public QIconEngine {
public:
    // Members are initialised in the order they are declared, so `path_` must stay declared before
    // `renderer_`, which loads from it.
    TintedSymbolEngine(QString path, std::optional<QColor> tint)
        : path_(std::move(path)), tint_(std::move(tint)), renderer_(std::make_shared<QSvgRenderer>(path_)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        if (rect.isEmpty()) return;
        // On a screen with ratio 2, a 16 by 16 rectangle is rendered with 32 by 32 pixels and
        // drawn into the same 16 units, which keeps it sharp.
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawImage(rect, render(rect.size(), ratio, mode));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override {
        return QPixmap::fromImage(render(size, 1.0, mode));
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override {
        QPixmap result = QPixmap::fromImage(render(size, scale, mode));
        return result;
    }

    // The copy shares the parsed SVG through the shared pointer.
    QIconEngine* clone() const override { return new TintedSymbolEngine(*this); }
    QString key() const override { return QStringLiteral("usbmelodrift-symbol"); }
    bool isNull() override { return !renderer_->isValid(); }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        return {QSize(16, 16), QSize(22, 22), QSize(24, 24), QSize(32, 32), QSize(48, 48)};
    }

private:
    QColor colorFor(QIcon::Mode mode) const {
        const QPalette palette = QApplication::palette();
        QColor color = tint_ ? *tint_ : palette.color(QPalette::Active, QPalette::WindowText);
        if (mode == QIcon::Disabled) {
            // A disabled tinted icon keeps its hue at alpha 110 of 255; an untinted one takes the
            // palette's disabled text colour.
            color = tint_ ? QColor(color.red(), color.green(), color.blue(), 110)
                          : palette.color(QPalette::Disabled, QPalette::WindowText);
        } else if (mode == QIcon::Selected && !tint_) {
            color = palette.color(QPalette::Active, QPalette::HighlightedText);
        }
        return color;
    }

    QImage render(const QSize& size, qreal ratio, QIcon::Mode mode) const {
        const QSize pixels = (QSizeF(size) * ratio).toSize();
        // At least one pixel, since a QPainter cannot open an image of size zero.
        QImage image(pixels.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            // Keep the drawing square and centred in a rectangle of another shape.
            const int side = qMin(pixels.width(), pixels.height());
            // In 30 by 20 pixels the side is 20 and the square starts at x = 5, y = 0.
            const QRect square((pixels.width() - side) / 2, (pixels.height() - side) / 2, side, side);
            renderer_->render(&painter, square);
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(image.rect(), colorFor(mode));
        }
        // Set after painting: with the ratio set earlier the painter would count in logical units
        // and scale the pixel coordinates above once more.
        image.setDevicePixelRatio(ratio);
        return image;
    }

    QString path_;
    std::optional<QColor> tint_;
    std::shared_ptr<QSvgRenderer> renderer_;
};

// Bundled symbols without an entry, such as "checkmark" or "lock", yield an empty name and skip
// the theme lookup.
const QHash<QString, QString>& themeNames() {
    static const QHash<QString, QString> names = {
        {QStringLiteral("arrow.clockwise"), QStringLiteral("view-refresh")},
        {QStringLiteral("arrow.right"), QStringLiteral("go-next")},
        {QStringLiteral("arrow.up"), QStringLiteral("go-up")},
        {QStringLiteral("arrow.down"), QStringLiteral("go-down")},
        {QStringLiteral("chevron.left"), QStringLiteral("go-previous")},
        {QStringLiteral("doc.on.doc"), QStringLiteral("edit-copy")},
        {QStringLiteral("exclamationmark.triangle"), QStringLiteral("dialog-warning")},
        {QStringLiteral("externaldrive"), QStringLiteral("drive-removable-media")},
        {QStringLiteral("folder"), QStringLiteral("folder")},
        {QStringLiteral("globe"), QStringLiteral("preferences-desktop-locale")},
        {QStringLiteral("info.circle"), QStringLiteral("dialog-information")},
        {QStringLiteral("magnifyingglass"), QStringLiteral("edit-find")},
        {QStringLiteral("music.note.list"), QStringLiteral("audio-x-generic")},
        {QStringLiteral("questionmark.circle"), QStringLiteral("help-browser")},
        {QStringLiteral("speaker.wave.2"), QStringLiteral("audio-volume-high")},
        {QStringLiteral("xmark"), QStringLiteral("window-close")},
    };
    return names;
}

}  // namespace

QString themeIconName(const QString& symbol) { return themeNames().value(symbol); }

// symbolIcon() does not consult this list but looks for the file, so a new drawing has to be named
// here as well. Each key of the theme table is listed.
QStringList bundledSymbols() {
    static const QStringList symbols = {
        QStringLiteral("arrow.clockwise"),  QStringLiteral("arrow.down"),
        QStringLiteral("arrow.right"),      QStringLiteral("arrow.up"),
        QStringLiteral("checkmark"),        QStringLiteral("checkmark.circle"),
        QStringLiteral("chevron.down"),     QStringLiteral("chevron.left"),
        QStringLiteral("chevron.right"),    QStringLiteral("chevron.up"),
        QStringLiteral("clock"),            QStringLiteral("doc.on.doc"),
        QStringLiteral("exclamationmark.triangle"), QStringLiteral("externaldrive"),
        QStringLiteral("externaldrive.badge.plus"), QStringLiteral("folder"),
        QStringLiteral("globe"),            QStringLiteral("info.circle"),
        QStringLiteral("lock"),             QStringLiteral("magnifyingglass"),
        QStringLiteral("music.note.list"),  QStringLiteral("questionmark.circle"),
        QStringLiteral("sidebar.left"),     QStringLiteral("speaker.wave.2"),
        QStringLiteral("waveform"),         QStringLiteral("xmark"),
    };
    return symbols;
}

QIcon symbolIcon(const QString& symbol) {
    const QString themed = themeIconName(symbol);
    if (!themed.isEmpty() && QIcon::hasThemeIcon(themed)) return QIcon::fromTheme(themed);
    const QString path = bundledPath(symbol);
    if (!QFile::exists(path)) return QIcon();
    // The QIcon takes ownership of the engine.
    return QIcon(new TintedSymbolEngine(path, std::nullopt));
}

QIcon symbolIcon(const QString& symbol, const QColor& tint) {
    const QString path = bundledPath(symbol);
    if (!QFile::exists(path)) return QIcon();
    return QIcon(new TintedSymbolEngine(path, tint));
}

QIcon applicationIcon() {
    // This path does not go through bundledPath(), and the fallback icon below is built even when
    // the theme has one.
    loadBundledSymbols();
    return QIcon::fromTheme(QStringLiteral("com.morvix.usbmelodrift"),
                            QIcon(QStringLiteral(":/app/com.morvix.usbmelodrift.svg")));
}

}  // namespace usbmelodrift::ui
