#pragma once

#include "nsis/nsisapi.h"

#include <QHash>
#include <QMutex>
#include <QString>

#include <atomic>

class SetupPageInterface;

// Process-wide state of the plug-in: what the most recent export call was
// given, the shown window and the script functions bound to its events.
// Created on first use and never freed (the setup program may call us from
// any thread until it unloads the library).
class PluginContext
{
public:
    static PluginContext *instance();

    // The library's own handle, kept from load to unload.
    void setModule(nsis::ModuleHandle module) { _module = module; }
    nsis::ModuleHandle module() const { return _module; }

    // First step of every export: remembers the call's parameters and
    // registers the plug-in callback when extra parameters are given.
    void prologue(nsis::WindowHandle parent, int stringSize, char16_t *variables, nsis::StackEntry **stacktop,
                  nsis::ExtraParameters *extra);

    // The script's stack. A pop takes at most capacity - 1 characters; an
    // empty stack gives an empty text. Integers are read like strtol (leading
    // digits, 0 when there are none) and written with "%ld".
    QString popString(int capacity = nsis::kArgumentChars);
    long popInt();
    void pushString(const QString &text);
    void pushInt(long value);

    // Later bindings of the same name replace earlier ones.
    void bindInstallEvent(const QString &event, long address);
    void bindButtonClicked(const QString &element, long address);
    long installEventAddress(const QString &event) const;
    // Runs the script function bound to `event` on the calling thread and
    // returns when it ends; false when nothing is bound.
    bool fireInstallEvent(const QString &event);
    // Runs the script function at `address` on a new detached thread.
    void runInBackground(long address);

    // The shown window, or after it closed what it answered (the script may
    // still ask for the user's choices); null before any window was built.
    SetupPageInterface *page() const { return _page.load(); }
    void setPage(SetupPageInterface *page) { _page.store(page); }
    // Replaces the window by `answers` once its loop has ended, then runs the
    // window thread's queue until no caller waits on the window any more.
    void closePage(SetupPageInterface *answers);
    // A script thread's call into the page is in flight from begin to end;
    // read page() only in between.
    void beginPageCall() { ++_pageCalls; }
    void endPageCall() { --_pageCalls; }

    // Where the setup program unpacked the plug-in and its files.
    QString pluginDir() const;
    void setPluginDir(const QString &dir);

    nsis::WindowHandle parentWindow() const { return _parent.load(); }

private:
    PluginContext() = default;
    void execute(long address);

    std::atomic<nsis::ModuleHandle> _module{nullptr};
    std::atomic<nsis::ExtraParameters *> _extra{nullptr};
    std::atomic<nsis::WindowHandle> _parent{nullptr};
    std::atomic<int> _stringSize{0};
    std::atomic<char16_t *> _variables{nullptr};
    std::atomic<nsis::StackEntry **> _stacktop{nullptr};
    std::atomic<SetupPageInterface *> _page{nullptr};
    std::atomic<int> _pageCalls{0};

    mutable QMutex _guard;
    QHash<QString, long> _installEvents;
    QHash<QString, long> _buttonEvents;
    QString _pluginDir;
};
