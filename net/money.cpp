#include "net/money.h"

#include <QRegularExpression>

#include <cmath>

namespace Money {

namespace {

// No price comes near this; far below where a double or a qint64 of fen
// would lose a cent.
constexpr Fen kLargestFen = Fen(1000000000000000); // ten trillion yuan

} // namespace

std::optional<Fen> fromYuanText(const QString &text)
{
    // The common form, read digit by digit: no floating point between the
    // shop's text and the amount shown.
    static const QRegularExpression decimal(
        QStringLiteral("^\\s*([+-]?)(\\d*)(?:\\.(\\d{0,2}))?\\s*$"));
    const QRegularExpressionMatch match = decimal.match(text);
    if (match.hasMatch() && (!match.captured(2).isEmpty() || !match.captured(3).isEmpty())) {
        const QString whole = match.captured(2);
        if (whole.size() > 13)
            return std::nullopt;
        const QString cents = match.captured(3).leftJustified(2, QLatin1Char('0'));
        const Fen fen = whole.toLongLong() * 100 + cents.toLongLong();
        return match.captured(1) == QLatin1String("-") ? -fen : fen;
    }
    // Any other number Qt reads ("1e3", "9.999"): to the nearest fen.
    bool ok = false;
    const double yuan = text.toDouble(&ok);
    if (!ok || !std::isfinite(yuan) || std::fabs(yuan) * 100 >= double(kLargestFen))
        return std::nullopt;
    return Fen(std::llround(yuan * 100));
}

QString yuanText(Fen fen)
{
    const Fen magnitude = fen < 0 ? -fen : fen;
    QString text = QString::number(magnitude / 100);
    const int cents = int(magnitude % 100);
    if (cents % 10 != 0)
        text += QStringLiteral(".%1").arg(cents, 2, 10, QLatin1Char('0'));
    else if (cents != 0)
        text += QStringLiteral(".%1").arg(cents / 10);
    return fen < 0 ? QLatin1Char('-') + text : text;
}

} // namespace Money
