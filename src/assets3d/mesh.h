// Meshes and models. A mesh is the static geometry of one COLLADA file: the node tree
// flattened into placements (local and world rigid transforms) and one part per drawn
// primitive (interleaved vertices and 16-bit indices, a placement, a COLLADA material name).
// A model is a mesh with an engine material for every part, ready to draw.
#pragma once

#include <cstdint>
#include <vector>

#include "assets3d/collada.h"
#include "core/array.h"
#include "math/vector.h"
#include "render/material.h"
#include "render/render_device.h"
#include "resources/resource_object.h"

namespace me {

struct Placement {
    Vec3 local_position;
    Quat local_rotation;
    Vec3 world_position;
    Quat world_rotation;
    int32_t parent = -1;
    int32_t name_id = -1;
};

// One part's vertices before upload.
struct MeshPartData {
    VertexFormat format;
    int vertex_count = 0;
    std::vector<uint8_t> vertices;
    std::vector<uint16_t> indices;
    int placement = 0;
    String material_name;
};

constexpr int kMaxMeshPlacements = 127;

// Folds a node's transform elements into a position and rotation: a translate adds its vector
// rotated by the rotation so far; a rotate (and a matrix's normalized rotation) composes on
// the right; a matrix adds its translation column rotated likewise. Scale is skipped.
// `unsupported` is set when an element other than translate, rotate or matrix is met.
void fold_transforms(const std::vector<ColladaTransform>& transforms, Vec3& position, Quat& rotation,
                     bool* unsupported = nullptr);
// The rotation part of a column-major matrix (columns normalized) as a quaternion.
Quat matrix_rotation(const float m[16]);

// Flattens the chosen visual scene, composes world transforms and builds the parts' vertex
// data. False (after logging) for a document without a visual scene or with too many nodes.
bool build_mesh(const ColladaDocument& document, bool generate_tangents, std::vector<Placement>& placements,
                std::vector<MeshPartData>& parts);

class MeshResource : public ResourceObject {
    ME_DECLARE_CLASS()
public:
    bool load() override;

    struct Part {
        Ref<VertexBuffer> vertex_buffer;
        Ref<IndexBuffer> index_buffer;
        int32_t placement = 0;
        String material_name;
    };
    std::vector<Placement> placements;
    Array<uint8_t> name_order;
    Array<uint8_t> parents;
    std::vector<Part> parts;
};

class ModelResource : public ResourceObject {
    ME_DECLARE_CLASS()
public:
    bool load() override;

    struct DrawItem {
        int32_t placement = 0;
        const MaterialPass* pass = nullptr;
        Ref<VertexGeometry> geometry;
        int vertex_count = 0;
        int index_count = 0;
        const IndexBuffer* indices = nullptr;
    };
    Ref<MeshResource> mesh;
    std::vector<Ref<Material>> materials;
    std::vector<DrawItem> draw_items;
};

}  // namespace me
