/*
 * Walks the chunks of PNG data in memory, collecting their types and the IHDR fields without
 * decoding pixels. Data that breaks off leaves valid false, with what was gathered until then.
 */
#include "pngcheck.h"

#include <QtEndian>

PngInfo inspectPng(const QByteArray &data)
{
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    PngInfo info;
    if (!data.startsWith(signature))
        return info;

    int pos = signature.size();
    // A chunk takes 12 bytes besides its data: length, type and CRC, 4 each.
    while (pos + 12 <= data.size()) {
        const auto *bytes = reinterpret_cast<const uchar *>(data.constData()) + pos;
        const quint32 length = qFromBigEndian<quint32>(bytes);
        const QString type = QString::fromLatin1(data.mid(pos + 4, 4));
        // Summed in 64 bits, as a length near 2^32 would wrap around and seem to fit.
        if (pos + 12 + qint64(length) > data.size())
            return info;
        if (type == QLatin1String("IHDR") && length == 13) {
            info.width = qFromBigEndian<quint32>(bytes + 8);
            info.height = qFromBigEndian<quint32>(bytes + 12);
            info.bitDepth = bytes[16];
            info.colourType = bytes[17];
        }
        info.chunks.append(type);
        pos += 12 + int(length);
        if (type == QLatin1String("IEND")) {
            info.valid = info.chunks.first() == QLatin1String("IHDR");
            break;
        }
    }
    return info;
}
