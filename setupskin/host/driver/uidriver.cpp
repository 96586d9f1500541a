/*
 * Exposes C functions that a host loads with dlopen to act on a Qt application's widgets from any
 * thread. Each entry point wraps its widget work in a lambda and hands it to onWindowThread, which
 * runs it on the QCoreApplication's thread and blocks the caller until it finishes or a time limit
 * passes. Results travel back through a shared Answer: result holds the 1/0 answer and text holds
 * a property value. Actions that may start a nested event loop, such as a click or accepting a
 * dialog, are posted a second time so the answer is filled in before they run.
 */
#include "uidriver.h"

#include <QApplication>
#include <QFileDialog>
#include <QPixmap>
#include <QPointer>
#include <QTest>
#include <QThread>
#include <QVariant>
#include <QWidget>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

// Default visibility keeps these symbols exported even when the library is built with hidden
// visibility, so the host's dlsym lookups can find them.
#define VZ_DRIVER_EXPORT __attribute__((visibility("default")))

namespace {

// Ten seconds: the default time a caller waits for the window thread before reading whatever
// answer is there.
const int kAnswerMs = 10000;

// Shared by the waiting caller and the posted work; guard protects every other field, and result
// stays 0 unless the work sets it, so a timeout reads as failure.
struct Answer
{
    std::mutex guard;
    std::condition_variable done;
    bool finished = false;
    int result = 0;
    QByteArray text;
};

// Runs `work` on the windows' thread and waits for it (at most `timeoutMs`).
// The work sees only the shared answer, so a late run is harmless.
std::shared_ptr<Answer> onWindowThread(std::function<void(Answer &)> work, int timeoutMs = kAnswerMs)
{
    auto answer = std::make_shared<Answer>();
    QCoreApplication *app = QCoreApplication::instance();
    // Without an application object there is no window thread, so the answer comes back untouched
    // with result 0.
    if (!app)
        return answer;
    auto run = [answer, work] {
        std::lock_guard<std::mutex> lock(answer->guard);
        work(*answer);
        answer->finished = true;
        answer->done.notify_all();
    };
    // Already on the window thread: posting and then waiting would block the very loop that must
    // run the work, so it runs inline.
    if (QThread::currentThread() == app->thread()) {
        run();
        return answer;
    }
    // Queued on the application object, so it runs from the event loop of the thread that owns it.
    QMetaObject::invokeMethod(app, run, Qt::QueuedConnection);
    std::unique_lock<std::mutex> lock(answer->guard);
    // The predicate covers spurious wakeups and a finish that happened before the wait began; on
    // timeout the answer comes back with finished still false.
    answer->done.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return answer->finished; });
    return answer;
}

// First visible top-level window in topLevelWidgets order, or null when none is shown.
QWidget *shownWindow()
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->isWindow())
            return window;
    }
    return nullptr;
}

// Searches only visible top-level windows, matching the window itself or any descendant by object
// name. The first pass accepts only visible children; the second, skipped when visibleOnly is set,
// takes the first child of that name whatever its visibility, so a hidden widget is found only
// when no visible one exists.
QWidget *findWidget(const QString &name, bool visibleOnly)
{
    const QList<QWidget *> windows = QApplication::topLevelWidgets();
    for (int pass = 0; pass < 2; ++pass) {
        const bool wantVisible = pass == 0;
        if (!wantVisible && visibleOnly)
            break;
        for (QWidget *window : windows) {
            if (!window->isVisible())
                continue;
            if (window->objectName() == name)
                return window;
            for (QWidget *child : window->findChildren<QWidget *>(name)) {
                if (!wantVisible || child->isVisible())
                    return child;
            }
        }
    }
    return nullptr;
}

} // namespace

extern "C" {

VZ_DRIVER_EXPORT int vzdriver_wait_window(int timeoutMs)
{
    // Polls every 20 ms until the deadline; each probe waits at most 500 ms, so a busy window
    // thread can hold the loop up to half a second past the deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        // Before the application object exists there is nothing to probe; the loop keeps sleeping
        // until it appears or time runs out.
        if (QCoreApplication::instance()) {
            auto answer = onWindowThread([](Answer &a) { a.result = shownWindow() ? 1 : 0; }, 500);
            std::lock_guard<std::mutex> lock(answer->guard);
            if (answer->result == 1)
                return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

VZ_DRIVER_EXPORT int vzdriver_click(const char *objectName)
{
    const QString name = QString::fromUtf8(objectName);
    auto answer = onWindowThread([name](Answer &a) {
        QWidget *widget = findWidget(name, true);
        // A missing or disabled widget leaves result 0 and no click is posted.
        if (!widget || !widget->isEnabled())
            return;
        // Posted, not run here: the answer is given before the click, which
        // may open a dialog with its own loop.
        QPointer<QWidget> target(widget);
        // The QPointer becomes null if the widget is destroyed before the posted click runs, and
        // the click is then skipped; QTest clicks at the widget's centre by default.
        QMetaObject::invokeMethod(
            qApp,
            [target] {
                if (target)
                    QTest::mouseClick(target, Qt::LeftButton);
            },
            Qt::QueuedConnection);
        a.result = 1;
    });
    std::lock_guard<std::mutex> lock(answer->guard);
    return answer->result;
}

VZ_DRIVER_EXPORT int vzdriver_property(const char *objectName, const char *property, char *out, int outSize)
{
    const QString name = QString::fromUtf8(objectName);
    const QByteArray key(property);
    auto answer = onWindowThread([name, key](Answer &a) {
        QWidget *widget = findWidget(name, false);
        if (!widget)
            return;
        // A property name the widget lacks gives an invalid QVariant and so empty text, still with
        // result 1.
        a.text = widget->property(key.constData()).toString().toUtf8();
        a.result = 1;
    });
    std::lock_guard<std::mutex> lock(answer->guard);
    if (out && outSize > 0) {
        // Copies at most outSize-1 bytes and always terminates: with outSize 4 and text abcdef, n
        // is 3 and out holds abc. A missing widget or a timeout leaves text empty, so out becomes
        // an empty string.
        const int n = std::min(outSize - 1, answer->text.size());
        std::memcpy(out, answer->text.constData(), static_cast<size_t>(n));
        out[n] = 0;
    }
    return answer->result;
}

VZ_DRIVER_EXPORT int vzdriver_block(int ms)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return 0;
    // Posted and not awaited, so the caller gets 1 at once; later calls that need the window
    // thread wait through the sleep or time out.
    QMetaObject::invokeMethod(
        app, [ms] { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }, Qt::QueuedConnection);
    return 1;
}

VZ_DRIVER_EXPORT int vzdriver_grab(const char *path)
{
    const QString file = QString::fromUtf8(path);
    auto answer = onWindowThread([file](Answer &a) {
        // No shown window leaves result 0; otherwise result reports whether the PNG was written.
        if (QWidget *window = shownWindow())
            a.result = window->grab().save(file, "PNG") ? 1 : 0;
    });
    std::lock_guard<std::mutex> lock(answer->guard);
    return answer->result;
}

VZ_DRIVER_EXPORT int vzdriver_grab_window(const char *path, const char *objectName)
{
    const QString file = QString::fromUtf8(path);
    const QString name = QString::fromUtf8(objectName);
    auto answer = onWindowThread([file, name](Answer &a) {
        // window() climbs to the top-level widget, so a child's name grabs the whole window that
        // holds it; only visible widgets qualify.
        if (QWidget *widget = findWidget(name, true))
            a.result = widget->window()->grab().save(file, "PNG") ? 1 : 0;
    });
    std::lock_guard<std::mutex> lock(answer->guard);
    return answer->result;
}

VZ_DRIVER_EXPORT int vzdriver_choose_directory(const char *path)
{
    const QString directory = QString::fromUtf8(path);
    auto answer = onWindowThread([directory](Answer &a) {
        for (QWidget *window : QApplication::topLevelWidgets()) {
            // Only the first visible file dialog in topLevelWidgets order is used.
            auto *dialog = qobject_cast<QFileDialog *>(window);
            if (!dialog || !dialog->isVisible())
                continue;
            // Opened and nothing selected in it: the dialog answers the folder.
            dialog->setDirectory(directory);
            QPointer<QFileDialog> target(dialog);
            // Accepting is posted so the answer returns before the dialog closes and its loop
            // unwinds; the QPointer skips the accept if the dialog is gone by then.
            QMetaObject::invokeMethod(
                qApp,
                [target] {
                    if (target)
                        static_cast<QDialog *>(target.data())->accept();
                },
                Qt::QueuedConnection);
            a.result = 1;
            return;
        }
    });
    std::lock_guard<std::mutex> lock(answer->guard);
    return answer->result;
}

VZ_DRIVER_EXPORT int vzdriver_file_dialogs(void)
{
    auto answer = onWindowThread([](Answer &a) {
        for (QWidget *window : QApplication::topLevelWidgets()) {
            // Counts every visible QFileDialog window; a timeout also yields 0.
            if (qobject_cast<QFileDialog *>(window) && window->isVisible())
                ++a.result;
        }
    });
    std::lock_guard<std::mutex> lock(answer->guard);
    return answer->result;
}

} // extern "C"
