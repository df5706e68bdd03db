// The Shop API readers alone (and the price text made of what they read): the
// input is an answer body as the shop might send it, and also, as it is, the
// bytes of a QR picture.

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>

#include "net/shopapi.h"
#include "ui/purchasetexts.h"

#include <cstddef>
#include <cstdint>

namespace {

// Every broken picture would print a line; they would only slow the fuzzer.
// Qt still aborts on a fatal message after this handler.
void quiet(QtMsgType, const QMessageLogContext &, const QString &)
{ }

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qInstallMessageHandler(quiet);
    // Image format plugins are found through the application's paths.
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes
        = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));

    const QJsonObject envelope = ShopApi::parseEnvelope(bytes);
    ShopApi::codeOf(envelope);
    ShopApi::messageOf(envelope);
    const QJsonValue answer = envelope.value(QStringLiteral("data"));

    if (const auto catalogue = ShopApi::readCatalogue(answer)) {
        const QList<ShopApi::Edition> editions
            = catalogue->editions.value_or(QList<ShopApi::Edition>());
        for (const ShopApi::Edition &each : editions) {
            if (const auto edition = ShopApi::findEdition(editions, each.name)) {
                priceText(AmountDue::of(*edition, false));
                priceText(AmountDue::of(*edition, true));
            }
        }
    }
    if (const auto payment = ShopApi::readPayment(answer))
        ShopApi::decodeQr(payment->qrText);
    ShopApi::isPaid(answer);
    ShopApi::readOrderRows(answer);

    ShopApi::decodeQr(QString::fromLatin1(bytes.toBase64()));
    return 0;
}
