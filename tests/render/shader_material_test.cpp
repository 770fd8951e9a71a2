// Shaders and materials against a backend that plays the GL's program objects: definitions
// with every message, what reaches the GL (sources, attribute locations, sampler units), and
// how a material pass feeds its shader at draw time.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "render/material.h"
#include "render/render_device.h"
#include "render/shader.h"
#include "resources/resource_type.h"
#include "script/script_host.h"
#include "support/test_vm.h"

namespace me {

namespace {

// Compiles anything without "#error"; links anything; knows every uniform except those
// named "unused…".
class ProgramDevice final : public RenderDevice {
public:
    // Records shader creation, attribute bindings, deletions, program use, sampler units and
    // texture binds, in order.
    std::vector<std::string> calls;
    // Full compiled text per shader object, so a test can check how source files were joined.
    std::map<uint32_t, std::string> sources;
    // Last floats uploaded per uniform location; each upload replaces the earlier value.
    std::map<int, std::vector<float>> uniform_values;
    // The program in use; reported by `current_program_object` and set by `use_program`, so tests
    // can see whether the loader restores it.
    uint32_t current = 0;

    bool backend_initialize() override { return true; }
    uint32_t gen_texture() override { return ++names_; }
    uint32_t create_shader_object(bool vertex) override {
        calls.push_back(vertex ? "create vertex" : "create fragment");
        return ++names_;
    }
    // Joins the pieces with nothing between them, then fails only if the text contains `#error`.
    bool compile_shader_object(uint32_t object, const char* const* pieces, int count) override {
        std::string all;
        for (int i = 0; i < count; ++i) all += pieces[i];
        sources[object] = all;
        return all.find("#error") == std::string::npos;
    }
    // The `driver says: ` prefix lets a test find this log right after the compile error line.
    String object_info_log(uint32_t object) override {
        return String(("driver says: " + std::to_string(object) + " was not right").c_str());
    }
    uint32_t create_program_object() override { return ++names_; }
    void bind_attribute_location(uint32_t, int index, const char* name) override {
        calls.push_back("attribute " + std::to_string(index) + " " + name);
    }
    bool link_program_object(uint32_t) override { return true; }
    void delete_object(uint32_t object) override { calls.push_back("delete " + std::to_string(object)); }
    uint32_t current_program_object() override { return current; }
    void use_program(uint32_t p) override {
        calls.push_back("use " + std::to_string(p));
        current = p;
    }
    int uniform_location(uint32_t, const char* name) override {
        if (std::string(name).rfind("unused", 0) == 0) return -1;
        // Any other name gets a location from 1 to 1000, so it is never −1.
        return int(std::hash<std::string>()(name) % 1000) + 1;
    }
    // Only sampler units are set as integers here, so each one is recorded as a sampler-to-unit
    // pair.
    void uniform_int(int location, int value) override {
        calls.push_back("sampler " + std::to_string(location) + " unit " + std::to_string(value));
    }
    void uniform_floats(int location, int components, int count, const float* values) override {
        // Stores components × count floats; a 16-float matrix upload keeps all 16.
        uniform_values[location].assign(values, values + components * count);
    }
    void bind_texture_object(bool, uint32_t name) override { calls.push_back("texture " + std::to_string(name)); }

private:
    uint32_t names_ = 100;
};

struct ShaderFixture : testing::Test {
    void SetUp() override {
        ensure_test_vm();
        // The loaders reach the backend through `g_render`, so the fixture swaps in its own device
        // and restores the previous one in `TearDown`.
        saved = g_render;
        g_render = &device;
        // `mkdtemp` fills in the X's in place, so `pattern` then holds the new directory path.
        char pattern[] = "/tmp/qm-shader-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        ASSERT_NE(getcwd(saved_cwd, sizeof saved_cwd), nullptr);
        // Shader files are read relative to the working directory, from `data/`, so the test moves
        // into the temporary directory.
        ASSERT_EQ(chdir(dir.c_str()), 0);
        ASSERT_EQ(system("mkdir -p data"), 0);
        write("a.vs", "attribute vec3 position;\n");
        write("b.vs", "void main() {}\n");
        write("a.ps", "void main() {}\n");
        // Its `#error` makes `compile_shader_object` fail.
        write("bad.ps", "#error broken\n");
        // A new number per test feeds `fresh`, so resource names never repeat across tests.
        counter++;
    }
    void TearDown() override {
        g_render = saved;
        ASSERT_EQ(chdir(saved_cwd), 0);
        ASSERT_EQ(system(("rm -rf " + dir).c_str()), 0);
    }
    void write(const std::string& name, const std::string& text) { std::ofstream("data/" + name) << text; }
    // A fresh name per test, so the caches of earlier tests don't answer.
    std::string fresh(const char* base) { return std::string(base) + std::to_string(counter); }
    // Stores the definition into the script table under `name`, then loads the resource with
    // stdout captured. Only the load's output lands in `log`, not the script run's output. A
    // failed load yields an empty reference.
    template <typename T>
    Ref<T> load(ResourceType& kind, const char* table, const std::string& name, const std::string& def) {
        bool ok = false;
        // For example, the generated script is `g_shader_defs["bad1_0"] <- { … }; return 0;`.
        run_test_script((std::string(table) + "[\"" + name + "\"] <- " + def + "; return 0;").c_str(), &ok);
        EXPECT_TRUE(ok) << def;
        testing::internal::CaptureStdout();
        Ref<ResourceObject> r = get_resource(kind, name.c_str());
        log = testing::internal::GetCapturedStdout();
        return Ref<T>(cast<T>(r.get()));
    }
    Ref<Shader> shader(const std::string& name, const std::string& def) {
        return load<Shader>(resource_types::shader, "g_shader_defs", name, def);
    }
    Ref<Material> material(const std::string& name, const std::string& def) {
        return load<Material>(resource_types::material, "g_material_defs", name, def);
    }
    // Requires the text to be followed by a newline, so `line` must be the end of a logged line.
    bool logged(const std::string& line) const { return log.find(line + "\n") != std::string::npos; }

    ProgramDevice device;
    RenderDevice* saved = nullptr;
    std::string dir, log;
    char saved_cwd[4096];
    static int counter;
};
int ShaderFixture::counter = 0;

const char* kPosition = "{ name = \"position\", semantic = \"position\", type = \"vector3\" }";

// An empty `files` gives the default pair of files. A non-empty `files` replaces both and must
// start with a comma.
std::string shader_def(const std::string& attributes, const std::string& uniforms, const std::string& files = "") {
    return "{ attributes = " + attributes + ", uniforms = " + uniforms +
           (files.empty() ? ", vertex_shader = \"a.vs\", pixel_shader = \"a.ps\"" : files) + " }";
}

TEST_F(ShaderFixture, DefinitionsThatFailGiveTheirMessage) {
    std::string pos = kPosition;
    // Builds an array of `n` uniforms of one type, named prefix0, prefix1 and so on.
    auto many = [](int n, const char* type, const char* prefix) {
        std::string s = "[";
        for (int i = 0; i < n; ++i) s += std::string("{ name = \"") + prefix + std::to_string(i) + "\", type = \"" + type + "\" },";
        return s + "]";
    };
    struct Case {
        std::string def;
        const char* message;
    } cases[] = {
        {"{ uniforms = [] }", "error: The def's attributes must be an array."},
        {shader_def("[]", "[]"), "error: At least one shader attribute must be specified."},
        {shader_def("[" + pos + "," + pos + "," + pos + "," + pos + "," + pos + "]", "[]"), "error: Too many shader attributes."},
        {shader_def("[" + pos + ", 5]", "[]"), "error: Attribute 1 def is invalid, must be a table."},
        {shader_def("[{ name = \"p\", semantic = \"position\", type = \"vector5\" }]", "[]"),
         "error: Invalid shader attribute 0 type 'vector5'."},
        {shader_def("[{ name = \"uv\", semantic = \"texcoord\", type = \"vector2\" }]", "[]"),
         "error: The first shader attribute must be position attribute."},
        {shader_def("[" + pos + "]", "[]", ", pixel_shader = \"a.ps\""), "error: Vertex shader file not specified."},
        {shader_def("[" + pos + "]", "[]", ", vertex_shader = \"a.vs\", pixel_shader = [\"a.ps\", 3]"),
         "error: Pixel shader file not specified."},
        {shader_def("[" + pos + "]", "[]", ", vertex_shader = \"a.vs\", pixel_shader = \"bad.ps\""),
         "error: Can't compile GLSL shader object:"},
        {shader_def("[" + pos + "]", "5"), "error: The def's uniforms must be an array."},
        {shader_def("[" + pos + "]", "[7]"), "error: Uniform 0 def is invalid, must be a table."},
        {shader_def("[" + pos + "]", "[{ name = \"m\", type = \"matrix\" }]"), "error: Invalid shader uniform 0 type 'matrix'."},
        {shader_def("[" + pos + "]", many(6, "texture", "t")), "error: Too many shader samplers."},
        {shader_def("[" + pos + "]", many(9, "float", "f")), "error: Too many shader uniforms."},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets its own name, because a cached failure would log nothing new.
        std::string name = fresh("bad") + "_" + std::to_string(n++);
        EXPECT_FALSE(shader(name, c.def)) << c.def;
        EXPECT_TRUE(logged(c.message)) << c.message << "\n" << log;
        EXPECT_TRUE(logged("error: Unable to load shader '" + name + "'.")) << log;
    }
    // The compile failure is followed by the driver's log as a plain line.
    EXPECT_FALSE(shader(fresh("compile"), shader_def("[" + pos + "]", "[]", ", vertex_shader = \"a.vs\", pixel_shader = \"bad.ps\"")));
    const std::string compile_error = "error: Can't compile GLSL shader object:\n";
    size_t at = log.find(compile_error);
    ASSERT_NE(at, std::string::npos);
    // The line after the compile error starts with the backend's info log, 13 characters of fixed
    // prefix.
    EXPECT_EQ(log.compare(at + compile_error.size(), 13, "driver says: "), 0) << log;
}

TEST_F(ShaderFixture, ProgramsGetTheirSourcesLocationsAndSamplerUnits) {
    std::string def = shader_def(
        std::string("[") + kPosition + ", { name = \"uv\", semantic = \"texcoord\", type = \"vector2\" },"
                                     "{ name = \"t\", semantic = \"bogus\", type = \"vector4\" }]",
        "[{ name = \"tex\", type = \"texture\" }, { name = \"unused_one\", type = \"float\" },"
        " { name = \"gloss\", type = \"float\", property_name = \"shine\" },"
        " { name = \"env\", type = \"cubemap\", internal = true }]",
        ", vertex_shader = [\"a.vs\", \"b.vs\"], pixel_shader = \"a.ps\"");
    // A program other than 0 is made current before the load, to show that the loader puts it back
    // after setting sampler units.
    device.current = 55;
    Ref<Shader> s = shader(fresh("good"), def);
    ASSERT_TRUE(s) << log;
    // An unknown semantic is reported and taken as position; the load goes on.
    EXPECT_TRUE(logged("error: Invalid shader attribute 2 semantic 'bogus'.")) << log;
    EXPECT_TRUE(logged("warning: Shader '" + fresh("good") + "': Unused uniform 'unused_one'.")) << log;
    EXPECT_EQ(s->kind, Shader::kCustom);
    ASSERT_EQ(s->attributes.count(), 3);
    EXPECT_EQ(s->attributes[1].semantic, kAttributeTexCoord);
    EXPECT_EQ(s->attributes[1].components, 2);
    EXPECT_EQ(s->attributes[2].semantic, kAttributePosition);
    // The two vertex files are one source, in order.
    bool concatenated = false;
    // a.vs then b.vs, joined with no separator.
    for (const auto& [object, text] : device.sources) concatenated |= text == "attribute vec3 position;\nvoid main() {}\n";
    EXPECT_TRUE(concatenated);
    // `unused_one` has no location, so it is warned about and dropped. That leaves `gloss` as the
    // only plain uniform, and `tex` and `env` as the samplers.
    ASSERT_EQ(s->samplers.count(), 2);
    ASSERT_EQ(s->uniforms.count(), 1);
    EXPECT_EQ(s->samplers[0].code & kUniformTypeMask, kUniformTexture);
    EXPECT_EQ(s->samplers[1].code & kUniformTypeMask, kUniformCubeMap);
    EXPECT_TRUE(s->samplers[1].internal);
    EXPECT_EQ(s->uniforms[0].code & kUniformTypeMask, kUniformFloat);
    // The low 16 bits of `code` come from the uniform's own name and differ from those of the
    // property it reads.
    EXPECT_NE(s->uniforms[0].code & 0xFFFF, uint32_t(s->uniforms[0].property) & 0xFFFF);  // named "gloss", reads "shine"
    // Attribute i at location i; samplers on units 0 and 1; the earlier program is back in use.
    std::vector<std::string> expected_order = {"attribute 0 position", "attribute 1 uv", "attribute 2 t"};
    std::vector<std::string> got;
    for (const auto& c : device.calls)
        if (c.rfind("attribute", 0) == 0) got.push_back(c);
    EXPECT_EQ(got, expected_order);
    // The cube map, the second sampler, is on unit 1.
    EXPECT_NE(std::find(device.calls.begin(), device.calls.end(),
                        "sampler " + std::to_string(s->samplers[1].location) + " unit 1"),
              device.calls.end());
    EXPECT_EQ(device.current, 55u);
    // Both shader objects are deleted once linked; the program stays.
    int deletes = 0;
    for (const auto& c : device.calls) deletes += c.rfind("delete", 0) == 0;
    // Both the vertex and the fragment object are deleted after linking.
    EXPECT_EQ(deletes, 2);
    EXPECT_NE(s->program, 0u);
}

TEST_F(ShaderFixture, FixedShadersUseOnlyDistinctFixedStreams) {
    struct Case {
        std::vector<Shader::FixedAttribute> attributes;
        // The numbers in each entry are a fixed stream semantic and a component count.
        const char* message;  // null: valid
    } cases[] = {
        {{{"gl_Vertex", 0, 3}, {"gl_Color", 2, 4}, {"gl_MultiTexCoord0", 3, 2}}, nullptr},
        {{}, "error: Shader must have at least one attribute."},
        {{{"gl_Color", 2, 4}}, "error: First shader attribute must be position attribute."},
        {{{"gl_Vertex", 0, 3}, {"t", 4, 4}}, "error: Fixed shader must use only attributes with fixed stream semantic."},
        {{{"gl_Vertex", 0, 3}, {"a", 2, 4}, {"b", 2, 4}}, "error: Fixed shader has two or more attributes with the same semantic."},
        {{{"gl_Vertex", 0, 3}, {"a", 1, 3}, {"b", 2, 4}, {"c", 3, 2}, {"d", 3, 2}},
         "error: Fixed shader can't use more attributes than the number of available fixed streams."},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        // A failed fixed shader still comes back as an object, marked with `kFailed` instead of
        // null.
        Ref<Shader> s = Shader::make_fixed("fixed", c.attributes.data(), int(c.attributes.size()));
        log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(s->load_state, c.message ? ResourceObject::kFailed : ResourceObject::kLoaded);
        if (c.message) {
            EXPECT_TRUE(logged(c.message)) << c.message << "\n" << log;
        }
        // Every fixed shader, valid or not, has exactly one sampler.
        EXPECT_EQ(s->samplers.count(), 1);
    }
    // The engine's own fixed shaders were made valid at start-up.
    ASSERT_TRUE(g_fixed_3d_shader);
    EXPECT_EQ(g_fixed_3d_shader->load_state, ResourceObject::kLoaded);
    EXPECT_EQ(g_quad_batch_shader->load_state, ResourceObject::kLoaded);
}

TEST_F(ShaderFixture, MaterialsCheckTheirPropertiesAgainstTheShader) {
    std::string flat = fresh("flat");
    // `wvp` reads an engine parameter the engine supplies. `odd` asks for `moon_phase`, which the
    // engine does not supply, so every material on this shader loads with a warning.
    ASSERT_TRUE(shader(flat, shader_def(std::string("[") + kPosition + "]",
                                        "[{ name = \"tint\", type = \"vector4f\" }, { name = \"tex\", type = \"texture\" },"
                                        " { name = \"wvp\", type = \"vector4f[]\", property_name = \"world_view_projection\", internal = true },"
                                        " { name = \"odd\", type = \"float\", property_name = \"moon_phase\", internal = true }]")))
        << log;
    std::string props = "properties = { tint = [1, 0.5, 0.25, 1], tex = \"_white_\" }";
    struct Case {
        std::string def;
        const char* message;  // null: loads
    } cases[] = {
        {"{ shader = \"" + flat + "\", " + props + " }", nullptr},
        {"{ shader = \"" + flat + "\", properties = { tex = \"_white_\" } }",
         "reads property 'tint', which the material doesn't set."},
        {"{ shader = \"" + flat + "\", properties = { tint = 2.0, tex = \"_white_\" } }",
         "property 'tint' must be of type vector4f for shader"},
        {"{ shader = \"" + flat + "\", properties = { tint = [1, 2, 3, 4], tex = 1.0 } }",
         "property 'tex' must be of type texture for shader"},
        {"{ shader = \"" + flat + "\", properties = { tint = { a = 1 } } }", "has a value of unknown form."},
        {"{ shader = \"nowhere\" }", "can't load its shader 'nowhere'."},
        {"{ shader = \"" + flat + "\", " + props + ", blend = \"sideways\" }", "invalid blend 'sideways'."},
        {"{ shader = \"" + flat + "\", " + props + ", cull = \"both\" }", "invalid cull 'both'."},
        {"{ passes = [] }", "passes must be an array of at least one table."},
        {"{ passes = [5] }", "pass 0 must be a table."},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string name = fresh("mat") + "_" + std::to_string(n++);
        Ref<Material> m = material(name, c.def);
        if (!c.message) {
            ASSERT_TRUE(m) << log;
            // The unsupplied engine parameter is only a warning; the material still loads.
            EXPECT_TRUE(logged("warning: Material '" + name + "': shader '" + flat +
                               "' asks for engine parameter 'moon_phase', which the engine doesn't supply."))
                << log;
            continue;
        }
        EXPECT_FALSE(m) << c.def;
        // Messages are matched anywhere in the log, because the full lines start with the material
        // and shader names.
        EXPECT_NE(log.find(c.message), std::string::npos) << c.message << "\n" << log;
        EXPECT_TRUE(logged("error: Unable to load material '" + name + "'.")) << log;
    }

    // Without a shader: the fixed 3D default, its "color" texture white when not given. Passes
    // take the material's properties and add their own.
    Ref<Material> fixed = material(fresh("fixed"), "{ }");
    ASSERT_TRUE(fixed) << log;
    ASSERT_EQ(fixed->passes.size(), 1u);
    EXPECT_EQ(fixed->passes[0].shader.get(), g_fixed_3d_shader.get());
    Ref<Material> two = material(fresh("two"), "{ shader = \"" + flat + "\", properties = { tint = [0, 0, 0, 1], tex = \"_white_\" },"
                                               " passes = [ {}, { properties = { tint = [1, 1, 1, 1] }, blend = \"additive\", depth_write = false } ] }");
    ASSERT_TRUE(two) << log;
    ASSERT_EQ(two->passes.size(), 2u);
    // Properties are looked up by interned name id.
    int tint = g_names->intern("tint");
    EXPECT_EQ(two->passes[0].find(tint)->floats[0], 0.0f);
    EXPECT_EQ(two->passes[1].find(tint)->floats[0], 1.0f);
    // Pass 1's additive blend and disabled depth writes intern to a different state than pass 0's.
    EXPECT_NE(two->passes[0].state, two->passes[1].state);
    EXPECT_FALSE(two->passes[1].state->depth & kDepthWrite);
}

TEST_F(ShaderFixture, PassesFeedPropertiesAndEngineParametersAtDrawTime) {
    std::string flat = fresh("feed");
    Ref<Shader> s = shader(flat, shader_def(std::string("[") + kPosition + "]",
                                            "[{ name = \"tint\", type = \"vector4f\" }, { name = \"tex\", type = \"texture\" },"
                                            " { name = \"wvp\", type = \"vector4f[]\", property_name = \"world_view_projection\", internal = true },"
                                            " { name = \"light\", type = \"vector3f\", property_name = \"light_direction\", internal = true }]"));
    ASSERT_TRUE(s) << log;
    Ref<Material> m = material(fresh("fed"), "{ shader = \"" + flat + "\", properties = { tint = [1, 0.5, 0.25, 1], tex = \"_white_\" } }");
    ASSERT_TRUE(m) << log;
    EngineParameters p;
    // Filling `wvp` with 0..15 checks element order: index 13 must hold 13, where a transposed
    // copy would hold 7.
    for (int i = 0; i < 16; ++i) p.world_view_projection[i] = float(i), p.world[i] = 0;
    p.light_direction = {0, 0.6f, 0.8f};
    EngineParameterNames names;
    // Interns the engine parameter names before `apply`, which matches them against the shader's
    // uniforms.
    names.intern();
    device.calls.clear();
    m->passes[0].apply(p, names);
    auto location = [&](const char* uniform) {
        // Finds a uniform's location by the low 16 bits of its interned name id, the same part
        // `code` carries.
        for (const auto& u : s->uniforms)
            if ((u.code & 0xFFFF) == (uint32_t(g_names->intern(uniform)) & 0xFFFF)) return u.location;
        return -1;
    };
    EXPECT_EQ(device.uniform_values[location("tint")], (std::vector<float>{1, 0.5f, 0.25f, 1}));
    EXPECT_EQ(device.uniform_values[location("wvp")].size(), 16u);
    EXPECT_EQ(device.uniform_values[location("wvp")][13], 13.0f);
    EXPECT_EQ(device.uniform_values[location("light")], (std::vector<float>{0, 0.6f, 0.8f}));
    // `apply` makes the pass's program current before uploading.
    EXPECT_NE(std::find(device.calls.begin(), device.calls.end(), "use " + std::to_string(s->program)), device.calls.end());
}

}  // namespace

}  // namespace me
