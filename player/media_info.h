#pragma once
// The media-information library, loaded at run time ("libmediainfo.so.0") through its C
// interface. When the library cannot be loaded every query answers as if no handle was given.
// Main thread only (the library's static options are process-wide).
#include <QString>

namespace mediainfo {

// True when the library could be loaded and has every entry point we use.
bool available();

// The codec text of the first audio stream of path ("" when it cannot be told), asked with the
// options optionName=optionValue and "Legacy"=1 (newer libraries answer "Codec" only with it).
// Returns false, leaving codec empty, when the library gives no handle.
bool audioCodec(const QString& path, const QString& optionName, const QString& optionValue, QString& codec);

}  // namespace mediainfo
