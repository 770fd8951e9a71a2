/*
 * Sends every log line to standard output. Once open_log has run, lines also go to a size-capped
 * log file; before that, warnings and errors are buffered and copied into the file when it opens.
 * Error lines carry the text from the callstack hook. The fatal paths share one guard flag: the
 * first call runs the fatal hook and shows a message box, and a fatal call made while that is in
 * progress ends the process at once.
 */
#include "core/log.h"

#include <termios.h>
#include <cerrno>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/core_hooks.h"
#include "core/files.h"
#include "platform/platform.h"

namespace me {

CoreHooks g_core_hooks;

namespace {
std::FILE* g_log_file = nullptr;
bool g_fatal_in_progress = false;
// Warnings and errors logged before the log file is opened (reading the configuration comes
// first), written into the file when it opens. Bounded so a flood cannot grow it without end.
bool g_log_opened = false;
String g_early_lines;
constexpr int32_t kMaxEarlyLines = 64 * 1024;
int64_t g_log_file_bytes = 0;
// Set once a line would cross kMaxLogFileBytes; from then on the file receives nothing more.
bool g_log_file_full = false;

const char* prefix_of(LineKind kind) {
    switch (kind) {
        case LineKind::warning: return "warning: ";
        case LineKind::error: return "error: ";
        default: return "";
    }
}

void write_line(std::FILE* f, const char* prefix, const String& text, const String& callstack) {
    std::fprintf(f, "%s%s\n", prefix, text.c_str());
    if (!callstack.empty()) std::fprintf(f, "%s\n", callstack.c_str());
    std::fflush(f);
}

// std::_Exit runs no destructors or exit handlers, so all streams are flushed first to keep
// buffered output.
[[noreturn]] void show_and_exit(const String& text, int code) {
    if (g_fatal_in_progress) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    g_fatal_in_progress = true;
    if (g_core_hooks.fatal) g_core_hooks.fatal();
    show_error_box(text.empty() ? "No error info." : text.c_str());
    std::fflush(nullptr);
    std::_Exit(code);
}
}  // namespace

void log_line(LineKind kind, const String& text) {
    String callstack;
    if (kind == LineKind::error && g_core_hooks.log_callstack) callstack = g_core_hooks.log_callstack();
    const char* prefix = prefix_of(kind);
    if (g_log_file) {
        if (!g_log_file_full) {
            // Counts exactly what write_line emits: "error: " plus 10 characters of text plus the
            // newline makes 18.
            int64_t bytes = int64_t(std::strlen(prefix)) + text.length() + 1;
            if (!callstack.empty()) bytes += callstack.length() + 1;
            if (g_log_file_bytes + bytes <= kMaxLogFileBytes) {
                write_line(g_log_file, prefix, text, callstack);
                g_log_file_bytes += bytes;
            } else {
                // Said once; the console still gets every line.
                write_line(g_log_file, "warning: ",
                           "The log file has reached its size limit; no more lines are written to it", String());
                g_log_file_full = true;
            }
        }
    } else if (!g_log_opened && kind != LineKind::message && g_early_lines.length() < kMaxEarlyLines) {
        // Plain messages are not kept. Once open_log has run, nothing is buffered, even when the
        // file failed to open.
        g_early_lines += prefix;
        g_early_lines += text;
        g_early_lines += "\n";
        if (!callstack.empty()) {
            g_early_lines += callstack;
            g_early_lines += "\n";
        }
    }
    write_line(stdout, prefix, text, callstack);
}

void open_log() {
    String path = save_path("game_log.txt");
    g_log_file = open_regular_file(path, StdFile::mode_write);
    g_log_opened = true;
    g_log_file_bytes = 0;
    g_log_file_full = false;
    if (g_log_file && !g_early_lines.empty()) {
        // The buffered lines count toward the file's size limit.
        std::fwrite(g_early_lines.data(), 1, size_t(g_early_lines.length()), g_log_file);
        std::fflush(g_log_file);
        g_log_file_bytes = g_early_lines.length();
    }
    // Frees the buffer; nothing is appended to it after open_log has run.
    g_early_lines = String();
}

void log_fatal_error(const String& text) {
    log_error(text);
    fatal_error(text);
}

void fatal_error(const String& text) {
    if (g_fatal_in_progress) std::abort();
    show_and_exit(text, 1);
}

void abort_with_message(const String& text) { show_and_exit(text, 3); }

void wait_for_key() {
    if (!isatty(STDIN_FILENO)) return;
    termios saved;
    if (tcgetattr(STDIN_FILENO, &saved) != 0) return;
    termios raw = saved;
    // With canonical mode and echo off, VMIN 1 and VTIME 0, the read below returns after one key,
    // without Enter and without printing it.
    raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    std::fputs("Press any key...", stdout);
    std::fflush(stdout);
    // TCSAFLUSH discards input typed before the prompt, so only a later key ends the wait; the
    // saved settings are restored afterwards.
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) == 0) {
        char c;
        while (read(STDIN_FILENO, &c, 1) < 0 && errno == EINTR) {
        }
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    }
    std::fputs("\n", stdout);
}

}  // namespace me
