#pragma once
// Where the program's files live: the executable's folder (of /proc/self/exe) and the settings
// file beside the executable. Components take the application folder as a value so tests can
// point them at a scratch folder instead.
#include <QString>

namespace platform {
QString executablePath();    // absolute path of the running executable
QString executableFolder();  // its folder, without a trailing "/"
// The settings file's name for an executable's file name: a final ".exe" (any case) becomes
// ".ini"; any other name gets ".ini" appended.
QString settingsFileName(const QString& executableFileName);
// folder + "/" + settingsFileName(executableFileName).
QString settingsFilePath(const QString& folder, const QString& executableFileName);
// The settings file of the running executable.
QString settingsFilePath();
// Where a chain of symbolic links ends (path itself when it is none, or the last link's target
// when that is missing): where a write through path lands.
QString followLinks(const QString& path);
}
