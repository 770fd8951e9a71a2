/*
 * Backs the script class File. open either reads a whole file into memory, to be handed out line
 * by line, or opens a save-directory file for writing; close returns the object to the closed
 * state. The state field stops read_line and write_line from working in the wrong mode. The static
 * wrappers check the script arguments, call the matching method and push its result, and
 * register_file_class binds them to the class.
 */
#include "core/script_file.h"

#include <cstring>

#include "script/binding.h"
#include "script/script_host.h"

namespace me {

ClassInfo File::class_info("File", "File", &EngineObject::class_info);

bool File::open(const char* path, const char* mode, const char* location) {
    // Any earlier file is closed first, so a failed open leaves the object closed.
    close();
    if (std::strcmp(mode, "r") == 0) {
        String full;
        if (!location) {
            // Without a location, the path is resolved with data_path; "save", "home" and "steam"
            // all mean the save directory.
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
        // save_path creates the directories, and mode_write truncates an existing file.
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
    // Releases the buffer of a file that was read.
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
    // A '\r' just before the newline is dropped: "a\r\nb" yields "a", then "b". A final newline
    // adds no empty line.
    if (end < content_.size() && end > position_ && data[end - 1] == '\r') --end;
    line = String(data + position_, int32_t(end - position_));
    position_ = next;
    return true;
}

bool File::write_line(const char* text, int32_t length) {
    if (state_ != writing) return false;
    // Every line is ended with "\r\n".
    return out_.write(text, length) && out_.write("\r\n", 2);
}

namespace {

SQInteger file_open(HSQUIRRELVM v) {
    File* self = get_self<File>(v);
    if (!self) return SQ_ERROR;
    const char *path, *mode, *location = nullptr;
    if (!get_string(v, 2, path) || !get_string(v, 3, mode)) return SQ_ERROR;
    // The location argument is optional; with three arguments it stays null.
    if (sq_gettop(v) >= 4 && !get_string(v, 4, location)) return SQ_ERROR;
    sq_pushbool(v, self->open(path, mode, location));
    return 1;
}

SQInteger file_close(HSQUIRRELVM v) {
    File* self = get_self<File>(v);
    if (!self) return SQ_ERROR;
    sq_pushbool(v, self->close());
    return 1;
}

SQInteger file_read_line(HSQUIRRELVM v) {
    File* self = get_self<File>(v);
    if (!self) return SQ_ERROR;
    String line;
    if (self->read_line(line)) sq_pushstring(v, line.data(), line.length());
    else sq_pushnull(v);
    return 1;
}

SQInteger file_write_line(HSQUIRRELVM v) {
    File* self = get_self<File>(v);
    if (!self) return SQ_ERROR;
    const char* text;
    if (!get_string(v, 2, text)) return SQ_ERROR;
    // The length comes from sq_getsize, so bytes after an embedded zero are written too.
    sq_pushbool(v, self->write_line(text, int32_t(sq_getsize(v, 2))));
    return 1;
}

}  // namespace

void register_file_class() {
    ScriptValue cls = bind_class(File::class_info, 0);
    register_function(cls, "constructor", construct_engine_object<File>, 1, "x");
    register_owner_functions(cls, File::class_info, "Expecting T");
    // A count of -3 accepts three or more arguments, the instance included, which leaves room for
    // the optional location.
    register_function(cls, "open", file_open, -3, nullptr);
    register_function(cls, "close", file_close, 1, "x");
    register_function(cls, "read_line", file_read_line, 1, "x");
    register_function(cls, "write_line", file_write_line, 2, nullptr);
}

}  // namespace me
