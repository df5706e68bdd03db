#pragma once

#include <QByteArray>
#include <QStringList>

// What the header chunks of a PNG file say about it.
struct PngInfo
{
    bool valid = false;
    quint32 width = 0;
    quint32 height = 0;
    int bitDepth = 0;
    int colourType = -1; // 3 = palette, 6 = RGBA
    QStringList chunks; // chunk types in file order
};

PngInfo inspectPng(const QByteArray &data);
