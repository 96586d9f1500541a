#pragma once

#include <QString>

#include <functional>

class QLocalServer;

// Pieces of the launcher's start-up.

// Registers the bundled fonts and makes the CJK face the application font.
void installCustonFonts();
// True when the process has the rights it needs: writing its installation
// directory and the registry root (root always has them).
bool isProcessElevated();
// Restarts this program elevated; true when the copy was started.
bool relaunchElevated();
// Listens for "show" from later starts (a stale name is removed first).
QLocalServer *startActivationServer();
// Asks the running instance to show itself.
void sendShowToRunningInstance();
// Finishes or undoes an update swap that was cut short (helper killed, power
// lost), under the update lock, before anything of the installation is used
// or its backups are cleaned up.
void finishInterruptedUpdate();
// Hands the log folder down to the programs this launcher starts: the update
// helper writes its outcome there.
void shareLogDirectory();
// Records this process id in "data.db" for the installer.
void writeProcessIdFile();
// The translation catalogue for the configured language.
QString translationPath();
// Runs `work` once, on the GUI thread, a moment after the main window's first
// page has finished loading (or failed to), and after `latestMs` at the
// latest: for start-up work the first page does not need, so that it holds up
// neither that page nor what the page does right after its load.
void runAfterFirstPage(std::function<void()> work, int latestMs);
// What start-up leaves until the first page has loaded: the bundled fonts and
// the overlay's QML content, which only the launcher's own widgets use.
void finishStartupAfterFirstPage();
