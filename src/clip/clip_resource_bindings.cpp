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
#include "script/binding.h"

namespace me {

using namespace clip;
using namespace clip_binding;

namespace {

const CallbackDoc instantiator_doc("ClipResource instantiator (set_instantiator)", "instantiator", "resource",
                                   "Called to build a clip of the resource (play_clip, play_clip_to); returns a Clip.");

Ref<ResourceObject> clip_resource_from_definition(const ScriptValue&, const ScriptValue& definition) {
    bool present = false;
    ScriptValue value = definition_value(definition, "_clip_resource", &present);
    if (!present) {
        log_error("Can't load clip resource, _clip_resource not found, def is not valid.");
        return {};
    }
    HSQUIRRELVM v = g_vm;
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

ClipResource* resource_self(HSQUIRRELVM v) { return get_self<ClipResource>(v, "Expecting ClipResource"); }

SQInteger cr_set_duration_ms(HSQUIRRELVM v) {
    ClipResource* r = resource_self(v);
    SQInteger ms;
    if (!r || !need_args(v, 1) || !get_integer(v, 2, ms)) return SQ_ERROR;
    r->duration = uint32_t(uint64_t(ms) * kTicksPerMillisecond);
    return 0;
}

SQInteger cr_get_duration_ms(HSQUIRRELVM v) {
    ClipResource* r = resource_self(v);
    return r ? push_int(v, r->duration / kTicksPerMillisecond) : SQ_ERROR;
}

SQInteger cr_init_channels(HSQUIRRELVM v) {
    ClipResource* r = resource_self(v);
    int32_t channels, keys, columns;
    if (!r || !need_args(v, 3) || !get_int32(v, 2, channels) || !get_int32(v, 3, keys) || !get_int32(v, 4, columns))
        return SQ_ERROR;
    r->init_channels(channels, keys, columns);
    return 0;
}

template <int32_t Type>
SQInteger cr_set_channel_data(HSQUIRRELVM v) {
    ClipResource* r = resource_self(v);
    int32_t channel, column;
    if (!r || !need_args(v, 3) || !get_int32(v, 2, channel) || !get_int32(v, 3, column)) return SQ_ERROR;
    if (sq_gettype(v, 4) != OT_ARRAY) return throw_error(v, "Expecting array.");
    // Only what the channel uses is read: the constant, and one value per key with a column.
    const SQInteger size = sq_getsize(v, 4);
    const SQInteger wanted = std::min<SQInteger>(size, column >= 0 ? std::max<SQInteger>(r->key_count, 1) : 1);
    std::vector<ChannelValue> values(size_t(std::max<SQInteger>(wanted, 0)));
    for (SQInteger i = 0; i < wanted; ++i) {
        sq_pushinteger(v, i);
        if (SQ_FAILED(sq_rawget(v, 4))) unexpected_failure("sq_rawget( v, 4 )");
        const SQObjectType t = sq_gettype(v, -1);
        ChannelValue& out = values[size_t(i)];
        out.i = 0;
        if (t == OT_INTEGER || t == OT_FLOAT) {
            if (Type == kFloatChannel) {
                SQFloat f;
                sq_getfloat(v, -1, &f);
                out.f = float(f);
            } else {
                SQInteger n;
                if (t == OT_INTEGER) {
                    sq_getinteger(v, -1, &n);
                } else {
                    SQFloat f;
                    sq_getfloat(v, -1, &f);
                    n = std::fabs(f) < 9.2e18f ? SQInteger(f) : 0;
                }
                out.i = int32_t(uint32_t(uint64_t(n)));
            }
        }
        sq_pop(v, 1);
    }
    r->set_channel_data(channel, Type, column, values.data(), int32_t(values.size()));
    return 0;
}

SQInteger cr_set_sprite_names(HSQUIRRELVM v) {
    ClipResource* r = resource_self(v);
    if (!r || !need_args(v, 1)) return SQ_ERROR;
    std::vector<String> names;
    std::vector<Ref<Sprite>> sprites;
    bool all_found;
    if (!read_sprite_names(v, 2, names, sprites, all_found)) return SQ_ERROR;
    r->sprite_names = std::move(names);
    r->sprites = std::move(sprites);
    return push_bool(v, all_found);
}

SQInteger cr_get_sprite_names(HSQUIRRELVM v) {
    ClipResource* r = resource_self(v);
    return r ? push_names(v, r->sprite_names) : SQ_ERROR;
}

SQInteger cr_set_commands(HSQUIRRELVM v) {
    ClipResource* r = resource_self(v);
    if (!r || !need_args(v, 1)) return SQ_ERROR;
    if (sq_gettype(v, 2) != OT_ARRAY) return throw_error(v, "Expecting array.");
    const SQInteger n = sq_getsize(v, 2);
    std::vector<ScriptValue> commands;
    commands.reserve(size_t(n));
    for (SQInteger i = 0; i < n; ++i) {
        sq_pushinteger(v, i);
        if (SQ_FAILED(sq_rawget(v, 2))) unexpected_failure("sq_rawget( v, 2 )");
        commands.push_back(ScriptValue::from_stack(v, -1));
        sq_pop(v, 1);
    }
    r->commands = std::move(commands);
    return 0;
}

SQInteger cr_set_instantiator(HSQUIRRELVM v) {
    ClipResource* r = resource_self(v);
    if (!r || !need_args(v, 1)) return SQ_ERROR;
    const SQObjectType t = sq_gettype(v, 2);
    if (t != OT_CLOSURE && t != OT_NATIVECLOSURE && t != OT_NULL) return throw_error(v, "Expecting function.");
    r->instantiator = ScriptValue::from_stack(v, 2);
    return 0;
}

SQInteger cr_get_instantiator(HSQUIRRELVM v) {
    ClipResource* r = resource_self(v);
    if (!r) return SQ_ERROR;
    r->instantiator.push(v);
    return 1;
}

SQInteger cr_finish(HSQUIRRELVM v) {
    ClipResource* r = resource_self(v);
    if (!r) return SQ_ERROR;
    r->finish();
    return 0;
}

}  // namespace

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
    ScriptValue instance = ScriptValue::from_stack(v, -1);
    sq_pop(v, 1);
    ScriptValue result;
    if (!script_call(&result, nullptr, resource->instantiator, {instance})) return {};
    result.push(v);
    Clip* c = cast<Clip>(native_object_at(v, -1));
    sq_pop(v, 1);
    if (!c) {
        log_error(format("The instantiator of clip resource '%1' did not return a Clip.", name));
        return {};
    }
    return Ref<Clip>(c);
}

namespace clip_binding {

void install_clip_resource_hooks() { resource_types::clip.from_definition = clip_resource_from_definition; }

void register_clip_resource_class() {
    ScriptValue resource = bind_class(ClipResource::class_info, 0,
                                      "A keyframed clip resource built by scripts: typed channels, key data, sprites, commands "
                                      "and an instantiator.");
    register_function(resource, "constructor", construct_engine_object<ClipResource>, "(): an empty clip resource.");
    register_functions(resource, {
        {"set_duration_in_milliseconds", cr_set_duration_ms, "(ms): the clip's duration, ms × 100 ticks."},
        {"get_duration_in_milliseconds", cr_get_duration_ms,
         "() → integer: the duration in milliseconds (ticks / 100, truncated)."},
        {"init_channels", cr_init_channels,
         "(channel_count, key_count, column_count): replaces the channels with zeroed ones and sizes the key data to keys × columns."},
        {"set_float_channel_data", cr_set_channel_data<kFloatChannel>,
         "(channel, column, values): makes the channel a float channel reading that key-data column (values per key), or a constant values[0] for column -1."},
        {"set_int_channel_data", cr_set_channel_data<kIntChannel>,
         "(channel, column, values): the same for an integer channel (sprite indices, z-orders, command indices with -1 for none)."},
        {"set_fixed_channel_data", cr_set_channel_data<kFixedChannel>,
         "(channel, column, values): the same for a 16.16 fixed-point channel."},
        {"set_sprite_names", cr_set_sprite_names,
         "(names) → bool: the sprite names (strings or nulls) the sprite channels index; false when a named sprite cannot be fetched."},
        {"get_sprite_names", cr_get_sprite_names, "() → array: the sprite names."},
        {"set_commands", cr_set_commands,
         "(values): the command values the command channels index, handed to the clip's command handler."},
        {"set_instantiator", cr_set_instantiator,
         "(function): the function(resource) that builds and returns a Clip of this resource for instantiate / play_clip."},
        {"get_instantiator", cr_get_instantiator, "() → function or null: the instantiator."},
        {"finish", cr_finish,
         "(): marks the resource as loaded so the cache hands it out from g_clip_resource_defs[name]._clip_resource."},
    });

}

}  // namespace clip_binding

}  // namespace me
