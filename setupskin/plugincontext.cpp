/*
 * A single process-wide object holds the most recent export's call parameters, the bound script
 * events and the page. prologue fills it at the start of each export; the stack helpers and
 * execute then use what it stored. Call parameters and the page are atomics, while the event
 * tables and the plug-in folder sit under _guard. closePage swaps in the answers and keeps serving
 * queued calls until _pageCalls falls to zero.
 */
#include "plugincontext.h"

#include "nsis/nsisstack.h"

#include <platform/system.h>

#include <QCoreApplication>
#include <QThread>

#include <climits>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Ignores every message and answers 0.
std::uintptr_t pluginCallback(int message)
{
    (void)message;
    return 0;
}

} // namespace

PluginContext *PluginContext::instance()
{
    // A function-local static is set up once even when several threads race here, and the object
    // is never deleted.
    static PluginContext *context = new PluginContext;
    return context;
}

void PluginContext::prologue(nsis::WindowHandle parent, int stringSize, char16_t *variables,
                             nsis::StackEntry **stacktop, nsis::ExtraParameters *extra)
{
    _extra.store(extra);
    _parent.store(parent);
    // The callback is registered again on every export call that brings extra parameters.
    if (extra && extra->RegisterPluginCallback)
        extra->RegisterPluginCallback(_module.load(), &pluginCallback);
    _stringSize.store(stringSize);
    _stacktop.store(stacktop);
    _variables.store(variables);
}

QString PluginContext::popString(int capacity)
{
    // Zeroed first: an empty stack leaves an empty argument.
    std::vector<char16_t> buffer(static_cast<std::size_t>(capacity > 0 ? capacity : 1), 0);
    nsis::popText(_stacktop.load(), _stringSize.load(), buffer.data(), static_cast<int>(buffer.size()));
    return QString::fromUtf16(buffer.data());
}

long PluginContext::popInt()
{
    // strtol skips leading blanks and reads leading digits: "42abc" gives 42, "abc" gives 0.
    const QByteArray text = popString().toLatin1();
    return std::strtol(text.constData(), nullptr, 10);
}

void PluginContext::pushString(const QString &text)
{
    nsis::pushText(_stacktop.load(), _stringSize.load(), reinterpret_cast<const char16_t *>(text.utf16()),
                   static_cast<std::size_t>(text.size()));
}

void PluginContext::pushInt(long value)
{
    pushString(QString::asprintf("%ld", value));
}

void PluginContext::bindInstallEvent(const QString &event, long address)
{
    QMutexLocker locker(&_guard);
    _installEvents.insert(event, address);
}

void PluginContext::bindButtonClicked(const QString &element, long address)
{
    QMutexLocker locker(&_guard);
    _buttonEvents.insert(element, address);
}

long PluginContext::installEventAddress(const QString &event) const
{
    QMutexLocker locker(&_guard);
    return _installEvents.value(event, 0);
}

bool PluginContext::fireInstallEvent(const QString &event)
{
    QMutexLocker locker(&_guard);
    const auto it = _installEvents.constFind(event);
    if (it == _installEvents.constEnd())
        return false;
    const long address = it.value();
    // The lock is released before the script function runs, so binds and lookups from other
    // threads are not held up for its whole run.
    locker.unlock();
    execute(address);
    return true;
}

void PluginContext::execute(long address)
{
    // Addresses start at 1; 0 is what an empty or non-numeric argument reads as.
    if (address < 1 || address > INT_MAX) {
        platform::debugOutput("[NSIS-UI-Plugin] no script function at address " + std::to_string(address));
        return;
    }
    nsis::ExtraParameters *extra = _extra.load();
    if (!extra || !extra->ExecuteCodeSegment) {
        platform::debugOutput("[NSIS-UI-Plugin] no setup program to run a script function");
        return;
    }
    // Addresses are one-based and indices zero-based: address 5 runs function 4. The INT_MAX bound
    // keeps this cast exact.
    extra->ExecuteCodeSegment(static_cast<int>(address - 1), nullptr);
}

void PluginContext::runInBackground(long address)
{
    try {
        // The thread is never joined; capturing this is fine because the context is never freed.
        std::thread([this, address] { execute(address); }).detach();
    } catch (const std::system_error &error) {
        // Without a thread the work still has to be done: run it here, the
        // window waits meanwhile.
        platform::debugOutput(std::string("[NSIS-UI-Plugin] BackgroundRun without a thread: ") + error.what());
        execute(address);
    }
}

void PluginContext::closePage(SetupPageInterface *answers)
{
    _page.store(answers);
    // A call that read the window before the swap may still post to it and
    // wait; this thread answers it until none is left.
    while (_pageCalls.load() > 0) {
        // Only queued meta-calls posted to this thread are delivered, each one answering a waiting
        // page call, and then the loop checks the count again.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        QThread::msleep(1);
    }
}

QString PluginContext::pluginDir() const
{
    QMutexLocker locker(&_guard);
    return _pluginDir;
}

void PluginContext::setPluginDir(const QString &dir)
{
    QMutexLocker locker(&_guard);
    _pluginDir = dir;
}
