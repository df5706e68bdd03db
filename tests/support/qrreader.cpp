/*
 * Reads the QR codes in a picture with zbar and returns their texts, or an empty list when the
 * grey conversion fails, nothing is found or the scan reports an error.
 */
#include "qrreader.h"

#include <zbar.h>

QStringList readQrCodes(const QImage &picture)
{
    const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
    if (grey.isNull())
        return {};
    // zbar wants tightly packed rows; QImage pads them to 4 bytes.
    QByteArray pixels;
    pixels.reserve(grey.width() * grey.height());
    for (int y = 0; y < grey.height(); ++y)
        pixels.append(reinterpret_cast<const char *>(grey.constScanLine(y)), grey.width());

    zbar::ImageScanner scanner;
    // ZBAR_NONE addresses all symbologies at once, so this must come before QR is enabled; the
    // other order would switch QR off again.
    scanner.set_config(zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
    scanner.set_config(zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
    zbar::Image image(static_cast<unsigned>(grey.width()), static_cast<unsigned>(grey.height()),
        "Y800", pixels.constData(), static_cast<unsigned long>(pixels.size()));
    QStringList texts;
    if (scanner.scan(image) <= 0)
        return texts;
    for (auto symbol = image.symbol_begin(); symbol != image.symbol_end(); ++symbol)
        texts.append(QString::fromStdString(symbol->get_data()));
    return texts;
}
