#include "connectivity.h"

#include <gtest/gtest.h>

namespace {

const char* const ipv4Header =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

TEST(RouteTable, Ipv4DefaultRoute)
{
    struct Case {
        const char* rows;
        bool connected;
    } cases[] = {
        {"eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n", true},
        // Only the local subnet: no way out.
        {"eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n", false},
        // A default route that is down, rejected, or on loopback does not count.
        {"eth0\t00000000\t010200C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n", false},
        {"eth0\t00000000\t00000000\t0201\t0\t0\t0\t00000000\t0\t0\t0\n", false},
        {"lo\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n", false},
        {"", false},
        {"garbage line\n", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::hasIpv4DefaultRoute(QByteArray(ipv4Header) + c.rows), c.connected)
            << c.rows;
    // The header alone is never read as a route.
    EXPECT_FALSE(platform::hasIpv4DefaultRoute("eth0\t00000000\t0\t0001\t0\t0\t0\t00000000\n"));
}

TEST(RouteTable, Ipv6DefaultRoute)
{
    const QByteArray zero(32, '0');
    struct Case {
        QByteArray line;
        bool connected;
    } cases[] = {
        {zero + " 00 " + zero + " 00 fd000000000000000000000000000001 00000400 00000002 "
                                "00000000 00000003     eth0\n",
         true},
        // The kernel's unreachable default on loopback.
        {zero + " 00 " + zero + " 00 " + zero + " ffffffff 00000001 00000000 00200200       lo\n",
         false},
        // A prefix route is not a default route.
        {"fd000000000000000000000000000000 40 " + zero + " 00 " + zero
             + " 00000100 00000001 00000000 00000001     eth0\n",
         false},
        {zero + " 00 " + zero + " 00 " + zero + " 00000400 00000002 00000000 00000200 eth0\n",
         false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::hasIpv6DefaultRoute(c.line), c.connected) << c.line.constData();
}

TEST(Connectivity, FakeAnswersAsSetAndCountsEveryQuestion)
{
    FakeConnectivity fake(false);
    EXPECT_FALSE(fake.isConnected());
    fake.setConnected(true);
    EXPECT_TRUE(fake.isConnected());
    EXPECT_EQ(fake.calls(), 2);
}

TEST(Connectivity, SystemReportIsStableWithoutChanges)
{
    // The answer depends on the machine; only that it asks without failing and agrees with
    // itself when nothing changes.
    SystemConnectivity system;
    const bool first = system.isConnected();
    EXPECT_EQ(system.isConnected(), first);
}

}
