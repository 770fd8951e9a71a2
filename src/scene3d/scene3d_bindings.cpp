// The script classes ModelObject (a model placed in the world) and World3d (the model objects
// drawn through a camera).
#include "scene3d/scene3d_bindings.h"

#include "math/vector_args.h"
#include "render/camera.h"
#include "scene3d/world3d.h"
#include "script/binding.h"

namespace me {

namespace {

ModelObject* object_self(HSQUIRRELVM v) { return get_self<ModelObject>(v, "Expecting ModelObject"); }
World3d* world_self(HSQUIRRELVM v) { return get_self<World3d>(v, "Expecting World3d"); }

// ModelObject( model_name ): a model that cannot be loaded leaves an object that draws
// nothing (the failure is logged).
SQInteger object_constructor(HSQUIRRELVM v) {
    const char* name;
    if (!get_string(v, 2, name)) return SQ_ERROR;
    ModelObject* object = new ModelObject();
    if (!bind_instance(v, 1, object)) {
        delete object;
        return SQ_ERROR;
    }
    object->set_model(name);
    return 0;
}

SQInteger object_set_position(HSQUIRRELVM v) {
    ModelObject* o = object_self(v);
    SQInteger idx = 2;
    if (!o || !read_vector(v, idx, o->position)) return SQ_ERROR;
    return 0;
}

SQInteger object_set_orientation(HSQUIRRELVM v) {
    ModelObject* o = object_self(v);
    SQInteger idx = 2;
    if (!o || !read_vector(v, idx, o->orientation)) return SQ_ERROR;
    return 0;
}

SQInteger object_get_position(HSQUIRRELVM v) {
    ModelObject* o = object_self(v);
    return o ? push_vector(v, o->position) : SQ_ERROR;
}

SQInteger object_get_orientation(HSQUIRRELVM v) {
    ModelObject* o = object_self(v);
    return o ? push_vector(v, o->orientation) : SQ_ERROR;
}

SQInteger object_set_visible(HSQUIRRELVM v) {
    ModelObject* o = object_self(v);
    if (!o) return SQ_ERROR;
    SQBool b;
    if (sq_gettype(v, 2) != OT_BOOL) return throw_error(v, "Expecting bool.");
    sq_getbool(v, 2, &b);
    o->visible = b != SQFalse;
    return 0;
}

SQInteger object_is_loaded(HSQUIRRELVM v) {
    ModelObject* o = object_self(v);
    return o ? push_bool(v, bool(o->model)) : SQ_ERROR;
}

SQInteger world_add(HSQUIRRELVM v) {
    World3d* w = world_self(v);
    if (!w) return SQ_ERROR;
    ModelObject* o = cast<ModelObject>(native_object_at(v, 2));
    if (!o) return throw_error(v, "Expecting ModelObject");
    w->add(o);
    return 0;
}

SQInteger world_remove(HSQUIRRELVM v) {
    World3d* w = world_self(v);
    if (!w) return SQ_ERROR;
    ModelObject* o = cast<ModelObject>(native_object_at(v, 2));
    if (!o) return throw_error(v, "Expecting ModelObject");
    w->remove(o);
    return 0;
}

SQInteger world_render(HSQUIRRELVM v) {
    World3d* w = world_self(v);
    if (!w) return SQ_ERROR;
    Camera* c = cast<Camera>(native_object_at(v, 2));
    if (!c) return throw_error(v, "Expecting Camera");
    w->render(*c);
    return 0;
}

template <Vec3 World3d::*Field>
SQInteger world_set3(HSQUIRRELVM v) {
    World3d* w = world_self(v);
    SQInteger idx = 2;
    if (!w || !read_vector(v, idx, w->*Field)) return SQ_ERROR;
    return 0;
}

}  // namespace

void register_scene3d_bindings() {
    ScriptValue object = bind_class(ModelObject::class_info, 0, "A g_model_defs model placed in a 3D world.");
    register_function(object, "constructor", object_constructor,
                      "(model name): an object of that model; one that cannot load draws nothing.");
    register_functions(object, {
                                   {"set_position", object_set_position,
                                    "(position): places the object, a 3-vector (array or three numbers)."},
                                   {"set_orientation", object_set_orientation,
                                    "(q): orients the object, a quaternion [x, y, z, w] (normalized when drawn)."},
                                   {"get_position", object_get_position,
                                    "() → array: the object's position [x, y, z]."},
                                   {"get_orientation", object_get_orientation,
                                    "() → array: the object's orientation [x, y, z, w]."},
                                   {"set_visible", object_set_visible, "(bool): whether the object is drawn."},
                                   {"is_loaded", object_is_loaded,
                                    "() → bool: whether the model loaded (an object whose model failed draws nothing)."},
                               });
    ScriptValue world = bind_class(World3d::class_info, 0, "The model objects drawn together through a camera, with one light.");
    register_function(world, "constructor", construct_engine_object<World3d>, "(): an empty world.");
    register_functions(world, {
                                  {"add", world_add,
                                   "(object): adds a ModelObject to the world, which keeps it alive."},
                                  {"remove", world_remove, "(object): removes a ModelObject from the world."},
                                  {"render", world_render,
                                   "(camera): draws every object through the camera's viewport (the whole screen for an empty one), with depth test; call it in \"render\" before the 2D scenes."},
                                  {"set_light_direction", world_set3<&World3d::light_direction>,
                                   "(direction): the direction towards the one directional light, world space (default [0, 0, 1])."},
                                  {"set_light_color", world_set3<&World3d::light_color>,
                                   "(color): the light's colour [r, g, b] (default white)."},
                                  {"set_ambient_color", world_set3<&World3d::ambient_color>,
                                   "(color): the ambient colour [r, g, b] (default 0.2 grey)."},
                              });
}

}  // namespace me
