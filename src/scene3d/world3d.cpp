/*
 * Resolves models for placed objects and draws a world's objects through a 3D camera. ModelObject
 * holds a model found by name, and World3d keeps reference-counted objects, each listed at most
 * once. render opens a device pass, ends the 2D quad batch, clears depth and sets the 3D view and
 * lighting. It then draws each visible object's draw items and restores the screen view.
 */
#include "scene3d/world3d.h"

#include "core/format.h"
#include "core/log.h"
#include "render/quad_batch.h"
#include "render/render_device.h"
#include "resources/resource_type.h"

namespace me {

ClassInfo ModelObject::class_info("ModelObject", "ModelObject", &EngineObject::class_info);
ClassInfo World3d::class_info("World3d", "World3d", &EngineObject::class_info);

bool ModelObject::set_model(const char* name) {
    Ref<ResourceObject> r = get_resource(resource_types::model, name);
    // A name with no model leaves model null, and render skips such objects.
    model = Ref<ModelResource>(static_cast<ModelResource*>(r.get()));
    return bool(model);
}

World3d::World3d() { names_.intern(); }

void World3d::add(ModelObject* object) {
    // The linear search keeps each object in the list at most once, so a second add does nothing.
    for (const auto& o : objects_)
        if (o.get() == object) return;
    objects_.push_back(Ref<ModelObject>(object));
}

void World3d::remove(ModelObject* object) {
    for (size_t i = 0; i < objects_.size(); ++i)
        if (objects_[i].get() == object) {
            objects_.erase(objects_.begin() + long(i));
            return;
        }
}

void World3d::render(Camera& camera) {
    RenderDevice& device = *g_render;
    device.begin_pass();
    // Ending the batch draws any quads it still holds before the 3D view replaces the 2D state.
    device.quad_batch().end();
    device.clear_depth_buffer();

    float rect[4] = {camera.viewport_position[0], camera.viewport_position[1], camera.viewport_size[0],
                     camera.viewport_size[1]};
    // The negated comparisons also catch NaN sizes. For example, a camera whose viewport is 0x0
    // draws to the whole screen.
    if (!(rect[2] > 0) || !(rect[3] > 0)) {
        rect[0] = rect[1] = 0;
        rect[2] = float(device.screen_width), rect[3] = float(device.screen_height);
    }
    EngineParameters parameters;
    parameters.camera_position = camera.position;
    parameters.light_direction = safe_normalize(light_direction);
    parameters.light_color = light_color;
    parameters.ambient_color = ambient_color;
    float view_projection[16];
    camera.view_projection(view_projection);
    static const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    device.set_3d_view(view_projection, identity, rect);

    // Objects may be dropped by scripts only between frames; the list is copied anyway so
    // that nothing drawn here dies mid-draw.
    std::vector<Ref<ModelObject>> drawn = objects_;
    for (const Ref<ModelObject>& object : drawn) {
        if (!object->visible || !object->model) continue;
        const ModelResource& model = *object->model;
        float object_matrix[16];
        rigid_matrix(object->orientation, object->position, object_matrix);
        for (const ModelResource::DrawItem& item : model.draw_items) {
            const Placement& placement = model.mesh->placements[size_t(item.placement)];
            float placement_matrix[16];
            rigid_matrix(placement.world_rotation, placement.world_position, placement_matrix);
            // Each item's world matrix combines the object's pose with its placement's pose from
            // the mesh. The world-view-projection then adds the camera.
            multiply_matrices(object_matrix, placement_matrix, parameters.world);
            multiply_matrices(view_projection, parameters.world, parameters.world_view_projection);
            // The fixed pipeline reads the matrices from the backend's matrix stacks; programs get
            // them as engine parameters.
            if (item.pass->shader->kind == Shader::kFixed) device.set_3d_view(view_projection, parameters.world, rect);
            item.pass->apply(parameters, names_);
            device.bind_geometry(item.geometry.get());
            device.draw_triangles(item.vertex_count, item.index_count, item.indices);
        }
    }
    // The shader is unbound and the screen view restored, so later 2D drawing does not inherit
    // this pass's 3D state.
    device.use_shader(nullptr);
    device.set_screen_view();
}

}  // namespace me
