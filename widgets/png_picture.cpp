/*
 * Loads a file's raw bytes into a holder undecoded; a failed open throws PngError with the file
 * name and reason.
 */
#include "png_picture.h"

#include "png_image.h"

#include <QFile>

PngPicture PngPicture::fromFile(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw PngError(QStringLiteral("cannot read %1: %2").arg(fileName, file.errorString()).toStdString());
    return PngPicture(file.readAll());
}
