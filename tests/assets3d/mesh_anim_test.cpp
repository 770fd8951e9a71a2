// Meshes, models and animation resources built from documents written by the tests:
// flattening and transforms, tangent frames and vertex formats, model material mapping,
// and animation channels sampled into tracks.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include "assets3d/anim.h"
#include "assets3d/mesh.h"
#include "resources/resource_type.h"
#include "script/script_host.h"
#include "support/test_vm.h"

namespace me {

namespace {

// Builds the same source element as the COLLADA reader tests: a <float_array> with id "<id>-a" and
// a stride accessor pointing at it. `count` is written as given.
std::string source(const std::string& id, const std::string& values, int count, int stride) {
    return "<source id=\"" + id + "\"><float_array id=\"" + id + "-a\" count=\"" + std::to_string(count) + "\">" + values +
           "</float_array><technique_common><accessor source=\"#" + id + "-a\" stride=\"" + std::to_string(stride) +
           "\"/></technique_common></source>";
}

// A unit square in the x-y plane (normal +z) with texture coordinates along x and y, and
// optional file tangents and binormals.
std::string square_geometry(bool normals = true, bool uv = true, bool frame = false) {
    // Corners 0..3 are (0,0), (1,0), (1,1) and (0,1). The two triangles (0,1,2) and (0,2,3) wind
    // counter-clockwise seen from +z.
    std::string s = "<geometry id=\"g\"><mesh>" + source("pos", "0 0 0  1 0 0  1 1 0  0 1 0", 12, 3);
    if (normals) s += source("nrm", "0 0 1", 3, 3);
    if (uv) s += source("uv", "0 0  1 0  1 1  0 1", 8, 2);
    if (frame) s += source("tan", "0 1 0", 3, 3) + source("bin", "1 0 0", 3, 3);
    s += "<vertices id=\"v\"><input semantic=\"POSITION\" source=\"#pos\"/></vertices><triangles material=\"mat\" count=\"2\">"
         "<input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/>";
    // Each present input takes the next offset, and each corner in <p> writes its indices in the
    // same order, so the indices per corner always match the inputs.
    int offset = 1;
    if (normals) s += "<input semantic=\"NORMAL\" source=\"#nrm\" offset=\"" + std::to_string(offset++) + "\"/>";
    if (uv) s += "<input semantic=\"TEXCOORD\" source=\"#uv\" offset=\"" + std::to_string(offset++) + "\"/>";
    if (frame) {
        s += "<input semantic=\"TEXTANGENT\" source=\"#tan\" offset=\"" + std::to_string(offset++) + "\"/>";
        s += "<input semantic=\"TEXBINORMAL\" source=\"#bin\" offset=\"" + std::to_string(offset++) + "\"/>";
    }
    s += "<p>";
    for (int corner : {0, 1, 2, 0, 2, 3}) {
        s += std::to_string(corner) + " ";
        // Every corner uses the single normal, element 0.
        if (normals) s += "0 ";
        // uv element i sits at corner i's position, so the corner number doubles as its uv index.
        if (uv) s += std::to_string(corner) + " ";
        // The file tangent and binormal each have one element, so both indices are 0.
        if (frame) s += "0 0 ";
    }
    return s + "</p></triangles></mesh></geometry>";
}

// No XML prolog. <library_animations> appears only when `animations` is non-empty. The up axis
// comes last because most callers keep Z_UP.
std::string document(const std::string& geometry, const std::string& nodes, const std::string& animations = "",
                     const std::string& up = "Z_UP") {
    return "<COLLADA><asset><up_axis>" + up + "</up_axis></asset><library_materials><material id=\"m\" name=\"skin\"/>"
           "</library_materials><library_geometries>" + geometry + "</library_geometries>" +
           (animations.empty() ? "" : "<library_animations>" + animations + "</library_animations>") +
           "<library_visual_scenes><visual_scene id=\"s\">" + nodes +
           "</visual_scene></library_visual_scenes><scene><instance_visual_scene url=\"#s\"/></scene></COLLADA>";
}

// Binds symbol "mat" to "#m", so a built part gets the material name "skin".
const std::string kInstance = "<instance_geometry url=\"#g\"><bind_material><technique_common><instance_material "
                              "symbol=\"mat\" target=\"#m\"/></technique_common></bind_material></instance_geometry>";

// The result of one build: success, the captured log, and what build_mesh filled in.
struct Built {
    bool ok = false;
    std::string log;
    std::vector<Placement> placements;
    std::vector<MeshPartData> parts;
};

// build_mesh runs only if parsing succeeded, because of the &&. The animation library is never
// requested here. Both steps print to stdout, so one capture covers them.
Built build(const std::string& text, bool generate = true) {
    Built b;
    ColladaDocument doc;
    testing::internal::CaptureStdout();
    b.ok = doc.parse(text.data(), text.size(), false) && build_mesh(doc, generate, b.placements, b.parts);
    b.log = testing::internal::GetCapturedStdout();
    return b;
}

// Counts occurrences by searching again from one past each hit. It checks how many times a message
// was printed, not only whether it was printed.
int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Returns a pointer to `vertex`'s data in the first stream with that semantic: the byte offset is
// vertex × stride + the stream's offset. It returns nullptr when no stream has the semantic. The
// tests pass 3 for texture coordinates and 4 for tangents.
const float* stream(const MeshPartData& part, int vertex, int semantic) {
    for (int s = 0; s < part.format.stream_count; ++s)
        if (part.format.streams[s].semantic == semantic)
            return reinterpret_cast<const float*>(part.vertices.data() + size_t(vertex) * size_t(part.format.stride) +
                                                  size_t(part.format.streams[s].offset));
    return nullptr;
}

struct MeshTest : testing::Test {
    void SetUp() override { ensure_test_vm(); }
};

TEST_F(MeshTest, PlacementLimitAndDuplicateNames) {
    // 127 placements build and 128 fail, each with the error printed exactly as many times as
    // expected.
    for (int n : {127, 128}) {
        std::string nodes;
        for (int i = 0; i < n; ++i) nodes += "<node id=\"n" + std::to_string(i) + "\" name=\"n" + std::to_string(i) + "\"/>";
        Built b = build(document(square_geometry(), nodes));
        EXPECT_EQ(b.ok, n == 127) << n;
        EXPECT_EQ(count(b.log, "error: Too many mesh part placements, only 127 allowed at maximum."), n == 127 ? 0 : 1);
    }
    // One warning per earlier node of the same name; unnamed nodes never warn.
    Built b = build(document(square_geometry(), "<node name=\"a\"/><node name=\"a\"><node name=\"a\"/></node><node/><node/>"));
    ASSERT_TRUE(b.ok) << b.log;
    EXPECT_EQ(count(b.log, "warning: Mesh: Two or more COLLADA nodes have the same name 'a', this may break animations."), 3);
    EXPECT_EQ(count(b.log, "same name ''"), 0);
}

// Three placements: r (rotate, then translate), t (translate, rotate, then an unsupported scale),
// and child, nested in r with the geometry instance.
TEST_F(MeshTest, TransformsFoldAndComposeDownTheTree) {
    // Rotate a quarter turn about +z, then translate (1, 0, 0): the translation is turned.
    Built b = build(document(square_geometry(),
                             "<node name=\"r\"><rotate>0 0 1 90</rotate><translate>1 0 0</translate>"
                             "<node name=\"child\"><translate>0 2 0</translate>" + kInstance + "</node></node>"
                             "<node name=\"t\"><translate>1 0 0</translate><rotate>0 0 1 90</rotate><scale>2 2 2</scale></node>"));
    ASSERT_TRUE(b.ok) << b.log;
    // r's quarter turn about +z carries its (1, 0, 0) to (0, 1, 0). t translates first, so it
    // stays at (1, 0, 0).
    ASSERT_EQ(b.placements.size(), 3u);
    // Siblings first, then the children: r, t, child.
    EXPECT_NEAR(b.placements[0].local_position.x, 0, 1e-6);
    EXPECT_NEAR(b.placements[0].local_position.y, 1, 1e-6);
    EXPECT_NEAR(b.placements[1].local_position.x, 1, 1e-6);
    EXPECT_NEAR(b.placements[1].local_position.y, 0, 1e-6);
    // child points at placement 0 (r), and t, a root node, has parent −1.
    EXPECT_EQ(b.placements[2].parent, 0);
    EXPECT_EQ(b.placements[1].parent, -1);
    // The child's (0, 2, 0) turned a quarter by its parent is (−2, 0, 0), from the parent at (0, 1, 0).
    EXPECT_NEAR(b.placements[2].world_position.x, -2, 1e-5);
    EXPECT_NEAR(b.placements[2].world_position.y, 1, 1e-5);
    // Only t has a <scale>, so the unsupported-transform warning names it once.
    EXPECT_EQ(count(b.log, "warning: Mesh: Ignoring unsupported transformations from COLLADA node 't'."), 1);
    ASSERT_EQ(b.parts.size(), 1u);
    // Only child instances the geometry, so the single part hangs on placement 2.
    EXPECT_EQ(b.parts[0].placement, 2);
    EXPECT_EQ(b.parts[0].material_name, String("skin"));
}

TEST_F(MeshTest, VertexStreamsAndTangentFrames) {
    const std::string node = "<node name=\"n\">" + kInstance + "</node>";
    {
        // Generated tangents follow u (+x); the binormal follows v (+y); w = +1.
        Built b = build(document(square_geometry(), node));
        ASSERT_TRUE(b.ok) << b.log;
        const MeshPartData& p = b.parts[0];
        // Twelve floats of 4 bytes: position 3, normal 3, a 4-float tangent and 2 texture
        // coordinates.
        EXPECT_EQ(p.format.stride, (3 + 3 + 4 + 2) * 4);
        for (int v = 0; v < p.vertex_count; ++v) {
            const float* t = stream(p, v, 4);
            ASSERT_NE(t, nullptr);
            EXPECT_NEAR(t[0], 1, 1e-5);
            EXPECT_NEAR(t[1], 0, 1e-5);
            // t[3] is the handedness. This square is not mirrored, so it is exactly +1 on every
            // vertex.
            EXPECT_EQ(t[3], 1.0f);
        }
        // (1, 0) is stored as (1, 1) and (0, 1) as (0, 0): v is flipped.
        const float* uv = stream(p, 1, 3);
        EXPECT_FLOAT_EQ(uv[0], 1.0f);
        EXPECT_FLOAT_EQ(uv[1], 1.0f);
        uv = stream(p, 3, 3);
        EXPECT_FLOAT_EQ(uv[1], 0.0f);
    }
    {
        // The file's frame (tangent +y, binormal +x) is replaced by the generated one even with
        // generate_tangents false.
        Built b = build(document(square_geometry(true, true, true), node), false);
        ASSERT_TRUE(b.ok) << b.log;
        const float* t = stream(b.parts[0], 0, 4);
        ASSERT_NE(t, nullptr);
        EXPECT_NEAR(t[0], 1, 1e-5);
        EXPECT_NEAR(t[1], 0, 1e-5);
    }
    {
        // No texture coordinates: a warning and no tangent stream.
        Built b = build(document(square_geometry(true, false), node));
        ASSERT_TRUE(b.ok) << b.log;
        EXPECT_EQ(count(b.log, "warning: Can't generate tangents and binormals because the mesh doesn't have normals "
                               "and/or texture coordinates."),
                  1);
        EXPECT_EQ(stream(b.parts[0], 0, 4), nullptr);
        EXPECT_EQ(b.parts[0].format.stride, 24);
    }
    {
        // A file frame without normals is dropped with its warning.
        Built b = build(document(square_geometry(false, true, true), node), false);
        ASSERT_TRUE(b.ok) << b.log;
        EXPECT_EQ(count(b.log, "warning: Mesh: Tangents/binormals are available but normals/binormals/tangents are "
                               "not. Tangents/binormals will be ignored."),
                  1);
        EXPECT_EQ(stream(b.parts[0], 0, 4), nullptr);
        EXPECT_EQ(b.parts[0].format.stride, 20);
    }
    {
        // Mirrored texture coordinates on one triangle: the shared vertices warn, at world positions.
        std::string g = square_geometry();
        // The 18 characters are the whole uv list. Corner 3 moves to (2, 1), so triangle (0,2,3)
        // has uvs (0,0), (1,1), (2,1). That gives a uv cross product of 1·1 − 1·2 = −1 against +1
        // for the first triangle, and the shared vertices 0 and 2 get opposite handedness.
        g.replace(g.find("0 0  1 0  1 1  0 1"), 18, "0 0  1 0  1 1  2 1");
        // The node is translated by 10 in x, so the warning must print world positions starting at
        // 10.
        Built b = build(document(g, "<node name=\"n\"><translate>10 0 0</translate>" + kInstance + "</node>"));
        ASSERT_TRUE(b.ok) << b.log;
        EXPECT_GE(count(b.log, "is shared by adjacent polygons with different tangent space handedness."), 1) << b.log;
        EXPECT_NE(b.log.find("Vertex at position (10"), std::string::npos) << b.log;
    }
}

// --- Models through the resource cache ------------------------------------------------------

struct ModelFixture : testing::Test {
    // Creates a fresh temporary directory, makes it the working directory and writes
    // data/square.dae there. round gives each test its own mesh and model names in the script
    // tables.
    void SetUp() override {
        ensure_test_vm();
        // mkdtemp fills in the XXXXXX in place, so `pattern` then holds the created directory's
        // path.
        char pattern[] = "/tmp/qm-model-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        // The previous working directory is kept so TearDown can return to it before deleting the
        // temporary one.
        ASSERT_NE(getcwd(saved_cwd, sizeof saved_cwd), nullptr);
        ASSERT_EQ(chdir(dir.c_str()), 0);
        ASSERT_EQ(system("mkdir -p data"), 0);
        std::ofstream("data/square.dae") << document(square_geometry(), "<node name=\"n\">" + kInstance + "</node>");
        ++round;
    }
    // Changes back to the saved directory first, then removes the temporary tree.
    void TearDown() override {
        ASSERT_EQ(chdir(saved_cwd), 0);
        ASSERT_EQ(system(("rm -rf " + dir).c_str()), 0);
    }
    // Registers the mesh def, an empty material "plain" and the model def through a script, then
    // requests the model with stdout captured into `log`. The result is cast to ModelResource and
    // is empty when loading fails.
    Ref<ModelResource> model(const std::string& name, const std::string& def) {
        bool ok = false;
        run_test_script(("g_mesh_resource_defs[\"sq" + std::to_string(round) + "\"] <- { file = \"square.dae\" };"
                         "g_material_defs.plain <- {};"
                         "g_model_defs[\"" + name + "\"] <- " + def + ";"
                         // The unit tests hold other classes of the kind "model" as well.
                         "g_model_defs[\"" + name + "\"]._class <- \"ModelResource\"; return 0;").c_str(),
                        &ok);
        EXPECT_TRUE(ok);
        testing::internal::CaptureStdout();
        Ref<ResourceObject> r = get_resource(resource_types::model, name.c_str());
        log = testing::internal::GetCapturedStdout();
        return Ref<ModelResource>(cast<ModelResource>(r.get()));
    }
    // The mesh def name for this round, matching the one registered in model().
    std::string mesh() const { return "sq" + std::to_string(round); }
    std::string dir, log;
    char saved_cwd[4096];
    static int round;
};
int ModelFixture::round = 0;

// Each def either loads or fails with its message, followed by the model-level error. A loaded
// model has one material and one draw item of 6 indices, the square's two triangles.
TEST_F(ModelFixture, MaterialsMapOntoParts) {
    struct Case {
        std::string def;
        const char* message;  // null: loads
    } cases[] = {
        {"{ mesh = \"" + mesh() + "\", material = \"plain\" }", nullptr},
        {"{ mesh = \"" + mesh() + "\", material = { skin = \"plain\", bark = \"plain\" } }", nullptr},
        {"{ mesh = \"" + mesh() + "\", material = 5 }", "error: The def's material must be either string or table."},
        {"{ material = \"plain\" }", "error: No mesh specified for model."},
        {"{ mesh = \"" + mesh() + "\", material = { skin = 3 } }", "error: Material mapping 'skin' invalid."},
        {"{ mesh = \"" + mesh() + "\", material = { bark = \"plain\" } }", "error: Not all mesh parts have materials assigned."},
        {"{ mesh = \"" + mesh() + "\", material = \"missing\" }", "error: Not all mesh parts have materials assigned."},
        {"{ mesh = \"nowhere\", material = \"plain\" }", "error: Can't load mesh 'nowhere', def not found."},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Names are unique per case and per round, so no case gets a model cached by an earlier
        // one.
        std::string name = "model" + std::to_string(round) + "_" + std::to_string(n++);
        Ref<ModelResource> m = model(name, c.def);
        if (!c.message) {
            ASSERT_TRUE(m) << log;
            ASSERT_EQ(m->materials.size(), 1u);
            ASSERT_EQ(m->draw_items.size(), 1u);
            EXPECT_EQ(m->draw_items[0].index_count, 6);
            EXPECT_NE(log.find("Loading mesh '" + mesh() + "'."), std::string::npos);
            // The warning must appear once when the mapping mentions the unused "bark", and never
            // otherwise. The bool converts to 1 or 0.
            EXPECT_EQ(count(log, "warning: Material 'bark' not used in any mesh part."), c.def.find("bark") != std::string::npos);
            continue;
        }
        EXPECT_FALSE(m) << c.def;
        EXPECT_NE(log.find(c.message), std::string::npos) << c.message << "\n" << log;
        // Every failing def also reports the model-level load error with its name.
        EXPECT_NE(log.find("error: Unable to load model '" + name + "'."), std::string::npos) << log;
    }
}

// --- Animations ---------------------------------------------------------------------------------

// An animation of channel `target` with keys `times`/`values` and interpolation names.
std::string channel(const std::string& id, const std::string& target, const std::string& times, const std::string& values,
                    const std::string& interpolation, int keys) {
    // Builds one animation: key times, key values, a <Name_array> of interpolation names, a
    // sampler "<id>-s" over the three sources, and a channel targeting `target`.
    std::string k = std::to_string(keys);
    return "<animation id=\"" + id + "\">" + source(id + "-in", times, keys, 1) + source(id + "-out", values, keys, 1) +
           "<source id=\"" + id + "-interp\"><Name_array count=\"" + k + "\">" + interpolation +
           "</Name_array><technique_common><accessor stride=\"1\"/></technique_common></source>"
           "<sampler id=\"" + id + "-s\"><input semantic=\"INPUT\" source=\"#" + id + "-in\"/><input semantic=\"OUTPUT\" "
           "source=\"#" + id + "-out\"/><input semantic=\"INTERPOLATION\" source=\"#" + id + "-interp\"/></sampler>"
           "<channel source=\"#" + id + "-s\" target=\"" + target + "\"/></animation>";
}

struct Sampled {
    bool ok = false;
    std::string log;
    AnimTable table;
};

// Parses with animations requested, then builds the table only if parsing succeeded. Both steps
// print to the one captured log.
Sampled sample(const std::string& text) {
    Sampled s;
    ColladaDocument doc;
    testing::internal::CaptureStdout();
    s.ok = doc.parse(text.data(), text.size(), true) && build_anim_table(doc, s.table);
    s.log = testing::internal::GetCapturedStdout();
    return s;
}

// The sids "translate" and "rotate" are what the channel targets "box/translate.X" and
// "box/rotate.ANGLE" address.
const std::string kBox = "<node id=\"box\" name=\"box\"><translate sid=\"translate\">0 0 0</translate>"
                         "<rotate sid=\"rotate\">0 0 1 0</rotate></node>";

TEST_F(MeshTest, ChannelsSampleIntoTracks) {
    // translate X from 0 to 2 over one second: 30 frames, a step of 1/29 s, x only.
    Sampled s = sample(document(square_geometry(), kBox, channel("a", "box/translate.X", "0 1", "0 2", "LINEAR LINEAR", 2)));
    ASSERT_TRUE(s.ok) << s.log;
    ASSERT_EQ(s.table.tracks.size(), 1u);
    EXPECT_EQ(s.table.last_frame, 29);
    // Mask bit 0 stands for translate x, the only channel that varies, which is one value per
    // frame.
    EXPECT_EQ(s.table.tracks[0].channel_mask, 1);
    EXPECT_EQ(s.table.values_per_frame, 1);
    ASSERT_EQ(s.table.values.size(), 30u);
    for (int f = 0; f < 30; ++f) EXPECT_NEAR(s.table.values[size_t(f)], 2.0 * f / 29.0, 1e-5) << f;

    // Keys from 0.5 s: frames before the first key hold the first value; a rotation about z
    // varies rotation z only (with w recovered from it).
    Sampled r = sample(document(square_geometry(), kBox,
                                channel("b", "box/rotate.ANGLE", "0.5 1", "0 90", "LINEAR LINEAR", 2)));
    ASSERT_TRUE(r.ok) << r.log;
    // A rotation about z shows as mask bit 5.
    EXPECT_EQ(r.table.tracks[0].channel_mask, 1 << 5);
    EXPECT_FLOAT_EQ(r.table.values[0], 0.0f);
    EXPECT_FLOAT_EQ(r.table.values[14], 0.0f);  // 14/29 s < 0.5 s
    // The last frame is at 90°, a half angle of 45°, so rotation z reaches sin 45°.
    EXPECT_NEAR(r.table.values.back(), std::sin(3.14159265 / 4), 1e-5);

    // A zero duration: one frame and nothing varies.
    Sampled z = sample(document(square_geometry(), kBox, channel("c", "box/translate.Y", "0", "3", "LINEAR", 1)));
    ASSERT_TRUE(z.ok) << z.log;
    EXPECT_EQ(z.table.last_frame, 0);
    EXPECT_EQ(z.table.values_per_frame, 0);
    EXPECT_FLOAT_EQ(z.table.tracks[0].base_position.y, 3.0f);

    // Y_UP: the document's Y of a translate is the engine's z.
    Sampled y = sample(document(square_geometry(), kBox, channel("d", "box/translate.Y", "0 1", "0 1", "LINEAR LINEAR", 2), "Y_UP"));
    ASSERT_TRUE(y.ok) << y.log;
    EXPECT_EQ(y.table.tracks[0].channel_mask, 1 << 2);

    // BEZIER is reported once and sampled linearly.
    Sampled b = sample(document(square_geometry(), kBox, channel("e", "box/translate.X", "0 1", "0 2", "BEZIER BEZIER", 2)));
    ASSERT_TRUE(b.ok) << b.log;
    EXPECT_EQ(count(b.log, "warning: Unsupported interpolation BEZIER for animation channel 'box/translate.X'."), 1);
    EXPECT_NEAR(b.table.values[15], 2.0 * 15 / 29.0, 1e-5);
}

// Each case gives the expected success and, where one is listed, the message to find. Reversed key
// times ("1 0") must still load without a message.
TEST_F(MeshTest, AnimationsThatFailOrSkipChannels) {
    struct Case {
        std::string nodes, animations;
        const char* message;
        bool ok;
    } cases[] = {
        {"<node id=\"box\"><translate sid=\"translate\">0 0 0</translate></node>",
         channel("a", "box/translate.X", "0 1", "0 1", "LINEAR LINEAR", 2),
         "warning: Found animated COLLADA node 'box' without name assigned. All animated nodes must have valid name "
         "assigned. This animation channel will be ignored.",
         true},
        {kBox, channel("a", "crate/translate.X", "0 1", "0 1", "LINEAR LINEAR", 2),
         "error: Can't find animation channel target node 'crate'.", false},
        {kBox, channel("a", "box/translate.X", "1 0", "0 1", "LINEAR LINEAR", 2), nullptr, true},
        {kBox, channel("a", "box/translate.X", "0 -1", "0 1", "LINEAR LINEAR", 2),
         "error: Negative duration for animation channel 'box/translate.X'.", false},
        {kBox, channel("a", "box/translate.X", "0 1", "0 1", "LINEAR LINEAR", 2).replace(
                   channel("a", "box/translate.X", "0 1", "0 1", "LINEAR LINEAR", 2).find("<channel source=\"#a-s\""), 22,
                   "<channel source=\"#zz\""),
         "error: Can't find animation channel sampler 'zz'.", false},
        {kBox, channel("a", "box/translate.X", "0 1", "0 1", "LINEAR LINEAR", 2).replace(
                   channel("a", "box/translate.X", "0 1", "0 1", "LINEAR LINEAR", 2).find("<input semantic=\"INTERPOLATION\""), 32,
                   "<input semantic=\"IN_TANGENT\""),
         "error: Invalid/unsupported type of input source 'a-interp' for animation channel 'box/translate.X'.", false},
        {kBox, channel("a", "box/translate.X", "0 1", "0 1", "LINEAR LINEAR", 2).replace(
                   channel("a", "box/translate.X", "0 1", "0 1", "LINEAR LINEAR", 2).find("<input semantic=\"INTERPOLATION\""), 32,
                   "<input semantic=\"WOBBLE\""),
         "error: Missing INTERPOLATION source for animation channel 'box/translate.X'.", false},
        {kBox, channel("a", "box/translate.X", "0 1e30", "0 1", "LINEAR LINEAR", 2),
         "error: Animation duration 1e+30 is longer than 3600 seconds.", false},
    };
    for (const Case& c : cases) {
        Sampled s = sample(document(square_geometry(), c.nodes, c.animations));
        EXPECT_EQ(s.ok, c.ok) << (c.message ? c.message : "") << "\n" << s.log;
        if (c.message) {
            EXPECT_NE(s.log.find(c.message), std::string::npos) << c.message << "\n" << s.log;
        }
    }
    // 256 animated nodes are allowed, 257 are not.
    for (int n : {256, 257}) {
        std::string nodes, animations;
        for (int i = 0; i < n; ++i) {
            std::string id = "b" + std::to_string(i);
            nodes += "<node id=\"" + id + "\" name=\"" + id + "\"><translate sid=\"t\">0 0 0</translate></node>";
            // Each node gets its own animation, with the sid "t" addressed as "<id>/t.X".
            animations += channel("a" + std::to_string(i), id + "/t.X", "0 1", "0 1", "LINEAR LINEAR", 2);
        }
        Sampled s = sample(document(square_geometry(), nodes, animations));
        EXPECT_EQ(s.ok, n == 256);
        EXPECT_EQ(count(s.log, "error: Too many animation tracks, only 256 allowed at maximum."), n == 256 ? 0 : 1);
    }
}

}  // namespace

}  // namespace me
