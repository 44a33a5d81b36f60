#pragma once
// What the main window is given at construction: the audio library, the dialogs, the connection
// test, the folders it works in and how it ends the process. Production builds one from the real
// services (see main.cpp); tests hand in doubles and a temporary folder.
//
// Every member is used on the main thread only. The referenced services must outlive the window.
#include <QString>
#include <functional>

namespace audio { class AudioLibrary; }
class Dialogs;
class Connectivity;

struct PlayerServices {
    audio::AudioLibrary& audio;
    Dialogs& dialogs;
    Connectivity& connectivity;
    QString appFolder;     // the executable's folder, ending with "/"
    QString settingsFile;  // full path of the settings file beside the executable
    QString currentDir;    // where the optional "logo.ico" and "logo.png" are looked for

    // A fatal start-up failure (wrong library version, no audio output). In production it ends
    // the process and never returns; when it returns (tests), start-up stops where it was.
    std::function<void(int code)> endProcess;
    // Asks the application to terminate as soon as the message loop reaches the request.
    std::function<void()> requestQuit;
    // Reports the window's first paint (bench hook); may be empty.
    std::function<void()> onFirstPaint;
};
