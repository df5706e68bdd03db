#pragma once

#include <QImage>
#include <QString>

// Writes a Windows .ico holding one 32-bit image stored as a DIB (header,
// BGRA colour bottom-up, 1-bit AND mask). Returns false when writing fails.
bool writeIcoFile(const QImage &image, const QString &path);
