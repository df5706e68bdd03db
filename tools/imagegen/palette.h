#pragma once

#include <QImage>

// Reduces an image to at most 256 colours, alpha included, and returns it as
// Format_Indexed8. Fully transparent pixels share one palette entry.
QImage toIndexed8(const QImage &image);
