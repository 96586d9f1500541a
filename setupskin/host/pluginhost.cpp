/*
 * Loads the plug-in with dlopen and calls its exports the way a setup program does. Each call gets
 * the string size, a variables buffer, the address of the shared string stack and a block of extra
 * parameters. The plug-in calls back through static functions that find the object through the
 * file-level currentHost pointer. For that reason only the most recently constructed PluginHost
 * receives script-function calls and callback registrations. push, pop and depth lock _stackGuard.
 * Exports that call receives edit the same linked list directly through its address.
 */
#include "pluginhost.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

namespace {

// ExecuteCodeSegment carries no context: one host per process.
PluginHost *currentHost = nullptr;

} // namespace

PluginHost::PluginHost(int stringSize)
    : _stringSize(stringSize)
    , _variables(static_cast<std::size_t>(stringSize) * 25, 0)
{
    _flags.plugin_api_version = 1;
    _extra.exec_flags = &_flags;
    _extra.ExecuteCodeSegment = &PluginHost::executeCodeSegment;
    _extra.validate_filename = &PluginHost::validateFilename;
    _extra.RegisterPluginCallback = &PluginHost::registerPluginCallback;
    // The static callbacks have no context argument, so they depend on this pointer. A second host
    // constructed later takes it over.
    currentHost = this;
}

PluginHost::~PluginHost()
{
    // Setup programs tell the plug-in they are leaving; the library itself
    // stays loaded (its Qt threads may still be winding down).
    if (nsis::PluginCallback callback = _callback.load())
        callback(nsis::PluginUnload);
    // Frees whatever entries the plug-in or script left on the stack.
    while (_stack) {
        nsis::StackEntry *next = _stack->next;
        std::free(_stack);
        _stack = next;
    }
    if (currentHost == this)
        currentHost = nullptr;
}

bool PluginHost::load(const std::string &path)
{
    _library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!_library) {
        const char *message = dlerror();
        _error = message ? message : "cannot load " + path;
        return false;
    }
    return true;
}

bool PluginHost::hasExport(const std::string &name) const
{
    return _library && dlsym(_library, name.c_str());
}

bool PluginHost::call(const std::string &name)
{
    // Looks the export up again on every call. A missing symbol, or no library loaded, returns
    // false without calling anything.
    auto function = reinterpret_cast<nsis::ExportFunction>(_library ? dlsym(_library, name.c_str()) : nullptr);
    if (!function)
        return false;
    // The window handle is null. The stack is passed by address, so the export may push or pop
    // entries and change _stack itself.
    function(nullptr, _stringSize, _variables.data(), &_stack, &_extra);
    return true;
}

void PluginHost::push(const std::u16string &text)
{
    // As a setup program does: room for string-size characters, the text cut
    // to fit.
    auto *entry = static_cast<nsis::StackEntry *>(
        std::calloc(1, sizeof(nsis::StackEntry) + static_cast<std::size_t>(_stringSize) * sizeof(char16_t)));
    if (!entry)
        return;
    // For example, with a string size of 1024, a 2000-character text keeps 1023 characters. calloc
    // leaves the final slot zero, which is the terminator that pop stops at.
    const std::size_t keep = std::min(text.size(), static_cast<std::size_t>(_stringSize - 1));
    std::memcpy(entry->text, text.data(), keep * sizeof(char16_t));
    std::lock_guard<std::mutex> lock(_stackGuard);
    entry->next = _stack;
    _stack = entry;
}

std::optional<std::u16string> PluginHost::pop()
{
    std::lock_guard<std::mutex> lock(_stackGuard);
    if (!_stack)
        return std::nullopt;
    nsis::StackEntry *top = _stack;
    std::u16string text;
    // Stops at the first zero or after stringSize characters, whichever comes first.
    for (int i = 0; i < _stringSize && top->text[i]; ++i)
        text += top->text[i];
    _stack = top->next;
    std::free(top);
    return text;
}

std::size_t PluginHost::depth() const
{
    std::lock_guard<std::mutex> lock(_stackGuard);
    std::size_t n = 0;
    for (nsis::StackEntry *entry = _stack; entry; entry = entry->next)
        ++n;
    return n;
}

int PluginHost::executeCodeSegment(int index, nsis::WindowHandle window)
{
    (void)window;
    // The index is handed to the runner unchanged. Without a host or runner the call does nothing,
    // and it returns 0 either way.
    if (currentHost && currentHost->_runner)
        currentHost->_runner(index);
    return 0;
}

int PluginHost::registerPluginCallback(nsis::ModuleHandle module, nsis::PluginCallback callback)
{
    (void)module;
    if (!currentHost)
        return -1;
    // Setup programs answer 1 when the module is registered already.
    const bool known = currentHost->_callback.exchange(callback) == callback;
    ++currentHost->_callbacks;
    return known ? 1 : 0;
}

void PluginHost::validateFilename(char16_t *name)
{
    (void)name;
}
