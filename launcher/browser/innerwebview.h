#pragma once

#include <QList>
#include <QNetworkCookie>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

class QWebEnginePage;
class QWebEngineProfile;
class WebView;

// A tab for secondary pages: its own view and a close button. Cookies of the
// external sign-in domain added while it lives are removed when it closes.
class InnerWebView : public QWidget
{
    Q_OBJECT
public:
    InnerWebView(QWebEngineProfile *profile, QWidget *parent);

    void load(const QString &url);
    QWebEnginePage *page();
    WebView *view() const;
    QList<QNetworkCookie> trackedCookies() const { return _trackedCookies; }

signals:
    void sigClose();

public slots:
    void reqClose();

protected:
    void resizeEvent(QResizeEvent *e) override;

private:
    void initWidget(QWebEngineProfile *profile);

    QPointer<WebView> _webView;
    QPointer<QPushButton> _closeButton;
    QList<QNetworkCookie> _trackedCookies;
    QPointer<QWebEngineProfile> _profile;
};
