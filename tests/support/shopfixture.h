#pragma once

// What the test shop answers with and the window shows, built the same way
// by every test: the catalogue, request bodies, order rows and payment QR
// codes.

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPainter>
#include <QPixmap>

namespace fixture {

// Two editions; the first is the one the edition box starts on.
inline QJsonArray editions()
{
    return {QJsonObject {{"goods_id", 1}, {"goods_name", "Plantrix 专业版"}, {"price", "199"}},
        QJsonObject {{"goods_id", 2}, {"goods_name", "Plantrix 标准版"}, {"price", "99.9"}}};
}

inline QJsonObject catalogue(const QJsonValue &goodsList)
{
    return {{"goodsList", goodsList}, {"labelList", QJsonArray()},
        {"configInfo", QJsonObject {{"company_dec", "来自服务器的介绍"}}}};
}

inline QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson();
}

// Request body bytes as the client serialises them.
inline QByteArray body(const QJsonObject &object)
{
    return json(object);
}

// One row of an /Index/orderList answer.
inline QJsonObject orderRow(const QString &sn, const QJsonValue &price = "199",
    const QString &url = QStringLiteral("https://dl.example.com/plantrix.exe"),
    const QString &state = QStringLiteral("已支付"))
{
    return {{"order_sn", sn}, {"mobile", "13800138000"}, {"goods_name", "Plantrix 专业版"},
        {"pay_time", "2026-12-15 10:00:00"}, {"total_price", price}, {"order_state", state},
        {"annex_url", url}};
}

// A picture standing in for a payment QR code: `modules` x `modules`
// squares of `moduleSize` pixels, some of them in `ink`.
inline QImage qrPicture(const QColor &ink = Qt::black, int modules = 9, int moduleSize = 10)
{
    QImage image(modules * moduleSize, modules * moduleSize, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int y = 0; y < modules; ++y)
        for (int x = 0; x < modules; ++x)
            if ((x * 7 + y * 3) % 5 < 2)
                painter.fillRect(x * moduleSize, y * moduleSize, moduleSize, moduleSize, ink);
    return image;
}

// `image` as the shop sends it in "erweima": PNG in Base64 with its prefix.
// `wrapped` breaks the Base64 text as some servers do; the breaks must be
// skipped.
inline QString erweima(const QImage &image, bool wrapped = false)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    QByteArray base64 = png.toBase64();
    if (wrapped)
        base64.insert(40, "\r\n");
    return QStringLiteral("data:png;base64,") + QString::fromLatin1(base64);
}

// The picture a label shows, comparable with asShown().
inline QImage shown(QLabel *label)
{
    return label->pixmap(Qt::ReturnByValue).toImage().convertToFormat(QImage::Format_ARGB32);
}

// `qr` as the payment panel shows it: fitted into 140 x 140, smoothly.
inline QImage asShown(const QImage &qr)
{
    return QPixmap::fromImage(qr)
        .scaled(140, 140, Qt::KeepAspectRatio, Qt::SmoothTransformation)
        .toImage()
        .convertToFormat(QImage::Format_ARGB32);
}

} // namespace fixture
