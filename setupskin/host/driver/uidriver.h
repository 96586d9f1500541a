#pragma once

// Drives the plug-in's windows from the setup host, as a user would: loaded
// into the host process beside the plug-in (same Qt), called from any host
// thread; the work runs on the windows' thread. Each call answers 1 on
// success, 0 when the widget is not there or the window thread did not
// answer within the time limit.
extern "C" {
// Waits until a window is shown.
int vzdriver_wait_window(int timeoutMs);
// Clicks the visible, enabled widget of that object name with the left
// button. Answers once the widget is found; the click follows at once on the
// windows' thread, so a click that opens a modal dialog does not hold the
// caller.
int vzdriver_click(const char *objectName);
// A property of the widget of that name (a visible one first) as text.
int vzdriver_property(const char *objectName, const char *property, char *out, int outSize);
// Keeps the window thread busy for `ms` milliseconds; returns at once.
int vzdriver_block(int ms);
// Saves the shown window as a PNG image.
int vzdriver_grab(const char *path);
// Saves the shown window of that object name (or the window holding the
// widget of that name) as a PNG image.
int vzdriver_grab_window(const char *path, const char *objectName);
// Chooses `path` in the open folder dialog and accepts it.
int vzdriver_choose_directory(const char *path);
// The number of open folder (file) dialogs.
int vzdriver_file_dialogs(void);
}
