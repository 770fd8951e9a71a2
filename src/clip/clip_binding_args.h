// Argument and result helpers that the clip resource bindings and the clip object bindings
// share, and the two halves of register_clip_bindings.
#pragma once

#include <vector>

#include "core/string.h"
#include "scene2d/sprite.h"
#include "script/binding_kit.h"

namespace me::clip_binding {

Ref<Sprite> fetch_sprite(const char* name);

// Sprite names from a script array of strings or nulls: the names kept, their sprites, and
// whether every named sprite could be fetched.
struct SpriteNames {
    std::vector<String> names;
    std::vector<Ref<Sprite>> sprites;
    bool all_found = true;
};
// Reads the array at `idx`; false after throwing "Expecting array." or, for an element of
// another type, "Expecting string.".
bool read_sprite_names(HSQUIRRELVM v, SQInteger idx, SpriteNames& out);

// Pushes the names as a script array, an empty name as null.
SQInteger push_names(HSQUIRRELVM v, const std::vector<String>& names);

// ClipResource (clip_resource_bindings.cpp); its hook is the clip kind's from_definition.
void register_clip_resource_class();
void install_clip_resource_hooks();
// ClipObject, ClipTextObject, Clip, the controllers and SceneObject's clip methods
// (clip_object_bindings.cpp); its hook is g_clip_hooks.command.
void register_clip_object_classes();
void install_clip_object_hooks();

}  // namespace me::clip_binding

namespace me {

template <>
struct Arg<clip_binding::SpriteNames> {
    static std::string name() { return "array of sprite names"; }
    static bool read(HSQUIRRELVM v, SQInteger& idx, clip_binding::SpriteNames& out) {
        return clip_binding::read_sprite_names(v, idx++, out);
    }
};

}  // namespace me
