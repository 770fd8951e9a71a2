// The script class File.
#include "core/text_file.h"
#include "script/binding_kit.h"
#include "script/file_bindings.h"

namespace me {

namespace {

// A missing third argument gives File::open a null location.
bool file_open(File& f, const char* path, const char* mode, Optional<const char*> location) {
    return f.open(path, mode, location.value_or(nullptr));
}

// The next line, or null at the end or when not reading.
Pushed file_read_line(HSQUIRRELVM v, File& f) {
    // Exactly one value is pushed either way: the line as a string, or null when read_line reports
    // no line.
    String line;
    return {f.read_line(line) ? push_string(v, line) : push_null(v)};
}

// Passes the string's length, so the script string's length, not a terminating zero, bounds what
// is written.
bool file_write_line(File& f, const String& text) { return f.write_line(text.data(), text.length()); }

}  // namespace

// The class is bound first, then its constructor, the functions shared by engine objects, and
// File's own methods. Parameter counts include the instance; -3 lets open be called with at least
// three, so the location can be left out.
void register_file_class() {
    ScriptValue cls = bind_class(File::class_info, 0, "A line-based text file: read whole from the data or save directory, or written into the save directory.");
    register_function(cls, "constructor", construct_engine_object<File>, 1, "x", "(): a closed file.");
    register_owner_functions(cls, File::class_info);
    register_functions(cls, {
                                {"open", native<File, file_open>, -3, nullptr,
                                 "(path, mode, location = null) → bool: closes any open file; \"r\" reads the whole file "
                                 "(data directory, or the save directory for location \"save\", \"home\" or \"steam\"), "
                                 "\"w\" opens it in the save directory for writing; another mode gives false."},
                                {"close", native<File, &File::close>, 1, "x", "() → bool: closes the file; false when finishing a written file failed."},
                                {"read_line", native<File, file_read_line>, 1, "x",
                                 "() → string or null: the next line without its line end (LF or CR LF); null at the end or when not reading."},
                                {"write_line", native<File, file_write_line>, 2, nullptr,
                                 "(text) → bool: writes the text and CR LF to a file open for writing."},
                            });
}

}  // namespace me
