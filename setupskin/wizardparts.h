#pragma once

class QProgressBar;
class QWidget;

// Pieces the install and uninstall wizards share.

// Fires the install event `event` of the setup script.
void fireInstallEvent(const char *event);
// The thin 0..100 progress bar of the working page ("inputBar").
QProgressBar *wizardProgressBar(QWidget *parent);
