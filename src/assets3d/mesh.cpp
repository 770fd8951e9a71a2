/*
 * Turns a parsed COLLADA document into mesh and model resources. build_mesh flattens the chosen
 * visual scene's node tree into placements with fold_transforms and matrix_rotation, composes
 * their world transforms, and makes one MeshPartData per primitive of each geometry instance
 * through build_part, which may compute a tangent frame. MeshResource::load reads the file, runs
 * build_mesh, uploads each part into static vertex and index buffers, then records the placement
 * order by name and the parent of each placement. ModelResource::load takes a loaded mesh, maps
 * each part's COLLADA material name to an engine material from the definition, and emits one draw
 * item per part and material pass.
 */
#include "assets3d/mesh.h"

#include <algorithm>
#include <cmath>

#include "core/format.h"
#include "core/log.h"
#include "resources/resource_type.h"
#include "script/script_host.h"

namespace me {

// Registers each resource class with its base class, a factory that makes a fresh instance, and
// its resource type.
ClassInfo MeshResource::class_info(
    "MeshResource", "MeshResource", &ResourceObject::class_info, []() -> ResourceObject* { return new MeshResource(); },
    &resource_types::mesh);
ClassInfo ModelResource::class_info(
    "ModelResource", "ModelResource", &ResourceObject::class_info,
    []() -> ResourceObject* { return new ModelResource(); }, &resource_types::model);

namespace {

// Non-string script values read as an empty string, so callers can pass the result straight to
// format and String.
const char* text_of(const ScriptValue& v) { return v.is_string() ? v.string() : ""; }

// One primitive to draw with its placement index and bound material name; the pointer aims into
// the document's geometries, so records are only valid while that document lives, as inside
// build_mesh.
struct GeometryInstanceRecord {
    const ColladaPrimitive* primitive;
    int placement;
    String material_name;
};

// Appends one placement for each node of this sibling list first, then recurses into each node's
// children, so a child's placement index is always larger than its parent's. base is the index of
// this list's first node, so node i's children get parent base + i. Example: roots A and B become
// 0 and 1; A's children follow from 2 with parent 0, then B's children with parent 1.
void flatten(const std::vector<ColladaNode>& nodes, int parent, const ColladaDocument& document,
             std::vector<Placement>& placements, std::vector<GeometryInstanceRecord>& instances) {
    const int base = int(placements.size());
    for (const ColladaNode& node : nodes) {
        Placement p;
        if (!node.name.empty()) {
            p.name_id = g_names->intern(node.name.c_str());
            // Names are compared by interned id against every placement made so far in the whole
            // tree; unnamed nodes keep name_id -1 and are never compared.
            for (const Placement& earlier : placements)
                if (earlier.name_id == p.name_id)
                    log_warning(format("Mesh: Two or more COLLADA nodes have the same name '%1', this may break "
                                       "animations.",
                                       node.name));
        }
        bool unsupported = false;
        // A node with no transform elements keeps the default position and rotation.
        fold_transforms(node.transforms, p.local_position, p.local_rotation, &unsupported);
        if (unsupported)
            log_warning(format("Mesh: Ignoring unsupported transformations from COLLADA node '%1'.", node.name));
        p.parent = parent;
        placements.push_back(p);
        // Every primitive of an instanced geometry becomes its own record attached to the node
        // just pushed, in primitive order.
        for (const ColladaGeometryInstance& instance : node.instances) {
            const ColladaGeometry& geometry = document.geometries[size_t(instance.geometry)];
            for (size_t k = 0; k < geometry.primitives.size(); ++k)
                instances.push_back({&geometry.primitives[k], int(placements.size()) - 1, instance.bound_materials[k]});
        }
    }
    for (size_t i = 0; i < nodes.size(); ++i)
        flatten(nodes[i].children, base + int(i), document, placements, instances);
}

Vec3 normalized(Vec3 v) {
    float len = length(v);
    return {v.x / len, v.y / len, v.z / len};
}

// Sums each triangle's tangent and binormal directions on its three corner vertices, then
// orthogonalizes per vertex against the normal. Example: edges e1 = (1,0,0), e2 = (0,1,0) with uv
// deltas (1,0) and (0,1) give det = 1, t = (1,0,0), b = (0,1,0) and flag 1.
void generate_tangents(const ColladaPrimitive& primitive, const Placement& placement, std::vector<Vec3>& tangents,
                       std::vector<Vec3>& binormals) {
    const size_t n = primitive.positions.size();
    std::vector<Vec3> t_sum(n), b_sum(n);
    // Bit 1 marks a triangle with a positive uv determinant, bit 2 one with a negative
    // determinant; a vertex reaching 3 is shared by triangles of opposite uv handedness.
    std::vector<uint8_t> flags(n, 0);
    const auto& p = primitive.positions;
    const auto& uv = primitive.texcoords;
    for (size_t i = 0; i + 2 < primitive.indices.size(); i += 3) {
        uint16_t i0 = primitive.indices[i], i1 = primitive.indices[i + 1], i2 = primitive.indices[i + 2];
        Vec3 e1 = p[i1] - p[i0], e2 = p[i2] - p[i0];
        float du1 = uv[i1].x - uv[i0].x, dv1 = uv[i1].y - uv[i0].y;
        float du2 = uv[i2].x - uv[i0].x, dv2 = uv[i2].y - uv[i0].y;
        float det = dv2 * du1 - dv1 * du2;
        // Triangles whose uv corners are collinear or coincide give no direction and add nothing
        // to any sum.
        if (det == 0) continue;
        float r = 1 / det;
        Vec3 t = (e1 * dv2 - e2 * dv1) * r, b = (e2 * du1 - e1 * du2) * r;
        uint8_t flag = det > 0 ? 1 : 2;
        for (uint16_t k : {i0, i1, i2}) {
            t_sum[k] = t_sum[k] + t;
            b_sum[k] = b_sum[k] + b;
            flags[k] |= flag;
        }
    }
    tangents.resize(n);
    binormals.resize(n);
    for (size_t k = 0; k < n; ++k) {
        if (flags[k] == 3) {
            // The warning reports the world position so the vertex can be found in the assembled
            // scene.
            Vec3 w = placement.world_position + rotate(placement.world_rotation, p[k]);
            log_warning(format("Vertex at position (%1, %2, %3) is shared by adjacent polygons with different tangent "
                               "space handedness. Normal map lighting will be wrong. Duplicate texture coordinate of "
                               "the vertex for each of the polygons to fix it for now.",
                               w.x, w.y, w.z));
        }
        Vec3 nrm = primitive.normals[k];
        // Removes the normal's component from the summed tangent (one Gram-Schmidt step), then
        // takes normal × tangent as the binormal, flipped when it points against the summed
        // binormal so the uv handedness is kept.
        Vec3 t = normalized(t_sum[k] - nrm * dot(nrm, t_sum[k]));
        Vec3 c = cross(nrm, t);
        tangents[k] = t;
        binormals[k] = dot(c, b_sum[k]) < 0 ? c * -1.0f : c;
    }
}

// Chooses which vertex streams the part gets and writes them interleaved in this order: position,
// normal, tangent frame, texture coordinate.
void build_part(const ColladaPrimitive& primitive, const Placement& placement, bool generate, MeshPartData& part) {
    const bool normals = !primitive.normals.empty(), texcoords = !primitive.texcoords.empty();
    const bool file_tangents = !primitive.tangents.empty(), file_binormals = !primitive.binormals.empty();
    std::vector<Vec3> tangents, binormals;
    bool have_frame = false;
    // With normals and texture coordinates present, the frame is computed whenever generation is
    // requested or the file carries tangents or binormals; the file's own vectors are copied only
    // in the other branch, which needs normals, tangents and binormals all present.
    if (normals && texcoords && (generate || file_tangents || file_binormals)) {
        generate_tangents(primitive, placement, tangents, binormals);
        have_frame = true;
    } else {
        if (generate)
            log_warning("Can't generate tangents and binormals because the mesh doesn't have normals and/or texture "
                        "coordinates.");
        if (file_tangents || file_binormals) {
            if (normals && file_tangents && file_binormals) {
                tangents = primitive.tangents;
                binormals = primitive.binormals;
                have_frame = true;
            } else {
                log_warning("Mesh: Tangents/binormals are available but normals/binormals/tangents are not. "
                            "Tangents/binormals will be ignored.");
            }
        }
    }
    part.format = VertexFormat();
    part.format.add_stream(kSemanticPosition, kStreamFloat3);
    if (normals) part.format.add_stream(kSemanticNormal, kStreamFloat3);
    // The tangent frame takes one four-float stream: the tangent in xyz and the handedness sign in
    // w.
    if (have_frame) part.format.add_stream(4, kStreamFloat4);
    if (texcoords) part.format.add_stream(kSemanticTexCoord0, kStreamFloat2);
    part.vertex_count = primitive.vertex_count;
    // Zero-filled, stride bytes per vertex.
    part.vertices.assign(size_t(part.format.stride) * size_t(part.vertex_count), 0);
    for (int v = 0; v < part.vertex_count; ++v) {
        uint8_t* out = part.vertices.data() + size_t(v) * size_t(part.format.stride);
        int s = 0;
        // Each call writes the next stream of the format, so the put calls must run in the same
        // order as the add_stream calls above.
        auto put = [&](float a, float b, float c, float d) {
            const float value[4] = {a, b, c, d};
            write_vertex_stream(out, part.format.streams[s++], value);
        };
        const Vec3& pos = primitive.positions[size_t(v)];
        put(pos.x, pos.y, pos.z, 1);
        if (normals) {
            const Vec3& n = primitive.normals[size_t(v)];
            put(n.x, n.y, n.z, 0);
        }
        if (have_frame) {
            const Vec3& t = tangents[size_t(v)];
            const Vec3& b = binormals[size_t(v)];
            // w is -1 when the binormal points against normal × tangent and 1 otherwise; for
            // generated frames that is exactly when the binormal was flipped.
            float w = dot(cross(primitive.normals[size_t(v)], t), b) < 0 ? -1.0f : 1.0f;
            put(t.x, t.y, t.z, w);
        }
        if (texcoords) {
            const Vec2& uv = primitive.texcoords[size_t(v)];
            // The v coordinate is flipped, so 0.25 becomes 0.75.
            put(uv.x, 1.0f - uv.y, 0, 0);
        }
    }
    // Indices are copied unchanged because they already address the assembled vertices.
    part.indices = primitive.indices;
}

}  // namespace

// Normalizing each column of the upper-left 3x3 strips scale before conversion. The branch is
// chosen by the trace or the largest diagonal element so that s stays well away from zero.
// Example: the identity has trace 3, so s = 4 and the result is (0, 0, 0, 1).
Quat matrix_rotation(const float m[16]) {
    float c[3][3];
    for (int col = 0; col < 3; ++col) {
        Vec3 v = safe_normalize(Vec3{m[col * 4], m[col * 4 + 1], m[col * 4 + 2]});
        c[col][0] = v.x, c[col][1] = v.y, c[col][2] = v.z;
    }
    // r(row, col) reads the normalized columns stored as c[col], keeping the formulas in
    // row-column form.
    auto r = [&](int row, int col) { return c[col][row]; };
    float trace = r(0, 0) + r(1, 1) + r(2, 2);
    Quat q;
    if (trace > 0) {
        float s = std::sqrt(trace + 1.0f) * 2;
        q = {(r(2, 1) - r(1, 2)) / s, (r(0, 2) - r(2, 0)) / s, (r(1, 0) - r(0, 1)) / s, 0.25f * s};
    } else if (r(0, 0) > r(1, 1) && r(0, 0) > r(2, 2)) {
        float s = std::sqrt(1.0f + r(0, 0) - r(1, 1) - r(2, 2)) * 2;
        q = {0.25f * s, (r(0, 1) + r(1, 0)) / s, (r(0, 2) + r(2, 0)) / s, (r(2, 1) - r(1, 2)) / s};
    } else if (r(1, 1) > r(2, 2)) {
        float s = std::sqrt(1.0f + r(1, 1) - r(0, 0) - r(2, 2)) * 2;
        q = {(r(0, 1) + r(1, 0)) / s, 0.25f * s, (r(1, 2) + r(2, 1)) / s, (r(0, 2) - r(2, 0)) / s};
    } else {
        float s = std::sqrt(1.0f + r(2, 2) - r(0, 0) - r(1, 1)) * 2;
        q = {(r(0, 2) + r(2, 0)) / s, (r(1, 2) + r(2, 1)) / s, 0.25f * s, (r(1, 0) - r(0, 1)) / s};
    }
    // Any non-finite component, as from degenerate columns, yields the default quaternion, the
    // same value fold_transforms starts from.
    if (!(std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w))) return Quat{};
    return q;
}

void fold_transforms(const std::vector<ColladaTransform>& transforms, Vec3& position, Quat& rotation, bool* unsupported) {
    // Both outputs are reset first, so the result depends only on this list; elements apply in
    // document order.
    position = Vec3{};
    rotation = Quat{};
    for (const ColladaTransform& t : transforms) {
        switch (t.kind) {
            // A translation is expressed in the frame rotated by all earlier rotations of the
            // list.
            case kTransformTranslate: position = position + rotate(rotation, Vec3{t.v[0], t.v[1], t.v[2]}); break;
            case kTransformRotate: rotation = rotation * t.rotation; break;
            case kTransformMatrix:
                // As a translate by the translation column followed by a rotate.
                position = position + rotate(rotation, Vec3{t.v[12], t.v[13], t.v[14]});
                rotation = rotation * matrix_rotation(t.v);
                break;
            default:
                // Scale and every other kind land here and change nothing but the flag.
                if (unsupported) *unsupported = true;
                break;
        }
    }
}

// Placements are appended to the given vector, while parts is resized to one entry per primitive
// record.
bool build_mesh(const ColladaDocument& document, bool generate, std::vector<Placement>& placements,
                std::vector<MeshPartData>& parts) {
    const ColladaVisualScene* scene = document.scene();
    if (!scene) {
        log_error("No visual scene found in COLLADA file.");
        return false;
    }
    std::vector<GeometryInstanceRecord> instances;
    flatten(scene->nodes, -1, document, placements, instances);
    // Parents always precede their children (see flatten), so a parent's world transform is final
    // before any child reads it.
    for (Placement& p : placements) {
        if (p.parent < 0) {
            p.world_position = p.local_position;
            p.world_rotation = p.local_rotation;
        } else {
            const Placement& parent = placements[size_t(p.parent)];
            p.world_position = parent.world_position + rotate(parent.world_rotation, p.local_position);
            p.world_rotation = parent.world_rotation * p.local_rotation;
        }
    }
    // The limit is checked after the whole tree is flattened, so no parts are built for an
    // oversized scene; indices up to 126 fit in a byte below the 0xFF root marker that
    // MeshResource::load writes.
    if (placements.size() > size_t(kMaxMeshPlacements)) {
        log_error(format("Too many mesh part placements, only %1 allowed at maximum.", int64_t(kMaxMeshPlacements)));
        return false;
    }
    parts.resize(instances.size());
    for (size_t i = 0; i < instances.size(); ++i) {
        build_part(*instances[i].primitive, placements[size_t(instances[i].placement)], generate, parts[i]);
        parts[i].placement = instances[i].placement;
        parts[i].material_name = instances[i].material_name;
    }
    return true;
}

bool MeshResource::load() {
    // The definition's file wins when present and non-empty; otherwise the resource name is used
    // as the file name.
    const char* file = definition_string(definition, "file");
    String file_name(file && *file ? file : text_of(name));
    ColladaDocument document;
    std::vector<MeshPartData> data;
    // Animations are not read; tangent generation defaults to on.
    bool ok = document.load(file_name, false) &&
              build_mesh(document, definition_bool(definition, "generate_tangents", true), placements, data);
    // Each part's data goes into static vertex and index buffers; the first creation failure stops
    // the loop.
    for (size_t i = 0; ok && i < data.size(); ++i) {
        Part part;
        part.vertex_buffer = Ref<VertexBuffer>(new VertexBuffer(*g_render));
        part.index_buffer = Ref<IndexBuffer>(new IndexBuffer(*g_render));
        if (!part.vertex_buffer->create(data[i].format, data[i].vertex_count, kUsageStatic) ||
            !part.index_buffer->create(int(data[i].indices.size()), kUsageStatic)) {
            log_error("Can't create the buffers of a mesh part.");
            ok = false;
            break;
        }
        part.vertex_buffer->update(data[i].vertices.data(), data[i].vertex_count);
        part.index_buffer->update(data[i].indices.data());
        part.placement = data[i].placement;
        part.material_name = data[i].material_name;
        parts.push_back(std::move(part));
    }
    // On any failure the parts already made and the placements are dropped, so a failed load
    // leaves both empty.
    if (!ok) {
        placements.clear();
        parts.clear();
        log_error(format("Unable to load mesh resource '%1'.", text_of(name)));
        return false;
    }
    // name_order lists placement indices sorted by name id, and the stable sort keeps tree order
    // among equal ids. Example: name ids 5, -1, 3 give name_order 1, 2, 0.
    std::vector<std::pair<int32_t, int>> order;
    for (size_t i = 0; i < placements.size(); ++i) order.push_back({placements[i].name_id, int(i)});
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& o : order) name_order.append(uint8_t(o.second));
    // parents holds each placement's parent index as a byte, with 0xFF for a root.
    for (const Placement& p : placements) parents.append(uint8_t(p.parent < 0 ? 0xFF : p.parent));
    return true;
}

bool ModelResource::load() {
    const char* model_name = text_of(name);
    // Every failure path logs, clears the draw items, materials and mesh reference, and returns
    // false.
    auto fail = [&]() {
        log_error(format("Unable to load model '%1'.", model_name));
        draw_items.clear();
        materials.clear();
        mesh.reset();
        return false;
    };
    const char* mesh_name = definition_string(definition, "mesh");
    if (!mesh_name) {
        log_error("No mesh specified for model.");
        return fail();
    }
    log_message(format("Loading mesh '%1'.", mesh_name));
    Ref<ResourceObject> m = get_resource(resource_types::mesh, mesh_name);
    if (!m) return fail();
    // The fetched resource is cast to a MeshResource; one empty material slot is then made for
    // each part.
    mesh = Ref<MeshResource>(static_cast<MeshResource*>(m.get()));
    materials.assign(mesh->parts.size(), Ref<Material>());

    auto get_material = [](const char* material_name) {
        Ref<ResourceObject> r = get_resource(resource_types::material, material_name);
        return Ref<Material>(static_cast<Material*>(r.get()));
    };
    ScriptValue material = definition_value(definition, "material");
    // A string names one material for all parts; a failed lookup leaves the slots empty, which the
    // completeness check below reports.
    if (material.is_string()) {
        Ref<Material> found = get_material(material.string());
        if (found)
            for (auto& slot : materials) slot = found;
    } else if (material.type() == OT_TABLE) {
        HSQUIRRELVM v = g_vm;
        SQInteger top = sq_gettop(v);
        // Pushes the table and a null iterator; each sq_next pushes key and value, which are
        // popped at once so the table stays at -2. sq_settop afterwards restores the stack on both
        // normal and early exit.
        material.push(v);
        sq_pushnull(v);
        bool ok = true;
        while (ok && SQ_SUCCEEDED(sq_next(v, -2))) {
            ScriptValue key = ScriptValue::from_stack(v, -2), value = ScriptValue::from_stack(v, -1);
            sq_pop(v, 2);
            const char* key_text = key.is_string() ? key.string() : "";
            if (!value.is_string() || !*value.string()) {
                log_error(format("Material mapping '%1' invalid.", key_text));
                ok = false;
                break;
            }
            Ref<Material> found = get_material(value.string());
            if (!found) {
                ok = false;
                break;
            }
            bool used = false;
            for (size_t i = 0; i < mesh->parts.size(); ++i)
                if (mesh->parts[i].material_name == key_text) {
                    materials[i] = found;
                    used = true;
                }
            // A key matching no part is only warned about and does not fail the load.
            if (!used) log_warning(format("Material '%1' not used in any mesh part.", key_text));
        }
        sq_settop(v, top);
        if (!ok) return fail();
    } else {
        log_error("The def's material must be either string or table.");
        return fail();
    }
    // Every part must end up with a material, whichever form the definition took.
    for (const auto& slot : materials)
        if (!slot) {
            log_error("Not all mesh parts have materials assigned.");
            return fail();
        }
    // One draw item per part and per pass of its material; pass points into the material's pass
    // list, which the materials vector keeps alive.
    for (size_t i = 0; i < mesh->parts.size(); ++i) {
        const MeshResource::Part& part = mesh->parts[i];
        for (const MaterialPass& pass : materials[i]->passes) {
            DrawItem item;
            item.placement = part.placement;
            item.pass = &pass;
            item.geometry = Ref<VertexGeometry>(new VertexGeometry(*g_render));
            VertexBuffer* buffers[1] = {part.vertex_buffer.get()};
            item.geometry->set(pass.shader->device_program(), buffers, 1, part.index_buffer.get());
            item.vertex_count = part.vertex_buffer->count();
            item.index_count = part.index_buffer->count();
            item.indices = part.index_buffer.get();
            draw_items.push_back(std::move(item));
        }
    }
    return true;
}

}  // namespace me
