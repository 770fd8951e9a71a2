/*
 * Builds shader resources from script definitions and from built-in attribute lists. load reads
 * the attribute list, then compiles the vertex and pixel sources and links them. It binds each
 * attribute to the location equal to its index and reads the uniforms while the new program is in
 * use. Finally it validates the result, and any failure deletes the program. make_fixed builds
 * program-less shaders for the fixed pipeline, each with a single "color" sampler. device_program
 * turns either kind into the ShaderProgram that the render device binds geometry against.
 */
#include "render/shader.h"

#include <cstring>
#include <vector>

#include "core/files.h"
#include "core/format.h"
#include "core/log.h"
#include "resources/resource_type.h"
#include "script/script_host.h"

namespace me {

// Registers the class with a factory that makes an empty Shader; its fields are filled later by
// load or make_fixed.
ClassInfo Shader::class_info(
    "Shader", "Shader", &ResourceObject::class_info, []() -> ResourceObject* { return new Shader(); },
    &resource_types::shader);

namespace {

// A name that is not a string yields empty text, so error messages still format.
const char* name_text(const ScriptValue& name) { return name.is_string() ? name.string() : ""; }

// The string at `key` of a table, or the fallback.
String table_string(const ScriptValue& table, const char* key, const char* fallback = "") {
    // A missing key gives the fallback; load_uniforms uses this to default a uniform's property to
    // the uniform's own name.
    const char* s = definition_string(table, key);
    return String(s ? s : fallback);
}

int semantic_of(const char* name) {
    // The result is the index in this list, from position 0 to tangent 4; an unknown name gives
    // −1.
    static const char* const names[] = {"position", "normal", "color", "texcoord", "tangent"};
    for (int i = 0; i < 5; ++i)
        if (!std::strcmp(name, names[i])) return i;
    return -1;
}

int components_of(const char* type) {
    static const char* const names[] = {"vector1", "vector2", "vector3", "vector4"};
    // "vector3" gives 3; an unknown type gives 0, which load_attributes treats as an error.
    for (int i = 0; i < 4; ++i)
        if (!std::strcmp(type, names[i])) return i + 1;
    return 0;
}

// The file names of a "vertex_shader"/"pixel_shader" value: one string or an array of them.
bool source_files(const ScriptValue& value, std::vector<String>& files) {
    if (value.is_string()) {
        files.push_back(String(value.string()));
        return true;
    }
    // A value that is neither a string nor an array makes array_size negative, so it is reported
    // as unspecified. An empty array returns true with no files.
    SQInteger n = array_size(value);
    if (n < 0) return false;
    for (SQInteger i = 0; i < n; ++i) {
        ScriptValue e = array_element(value, i);
        // One non-string element fails the whole value; the caller drops the partly filled list.
        if (!e.is_string()) return false;
        files.push_back(String(e.string()));
    }
    return true;
}

}  // namespace

Ref<Shader> g_quad_batch_shader;
Ref<Shader> g_fixed_3d_shader;

void make_fixed_shaders() {
    // Each entry gives the name, semantic and component count. The batch reads 2D positions, the
    // 3D default reads 3D ones, and both have colour and texcoord at semantics 2 and 3.
    static const Shader::FixedAttribute batch[] = {{"gl_Vertex", 0, 2}, {"gl_Color", 2, 4}, {"gl_MultiTexCoord0", 3, 2}};
    static const Shader::FixedAttribute fixed_3d[] = {{"gl_Vertex", 0, 3}, {"gl_Color", 2, 4}, {"gl_MultiTexCoord0", 3, 2}};
    g_quad_batch_shader = Shader::make_fixed("quad batch", batch, 3);
    g_fixed_3d_shader = Shader::make_fixed("3D default", fixed_3d, 3);
}

uint32_t uniform_type_bits(const char* name) {
    static const struct {
        const char* name;
        uint32_t bits;
    } types[] = {{"texture", kUniformTexture},  {"cubemap", kUniformCubeMap},   {"float", kUniformFloat},
                 {"vector3f", kUniformVector3}, {"vector4f", kUniformVector4}, {"vector4f[]", kUniformVector4Array}};
    // Names must match exactly, including the "[]" of the array type; an unknown type gives 0,
    // which load_uniforms rejects.
    for (const auto& t : types)
        if (!std::strcmp(name, t.name)) return t.bits;
    return 0;
}

Shader::~Shader() {
    // The program is deleted only while a device exists; fixed shaders hold program 0 and skip
    // this.
    if (program && g_render) g_render->delete_object(program);
    program = 0;
}

ShaderProgram Shader::device_program() const {
    ShaderProgram p;
    p.program = program;
    p.generic = kind == kCustom;
    // At most VertexLayout::kSlots attributes are passed on, so a sixth attribute, for example,
    // never reaches the device.
    p.attribute_count = attributes.count() < VertexLayout::kSlots ? attributes.count() : VertexLayout::kSlots;
    // Only semantic and component count are copied; the generic flag then decides whether the
    // device fills generic slots in this order or fixed slots by semantic.
    for (int i = 0; i < p.attribute_count; ++i) p.attributes[i] = {attributes[i].semantic, attributes[i].components};
    return p;
}

Ref<Shader> Shader::make_fixed(const char* owner, const FixedAttribute* list, int count) {
    Ref<Shader> s(new Shader());
    // Without a script VM the name stays unset and the name ids below fall back to −1.
    if (g_vm) s->name = make_string(owner);
    s->kind = kFixed;
    for (int i = 0; i < count; ++i) {
        ShaderAttributeRecord a;
        a.name = String(list[i].name);
        a.name_id = g_names && g_vm ? g_names->intern(list[i].name) : -1;
        a.semantic = list[i].semantic;
        a.components = list[i].components;
        s->attributes.append(a);
    }
    ShaderUniformRecord color;
    // "color" has the fixed id 4 in the name table.
    int color_id = g_names && g_vm ? g_names->intern("color") : 4;
    color.property = color_id;
    // The code keeps the uniform type bits above the low 16 bits of the name id, the same packing
    // load_uniforms uses.
    color.code = kUniformTexture | uint32_t(color_id & 0xFFFF);
    s->samplers.append(color);
    // Validation also sets load_state, so a built-in shader counts as loaded or failed like a
    // loaded one.
    s->validate();
    return s;
}

bool Shader::validate() {
    const char* error = nullptr;
    // The checks run in order and only the first failure is reported.
    if (attributes.empty()) {
        error = "Shader must have at least one attribute.";
    } else if (attributes[0].semantic != kAttributePosition) {
        error = "First shader attribute must be position attribute.";
    } else if (attributes.count() > kMaxAttributes) {
        error = kind == kFixed ? "Fixed shader can't use more attributes than the number of available fixed streams."
                               : "Custom shader can't use more attributes than the number of available custom streams.";
    } else if (kind == kFixed) {
        bool seen[4] = {};
        for (const auto& a : attributes) {
            if (a.semantic > kAttributeTexCoord || a.semantic < 0) {
                error = "Fixed shader must use only attributes with fixed stream semantic.";
                break;
            }
            if (seen[a.semantic]) {
                error = "Fixed shader has two or more attributes with the same semantic.";
                break;
            }
            seen[a.semantic] = true;
        }
    }
    if (error) {
        log_error(error);
        // The shader is marked failed here, while the caller decides whether to release the
        // program.
        load_state = kFailed;
        return false;
    }
    load_state = kLoaded;
    return true;
}

bool Shader::load() {
    // The program is compiled only after the attributes load, because their order fixes the
    // attribute locations bound before linking.
    bool ok = load_attributes() && load_program();
    if (ok) {
        // The kind is set before validate so that the custom error message applies and the
        // fixed-semantic checks are skipped.
        kind = kCustom;
        ok = validate();
    }
    if (!ok) {
        // load_program may already have zeroed the program; this also clears one that linked but
        // failed validation.
        if (program) g_render->delete_object(program);
        program = 0;
        log_error(format("Unable to load shader '%1'.", name_text(name)));
    }
    return ok;
}

bool Shader::load_attributes() {
    ScriptValue list = definition_value(definition, "attributes");
    SQInteger n = array_size(list);
    // A negative size means the value is not an array.
    if (n < 0) {
        log_error("The def's attributes must be an array.");
        return false;
    }
    if (n < 1) {
        log_error("At least one shader attribute must be specified.");
        return false;
    }
    if (n > kMaxAttributes) {
        log_error("Too many shader attributes.");
        return false;
    }
    for (SQInteger i = 0; i < n; ++i) {
        ScriptValue entry = array_element(list, i);
        if (entry.type() != OT_TABLE) {
            log_error(format("Attribute %1 def is invalid, must be a table.", int64_t(i)));
            return false;
        }
        ShaderAttributeRecord a;
        a.name = table_string(entry, "name");
        String semantic = table_string(entry, "semantic"), type = table_string(entry, "type");
        a.semantic = semantic_of(semantic.c_str());
        if (a.semantic < 0) {
            log_error(format("Invalid shader attribute %1 semantic '%2'.", int64_t(i), semantic));
            // An unknown semantic is logged and treated as position; loading goes on unless a
            // later check fails.
            a.semantic = kAttributePosition;
        }
        a.components = components_of(type.c_str());
        if (!a.components) {
            log_error(format("Invalid shader attribute %1 type '%2'.", int64_t(i), type));
            return false;
        }
        // A first attribute other than position stops the load here, before validate would catch
        // it.
        if (i == 0 && a.semantic != kAttributePosition) {
            log_error("The first shader attribute must be position attribute.");
            return false;
        }
        // The interned id lets later lookups compare attributes by number instead of by name.
        a.name_id = g_names->intern(a.name.c_str());
        attributes.append(a);
    }
    return true;
}

uint32_t Shader::compile(bool vertex, const Array<String>& pieces) {
    uint32_t object = g_render->create_shader_object(vertex);
    if (!object) {
        log_error("Can't create GLSL shader object.");
        return 0;
    }
    // Each piece is passed as its own string, so several files are compiled together as one shader
    // in file order. The pointers stay valid while `pieces` lives.
    std::vector<const char*> texts;
    for (const String& p : pieces) texts.push_back(p.c_str());
    if (!g_render->compile_shader_object(object, texts.data(), int(texts.size()))) {
        log_error("Can't compile GLSL shader object:");
        // The driver's info log is printed after the failure line, and the object is deleted so
        // nothing leaks.
        log_message(g_render->object_info_log(object));
        g_render->delete_object(object);
        return 0;
    }
    return object;
}

bool Shader::load_program() {
    Array<String> sources[2];
    const char* keys[2] = {"vertex_shader", "pixel_shader"};
    const char* missing[2] = {"Vertex shader file not specified.", "Pixel shader file not specified."};
    for (int k = 0; k < 2; ++k) {
        std::vector<String> files;
        // The "not specified" message also covers a malformed value, such as an array holding a
        // non-string.
        if (!source_files(definition_value(definition, keys[k]), files)) {
            log_error(missing[k]);
            return false;
        }
        for (const String& f : files) {
            std::vector<uint8_t> bytes;
            // An unreadable file fails the load without a message of its own here.
            if (!read_whole_file(data_path(f), bytes)) return false;
            sources[k].append(String(reinterpret_cast<const char*>(bytes.data()), int32_t(bytes.size())));
        }
    }
    uint32_t vertex = compile(true, sources[0]);
    // If the vertex stage fails, the pixel stage is never compiled.
    if (!vertex) return false;
    uint32_t fragment = compile(false, sources[1]);
    if (!fragment) {
        g_render->delete_object(vertex);
        return false;
    }
    bool linked = false;
    program = g_render->create_program_object();
    if (!program) {
        log_error("Can't create GLSL program object.");
    } else {
        g_render->attach_object(program, fragment);
        g_render->attach_object(program, vertex);
        // Location i equals the attribute's index, which is the generic slot that build_layout
        // assigns to that attribute. Under GL's rules these bindings take effect only at the link
        // below.
        for (int i = 0; i < attributes.count(); ++i)
            g_render->bind_attribute_location(program, i, attributes[i].name.c_str());
        linked = g_render->link_program_object(program);
        if (!linked) {
            log_error("Can't link GLSL program:");
            log_message(g_render->object_info_log(program));
            g_render->delete_object(program);
            program = 0;
        } else {
            // The log is printed even on success so that driver warnings show.
            log_message(g_render->object_info_log(program));
        }
    }
    // The stage objects are deleted whether or not the link succeeded; only the program is kept.
    g_render->delete_object(vertex);
    g_render->delete_object(fragment);
    if (!linked) return false;

    uint32_t saved = g_render->current_program_object();
    // uniform_int sets values on the program in use, so the new program must be current while
    // sampler units are assigned.
    g_render->use_program(program);
    bool ok = load_uniforms();
    g_render->use_program(saved);
    // Restoring the program behind the device's back leaves its tracked program unreliable, so its
    // next use_shader must set the program again.
    g_render->forget_program();
    return ok;
}

bool Shader::load_uniforms() {
    ScriptValue list = definition_value(definition, "uniforms");
    SQInteger n = array_size(list);
    // A negative size means the value is not an array.
    if (n < 0) {
        log_error("The def's uniforms must be an array.");
        return false;
    }
    for (SQInteger i = 0; i < n; ++i) {
        ScriptValue entry = array_element(list, i);
        if (entry.type() != OT_TABLE) {
            log_error(format("Uniform %1 def is invalid, must be a table.", int64_t(i)));
            return false;
        }
        String uniform_name = table_string(entry, "name");
        String type = table_string(entry, "type");
        String property = table_string(entry, "property_name", uniform_name.c_str());
        uint32_t bits = uniform_type_bits(type.c_str());
        if (!bits) {
            log_error(format("Invalid shader uniform %1 type '%2'.", int64_t(i), type));
            return false;
        }
        ShaderUniformRecord u;
        // The type bits sit above the low 16 bits of the interned uniform name.
        u.code = bits | uint32_t(g_names->intern(uniform_name.c_str()) & 0xFFFF);
        u.property = g_names->intern(property.c_str());
        u.internal = definition_bool(entry, "internal", false);
        u.location = g_render->uniform_location(program, uniform_name.c_str());
        // A uniform the driver reports as inactive is only warned about and skipped, and it does
        // not count against the limits.
        if (u.location < 0) {
            log_warning(format("Shader '%1': Unused uniform '%2'.", name_text(name), uniform_name));
            continue;
        }
        if (is_sampler_type(bits)) {
            if (samplers.count() >= kMaxSamplers) {
                log_error("Too many shader samplers.");
                return false;
            }
            // Each sampler gets the next texture unit in order: the first kept sampler gets unit 0
            // and the second gets unit 1. Units therefore follow the order of the samplers list.
            g_render->uniform_int(u.location, samplers.count());
            samplers.append(u);
        } else {
            if (uniforms.count() >= kMaxUniforms) {
                log_error("Too many shader uniforms.");
                return false;
            }
            uniforms.append(u);
        }
    }
    return true;
}

}  // namespace me
