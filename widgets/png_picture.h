#pragma once
// The picture holder of the image button: keeps the bytes of the image file it was loaded with,
// undecoded. Whether they are a valid PNG file is found out only when they are decoded.
#include <QByteArray>
#include <QString>

class PngPicture
{
public:
    PngPicture() = default;
    explicit PngPicture(QByteArray fileBytes) : m_bytes(std::move(fileBytes)) {}

    // Reads a whole file (a Qt resource path such as ":/img/play.png" works too). Throws PngError
    // when the file cannot be read; the holder is left unchanged then.
    static PngPicture fromFile(const QString& fileName);

    void assign(const PngPicture& other) { m_bytes = other.m_bytes; }
    void setData(QByteArray fileBytes) { m_bytes = std::move(fileBytes); }
    // The image file's bytes, as a memory stream would receive them.
    const QByteArray& data() const { return m_bytes; }
    bool isEmpty() const { return m_bytes.isEmpty(); }
    void clear() { m_bytes.clear(); }

private:
    QByteArray m_bytes;
};
