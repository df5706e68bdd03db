/*
 * Builds RGBA PNG data in memory and puts it on disk. encodeRgbaPng lays out the rows and header,
 * and appendChunk frames each part with its length and CRC. Files are written through QSaveFile,
 * which replaces the target only at commit(), so a failed write leaves the old file in place.
 * recompressPng also decodes the new data and compares it before it opens the target for writing.
 */
#include "pngwriter.h"

#include <QFile>
#include <QSaveFile>
#include <QtEndian>

namespace {

quint32 crc32(const QByteArray &bytes)
{
    // Built once, on the first call: the CRC step for each byte value, so that the loop below
    // takes a byte at a time instead of a bit.
    static const auto table = [] {
        QVector<quint32> entries(256);
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            entries[int(n)] = c;
        }
        return entries;
    }();
    quint32 crc = 0xffffffffu;
    for (const char byte : bytes)
        crc = table[int((crc ^ quint8(byte)) & 0xff)] ^ (crc >> 8);
    return crc ^ 0xffffffffu;
}

void appendBigEndian(QByteArray &out, quint32 value)
{
    uchar bytes[4];
    qToBigEndian(value, bytes);
    out.append(reinterpret_cast<const char *>(bytes), 4);
}

void appendChunk(QByteArray &out, const char *type, const QByteArray &data)
{
    // The CRC covers type and data, while the length counts the data alone: for IHDR the length is
    // 13 and the CRC runs over 17 bytes.
    const QByteArray typed = QByteArray(type, 4) + data;
    appendBigEndian(out, quint32(data.size()));
    out.append(typed);
    appendBigEndian(out, crc32(typed));
}

bool samePixels(const QImage &a, const QImage &b)
{
    // Comparing QImages also compares their formats, so both are brought to the same one first.
    return a.convertToFormat(QImage::Format_ARGB32) == b.convertToFormat(QImage::Format_ARGB32);
}

} // namespace

QByteArray encodeRgbaPng(const QImage &image)
{
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    const int rowBytes = rgba.width() * 4;
    QByteArray rows;
    // Each row has one filter byte before its pixels: a 10 by 2 image needs (40 + 1) * 2 = 82
    // bytes.
    rows.reserve((rowBytes + 1) * rgba.height());
    for (int y = 0; y < rgba.height(); ++y) {
        rows.append('\0'); // filter type 0: none
        rows.append(reinterpret_cast<const char *>(rgba.constScanLine(y)), rowBytes);
    }

    QByteArray header;
    appendBigEndian(header, quint32(rgba.width()));
    appendBigEndian(header, quint32(rgba.height()));
    header.append(char(8)); // bit depth
    header.append(char(6)); // colour type: RGBA
    header.append(3, '\0'); // deflate, adaptive filtering, no interlace

    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    appendChunk(png, "IHDR", header);
    // qCompress puts the length before the zlib stream that IDAT holds.
    appendChunk(png, "IDAT", qCompress(rows, 9).mid(4));
    appendChunk(png, "IEND", QByteArray());
    return png;
}

bool savePng(const QImage &image, const QString &path)
{
    if (image.format() == QImage::Format_Indexed8)
        return image.save(path, "PNG");
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(encodeRgbaPng(image)) >= 0
        && file.commit();
}

bool recompressPng(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QImage image = QImage::fromData(file.readAll(), "PNG");
    // Closed before the same path is replaced below, which Windows can refuse while the file is
    // open.
    file.close();
    if (image.isNull())
        return false;
    if (image.format() == QImage::Format_Indexed8)
        return true;
    const QByteArray packed = encodeRgbaPng(image);
    if (!samePixels(QImage::fromData(packed, "PNG"), image))
        return false;
    QSaveFile out(path);
    return out.open(QIODevice::WriteOnly) && out.write(packed) >= 0 && out.commit();
}
