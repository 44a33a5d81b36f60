/*
 * Finds the running executable through the /proc/self/exe link and derives from it the folder and
 * the settings file beside it. The settings helpers take the folder and file name as values, so
 * they work on any pair and not only on the running program. followLinks resolves a chain of
 * symbolic links one hop at a time.
 */
#include "app_paths.h"

#include <QDir>
#include <QFileInfo>
#include <filesystem>
#include <system_error>

namespace platform {

QString executablePath()
{
    std::error_code ec;
    // The error_code overload does not throw; when the link cannot be read, the result is an empty
    // string.
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return {};
    return QString::fromStdString(exe.string());
}

QString executableFolder()
{
    return QFileInfo(executablePath()).absolutePath();
}

QString settingsFileName(const QString& executableFileName)
{
    const QLatin1String exe(".exe");
    if (executableFileName.endsWith(exe, Qt::CaseInsensitive))
        return executableFileName.chopped(exe.size()) + QLatin1String(".ini");
    return executableFileName + QLatin1String(".ini");
}

QString settingsFilePath(const QString& folder, const QString& executableFileName)
{
    QString base = folder;
    // Trailing slashes are trimmed but a lone "/" is kept. With the name "app", both "/opt//" and
    // "/opt" give "/opt/app.ini", and "/" gives "/app.ini".
    while (base.size() > 1 && base.endsWith(QLatin1Char('/')))
        base.chop(1);
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    return base + settingsFileName(executableFileName);
}

QString settingsFilePath()
{
    const QFileInfo exe(executablePath());
    return settingsFilePath(exe.absolutePath(), exe.fileName());
}

QString followLinks(const QString& path)
{
    QFileInfo info(path);
    // At most 40 hops, so a loop of links still ends.
    for (int hops = 0; hops < 40 && info.isSymLink(); ++hops)
        info.setFile(info.symLinkTarget());
    return info.absoluteFilePath();
}

}
