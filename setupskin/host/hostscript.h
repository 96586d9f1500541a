#pragma once

#include "pluginhost.h"

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A small setup script for the host: functions the plug-in can run, stack
// pushes and pops, export calls, file copying with progress, and user
// actions on the windows through the UI driver. One command a line:
//
//   function NAME / end      a script function (its address is $fn:NAME)
//   push TEXT                TEXT may hold $fn:NAME, $repeat:N:C, $env:VAR
//   pop                      prints "pop: TEXT" or "pop: <empty>"
//   call EXPORT              "timed call EXPORT" prints how long it took
//   bind EVENT NAME          binds an install event to a function
//   background NAME          BackgroundRun of a function
//   spawn NAME / join        runs a function on a host thread (a user) / waits for them
//   exports                  prints "export NAME ok|missing" for the twenty exports
//   copy FROM TO             copies a tree, reporting progress per file
//   start PROGRAM            starts a program detached
//   ifpop VALUE COMMAND...   pops; runs COMMAND when the text equals VALUE
//   echo TEXT, sleep MS, depth
//   wait-window, click NAME, print NAME PROPERTY, wait NAME PROPERTY VALUE,
//   block MS, grab FILE [NAME], choose-directory DIR, file-dialogs
//                            user actions (UI driver)
//
// Every run function prints "exec NAME thread=main|other"; output lines are
// written whole, in order, to standard output.
class HostScript
{
public:
    HostScript(PluginHost &host, std::string driverPath);
    ~HostScript();

    // Parses the script; false (with the reason on standard error) when it
    // is malformed.
    bool parse(const std::string &text);
    // Runs the top-level commands; false when a command failed.
    bool run();

    static void print(const std::string &line);

private:
    struct Function
    {
        std::string name;
        std::vector<std::string> lines;
    };

    bool runLines(const std::vector<std::string> &lines);
    bool runLine(const std::string &line);
    void runFunction(int index);
    int functionAddress(const std::string &name) const;
    std::string expand(const std::string &text) const;
    bool copyTree(const std::string &from, const std::string &to);
    bool driverCall(const std::string &command, const std::vector<std::string> &args);
    void *driverSymbol(const char *name);

    PluginHost &_host;
    std::string _driverPath;
    void *_driver = nullptr;
    std::vector<Function> _functions;
    std::vector<std::string> _main;
    std::vector<std::thread> _spawned;
    std::mutex _spawnGuard;
    std::thread::id _mainThread;
};
