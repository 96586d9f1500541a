#pragma once

#include <cstdint>

// The calling shape of a setup-script plug-in (Unicode build), written from the
// published plug-in interface. The records are binary: a real setup program
// hands us these layouts, and our test host builds them the same way.
namespace nsis {

using WindowHandle = void *;
using ModuleHandle = void *;

// One entry of the script's string stack: the next entry, then the
// zero-terminated UTF-16 text. The setup program allocates each entry with room
// for string-size characters.
struct StackEntry
{
    StackEntry *next;
    char16_t text[1];
};

// The script's execution flags (read by nobody here; passed through).
struct ExecFlags
{
    int autoclose;
    int all_user_var;
    int exec_error;
    int abort;
    int exec_reboot;
    int reboot_called;
    int cur_insttype;
    int plugin_api_version;
    int silent;
    int instdir_error;
    int rtl;
    int errlvl;
    int alter_reg_view;
    int status_update;
};

// Messages a registered plug-in callback receives.
enum PluginMessage { PluginUnload = 0, PluginGuiUnload = 1 };

using PluginCallback = std::uintptr_t (*)(int message);

// The extra parameters every export receives, in this order.
struct ExtraParameters
{
    ExecFlags *exec_flags;
    int (*ExecuteCodeSegment)(int functionIndex, WindowHandle window);
    void (*validate_filename)(char16_t *name);
    int (*RegisterPluginCallback)(ModuleHandle module, PluginCallback callback);
};

// Every export has this signature.
using ExportFunction = void (*)(WindowHandle parent, int stringSize, char16_t *variables, StackEntry **stacktop,
                                ExtraParameters *extra);

// Argument buffers, in UTF-16 characters including the terminator.
constexpr int kArgumentChars = 260;
constexpr int kDebugArgumentChars = 1024;

} // namespace nsis
