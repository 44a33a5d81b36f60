#pragma once
// How a settings file's new bytes reach the disk. Throws IniWriteError naming the file, and
// calls beforeChange (when given) once the new bytes are ready and nothing of the file has
// changed yet: returning false fails the write there.
//
// The file a symlink names is written and the link stays. A file that is not a regular file, or
// that has no write bit set for anyone (a station's lock on it), is refused, whoever runs the
// player. Otherwise the file is replaced atomically: a temporary file beside it, written and
// flushed, given the old file's owner, group and mode, renamed over it. It is rewritten in place
// instead where a replace could not keep it as it was: a folder the player cannot write, an
// owner or group the player cannot give (fchown refused), more than one hard link. In place, the
// new length is reserved first (posix_fallocate: a full disk fails there, before a byte
// changes), then the bytes are written, then a shorter file is cut to its new length; if a write
// fails half-way, what was there is put back as far as the disk allows.
#include <QByteArray>
#include <QString>
#include <functional>

void writeIniFile(const QString& path, const QByteArray& bytes, const std::function<bool()>& beforeChange);
