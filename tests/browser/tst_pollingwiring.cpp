// Update polling follows the device identifier and the game box: the
// identifier being known switches it on while no game runs, a game switches
// it off and leaving the game switches it on again.
#include "app-config.h"
#include "browser.h"
#include "browserwindow.h"
#include "localhttpserver.h"
#include "mask/mask-content-view.h"
#include "mask/mask-widget.h"
#include "mask/update-object.h"
#include "webview.h"

#include <QApplication>
#include <QTimer>
#include <QtTest>

class TstPollingWiring : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void identifierAndGameBoxSwitchPolling();
    void cleanupTestCase();

private:
    bool polling() const;

    LocalHttpServer _server;
    Browser *_browser = nullptr;
    MaskWidget *_mask = nullptr;
    UpdateObject *_update = nullptr;
};

bool TstPollingWiring::polling() const
{
    return _mask->versionPollingCheck() && _update->pollingTimer() && _update->pollingTimer()->isActive();
}

void TstPollingWiring::initTestCase()
{
    QVERIFY(_server.start());
    _server.setFallback({200, "<html><head><title>home</title></head><body>home</body></html>", "text/html", {}, 0});
    qCommon::AppCoreData data;
    data.appUniqueName = "PollingTest";
    data.appName = "PollingTest";
    data.clientId = "4242";
    data.hostEnv = 2;
    data.bffHosts = data.riskHosts = data.tlogHosts = QStringList(3, _server.url());
    data.homePage = _server.url("/home");
    qCommon::AppConfig::instance()->setAppCoreData(data);

    _browser = new Browser;
    _browser->showNormal();
    BrowserWindow *window = Browser::window();
    QVERIFY(window);
    QSignalSpy loaded(window->webView(), &QWebEngineView::loadFinished);
    QVERIFY(loaded.wait(30000));
    _mask = window->maskWidget();
    QVERIFY(_mask && _mask->contentView());
    _update = _mask->contentView()->updateObject();
    QVERIFY(_update);
}

void TstPollingWiring::identifierAndGameBoxSwitchPolling()
{
    qCommon::AppConfig *config = qCommon::AppConfig::instance();
    BrowserWindow *window = Browser::window();
    QCOMPARE(window->boxState(), BoxWindow::Initial);
    QVERIFY(!polling());

    emit config->sigDoidFinished();
    QTRY_VERIFY(polling());
    QCOMPARE(_update->pollingTimer()->interval(), UpdateObject::kPollingIntervalMs);

    // A game starts: polling stops, and a late identifier does not restart it.
    window->setOrientation(true, QSize(1080, 1920));
    QCOMPARE(window->boxState(), BoxWindow::EnterGame_Portrait);
    QTRY_VERIFY(!polling());
    emit config->sigDoidFinished();
    QTest::qWait(50);
    QVERIFY(!polling());

    // The game ends: polling resumes.
    window->setOrientation(false, QSize());
    QCOMPARE(window->boxState(), BoxWindow::ExitGame);
    QTRY_VERIFY(polling());
}

void TstPollingWiring::cleanupTestCase()
{
    delete _browser;
}

QTEST_MAIN(TstPollingWiring)
#include "tst_pollingwiring.moc"
