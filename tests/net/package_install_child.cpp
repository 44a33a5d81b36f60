// Installs a package as the player does, in a process of its own, so a test can kill it in the
// middle: package_install_child PACKAGE FOLDER. Takes every file at the package's top level.
#include "package_install.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: package_install_child PACKAGE FOLDER\n");
        return 2;
    }
    const auto result = installPackage(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]),
                                       [](const QString& name) { return !name.contains(u'/'); },
                                       ZipReader::Limits());
    if (!result.ok())
        std::fprintf(stderr, "%s\n", qPrintable(result.error));
    return result.ok() ? 0 : 1;
}
