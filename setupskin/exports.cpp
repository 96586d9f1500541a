// The functions a setup script calls. Every one has the plug-in calling shape
// and C linkage; each first records its call parameters (the prologue).

#include "closedpage.h"
#include "installwidget.h"
#include "nsis/nsisapi.h"
#include "plugincontext.h"
#include "setupconfig.h"
#include "uninstallwidget.h"

#include <platform/process.h>
#include <platform/system.h>

#include <QApplication>
#include <QThread>

#include <algorithm>
#include <climits>
#include <dlfcn.h>
#include <functional>
#include <memory>
#include <string>

// C linkage and default visibility keep the exported names unmangled and visible, even when the
// library is built with hidden visibility.
#define VZ_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
// These are the five parameters that every plug-in call receives from the script runtime; begin()
// forwards them unchanged.
#define VZ_PLUGIN_ARGS                                                                                                 \
    nsis::WindowHandle parent, int stringSize, char16_t *variables, nsis::StackEntry **stacktop,                       \
        nsis::ExtraParameters *extra
// Declares the local `context` used by the rest of each exported function. It must be the first
// statement, so the parameters are recorded before anything pops or pushes.
#define VZ_PROLOGUE() PluginContext *context = begin(parent, stringSize, variables, stacktop, extra)

namespace {

PluginContext *begin(VZ_PLUGIN_ARGS)
{
    // Every call records into the same shared instance, so the pops and pushes that follow work on
    // the parameters of the call being made.
    PluginContext *context = PluginContext::instance();
    context->prologue(parent, stringSize, variables, stacktop, extra);
    return context;
}

// The library's handle lives from load to unload.
__attribute__((constructor)) void onLibraryLoaded()
{
    Dl_info info;
    // dladdr on a function of this library gives the base address the library was loaded at, which
    // is kept as the module handle.
    if (dladdr(reinterpret_cast<void *>(&onLibraryLoaded), &info))
        PluginContext::instance()->setModule(info.dli_fbase);
}

__attribute__((destructor)) void onLibraryUnloaded()
{
    // Clears the stored module so that nothing keeps the handle after the library is gone.
    PluginContext::instance()->setModule(nullptr);
}

// Out-of-range values stay out of range when narrowed (no wrap into 0..100).
int percentArgument(long value)
{
    // For example, 250 becomes 101 and -7 becomes -1, so a large long cannot be truncated into
    // something that looks like a valid percentage.
    return static_cast<int>(std::clamp(value, -1L, 101L));
}

// Installed as the Qt message handler by both show functions, so Qt's own warnings and debug
// messages are dropped.
void discardMessage(QtMsgType, const QMessageLogContext &, const QString &) {}

void debugLine(const QString &text)
{
    // debugOutput strips the trailing CR LF again and ends the line with a single newline.
    platform::debugOutput("[NSIS-UI-Plugin] " + text.toStdString() + "\r\n");
}

// Runs `call` on the window's thread and waits for it, unless the caller is
// on that thread already or the window has closed (its answers stand in).
void onPageThread(PluginContext *context, const std::function<void(SetupPageInterface *)> &call)
{
    // Each begin is paired with the endPageCall below on every path, including when no page is
    // set.
    context->beginPageCall();
    if (SetupPageInterface *page = context->page()) {
        // A ClosedPage is not a QObject, so the cast yields null and the call runs at once against
        // the stored answers.
        auto *object = dynamic_cast<QObject *>(page);
        // A blocking queued call made from the window's own thread would deadlock, so that thread
        // calls directly. Any other thread waits until the call has run, which keeps `call`,
        // captured by reference, alive long enough.
        if (!object || object->thread() == QThread::currentThread())
            call(page);
        else
            QMetaObject::invokeMethod(
                object, [&call, page] { call(page); }, Qt::BlockingQueuedConnection);
    }
    context->endPageCall();
}

// Operations that change a shown window queue themselves; a closed window
// takes no more changes.
void onOpenPage(PluginContext *context, const std::function<void(SetupPageInterface *)> &call)
{
    context->beginPageCall();
    SetupPageInterface *page = context->page();
    // A ClosedPage fails the cast, so progress and finish notices after the window has closed are
    // dropped. No thread switch happens here: the page method runs on the script's thread.
    if (page && dynamic_cast<QObject *>(page))
        call(page);
    context->endPageCall();
}

// The Qt application lives while a window is shown. Its one argument is the
// setup program's own file name.
std::unique_ptr<QApplication> makeApplication()
{
    // When an application already exists, none is made, and runWindow's exec() runs the existing
    // one.
    if (QCoreApplication::instance())
        return nullptr;
    // QApplication keeps references to argc and argv for its whole life, so they and the string
    // that argv[0] points into are static, not locals.
    static std::string programName;
    static char *argv[2] = {nullptr, nullptr};
    static int argc = 1;
    programName = platform::process::currentExePath();
    // A fixed name serves when the executable's path cannot be found, so argv[0] is never empty.
    if (programName.empty())
        programName = "setup";
    argv[0] = programName.data();
    argc = 1;
    // These attributes only take effect when they are set before the application object is
    // created.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    return std::make_unique<QApplication>(argc, argv);
}

void rememberPluginDir(PluginContext *context, const QString &dir)
{
    // An empty directory changes nothing, so any directory set by an earlier call stays in effect.
    if (dir.isEmpty())
        return;
    context->setPluginDir(dir);
    QCoreApplication::addLibraryPath(dir);
}

// Shows `window` as the current page and runs the loop until it closes.
// Afterwards its answers stand in for it: its widgets must not be used once
// the application is gone. The window object itself is kept (it still removes
// files for the uninstall script, and widgets cannot be deleted safely then).
void runWindow(PluginContext *context, QWidget *window, SetupPageInterface *page)
{
    // The page is set before the loop starts, so script calls arriving from other threads during
    // the loop reach the live window.
    context->setPage(page);
    window->show();
    QApplication::exec();
    window->hide();
    // From here on, the script's queries are answered by the values copied into the ClosedPage at
    // this moment.
    context->closePage(new ClosedPage(page));
    // Changes queued for the closed window are dropped, not run by a later one.
    QCoreApplication::removePostedEvents(window);
}

} // namespace

VZ_PLUGIN_EXPORT void ShowSetupUI(VZ_PLUGIN_ARGS)
{
    VZ_PROLOGUE();
    qInstallMessageHandler(discardMessage);
    // The pop order is the contract with the script: the first value popped is the top of the
    // stack, so the script pushes these arguments in reverse.
    const QString title = context->popString();
    const QString productFolder = context->popString();
    const QString installDir = context->popString();
    const QString supportUrl = context->popString();
    const QString launcherExe = context->popString();
    const long requiredSpace = context->popInt();
    const QString pluginDir = context->popString();
    const QString fallbackPackageName = context->popString();
    debugLine(installDir);

    // Must exist before any widget is created; it is destroyed when this function returns, after
    // runWindow has handed the page over.
    std::unique_ptr<QApplication> app = makeApplication();
    rememberPluginDir(context, pluginDir);
    SetupConfig config;
    config.apply(SetupConfig::Role::Install, fallbackPackageName, pluginDir);

    // Allocated with new and never deleted, because the closed page still forwards file removal to
    // this object.
    auto *window = new InstallWidget(config.appUniqueName());
    window->setWindowTitle(title);
    window->setProductFolderName(productFolder);
    window->setInstanceMutexName(config.instanceMutexName());
    window->setInstallDirectory(installDir);
    window->setSupportUrl(supportUrl);
    window->setLauncherExeName(launcherExe);
    // Clamped instead of narrowed: with a 64-bit long, 5000000000 becomes INT_MAX rather than a
    // wrapped value.
    window->setRequiredSpace(static_cast<int>(std::clamp(requiredSpace, long(INT_MIN), long(INT_MAX))));
    runWindow(context, window, window);
}

VZ_PLUGIN_EXPORT void ShowUninstallUI(VZ_PLUGIN_ARGS)
{
    VZ_PROLOGUE();
    qInstallMessageHandler(discardMessage);
    const QString title = context->popString();
    const QString pluginDir = context->popString();
    context->popString(); // reserved
    const QString keptText = context->popString();
    const QString installDir = context->popString();

    std::unique_ptr<QApplication> app = makeApplication();
    rememberPluginDir(context, pluginDir);
    SetupConfig config;
    // The uninstaller has no fallback package name to pass.
    config.apply(SetupConfig::Role::Uninstall, QString(), pluginDir);

    auto *window = new UninstallWidget;
    window->setWindowTitle(title);
    window->setInstallDirectory(installDir);
    window->setKeptText(keptText);
    runWindow(context, window, window);
}

VZ_PLUGIN_EXPORT void BindInstallEventToNsisFunc(VZ_PLUGIN_ARGS)
{
    VZ_PROLOGUE();
    const QString event = context->popString();
    const long address = context->popInt();
    // The popped integer is the script function's address, which the context stores for the named
    // event.
    context->bindInstallEvent(event, address);
}

VZ_PLUGIN_EXPORT void BindButtonClickedEventToNsisFunc(VZ_PLUGIN_ARGS)
{
    VZ_PROLOGUE();
    const QString element = context->popString();
    const long address = context->popInt();
    context->bindButtonClicked(element, address);
}

VZ_PLUGIN_EXPORT void BackgroundRun(VZ_PLUGIN_ARGS)
{
    VZ_PROLOGUE();
    context->runInBackground(context->popInt());
}

VZ_PLUGIN_EXPORT void SetInstallDirectory(VZ_PLUGIN_ARGS)
{
    VZ_PROLOGUE();
    const QString directory = context->popString();
    onPageThread(context, [&directory](SetupPageInterface *page) { page->setInstallDirectory(directory); });
}

VZ_PLUGIN_EXPORT void GetInstallDirectory(VZ_PLUGIN_ARGS)
{
    VZ_PROLOGUE();
    QString directory;
    onPageThread(context, [&directory](SetupPageInterface *page) { directory = page->installDirectory(); });
    // After the window has closed, the directory comes from the ClosedPage, so the script still
    // gets the user's last choice.
    context->pushString(directory);
}

VZ_PLUGIN_EXPORT void SetInstallStepDescription(VZ_PLUGIN_ARGS)
{
    VZ_PROLOGUE();
    // The description must still be popped so that the percentage beneath it is read from the
    // right stack slot.
    context->popString(); // the description is not shown
    const long percent = context->popInt();
    onOpenPage(context, [percent](SetupPageInterface *page) { page->setInstallProgress(percentArgument(percent)); });
}

VZ_PLUGIN_EXPORT void SetUnInstallStepDescription(VZ_PLUGIN_ARGS)
{
    VZ_PROLOGUE();
    // Unlike the install variant, this one takes no description, so only the percentage is popped.
    const long percent = context->popInt();
    onOpenPage(context, [percent](SetupPageInterface *page) { page->setUninstallProgress(percentArgument(percent)); });
}

VZ_PLUGIN_EXPORT void NsisExtractFilesFinished(VZ_PLUGIN_ARGS)
{
    VZ_PROLOGUE();
    onOpenPage(context, [](SetupPageInterface *page) { page->extractFilesFinished(); });
}

VZ_PLUGIN_EXPORT void NsisInstallErrorBox(VZ_PLUGIN_ARGS)
{
    VZ_PROLOGUE();
    onOpenPage(context, [](SetupPageInterface *page) { page->installErrorBox(); });
}

VZ_PLUGIN_EXPORT void NsisUnInstallFinished(VZ_PLUGIN_ARGS)
{
    VZ_PROLOGUE();
    onOpenPage(context, [](SetupPageInterface *page) { page->uninstallFinished(); });
}

VZ_PLUGIN_EXPORT void IsCreateDesktopShortcutEnabled(VZ_PLUGIN_ARGS)
{
    VZ_PROLOGUE();
    bool answer = false;
    onPageThread(context, [&answer](SetupPageInterface *page) { answer = page->isCreateDesktopShortcutEnabled(); });
    // Answers go back to the script as 1 or 0; when no page is set, the answer stays 0.
    context->pushInt(answer ? 1 : 0);
}

VZ_PLUGIN_EXPORT void IsAutoStartupOnBootEnabled(VZ_PLUGIN_ARGS)
{
    VZ_PROLOGUE();
    bool answer = false;
    onPageThread(context, [&answer](SetupPageInterface *page) { answer = page->isAutoStartupOnBootEnabled(); });
    context->pushInt(answer ? 1 : 0);
}

VZ_PLUGIN_EXPORT void IsAutoStartupOnFinished(VZ_PLUGIN_ARGS)
{
    VZ_PROLOGUE();
    bool answer = false;
    onPageThread(context, [&answer](SetupPageInterface *page) { answer = page->isAutoStartupOnFinished(); });
    context->pushInt(answer ? 1 : 0);
}

VZ_PLUGIN_EXPORT void RemoveFile(VZ_PLUGIN_ARGS)
{
    VZ_PROLOGUE();
    const QString name = context->popString();
    // This does not go through onPageThread. removeFile runs on the script's thread, and a
    // ClosedPage forwards it to the kept window.
    context->beginPageCall();
    if (SetupPageInterface *page = context->page())
        page->removeFile(name);
    context->endPageCall();
}

VZ_PLUGIN_EXPORT void RemoveFolders(VZ_PLUGIN_ARGS)
{
    VZ_PROLOGUE();
    context->beginPageCall();
    if (SetupPageInterface *page = context->page())
        page->removeFolders();
    context->endPageCall();
}

VZ_PLUGIN_EXPORT void DeleteGameResource(VZ_PLUGIN_ARGS)
{
    VZ_PROLOGUE();
    // The resource path is still popped and logged so the script's stack stays balanced.
    debugLine(context->popString());
    // Removing the game's resources is switched off in this product.
    context->pushInt(0);
}

VZ_PLUGIN_EXPORT void GetQ7GameLancherShortcutName(VZ_PLUGIN_ARGS)
{
    VZ_PROLOGUE();
    QString name;
    // Both names are pushed, empty, even on failure, so the script can always pop exactly two
    // strings.
    if (!SetupConfig::shortcutBaseName(&name)) {
        context->pushString(QString());
        context->pushString(QString());
        return;
    }
    // This is pushed first, so the script pops it second; the English name comes off the stack
    // first.
    context->pushString(name + QStringLiteral(" - 快捷方式.lnk"));
    context->pushString(name + QStringLiteral(" - Shortcut.lnk"));
}

VZ_PLUGIN_EXPORT void OutputDebugInfo(VZ_PLUGIN_ARGS)
{
    VZ_PROLOGUE();
    // Pops with the kDebugArgumentChars limit instead of the call's usual string size.
    debugLine(context->popString(nsis::kDebugArgumentChars));
}
