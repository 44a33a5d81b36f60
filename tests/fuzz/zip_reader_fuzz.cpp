// Unpacks arbitrary bytes as a ZIP archive into a folder inside a scratch tree, then checks that
// nothing was written anywhere in the tree except under that folder, and that no link was made.
#include "zip_reader.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QTemporaryDir tree;
    if (!tree.isValid())
        return 0;
    const QString zipPath = tree.filePath(QStringLiteral("in.zip"));
    const QString folder = tree.filePath(QStringLiteral("box/Horas"));
    {
        QFile f(zipPath);
        if (!f.open(QIODevice::WriteOnly))
            return 0;
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    QDir().mkpath(folder);

    ZipReader zip;
    if (zip.open(zipPath)) {
        QList<ZipEntry> entries;
        zip.entries(&entries);
        const auto r = zip.extractAll(folder);
        if (!r.ok && r.error.isEmpty())
            std::abort();
    }

    const QString root = QFileInfo(tree.path()).canonicalFilePath();
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = QDir(root).relativeFilePath(path);
        if (QFileInfo(path).isSymLink())
            std::abort();
        if (rel != u"in.zip" && rel != u"box" && rel != u"box/Horas"
            && !rel.startsWith(u"box/Horas/"))
            std::abort();
    }
    return 0;
}
