#pragma once

#include <QElapsedTimer>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWebEnginePage>
#include <QWebEngineView>

class QtBridgeHandler;
class QTimer;
class QWebEngineProfile;

// One web page with its bridge object. Reloads after a renderer crash and
// turns a long Escape press in full screen into a page event.
class WebView : public QWebEngineView
{
    Q_OBJECT
public:
    WebView(QWebEngineProfile *profile, QWidget *parent);

    void load(const QString &url);
    void insertStyleSheet(const QString &name, const QString &source, bool immediately);
    void removeStyleSheet(const QString &name, bool immediately);
    QString attachedUrl() const { return _attachedUrl; }
    QtBridgeHandler *bridgeHandler() const;

    // The scrollbar-hiding style sheet.
    static const char kScrollbarHideName[];
    static QString scrollbarHideStyle();

    // Renderer crashes within kCrashWindowMs after which the view stops
    // reloading and shows its crash page; the reload delays before that.
    static constexpr int kCrashWindowMs = 60000;
    static constexpr int kMaxCrashesInWindow = 4;
    static int reloadDelayMs(int crashesInWindow);
    // The local page shown instead of a page that keeps crashing its
    // renderer; its button loads `url` again.
    static QString crashPageHtml(const QUrl &url);
    bool showsCrashPage() const { return _showingCrashPage; }

signals:
    void webActionEnabledChanged(QWebEnginePage::WebAction webAction, bool enabled);
    void sigInvokeJs(const QString &key, const QJsonObject &param);

protected:
    bool event(QEvent *e) override;

private:
    void setupPage(QWebEngineProfile *profile);
    void onRenderProcessTerminated(QWebEnginePage::RenderProcessTerminationStatus status, int exitCode);
    void onUrlChanged(const QUrl &url);

    QPointer<QtBridgeHandler> _bridgeHandler;
    QString _attachedUrl;
    QTimer *_reloadTimer = nullptr;
    QElapsedTimer _clock;
    QList<qint64> _crashTimes; // _clock readings of recent renderer crashes
    bool _showingCrashPage = false;
};
