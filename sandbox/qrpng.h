#pragma once

#include <string>
#include <string_view>

// The payment QR codes as the Shop API carries them.
namespace qrpng {

// A PNG picture (black on white, 1 bit per pixel, with the standard quiet
// zone) of a QR code that encodes `text`. Empty when the text is too long for
// a QR code.
std::string encode(std::string_view text);

std::string base64(std::string_view bytes);

} // namespace qrpng
