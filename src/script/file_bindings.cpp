// The script class File.
#include "core/text_file.h"
#include "script/binding.h"
#include "script/file_bindings.h"

namespace me {

namespace {

SQInteger file_open(HSQUIRRELVM v) {
    File* self = get_self<File>(v);
    if (!self) return SQ_ERROR;
    const char *path, *mode, *location = nullptr;
    if (!get_string(v, 2, path) || !get_string(v, 3, mode)) return SQ_ERROR;
    if (sq_gettop(v) >= 4 && !get_string(v, 4, location)) return SQ_ERROR;
    return push_bool(v, self->open(path, mode, location));
}

SQInteger file_close(HSQUIRRELVM v) {
    File* self = get_self<File>(v);
    if (!self) return SQ_ERROR;
    return push_bool(v, self->close());
}

SQInteger file_read_line(HSQUIRRELVM v) {
    File* self = get_self<File>(v);
    if (!self) return SQ_ERROR;
    String line;
    return self->read_line(line) ? push_string(v, line) : push_null(v);
}

SQInteger file_write_line(HSQUIRRELVM v) {
    File* self = get_self<File>(v);
    if (!self) return SQ_ERROR;
    const char* text;
    if (!get_string(v, 2, text)) return SQ_ERROR;
    return push_bool(v, self->write_line(text, int32_t(sq_getsize(v, 2))));
}

}  // namespace

void register_file_class() {
    ScriptValue cls = bind_class(File::class_info, 0, "A line-based text file: read whole from the data or save directory, or written into the save directory.");
    register_function(cls, "constructor", construct_engine_object<File>, 1, "x", "(): a closed file.");
    register_owner_functions(cls, File::class_info);
    register_functions(cls, {
                                {"open", file_open, -3, nullptr,
                                 "(path, mode, location = null) → bool: closes any open file; \"r\" reads the whole file "
                                 "(data directory, or the save directory for location \"save\", \"home\" or \"steam\"), "
                                 "\"w\" opens it in the save directory for writing; another mode gives false."},
                                {"close", file_close, 1, "x", "() → bool: closes the file; false when finishing a written file failed."},
                                {"read_line", file_read_line, 1, "x",
                                 "() → string or null: the next line without its line end (LF or CR LF); null at the end or when not reading."},
                                {"write_line", file_write_line, 2, nullptr,
                                 "(text) → bool: writes the text and CR LF to a file open for writing."},
                            });
}

}  // namespace me
