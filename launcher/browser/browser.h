#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>

class BrowserWindow;

// 1 while crash reports may be sent; read by the crash handler's thread.
extern std::atomic<int> crashForwardingEnabled;

// Encodes the activation record for the telemetry library.
void activeReportEncode(const QString &input, QString &output);

// The launcher's application object: logging, the bridge feature table, the
// consent-dependent start chain, crash reporting and the main window.
class Browser : public QObject
{
    Q_OBJECT
public:
    Browser();
    ~Browser() override;

    void showNormal();
    static BrowserWindow *window();

private:
    void bindConnections();
    void initSentry();

    bool _activeReported = false;
};
