// What the layers above provide to core, as one table of functions that wire_engine()
// (app/engine.cpp) fills at start-up. Each may stay null: core then goes without.
#pragma once

#include "core/string.h"

namespace me {

struct CoreHooks {
    // The save-directory setting, before resolve_path (files.h: save_directory). Null: the
    // save directory is empty, the current directory.
    String (*save_directory)() = nullptr;
    // The text written after every error line of the log (empty for none): the script call
    // stack.
    String (*log_callstack)() = nullptr;
    // Runs once on the fatal path before the message box, to take the window and display mode
    // down.
    void (*fatal)() = nullptr;
};
extern CoreHooks g_core_hooks;

}  // namespace me
