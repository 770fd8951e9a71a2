// Thin services of the operating system: millisecond clock, message box, documents folder.
#pragma once

#include <cstdint>

#include "core/string.h"

namespace me {

// Milliseconds of a monotonic clock as a wrapping 32-bit counter.
uint32_t time_get_time();
// Sleeps for roughly the given milliseconds.
void sleep_milliseconds(uint32_t ms);
// Message box titled "Error"; with QUILLMOTH_NO_DIALOGS=1 the text goes to standard error.
void show_error_box(const char* text);
// $XDG_DOCUMENTS_DIR, else $HOME/Documents; created if missing. Empty on failure.
String platform_documents_folder();
bool platform_open_url(const char* url);
bool platform_create_directory(const char* path);  // true when it exists afterwards

}  // namespace me
