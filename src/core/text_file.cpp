/*
 * Script-facing text file with two modes. In "r" mode the whole file is loaded into content_ from
 * the data or save directory, and read_line() hands it out line by line from position_. In "w"
 * mode a file is opened under the save directory, and write_line() appends CRLF-terminated lines.
 * state_ records the mode, and each call checks it, so reading from a writer or writing to a
 * reader returns false.
 */
#include "core/text_file.h"

#include <cstring>

namespace me {

ClassInfo File::class_info("File", "File", &EngineObject::class_info);

bool File::open(const char* path, const char* mode, const char* location) {
    // Reopening first closes the previous file.
    close();
    if (std::strcmp(mode, "r") == 0) {
        String full;
        if (!location) {
            full = data_path(path);
        } else if (!std::strcmp(location, "save") || !std::strcmp(location, "home") || !std::strcmp(location, "steam")) {
            full = join_path(save_directory(), path);
        } else {
            return false;
        }
        if (!read_whole_file(full, content_)) return false;
        position_ = 0;
        state_ = reading;
        return true;
    }
    if (std::strcmp(mode, "w") == 0) {
        if (!out_.open(save_path(path), StdFile::mode_write)) return false;
        state_ = writing;
        return true;
    }
    return false;
}

bool File::close() {
    bool ok = true;
    if (state_ == writing) ok = out_.close();
    content_.clear();
    content_.shrink_to_fit();
    position_ = 0;
    state_ = closed;
    return ok;
}

bool File::read_line(String& line) {
    if (state_ != reading || position_ >= content_.size()) return false;
    const char* data = reinterpret_cast<const char*>(content_.data());
    size_t end = position_;
    while (end < content_.size() && data[end] != '\n') ++end;
    size_t next = end < content_.size() ? end + 1 : end;
    // A CR is stripped only before a LF: "ab\r\n" gives "ab", while a final "ab\r" keeps its CR.
    if (end < content_.size() && end > position_ && data[end - 1] == '\r') --end;
    line = String(data + position_, int32_t(end - position_));
    position_ = next;
    return true;
}

bool File::write_line(const char* text, int32_t length) {
    if (state_ != writing) return false;
    return out_.write(text, length) && out_.write("\r\n", 2);
}

}  // namespace me
