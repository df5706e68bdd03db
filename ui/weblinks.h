#pragma once

#include <QString>

// Hands an address to the desktop's web browser. Only well-formed http and
// https addresses are opened: the shop server supplies download addresses,
// and a file:, smb: or custom-scheme address handed to the desktop could
// start a program or leak credentials.
namespace WebLinks {

bool isWebAddress(const QString &address);
bool openWebAddress(const QString &address);

} // namespace WebLinks
