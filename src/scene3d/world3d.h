// Drawing models: a ModelObject places a model resource in the world with a rigid transform;
// a World3d holds model objects and one directional light and draws them through a Camera,
// in a pass of its own (depth tested, back faces culled) that scripts start before their 2D
// scenes.
#pragma once

#include <vector>

#include "assets3d/mesh.h"
#include "core/object.h"
#include "math/vector.h"
#include "render/camera.h"
#include "render/material.h"

namespace me {

class ModelObject : public EngineObject {
    ME_DECLARE_CLASS()
public:
    // False (after logging) when the model cannot be loaded.
    bool set_model(const char* name);
    Ref<ModelResource> model;
    Vec3 position;
    Quat orientation;
    bool visible = true;
};

class World3d : public EngineObject {
    ME_DECLARE_CLASS()
public:
    World3d();
    void add(ModelObject* object);
    void remove(ModelObject* object);
    int count() const { return int(objects_.size()); }
    // Starts a pass, clears the depth buffer and draws every visible object through the camera
    // in its viewport (the whole screen when the camera's viewport is empty).
    void render(Camera& camera);

    Vec3 light_direction{0, 0, 1};  // towards the light
    Vec3 light_color{1, 1, 1};
    Vec3 ambient_color{0.2f, 0.2f, 0.2f};

private:
    std::vector<Ref<ModelObject>> objects_;
    EngineParameterNames names_;
};

}  // namespace me
