/*
 * Checks PNG decoding and dimming against PNG bytes built by the fixtures. One test confirms that
 * each fixture carries the colour type the other tests expect, both in the raw header and after
 * loading. Another feeds bad input to a PngImage that already holds a good picture, and expects
 * PngError with the old picture kept. Further tests check that a missing file throws, and that
 * DimImageAlpha cuts truecolour alpha to a third while greyscale and palette pictures are left
 * alone.
 */
#include "png_fixtures.h"
#include "png_image.h"
#include "png_picture.h"
#include "pngbutton.h"

#include <gtest/gtest.h>

namespace {

const QSize kSize(2, 2);

TEST(PngColourType, QtWritesTheTypesTheFixturesRelyOn)
{
    struct Case {
        const char* name;
        QByteArray png;
        int type;
    };
    const Case cases[] = {
        {"rgba", rgbaPng(kSize, qRgba(255, 0, 0, 255)), PngTruecolourAlpha},
        {"rgb", pngOf(filled(kSize, QImage::Format_RGB32, qRgb(1, 2, 3))), PngTruecolour},
        {"grey", greyPng(kSize, 128), PngGreyscale},
        {"palette", palettePng(kSize, qRgb(0, 0, 255)), PngPalette},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The type is read from the raw bytes two ways and once more after decoding, so a fixture
        // that Qt writes as another type fails here rather than later in the dimming tests.
        EXPECT_EQ(ihdrColourType(c.png), c.type);
        EXPECT_EQ(pngColourType(c.png), c.type);
        PngImage image;
        image.loadFromBytes(c.png);
        EXPECT_EQ(image.colourType(), c.type);
        EXPECT_EQ(image.width(), 2);
    }
}

TEST(PngImage, BadBytesThrowAndKeepThePreviousPicture)
{
    const QByteArray good = rgbaPng(QSize(3, 5), qRgba(255, 0, 0, 255));
    QByteArray unknownType = good;
    // In the PNG layout, byte 25 is the IHDR colour type: an 8-byte signature, then 8 bytes of
    // chunk length and type, then 9 bytes of width, height and bit depth.
    unknownType[25] = 5;
    QByteArray corruptData = good;
    // XOR with 0x55 flips four bits of a single byte near the end of the stream, leaving the
    // header intact.
    corruptData[corruptData.size() - 20] = char(corruptData.at(corruptData.size() - 20) ^ 0x55);
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"empty", QByteArray()},
        {"text", QByteArray("hello, this is no picture at all")},
        {"jpeg start", QByteArray::fromHex("ffd8ffe000104a464946000101000001000100000000") + QByteArray(20, 0)},
        {"signature only", good.left(8)},
        {"header without data", good.left(33)},
        {"unknown colour type", unknownType},
        {"corrupt image data", corruptData},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PngImage image;
        // The good picture is loaded first so each failing load has a previous 3x5 picture that it
        // must leave untouched.
        image.loadFromBytes(good);
        EXPECT_THROW(image.loadFromBytes(c.bytes), PngError);
        EXPECT_EQ(image.width(), 3);
        EXPECT_EQ(image.height(), 5);
        EXPECT_EQ(image.colourType(), PngTruecolourAlpha);
    }
}

TEST(PngPicture, MissingFileThrows)
{
    EXPECT_THROW(PngPicture::fromFile("/nonexistent/zorvo/picture.png"), PngError);
}

TEST(DimImageAlpha, DimsByColourType)
{
    struct Case {
        const char* name;
        QByteArray png;
        int typeAfter;
        QRgb pixelAfter;
    };
    const Case cases[] = {
        {"opaque rgba to a third", rgbaPng(kSize, qRgba(255, 0, 0, 255)), PngTruecolourAlpha,
         qRgba(255, 0, 0, 85)},
        {"alpha 2 to 0", rgbaPng(kSize, qRgba(0, 255, 0, 2)), PngTruecolourAlpha, qRgba(0, 255, 0, 0)},
        {"alpha 100 to 33", rgbaPng(kSize, qRgba(0, 0, 255, 100)), PngTruecolourAlpha,
         qRgba(0, 0, 255, 33)},
        {"truecolour gains alpha", pngOf(filled(kSize, QImage::Format_RGB32, qRgb(10, 20, 30))),
         PngTruecolourAlpha, qRgba(10, 20, 30, 85)},
        {"16-bit rgba", handMadePng(2, 2, 16, 6, QByteArray("\xff\xff\0\0\0\0\xff\xff", 8).repeated(2)),
         PngTruecolourAlpha, qRgba(255, 0, 0, 85)},
        {"greyscale untouched", greyPng(kSize, 128), PngGreyscale, qRgb(128, 128, 128)},
        {"greyscale with alpha untouched", handMadePng(2, 2, 8, 4, QByteArray("\xc8\xff\xc8\xff", 4)),
         PngGreyscaleAlpha, qRgba(200, 200, 200, 255)},
        {"palette untouched", palettePng(kSize, qRgb(0, 0, 255)), PngPalette, qRgb(0, 0, 255)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PngImage image;
        image.loadFromBytes(c.png);
        // The expected alphas follow integer division by three: 255 becomes 85, 100 becomes 33 and
        // 2 becomes 0. Opaque truecolour gains an alpha channel at 85.
        DimImageAlpha(image);
        EXPECT_EQ(image.colourType(), c.typeAfter);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                EXPECT_EQ(image.image().pixel(x, y), c.pixelAfter) << x << "," << y;
    }
}

} // namespace
