// The overlay offscreen: when it shows and takes the pointer, the dialog and
// toast protocol of CppUtils, the update views' buttons, and a screenshot of
// each view (saved under the build tree's "screenshots" folder).
#include "mask/mask-content-view.h"
#include "mask/mask-widget.h"
#include "mask/qmlcpputils.h"
#include "mask/update-object.h"

#include <libbeacon.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QImage>
#include <QMutex>
#include <QPushButton>
#include <QQuickItem>
#include <QSet>
#include <QSignalSpy>
#include <QTranslator>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// These are the exact source strings the update code sets on QMLCppUtils, so modalDialogSource()
// is compared against them directly; a changed QML path must be changed here too.
const QString kUpdateDialog = QStringLiteral("qrc:/ui/qml/view/UpdateDialog.qml");
const QString kStartUpdate = QStringLiteral("qrc:/ui/qml/view/StartUpdate.qml");

// The report hook appends under this lock and reportedEvents() copies under it, so the hook may
// run on a thread other than the test's without tearing the list.
QMutex recordsMutex;
QStringList events;

// Telemetry stays in the process: the events are kept by name.
void captureReport(const QString &, const QString &body, const QString &)
{
    // The body is form-encoded: each '&'-separated pair is checked and only the "tlog=" ones are
    // kept. A body of three pairs with one tlog pair yields one event name.
    for (const QString &pair : body.split(QLatin1Char('&'))) {
        if (!pair.startsWith(QLatin1String("tlog=")))
            continue;
        // mid(5) drops the five characters of "tlog=", and the rest is percent-decoded and parsed.
        // A value that is not a JSON object parses to an empty object, so an empty event name is
        // appended rather than nothing.
        const QJsonObject record =
            QJsonDocument::fromJson(QByteArray::fromPercentEncoding(pair.mid(5).toUtf8())).object();
        QMutexLocker lock(&recordsMutex);
        events << record.value("part_event").toString();
    }
}

// Returns a copy taken under the lock, so QTRY_COMPARE can poll it while reports keep arriving.
QStringList reportedEvents()
{
    QMutexLocker lock(&recordsMutex);
    return events;
}

// Distinct colours in the image, counted up to `enough`.
int colourCount(const QImage &image, int enough = 64)
{
    // Only every second pixel in each direction is sampled, a quarter of the image, and the loop
    // returns as soon as `enough` distinct colours are seen. With the default, a detailed shot
    // stops at 64, while a frame of one flat colour gives 1. The screenshot checks use this as a
    // cheap sign that real content was drawn.
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2) {
            colours.insert(image.pixel(x, y));
            if (colours.size() >= enough)
                return enough;
        }
    return colours.size();
}

} // namespace

// Each test gets a fresh host window, made in init() and deleted in cleanup(). The host holds a
// full-size page button with the MaskWidget stacked above it, so a test can tell from widgetAt()
// which of the two takes the pointer.
class TestOverlay : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void loadsHiddenAndFillsTheWindow();
    void showsWhileToastOrDialog();
    void dialogSourceAndToastSignals();
    void takesThePointerOnlyWhileShown();
    void utilities();
    void updateDialogButtons();
    void retryAndExitOnTheProgressDialog();
    void okOnTheFinishView();
    void screenshots();

private:
    QQuickItem *dialogItem() const;
    QQuickItem *find(const char *objectName) const;
    void click(const char *objectName);
    QImage shoot(const QString &name);

    QWidget *_host = nullptr;
    QPushButton *_pageButton = nullptr;
    MaskWidget *_mask = nullptr;
    UpdateObject *_update = nullptr;
    QString _shotDir;
};

// The beacon's transport is replaced by captureReport, so telemetry is parsed in-process and never
// sent to the configured host. The screenshot folder sits beside VZ_BIN_DIR; mkpath also succeeds
// when the folder already exists.
void TestOverlay::initTestCase()
{
    // Turns off debug and info output of the default logging category to keep the test log
    // readable.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false\ndefault.info=false"));
    libbeacon::_curlfunc = captureReport;
    libbeacon::HttpInfo info;
    info.host = QStringLiteral("http://127.0.0.1:9");
    libbeacon::ins()->resetInfo(info);
    _shotDir = qEnvironmentVariable("VZ_BIN_DIR") + QStringLiteral("/../screenshots");
    QVERIFY(QDir().mkpath(_shotDir));
}

void TestOverlay::init()
{
    // QMLCppUtils is one process-wide instance, so a dialog left open by an earlier test would
    // otherwise show the new overlay at once.
    QMLCppUtils::instance()->closeModalDialog();
    // The page stands in the window; the overlay is stacked above it as the
    // main window does it.
    _host = new QWidget;
    _host->resize(1000, 640);
    // The button covers the whole 1000×640 host, so any point of the host resolves to it while the
    // overlay is hidden.
    _pageButton = new QPushButton(QStringLiteral("page"), _host);
    _pageButton->setGeometry(0, 0, 1000, 640);
    _mask = new MaskWidget(_host);
    // The overlay must start hidden; it is expected to appear only when a toast or a dialog asks
    // for it.
    _mask->hide();
    _mask->resize(_host->size());
    _host->show();
    // widgetAt() and synthetic mouse clicks need a mapped, exposed window, so the host must be
    // exposed before any test runs.
    QVERIFY(QTest::qWaitForWindowExposed(_host));
    _update = _mask->contentView()->updateObject();
    // okOnTheFinishView writes its helper script into this same folder, which is where the update
    // object starts the helper from.
    _update->setInstallDir(QDir::tempPath() + QStringLiteral("/install"));
}

void TestOverlay::cleanup()
{
    QMLCppUtils::instance()->closeModalDialog();
    // Waiting until the overlay hides means any toast has also ended; tests end their long toasts
    // with a 1 ms empty one so this wait stays short.
    QTRY_VERIFY(!_mask->isVisible());
    delete _host;
}

QQuickItem *TestOverlay::dialogItem() const
{
    // The loaded dialog is the first child of the first QQuickLoader among the root's children.
    // value(0) gives null when the loader is empty, and null is also returned when there is no
    // loader at all.
    QQuickItem *root = _mask->contentView()->rootObject();
    for (QQuickItem *child : root->childItems())
        if (child->inherits("QQuickLoader"))
            return child->childItems().value(0);
    return nullptr;
}

QQuickItem *TestOverlay::find(const char *objectName) const
{
    QQuickItem *dialog = dialogItem();
    // The search covers only the loaded dialog, so a button name resolves to null while no dialog
    // is loaded.
    return dialog ? dialog->findChild<QQuickItem *>(QString::fromLatin1(objectName)) : nullptr;
}

// A real click on the button's centre, through the overlay's view.
void TestOverlay::click(const char *objectName)
{
    QQuickItem *button = nullptr;
    // The assignment inside the condition keeps the last pointer found. Requiring opacity above
    // zero skips a button that exists but has not faded in yet.
    QTRY_VERIFY((button = find(objectName)) && button->isVisible() && button->opacity() > 0);
    QTest::qWait(150); // the dialog's entrance
    // The centre is mapped to scene coordinates, which are the QQuickWidget's own widget
    // coordinates, so the click lands on the content view at that point.
    const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
    QTest::mouseClick(_mask->contentView(), Qt::LeftButton, {}, centre.toPoint());
}

QImage TestOverlay::shoot(const QString &name)
{
    QTest::qWait(350); // entrance and progress animations
    // The framebuffer is grabbed in device pixels, which is why screenshots() compares the image
    // size against the host size times devicePixelRatio.
    const QImage image = _mask->contentView()->grabFramebuffer();
    // Each image is saved as "<name>.png" in the screenshot folder, for example "progress.png";
    // the result of save() is not checked.
    image.save(_shotDir + QLatin1Char('/') + name + QStringLiteral(".png"));
    return image;
}

void TestOverlay::loadsHiddenAndFillsTheWindow()
{
    MaskContentView *view = _mask->contentView();
    QCOMPARE(view->status(), QQuickWidget::Ready);
    QVERIFY(view->rootObject());
    QVERIFY(!_mask->isVisible());
    // This attribute lets the QQuickWidget draw above sibling widgets such as the page button.
    QVERIFY(view->testAttribute(Qt::WA_AlwaysStackOnTop));
    // A toast is the simplest way to show the overlay, and 5000 ms outlasts every check that
    // follows.
    QMLCppUtils::instance()->showToast(QStringLiteral("sized"), 5000);
    QTRY_VERIFY(_mask->isVisible());
    QTRY_COMPARE(view->size(), QSize(1000, 640));
    // The view follows the mask's size, and the QML root in turn follows the view; both are polled
    // because the resize propagates asynchronously.
    _mask->resize(700, 500);
    QTRY_COMPARE(view->size(), QSize(700, 500));
    QTRY_COMPARE(view->rootObject()->size(), QSizeF(700, 500));
    // A 1 ms empty toast replaces the long one, so cleanup() does not have to wait five seconds.
    QMLCppUtils::instance()->showToast(QString(), 1);
}

void TestOverlay::showsWhileToastOrDialog()
{
    QMLCppUtils *utils = QMLCppUtils::instance();
    // A toast alone.
    utils->showToast(QStringLiteral("hello"), 300);
    QTRY_VERIFY(_mask->isVisible());
    // The 300 ms toast ends well within the 2000 ms allowed, and the overlay then hides.
    QTRY_VERIFY_WITH_TIMEOUT(!_mask->isVisible(), 2000);

    // A toast over a dialog: the dialog keeps the overlay after the toast.
    utils->setModalDialogSource(kStartUpdate);
    utils->showToast(QStringLiteral("short"), 200);
    QTRY_VERIFY(_mask->isVisible());
    // 500 ms is more than twice the 200 ms toast, so the overlay is visible here only because the
    // dialog is still open.
    QTest::qWait(500);
    QVERIFY(_mask->isVisible());
    utils->closeModalDialog();
    QTRY_VERIFY(!_mask->isVisible());

    // The dialog goes first: the toast keeps the overlay until it expires.
    utils->setModalDialogSource(kStartUpdate);
    utils->showToast(QStringLiteral("long"), 2000);
    QTRY_VERIFY(_mask->isVisible());
    utils->closeModalDialog();
    // 500 ms into a 2000 ms toast, the dialog is already closed, so the toast alone keeps the
    // overlay visible.
    QTest::qWait(500);
    QVERIFY(_mask->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!_mask->isVisible(), 4000);

    // A second toast replaces the first and restarts the timer with its own time.
    utils->showToast(QStringLiteral("first"), 400);
    QTest::qWait(200);
    utils->showToast(QStringLiteral("second"), 2000);
    // The first toast would have ended 400 ms after its start, but the second one, started at 200
    // ms, runs until about 2200 ms; at roughly 1000 ms the overlay must still be visible.
    QTest::qWait(800); // the first one's time is long over
    QVERIFY(_mask->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!_mask->isVisible(), 4000);
}

void TestOverlay::dialogSourceAndToastSignals()
{
    QMLCppUtils *utils = QMLCppUtils::instance();
    QSignalSpy changed(utils, &QMLCppUtils::modalDialogSourceChanged);
    // Closing when no dialog is open must not emit modalDialogSourceChanged.
    utils->closeModalDialog(); // none open: nothing
    QCOMPARE(changed.size(), 0);
    utils->setModalDialogSource(kStartUpdate);
    QQuickItem *first = nullptr;
    QTRY_VERIFY((first = dialogItem()));
    // Setting the source it already has emits nothing and keeps the loaded item, so the count
    // stays at 1 and the pointer is unchanged.
    utils->setModalDialogSource(kStartUpdate);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(dialogItem(), first); // not reloaded
    utils->closeModalDialog();
    // Closing the dialog counts as a second change.
    QCOMPARE(changed.size(), 2);

    QSignalSpy toast(utils, &QMLCppUtils::sigShowToast);
    // Invoking through the meta-object with only the text uses the default duration, which the
    // signal carries as its second argument: 2000 ms.
    QVERIFY(QMetaObject::invokeMethod(utils, "showToast", Q_ARG(QString, QStringLiteral("x"))));
    QCOMPARE(toast.size(), 1);
    QCOMPARE(toast.first().at(1).toInt(), 2000);

    // A long text wraps at 300 inside a 332-wide box; a short one fits it.
    QQuickItem *box = _mask->contentView()->rootObject()->findChild<QQuickItem *>(QStringLiteral("toast"));
    QVERIFY(box);
    // Sixty 'w' characters make an unbreakable word longer than the wrap width. The box should
    // therefore grow to its full width and to more than one line of height.
    utils->showToast(QString(60, QLatin1Char('w')) + QStringLiteral(" and more words after them"), 5000);
    QTRY_COMPARE(box->width(), 332.0);
    QVERIFY(box->height() > 22 + 22);
    utils->showToast(QStringLiteral("ok"), 5000);
    // A two-letter text shrinks the box back to its content, well under 100 pixels wide.
    QTRY_VERIFY(box->width() < 100);
    utils->showToast(QString(), 1);
}

void TestOverlay::takesThePointerOnlyWhileShown()
{
    // The point (30, 30) lies inside both the page button and the overlay, so whichever widget is
    // returned for it shows which one is on top.
    const QPoint point = _host->mapToGlobal(QPoint(30, 30));
    QCOMPARE(QApplication::widgetAt(point), _pageButton);
    QMLCppUtils::instance()->showToast(QStringLiteral("busy"), 5000);
    QTRY_VERIFY(_mask->isVisible());
    QCOMPARE(QApplication::widgetAt(point), _mask->contentView());
    QSignalSpy pageClicks(_pageButton, &QPushButton::clicked);
    // The click goes to whatever widget is at that point; while the overlay is shown, the page
    // button must see no clicked().
    QTest::mouseClick(QApplication::widgetAt(point), Qt::LeftButton, {}, QPoint(30, 30));
    QCOMPARE(pageClicks.size(), 0);
    QMLCppUtils::instance()->showToast(QString(), 1);
    QTRY_VERIFY(!_mask->isVisible());
    // Once the overlay hides, the same point belongs to the page again.
    QCOMPARE(QApplication::widgetAt(point), _pageButton);
}

void TestOverlay::utilities()
{
    QMLCppUtils *utils = QMLCppUtils::instance();
    utils->setClipboardText(QStringLiteral("copied 文本"));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("copied 文本"));
    utils->setCursor(QImage(16, 16, QImage::Format_ARGB32), nullptr); // nothing happens
    QQuickItem *root = _mask->contentView()->rootObject();
    QImage arrow(24, 24, QImage::Format_ARGB32);
    arrow.fill(Qt::red);
    // A real image and a target item give that item a bitmap cursor.
    utils->setCursor(arrow, root);
    QCOMPARE(root->cursor().shape(), Qt::BitmapCursor);
    // The host name uses the reserved .invalid domain and does not resolve, and the callback is
    // undefined; the test only requires that the call returns.
    utils->download(QStringLiteral("https://example.invalid/a.png"), QJSValue(), QStringLiteral("id"));
}

void TestOverlay::updateDialogButtons()
{
    QMLCppUtils *utils = QMLCppUtils::instance();
    QSignalSpy quit(utils, &QMLCppUtils::sigQuit);
    utils->setModalDialogSource(kUpdateDialog);
    // Exit emits sigQuit and clears the dialog source.
    click("exitButton");
    QTRY_COMPARE(quit.size(), 1);
    QCOMPARE(utils->modalDialogSource(), QString());

    utils->setModalDialogSource(kUpdateDialog);
    // The close button behaves the same way as Exit: one more sigQuit and no dialog left.
    click("closeButton");
    QTRY_COMPARE(quit.size(), 2);
    QCOMPARE(utils->modalDialogSource(), QString());

    // Update Now without a package URL: the progress dialog, then Retry.
    events.clear();
    utils->setModalDialogSource(kUpdateDialog);
    // No check answer was ever received, so there is no package URL. Update Now still moves to the
    // progress dialog, ends in Retry, and reports a start and an end event.
    click("updateNowButton");
    QTRY_COMPARE(utils->modalDialogSource(), kStartUpdate);
    QTRY_COMPARE(_update->updateStep(), UpdateStep::Type::Retry);
    QCOMPARE(_update->contentMsgText(), QStringLiteral("Launcher Download Failed"));
    QTRY_COMPARE(reportedEvents(), QStringList({"startCloudForceUpdate", "endCloudPatchUpdate"}));
    // A failed download must not quit, so sigQuit stays at the two emissions from the earlier
    // buttons.
    QCOMPARE(quit.size(), 2);
}

void TestOverlay::retryAndExitOnTheProgressDialog()
{
    QMLCppUtils *utils = QMLCppUtils::instance();
    QSignalSpy quit(utils, &QMLCppUtils::sigQuit);
    events.clear();
    // beginToUpdate is started directly, without the dialog; with no package URL it ends in Retry.
    QVERIFY(QMetaObject::invokeMethod(_update, "beginToUpdate"));
    QTRY_COMPARE(_update->updateStep(), UpdateStep::Type::Retry);
    QTRY_VERIFY(find("retryPage"));

    // Retry: a new progress dialog and the whole download again.
    QSignalSpy sourceChanged(utils, &QMLCppUtils::modalDialogSourceChanged);
    click("retryButton");
    QTRY_COMPARE(sourceChanged.size(), 2); // closed, then opened anew
    QCOMPARE(utils->modalDialogSource(), kStartUpdate);
    // events was cleared before the first attempt, so a count of two start events shows that Retry
    // ran the download again.
    QTRY_COMPARE(reportedEvents().count("startCloudForceUpdate"), 2);
    QTRY_COMPARE(_update->updateStep(), UpdateStep::Type::Retry);
    QCOMPARE(quit.size(), 0);

    click("exitButton");
    QTRY_COMPARE(quit.size(), 1);
    QCOMPARE(utils->modalDialogSource(), QString());
}

void TestOverlay::okOnTheFinishView()
{
    // The helper stand-in notes its arguments.
    const QString install = QDir::tempPath() + QStringLiteral("/install");
    QVERIFY(QDir().mkpath(install));
    // The script appends its arguments to "calls" beside itself. The folder matches the install
    // folder set in init(), which is where the update object looks for "update".
    QFile helper(install + QStringLiteral("/update"));
    QVERIFY(helper.open(QIODevice::WriteOnly));
    helper.write("#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/calls\"\n");
    helper.close();
    helper.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QMLCppUtils *utils = QMLCppUtils::instance();
    QSignalSpy quit(utils, &QMLCppUtils::sigQuit);
    utils->setModalDialogSource(kStartUpdate);
    // A successful final step with a message puts the dialog on the finish view, whose OK button
    // is pressed next.
    QVERIFY(QMetaObject::invokeMethod(_update, "beginToFinal", Q_ARG(bool, true), Q_ARG(QString, "done")));
    click("okButton");
    QTRY_COMPARE(quit.size(), 1);
    _update->onPreExit(); // the window closing on sigQuit starts nothing more
    QFile calls(install + QStringLiteral("/calls"));
    QTRY_VERIFY(calls.exists());
    // The pause gives a second, unwanted helper run time to append another line before the file is
    // read.
    QTest::qWait(300);
    QVERIFY(calls.open(QIODevice::ReadOnly));
    // OK after success runs the helper once with both flags.
    QCOMPARE(calls.readAll(), QByteArray("--update --restart\n"));
}

void TestOverlay::screenshots()
{
    QTranslator translator;
    // Loading the translation fails the test if the resource is missing, so the screenshots always
    // show the translated UI.
    QVERIFY(translator.load(QStringLiteral(":/i18n/tr/zh-cn-cn.qm")));
    QCoreApplication::installTranslator(&translator);
    QMLCppUtils *utils = QMLCppUtils::instance();
    // Expected shot size in device pixels, matching grabFramebuffer().
    const QSize size = _host->size() * _mask->contentView()->devicePixelRatio();

    _update->setUpdateContent(
        QStringLiteral("<b>VireoZkit 1.0.4</b><br/>· 启动速度提升，首页加载更快<br/>· 修复全屏切换时偶发的黑屏问题<br/>"
                       "· 优化下载与更新流程的稳定性<br/>· 新增日语界面的若干翻译"));
    utils->setModalDialogSource(kUpdateDialog);
    QTRY_VERIFY(dialogItem());
    QImage shot = shoot(QStringLiteral("update-dialog"));
    QCOMPARE(shot.size(), size);
    QVERIFY(colourCount(shot) >= 32);
    // With these short notes the dialog has a fixed height; the 60 lines below raise the notes
    // part from 150 to its cap of 320.
    QCOMPARE(int(dialogItem()->height()), 152 + 150);
    // Long notes stop growing and scroll.
    _update->setUpdateContent(QStringLiteral("· 修复若干问题<br/>").repeated(60));
    QTRY_COMPARE(int(dialogItem()->height()), 152 + 320);

    utils->setModalDialogSource(kStartUpdate);
    _update->setUpdateStep(UpdateStep::Type::Downloading);
    // 23592960 of 62914560 bytes is 22.5 MB of 60 MB, which is 37.5% on the progress bar.
    QVERIFY(QMetaObject::invokeMethod(_update, "onDownloadProgress", Q_ARG(qint64, 23592960), Q_ARG(qint64, 62914560)));
    _update->setSpeedText(QStringLiteral("2.35MB/s"));
    QTRY_VERIFY(find("updatingPage"));
    shot = shoot(QStringLiteral("progress"));
    QCOMPARE(shot.size(), size);
    QVERIFY(colourCount(shot) >= 32);

    _update->setUpdateStep(UpdateStep::Type::Verifying);
    _update->setCheckResourcesStatusText(QCoreApplication::translate("ui", "Software Update"));
    // Extraction at 60 fills the bar on the same scale the extraction rows of tst_updateobject
    // show, where 100 maps to 0.95.
    QVERIFY(QMetaObject::invokeMethod(_update, "onUnzipProgress", Q_ARG(int, 60)));
    QTRY_VERIFY(find("verifyPage"));
    shot = shoot(QStringLiteral("verify"));
    QVERIFY(colourCount(shot) >= 32);

    QVERIFY(QMetaObject::invokeMethod(_update, "beginToRetryMsg",
                                      Q_ARG(QString, QCoreApplication::translate("ui", "Launcher Verify Failed"))));
    QTRY_VERIFY(find("retryPage"));
    shot = shoot(QStringLiteral("retry"));
    QVERIFY(colourCount(shot) >= 32);

    QVERIFY(QMetaObject::invokeMethod(_update, "beginToFinal", Q_ARG(bool, true),
                                      Q_ARG(QString, QCoreApplication::translate("ui", "Version Update Successful"))));
    QTRY_VERIFY(find("finalPage"));
    shot = shoot(QStringLiteral("finish"));
    QVERIFY(colourCount(shot) >= 32);
    // The dialog is closed so the toast shot shows the toast over an otherwise empty overlay.
    utils->closeModalDialog();

    utils->showToast(QCoreApplication::translate("ui", "Failed By NetError"), 5000);
    shot = shoot(QStringLiteral("toast"));
    QCOMPARE(shot.size(), size);
    // A lone toast covers little of the frame, so a lower colour count is enough to show it was
    // drawn.
    QVERIFY(colourCount(shot) >= 8);
    utils->showToast(QString(), 1);
    // The translator lives on this stack frame, so it must be removed before the function returns.
    QCoreApplication::removeTranslator(&translator);
}

QTEST_MAIN(TestOverlay)
#include "tst_overlay.moc"
