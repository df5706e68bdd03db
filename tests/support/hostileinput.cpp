/*
 * Makes bulky or deeply nested test input in memory, with zlib doing the PNG's compression and
 * checksums. blankPng() lays out the header, streams its rows through deflatedRows() and frames
 * each part with appendChunk(), so memory grows with the compressed size, not the pixel count.
 */
#include "hostileinput.h"

#include <QtEndian>

#include <zlib.h>

namespace HostileInput {

namespace {

void appendBigEndian(QByteArray &bytes, quint32 value)
{
    uchar buffer[4];
    qToBigEndian(value, buffer);
    bytes.append(reinterpret_cast<const char *>(buffer), 4);
}

// The length counts the data alone, while the CRC covers type and data: an empty IEND has length 0
// and a CRC over its four type bytes.
void appendChunk(QByteArray &png, const char *type, const QByteArray &data)
{
    appendBigEndian(png, quint32(data.size()));
    const QByteArray typed = QByteArray(type, 4) + data;
    png.append(typed);
    appendBigEndian(png,
        quint32(crc32(0, reinterpret_cast<const Bytef *>(typed.constData()), uInt(typed.size()))));
}

// Deflates `height` identical rows without ever holding them all.
QByteArray deflatedRows(const QByteArray &row, int height)
{
    z_stream stream {};
    deflateInit(&stream, Z_BEST_COMPRESSION);
    QByteArray out;
    char buffer[16384];
    // One pass beyond the last row brings no input but Z_FINISH, which ends the stream; height 2
    // takes passes 0, 1 and 2.
    for (int y = 0; y <= height; ++y) {
        const bool last = y == height;
        stream.next_in
            = last ? nullptr : reinterpret_cast<Bytef *>(const_cast<char *>(row.constData()));
        stream.avail_in = last ? 0 : uInt(row.size());
        // A completely filled buffer may mean more output is pending, so deflate runs again until
        // it leaves room.
        do {
            stream.next_out = reinterpret_cast<Bytef *>(buffer);
            stream.avail_out = sizeof buffer;
            deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            out.append(buffer, int(sizeof buffer - stream.avail_out));
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return out;
}

} // namespace

QByteArray blankPng(int width, int height)
{
    QByteArray header;
    appendBigEndian(header, quint32(width));
    appendBigEndian(header, quint32(height));
    header.append(char(1)); // bit depth
    header.append(char(0)); // greyscale
    header.append(3, char(0)); // deflate, adaptive filtering, no interlace

    // Filter byte "none", then the row's pixels, all white.
    const QByteArray row = QByteArray(1, char(0)) + QByteArray((width + 7) / 8, char(0xff));

    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", deflatedRows(row, height));
    appendChunk(png, "IEND", QByteArray());
    return png;
}

QByteArray nestedJson(int depth)
{
    return QByteArray(depth, '[') + '1' + QByteArray(depth, ']');
}

} // namespace HostileInput
