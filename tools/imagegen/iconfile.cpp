#include "iconfile.h"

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

} // namespace

bool writeIcoFile(const QImage &source, const QString &path)
{
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    const int w = image.width();
    const int h = image.height();
    if (w < 1 || h < 1 || w > 256 || h > 256)
        return false;

    const int maskStride = ((w + 31) / 32) * 4;
    QByteArray dib;
    // BITMAPINFOHEADER; the height counts colour and mask together.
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

    QByteArray ico;
    put16(ico, 0); // reserved
    put16(ico, 1); // type: icon
    put16(ico, 1); // one image
    ico.append(char(w == 256 ? 0 : w));
    ico.append(char(h == 256 ? 0 : h));
    ico.append(char(0)); // no palette
    ico.append(char(0)); // reserved
    put16(ico, 1); // planes
    put16(ico, 32); // bits per pixel
    put32(ico, quint32(dib.size()));
    put32(ico, 6 + 16);
    ico.append(dib);

    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(ico) == ico.size() && file.flush();
}
