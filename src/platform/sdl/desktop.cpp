// Desktop services through SDL: the error message box, the browser and the clipboard.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/window.h"

namespace me {

namespace {
// Falls back to standard error when the no-dialogs variable is exactly "1" or when SDL fails to
// show the box.
void sdl_error_box(const char* text) {
    const char* no_dialogs = std::getenv("QUILLMOTH_NO_DIALOGS");
    if ((no_dialogs && std::strcmp(no_dialogs, "1") == 0) ||
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Error", text, nullptr) != 0) {
        std::fprintf(stderr, "Error: %s\n", text);
        std::fflush(stderr);
    }
}

bool sdl_open_url(const char* url) { return SDL_OpenURL(url) == 0; }

// SDL's copy of the clipboard text is copied into a std::string and released with SDL_free;
// without clipboard text the result is empty.
std::string sdl_clipboard_text() {
    char* text = SDL_HasClipboardText() ? SDL_GetClipboardText() : nullptr;
    std::string result = text ? text : "";
    SDL_free(text);
    return result;
}
}  // namespace

// Replaces the defaults from platform.cpp for every later show_error_box, platform_open_url and
// platform_clipboard_text call.
void install_sdl_desktop_services() { set_desktop_services({sdl_error_box, sdl_open_url, sdl_clipboard_text}); }

}  // namespace me
