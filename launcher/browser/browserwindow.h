/*
 * Declares the main window class that keeps a WebView inside a QStackedWidget, together with a
 * mask widget, a web engine profile and a full-screen notification, and exposes its state through
 * const getters. Separate landscape and portrait sizes, a box state and move tracking (a counter
 * and a timer) are stored as members, and the protected event overrides react to moves, resizes,
 * closing and state changes.
 */
#pragma once

#include "boxwindow.h"

#include <QMainWindow>
#include <QPointer>
#include <QSize>

class FullScreenNotification;
class InnerWebView;
class MaskWidget;
class QStackedWidget;
class QTimer;
class QWebEngineDownloadRequest;
class QWebEngineProfile;
class WebView;

// The launcher's only top-level window: the page, its tabs, the overlay, and
// the landscape and portrait game boxes.
class BrowserWindow : public QMainWindow
{
    Q_OBJECT
public:
    BrowserWindow();

    void load(const QString &url);
    void setOrientation(bool portrait, const QSize &resolution);
    QSize transformWindowSize(const QSize &resolution, bool useSizeHint);
    void showCenter(const QSize &resolution, bool useSizeHint);
    void resizeInPlace(const QSize &resolution, bool useSizeHint);
    void enterFullScreen();
    void restoreNormal();
    void showFullScreenNotification();
    void setRequestedFullScreen(bool on);
    void appVersionPollingCheckChanged();
    InnerWebView *onOpenNewTab(const QString &url);
    void preAppExit();
    QWebEngineProfile *getBrowserSettings();

    QSize sizeHint() const override;

    // Read-only views of the window's state.
    BoxWindow::State boxState() const { return _boxState; }
    QSize hSize() const { return _hSize; }
    QSize vSize() const { return _vSize; }
    bool isNormalState() const { return _isNormalState; }
    bool movedByUser() const { return _movedByUser; }
    WebView *webView() const { return _webView; }
    QStackedWidget *stackedWidget() const { return _stackedWidget; }
    MaskWidget *maskWidget() const;
    FullScreenNotification *fullScreenNotification() const;

protected slots:
    void downloadRequested(QWebEngineDownloadRequest *download);

protected:
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void onMoveTimer();
    int titleBarHeight() const;
    void setWindowStateQuietly(Qt::WindowStates states);
    void onUserMaximized();
    void onUserRestored();

    // The QPointer members become null once the object they point to is destroyed, so code must
    // check them before use. _stackedWidget and _webView are plain pointers with no such guard;
    // they stay null until they are assigned.
    QPointer<MaskWidget> _maskWidget;
    QStackedWidget *_stackedWidget = nullptr;
    WebView *_webView = nullptr;
    QPointer<QWebEngineProfile> _profile;
    QPointer<FullScreenNotification> _fullScreenNotification;
    bool _movedByUser = false;
    bool _isNormalState = true;
    QSize _hSize;
    QSize _vSize;
    int _moveCount = 0;
    QPointer<QTimer> _moveTimer;
    // Starts at BoxWindow::Initial and is returned unchanged by boxState().
    BoxWindow::State _boxState = BoxWindow::Initial;
    // Set while the window changes its own state, so that only changes made
    // by the user count as maximize or restore clicks.
    int _ownStateChange = 0;
};
