#pragma once

#include <QByteArray>

// Inputs a misbehaving shop might send, made on the spot.
namespace HostileInput {

// A valid 1-bit greyscale PNG of `width` x `height` white pixels. Its data
// compresses to almost nothing: 20000 x 20000 is about 50 KB of file for a
// picture of 400 million pixels.
QByteArray blankPng(int width, int height);

// `depth` nested JSON arrays around a number: "[[[...1...]]]".
QByteArray nestedJson(int depth);

} // namespace HostileInput
