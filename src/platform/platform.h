// Thin services of the operating system behind plain functions. The platform layer is the
// bottom floor of the engine: it uses only the C++ standard library, SDL and POSIX, and knows
// nothing of configuration, input state or scripts.
#pragma once

#include <cstdint>
#include <string>

namespace me {

// Milliseconds of a monotonic clock as a wrapping 32-bit counter.
uint32_t time_get_time();
// Nanoseconds of a monotonic clock.
uint64_t time_get_nanoseconds();
// Sleeps for roughly the given milliseconds.
void sleep_milliseconds(uint32_t ms);
// Keeps freed memory at the top of the heap instead of handing it back to the kernel. The GL
// driver frees and allocates its per-frame memory (with a software rasterizer, megabytes of
// it); trimmed, every frame faults those pages in again. Called once at start-up by programs
// that draw.
void keep_freed_heap_memory();
// $XDG_DOCUMENTS_DIR, else $HOME/Documents; created if missing. Empty on failure.
std::string platform_documents_folder();
bool platform_create_directory(const char* path);  // true when it exists afterwards

// Desktop services: the error message box, the browser and the clipboard. Programs without
// a window use the defaults (the error box writes to standard error, there is no browser and
// no clipboard); the game installs the SDL services (platform/sdl) at start-up.
struct DesktopServices {
    void (*show_error_box)(const char* text);
    bool (*open_url)(const char* url);
    std::string (*clipboard_text)();
};
void set_desktop_services(const DesktopServices& services);
const DesktopServices& desktop_services();

// Message box titled "Error"; with QUILLMOTH_NO_DIALOGS=1 the text goes to standard error.
inline void show_error_box(const char* text) { desktop_services().show_error_box(text); }
inline bool platform_open_url(const char* url) { return desktop_services().open_url(url); }
inline std::string platform_clipboard_text() { return desktop_services().clipboard_text(); }

}  // namespace me
