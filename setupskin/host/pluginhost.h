#pragma once

#include "../nsis/nsisapi.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Loads the installer plug-in and calls it the way a setup program does: one
// string stack, the script's variables, execution flags and the extra
// parameters whose ExecuteCodeSegment runs the host's own script functions.
class PluginHost
{
public:
    // Functions are numbered from 0; the script passes index + 1 as the
    // function's address, and the plug-in calls back with address - 1.
    using ScriptFunction = std::function<void(int index)>;

    explicit PluginHost(int stringSize = 1024);
    ~PluginHost();
    PluginHost(const PluginHost &) = delete;
    PluginHost &operator=(const PluginHost &) = delete;

    // dlopen; false with error() filled when it fails.
    bool load(const std::string &path);
    const std::string &error() const { return _error; }
    bool hasExport(const std::string &name) const;
    // Calls an export with the current stack; false when it is missing.
    bool call(const std::string &name);

    void push(const std::u16string &text);
    // The top text, or nothing when the stack is empty.
    std::optional<std::u16string> pop();
    std::size_t depth() const;

    void setFunctionRunner(ScriptFunction runner) { _runner = std::move(runner); }
    int registeredCallbacks() const { return _callbacks.load(); }

    int stringSize() const { return _stringSize; }

private:
    static int executeCodeSegment(int index, nsis::WindowHandle window);
    static int registerPluginCallback(nsis::ModuleHandle module, nsis::PluginCallback callback);
    static void validateFilename(char16_t *name);

    int _stringSize;
    void *_library = nullptr;
    std::string _error;
    std::vector<char16_t> _variables;
    nsis::StackEntry *_stack = nullptr;
    nsis::ExecFlags _flags{};
    nsis::ExtraParameters _extra{};
    ScriptFunction _runner;
    std::atomic<nsis::PluginCallback> _callback{nullptr};
    std::atomic<int> _callbacks{0};
    mutable std::mutex _stackGuard;
};
