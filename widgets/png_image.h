#pragma once
// A decoded PNG picture that remembers the colour type of the file it came from, so that the
// image button can decide whether a picture may be dimmed. Main thread only, like any QImage
// that is painted.
#include <QByteArray>
#include <QImage>
#include <QPoint>
#include <stdexcept>

class QPainter;

// Raised when bytes that should be a PNG file cannot be decoded.
class PngError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// PNG colour types as written in the IHDR chunk.
enum PngColourType : int {
    PngGreyscale = 0,
    PngTruecolour = 2,
    PngPalette = 3,
    PngGreyscaleAlpha = 4,
    PngTruecolourAlpha = 6,
};

// Reads the colour type from the IHDR header of a PNG file; throws PngError when the bytes do not
// start with a PNG signature and an IHDR chunk holding a known colour type.
int pngColourType(const QByteArray& png);

class PngImage
{
public:
    // Decodes a whole PNG file. Throws PngError and leaves this image unchanged on bad bytes.
    void loadFromBytes(const QByteArray& png);

    bool isEmpty() const { return m_image.isNull(); }
    int width() const { return m_image.width(); }
    int height() const { return m_image.height(); }
    // Colour type of the picture (after createAlpha, the type it was turned into); -1 when empty.
    int colourType() const { return m_colourType; }

    // Gives the picture an alpha channel: truecolour becomes truecolour with alpha (every pixel
    // opaque), a palette gets a full table of opaque entries, the other types are left alone.
    void createAlpha();

    // Pixels of one row as non-premultiplied ARGB; only valid while colourType() is 6.
    QRgb* argbScanLine(int row);

    // Draws the picture with its alpha, top-left corner at pos.
    void draw(QPainter& painter, QPoint pos) const;

    const QImage& image() const { return m_image; }

private:
    QImage m_image;
    int m_colourType = -1;
};
