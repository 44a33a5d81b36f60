/*
 * Checks how the settings file name and path are derived from an executable name and a folder, and
 * that by default the settings file sits next to the running test binary.
 */
#include "app_paths.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

TEST(AppPaths, SettingsFileNameFollowsTheExecutable)
{
    // Only a trailing .exe, in any letter case, is replaced by .ini; any other name keeps its
    // suffix and gets .ini appended, so player.exe.bak becomes player.exe.bak.ini.
    struct Case {
        const char* exe;
        const char* ini;
    } cases[] = {
        {"ZorvoStreamingPlayer.exe", "ZorvoStreamingPlayer.ini"},
        {"ZorvoStreamingPlayer", "ZorvoStreamingPlayer.ini"},
        {"Player.EXE", "Player.ini"},
        {"player.exe.bak", "player.exe.bak.ini"},
        {"my.player", "my.player.ini"},
        {".exe", ".ini"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::settingsFileName(c.exe), c.ini) << c.exe;
}

TEST(AppPaths, SettingsFilePathSitsInTheGivenFolder)
{
    EXPECT_EQ(platform::settingsFilePath("/opt/zorvo", "ZorvoStreamingPlayer"),
              "/opt/zorvo/ZorvoStreamingPlayer.ini");
    // A trailing slash on the folder is not doubled, and the root folder gives /p.ini.
    EXPECT_EQ(platform::settingsFilePath("/opt/zorvo/", "ZorvoStreamingPlayer"),
              "/opt/zorvo/ZorvoStreamingPlayer.ini");
    EXPECT_EQ(platform::settingsFilePath("/", "p"), "/p.ini");
}

TEST(AppPaths, ExecutableFolderIsTheRunningBinarysFolder)
{
    // Compared against the canonical path, so symbolic links in the binary's location resolve
    // alike on both sides.
    EXPECT_EQ(platform::executableFolder(),
              QFileInfo(QCoreApplication::applicationFilePath()).canonicalPath());
    // Without arguments the path is built from the running binary, here the test executable
    // platform_core_tests, in its own folder.
    EXPECT_EQ(platform::settingsFilePath(),
              platform::executableFolder() + "/platform_core_tests.ini");
}

}
