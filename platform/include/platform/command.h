#pragma once

#include <string>
#include <vector>

namespace platform {

struct CommandResult
{
    bool started = false;  // false when the program could not be run at all
    bool timedOut = false; // the time limit ran out and the command was killed
    int exitCode = -1;
    std::string standardOutput;
    std::string standardError;
};

// Runs a console command hidden, captures both outputs, and never waits longer
// than `timeoutMs`: a hung command is killed (with its children) and reported
// as timed out. Safe to call from any thread.
CommandResult runCommand(const std::string &program, const std::vector<std::string> &args, int timeoutMs = 5000);

} // namespace platform
