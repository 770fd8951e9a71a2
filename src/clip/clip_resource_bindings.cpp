// The script class ClipResource, the loading of clip resources from their definitions, and
// the instantiation of a clip resource through its script instantiator.
#include <algorithm>
#include <cmath>
#include <vector>

#include "clip/clip.h"
#include "clip/clip_binding_args.h"
#include "clip/clip_resource.h"
#include "core/format.h"
#include "resources/resource_type.h"
#include "script/binding_kit.h"

namespace me {

using namespace clip;
using namespace clip_binding;

namespace {

// Documentation record for the instantiator callback: it receives the resource and returns a Clip.
const CallbackDoc instantiator_doc("ClipResource instantiator (set_instantiator)", "instantiator", "resource",
                                   "Called to build a clip of the resource (play_clip, play_clip_to); returns a Clip.");

// Hook for the clip resource type. Nothing is loaded from the definition: its _clip_resource entry
// must already hold a script-built ClipResource, and the returned reference shares that object.
// The first argument is ignored.
Ref<ResourceObject> clip_resource_from_definition(const ScriptValue&, const ScriptValue& definition) {
    bool present = false;
    ScriptValue value = definition_value(definition, "_clip_resource", &present);
    if (!present) {
        log_error("Can't load clip resource, _clip_resource not found, def is not valid.");
        return {};
    }
    HSQUIRRELVM v = g_vm;
    // The value is pushed so the native object can be read off the VM stack. It is popped before
    // the cast result is tested, so the stack stays balanced on both paths.
    value.push(v);
    ClipResource* r = cast<ClipResource>(native_object_at(v, -1));
    sq_pop(v, 1);
    if (!r) {
        log_error("Can't load clip resource, _clip_resource is not valid engine object.");
        return {};
    }
    return Ref<ResourceObject>(r);
}

// --- ClipResource -------------------------------------------------------------------------------

void cr_set_duration_ms(ClipResource& r, SQInteger ms) { r.duration = uint32_t(uint64_t(ms) * kTicksPerMillisecond); }
// Integer division drops sub-millisecond ticks, so 150 ticks read back as 1 ms.
SQInteger cr_get_duration_ms(ClipResource& r) { return r.duration / kTicksPerMillisecond; }

// One body serves all three script setters. Type selects whether array entries are stored as float
// bits or as int32 bits.
template <int32_t Type>
void cr_set_channel_data(HSQUIRRELVM v, ClipResource& r, int32_t channel, int32_t column, ArrayArg array) {
    // Only what the channel uses is read: the constant, and one value per key with a column.
    const SQInteger size = sq_getsize(v, array.index);
    // For example, with 30 keys and column 2, a 50-entry array reads 30 entries, while column −1
    // reads 1. A 10-entry array reads 10, and set_channel_data zeroes keys 10 to 29. With 0 keys a
    // column channel still reads one.
    const SQInteger wanted = std::min<SQInteger>(size, column >= 0 ? std::max<SQInteger>(r.key_count, 1) : 1);
    // A negative size leaves the vector empty and the loop does nothing.
    std::vector<ChannelValue> values(size_t(std::max<SQInteger>(wanted, 0)));
    for (SQInteger i = 0; i < wanted; ++i) {
        sq_pushinteger(v, i);
        if (SQ_FAILED(sq_rawget(v, array.index))) unexpected_failure("sq_rawget( v, array.index )");
        const SQObjectType t = sq_gettype(v, -1);
        ChannelValue& out = values[size_t(i)];
        // Entries that are neither integer nor float, such as null or strings, are stored as zero.
        out.i = 0;
        if (t == OT_INTEGER || t == OT_FLOAT) {
            if (Type == kFloatChannel) {
                SQFloat f;
                // Squirrel's sq_getfloat also converts integer entries, so both numeric types land
                // here.
                sq_getfloat(v, -1, &f);
                out.f = float(f);
            } else {
                SQInteger n;
                if (t == OT_INTEGER) {
                    sq_getinteger(v, -1, &n);
                } else {
                    SQFloat f;
                    sq_getfloat(v, -1, &f);
                    // Floats truncate toward zero. Magnitudes near or beyond the 64-bit range, and
                    // NaN (which fails the comparison), become 0 instead of an out-of-range
                    // conversion.
                    n = std::fabs(f) < 9.2e18f ? SQInteger(f) : 0;
                }
                // Only the low 32 bits are kept through unsigned casts, so 4294967297 is stored as
                // 1.
                out.i = int32_t(uint32_t(uint64_t(n)));
            }
        }
        sq_pop(v, 1);
    }
    // The count passed is the number of entries read, so set_channel_data's range checks and zero
    // padding apply.
    r.set_channel_data(channel, Type, column, values.data(), int32_t(values.size()));
}

// The result of the sizing stays the engine's (a failure was logged).
void cr_init_channels(ClipResource& r, int32_t channels, int32_t keys, int32_t columns) {
    r.init_channels(channels, keys, columns);
}

// Names and sprites are replaced together so the two lists stay parallel. They are stored even
// when a sprite was not found; the result only reports whether every one was.
bool cr_set_sprite_names(ClipResource& r, SpriteNames names) {
    r.sprite_names = std::move(names.names);
    r.sprites = std::move(names.sprites);
    return names.all_found;
}

Pushed cr_get_sprite_names(HSQUIRRELVM v, ClipResource& r) { return {push_names(v, r.sprite_names)}; }

// Entries of any type are kept in array order, and the old list is replaced only after all have
// been read.
void cr_set_commands(HSQUIRRELVM v, ClipResource& r, ArrayArg array) {
    const SQInteger n = sq_getsize(v, array.index);
    std::vector<ScriptValue> commands;
    commands.reserve(size_t(n));
    for (SQInteger i = 0; i < n; ++i) {
        sq_pushinteger(v, i);
        if (SQ_FAILED(sq_rawget(v, array.index))) unexpected_failure("sq_rawget( v, array.index )");
        commands.push_back(ScriptValue::from_stack(v, -1));
        sq_pop(v, 1);
    }
    r.commands = std::move(commands);
}

void cr_set_instantiator(ClipResource& r, ScriptValue instantiator) {
    const SQObjectType t = instantiator.type();
    // Null is accepted and clears the instantiator; instantiate_clip then logs that none is set.
    if (t != OT_CLOSURE && t != OT_NATIVECLOSURE && t != OT_NULL) script_error("Expecting function.");
    r.instantiator = std::move(instantiator);
}

}  // namespace

// Looks up the named clip resource, wraps it as a script object and calls its instantiator with
// it. The result is empty for an unknown or non-clip name, a missing instantiator, a failed call
// or a result that is not a Clip.
Ref<Clip> instantiate_clip(const char* name) {
    Ref<ResourceObject> r = get_resource(resource_types::clip, name);
    ClipResource* resource = cast<ClipResource>(r.get());
    if (!resource) return {};
    if (resource->instantiator.is_null()) {
        log_error(format("Clip resource '%1' has no instantiator.", name));
        return {};
    }
    HSQUIRRELVM v = g_vm;
    push_native_object(v, resource);
    // The script value is captured before the pop, so the instance outlives its stack slot and
    // serves as the instantiator's only argument.
    ScriptValue instance = ScriptValue::from_stack(v, -1);
    sq_pop(v, 1);
    ScriptValue result;
    // A failed call returns empty here without a log line from this function.
    if (!script_call(&result, nullptr, resource->instantiator, {instance})) return {};
    result.push(v);
    // cast yields null for anything that is not a Clip, null included, which triggers the log
    // below.
    Clip* c = cast<Clip>(native_object_at(v, -1));
    sq_pop(v, 1);
    if (!c) {
        log_error(format("The instantiator of clip resource '%1' did not return a Clip.", name));
        return {};
    }
    return Ref<Clip>(c);
}

namespace clip_binding {

// Gives the clip resource type its definition hook; until this runs, clip definitions have no
// from_definition.
void install_clip_resource_hooks() { resource_types::clip.from_definition = clip_resource_from_definition; }

// Binds the script class with a no-argument constructor and its methods, each with a doc string.
// By its doc, finish is what lets the cache hand the resource out, so scripts call it after the
// setters.
void register_clip_resource_class() {
    ScriptValue resource = bind_class(ClipResource::class_info, 0,
                                      "A keyframed clip resource built by scripts: typed channels, key data, sprites, commands "
                                      "and an instantiator.");
    bind_constructor<ClipResource>(resource, "(): an empty clip resource.");
    using R = Bind<ClipResource, ArgumentCount::checked_first>;
    register_functions(resource, {
        R::call<cr_set_duration_ms>("set_duration_in_milliseconds", "(ms): the clip's duration, ms × 100 ticks."),
        R::call<cr_get_duration_ms>("get_duration_in_milliseconds",
         "() → integer: the duration in milliseconds (ticks / 100, truncated)."),
        R::call<cr_init_channels>("init_channels",
         "(channel_count, key_count, column_count): replaces the channels with zeroed ones and sizes the key data to keys × columns."),
        R::call<cr_set_channel_data<kFloatChannel>>("set_float_channel_data",
         "(channel, column, values): makes the channel a float channel reading that key-data column (values per key), or a constant values[0] for column -1."),
        R::call<cr_set_channel_data<kIntChannel>>("set_int_channel_data",
         "(channel, column, values): the same for an integer channel (sprite indices, z-orders, command indices with -1 for none)."),
        R::call<cr_set_channel_data<kFixedChannel>>("set_fixed_channel_data",
         "(channel, column, values): the same for a 16.16 fixed-point channel."),
        R::call<cr_set_sprite_names>("set_sprite_names",
         "(names) → bool: the sprite names (strings or nulls) the sprite channels index; false when a named sprite cannot be fetched."),
        R::call<cr_get_sprite_names>("get_sprite_names", "() → array: the sprite names."),
        R::call<cr_set_commands>("set_commands",
         "(values): the command values the command channels index, handed to the clip's command handler."),
        R::call<cr_set_instantiator>("set_instantiator",
         "(function): the function(resource) that builds and returns a Clip of this resource for instantiate / play_clip."),
        R::get<&ClipResource::instantiator>("get_instantiator", "() → function or null: the instantiator."),
        R::call<&ClipResource::finish>("finish",
         "(): marks the resource as loaded so the cache hands it out from g_clip_resource_defs[name]._clip_resource."),
    });

}

}  // namespace clip_binding

}  // namespace me
