#pragma once
// The time-check set: the 1440 minute files in "Horas", and the bounds its package is held to
// from the download to the unpack.
#include <QString>

#include "zip_reader.h"

// "H" + two-digit hour + "M" + two-digit minute + ".mp3": the files the time checks play.
bool isMinuteFile(const QString& name);
// Whether folder holds every minute of the day at its top level.
bool timeCheckSetWhole(const QString& folder);
// What the package may take: per file, in all, in entries, and the disk space kept free.
ZipReader::Limits timeCheckLimits();
