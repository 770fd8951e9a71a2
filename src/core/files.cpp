/*
 * Maps paths and performs file I/O. resolve_path turns "user:" and "root:" prefixes into real
 * paths, and join_path normalises separators and trailing slashes. save_path joins a name to the
 * save directory from the core hook and creates its parent directories. StdFile wraps a stdio
 * stream opened by open_regular_file, which refuses anything but regular files, and each method
 * logs and returns false on failure. read_whole_file and write_file_atomically build on StdFile;
 * the latter writes and syncs a .tmp sibling, then renames it over the target.
 */
#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <climits>

#include "core/core_hooks.h"
#include "core/format.h"
#include "core/log.h"
#include "platform/platform.h"

namespace me {

// Only the first colon splits the path, and unknown prefixes return the path unchanged. For
// example, "root:data/x" gives "data/x", and "user:saves/a" gives the documents folder followed by
// "/saves/a".
String resolve_path(const String& path) {
    int32_t colon = path.find(':');
    if (colon < 0) return path;
    String prefix = path.substring(0, colon);
    String rest = path.substring(colon + 1);
    if (prefix == String("user")) {
        String out = documents_folder();
        // Without a documents folder the rest stays relative rather than landing in "/".
        if (out.empty()) return rest;
        if (!rest.empty()) {
            out.push_back('/');
            out += rest;
        }
        return out;
    }
    if (prefix == String("root")) return rest;
    return path;
}

// For example, "a\\b\\" joined with "c/" gives "a\\b\\c/", which becomes "a/b/c/" and then
// "a/b/c". A path made only of slashes keeps a leading "/" or "//".
String join_path(const String& directory, const String& name) {
    if (name.empty()) return directory;
    String out = directory;
    if (!out.empty() && !out.ends_with('/') && !out.ends_with('\\')) out.push_back('/');
    out += name;
    char* d = out.mutable_data();
    for (int32_t i = 0; i < out.length(); ++i)
        if (d[i] == '\\') d[i] = '/';
    int32_t keep = 0;
    if (out.length() >= 2 && out[0] == '/' && out[1] == '/') keep = 2;
    else if (out.length() >= 1 && out[0] == '/') keep = 1;
    int32_t n = out.length();
    while (n > keep && out[n - 1] == '/') --n;
    if (n != out.length()) out.resize(n, false);
    return out;
}

void create_directories(const String& path) {
    // Each prefix that ends at a slash is created, skipping doubled slashes; the last component is
    // not. For example, "s/x/f.txt" creates "s" and "s/x".
    for (int32_t i = 1; i < path.length(); ++i) {
        if (path[i] == '/' && path[i - 1] != '/') {
            String dir = path.substring(0, i);
            platform_create_directory(dir.c_str());
        }
    }
}

String documents_folder() {
    String dir(platform_documents_folder().c_str());
    if (dir.empty()) log_error("Failed to obtain My Documents directory.");
    return dir;
}

String save_directory() {
    // With no hook the result is empty, and join_path then leaves names relative to the current
    // directory.
    return g_core_hooks.save_directory ? resolve_path(g_core_hooks.save_directory()) : String();
}

String save_path(const String& name) {
    String path = join_path(save_directory(), name);
    create_directories(path);
    return path;
}

String data_path(const String& name) { return join_path("data", name); }

bool open_url(const char* url) {
    if (platform_open_url(url)) return true;
    log_error(format("Failed to open url %1.", url));
    return false;
}

std::FILE* open_regular_file(const String& path, int mode) {
    // O_NONBLOCK keeps a named pipe without a writer (or reader) from holding the main thread
    // in open(); whatever turns out not to be a regular file is refused before any read.
    int flags = O_CLOEXEC | O_NONBLOCK;
    const char* how = "rb";
    if (mode == StdFile::mode_read) {
        flags |= O_RDONLY;
    } else if (mode == StdFile::mode_write) {
        flags |= O_WRONLY | O_CREAT | O_TRUNC;
        how = "wb";
    } else {
        flags |= O_RDWR | O_CREAT;
        how = "r+b";
    }
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return nullptr;
    struct stat st;
    // Directories, pipes and devices are closed and refused here.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    int status = fcntl(fd, F_GETFL);
    // O_NONBLOCK is cleared again so that later reads and writes block normally.
    if (status >= 0) fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    std::FILE* f = fdopen(fd, how);
    if (!f) ::close(fd);
    return f;
}

bool StdFile::open(const String& path, int mode) {
    if (file_) close();
    // At least one of the two low mode bits must be set. A mode that is neither read nor write
    // opens read-write without truncation.
    if ((mode & 3) == 0) {
        log_error(format_hex("Invalid StdFile open mode %1.", uint32_t(mode)));
        return false;
    }
    file_ = open_regular_file(path, mode);
    if (!file_) {
        log_error(format("Can't open file '%1' for %2.", path, mode == mode_read ? "reading" : "writing"));
        return false;
    }
    return true;
}

bool StdFile::close() {
    if (!file_) return true;
    int r = std::fclose(file_);
    file_ = nullptr;
    if (r != 0) {
        log_error("Error closing file. Disk full?");
        return false;
    }
    return true;
}

bool StdFile::tell(int64_t& position) {
    if (!file_) {
        log_error("Invalid file handle.");
        return false;
    }
    off_t p = ftello(file_);
    if (p < 0) {
        log_error("Can't get current file position.");
        return false;
    }
    position = p;
    return true;
}

bool StdFile::seek(int64_t offset, bool from_end) {
    if (!file_) {
        log_error("Invalid file handle.");
        return false;
    }
    // Offsets are limited to the signed 32-bit range.
    if (offset < INT32_MIN || offset > INT32_MAX) {
        log_error("Error seeking the file, invalid offset.");
        return false;
    }
    if (fseeko(file_, off_t(offset), from_end ? SEEK_END : SEEK_SET) != 0) {
        log_error("Error seeking the file.");
        return false;
    }
    return true;
}

bool StdFile::read(void* buffer, int64_t bytes) {
    if (!file_) {
        log_error("Invalid file handle.");
        return false;
    }
    // Zero or negative byte counts succeed without touching the stream.
    if (bytes <= 0) return true;
    if (std::fread(buffer, 1, size_t(bytes), file_) != size_t(bytes)) {
        log_error(format("Error reading %1 bytes from the file.", bytes));
        return false;
    }
    return true;
}

bool StdFile::write(const void* buffer, int64_t bytes) {
    if (!file_) {
        log_error("Invalid file handle.");
        return false;
    }
    if (bytes <= 0) return true;
    if (std::fwrite(buffer, 1, size_t(bytes), file_) != size_t(bytes)) {
        log_error(format("Error writing %1 bytes to the file.", bytes));
        return false;
    }
    return true;
}

bool StdFile::flush() {
    if (!file_) {
        log_error("Invalid file handle.");
        return false;
    }
    // fsync after fflush forces the bytes to disk, so the rename in write_file_atomically never
    // publishes unsynced data.
    if (std::fflush(file_) != 0 || fsync(fileno(file_)) != 0) {
        log_error("Error closing file. Disk full?");
        return false;
    }
    return true;
}

bool read_whole_file(const String& path, std::vector<uint8_t>& out) {
    StdFile f;
    int64_t size = 0;
    bool ok = false;
    // The size is found by seeking to the end, and the stream is rewound before reading.
    if (f.open(path, StdFile::mode_read) && f.seek(0, true) && f.tell(size)) {
        if (size > kMaxWholeFileSize) {
            log_error("File too big.");
        } else if (f.seek(0, false)) {
            out.resize(size_t(size));
            // A failed close also fails the read.
            ok = f.read(out.data(), size) && f.close();
        }
    }
    // On any failure the output is emptied, so callers never see partial contents.
    if (!ok) {
        f.close();
        out.clear();
        log_error(format("Can't read file '%1'.", path));
    }
    return ok;
}

// For example, "cfg.txt" is first written to "cfg.txt.tmp". On failure the temporary file is
// removed and the target is left as it was.
bool write_file_atomically(const String& path, const void* data, int64_t bytes) {
    String temp = path;
    temp += ".tmp";
    StdFile f;
    bool ok = f.open(temp, StdFile::mode_write) && f.write(data, bytes) && f.flush() && f.close();
    if (ok && std::rename(temp.c_str(), path.c_str()) != 0) {
        log_error(format("Can't replace file '%1'.", path));
        ok = false;
    }
    if (!ok) {
        // Closing again is harmless, because close returns true when no file is open.
        f.close();
        std::remove(temp.c_str());
    }
    return ok;
}

}  // namespace me
