/*
 * Answers whether the system has a network connection from two sources. The first is the
 * reachability that Qt's network-information backend last reported, cached in an atomic by a
 * signal so that any thread can read it. When that answer is unknown, the kernel's IPv4 and IPv6
 * routing tables are parsed for a usable default route. The parsers take the table text as a
 * value, so they can be checked against sample tables.
 */
#include "connectivity.h"

#include <QFile>
#include <QList>
#include <QNetworkInformation>

namespace {

constexpr unsigned routeUp = 0x0001;      // RTF_UP
constexpr unsigned routeReject = 0x0200;  // RTF_REJECT

// simplified() trims the line and collapses runs of spaces and tabs, so the columns split on
// single spaces.
QList<QByteArray> fieldsOf(const QByteArray& line)
{
    return line.simplified().split(' ');
}

QByteArray readProcFile(const char* path)
{
    // /proc files report a size of 0, so read until the end rather than by size.
    QFile f(QString::fromLatin1(path));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

int reachabilityNow()
{
    auto* info = QNetworkInformation::instance();
    // -1 stands for "no backend"; isConnected() treats it like an unknown state and asks the
    // kernel.
    return info ? static_cast<int>(info->reachability()) : -1;
}

}

namespace platform {

bool hasIpv4DefaultRoute(const QByteArray& table)
{
    // Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT (hex fields)
    const QList<QByteArray> lines = table.split('\n');
    // Starts at 1 to skip the header line; a trailing empty line has fewer than 8 fields and is
    // skipped.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> f = fieldsOf(lines[i]);
        if (f.size() < 8 || f[0] == "lo")
            continue;
        bool okDest = false, okFlags = false, okMask = false;
        const unsigned dest = f[1].toUInt(&okDest, 16);
        const unsigned flags = f[3].toUInt(&okFlags, 16);
        const unsigned mask = f[7].toUInt(&okMask, 16);
        // All three hex fields must parse. Destination and mask must both be zero, the up bit set
        // and the reject bit clear. For example, flags 0003 have the up bit and no reject bit, so
        // the route counts.
        if (okDest && okFlags && okMask && dest == 0 && mask == 0 && (flags & routeUp)
            && !(flags & routeReject))
            return true;
    }
    return false;
}

bool hasIpv6DefaultRoute(const QByteArray& table)
{
    // dest prefixlen src srcprefixlen nexthop metric refcnt use flags iface (no header line)
    const QList<QByteArray> lines = table.split('\n');
    for (const QByteArray& line : lines) {
        const QList<QByteArray> f = fieldsOf(line);
        if (f.size() < 10 || f[9] == "lo")
            continue;
        bool okLen = false, okFlags = false;
        const unsigned prefix = f[1].toUInt(&okLen, 16);
        const unsigned flags = f[8].toUInt(&okFlags, 16);
        // The destination is 32 hex digits; only all zeros, the unspecified address with prefix
        // length 0, is a default route.
        const bool anyDest = f[0].size() == 32 && f[0].count('0') == 32;
        if (anyDest && okLen && prefix == 0 && okFlags && (flags & routeUp)
            && !(flags & routeReject))
            return true;
    }
    return false;
}

bool kernelReportsDefaultRoute()
{
    // The IPv6 table is read only when IPv4 has no default route. A file that cannot be opened
    // gives empty text and therefore false.
    return hasIpv4DefaultRoute(readProcFile("/proc/net/route"))
        || hasIpv6DefaultRoute(readProcFile("/proc/net/ipv6_route"));
}

}

SystemConnectivity::SystemConnectivity()
{
    // A backend is loaded only if none exists yet; a failed load leaves instance() null and
    // reachability_ at -1.
    if (!QNetworkInformation::instance())
        QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability);
    if (auto* info = QNetworkInformation::instance()) {
        reachability_.store(reachabilityNow());
        // The lambda captures this, so the destructor breaks the connection before the object goes
        // away.
        connection_ = QObject::connect(info, &QNetworkInformation::reachabilityChanged, info,
            [this](QNetworkInformation::Reachability r) { reachability_.store(static_cast<int>(r)); });
    }
}

SystemConnectivity::~SystemConnectivity()
{
    QObject::disconnect(connection_);
}

bool SystemConnectivity::isConnected()
{
    using R = QNetworkInformation::Reachability;
    switch (reachability_.load()) {
    case static_cast<int>(R::Online):
    case static_cast<int>(R::Site):
        return true;
    case static_cast<int>(R::Disconnected):
    case static_cast<int>(R::Local):  // no default route: the same answer as the fallback
        return false;
    default:
        // Unknown reachability, or no backend, rereads the kernel tables on every call.
        return platform::kernelReportsDefaultRoute();
    }
}
