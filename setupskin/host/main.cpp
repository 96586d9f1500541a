// setuphost: loads the installer plug-in and drives it as a setup program.
//
//   setuphost [options] SCRIPT            runs a host script (see hostscript.h)
//   setuphost [options] install [--source DIR] [--target DIR]
//   setuphost [options] uninstall --target DIR
//
// The last two run the script a setup program would; "--with FILE" puts a
// script of one's own in front of it (for example a user who clicks).
//
// Options: --plugin FILE (default: libsetupskin.so beside the program or in
// its "setup" folder), --driver FILE, --string-size N (default 1024).

#include "hostscript.h"
#include "pluginhost.h"

#include <platform/process.h>
#include <platform/system.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Event handlers for the install wizard, followed by the arguments for ShowSetupUI. The stack is
// last-in first-out, so the final push ("push VireoZkit Setup") is the entry the plug-in pops
// first. copyFiles runs in the background and ends by calling NsisExtractFilesFinished, which lets
// the wizard leave its installing page. Values written as $env:VZ_SETUP_* come from the variables
// that main sets before the script runs.
const char kInstallScript[] = R"(# What a setup script does around the wizard.
function onPrepared
  echo wizard prepared
end
function onStartExtract
  background copyFiles
end
function copyFiles
  copy $env:VZ_SETUP_SOURCE $env:VZ_SETUP_TARGET
  call NsisExtractFilesFinished
end
function onBeforeFinished
  call IsAutoStartupOnFinished
  ifpop 1 start $env:VZ_SETUP_LAUNCHER
end
function onCancel
  echo installation cancelled
end
bind UI_PREPARED onPrepared
bind START_EXTRACT_FILES onStartExtract
bind BEFORE_FINISHED onBeforeFinished
bind USER_CANCEL onCancel
push VireoZkit_official_setup.exe
push $env:VZ_SETUP_PLUGIN_DIR
push $env:VZ_SETUP_REQUIRED_KB
push launcher.exe
push https://www.vireozkit.com/support
push $env:VZ_SETUP_TARGET
push VireoZkit
push VireoZkit Setup
call ShowSetupUI
echo setup finished
)";

// Same arrangement for the uninstall wizard. removeFiles runs in the background, pushes a
// percentage before each SetUnInstallStepDescription call, and ends with NsisUnInstallFinished.
// The five pushes before ShowUninstallUI are its arguments, the last one on top.
const char kUninstallScript[] = R"(# What an uninstall script does around the wizard.
function onStartRemove
  background removeFiles
end
function removeFiles
  push 30
  call SetUnInstallStepDescription
  push launcher
  call RemoveFile
  call RemoveFolders
  push 100
  call SetUnInstallStepDescription
  call NsisUnInstallFinished
end
function onCancel
  echo uninstall cancelled
end
bind START_REMOVE_FILES onStartRemove
bind USER_CANCEL_UNINSTALL onCancel
push $env:VZ_SETUP_TARGET
push kept
push reserved
push $env:VZ_SETUP_PLUGIN_DIR
push VireoZkit Uninstall
call ShowUninstallUI
echo uninstall finished
)";

// Adds up the sizes of regular files under dir, recursing into folders, and returns whole
// kilobytes rounded down. For example, three files of 1000 bytes give 3000 / 1024 = 2. One
// error_code is shared by every step, so the first failure ends the walk. A directory that cannot
// be opened gives 0.
std::uintmax_t treeKilobytes(const std::string &dir)
{
    std::uintmax_t bytes = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        if (it->is_regular_file(error))
            bytes += it->file_size(error);
    }
    return bytes / 1024;
}

bool readFile(const std::string &path, std::string *text)
{
    // A missing or unreadable file reports the path on stderr, and the caller exits with code 2,
    // the same code that usage returns.
    std::ifstream in(path);
    if (!in) {
        std::cerr << "setuphost: cannot read " << path << "\n";
        return false;
    }
    std::ostringstream content;
    content << in.rdbuf();
    *text = content.str();
    return true;
}

int usage()
{
    std::cerr << "usage: setuphost [--plugin FILE] [--driver FILE] [--string-size N] SCRIPT\n"
                 "       setuphost [options] install [--source DIR] [--target DIR] [--with FILE]\n"
                 "       setuphost [options] uninstall --target DIR [--with FILE]\n";
    // Exit code 2 covers bad arguments, unreadable files and script parse failures; 3 is a plug-in
    // that will not load; 1 is a failed run.
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    // Default plug-in paths and the default --source are both resolved against the executable's
    // folder, not the working directory.
    const fs::path programDir = fs::path(platform::process::currentExePath()).parent_path();
    std::string plugin;
    std::string driver;
    int stringSize = 1024;
    std::string mode;
    std::string source = programDir.string();
    std::string target;
    std::string with;
    // An option takes its value only when another argument follows it. A trailing "--plugin"
    // therefore fails every value branch and, because it starts with "--", ends in usage. The
    // first bare argument becomes the mode, and a second bare argument also leads to usage.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--plugin" && hasValue)
            plugin = argv[++i];
        else if (arg == "--driver" && hasValue)
            driver = argv[++i];
        else if (arg == "--string-size" && hasValue)
            stringSize = std::atoi(argv[++i]);
        else if (arg == "--source" && hasValue)
            source = argv[++i];
        else if (arg == "--target" && hasValue)
            target = argv[++i];
        else if (arg == "--with" && hasValue)
            with = argv[++i];
        else if (mode.empty() && arg.rfind("--", 0) != 0)
            mode = arg;
        else
            return usage();
    }
    // push keeps at most stringSize - 1 characters, so a size of 1 would leave room for none.
    if (mode.empty() || stringSize < 2)
        return usage();

    if (plugin.empty()) {
        // Looks for the plug-in beside the program first and falls back to a "setup" subfolder.
        // The fallback is not checked; load reports the failure if the file is absent there as
        // well.
        plugin = (programDir / "libsetupskin.so").string();
        if (!fs::exists(plugin))
            plugin = (programDir / "setup" / "libsetupskin.so").string();
    }
    // Made absolute so that VZ_SETUP_PLUGIN_DIR and the default driver path stay valid even when
    // --plugin was relative.
    const fs::path pluginDir = fs::absolute(plugin).parent_path();
    if (driver.empty())
        driver = (pluginDir / "libsetupdriver.so").string();

    std::string script;
    if (mode == "install" || mode == "uninstall") {
        // Only install can invent a target, a "VireoZkit" folder in the temp directory. Uninstall
        // needs to be told what to remove.
        if (target.empty()) {
            if (mode == "uninstall")
                return usage();
            target = (fs::temp_directory_path() / "VireoZkit").string();
        }
        // Overwrite is on, so these values replace anything inherited from the environment. The
        // built-in scripts read them as $env:VZ_SETUP_*.
        setenv("VZ_SETUP_SOURCE", source.c_str(), 1);
        setenv("VZ_SETUP_TARGET", target.c_str(), 1);
        setenv("VZ_SETUP_PLUGIN_DIR", pluginDir.c_str(), 1);
        // The size needed is measured from the source tree at startup, not from a value passed in.
        setenv("VZ_SETUP_REQUIRED_KB", std::to_string(treeKilobytes(source)).c_str(), 1);
        setenv("VZ_SETUP_LAUNCHER", (fs::path(target) / platform::programName("launcher.exe")).c_str(), 1);
        script = mode == "install" ? kInstallScript : kUninstallScript;
        if (!with.empty()) {
            std::string prefix;
            if (!readFile(with, &prefix))
                return 2;
            // The newline keeps the prefix's last line separate from the built-in script's first
            // comment line.
            script = prefix + "\n" + script;
        }
    } else {
        if (!readFile(mode, &script))
            return 2;
        // Overwrite is off here, so a custom script sees an inherited VZ_SETUP_PLUGIN_DIR in
        // preference to the computed one.
        setenv("VZ_SETUP_PLUGIN_DIR", pluginDir.c_str(), 0);
    }

    // Built before load because the constructor registers this object as the process-wide host
    // that the plug-in's callbacks reach.
    PluginHost host(stringSize);
    if (!host.load(plugin)) {
        std::cerr << "setuphost: " << host.error() << "\n";
        return 3;
    }
    HostScript runner(host, driver);
    if (!runner.parse(script))
        return 2;
    return runner.run() ? 0 : 1;
}
