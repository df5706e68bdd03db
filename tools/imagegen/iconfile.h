#pragma once

#include <QList>
#include <QImage>
#include <QString>

// Writes a Windows .ico holding `images`, each a square 32-bit picture of its
// own size, in the given order. Images up to 255 pixels are stored as DIBs
// (header, BGRA colour bottom-up, 1-bit AND mask), which every Windows
// version reads; a 256-pixel image is stored as PNG, as Windows Vista and
// later expect it. Returns false when an image cannot be stored or writing
// fails.
bool writeIcoFile(const QList<QImage> &images, const QString &path);
