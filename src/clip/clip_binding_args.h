// Argument and result helpers that the clip resource bindings and the clip object bindings
// share, and the two halves of register_clip_bindings.
#pragma once

#include <vector>

#include "core/string.h"
#include "scene2d/sprite.h"
#include "script/binding.h"

namespace me::clip_binding {

bool need_args(HSQUIRRELVM v, SQInteger count);

template <typename T>
T* arg_object(HSQUIRRELVM v, SQInteger idx, const char* expecting) {
    T* o = idx <= sq_gettop(v) ? cast<T>(native_object_at(v, idx)) : nullptr;
    if (!o) throw_error(v, expecting);
    return o;
}

// Ticks given by a script: the low 32 bits of the integer.
bool get_ticks(HSQUIRRELVM v, SQInteger idx, uint32_t& out);

void push_game_object(HSQUIRRELVM v, const ScriptObject* o);

Ref<Sprite> fetch_sprite(const char* name);

// Sprite names from a script array of strings or nulls: the names kept and their sprites.
// False when an element is of another type (after throwing) ; `all_found` tells whether every
// named sprite could be fetched.
bool read_sprite_names(HSQUIRRELVM v, SQInteger idx, std::vector<String>& names, std::vector<Ref<Sprite>>& sprites,
                       bool& all_found);

SQInteger push_names(HSQUIRRELVM v, const std::vector<String>& names);

// ClipResource (clip_resource_bindings.cpp); its hook is the clip kind's from_definition.
void register_clip_resource_class();
void install_clip_resource_hooks();
// ClipObject, ClipTextObject, Clip, the controllers and SceneObject's clip methods
// (clip_object_bindings.cpp); its hook is g_clip_hooks.command.
void register_clip_object_classes();
void install_clip_object_hooks();

}  // namespace me::clip_binding
