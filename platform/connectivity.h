#pragma once
// "Does the system report a network connection?" — the system's own report; no host is ever
// contacted. isConnected() may be called from any thread and asks again on every call.
#include <QByteArray>
#include <QMetaObject>
#include <atomic>

class Connectivity {
public:
    virtual ~Connectivity() = default;
    virtual bool isConnected() = 0;
};

// Qt's network-information backend (reachability) when one loads and knows the state; else a
// default route in the kernel's routing tables (/proc/net/route, /proc/net/ipv6_route).
// Construct on the main thread, with the application object alive.
class SystemConnectivity final : public Connectivity {
public:
    SystemConnectivity();
    ~SystemConnectivity() override;
    SystemConnectivity(const SystemConnectivity&) = delete;
    SystemConnectivity& operator=(const SystemConnectivity&) = delete;

    bool isConnected() override;

private:
    // The backend's last report, kept by a signal on the main thread so worker threads can
    // read it; -1 when no backend reports.
    std::atomic<int> reachability_{-1};
    QMetaObject::Connection connection_;
};

// Test double: answers what it is set to and counts the questions.
class FakeConnectivity final : public Connectivity {
public:
    explicit FakeConnectivity(bool connected = true) : connected_(connected) {}
    void setConnected(bool connected) { connected_.store(connected); }
    int calls() const { return calls_.load(); }
    bool isConnected() override
    {
        calls_.fetch_add(1);
        return connected_.load();
    }

private:
    std::atomic<bool> connected_;
    std::atomic<int> calls_{0};
};

namespace platform {
// Whether a routing table, as the kernel prints it, holds a usable default route: one that is
// up, not a reject route, and not on the loopback interface.
bool hasIpv4DefaultRoute(const QByteArray& procNetRoute);
bool hasIpv6DefaultRoute(const QByteArray& procNetIpv6Route);
bool kernelReportsDefaultRoute();
}
