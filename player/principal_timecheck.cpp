// Time-check package and first load: the package is fetched and unpacked into "Horas" when the
// set there is not whole, then the contingency list is fetched when no audio file is on disk yet.
#include "principal.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include "defer.h"
#include "funcoes.h"

namespace {

constexpr int kMinutesOfDay = 24 * 60;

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

// "H" + two-digit hour + "M" + two-digit minute + ".mp3" at the folder's top level: the files
// the time checks play.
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

}  // namespace

void TfrmPrincipal::BaixarPrimeiraCargaDeHoraCertaEContingencia()
{
    DeferCall(&TfrmPrincipal::RunFirstLoadNow);
}

bool TfrmPrincipal::TimeCheckSetWhole() const
{
    int found = 0;
    for (const QString& name : QDir(sPastaHoras).entryList(QDir::Files)) {
        if (isMinuteFile(name))
            ++found;
    }
    return found == kMinutesOfDay;
}

void TfrmPrincipal::RunFirstLoadNow()
{
    blnPrimeiraCarga = true;

    // IdHTTP1 carries one transfer at a time: started while a download runs, the first load
    // waits for it to end instead of failing.
    QPointer<TfrmPrincipal> self(this);
    if (downloadQueue.busy()) {
        downloadQueue.run([self](DownloadQueue::Finished finished) {
            // Its turn: the load starts afresh, with IdHTTP1 free.
            finished();
            if (self)
                self->RunFirstLoadNow();
        });
        return;
    }

    auto contingencyList = [self] {
        if (self && PastaVazia(self->sPastaAudios))
            self->AtualizaContingencia();
    };
    // A set that is not whole (a run killed in the middle of an older unpack, a package that
    // lacked minutes) or a package left behind is fetched again; a whole set never is.
    const bool empty = PastaVazia(sPastaHoras);
    if (!empty && TimeCheckSetWhole() && !QFileInfo::exists(sPastaHoras + QStringLiteral("/Horas.zip"))) {
        contingencyList();
        return;
    }
    // The package first; the rest of the load goes on when its download and unpack have ended.
    BaixaArquivo(UrlServidor + QStringLiteral("/horas/horas.zip"), taHoraCerta, [self, contingencyList] {
        if (!self)
            return;
        // A package that could not be fetched or used ends the first load quietly; the hourly
        // refresh fetches the list later.
        self->DescompactarPacoteHoraCerta([contingencyList](bool unpacked) {
            if (unpacked)
                contingencyList();
        });
    });
}

void TfrmPrincipal::DescompactarPacoteHoraCerta(std::function<void(bool)> whenDone)
{
    const QString localFile = sPastaHoras + QStringLiteral("/Horas.zip");
    const bool started = timeCheckUnpack.start(
        localFile, sPastaHoras, [](const QString& name) { return isMinuteFile(name); }, timeCheckLimits(),
        [whenDone](const PackageInstallResult& result) {
            if (whenDone)
                whenDone(result.ok());
        });
    if (!started) {
        // One unpack at a time; the package stays for the one under way.
        defer([whenDone] {
            if (whenDone)
                whenDone(false);
        });
    }
}
