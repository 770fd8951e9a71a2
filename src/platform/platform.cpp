#include "platform/platform.h"

#include <SDL.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace me {

uint32_t time_get_time() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
}

void sleep_milliseconds(uint32_t ms) {
    timespec ts{time_t(ms / 1000), long(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
    }
}

void show_error_box(const char* text) {
    const char* no_dialogs = std::getenv("QUILLMOTH_NO_DIALOGS");
    if ((no_dialogs && std::strcmp(no_dialogs, "1") == 0) ||
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Error", text, nullptr) != 0) {
        std::fprintf(stderr, "Error: %s\n", text);
        std::fflush(stderr);
    }
}

bool platform_create_directory(const char* path) {
    if (mkdir(path, 0755) == 0) return true;
    struct stat st;
    return errno == EEXIST && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

String platform_documents_folder() {
    String dir;
    const char* xdg = std::getenv("XDG_DOCUMENTS_DIR");
    if (xdg && *xdg) {
        dir = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home) return String();
        dir = home;
        if (!dir.ends_with('/')) dir.push_back('/');
        dir += "Documents";
    }
    // Create every directory along the way.
    String partial;
    for (int32_t i = 0; i <= dir.length(); ++i) {
        if (i == dir.length() || (dir[i] == '/' && i > 0)) {
            partial = dir.substring(0, i);
            if (!platform_create_directory(partial.c_str())) return String();
        }
    }
    return dir;
}

bool platform_open_url(const char* url) { return SDL_OpenURL(url) == 0; }

}  // namespace me
