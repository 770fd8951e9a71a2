// The COLLADA 1.4 subset the engine reads: geometries (triangles and polygons made of
// triangles, de-indexed into engine vertices with 16-bit indices), the chosen visual scene's
// node tree with transforms and material bindings, and on request the animation library.
// Coordinates are converted to the engine's axes (+X right, +Y forward, +Z up) by the
// document's up axis. Pure code: text in, plain structures out, every problem logged.
#pragma once

#include <cstdint>
#include <vector>

#include "core/string.h"
#include "math/vector.h"

class TiXmlElement;

namespace me {

enum ColladaUpAxis : int { kColladaXUp = 0, kColladaYUp = 1, kColladaZUp = 2 };

// Converts a document vector to the engine's axes.
Vec3 collada_axis_change(int up_axis, Vec3 v);

struct ColladaSource {
    String id;
    std::vector<float> values;
    std::vector<String> names;  // a Name_array source
    bool is_names = false;
    int count = 0;
    int stride = 1;
};

enum ColladaSemantic : int { kColladaNone = 0, kColladaPosition = 1, kColladaNormal = 2, kColladaTangent = 3,
                             kColladaBinormal = 4, kColladaTexCoord = 5 };

struct ColladaInput {
    String semantic;
    String source;  // without the leading '#'
    int offset = 0;
    int set = 0;
    int code = kColladaNone;
    int components = 0;
};

struct ColladaPrimitive {
    String material_symbol;
    int count = 0;  // triangles
    int indices_per_corner = 0;
    std::vector<ColladaInput> inputs;
    std::vector<int32_t> p;
    // Engine vertices after assembly.
    int vertex_count = 0;
    std::vector<uint16_t> indices;
    std::vector<Vec3> positions, normals, tangents, binormals;
    std::vector<Vec2> texcoords;
};

struct ColladaGeometry {
    String id;
    bool convex = false;
    std::vector<ColladaSource> sources;
    String vertices_id;
    String position_source;
    std::vector<ColladaPrimitive> primitives;
};

enum ColladaTransformKind : int { kTransformTranslate = 1, kTransformRotate = 2, kTransformScale = 4,
                                  kTransformMatrix = 8, kTransformOther = 16 };

struct ColladaTransform {
    int kind = kTransformTranslate;
    String sid;
    // translate/scale: v[0..2]; rotate: axis v[0..2] and angle v[3] in turns; matrix: 16
    // values column-major, in engine axes.
    float v[16] = {};
    Quat rotation;  // rotate: (axis · sin(h), cos(h)), h = half the angle
    // Rebuilds `rotation` of a rotate element from its axis and angle.
    void update_rotation();
};

struct ColladaGeometryInstance {
    int geometry = -1;
    std::vector<String> bound_materials;  // per primitive of the geometry; empty when none
};

struct ColladaNode {
    String id, name;
    std::vector<ColladaTransform> transforms;
    std::vector<ColladaGeometryInstance> instances;
    std::vector<ColladaNode> children;
};

struct ColladaVisualScene {
    String id;
    std::vector<ColladaNode> nodes;
};

struct ColladaSamplerInput {
    String semantic;
    String source;  // without '#'
};

struct ColladaSampler {
    String id;
    std::vector<ColladaSamplerInput> inputs;
};

struct ColladaChannel {
    String sampler;  // without '#'
    String target;
    String node_id, sid, member;
};

struct ColladaAnimation {
    String id;
    std::vector<ColladaSource> sources;
    std::vector<ColladaSampler> samplers;
    std::vector<ColladaChannel> channels;
    std::vector<ColladaAnimation> children;
    const ColladaSource* find_source(const String& id) const;
    const ColladaSampler* find_sampler(const String& id) const;
};

class ColladaDocument {
public:
    // Reads the file from the data directory.
    bool load(const String& file, bool animations);
    // Reads a document from memory (`size` bytes, not necessarily terminated).
    bool parse(const char* text, size_t size, bool animations);

    int up_axis = kColladaYUp;
    std::vector<ColladaGeometry> geometries;
    std::vector<ColladaVisualScene> visual_scenes;
    int visual_scene = -1;
    std::vector<ColladaAnimation> animations;

    const ColladaVisualScene* scene() const { return visual_scene >= 0 ? &visual_scenes[size_t(visual_scene)] : nullptr; }
    // The node with this id anywhere in the chosen visual scene, or null.
    const ColladaNode* find_node(const String& id) const;

private:
    bool read_geometries(const TiXmlElement* root);
    bool read_geometry(const TiXmlElement* element, ColladaGeometry& geometry);
    bool read_primitive(const TiXmlElement* element, bool polygons, ColladaPrimitive& primitive);
    bool assemble(const ColladaGeometry& geometry, ColladaPrimitive& primitive);
    bool read_visual_scenes(const TiXmlElement* root);
    bool read_node(const TiXmlElement* root, const TiXmlElement* element, ColladaNode& node);
    bool read_animations(const TiXmlElement* root);
    bool read_animation(const TiXmlElement* element, ColladaAnimation& animation, int depth);
    bool read_scene(const TiXmlElement* root);
};

}  // namespace me
