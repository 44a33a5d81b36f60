#pragma once
// How a settings file's new bytes reach the disk. Both throw IniWriteError naming the file, and
// both call beforeChange (when given) once the new bytes are ready and nothing of the file has
// changed yet: returning false fails the write there.
#include <QByteArray>
#include <QString>
#include <functional>

// A temporary file beside it, written and flushed, renamed over it (the old file's permissions
// are kept). Needs a folder the player can write; a file it may not write is refused.
void replaceIniFile(const QString& path, const QByteArray& bytes, const std::function<bool()>& beforeChange);

// The file itself, for a folder the player cannot write. The new length is reserved first
// (posix_fallocate: a full disk fails here, before a byte changes), then the bytes are written,
// then a shorter file is cut to its new length. If a write fails half-way, what was there is
// put back as far as the disk allows.
void rewriteIniFileInPlace(const QString& path, const QByteArray& bytes, const std::function<bool()>& beforeChange);
