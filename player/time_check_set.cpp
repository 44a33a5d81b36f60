#include "time_check_set.h"

#include <QDir>

namespace {

constexpr int kMinutesOfDay = 24 * 60;

}  // namespace

bool isMinuteFile(const QString& name)
{
    if (name.size() != 10 || name.at(0) != u'H' || name.at(3) != u'M' || !name.endsWith(QLatin1String(".mp3")))
        return false;
    for (int i : {1, 2, 4, 5}) {
        if (name.at(i) < u'0' || name.at(i) > u'9')
            return false;
    }
    return name.mid(1, 2).toInt() < 24 && name.mid(4, 2).toInt() < 60;
}

bool timeCheckSetWhole(const QString& folder)
{
    int found = 0;
    for (const QString& name : QDir(folder).entryList(QDir::Files)) {
        if (isMinuteFile(name))
            ++found;
    }
    return found == kMinutesOfDay;
}

// A spoken time lasts seconds: a few MB is ample for one, and the package's whole set stays
// far below the total. The reserve keeps a station's disk usable whatever the server sends.
ZipReader::Limits timeCheckLimits()
{
    ZipReader::Limits limits;
    limits.maxEntryBytes = uint64_t(8) << 20;
    limits.maxTotalBytes = uint64_t(512) << 20;
    limits.maxEntries = 4096;
    limits.freeSpaceReserve = uint64_t(256) << 20;
    return limits;
}
