// The installer's window toolkit: popups, drag handling, the dialog's style
// sheet, the debounced button, the wheel-proof agreement text and the prompt.

#include <agreementstextbrowser.h>
#include <pushbutton.h>
#include <qwidget/dialog.h>
#include <qwidget/frameless.h>
#include <qwidget/popupdialog.h>
#include <qwidget/popupwidget.h>
#include <qwidget/promptwidget.h>

#include <QApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <memory>

namespace {

// Presses at `from` (window coordinates), moves by `by`, releases.
void drag(QWidget *window, const QPoint &from, const QPoint &by)
{
    // Each event carries both the window-local position and the matching screen position. The move
    // and release add `by` to both so they stay consistent.
    const QPoint globalFrom = window->mapToGlobal(from);
    QMouseEvent press(QEvent::MouseButtonPress, from, globalFrom, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers synchronously to the window itself, not to whatever child lies under the
    // point.
    QApplication::sendEvent(window, &press);
    // A move reports button NoButton but buttons LeftButton, meaning the left button is held while
    // moving.
    QMouseEvent move(QEvent::MouseMove, from + by, globalFrom + by, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &move);
    // On release the left button is the one that changed, and no buttons remain held.
    QMouseEvent release(QEvent::MouseButtonRelease, from + by, globalFrom + by, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(window, &release);
}

} // namespace

class TstSetupToolkit : public QObject
{
    Q_OBJECT

private slots:
    void popupSizeAddsShadowRoom_data();
    void popupSizeAddsShadowRoom();
    void popupCentresAndDragsByItsBodyOnly();
    void popupFollowsItsParent();
    void pushButtonTakesOneClickIn200Ms();
    void agreementTextIgnoresTheWheel_data();
    void agreementTextIgnoresTheWheel();
    void dialogStyleSheetFollowsItsProperties_data();
    void dialogStyleSheetFollowsItsProperties();
    void promptButtonsAcceptOrReject_data();
    void promptButtonsAcceptOrReject();
};

void TstSetupToolkit::popupSizeAddsShadowRoom_data()
{
    QTest::addColumn<bool>("dialog");
    QTest::addColumn<bool>("nativeShadow");
    QTest::addColumn<QSize>("size");
    // No native shadow exists here: the native variant is exactly its content.
    QTest::newRow("widget, native shadow") << false << true << QSize(300, 200);
    // With a drawn shadow the window is 20 larger in each dimension than its 300x200 content.
    QTest::newRow("widget, drawn shadow") << false << false << QSize(320, 220);
    QTest::newRow("dialog, native shadow") << true << true << QSize(300, 200);
    QTest::newRow("dialog, drawn shadow") << true << false << QSize(320, 220);
}

void TstSetupToolkit::popupSizeAddsShadowRoom()
{
    QFETCH(bool, dialog);
    QFETCH(bool, nativeShadow);
    QFETCH(QSize, size);
    // Both popup kinds are owned as plain QWidget so the same checks apply to either.
    std::unique_ptr<QWidget> window;
    if (dialog) {
        auto *popup = new qWidget::PopupDialog(nullptr, nativeShadow);
        popup->setFixedSize(300, 200);
        window.reset(popup);
    } else {
        auto *popup = new qWidget::PopupWidget(nullptr, nativeShadow);
        popup->setFixedSize(300, 200);
        window.reset(popup);
    }
    QCOMPARE(window->size(), size);
    QVERIFY(window->windowFlags() & Qt::FramelessWindowHint);
    // A translucent background is expected only when the popup draws its own shadow.
    QCOMPARE(window->testAttribute(Qt::WA_TranslucentBackground), !nativeShadow);

    // The prompt is 400 wide inside its shadow.
    qWidget::PromptWidget prompt;
    // 400 + 20 = 420: the same shadow room as the popups above.
    QCOMPARE(prompt.width(), 420);
}

void TstSetupToolkit::popupCentresAndDragsByItsBodyOnly()
{
    qWidget::PopupWidget window(nullptr, false);
    window.setFixedSize(300, 200);
    window.show();
    // Waiting until the window is exposed lets the centring on show settle before the position is
    // read.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QRect screen = window.screen()->geometry();
    // The expected centring uses the shadowed size and takes another 40 off the height, ignoring
    // screen.y. On a 1920x1080 screen at the origin: x = (1920 - 320) / 2 = 800 and y = (1080 -
    // 220 - 40) / 2 = 410.
    QCOMPARE(window.pos(), QPoint(screen.x() + (screen.width() - 320) / 2, (screen.height() - 220 - 40) / 2));

    // The spy counts completed moves reported by the window's drag handler.
    QSignalSpy moved(window.dragHandler(), &qWidget::FrameLess::sigMoved);
    const QPoint start = window.pos();
    // Within 4 pixels of the edge: no move.
    drag(&window, QPoint(2, 100), QPoint(30, 20));
    // y = 217 is 3 pixels above the bottom of the 220-tall window, inside the 4-pixel edge band,
    // just as x = 2 is on the left.
    drag(&window, QPoint(160, 217), QPoint(30, 20));
    // The short wait lets any queued move land before the test checks that none happened.
    QTest::qWait(50);
    QCOMPARE(window.pos(), start);
    QCOMPARE(moved.count(), 0);
    // The body: the window follows the mouse.
    drag(&window, QPoint(160, 110), QPoint(30, 20));
    // QTRY_COMPARE polls, because the window may reach its new position only after further event
    // processing.
    QTRY_COMPARE(window.pos(), start + QPoint(30, 20));
    // One full press, move and release gives exactly one signal.
    QCOMPARE(moved.count(), 1);
}

void TstSetupToolkit::popupFollowsItsParent()
{
    qWidget::PopupWidget parent(nullptr, true);
    parent.setFixedSize(400, 300);
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    auto *child = new qWidget::PopupWidget(&parent, false);
    child->setFixedSize(100, 80);
    child->setCenterOnShow(false);
    child->setMoveWithParent(true);
    child->show();
    // The child sits 50 right and 60 below the parent's top-left corner. That offset is what must
    // survive the drag.
    child->move(parent.pos() + QPoint(50, 60));
    QTRY_COMPARE(child->pos(), parent.pos() + QPoint(50, 60));
    const QPoint parentStart = parent.pos();
    drag(&parent, QPoint(200, 150), QPoint(30, 40));
    QTRY_COMPARE(parent.pos(), parentStart + QPoint(30, 40));
    // After the parent is dragged by (30, 40), the child is expected at the same offset from the
    // parent's new position.
    QTRY_COMPARE(child->pos(), parent.pos() + QPoint(50, 60));
}

void TstSetupToolkit::pushButtonTakesOneClickIn200Ms()
{
    PushButton button(QStringLiteral("Install Now"));
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    QSignalSpy clicked(&button, &QPushButton::clicked);
    QTest::mouseClick(&button, Qt::LeftButton);
    // The second click arrives immediately after the first, inside the 200 ms window, and is
    // swallowed: the count stays 1.
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(clicked.count(), 1);
    // 250 ms is past the 200 ms window, so the next click counts again.
    QTest::qWait(250);
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(clicked.count(), 2);
    QCOMPARE(button.focusPolicy(), Qt::NoFocus);
}

void TstSetupToolkit::agreementTextIgnoresTheWheel_data()
{
    QTest::addColumn<bool>("agreement");
    QTest::newRow("agreement text") << true;
    QTest::newRow("plain text browser") << false;
}

void TstSetupToolkit::agreementTextIgnoresTheWheel()
{
    QFETCH(bool, agreement);
    // A plain QTextBrowser runs the same steps as a control, proving the wheel event would
    // otherwise scroll.
    std::unique_ptr<QTextBrowser> browser(agreement ? new AgreementsTextBrowser : new QTextBrowser);
    browser->setFixedSize(200, 40);
    browser->setHtml(QString("<p>I have read and agree to the terms.</p>").repeated(20));
    browser->show();
    QVERIFY(QTest::qWaitForWindowExposed(browser.get()));
    QVERIFY(browser->verticalScrollBar()->maximum() > 0);
    QWidget *viewport = browser->viewport();
    const QPoint centre = viewport->rect().center();
    // An angle delta of (0, -240) is two standard 120-unit notches downwards.
    QWheelEvent wheel(centre, viewport->mapToGlobal(centre), QPoint(), QPoint(0, -240), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // The event goes to the viewport, which is where a text browser receives wheel input.
    QApplication::sendEvent(viewport, &wheel);
    // The plain browser shows the test would see a scroll.
    QCOMPARE(browser->verticalScrollBar()->value() == 0, agreement);
}

void TstSetupToolkit::dialogStyleSheetFollowsItsProperties_data()
{
    QTest::addColumn<QString>("background");
    QTest::addColumn<QString>("border");
    QTest::addColumn<int>("radius");
    QTest::addColumn<int>("margin");
    QTest::addColumn<QString>("sheet");
    QTest::newRow("nothing set") << ""
                                 << "" << 0 << 0 << "#prompt {}";
    QTest::newRow("background only") << "#ffffff"
                                     << "" << 0 << 0 << "#prompt {background-color: #ffffff;}";
    QTest::newRow("everything")
        << "#ffffff"
        << "#d5dbe6" << 8 << 2
        << "#prompt {background-color: #ffffff;border-style: solid; border-left-width: 1px; border-top-width: 1px; "
           "border-right-width: 1px; border-bottom-width: 1px; border-color: #d5dbe6;"
           "border-bottom-left-radius: 8px; border-top-left-radius: 8px; border-top-right-radius: 8px; "
           "border-bottom-right-radius: 8px;margin-left: 2px; margin-top: 2px; margin-right: 2px; margin-bottom: 2px;}";
}

void TstSetupToolkit::dialogStyleSheetFollowsItsProperties()
{
    QFETCH(QString, background);
    QFETCH(QString, border);
    QFETCH(int, radius);
    QFETCH(int, margin);
    QFETCH(QString, sheet);
    qWidget::Dialog dialog;
    dialog.setBackgroundColor(background);
    dialog.setBorderColor(border);
    dialog.setBorderWidth(1);
    dialog.setBorderRadius(radius);
    dialog.setMargins(margin);
    // Naming the dialog rebuilds its rule under the new name.
    dialog.setObjectName(QStringLiteral("prompt"));
    // Every property is set before the name, yet the expected rule uses "#prompt", so naming the
    // dialog has to rebuild the whole rule.
    QCOMPARE(dialog.styleSheet(), sheet);
}

void TstSetupToolkit::promptButtonsAcceptOrReject_data()
{
    QTest::addColumn<bool>("reversed");
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("result");
    QTest::newRow("confirm") << false << "okBtn" << int(QDialog::Accepted);
    QTest::newRow("cancel") << false << "cancelBtn" << int(QDialog::Rejected);
    QTest::newRow("close") << false << "promptCloseBtn" << int(QDialog::Rejected);
    // Reversed swaps the results of confirm and cancel. The close button rejects in both orders.
    QTest::newRow("reversed confirm") << true << "okBtn" << int(QDialog::Rejected);
    QTest::newRow("reversed cancel") << true << "cancelBtn" << int(QDialog::Accepted);
    QTest::newRow("reversed close") << true << "promptCloseBtn" << int(QDialog::Rejected);
}

void TstSetupToolkit::promptButtonsAcceptOrReject()
{
    QFETCH(bool, reversed);
    QFETCH(QString, button);
    QFETCH(int, result);
    qWidget::PromptWidget prompt;
    prompt.setMessage(QStringLiteral("Installing, exit anyway?"));
    prompt.setConfirmText(QStringLiteral("Installing Exit"));
    prompt.setCancelText(QStringLiteral("Installing Continue"));
    prompt.setReversed(reversed);
    // The result is preset to -1 so that a click giving Rejected (0) is not confused with the
    // dialog's untouched default.
    prompt.setResult(-1);
    // open() shows the dialog modally without blocking, unlike exec(), so the test can click
    // afterwards.
    prompt.open();
    QVERIFY(QTest::qWaitForWindowExposed(&prompt));
    // Buttons are found by object name, so renaming them in the prompt breaks these rows.
    auto *target = prompt.findChild<QPushButton *>(button);
    QVERIFY(target);
    QTest::mouseClick(target, Qt::LeftButton);
    QCOMPARE(prompt.result(), result);
    // Any of the three buttons must also hide the prompt.
    QVERIFY(!prompt.isVisible());
}

QTEST_MAIN(TstSetupToolkit)
#include "tst_setuptoolkit.moc"
