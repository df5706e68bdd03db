#pragma once

#include <QPixmap>
#include <QSize>
#include <QString>

// Pictures shown in labels at a fixed size. Every size here is in logical
// pixels; on a scaled screen (125 %, 150 %, 200 % ...) the pixmaps carry
// that many more device pixels, so they stay sharp instead of being blown up.
namespace Pictures {

// The embedded picture at `path` scaled to fit `box`, aspect ratio kept,
// smoothly. On a scaled screen it is made from the twice-sized picture
// ("name@2x.ext" beside "name.ext") where the set has one.
QPixmap fitted(const QString &path, const QSize &box);

// `picture` scaled to fit `box` the same way.
QPixmap fitted(const QPixmap &picture, const QSize &box);

} // namespace Pictures
