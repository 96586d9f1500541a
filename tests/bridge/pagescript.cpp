/*
 * Lets test code wait on the web page: waitUntil polls a condition every 10 ms while processing
 * events, and evalJs turns WebEngine's asynchronous script result into a return value.
 */
#include "pagescript.h"

#include <QElapsedTimer>
#include <QTest>
#include <QWebEnginePage>

#include <memory>
#include <utility>

bool waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(10);
    }
    return true;
}

QVariant evalJs(QWebEnginePage *page, const QString &script)
{
    // The result is shared with the callback, so the callback still writes to live memory if it
    // fires after evalJs gave up on timeout and returned an empty QVariant.
    auto result = std::make_shared<std::pair<bool, QVariant>>(false, QVariant());
    page->runJavaScript(script, 0, [result](const QVariant &value) { *result = {true, value}; });
    waitUntil([result] { return result->first; });
    return result->second;
}
