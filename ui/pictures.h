#pragma once

#include <QIcon>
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

// The icon QIcon(path) makes of an embedded picture, with the twice-sized
// one beside it on a scaled screen, each decoded as the PNG it is.
QIcon icon(const QString &path);

// Decodes the embedded picture a style sheet names as `url(path)` (the
// twice-sized one on a scaled screen, as the style sheet picks it) and puts
// it where the style sheet looks before loading it itself, so that it is
// decoded once, straight into the format the screen paints, without the
// image-format plugins a ".jpg" name makes Qt try first. Returns the pixmap
// the style sheet will draw; a null one if the picture cannot be read.
QPixmap preloadForStyleSheet(const QString &path);

} // namespace Pictures
