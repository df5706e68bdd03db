#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// Money in fen, the hundredth of a yuan, as a whole number: prices with
// cents are added and taken off exactly, whatever their size.
namespace Money {

using Fen = qint64;

// A price text as the shop writes it, a decimal number of yuan ("199",
// "99.9", "12345.67"), in fen; exact for up to two decimals, to the nearest
// fen for other numbers. Empty for a text that is not a number, or one too
// large to be a price.
std::optional<Fen> fromYuanText(const QString &text);

// `fen` as a number of yuan, without trailing zeros: 18900 as "189", 8990 as
// "89.9", 1233567 as "12335.67", -1000 as "-10".
QString yuanText(Fen fen);

} // namespace Money
