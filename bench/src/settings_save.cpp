// Cost of one save of the settings file with 300 stream entries, as the player writes it (one
// update: the 8 settings, the entry count and 4 keys per entry, then one file write), against
// Qt's QSettings writing the same keys to its own INI file with one sync, in the same run and
// the same folder. Each side rewrites an existing file of that size, as every save after the
// first does; medians of several saves. Also, once, the old way: one file write per key.
#include "ini_file.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int kEntries = 300;

// The keys and values of one save; round changes one value so that every save writes.
template <typename Write>
void saveKeys(int round, Write&& write)
{
    const QString c = QStringLiteral("Configuracao");
    write(c, QStringLiteral("iConfOpen"), QStringLiteral("0"));
    write(c, QStringLiteral("iTimerContingencia"), QStringLiteral("10"));
    write(c, QStringLiteral("sAutoPlay"), QStringLiteral("S"));
    write(c, QStringLiteral("sMinimized"), QStringLiteral("N"));
    write(c, QStringLiteral("sCreditos"), QStringLiteral("Zorvo Streaming Player - Zorvo Mídia Ltda. © 2026"));
    write(c, QStringLiteral("sURLCreditos"), QStringLiteral("https://www.zorvo.com.br/"));
    write(c, QStringLiteral("iPlayerAtual"), QString::number(round % kEntries));
    write(c, QStringLiteral("sIdFilial"), QStringLiteral("42"));
    const QString u = QStringLiteral("URL");
    write(u, QStringLiteral("noStreaming"), QString::number(kEntries));
    for (int i = 0; i < kEntries; ++i) {
        const QString n = QString::number(i);
        write(u, QStringLiteral("sDescricao") + n, QStringLiteral("Rádio Ação %1").arg(i));
        write(u, QStringLiteral("sUrl") + n, QStringLiteral("http://radio%1.example:8000/live").arg(i));
        write(u, QStringLiteral("sContingencia") + n, QStringLiteral("S"));
        write(u, QStringLiteral("sComerciais") + n, QStringLiteral("N"));
    }
}

double ms(const std::function<void()>& fn)
{
    const auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void playerSave(const QString& path, int round)
{
    IniFile ini(path);
    ini.beginUpdate();
    saveKeys(round, [&ini](const QString& s, const QString& k, const QString& v) { ini.writeString(s, k, v); });
    ini.commit();
}

void qsettingsSave(const QString& path, int round)
{
    QSettings settings(path, QSettings::IniFormat);
    saveKeys(round, [&settings](const QString& s, const QString& k, const QString& v) {
        settings.setValue(s + QLatin1Char('/') + k, v);
    });
    settings.sync();
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString ours = dir.filePath(QStringLiteral("ZorvoStreamingPlayer.ini"));
    const QString peer = dir.filePath(QStringLiteral("qsettings.ini"));
    const QString old = dir.filePath(QStringLiteral("keybykey.ini"));
    playerSave(ours, 0);
    qsettingsSave(peer, 0);
    playerSave(old, 0);

    const int rounds = 31;
    std::vector<double> a, b;
    for (int r = 1; r <= rounds; ++r) {  // interleaved, so both meet the same disk weather
        a.push_back(ms([&] { playerSave(ours, r); }));
        b.push_back(ms([&] { qsettingsSave(peer, r); }));
    }
    const double keyByKey = ms([&] {
        IniFile ini(old);
        saveKeys(1, [&ini](const QString& s, const QString& k, const QString& v) { ini.writeString(s, k, v); });
    });

    const double save = median(a);
    const double qsettings = median(b);
    std::printf("entries=%d keys=%d rounds=%d keybykey_once_ms=%.1f\n", kEntries, 9 + 4 * kEntries, rounds, keyByKey);
    std::printf("save_ms=%.2f qsettings_ms=%.2f ratio=%.2f\n", save, qsettings, save / qsettings);
    return 0;
}
