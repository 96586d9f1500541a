// Window shapes of the game-box states on the offscreen screen (800 x 600,
// no title bar): first show, orientation changes, maximized and full screen,
// leaving the game, dragged windows and the restore button.
#include "app-config.h"
#include "browserwindow.h"
#include "fullscreennotification.h"
#include "mask/mask-widget.h"

#include <QApplication>
#include <QScreen>
#include <QtTest>

// Each test gets its own BrowserWindow from init(), shown at its default size on the 800 x 600
// offscreen screen, and cleanup() deletes it, so sizes remembered by one test never reach the
// next.
class TstWindowGeometry : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void firstShowUsesSizeHintCentred();
    void landscapeTakesGameAspectFromRememberedHeight();
    void portraitWidthIsCorrectedBeforeFirstPortraitSize();
    void maximizedOrFullScreenKeepGeometry();
    void exitGameRecentresWithDefaultSize();
    void draggedWindowResizesInPlace();
    void restoreFromMaximizedBringsBackStateSize();
    void fullScreenHintShowsFadesAndGoes();

private:
    QRect avail() const { return QGuiApplication::primaryScreen()->availableGeometry(); }
    // The title bar's height (the offscreen platform draws a thin frame).
    int titleBar() const { return _w->geometry().top() - _w->frameGeometry().top(); }
    // Where a centred client area of `size` starts.
    QPoint centred(const QSize &size) const
    {
        // The client area is centred in the space left under the title bar, and qMax pins a window
        // larger than that space to the left or top edge. Example with the screen at the origin, t
        // = 0 and size 600 x 450: x = (800 - 600) / 2 = 100 and y = 0 + (600 - 0 - 450) / 2 = 75.
        const int t = titleBar();
        return QPoint(qMax(0, avail().x() + (avail().width() - size.width()) / 2),
                      t + qMax(0, (avail().height() - t - size.height()) / 2));
    }
    BrowserWindow *_w = nullptr;
};

void TstWindowGeometry::initTestCase()
{
    qCommon::AppCoreData data;
    data.appUniqueName = "GeometryTest";
    qCommon::AppConfig::instance()->setAppCoreData(data);
}

void TstWindowGeometry::init()
{
    _w = new BrowserWindow;
    // An empty size makes the first show use the size hint, as firstShowUsesSizeHintCentred
    // checks; waiting for exposure lets the frame exist before any test reads it.
    _w->showCenter(QSize(), false);
    QVERIFY(QTest::qWaitForWindowExposed(_w));
}

void TstWindowGeometry::cleanup()
{
    delete _w;
    _w = nullptr;
}

void TstWindowGeometry::firstShowUsesSizeHintCentred()
{
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    // Three quarters of the screen: 800 x 600 gives 600 x 450.
    const QSize hint(qRound(screen.width() * 0.75), qRound(screen.height() * 0.75));
    QCOMPARE(_w->sizeHint(), hint);
    QCOMPARE(_w->size(), hint);
    // Centred with the title bar's height known at that moment: none before
    // the first show.
    const QPoint where = _w->geometry().topLeft();
    // Centring without a title bar gives (600 - 450) / 2 = 75 on the offscreen screen, so either
    // that or the title-bar-aware position is accepted.
    const int firstShowY = avail().y() + (avail().height() - hint.height()) / 2;
    QCOMPARE(where.x(), centred(hint).x());
    QVERIFY2(where.y() == firstShowY || where.y() == centred(hint).y(), qPrintable(QString::number(where.y())));
}

void TstWindowGeometry::landscapeTakesGameAspectFromRememberedHeight()
{
    _w->setOrientation(false, QSize(1920, 1080));
    _w->resize(1200, 700); // the user's landscape size
    QTRY_COMPARE(_w->hSize(), QSize(1200, 700));
    // The second landscape entry keeps the remembered height of 700 and derives only the width
    // from the game's 1920 x 1080 aspect.
    _w->setOrientation(false, QSize(1920, 1080));
    QCOMPARE(_w->boxState(), BoxWindow::EnterGame_Landscape);
    QCOMPARE(_w->size(), QSize(1244, 700)); // 1920 / 1080 * 700 = 1244.4
    QCOMPARE(_w->geometry().topLeft(), centred(QSize(1244, 700)));
    // Version polling is off while a game is in the box.
    QVERIFY(!_w->maskWidget()->versionPollingCheck());
    // The page picks the resolution: an extreme aspect stays a widget size.
    QCOMPARE(_w->transformWindowSize(QSize(2000000000, 1), false), QSize(16384, 700));
    // A very wide request clamps the width at 16384 and a very tall one truncates it to 0, while
    // the height stays the remembered 700.
    QCOMPARE(_w->transformWindowSize(QSize(1, 2000000000), false), QSize(0, 700));
}

void TstWindowGeometry::portraitWidthIsCorrectedBeforeFirstPortraitSize()
{
    // Before any portrait size is known, the remembered portrait size has no width and the full
    // available height.
    const int height = avail().height() - titleBar();
    QCOMPARE(_w->vSize(), QSize(0, height));
    _w->setOrientation(true, QSize(1080, 1920));
    // Worked example with no title bar: a height of 600 gives int(1080.0 / 1920 * 600) =
    // int(337.5) = 337, so the window becomes 337 x 600.
    const QSize expected(int(1080.0 / 1920 * height), height);
    QCOMPARE(_w->boxState(), BoxWindow::EnterGame_Portrait);
    QCOMPARE(_w->size(), expected);
    QCOMPARE(_w->vSize(), expected);
}

void TstWindowGeometry::maximizedOrFullScreenKeepGeometry()
{
    _w->showMaximized(); // the user's maximize
    QTRY_VERIFY(_w->isMaximized());
    QVERIFY(!_w->isNormalState());
    QRect before = _w->geometry();
    _w->setOrientation(false, QSize(1920, 1080));
    QCOMPARE(_w->boxState(), BoxWindow::EnterGame_Landscape);
    QCOMPARE(_w->geometry(), before);
    QVERIFY(_w->isMaximized());

    _w->setRequestedFullScreen(true);
    _w->enterFullScreen();
    QTRY_VERIFY(_w->isFullScreen());
    before = _w->geometry();
    _w->setOrientation(true, QSize(1080, 1920));
    QCOMPARE(_w->boxState(), BoxWindow::EnterGame_Portrait);
    // Neither a maximized nor a full-screen window is resized or moved by an orientation change.
    QCOMPARE(_w->geometry(), before);
    // Sizes seen while not in the normal state are not remembered.
    QCOMPARE(_w->vSize().height(), avail().height() - titleBar());
}

void TstWindowGeometry::exitGameRecentresWithDefaultSize()
{
    _w->setOrientation(false, QSize(1920, 1080));
    _w->resize(500, 300);
    // A zero game size leaves the game; the 500 x 300 set during it is dropped for the size hint,
    // re-centred.
    _w->setOrientation(false, QSize(0, 0));
    QCOMPARE(_w->boxState(), BoxWindow::ExitGame);
    QCOMPARE(_w->size(), _w->sizeHint());
    QCOMPARE(_w->geometry().topLeft(), centred(_w->sizeHint()));
    // Leaving the game turns version polling back on.
    QVERIFY(_w->maskWidget()->versionPollingCheck());
}

void TstWindowGeometry::draggedWindowResizesInPlace()
{
    _w->setOrientation(false, QSize(1600, 900));
    // One programmatic move is not a drag.
    _w->move(20, 20);
    // Waiting longer than the 50 ms window keeps this single move from counting toward a drag.
    QTest::qWait(120);
    QVERIFY(!_w->movedByUser());
    // A drag: many moves within 50 ms.
    for (int i = 0; i < 6; ++i) {
        _w->move(30 + i, 40 + i);
        QCoreApplication::processEvents();
    }
    QTRY_VERIFY_WITH_TIMEOUT(_w->movedByUser(), 2000);
    const QPoint where = _w->pos();
    _w->setOrientation(false, QSize(1920, 1080));
    QCOMPARE(_w->pos(), where);
    // A dragged window keeps its position on a game-size change; only its size follows, with the
    // remembered landscape height.
    QCOMPARE(_w->size().height(), _w->hSize().height());
}

void TstWindowGeometry::restoreFromMaximizedBringsBackStateSize()
{
    _w->setOrientation(false, QSize(1920, 1080));
    _w->resize(700, 450);
    QTRY_COMPARE(_w->hSize(), QSize(700, 450));
    _w->showMaximized();
    QTRY_VERIFY(_w->isMaximized());
    _w->showNormal(); // the user's restore
    QTRY_VERIFY(_w->isNormalState());
    // Restoring from maximized brings back the remembered landscape size and centres it.
    QCOMPARE(_w->size(), QSize(700, 450));
    QCOMPARE(_w->geometry().topLeft(), centred(QSize(700, 450)));
    QCOMPARE(_w->hSize(), QSize(700, 450));

    _w->setOrientation(false, QSize(0, 0));
    _w->showMaximized();
    QTRY_VERIFY(_w->isMaximized());
    _w->showNormal();
    QTRY_VERIFY(_w->isNormalState());
    QCOMPARE(_w->size(), _w->sizeHint());
}

void TstWindowGeometry::fullScreenHintShowsFadesAndGoes()
{
    QElapsedTimer clock;
    clock.start();
    _w->enterFullScreen();
    QTRY_VERIFY(_w->fullScreenNotification());
    QPointer<FullScreenNotification> hint = _w->fullScreenNotification();
    QVERIFY(hint->isVisible());
    // The hint sits 10 pixels below the top, centred horizontally on the window.
    QCOMPARE(hint->y(), 10);
    QCOMPARE(hint->geometry().center().x(), _w->rect().center().x());
    // The QPointer clears once the hint is deleted; with the elapsed check below, the hint must
    // stay at least 5 s and be gone within 8 s.
    QTRY_VERIFY_WITH_TIMEOUT(!hint, 8000);
    QVERIFY2(clock.elapsed() >= 5000, qPrintable(QString::number(clock.elapsed())));

    // A full screen left at once shows no hint; the next one makes a new one.
    _w->enterFullScreen();
    // Leaving full screen at once through showCenter cancels the hint; the 300 ms wait gives it
    // time to appear if it were going to.
    _w->showCenter(QSize(), false);
    QTest::qWait(300);
    QVERIFY(!_w->fullScreenNotification());
    _w->enterFullScreen();
    QTRY_VERIFY(_w->fullScreenNotification());
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TstWindowGeometry test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windowgeometry.moc"
