#include "ui/pictures.h"

#include <QFile>
#include <QGuiApplication>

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

} // namespace

namespace Pictures {

QPixmap fitted(const QString &path, const QSize &box)
{
    return fitted(QPixmap(sourceFor(path, screenRatio())), box);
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

} // namespace Pictures
