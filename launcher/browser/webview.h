#pragma once

#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QWebEnginePage>
#include <QWebEngineView>

class QtBridgeHandler;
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

signals:
    void webActionEnabledChanged(QWebEnginePage::WebAction webAction, bool enabled);
    void sigInvokeJs(const QString &key, const QJsonObject &param);

protected:
    bool event(QEvent *e) override;

private:
    void setupPage(QWebEngineProfile *profile);
    void onRenderProcessTerminated(QWebEnginePage::RenderProcessTerminationStatus status, int exitCode);

    QPointer<QtBridgeHandler> _bridgeHandler;
    QString _attachedUrl;
};
