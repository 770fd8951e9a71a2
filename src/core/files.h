// Paths, the save and data directories, a small file wrapper and the whole-file reader.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/string.h"

namespace me {

// "user:rest" → documents folder + "/" + rest; "root:rest" → rest; anything else unchanged.
String resolve_path(const String& path);
// Joins with "/", turns "\" into "/" and removes trailing separators (keeping a leading "/" or "//").
String join_path(const String& directory, const String& name);
// Creates every directory along the path; the last segment (the file name) is not created.
void create_directories(const String& path);
String documents_folder();  // logs "Failed to obtain My Documents directory." on failure
// The save directory: the resolved value of the save-directory setting, which the layer
// holding the configuration provides at start-up through g_core_hooks (empty, the current
// directory, until then).
String save_directory();
String save_path(const String& name);  // directories created
String data_path(const String& name);
// Opens the address in the desktop's browser; logs "Failed to open url %1." on failure.
bool open_url(const char* url);

constexpr int64_t kMaxWholeFileSize = 64 * 1024 * 1024;

class StdFile {
public:
    enum Mode { mode_read = 1, mode_write = 2, mode_read_write = 3 };
    StdFile() = default;
    StdFile(const StdFile&) = delete;
    StdFile& operator=(const StdFile&) = delete;
    ~StdFile() { close(); }

    bool open(const String& path, int mode);
    bool close();
    bool is_open() const { return file_ != nullptr; }
    bool tell(int64_t& position);
    bool seek(int64_t offset, bool from_end);
    bool read(void* buffer, int64_t bytes);
    bool write(const void* buffer, int64_t bytes);
    bool flush();

private:
    std::FILE* file_ = nullptr;
};

// Opens a regular file in a StdFile mode (read: must exist; write: created or truncated;
// read-write: created when missing) without ever blocking: a named pipe, a device or a
// directory is refused. Null when the file cannot be opened; nothing is logged.
std::FILE* open_regular_file(const String& path, int mode);

// Reads a whole file of at most 64 MiB. Logs and returns false on failure.
bool read_whole_file(const String& path, std::vector<uint8_t>& out);

// Writes a file so that an interrupted write never replaces a good file with a truncated
// one: the bytes go to a temporary file next to it, which is then renamed over it.
bool write_file_atomically(const String& path, const void* data, int64_t bytes);

}  // namespace me
