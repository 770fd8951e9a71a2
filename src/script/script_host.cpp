/*
 * Hosts the Squirrel VM the engine talks to: it creates the VM with its print and error handlers,
 * runs the built-in boot script whose result becomes the application object, and offers the call
 * routines the engine uses to reach script functions. Static ScriptName and CallbackDoc objects
 * link themselves into lists during static initialization; ScriptNameTable::build later gives each
 * fixed-id name its reserved slot, and intern hands out run-time ids from kFixedIds upward. The
 * order is initialize_vm, then building the name table, then run_boot_script, after which call_app
 * and call_bool reach the application object. Script errors land in g_script_host fields that
 * failure_text and compile_error_text format.
 */
#include "script/script_host.h"

#include <sqstdaux.h>
#include <sqstdblob.h>
#include <sqstdmath.h>
#include <sqstdstring.h>
#include <sqstdsystem.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/files.h"
#include "core/format.h"
#include "core/log.h"
#include "script/binding.h"

namespace me {

// Set by initialize_vm; every helper below uses this VM and assumes it exists.
HSQUIRRELVM g_vm = nullptr;
ScriptHost* g_script_host = nullptr;
ScriptNameTable* g_names = nullptr;

namespace {
// Head of the ScriptName list; a constant-initialized pointer is null before any dynamic
// initialization runs, so ScriptName constructors in other translation units can push onto it
// safely.
ScriptName* g_first_name = nullptr;

// Runs constants.nut for its side effects, then returns whatever main.nut returns, which
// run_boot_script stores as the application object.
const char kBootSource[] =
    "::System.run_script( \"scripts/constants.nut\" ) ; return ::System.run_script( \"scripts/main.nut\" ) ;";
}  // namespace

// Prepends itself, so the list runs in reverse construction order, and that order is unspecified
// across translation units.
ScriptName::ScriptName(const char* t, int id) : text(t), fixed_id(id), next(g_first_name) { g_first_name = this; }

const ScriptName* first_script_name() { return g_first_name; }

namespace {
const CallbackDoc* g_first_callback_doc = nullptr;
}  // namespace

// Like ScriptName, each instance prepends itself to the list that first_callback_doc exposes.
CallbackDoc::CallbackDoc(const char* r, const char* n, const char* a, const char* t)
    : receiver(r), name(n), arguments(a), text(t), next(g_first_callback_doc) {
    g_first_callback_doc = this;
}

const CallbackDoc* first_callback_doc() { return g_first_callback_doc; }

namespace names {
// Shader parameter and render-target names (ids 4 to 39).
static ScriptName color("color", 4), normal("normal", 5), custom1("custom1", 6), custom2("custom2", 7),
    custom3("custom3", 8), custom4("custom4", 9), cube_map("cube_map", 10), cube_map2("cube_map2", 11),
    diffuse_texture("diffuse_texture", 12), normal_texture("normal_texture", 13),
    specular_texture("specular_texture", 14), fog_params("fog_params", 15), fog_color("fog_color", 16),
    gloss("gloss", 17), light_in_eye("light_in_eye", 18), light_color("light_color", 19),
    light_radius("light_radius", 20), view_to_light("view_to_light", 21), normal_buffer("normal_buffer", 22),
    distance_buffer("distance_buffer", 23), projection_texture("projection_texture", 24),
    falloff_texture("falloff_texture", 25), light_buffer("light_buffer", 26), ssao_buffer("ssao_buffer", 27),
    color_buffer("color_buffer", 28), glow_buffer("glow_buffer", 29), ssao_noise_texture("ssao_noise_texture", 30),
    distortion_texture("distortion_texture", 31), glow_shrink_source("glow_shrink_source", 32),
    glow_hblur_source("glow_hblur_source", 33), glow_vblur_source("glow_vblur_source", 34),
    ambient_cube_map("ambient_cube_map", 35), ambient_specular_cube_map("ambient_specular_cube_map", 36),
    wireframe_color("wireframe_color", 37), dummy_solid_color("dummy_solid_color", 38),
    dummy_xray_wireframe_color("dummy_xray_wireframe_color", 39);
// Callback names (ids 40 to 54); ids 48 to 53 are callbacks this engine never raises.
ScriptName root("root", 40), update("update", 41), init("init", 42), preinit("preinit", 43), render("render", 44),
    preinit_render("preinit_render", 45), key_down("key_down", 46), key_up("key_up", 47);
// These names still reserve their ids in the table even though only their CallbackDoc entries
// mention them.
static ScriptName on_pause("on_pause", 48), on_resume("on_resume", 49), on_low_memory("on_low_memory", 50),
    on_touch_begin("on_touch_begin", 51), on_touch_move("on_touch_move", 52), on_touch_end("on_touch_end", 53);
// Each callback name from kFirstCallbackId on should have a matching CallbackDoc below.
ScriptName handle_xbutton("handle_xbutton", 54);
// Callbacks without a fixed id.
ScriptName application_will_terminate("application_will_terminate"),
    screen_resolution_changed("screen_resolution_changed");

// What the application object receives (raised by app/game.cpp, app/video.cpp, app/engine.cpp).
static const CallbackDoc preinit_doc("application object", "preinit", "none",
                                     "Once after the boot script, before the start-up frame.");
static const CallbackDoc preinit_render_doc("application object", "preinit_render", "none",
                                            "Draws the one start-up frame (a loading screen) before init.");
static const CallbackDoc init_doc("application object", "init", "none", "Once after the start-up frame; the game starts.");
static const CallbackDoc update_doc("application object", "update", "dt",
                                    "Every frame with the frame time in seconds (clamped by system::maximum_frame_duration).");
static const CallbackDoc render_doc("application object", "render", "none",
                                    "Every frame after update (not while minimized): draw the scenes, clips and widgets.");
static const CallbackDoc key_down_doc("application object", "key_down", "code",
                                      "A key, mouse button, wheel step or joystick button or direction went down (KEY_*, MOUSE_*, JOY_*), at once from the window and device events.");
static const CallbackDoc key_up_doc("application object", "key_up", "code",
                                    "A key, mouse or joystick button or joystick direction went up.");
static const CallbackDoc terminate_doc("application object", "application_will_terminate", "none",
                                       "The frame loop ended (quit requested or window closed); the configuration is saved next.");
// Every array element is constructed by the CallbackDoc constructor, so each one joins the list
// separately.
static const CallbackDoc unused_doc[] = {
    {"application object", "on_pause", "none", "Not raised by this engine (the name keeps its id for other platforms)."},
    {"application object", "on_resume", "none", "Not raised by this engine (the name keeps its id for other platforms)."},
    {"application object", "on_low_memory", "none", "Not raised by this engine (the name keeps its id for other platforms)."},
    {"application object", "on_touch_begin", "none", "Not raised by this engine: no touch input feeds it."},
    {"application object", "on_touch_move", "none", "Not raised by this engine: no touch input feeds it."},
    {"application object", "on_touch_end", "none", "Not raised by this engine: no touch input feeds it."},
};
static const CallbackDoc xbutton_doc("application object", "handle_xbutton", "button, pressed, pad",
                                     "A gamepad button (XBUTTON_*) of pad slot 0 to 3 went down (pressed true) or up; "
                                     "releases come before presses within a frame, and unplugging a pad releases its "
                                     "held buttons. The function must take exactly these three parameters.");
static const CallbackDoc resolution_doc("application object", "screen_resolution_changed", "none",
                                        "The display settings changed and were applied (window size, mode or resolution).");
}  // namespace names

// Reports the call text as a fatal error; it is used only where a VM call fails on a stack this
// file has just set up.
void unexpected_failure(const char* call_text) { log_fatal_error(format("%1 unpexpectly failed.", call_text)); }

// ---------------------------------------------------------------------------------------------
// Name table

void ScriptNameTable::build() {
    // Needs initialize_vm to have run first; the table maps each name string to its integer id,
    // and names_ maps ids back to strings.
    HSQUIRRELVM v = g_vm;
    sq_newtable(v);
    table_ = ScriptValue::from_stack(v, -1);
    sq_pop(v, 1);
    // Reserves every fixed id up front, so slots with no fixed name stay null and run-time ids
    // start at kFixedIds.
    names_.resize(kFixedIds, false);
    next_id_ = kFixedIds;
    for (ScriptName* n = g_first_name; n; n = n->next) {
        // Names without a fixed id stay out of the table; name_of gives them a private string
        // instead.
        if (n->fixed_id < 0) continue;
        ScriptValue s = make_string(n->text);
        table_.push(v);
        s.push(v);
        sq_pushinteger(v, n->fixed_id);
        if (SQ_FAILED(sq_rawset(v, -3))) unexpected_failure("sq_rawset( v, top + 1 )");
        // Pops only the table, since sq_rawset has already consumed the key and value.
        sq_pop(v, 1);
        names_[n->fixed_id] = s;
        n->index = n->fixed_id;
    }
}

// Returns the existing id for a known string; otherwise the next free id, so the first new script
// name gets 155, the next 156.
int ScriptNameTable::intern(const ScriptValue& name) {
    if (!name.is_string()) return -1;
    HSQUIRRELVM v = g_vm;
    SQInteger top = sq_gettop(v);
    table_.push(v);
    name.push(v);
    int id;
    // On success the value replaces the key on the stack; on failure the key is popped, leaving
    // the table at -3 once the name and id are pushed again.
    if (SQ_SUCCEEDED(sq_rawget(v, -2))) {
        SQInteger i = 0;
        if (SQ_FAILED(sq_getinteger(v, -1, &i))) unexpected_failure("sq_getinteger( v, -1, &i )");
        id = int(i);
    } else {
        id = next_id_++;
        name.push(v);
        sq_pushinteger(v, id);
        if (SQ_FAILED(sq_rawset(v, -3))) unexpected_failure("sq_rawset( v, top + 1 )");
        names_.resize(id + 1, true);
        names_[id] = name;
    }
    // Restores the caller's stack whichever branch ran.
    sq_settop(v, top);
    return id;
}

int ScriptNameTable::intern(const char* name) { return intern(make_string(name)); }

ScriptValue ScriptNameTable::name_object(int index) const {
    // Out-of-range ids, including negative ones, give a null value rather than failing.
    if (index < 0 || index >= names_.count()) return ScriptValue();
    return names_[index];
}

const ScriptValue& ScriptNameTable::name_of(const ScriptName& n) {
    if (n.fixed_id < 0) {
        // Made lazily on first use and kept in the mutable field, so later calls return the same
        // string.
        if (!n.string) n.string = new ScriptValue(make_string(n.text));
        return *n.string;
    }
    // A fixed name used before build still has index -1, which would otherwise index before
    // names_.
    if (n.index < 0) log_fatal_error(format("Script name '%1' used before the name table was built.", n.text));
    return names_[n.index];
}

// ---------------------------------------------------------------------------------------------
// Handlers

namespace {

void print_routine(HSQUIRRELVM, const SQChar* fmt, ...) {
    // Longer output is cut. vsnprintf returns the full length, so a 2000-character message gives n
    // = 2000 and logs the first 1023 characters.
    char buffer[1024];
    va_list args;
    va_start(args, fmt);
    int n = std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    if (n < 0) return;
    log_message(String(buffer, n < int(sizeof buffer) ? n : int(sizeof buffer) - 1));
}

void compile_error_routine(HSQUIRRELVM, const SQChar* desc, const SQChar* source, SQInteger line, SQInteger column) {
    // Stored so compile_error_text can rebuild the message for callers of sq_compilebuffer.
    g_script_host->compile_error_message = desc ? desc : "";
    g_script_host->compile_error_source = source ? source : "";
    g_script_host->compile_error_line = line;
    g_script_host->compile_error_column = column;
    log_warning(compile_error_text());
}

SQInteger runtime_error_routine(HSQUIRRELVM v) {
    SQStackInfos si;
    // Only the first error location is kept while the flag stays set; level 1 is the frame that
    // raised the error, under this handler.
    if (!g_script_host->error_location_captured && SQ_SUCCEEDED(sq_stackinfos(v, 1, &si))) {
        g_script_host->error_function = si.funcname ? si.funcname : "unknown";
        g_script_host->error_source = si.source ? si.source : "unknown";
        g_script_host->error_line = si.line;
        g_script_host->error_location_captured = true;
    }
    SQPRINTFUNCTION pf = sq_getprintfunc(v);
    if (pf && sq_gettop(v) >= 1) {
        const SQChar* s = nullptr;
        // Stack slot 2 holds the error value (slot 1 is `this`); a non-string error prints as
        // unknown.
        if (sq_gettop(v) >= 2 && SQ_SUCCEEDED(sq_getstring(v, 2, &s)))
            pf(v, "\nAN ERROR HAS OCCURED [%s]\n", s);
        else
            pf(v, "\nAN ERROR HAS OCCURED [unknown]\n");
        sqstd_printcallstack(v);
    }
    // Returning 0 leaves the error in place for the failing sq_call to report.
    return 0;
}

}  // namespace

String compile_error_text() {
    return format("Compile error in '%1', line %2, column %3: %4.", g_script_host->compile_error_source,
                  g_script_host->compile_error_line, g_script_host->compile_error_column,
                  g_script_host->compile_error_message);
}

void initialize_vm() {
    log_message("Initializing squirrel...");
    // 1024 is the initial stack size.
    g_vm = sq_open(1024);
    if (!g_vm) log_fatal_error("Can't initialize squirrel.");
    HSQUIRRELVM v = g_vm;
    sq_setprintfunc(v, print_routine, print_routine);
    // Installs the standard handlers first; the compiler and runtime handlers set next replace
    // them, while sqstd's remain the fallback pattern.
    sqstd_seterrorhandlers(v);
    sq_setcompilererrorhandler(v, compile_error_routine);
    sq_newclosure(v, runtime_error_routine, 0);
    sq_seterrorhandler(v);

    // The libraries register into whichever table is on top, so the root table is pushed for them
    // and popped after.
    sq_pushroottable(v);
    sqstd_register_mathlib(v);
    sqstd_register_stringlib(v);
    sqstd_register_bloblib(v);
    sqstd_register_systemlib(v);
    sq_pop(v, 1);
}

ScriptValue make_string(const char* text) {
    // Length -1 makes Squirrel measure the C string; the value is captured, then popped to keep
    // the stack balanced.
    sq_pushstring(g_vm, text, -1);
    ScriptValue s = ScriptValue::from_stack(g_vm, -1);
    sq_pop(g_vm, 1);
    return s;
}

ScriptValue root_table() {
    sq_pushroottable(g_vm);
    ScriptValue r = ScriptValue::from_stack(g_vm, -1);
    sq_pop(g_vm, 1);
    return r;
}

// ---------------------------------------------------------------------------------------------
// Calls

void ScriptArg::push(HSQUIRRELVM v) const {
    switch (kind_) {
        case Int: sq_pushinteger(v, i_); break;
        case Float: sq_pushfloat(v, SQFloat(f_)); break;
        // Bools reuse i_, so any nonzero stored value pushes true.
        case Bool: sq_pushbool(v, i_ ? SQTrue : SQFalse); break;
        case Text: sq_pushstring(v, s_, -1); break;
        // Holds only a pointer, so the referenced ScriptValue must live until the call that pushes
        // it.
        case Value: v_->push(v); break;
    }
}

String last_error_text() {
    HSQUIRRELVM v = g_vm;
    // sq_getlasterror pushes the error object; a non-string error yields empty text.
    sq_getlasterror(v);
    const SQChar* s = nullptr;
    String text;
    if (SQ_SUCCEEDED(sq_getstring(v, -1, &s)) && s) text = s;
    sq_pop(v, 1);
    return text;
}

String failure_text() {
    String text = last_error_text();
    // Gives text like "Unknown error.\nWhile running main.nut:12:update()." when a location was
    // captured.
    if (text.empty()) text = "Unknown error.";
    text += "\n";
    if (g_script_host->error_location_captured)
        text += format("While running %1:%2:%3().", g_script_host->error_source, g_script_host->error_line,
                       g_script_host->error_function);
    return text;
}

String callstack_text() {
    String text("CALLSTACK");
    SQStackInfos si;
    // Walks levels from the innermost frame outward until sq_stackinfos runs out of frames.
    for (SQInteger level = 0; SQ_SUCCEEDED(sq_stackinfos(g_vm, level, &si)); ++level) {
        text += "\n";
        text += format("*FUNCTION [%1()] %2 line [%3]", si.funcname ? si.funcname : "unknown",
                       si.source ? si.source : "unknown", si.line);
    }
    return text;
}

bool script_call(ScriptValue* result, const ScriptValue* self, const ScriptValue& function,
                 std::initializer_list<ScriptArg> args) {
    HSQUIRRELVM v = g_vm;
    SQInteger top = sq_gettop(v);
    // An error left from an earlier lookup must not be reported as this call's.
    sq_reseterror(v);
    function.push(v);
    if (self) self->push(v);
    else sq_pushroottable(v);
    for (const ScriptArg& a : args) a.push(v);
    // The parameter count adds one for `this`; raising errors lets runtime_error_routine capture
    // the location and print the call stack.
    if (SQ_FAILED(sq_call(v, SQInteger(args.size()) + 1, result ? SQTrue : SQFalse, SQTrue))) {
        // Restoring the saved top drops the function, `this`, the arguments and any return value
        // in one step.
        sq_settop(v, top);
        log_error(failure_text());
        return false;
    }
    if (result) *result = ScriptValue::from_stack(v, -1);
    sq_settop(v, top);
    return true;
}

bool call_method(ScriptValue* result, const ScriptValue* object, const ScriptValue& name,
                 std::initializer_list<ScriptArg> args) {
    HSQUIRRELVM v = g_vm;
    SQInteger top = sq_gettop(v);
    if (object) object->push(v);
    else sq_pushroottable(v);
    name.push(v);
    // A slot that exists but holds null counts as missing, so the caller gets false with no error.
    bool found = SQ_SUCCEEDED(sq_get(v, -2)) && sq_gettype(v, -1) != OT_NULL;
    if (!found) {
        sq_settop(v, top);
        if (result) result->reset();
        return false;
    }
    ScriptValue function = ScriptValue::from_stack(v, -1);
    // After sq_get the object sits just below the found value, so the object itself becomes
    // `this`.
    ScriptValue self = ScriptValue::from_stack(v, -2);
    sq_settop(v, top);
    switch (function.type()) {
        case OT_CLOSURE:
        case OT_NATIVECLOSURE:
        // Classes are callable too; calling one constructs an instance.
        case OT_CLASS:
        case OT_INSTANCE: break;  // an instance may be callable through its _call
        default: {
            const char* text = name.is_string() ? name.string() : "?";
            String message = object && object->same(g_script_host->application_object)
                                 ? format("'%1' of the application object is not a function", text)
                                 : format("'%1' is not a function", text);
            log_error(message);
            // Per the header, an error here ends the process, so a call that returns has either
            // succeeded or found no slot.
            abort_with_message(message);
        }
    }
    if (!script_call(result, &self, function, args)) abort_with_message(failure_text());
    return true;
}

bool call_method(ScriptValue* result, const ScriptValue* object, const ScriptName& name,
                 std::initializer_list<ScriptArg> args) {
    return call_method(result, object, g_names->name_of(name), args);
}

bool call_app(const ScriptName& name, std::initializer_list<ScriptArg> args, ScriptValue* result) {
    const ScriptValue& app = g_script_host->application_object;
    // Before the boot script has run, or when it returned null, every application callback quietly
    // answers false.
    if (app.is_null()) {
        if (result) result->reset();
        return false;
    }
    return call_method(result, &app, name, args);
}

bool script_truth(const ScriptValue& value) {
    SQBool b = SQFalse;
    value.push(g_vm);
    // Uses Squirrel's own truthiness, where null, zero and false are false.
    sq_tobool(g_vm, -1, &b);
    sq_pop(g_vm, 1);
    return b != SQFalse;
}

bool call_bool(const ScriptName& name, std::initializer_list<ScriptArg> args) {
    ScriptValue result;
    // Also false when the script call itself failed through call_method's error path never
    // returning.
    if (!call_app(name, args, &result)) {
        log_warning(format("Failed to call script function %1, behaving as if it returned false", name.text));
        return false;
    }
    return script_truth(result);
}

// ---------------------------------------------------------------------------------------------
// Script loading

void run_boot_script() {
    HSQUIRRELVM v = g_vm;
    ScriptValue& application_object = g_script_host->application_object;
    // Cleared first so a failed boot never leaves an earlier application object behind.
    application_object.reset();
    // The size excludes the array's terminating zero.
    if (SQ_FAILED(sq_compilebuffer(v, kBootSource, SQInteger(sizeof kBootSource - 1), "boot.nut", SQTrue))) {
        String text = format("Error compiling script from source '%1': %2", "boot.nut", compile_error_text());
        log_error(text);
        abort_with_message(text);
    }
    ScriptValue function = ScriptValue::from_stack(v, -1);
    sq_pop(v, 1);
    // Null `self` runs the boot closure with the root table as `this`.
    if (!script_call(&application_object, nullptr, function)) {
        log_error("Error running boot script.");
        abort_with_message(failure_text());
    }
    if (application_object.is_null())
        log_warning("The boot script returned no application object; no callback of the game will be called.");
}

bool run_script_source(const char* source, const char* name, ScriptValue* result) {
    HSQUIRRELVM v = g_vm;
    SQInteger top = sq_gettop(v);
    // Compiling pushes a closure; run with the root table as `this` through script_call.
    bool good = SQ_SUCCEEDED(sq_compilebuffer(v, source, SQInteger(std::strlen(source)), name, SQTrue));
    ScriptValue value;
    if (good) {
        ScriptValue fn = ScriptValue::from_stack(v, -1);
        sq_settop(v, top);
        good = script_call(&value, nullptr, fn);
    }
    // On failure the result carries the VM's last error as a string, possibly empty, in place of a
    // return value.
    if (!good) value = make_string(last_error_text().c_str());
    sq_settop(v, top);
    if (result) *result = value;
    return good;
}

namespace {
// Cursor for sq_readclosure; position never passes the vector's size because read_bytes checks
// before advancing.
struct ByteReader {
    const std::vector<uint8_t>* bytes;
    size_t position;
};

SQInteger read_bytes(SQUserPointer up, SQUserPointer dest, SQInteger size) {
    auto* r = static_cast<ByteReader*>(up);
    // Refuses reads past the end: with 100 bytes and position 96, a request for 8 returns -1.
    if (size < 0 || size_t(size) > r->bytes->size() - r->position) return -1;
    std::memcpy(dest, r->bytes->data() + r->position, size_t(size));
    r->position += size_t(size);
    return size;
}
}  // namespace

SQInteger load_script_to_stack(HSQUIRRELVM v, const char* path) {
    std::vector<uint8_t> bytes;
    // Source is preferred; the precompiled form is tried only when the source file cannot be read.
    if (read_whole_file(data_path(path), bytes)) {
        if (SQ_FAILED(sq_compilebuffer(v, reinterpret_cast<const SQChar*>(bytes.data()), SQInteger(bytes.size()),
                                       path, SQTrue))) {
            String text = compile_error_text();
            return sq_throwerror(v, text.c_str());
        }
        return 1;
    }
    // The binary sits beside the source with ".bin" appended, so "scripts/main.nut" looks for
    // "scripts/main.nut.bin".
    String bin_path = data_path(format("%1.bin", path));
    if (!read_whole_file(bin_path, bytes)) {
        String text = format("Can't load '%1' file.", path);
        return sq_throwerror(v, text.c_str());
    }
    log_message(format("Loading binary script %1", bin_path));
    ByteReader reader{&bytes, 0};
    SQInteger top = sq_gettop(v);
    // Restores the stack on failure so the thrown error is not mixed with a partial result.
    if (SQ_FAILED(sq_readclosure(v, read_bytes, &reader))) {
        sq_settop(v, top);
        String text = format("Can't load '%1' binary file.", path);
        return sq_throwerror(v, text.c_str());
    }
    // Returning 1 tells the VM that the closure on top is the result.
    return 1;
}

namespace {
// Returns 0 when argument 2 is a string, which lets callers write `if (r)`; otherwise throws,
// naming the type found (cut to 50 characters) or "null" when there is no argument.
SQInteger expect_path(HSQUIRRELVM v, const SQChar** path) {
    if (sq_gettop(v) >= 2 && SQ_SUCCEEDED(sq_getstring(v, 2, path))) return 0;
    const SQChar* got = "null";
    if (sq_gettop(v) >= 2) {
        sq_typeof(v, 2);
        sq_getstring(v, -1, &got);
    }
    char text[128];
    std::snprintf(text, sizeof text, "wrong argument type, expected '%s' got '%.50s'", "string", got);
    return sq_throwerror(v, text);
}
}  // namespace

SQInteger sq_load_script(HSQUIRRELVM v) {
    const SQChar* path = nullptr;
    if (SQInteger r = expect_path(v, &path)) return r;
    return load_script_to_stack(v, path);
}

SQInteger sq_run_script(HSQUIRRELVM v) {
    const SQChar* path = nullptr;
    if (SQInteger r = expect_path(v, &path)) return r;
    // The saved top marks where the loaded closure will land; the arguments after the path sit in
    // slots 3 to top.
    SQInteger top = sq_gettop(v);
    if (SQ_FAILED(load_script_to_stack(v, path))) return SQ_ERROR;
    sq_pushroottable(v);
    // Copies extra arguments after the root table `this`, so `run_script("a.nut", 5)` has top 3
    // and calls the closure with two parameters, `this` and 5.
    for (SQInteger i = 3; i <= top; ++i) sq_push(v, i);
    // top - 1 counts `this` plus the top - 2 extra arguments; the returned value stays on top as
    // this function's result.
    if (SQ_FAILED(sq_call(v, top - 1, SQTrue, SQTrue))) return SQ_ERROR;
    return 1;
}

}  // namespace me
