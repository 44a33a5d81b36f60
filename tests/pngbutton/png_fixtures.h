/*
 * Builds PNG byte arrays for the image button tests. pngOf encodes a QImage in memory with Qt's
 * own writer, and the small helpers fill single-colour RGBA, grey or one-entry palette images
 * before encoding them. ihdrColourType reads the colour type back from the header. handMadePng
 * assembles the signature, the IHDR, one zlib-compressed IDAT and the IEND, each with a CRC, for
 * depths and types Qt's writer does not produce.
 */
#pragma once
// Small PNG files for the image button tests: pictures Qt writes itself, and a few made by hand
// for the colour types and depths Qt never writes.
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <zlib.h>

inline QByteArray pngOf(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

inline QImage filled(QSize size, QImage::Format format, QRgb colour)
{
    QImage image(size, format);
    image.fill(QColor::fromRgba(colour));
    return image;
}

inline QByteArray rgbaPng(QSize size, QRgb colour)
{
    return pngOf(filled(size, QImage::Format_ARGB32, colour));
}

inline QByteArray greyPng(QSize size, int grey)
{
    QImage image(size, QImage::Format_Grayscale8);
    image.fill(grey);
    return pngOf(image);
}

inline QByteArray palettePng(QSize size, QRgb colour)
{
    QImage image(size, QImage::Format_Indexed8);
    image.setColorTable({colour});
    image.fill(0);
    return pngOf(image);
}

inline int ihdrColourType(const QByteArray& png)
{
    // Offset 25 is the colour type: 8 bytes of signature, 4 of length, 4 of type, 4 of width, 4 of
    // height and 1 of depth add up to 25.
    return static_cast<unsigned char>(png.at(25));
}

namespace png_fixture_detail {
inline void appendBigEndian(QByteArray& out, quint32 v)
{
    // The most significant byte comes first, as PNG requires.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char((v >> shift) & 0xff));
}
inline void appendChunk(QByteArray& out, const char* type, const QByteArray& data)
{
    // The length counts only the data, while the CRC covers the type and the data together.
    appendBigEndian(out, quint32(data.size()));
    const QByteArray typed = QByteArray(type, 4) + data;
    out += typed;
    appendBigEndian(out, quint32(crc32(0, reinterpret_cast<const Bytef*>(typed.constData()),
                                       uInt(typed.size()))));
}
} // namespace png_fixture_detail

// A PNG of any colour type and depth; every row is the same bytes (filter type 0 added here).
inline QByteArray handMadePng(int width, int height, int bitDepth, int colourType,
                              const QByteArray& row)
{
    using namespace png_fixture_detail;
    QByteArray raw;
    // Each row gets filter byte 0 in front. The row must already be packed to the width times bits
    // per pixel.
    for (int y = 0; y < height; ++y)
        raw += char(0) + row;
    // compressBound gives the worst-case size, and the buffer is cut back to the real size once
    // compress has run.
    uLongf packedSize = compressBound(uLong(raw.size()));
    QByteArray packed(int(packedSize), '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
             reinterpret_cast<const Bytef*>(raw.constData()), uLong(raw.size()));
    packed.resize(int(packedSize));

    QByteArray header;
    appendBigEndian(header, quint32(width));
    appendBigEndian(header, quint32(height));
    header += char(bitDepth);
    header += char(colourType);
    // The compression, filter and interlace methods are all 0.
    header += QByteArray(3, '\0');

    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", packed);
    appendChunk(png, "IEND", {});
    return png;
}
