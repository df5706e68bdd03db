#include "ui/pictures.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QPixmapCache>

#include <utility>

namespace {

// Device pixels per logical pixel of the densest screen: a picture made for
// it is brought down, not blown up, on any other.
qreal screenRatio()
{
    return qGuiApp->devicePixelRatio();
}

// Qt picks "name@2x.ext" for icons and style sheets on its own, but not for
// a QPixmap loaded by name.
QString sourceFor(const QString &path, qreal ratio)
{
    if (ratio <= 1.0)
        return path;
    QString twice = path;
    const int dot = twice.lastIndexOf(QLatin1Char('.'));
    twice.insert(dot < 0 ? twice.size() : dot, QLatin1String("@2x"));
    return QFile::exists(twice) ? twice : path;
}

// Every embedded picture is PNG data, whatever its name says (tools/imagegen
// writes them so, tst_images checks it). Told so, and told not to guess, the
// reader goes straight to Qt's own PNG decoder: guessing, it loads every
// image-format plugin (and the JPEG library) to ask each first, even with
// the format given. Converted in place, the picture is held once.
QPixmap decode(const QString &path)
{
    QImageReader reader(path, QByteArrayLiteral("png"));
    reader.setAutoDetectImageFormat(false);
    QImage image = reader.read();
    if (image.isNull())
        return QPixmap();
    return QPixmap::fromImage(std::move(image));
}

// Appends `value` as Qt's HexString writes it: its bytes in memory order,
// each as two hex digits, low nibble first.
template<typename T> void appendHex(QString &text, T value)
{
    static const char digits[] = "0123456789abcdef";
    const auto *bytes = reinterpret_cast<const uchar *>(&value);
    for (size_t i = 0; i < sizeof value; ++i) {
        text += QLatin1Char(digits[bytes[i] & 0xf]);
        text += QLatin1Char(digits[bytes[i] >> 4]);
    }
}

// The key under which QPixmap(path) keeps and finds a picture in the pixmap
// cache (QPixmap::load, Qt 5.15). Qt does not promise it (see
// docs/qt-internals.md); should it differ, the style sheet decodes the
// picture once more itself, as before, and tst_images fails.
QString pixmapCacheKey(const QString &path)
{
    const QFileInfo info(path);
    QString key = QLatin1String("qt_pixmap") + info.absoluteFilePath();
    appendHex(key, uint(info.lastModified().toSecsSinceEpoch()));
    appendHex(key, quint64(info.size()));
    appendHex(key, uint(0)); // QPlatformPixmap::PixmapType
    return key;
}

} // namespace

namespace Pictures {

QPixmap fitted(const QString &path, const QSize &box)
{
    return fitted(decode(sourceFor(path, screenRatio())), box);
}

QPixmap fitted(const QPixmap &picture, const QSize &box)
{
    if (picture.isNull())
        return picture;
    // At a ratio of 1 this is the plain scaled() of a 100 % screen.
    const qreal ratio = screenRatio();
    QPixmap result = picture.scaled(box * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    result.setDevicePixelRatio(ratio);
    return result;
}

QIcon icon(const QString &path)
{
    // QIcon(path) would ask every image-format plugin what the file is before
    // it found Qt's own PNG decoder.
    QIcon result;
    result.addPixmap(decode(path));
    const QString twice = sourceFor(path, screenRatio());
    if (twice != path)
        result.addPixmap(decode(twice));
    return result;
}

QPixmap preloadForStyleSheet(const QString &path)
{
    const QString source = sourceFor(path, screenRatio());
    const QString key = pixmapCacheKey(source);
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap))
        return pixmap;
    pixmap = decode(source);
    if (!pixmap.isNull())
        QPixmapCache::insert(key, pixmap);
    return pixmap;
}

} // namespace Pictures
