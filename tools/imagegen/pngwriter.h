#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

// PNG data of `image` as 8-bit RGBA (colour type 6), every row stored without
// a filter and the whole deflated at the highest level. libpng undoes the
// Paeth and average filters that Qt's own writer picks one byte at a time;
// unfiltered rows decode in about half the time, and for these pictures the
// files come out no larger.
QByteArray encodeRgbaPng(const QImage &image);

// Writes `image` to `path`: palette images through Qt's writer (which keeps
// their transparency chunk), all others through encodeRgbaPng.
bool savePng(const QImage &image, const QString &path);

// Rewrites the PNG file at `path` with savePng when it holds an RGBA picture,
// after checking that the new data decodes to the very same pixels. Palette
// pictures are left as they are. False when the file cannot be read or
// written, or the pixels would change.
bool recompressPng(const QString &path);
