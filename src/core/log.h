// Log lines (plain, warning, error) written to the log file and standard output, and the
// fatal-error path.
#pragma once

#include <cstdint>

#include "core/string.h"

namespace me {

enum class LineKind { message, warning, error };

void log_line(LineKind kind, const String& text);
inline void log_message(const String& text) { log_line(LineKind::message, text); }
inline void log_warning(const String& text) { log_line(LineKind::warning, text); }
inline void log_error(const String& text) { log_line(LineKind::error, text); }

// Opens "game_log.txt" in the save directory, truncating it. On failure the run goes on
// without a log file. The file grows to at most kMaxLogFileBytes: the first line that would
// cross the limit is replaced by one saying that the file ends there, and nothing follows it.
constexpr int64_t kMaxLogFileBytes = 32 * 1024 * 1024;
void open_log();

// The text after every error line and the fatal path's teardown come from g_core_hooks
// (core/core_hooks.h).

// Shows the text in a message box titled "Error" (or on standard error when
// QUILLMOTH_NO_DIALOGS=1) and ends the process with exit code 1. A fatal error raised while
// one is in progress aborts at once.
[[noreturn]] void fatal_error(const String& text);

// A broken invariant: logs the text as an error, then ends the run like fatal_error.
[[noreturn]] void log_fatal_error(const String& text);

// Writes "Press any key..." and waits for one key on the terminal; returns at once when
// standard input is not a terminal.
void wait_for_key();

// Shows the text like fatal_error and ends the process with exit code 3 (a script error inside
// an engine callback).
[[noreturn]] void abort_with_message(const String& text);

}  // namespace me
