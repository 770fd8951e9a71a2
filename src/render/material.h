// Materials: what a model part is drawn with. A material has one or more passes; each pass
// names a shader (or none, for the fixed-function 3D default), a render state and the values
// of the shader's properties. At draw time a pass feeds the shader's samplers and uniforms:
// a record tied to a material property gets the pass's value of that name, an "internal"
// record gets the engine's parameter of that name (camera matrices, light).
//
// Definition keys (g_material_defs):
//   "shader"      string, name of a g_shader_defs entry; absent: the fixed 3D default, which
//                 draws position and texture coordinate with the texture of property "color"
//   "properties"  table: property name -> value; a string names a texture, a number is a
//                 float, an array of 3 or 4 numbers a vector, an array of arrays of 4 numbers
//                 a vector array
//   "blend"       "opaque" (default), "alpha", "additive", "premultiplied", "multiply"
//   "cull"        "back" (default), "front", "none"
//   "depth_write" bool, default true
//   "passes"      array of tables with the keys above, drawn in order; a pass's properties
//                 add to (and override) the material's own. Absent: one pass from the
//                 material's own keys.
#pragma once

#include <cstdint>
#include <vector>

#include "math/vector.h"
#include "render/shader.h"
#include "render/texture.h"

namespace me {

struct MaterialValue {
    int property = -1;    // interned id of the property name
    uint32_t type = 0;    // uniform type bits the value suits (texture, float, vector...)
    Ref<Texture> texture;
    std::vector<float> floats;  // 1, 3 or 4 per element
};

// The engine's own parameters, supplied to "internal" samplers and uniforms by name.
struct EngineParameters {
    float world_view_projection[16];  // object space to clip space, column-major
    float world[16];                  // object space to world space
    Vec3 camera_position;
    Vec3 light_direction{0, 0, 1};    // towards the light, world space
    Vec3 light_color{1, 1, 1};
    Vec3 ambient_color{0.2f, 0.2f, 0.2f};
};

// The names of the engine parameters ("world_view_projection", "world", "camera_position",
// "light_direction", "light_color", "ambient_color"), interned once.
struct EngineParameterNames {
    int world_view_projection = -1, world = -1, camera_position = -1, light_direction = -1, light_color = -1,
        ambient_color = -1;
    void intern();
};

struct MaterialPass {
    Ref<Shader> shader;
    const RenderState* state = nullptr;
    std::vector<MaterialValue> values;
    const MaterialValue* find(int property) const;
    // Makes the pass current: render state, program, textures and uniforms.
    void apply(const EngineParameters& parameters, const EngineParameterNames& names) const;
};

class Material : public ResourceObject {
    ME_DECLARE_CLASS()
public:
    bool load() override;
    std::vector<MaterialPass> passes;

private:
    bool load_pass(const ScriptValue& pass_definition, MaterialPass& pass);
};

}  // namespace me
