/*
 * Implements the POSIX side of the platform layer: monotonic time, sleeping, directory creation,
 * the documents folder and a heap setting. It also holds the replaceable desktop services, whose
 * defaults write errors to standard error and offer no browser or clipboard.
 */
#include "platform/platform.h"

#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace me {

namespace {
void stderr_error_box(const char* text) {
    std::fprintf(stderr, "Error: %s\n", text);
    std::fflush(stderr);
}
bool no_browser(const char*) { return false; }
std::string no_clipboard() { return std::string(); }

// These defaults are in place before any set_desktop_services call, so the inline wrappers work in
// programs that never install other services.
DesktopServices g_desktop{stderr_error_box, no_browser, no_clipboard};
}  // namespace

void set_desktop_services(const DesktopServices& services) { g_desktop = services; }
const DesktopServices& desktop_services() { return g_desktop; }

uint64_t time_get_nanoseconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

// Truncating to 32 bits makes the counter wrap after 2^32 ms, about 49.7 days.
uint32_t time_get_time() { return static_cast<uint32_t>(time_get_nanoseconds() / 1000000u); }

void sleep_milliseconds(uint32_t ms) {
    timespec ts{time_t(ms / 1000), long(ms % 1000) * 1000000L};
    // nanosleep stores the time left in ts, so after a signal only the rest is slept; 1500 ms
    // becomes 1 s plus 500000000 ns.
    while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
    }
}

bool platform_create_directory(const char* path) {
    if (mkdir(path, 0755) == 0) return true;
    struct stat st;
    // An existing directory counts as success, but an existing file of that name does not.
    return errno == EEXIST && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

std::string platform_documents_folder() {
    std::string dir;
    const char* xdg = std::getenv("XDG_DOCUMENTS_DIR");
    if (xdg && *xdg) {
        dir = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home) return std::string();
        dir = home;
        if (dir.back() != '/') dir.push_back('/');
        dir += "Documents";
    }
    // Create every directory along the way.
    for (size_t i = 1; i <= dir.size(); ++i) {
        if (i == dir.size() || dir[i] == '/') {
            if (!platform_create_directory(dir.substr(0, i).c_str())) return std::string();
        }
    }
    return dir;
}

void keep_freed_heap_memory() {
#ifdef __GLIBC__
    // glibc then hands free memory at the top of the heap back to the kernel only once it exceeds
    // 256 MiB (256 << 20 bytes).
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
}

}  // namespace me
