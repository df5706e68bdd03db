#pragma once

#include <QImage>
#include <QStringList>

// Reads the QR codes in a picture with zbar, as a phone's scanner would.
QStringList readQrCodes(const QImage &picture);
