// The clip bindings' entry: the clip tick constants, the argument helpers that the clip resource
// bindings and the clip object bindings share, and the registration of both.
#include "clip/clip_bindings.h"

#include "clip/clip.h"
#include "clip/clip_binding_args.h"
#include "resources/resource_type.h"
#include "script/binding_kit.h"

namespace me {

using namespace clip;

namespace clip_binding {

// Looks the name up among the sprite resources and casts the result to Sprite. An empty Ref is
// what read_sprite_names and co_set_sprite take to mean that no sprite is available.
Ref<Sprite> fetch_sprite(const char* name) {
    Ref<ResourceObject> r = get_resource(resource_types::sprite, name);
    return Ref<Sprite>(cast<Sprite>(r.get()));
}

bool read_sprite_names(HSQUIRRELVM v, SQInteger idx, SpriteNames& out) {
    std::vector<String>& names = out.names;
    std::vector<Ref<Sprite>>& sprites = out.sprites;
    bool& all_found = out.all_found;
    // The index is checked against the stack top before its type is read. On failure nothing is
    // appended to `out`.
    if (idx > sq_gettop(v) || sq_gettype(v, idx) != OT_ARRAY) {
        throw_error(v, "Expecting array.");
        return false;
    }
    // Only all_found is reset here. `names` and `sprites` are appended to as they stand.
    all_found = true;
    const SQInteger n = sq_getsize(v, idx);
    for (SQInteger i = 0; i < n; ++i) {
        // sq_rawget replaces the pushed index with the element, so each element sits at -1 and
        // must be popped on every path.
        sq_pushinteger(v, i);
        if (SQ_FAILED(sq_rawget(v, idx))) unexpected_failure("sq_rawget( v, idx )");
        const SQObjectType t = sq_gettype(v, -1);
        if (t == OT_STRING) {
            const char* s;
            sq_getstring(v, -1, &s);
            names.emplace_back(s);
        } else if (t == OT_NULL) {
            names.emplace_back();
        } else {
            // The element is popped before throwing so the stack stays balanced. Names read before
            // the bad element remain in `out.names`.
            sq_pop(v, 1);
            throw_error(v, "Expecting string.");
            return false;
        }
        sq_pop(v, 1);
    }
    // Sprites are fetched only after every element has passed the type check, and they match
    // `names` index for index. An empty name gives a null sprite without clearing all_found. For
    // example, ["a", null, "zz"] with no sprite "zz" gives [a, null, null] and all_found false.
    for (const String& name : names) {
        Ref<Sprite> s;
        if (!name.empty()) {
            s = fetch_sprite(name.data());
            if (!s) all_found = false;
        }
        sprites.push_back(std::move(s));
    }
    return true;
}

// Returns 1, the one value (the array) left on the stack.
SQInteger push_names(HSQUIRRELVM v, const std::vector<String>& names) {
    sq_newarray(v, 0);
    for (const String& n : names) {
        if (n.empty()) sq_pushnull(v);
        else sq_pushstring(v, n.data(), n.length());
        sq_arrayappend(v, -2);
    }
    return 1;
}

}  // namespace clip_binding

namespace {

// The integer goes through the stack to become a ScriptValue. The pop leaves the stack as it was
// before register_value stores the number in the root table.
void set_constant(const char* name, SQInteger value, const char* doc,
                  SourcePlace where = SourcePlace()) {
    sq_pushinteger(g_vm, value);
    ScriptValue number = ScriptValue::from_stack(g_vm, -1);
    sq_pop(g_vm, 1);
    register_value(root_table(), name, number, doc, where);
}

}  // namespace

void install_clip_hooks() {
    clip_binding::install_clip_resource_hooks();
    clip_binding::install_clip_object_hooks();
}

// The tick constants go into the root table before either class is registered.
void register_clip_bindings() {
    set_constant("CLIP_TICKS_PER_SECOND", kTicksPerSecond, "Clip ticks in a second (clip times are in ticks).");
    set_constant("CLIP_TICKS_PER_MILLISECOND", kTicksPerMillisecond, "Clip ticks in a millisecond.");
    set_constant("CLIP_TICKS_PER_MINUTE", kTicksPerMinute, "Clip ticks in a minute.");
    set_constant("CLIP_TICKS_PER_HOUR", kTicksPerHour, "Clip ticks in an hour.");

    clip_binding::register_clip_resource_class();
    clip_binding::register_clip_object_classes();
}

}  // namespace me
