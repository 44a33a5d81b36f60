#pragma once
// Builds the real main window offscreen on virtual time, with a temporary application folder
// (settings file inside), the scripted audio library, scripted dialogs and a fake connection.
// Write the settings file (writeSettings) and script the doubles before build().
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

#include "connectivity.h"
#include "dialogs.h"
#include "fake_audio.h"
#include "memtable.h"
#include "principal.h"
#include "virtual_time.h"

class PlayerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        vtime::enable();
        ASSERT_TRUE(folder.isValid());
    }

    void TearDown() override
    {
        window.reset();
        vtime::settle();
        vtime::disable();
    }

    QString appFolder() const { return folder.path() + QStringLiteral("/"); }
    QString settingsPath() const { return folder.path() + QStringLiteral("/ZorvoStreamingPlayer.ini"); }

    void writeSettings(const QByteArray& text)
    {
        QFile f(settingsPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }

    // A settings file with the given entries ("description|address|contingency|commercials").
    static QByteArray settingsWith(const QStringList& entries, int iPlayerAtual = 0, const QByteArray& autoPlay = "N",
                                   const QByteArray& extra = {})
    {
        QByteArray s = "[Configuracao]\niConfOpen=0\niTimerContingencia=10\nsAutoPlay=" + autoPlay
            + "\nsMinimized=N\nsCreditos=Zorvo Streaming Player - teste\nsURLCreditos=https://example.org/\n"
              "iPlayerAtual="
            + QByteArray::number(iPlayerAtual) + "\nsIdFilial=\n" + extra + "[URL]\nnoStreaming="
            + QByteArray::number(entries.size()) + "\n";
        for (int i = 0; i < entries.size(); ++i) {
            const QStringList f = entries[i].split(u'|');
            const QByteArray n = QByteArray::number(i);
            s += "sDescricao" + n + "=" + f.value(0).toUtf8() + "\n";
            s += "sUrl" + n + "=" + f.value(1).toUtf8() + "\n";
            s += "sContingencia" + n + "=" + f.value(2).toUtf8() + "\n";
            s += "sComerciais" + n + "=" + f.value(3).toUtf8() + "\n";
        }
        return s;
    }

    // Appends row n (from 1) to the contingency list: "Song <n>", file "ID<n>_song<n>.mp3".
    static void appendContingencyRow(TfrmPrincipal& w, int n, const QString& ordem,
                                     const QString& tipo = QStringLiteral("M"))
    {
        w.cdsContingencia->Append();
        w.cdsContingencia->setValue(QStringLiteral("PreIteNome"), QStringLiteral("Song %1").arg(n));
        w.cdsContingencia->setValue(QStringLiteral("PreID"), QStringLiteral("ID%1").arg(n));
        w.cdsContingencia->setValue(QStringLiteral("PreIteArquivo"), QStringLiteral("song%1.mp3").arg(n));
        w.cdsContingencia->setValue(QStringLiteral("PreIteOrdem"), ordem);
        w.cdsContingencia->setValue(QStringLiteral("PreIteTipo"), tipo);
        w.cdsContingencia->Post();
    }

    TfrmPrincipal& build(bool show = true)
    {
        PlayerServices services{audio, dialogs, connectivity, appFolder(), settingsPath(), folder.path(),
                                [this](int code) { endProcessCodes.push_back(code); },
                                [this] { ++quitRequests; },
                                {}};
        window = std::make_unique<TfrmPrincipal>(std::move(services));
        if (show)
            window->show();
        vtime::settle();
        return *window;
    }

    void advance(int64_t ms) { vtime::advance(ms); }
    // Runs virtual time until the stream start under way has gone on air or been given up.
    void finishStart(int64_t boundMs = 30000)
    {
        vtime::settle();  // switches queued meanwhile ask for their starts first
        for (int64_t t = 0; window && window->StreamStartPending() && t < boundMs; t += 10)
            vtime::advance(10);
        vtime::settle();
    }

    QTemporaryDir folder;
    FakeAudio audio;
    ScriptedDialogs dialogs;
    FakeConnectivity connectivity{true};
    std::vector<int> endProcessCodes;
    int quitRequests = 0;
    std::unique_ptr<TfrmPrincipal> window;
};
