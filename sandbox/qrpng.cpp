#include "qrpng.h"

#include <qrencode.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace qrpng {

namespace {

// Pixels per module and modules of white margin. The storefront scales the
// picture to 140 pixels; three pixels per module keep it small and sharp.
constexpr int kScale = 3;
constexpr int kQuietZone = 4;

void putUint32(std::string &out, std::uint32_t value)
{
    out.push_back(static_cast<char>(value >> 24));
    out.push_back(static_cast<char>(value >> 16));
    out.push_back(static_cast<char>(value >> 8));
    out.push_back(static_cast<char>(value));
}

void putChunk(std::string &out, const char type[4], const std::string &data)
{
    putUint32(out, static_cast<std::uint32_t>(data.size()));
    const size_t typeAt = out.size();
    out.append(type, 4);
    out += data;
    const auto *crcStart = reinterpret_cast<const Bytef *>(out.data() + typeAt);
    putUint32(
        out, static_cast<std::uint32_t>(crc32(0, crcStart, static_cast<uInt>(4 + data.size()))));
}

// The picture data as a zlib stream; empty when zlib fails.
std::string zlibStream(const std::vector<unsigned char> &data)
{
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    if (compress(reinterpret_cast<Bytef *>(out.data()), &size, data.data(),
            static_cast<uLong>(data.size()))
        != Z_OK)
        return {};
    out.resize(size);
    return out;
}

} // namespace

std::string encode(std::string_view text)
{
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(text.size()),
            reinterpret_cast<const unsigned char *>(text.data()), 0, QR_ECLEVEL_M),
        &QRcode_free);
    if (!code)
        return {};

    const int modules = code->width;
    const int side = (modules + 2 * kQuietZone) * kScale;
    const int rowBytes = (side + 7) / 8;

    // Greyscale at one bit per pixel: a set bit is white. Each row starts
    // with filter type 0 (none). A row of modules is drawn once and copied
    // to the kScale pixel rows it covers.
    const size_t stride = static_cast<size_t>(rowBytes) + 1;
    std::vector<unsigned char> raw(static_cast<size_t>(side) * stride, 0xFF);
    for (int y = 0; y < side; ++y)
        raw[y * stride] = 0;
    for (int my = 0; my < modules; ++my) {
        unsigned char *first = &raw[static_cast<size_t>(my + kQuietZone) * kScale * stride + 1];
        for (int mx = 0; mx < modules; ++mx) {
            if (!(code->data[my * modules + mx] & 1))
                continue;
            for (int x = (mx + kQuietZone) * kScale, end = x + kScale; x < end; ++x)
                first[x / 8] &= static_cast<unsigned char>(~(0x80 >> (x % 8)));
        }
        for (int copy = 1; copy < kScale; ++copy)
            std::copy(first, first + rowBytes, first + copy * stride);
    }

    const std::string packed = zlibStream(raw);
    if (packed.empty())
        return {};

    std::string header;
    putUint32(header, static_cast<std::uint32_t>(side));
    putUint32(header, static_cast<std::uint32_t>(side));
    header
        += std::string {1, 0, 0, 0, 0}; // bit depth 1, greyscale, deflate, no filter, no interlace

    std::string png("\x89PNG\r\n\x1a\n", 8);
    putChunk(png, "IHDR", header);
    putChunk(png, "IDAT", packed);
    putChunk(png, "IEND", std::string());
    return png;
}

std::string base64(std::string_view bytes)
{
    static constexpr char kAlphabet[]
        = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16
            | static_cast<unsigned char>(bytes[i + 1]) << 8
            | static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[n >> 18];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    if (i < bytes.size()) {
        std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[n >> 18];
        out += kAlphabet[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

} // namespace qrpng
