/*
 * Builds materials from script definitions and makes their passes current at draw time. Loading
 * resolves each pass's shader, either named or the fixed 3D default. It then turns blend, cull and
 * depth_write into a shared render state, reads the material's properties and then the pass's, and
 * checks every shader record against them. At draw time, apply sets the state and program, binds
 * one texture per sampler, and uploads uniforms either from the pass's values or from
 * EngineParameters. The ids used here come from g_names, so the names passed to apply must come
 * from EngineParameterNames::intern.
 */
#include "render/material.h"

#include <cstring>

#include "core/format.h"
#include "core/log.h"
#include "resources/resource_type.h"
#include "script/script_host.h"

namespace me {

// Registers Material under its class and resource names, with ResourceObject as its parent and a
// factory that creates empty materials.
ClassInfo Material::class_info(
    "Material", "Material", &ResourceObject::class_info, []() -> ResourceObject* { return new Material(); },
    &resource_types::material);

namespace {

// Non-string values read as the empty string, so names and messages never receive a null pointer.
const char* text_of(const ScriptValue& v) { return v.is_string() ? v.string() : ""; }

String property_name(int id) {
    ScriptValue n = g_names->name_object(id);
    return String(text_of(n));
}

// Calls f(key, value) for every slot of a table.
template <typename F>
void for_each_slot(const ScriptValue& table, F f) {
    HSQUIRRELVM v = g_vm;
    SQInteger top = sq_gettop(v);
    table.push(v);
    sq_pushnull(v);
    // sq_next expects the table at -2 and the iterator on top, and pushes a key and a value. Both
    // are copied and popped before f runs, so f must leave the stack as it found it for the next
    // step to find the table.
    while (SQ_SUCCEEDED(sq_next(v, -2))) {
        ScriptValue key = ScriptValue::from_stack(v, -2), value = ScriptValue::from_stack(v, -1);
        sq_pop(v, 2);
        f(key, value);
    }
    // Restores the height read at entry, which drops the table and the iterator after the last
    // slot.
    sq_settop(v, top);
}

// A property value from its script value; false when its form is none of the known ones.
bool read_value(const ScriptValue& value, MaterialValue& out) {
    float f;
    // Forms are tried in order: string, number, array of 3 or 4 numbers, array of 4-number arrays.
    // A string is always accepted and typed texture even when no texture is found; it becomes
    // cubemap only for a loaded cube map texture.
    if (value.is_string()) {
        out.texture = get_texture(value.string());
        out.type = out.texture && out.texture->is_cube_map() ? kUniformCubeMap : kUniformTexture;
        return true;
    }
    if (value_number(value, f)) {
        out.type = kUniformFloat;
        out.floats.assign(1, f);
        return true;
    }
    SQInteger n = array_size(value);
    if (n == 3 || n == 4) {
        bool numbers = true;
        for (SQInteger i = 0; i < n && numbers; ++i) {
            numbers = value_number(array_element(value, i), f);
            out.floats.push_back(f);
        }
        if (numbers) {
            out.type = n == 3 ? kUniformVector3 : kUniformVector4;
            return true;
        }
        // A 3- or 4-element array holding a non-number is retried as a vector array. For example,
        // four 4-number arrays fail here on the first element and then give 16 floats below.
        out.floats.clear();
    }
    if (n >= 1) {
        for (SQInteger i = 0; i < n; ++i) {
            ScriptValue e = array_element(value, i);
            // Every element must hold exactly 4 numbers; for example, [[1,2,3,4],[5,6,7,8]] gives
            // 8 floats.
            if (array_size(e) != 4) return false;
            for (SQInteger k = 0; k < 4; ++k) {
                if (!value_number(array_element(e, k), f)) return false;
                out.floats.push_back(f);
            }
        }
        out.type = kUniformVector4Array;
        return true;
    }
    return false;
}

// Adds the table's properties to values, and an absent table adds none. A name already present is
// replaced, so a later call overrides an earlier one. After the first error the remaining slots
// are skipped and false is returned.
bool read_properties(const ScriptValue& table, std::vector<MaterialValue>& values, const char* material) {
    if (table.is_null()) return true;
    if (table.type() != OT_TABLE) {
        log_error(format("Material '%1': properties must be a table.", material));
        return false;
    }
    bool ok = true;
    for_each_slot(table, [&](const ScriptValue& key, const ScriptValue& value) {
        if (!ok) return;
        if (!key.is_string()) {
            log_error(format("Material '%1': property names must be strings.", material));
            ok = false;
            return;
        }
        MaterialValue m;
        m.property = g_names->intern(key.string());
        if (!read_value(value, m)) {
            log_error(format("Material '%1': property '%2' has a value of unknown form.", material, key.string()));
            ok = false;
            return;
        }
        for (auto& existing : values)
            if (existing.property == m.property) {
                existing = m;
                return;
            }
        values.push_back(m);
    });
    return ok;
}

// Returns -1 for an unknown name, which the caller logs.
int blend_mode_of(const char* name) {
    static const struct {
        const char* name;
        int mode;
    } modes[] = {{"opaque", kBlendOpaque},          {"alpha", kBlendAlpha},       {"additive", kBlendAdditive},
                 {"premultiplied", kBlendPremultiplied}, {"multiply", kBlendMultiply}};
    for (const auto& m : modes)
        if (!std::strcmp(name, m.name)) return m.mode;
    return -1;
}

// The device takes clockwise triangles as front faces, because 2D views flip y. A 3D
// projection does not flip, so the faces a model shows (counter-clockwise in COLLADA) reach
// the GL clockwise-back: culling the model's back faces is culling the GL's "front" ones.
int cull_of(const char* name) {
    if (!std::strcmp(name, "back")) return kCullFront;
    if (!std::strcmp(name, "front")) return kCullBack;
    if (!std::strcmp(name, "none")) return kCullNone;
    return -1;
}

// Gives type names for messages, spelled like the definition forms; any other bits print as the
// array form.
const char* type_name(uint32_t bits) {
    switch (bits) {
        case kUniformTexture: return "texture";
        case kUniformCubeMap: return "cubemap";
        case kUniformFloat: return "float";
        case kUniformVector3: return "vector3f";
        case kUniformVector4: return "vector4f";
        default: return "vector4f[]";
    }
}

}  // namespace

// Must run before the names reach MaterialPass::apply, which compares record ids against these
// fields.
void EngineParameterNames::intern() {
    world_view_projection = g_names->intern("world_view_projection");
    world = g_names->intern("world");
    camera_position = g_names->intern("camera_position");
    light_direction = g_names->intern("light_direction");
    light_color = g_names->intern("light_color");
    ambient_color = g_names->intern("ambient_color");
}

// Linear search returning the first match; read_properties keeps ids unique within a pass.
const MaterialValue* MaterialPass::find(int property) const {
    for (const auto& v : values)
        if (v.property == property) return &v;
    return nullptr;
}

// Fills one pass from def, and for shader, blend, cull and depth_write falls back to the
// material's own definition when def lacks the key. On the first problem it logs and returns
// false, and the pass may then be partly filled.
bool Material::load_pass(const ScriptValue& def, MaterialPass& pass) {
    const char* material = text_of(name);
    const char* shader_name = definition_string(def, "shader");
    if (!shader_name) shader_name = definition_string(definition, "shader");
    if (shader_name) {
        Ref<ResourceObject> r = get_resource(resource_types::shader, shader_name);
        if (!r) {
            log_error(format("Material '%1': can't load its shader '%2'.", material, shader_name));
            return false;
        }
        pass.shader = Ref<Shader>(static_cast<Shader*>(r.get()));
    } else {
        pass.shader = g_fixed_3d_shader;
        if (!pass.shader || pass.shader->load_state != kLoaded) {
            log_error(format("Material '%1': the fixed 3D shader is not available.", material));
            return false;
        }
    }

    const char* blend = definition_string(def, "blend");
    if (!blend) blend = definition_string(definition, "blend");
    const char* cull = definition_string(def, "cull");
    if (!cull) cull = definition_string(definition, "cull");
    // Defaults are "opaque" and "back". When both values are invalid, the blend is the one
    // reported.
    int mode = blend_mode_of(blend ? blend : "opaque"), cull_mode = cull_of(cull ? cull : "back");
    if (mode < 0 || cull_mode < 0) {
        log_error(format("Material '%1': invalid %2 '%3'.", material, mode < 0 ? "blend" : "cull",
                         mode < 0 ? blend : cull));
        return false;
    }
    bool depth_write = definition_bool(def, "depth_write", definition_bool(definition, "depth_write", true));
    // The depth test is always less-than; only depth writing can be configured.
    pass.state = g_render->get_render_state(kDepthLess | (depth_write ? kDepthWrite : 0), cull_mode, mode);

    // The material's properties are read first and the pass's on top, so if the material sets
    // color to one texture and the pass to another, the pass's texture wins. When the pass is the
    // material's own definition, the second read is skipped.
    if (!read_properties(definition_value(definition, "properties"), pass.values, material)) return false;
    if (!def.same(definition) && !read_properties(definition_value(def, "properties"), pass.values, material))
        return false;

    // Every record fed from the material must find a value of its type; internal ones must
    // name a parameter the engine supplies.
    EngineParameterNames engine;
    engine.intern();
    const int supplied[] = {engine.world_view_projection, engine.world,       engine.camera_position,
                            engine.light_direction,       engine.light_color, engine.ambient_color};
    const char* shader_text = text_of(pass.shader->name);
    for (const Array<ShaderUniformRecord>* list : {&pass.shader->samplers, &pass.shader->uniforms}) {
        for (const ShaderUniformRecord& u : *list) {
            String property = property_name(u.property);
            // apply fills internal records from EngineParameters. An unknown name only causes a
            // warning, because apply then skips that record.
            if (u.internal) {
                bool known = false;
                for (int id : supplied) known = known || id == u.property;
                if (!known)
                    log_warning(format("Material '%1': shader '%2' asks for engine parameter '%3', which the "
                                       "engine doesn't supply.",
                                       material, shader_text, property));
                continue;
            }
            // The masked type must equal the value's type exactly, so a float property cannot feed
            // a vector3f uniform.
            uint32_t type = u.code & kUniformTypeMask;
            const MaterialValue* value = pass.find(u.property);
            if (!value) {
                // A sampler with no value gets the "_white_" texture added for the fixed shader
                // instead of failing the load.
                if (is_sampler_type(type) && pass.shader->kind == Shader::kFixed) {
                    // The fixed shader draws untextured meshes white.
                    MaterialValue white;
                    white.property = u.property;
                    white.type = kUniformTexture;
                    white.texture = get_texture("_white_");
                    pass.values.push_back(white);
                    continue;
                }
                log_error(format("Material '%1': shader '%2' reads property '%3', which the material doesn't set.",
                                 material, shader_text, property));
                return false;
            }
            if (value->type != type) {
                log_error(format("Material '%1': property '%2' must be of type %3 for shader '%4'.", material,
                                 property, type_name(type), shader_text));
                return false;
            }
        }
    }
    return true;
}

// Without "passes", the material's own keys make a single pass; otherwise each array element must
// be a table and loads into a new pass in order. On any failure passes is emptied, so a material
// ends with either all its passes or none.
bool Material::load() {
    ScriptValue list = definition_value(definition, "passes");
    bool ok = true;
    if (list.is_null()) {
        passes.resize(1);
        ok = load_pass(definition, passes[0]);
    } else {
        SQInteger n = array_size(list);
        if (n < 1) {
            log_error(format("Material '%1': passes must be an array of at least one table.", text_of(name)));
            ok = false;
        }
        for (SQInteger i = 0; ok && i < n; ++i) {
            ScriptValue entry = array_element(list, i);
            if (entry.type() != OT_TABLE) {
                log_error(format("Material '%1': pass %2 must be a table.", text_of(name), int64_t(i)));
                ok = false;
                break;
            }
            passes.emplace_back();
            ok = load_pass(entry, passes.back());
        }
    }
    if (!ok) {
        passes.clear();
        log_error(format("Unable to load material '%1'.", text_of(name)));
    }
    return ok;
}

// Sets render state, then program, then one texture unit per sampler in list order, then uniforms,
// which need the program to be current. Samplers without a value, internal ones included, get
// texture name 0.
void MaterialPass::apply(const EngineParameters& p, const EngineParameterNames& names) const {
    g_render->apply_render_state(state);
    ShaderProgram program = shader->device_program();
    g_render->use_shader(&program);
    for (int unit = 0; unit < shader->samplers.count(); ++unit) {
        const ShaderUniformRecord& s = shader->samplers[unit];
        const MaterialValue* v = s.internal ? nullptr : find(s.property);
        const Texture* t = v ? v->texture.get() : nullptr;
        g_render->bind_texture(unit, (s.code & kUniformTypeMask) == kUniformCubeMap, t ? t->gl_name : 0);
    }
    for (const ShaderUniformRecord& u : shader->uniforms) {
        uint32_t type = u.code & kUniformTypeMask;
        // For example, a vector4f[] value of 8 floats gives components 4 and count 2.
        int components = type == kUniformFloat ? 1 : type == kUniformVector3 ? 3 : 4;
        if (!u.internal) {
            if (const MaterialValue* v = find(u.property))
                g_render->uniform_floats(u.location, components, int(v->floats.size()) / components, v->floats.data());
            continue;
        }
        // For example, world into a vector4f[] uniform sends 16 floats as four vec4s, and
        // camera_position into a vector3f uniform sends 3 floats.
        const float* data = nullptr;
        int count = 1;
        if (u.property == names.world_view_projection) {
            data = p.world_view_projection, count = 4;
        } else if (u.property == names.world) {
            data = p.world, count = 4;
        } else if (u.property == names.camera_position) {
            data = &p.camera_position.x;
        } else if (u.property == names.light_direction) {
            data = &p.light_direction.x;
        } else if (u.property == names.light_color) {
            data = &p.light_color.x;
        } else if (u.property == names.ambient_color) {
            data = &p.ambient_color.x;
        }
        // A matrix goes to a "vector4f[]" uniform as its four columns; a vector to a
        // "vector3f" or "vector4f" one (the fourth component of a 3-vector is not sent).
        bool matrix = count == 4;
        // Skips names the engine does not supply and records whose type does not fit the value.
        if (!data || matrix != (type == kUniformVector4Array) || (!matrix && type != kUniformVector3)) continue;
        g_render->uniform_floats(u.location, components, count, data);
    }
}

}  // namespace me
