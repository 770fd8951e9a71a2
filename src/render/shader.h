// Shaders: a GLSL program (custom shaders, described by g_shader_defs) or the fixed-function
// pipeline (fixed shaders made in code), with what the program consumes: vertex attributes
// matched against vertex-buffer streams by semantic, samplers and uniforms tied to a
// material property name or supplied by the engine ("internal").
#pragma once

#include <cstdint>

#include "core/array.h"
#include "core/string.h"
#include "render/render_device.h"
#include "resources/resource_object.h"

namespace me {

// Attribute semantics; 0-3 are the fixed streams.
enum : int { kAttributePosition = 0, kAttributeNormal = 1, kAttributeColor = 2, kAttributeTexCoord = 3, kAttributeTangent = 4 };

// Uniform codes: the type in the high 16 bits, the interned id of the name in the low 16 bits.
enum : uint32_t {
    kUniformTexture = 0x10000,
    kUniformCubeMap = 0x20000,
    kUniformFloat = 0x40000,
    kUniformVector3 = 0x80000,
    kUniformVector4 = 0x100000,
    kUniformVector4Array = 0x200000,
    kUniformTypeMask = 0xFFFF0000u,
};
// The type bits of a type name ("texture", "float" ...); 0 for an unknown name.
uint32_t uniform_type_bits(const char* name);
inline bool is_sampler_type(uint32_t bits) { return bits == kUniformTexture || bits == kUniformCubeMap; }

struct ShaderAttributeRecord {
    int name_id = -1;
    int semantic = 0;
    int components = 0;
    String name;  // the GLSL name
};

struct ShaderUniformRecord {
    int property = -1;  // interned id of the property name
    uint32_t code = 0;
    bool internal = false;
    int location = -1;
};

class Shader : public ResourceObject {
    ME_DECLARE_CLASS()
public:
    static constexpr int kMaxAttributes = 4, kMaxSamplers = 5, kMaxUniforms = 8;
    enum : int { kFixed = 1, kCustom = 2 };

    ~Shader() override;
    bool load() override;

    // A fixed shader of the given attributes (name, semantic, components) with one texture
    // sampler for the property "color"; validated at once (a failure marks it failed).
    struct FixedAttribute {
        const char* name;
        int semantic;
        int components;
    };
    static Ref<Shader> make_fixed(const char* owner, const FixedAttribute* attributes, int count);

    // Checks the attribute list; sets the loaded or failed state.
    bool validate();

    int kind = 0;
    Array<ShaderAttributeRecord> attributes;
    Array<ShaderUniformRecord> samplers;
    Array<ShaderUniformRecord> uniforms;
    uint32_t program = 0;
    // What the render device needs to bind geometry and use the program.
    ShaderProgram device_program() const;

private:
    bool load_attributes();
    bool load_program();
    bool load_uniforms();
    uint32_t compile(bool vertex, const Array<String>& pieces);
};

// The fixed shaders of the quad batch and of the 3D default (fixed-function drawing of meshes),
// made when the render device starts.
extern Ref<Shader> g_quad_batch_shader;
extern Ref<Shader> g_fixed_3d_shader;
void make_fixed_shaders();

}  // namespace me
