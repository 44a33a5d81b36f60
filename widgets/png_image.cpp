/*
 * Reads the colour type straight from the fixed-position IHDR header, then lets QImage decode the
 * pixels. PngImage keeps both, and the colour type steers createAlpha and gates argbScanLine.
 * Truecolour-with-alpha pictures are held as non-premultiplied ARGB32, whether decoded that way or
 * converted by loadFromBytes or createAlpha.
 */
#include "png_image.h"

#include <QPainter>

namespace {

constexpr char kSignature[] = "\x89PNG\r\n\x1a\n";
constexpr int kSignatureSize = 8;
// Signature, chunk length, "IHDR", width, height, bit depth, then the colour type.
constexpr int kColourTypeOffset = kSignatureSize + 4 + 4 + 4 + 4 + 1;

} // namespace

int pngColourType(const QByteArray& png)
{
    // The offset sums to 25, so at least 26 bytes are needed, and "IHDR" must sit at offset 12,
    // after the signature and the 4-byte chunk length.
    if (png.size() <= kColourTypeOffset || !png.startsWith(QByteArray(kSignature, kSignatureSize))
        || png.mid(kSignatureSize + 4, 4) != "IHDR")
        throw PngError("not a PNG file");
    // Read as unsigned so that a byte above 127 does not become negative.
    const int type = static_cast<unsigned char>(png[kColourTypeOffset]);
    switch (type) {
    case PngGreyscale:
    case PngTruecolour:
    case PngPalette:
    case PngGreyscaleAlpha:
    case PngTruecolourAlpha:
        return type;
    default:
        throw PngError("PNG file with an unknown colour type");
    }
}

void PngImage::loadFromBytes(const QByteArray& png)
{
    const int type = pngColourType(png);
    QImage decoded;
    if (!decoded.loadFromData(png, "PNG") || decoded.isNull())
        throw PngError("PNG file cannot be decoded");
    // Alpha pictures are kept as straight ARGB so their alpha can be changed per pixel.
    if (type == PngTruecolourAlpha && decoded.format() != QImage::Format_ARGB32)
        decoded = decoded.convertToFormat(QImage::Format_ARGB32);
    m_image = std::move(decoded);
    m_colourType = type;
}

void PngImage::createAlpha()
{
    // Nothing to convert before a successful load.
    if (isEmpty())
        return;
    if (m_colourType == PngTruecolour) {
        m_image = m_image.convertToFormat(QImage::Format_ARGB32);
        m_colourType = PngTruecolourAlpha;
    } else if (m_colourType == PngPalette && m_image.format() == QImage::Format_Indexed8) {
        QList<QRgb> table = m_image.colorTable();
        bool hasTransparency = false;
        for (QRgb c : table)
            hasTransparency = hasTransparency || qAlpha(c) != 255;
        // A palette that already carries transparency keeps it; only a missing table is made.
        if (!hasTransparency) {
            for (QRgb& c : table)
                c = qRgba(qRed(c), qGreen(c), qBlue(c), 255);
            // Short tables are padded with opaque black up to 256 entries, so any 8-bit index has
            // an entry.
            while (table.size() < 256)
                table.append(qRgba(0, 0, 0, 255));
            m_image.setColorTable(table);
        }
    }
}

QRgb* PngImage::argbScanLine(int row)
{
    // Null for any other colour type or format, and for a row outside 0..height()-1.
    if (m_colourType != PngTruecolourAlpha || m_image.format() != QImage::Format_ARGB32 || row < 0
        || row >= m_image.height())
        return nullptr;
    return reinterpret_cast<QRgb*>(m_image.scanLine(row));
}

void PngImage::draw(QPainter& painter, QPoint pos) const
{
    if (!isEmpty())
        painter.drawImage(pos, m_image);
}
