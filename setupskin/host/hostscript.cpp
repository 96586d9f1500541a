/*
 * Interprets a line-based script that drives a loaded plug-in through PluginHost: parse splits the
 * text into top-level lines and named functions, and run executes the top-level lines, then joins
 * any spawned threads. Each line goes through runLine, which handles stack, export, thread and
 * file commands itself and passes the rest to driverCall. driverCall loads the UI driver library
 * on first use and calls its C functions by symbol name. A function's address is its position plus
 * one; the plug-in calls back through the runner registered in the constructor, and spawn runs
 * functions on extra threads kept in _spawned under _spawnGuard.
 */
#include "hostscript.h"

#include "utf16.h"

#include <platform/process.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <iostream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// The exports reported by the exports command, each checked with hasExport.
const char *const kExports[] = {"ShowSetupUI",
                                "ShowUninstallUI",
                                "BindInstallEventToNsisFunc",
                                "BindButtonClickedEventToNsisFunc",
                                "BackgroundRun",
                                "SetInstallDirectory",
                                "GetInstallDirectory",
                                "SetInstallStepDescription",
                                "SetUnInstallStepDescription",
                                "NsisExtractFilesFinished",
                                "NsisInstallErrorBox",
                                "NsisUnInstallFinished",
                                "IsCreateDesktopShortcutEnabled",
                                "IsAutoStartupOnBootEnabled",
                                "IsAutoStartupOnFinished",
                                "RemoveFile",
                                "RemoveFolders",
                                "DeleteGameResource",
                                "GetQ7GameLancherShortcutName",
                                "OutputDebugInfo"};

// One lock for every HostScript and thread, so lines printed from spawned threads and plug-in
// callbacks never interleave.
std::mutex outputGuard;

// Splits on any whitespace; an all-blank line gives an empty vector.
std::vector<std::string> words(const std::string &line)
{
    std::istringstream in(line);
    std::vector<std::string> out;
    std::string word;
    while (in >> word)
        out.push_back(word);
    return out;
}

// The text after the command word and one space.
std::string rest(const std::string &line)
{
    // Only the first space counts, so for ifpop VALUE COMMAND, applying rest twice leaves COMMAND
    // with its arguments; extra spaces after the first stay in the result.
    const std::size_t space = line.find(' ');
    return space == std::string::npos ? std::string() : line.substr(space + 1);
}

std::string trim(const std::string &text)
{
    // A line of only spaces, tabs and carriage returns becomes empty, which parse then skips.
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

} // namespace

HostScript::HostScript(PluginHost &host, std::string driverPath)
    : _host(host)
    , _driverPath(std::move(driverPath))
    , _mainThread(std::this_thread::get_id())
{
    // The plug-in's function calls reach runFunction through this runner, on whatever thread it is
    // invoked from; runFunction reports which.
    _host.setFunctionRunner([this](int index) { runFunction(index); });
}

HostScript::~HostScript()
{
    // Threads still in _spawned, which happens when run never ran or a thread was spawned after
    // its final swap, are detached so destruction does not wait on them.
    std::lock_guard<std::mutex> lock(_spawnGuard);
    for (std::thread &thread : _spawned) {
        if (thread.joinable())
            thread.detach();
    }
}

void HostScript::print(const std::string &line)
{
    // Flushing each line makes it visible at once to a reader of standard output.
    std::lock_guard<std::mutex> lock(outputGuard);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

bool HostScript::parse(const std::string &text)
{
    std::istringstream in(text);
    std::string raw;
    // current points into _functions; a new function is pushed only when current is null, so
    // push_back never invalidates a pointer still in use.
    Function *current = nullptr;
    // Counts every raw line, blank and comment lines too, so reported numbers match the script
    // text.
    int number = 0;
    while (std::getline(in, raw)) {
        ++number;
        const std::string line = trim(raw);
        // Skipping empty lines here guarantees every stored line has at least one word, which
        // runLine relies on when it reads w[0].
        if (line.empty() || line[0] == '#')
            continue;
        const std::vector<std::string> w = words(line);
        if (w[0] == "function") {
            // Rejects a nested function and a function line without exactly one name.
            if (current || w.size() != 2) {
                std::cerr << "script line " << number << ": bad function\n";
                return false;
            }
            _functions.push_back(Function{w[1], {}});
            current = &_functions.back();
        } else if (w[0] == "end") {
            if (!current) {
                std::cerr << "script line " << number << ": end without function\n";
                return false;
            }
            current = nullptr;
        } else if (current) {
            current->lines.push_back(line);
        } else {
            _main.push_back(line);
        }
    }
    if (current) {
        std::cerr << "script: function " << current->name << " has no end\n";
        return false;
    }
    return true;
}

bool HostScript::run()
{
    // Spawned threads are joined even when a main line failed; the result still reports that
    // failure.
    const bool ok = runLines(_main);
    std::vector<std::thread> spawned;
    {
        std::lock_guard<std::mutex> lock(_spawnGuard);
        // Swapping under the lock and joining outside it lets spawned functions spawn more threads
        // without blocking on _spawnGuard.
        spawned.swap(_spawned);
    }
    for (std::thread &thread : spawned)
        thread.join();
    return ok;
}

bool HostScript::runLines(const std::vector<std::string> &lines)
{
    for (const std::string &line : lines) {
        // Stops at the first failing line; the lines after it do not run.
        if (!runLine(line)) {
            print("failed: " + line);
            return false;
        }
    }
    return true;
}

void HostScript::runFunction(int index)
{
    // A bad index is printed, not thrown; the function's own failures are printed by runLines but
    // not returned to the caller.
    if (index < 0 || index >= static_cast<int>(_functions.size())) {
        print("exec unknown " + std::to_string(index));
        return;
    }
    const Function &function = _functions[static_cast<std::size_t>(index)];
    // _mainThread is the thread that built the HostScript, so callbacks on it print main and any
    // other thread prints other.
    print("exec " + function.name + " thread=" + (std::this_thread::get_id() == _mainThread ? "main" : "other"));
    runLines(function.lines);
}

int HostScript::functionAddress(const std::string &name) const
{
    // Addresses are 1-based so 0 can mean an unknown name: with functions a and b, b has address
    // 2.
    for (std::size_t i = 0; i < _functions.size(); ++i) {
        if (_functions[i].name == name)
            return static_cast<int>(i) + 1;
    }
    return 0;
}

std::string HostScript::expand(const std::string &text) const
{
    if (text.rfind("$fn:", 0) == 0)
        return std::to_string(functionAddress(text.substr(4)));
    // An unset variable expands to an empty string.
    if (text.rfind("$env:", 0) == 0) {
        const char *value = std::getenv(text.substr(5).c_str());
        return value ? value : "";
    }
    // $repeat:3:ab finds the second colon at index 9, reads count 3 and returns ababab; a count
    // that is not a number or is negative gives empty text, and text with no second colon is
    // returned unchanged.
    if (text.rfind("$repeat:", 0) == 0) {
        const std::size_t colon = text.find(':', 8);
        if (colon != std::string::npos) {
            const long count = std::strtol(text.substr(8, colon - 8).c_str(), nullptr, 10);
            std::string piece = text.substr(colon + 1);
            std::string out;
            for (long i = 0; i < count; ++i)
                out += piece;
            return out;
        }
    }
    return text;
}

bool HostScript::runLine(const std::string &line)
{
    const std::vector<std::string> w = words(line);
    const std::string &command = w[0];
    if (command == "push") {
        // Everything after the command word, spaces included, is expanded as one piece, so $fn:
        // and the other forms work only when they start the text.
        _host.push(utf8ToUtf16(expand(rest(line))));
    } else if (command == "pop") {
        const std::optional<std::u16string> text = _host.pop();
        print(text ? "pop: " + utf16ToUtf8(*text) : "pop: <empty>");
    } else if (command == "ifpop" && w.size() >= 3) {
        const std::optional<std::u16string> text = _host.pop();
        if (text && utf16ToUtf8(*text) == w[1])
            return runLine(rest(rest(line)));
    } else if (command == "call" && w.size() == 2) {
        // A false result from the host is printed as a missing export and stops the script.
        if (!_host.call(w[1])) {
            print("missing export " + w[1]);
            return false;
        }
    } else if (command == "timed" && w.size() == 3 && w[1] == "call") {
        const auto started = std::chrono::steady_clock::now();
        // A failed timed call stops the script without the missing-export line; runLines still
        // prints the failed line.
        if (!_host.call(w[2]))
            return false;
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
        print("call " + w[2] + " took " + std::to_string(ms) + " ms");
    } else if (command == "bind" && w.size() == 3) {
        // The function address goes on first and the event name last, so the event name is on top
        // of the stack when BindInstallEventToNsisFunc runs.
        _host.push(utf8ToUtf16(std::to_string(functionAddress(w[2]))));
        _host.push(utf8ToUtf16(w[1]));
        return _host.call("BindInstallEventToNsisFunc");
    } else if (command == "background" && w.size() == 2) {
        _host.push(utf8ToUtf16(std::to_string(functionAddress(w[1]))));
        return _host.call("BackgroundRun");
    } else if (command == "spawn" && w.size() == 2) {
        // Subtracting one turns the 1-based address back into an index; an unknown name gives -1
        // and fails the line.
        const int index = functionAddress(w[1]) - 1;
        if (index < 0)
            return false;
        std::lock_guard<std::mutex> lock(_spawnGuard);
        // The lock keeps this append from racing with join, run or another spawning thread.
        _spawned.emplace_back([this, index] { runFunction(index); });
    } else if (command == "join") {
        // Waits only for threads spawned before this point; one started later stays in _spawned
        // for the next join or for run.
        std::vector<std::thread> spawned;
        {
            std::lock_guard<std::mutex> lock(_spawnGuard);
            spawned.swap(_spawned);
        }
        for (std::thread &thread : spawned)
            thread.join();
    } else if (command == "exports") {
        for (const char *name : kExports)
            print(std::string("export ") + name + (_host.hasExport(name) ? " ok" : " missing"));
    } else if (command == "depth") {
        print("depth: " + std::to_string(_host.depth()));
    } else if (command == "echo") {
        print(expand(rest(line)));
    } else if (command == "sleep" && w.size() == 2) {
        // A non-numeric argument reads as 0, so there is no sleep.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::strtol(w[1].c_str(), nullptr, 10)));
    } else if (command == "copy" && w.size() == 3) {
        return copyTree(expand(w[1]), expand(w[2]));
    } else if (command == "start" && w.size() == 2) {
        // Only the program path is expanded; it starts with no arguments.
        const bool started = platform::process::startDetached(expand(w[1]), {});
        print(std::string("start ") + (started ? "ok" : "failed"));
    } else {
        // Anything not matched above, including a known command with the wrong word count, goes to
        // the UI driver, which prints it as unknown when it matches nothing there either.
        return driverCall(command, w);
    }
    return true;
}

bool HostScript::copyTree(const std::string &from, const std::string &to)
{
    std::error_code error;
    std::vector<fs::path> files;
    // Every regular file is listed before any copy so the progress total is fixed; the error_code
    // overloads stop at the first unreadable entry instead of throwing.
    for (fs::recursive_directory_iterator it(from, error), end; !error && it != end; it.increment(error)) {
        if (it->is_regular_file())
            files.push_back(it->path());
    }
    if (error) {
        print("copy: cannot read " + from);
        return false;
    }
    fs::create_directories(to, error);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const fs::path target = fs::path(to) / fs::relative(files[i], from);
        fs::create_directories(target.parent_path(), error);
        if (!fs::copy_file(files[i], target, fs::copy_options::overwrite_existing, error)) {
            print("copy: cannot write " + target.string());
            return false;
        }
        // Files done as a percentage, rounded down: with 3 files it reports 33, 66 and 100; an
        // empty tree never enters the loop, so there is no division by zero.
        const long percent = static_cast<long>((i + 1) * 100 / files.size());
        // The percentage is pushed before the text, so the text is on top when
        // SetInstallStepDescription runs; that call's result is not checked.
        _host.push(utf8ToUtf16(std::to_string(percent)));
        _host.push(utf8ToUtf16("Extract: " + target.filename().string()));
        _host.call("SetInstallStepDescription");
    }
    print("copied " + std::to_string(files.size()) + " files");
    return true;
}

void *HostScript::driverSymbol(const char *name)
{
    if (!_driver) {
        // Loaded on the first driver command and kept open; RTLD_NOW resolves every symbol at load
        // so unresolved ones fail here, and RTLD_LOCAL keeps the driver's symbols out of global
        // lookup.
        _driver = dlopen(_driverPath.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!_driver) {
            const char *message = dlerror();
            print(std::string("driver: ") + (message ? message : "cannot load"));
            return nullptr;
        }
    }
    // A missing symbol gives null, which makes each caller return false.
    return dlsym(_driver, name);
}

bool HostScript::driverCall(const std::string &command, const std::vector<std::string> &w)
{
    if (command == "wait-window") {
        auto wait = reinterpret_cast<int (*)(int)>(driverSymbol("vzdriver_wait_window"));
        // Without an argument it waits 15 seconds.
        return wait && wait(w.size() > 1 ? std::atoi(w[1].c_str()) : 15000) == 1;
    }
    if (command == "click" && w.size() == 2) {
        auto click = reinterpret_cast<int (*)(const char *)>(driverSymbol("vzdriver_click"));
        return click && click(w[1].c_str()) == 1;
    }
    if (command == "block" && w.size() == 2) {
        auto block = reinterpret_cast<int (*)(int)>(driverSymbol("vzdriver_block"));
        return block && block(std::atoi(w[1].c_str())) == 1;
    }
    if (command == "grab" && w.size() == 2) {
        auto grab = reinterpret_cast<int (*)(const char *)>(driverSymbol("vzdriver_grab"));
        return grab && grab(expand(w[1]).c_str()) == 1;
    }
    if (command == "grab" && w.size() == 3) {
        auto grab = reinterpret_cast<int (*)(const char *, const char *)>(driverSymbol("vzdriver_grab_window"));
        return grab && grab(expand(w[1]).c_str(), w[2].c_str()) == 1;
    }
    if (command == "choose-directory" && w.size() == 2) {
        auto choose = reinterpret_cast<int (*)(const char *)>(driverSymbol("vzdriver_choose_directory"));
        return choose && choose(expand(w[1]).c_str()) == 1;
    }
    if (command == "file-dialogs" && w.size() == 1) {
        auto count = reinterpret_cast<int (*)()>(driverSymbol("vzdriver_file_dialogs"));
        if (!count)
            return false;
        print("file dialogs: " + std::to_string(count()));
        return true;
    }
    // Looked up for every remaining command, so even an unknown command loads the driver first.
    auto property =
        reinterpret_cast<int (*)(const char *, const char *, char *, int)>(driverSymbol("vzdriver_property"));
    // vzdriver_property truncates to 1023 bytes plus the terminator, so a longer value never
    // equals VALUE in wait.
    char value[1024];
    if (command == "print" && w.size() == 3) {
        if (!property || property(w[1].c_str(), w[2].c_str(), value, sizeof value) != 1)
            return false;
        print(w[1] + "." + w[2] + ": " + value);
        return true;
    }
    if (command == "wait" && w.size() >= 4) {
        // The optional fifth word is the timeout; the property text is compared with VALUE every
        // 20 ms. A missing driver fails at once, while a missing widget runs out the time.
        const int timeoutMs = w.size() > 4 ? std::atoi(w[4].c_str()) : 15000;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (property && std::chrono::steady_clock::now() < deadline) {
            if (property(w[1].c_str(), w[2].c_str(), value, sizeof value) == 1 && w[3] == value)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    print("unknown command: " + command);
    return false;
}
