/*
 * Packs a list of images into one Windows icon file. writeIcoFile() encodes each picture as a DIB
 * or a PNG and builds two buffers side by side, the directory and the picture data, so that each
 * entry can record where its data will lie. The file is written only after every image has been
 * encoded.
 */
#include "iconfile.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QtEndian>

namespace {

void put16(QByteArray &out, quint16 value)
{
    uchar bytes[2];
    qToLittleEndian(value, bytes);
    out.append(reinterpret_cast<const char *>(bytes), 2);
}

void put32(QByteArray &out, quint32 value)
{
    uchar bytes[4];
    qToLittleEndian(value, bytes);
    out.append(reinterpret_cast<const char *>(bytes), 4);
}

// The image as a DIB: BITMAPINFOHEADER (its height counts colour and mask
// together), BGRA colour rows bottom-up, then the AND mask.
QByteArray dibOf(const QImage &image)
{
    const int w = image.width();
    const int h = image.height();
    // Mask rows are padded to whole 32-bit words: a width of 48 needs 6 bytes of bits but takes 8.
    const int maskStride = ((w + 31) / 32) * 4;
    QByteArray dib;
    put32(dib, 40);
    put32(dib, quint32(w));
    put32(dib, quint32(2 * h));
    put16(dib, 1); // planes
    put16(dib, 32); // bits per pixel
    put32(dib, 0); // BI_RGB
    put32(dib, quint32(w * h * 4 + maskStride * h));
    put32(dib, 0);
    put32(dib, 0);
    put32(dib, 0);
    put32(dib, 0);

    for (int y = h - 1; y >= 0; --y) {
        // Reading pixels as QRgb requires a 32-bit format, and the colours must not be
        // premultiplied; writeIcoFile() converts to Format_ARGB32 first.
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            dib.append(char(qBlue(line[x])));
            dib.append(char(qGreen(line[x])));
            dib.append(char(qRed(line[x])));
            dib.append(char(qAlpha(line[x])));
        }
    }
    // AND mask: a set bit marks a pixel that shows what lies beneath.
    for (int y = h - 1; y >= 0; --y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        QByteArray row(maskStride, '\0');
        for (int x = 0; x < w; ++x)
            if (qAlpha(line[x]) == 0)
                row[x / 8] = char(uchar(row[x / 8]) | (0x80 >> (x % 8)));
        dib.append(row);
    }
    return dib;
}

QByteArray pngOf(const QImage &image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    return image.save(&buffer, "PNG") ? png : QByteArray();
}

} // namespace

bool writeIcoFile(const QList<QImage> &images, const QString &path)
{
    QByteArray directory;
    QByteArray data;
    put16(directory, 0); // reserved
    put16(directory, 1); // type: icon
    put16(directory, quint16(images.size()));
    // Offsets count from the start of the file, past the 6-byte header and 16 bytes per entry; ten
    // images put the first picture at 166.
    const int dataStart = 6 + 16 * images.size();

    for (const QImage &source : images) {
        const QImage image = source.convertToFormat(QImage::Format_ARGB32);
        const int w = image.width();
        const int h = image.height();
        if (w < 1 || h < 1 || w > 256 || h > 256)
            return false;
        const QByteArray stored = w == 256 ? pngOf(image) : dibOf(image);
        if (stored.isEmpty())
            return false;

        // The size fields are single bytes, so 256 is written as 0.
        directory.append(char(w == 256 ? 0 : w));
        directory.append(char(h == 256 ? 0 : h));
        directory.append(char(0)); // no palette
        directory.append(char(0)); // reserved
        put16(directory, 1); // planes
        put16(directory, 32); // bits per pixel
        put32(directory, quint32(stored.size()));
        put32(directory, quint32(dataStart + data.size()));
        data.append(stored);
    }

    // Opening truncates the file, so an image refused above leaves an existing icon untouched.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray ico = directory + data;
    // The flush makes errors in Qt's buffered writing show up in the result.
    return file.write(ico) == ico.size() && file.flush();
}
