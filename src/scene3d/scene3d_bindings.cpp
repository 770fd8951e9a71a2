// The script classes ModelObject (a model placed in the world) and World3d (the model objects
// drawn through a camera).
#include "scene3d/scene3d_bindings.h"

#include "math/vector_args.h"
#include "render/camera.h"
#include "scene3d/world3d.h"
#include "script/binding_kit.h"

namespace me {

namespace {

// ModelObject( model_name ): a model that cannot be loaded leaves an object that draws
// nothing (the failure is logged).
SQInteger object_constructor(HSQUIRRELVM v) {
    const char* name;
    // Argument 2 is the model name, and argument 1 is the instance under construction that
    // receives the new object.
    if (!get_string(v, 2, name)) return SQ_ERROR;
    ModelObject* object = new ModelObject();
    // If binding fails, the new object is deleted before the error is returned.
    if (!bind_instance(v, 1, object)) {
        delete object;
        return SQ_ERROR;
    }
    // The model is set only after a successful bind. A model that fails to load is not a script
    // error, so the constructor still returns 0 and is_loaded reports false.
    object->set_model(name);
    return 0;
}

// This is true only when set_model found a model resource; render skips objects for which it is
// false.
bool object_is_loaded(ModelObject& o) { return bool(o.model); }

// This adapts the camera pointer from the binding to the reference that render takes.
void world_render(World3d& w, Camera* c) { w.render(*c); }

}  // namespace

void register_scene3d_bindings() {
    ScriptValue object = bind_class(ModelObject::class_info, 0, "A g_model_defs model placed in a 3D world.");
    register_function(object, "constructor", object_constructor, arguments<const char*>,
                      "(model name): an object of that model; one that cannot load draws nothing.");
    using O = Bind<ModelObject>;
    // The get and set entries read and write the data members directly, while is_loaded goes
    // through the free function above.
    register_functions(object, {
                                   O::set<&ModelObject::position>("set_position",
                                    "(position): places the object, a 3-vector (array or three numbers)."),
                                   O::set<&ModelObject::orientation>("set_orientation",
                                    "(q): orients the object, a quaternion [x, y, z, w] (normalized when drawn)."),
                                   O::get<&ModelObject::position>("get_position",
                                    "() → array: the object's position [x, y, z]."),
                                   O::get<&ModelObject::orientation>("get_orientation",
                                    "() → array: the object's orientation [x, y, z, w]."),
                                   O::set<&ModelObject::visible>("set_visible", "(bool): whether the object is drawn."),
                                   O::call<object_is_loaded>("is_loaded",
                                    "() → bool: whether the model loaded (an object whose model failed draws nothing)."),
                               });
    ScriptValue world = bind_class(World3d::class_info, 0, "The model objects drawn together through a camera, with one light.");
    // World3d takes no arguments, unlike ModelObject, whose constructor above needs a model name.
    bind_constructor<World3d>(world, "(): an empty world.");
    using W = Bind<World3d>;
    // add ignores an object that is already in the world, and remove ignores one that is not in
    // it.
    register_functions(world, {
                                  W::call<&World3d::add>("add",
                                   "(object): adds a ModelObject to the world, which keeps it alive."),
                                  W::call<&World3d::remove>("remove", "(object): removes a ModelObject from the world."),
                                  W::call<world_render>("render",
                                   "(camera): draws every object through the camera's viewport (the whole screen for an empty one), with depth test; call it in \"render\" before the 2D scenes."),
                                  W::set<&World3d::light_direction>("set_light_direction",
                                   "(direction): the direction towards the one directional light, world space (default [0, 0, 1])."),
                                  W::set<&World3d::light_color>("set_light_color",
                                   "(color): the light's colour [r, g, b] (default white)."),
                                  W::set<&World3d::ambient_color>("set_ambient_color",
                                   "(color): the ambient colour [r, g, b] (default 0.2 grey)."),
                              });
}

}  // namespace me
