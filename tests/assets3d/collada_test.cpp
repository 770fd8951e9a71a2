// The COLLADA reader: documents written by the tests, each malformed one with its message, axis
// changes, vertex sharing, and matrices that land where translate/rotate land.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "assets3d/collada.h"
#include "assets3d/mesh.h"
#include "support/test_vm.h"

namespace me {

namespace {

// A document around the given mesh body and node elements.
std::string document(const std::string& mesh, const std::string& nodes, const std::string& up = "Z_UP",
                     const std::string& extra = "", const std::string& scene = "<scene><instance_visual_scene url=\"#s\"/></scene>") {
    // Builds a whole COLLADA 1.4.1 document around the given pieces. Material "m" is named "skin"
    // and "anon" has no name, which the material-name checks rely on. `extra` lands between the
    // geometries and the visual scenes, so an animation library can go there. `scene` instances
    // "#s" by default, and passing "" leaves out the <scene> element entirely.
    return "<?xml version=\"1.0\"?><COLLADA version=\"1.4.1\"><asset><up_axis>" + up +
           "</up_axis></asset>"
           "<library_materials><material id=\"m\" name=\"skin\"/><material id=\"anon\"/></library_materials>"
           "<library_geometries><geometry id=\"g\"><mesh>" +
           mesh + "</mesh></geometry></library_geometries>" + extra +
           "<library_visual_scenes><visual_scene id=\"s\">" + nodes + "</visual_scene></library_visual_scenes>" + scene +
           "</COLLADA>";
}

// Wraps `values` in a <float_array> with id "<id>-a" and an accessor that points back to it by
// fragment. `count` is written as given rather than counted, so a case can make it disagree with
// the values or the stride. For example, source("nrm", "0 0 1  0 1 0", 6, 3) gives two normals.
std::string source(const std::string& id, const std::string& values, int count, int stride) {
    return "<source id=\"" + id + "\"><float_array id=\"" + id + "-a\" count=\"" + std::to_string(count) + "\">" + values +
           "</float_array><technique_common><accessor source=\"#" + id + "-a\" stride=\"" + std::to_string(stride) +
           "\"/></technique_common></source>";
}

// Four positions, two normals, three texture coordinates, the vertices element.
const std::string kSources = source("pos", "0 0 0  1 0 0  1 1 0  1 2 3", 12, 3) + source("nrm", "0 0 1  0 1 0", 6, 3) +
                             source("uv", "0 0  1 0  0 0", 6, 2) +
                             "<vertices id=\"v\"><input semantic=\"POSITION\" source=\"#pos\"/></vertices>";
// VERTEX takes offset 0 and NORMAL offset 1, so every corner in a <p> takes two integers: a
// position index, then a normal index.
const std::string kInputs =
    "<input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><input semantic=\"NORMAL\" source=\"#nrm\" offset=\"1\"/>";
// A single triangle over positions 0, 1 and 2, all with normal 0. Its material symbol "mat" is
// resolved through kNode's binding.
const std::string kTriangle = "<triangles material=\"mat\" count=\"1\">" + kInputs + "<p>0 0 1 0 2 0</p></triangles>";
// Binds symbol "mat" to "#m", so an instanced part gets the material name "skin". The node name
// "box" is the prefix that the animation channel targets below address.
const std::string kNode = "<node id=\"n\" name=\"box\"><instance_geometry url=\"#g\"><bind_material><technique_common>"
                          "<instance_material symbol=\"mat\" target=\"#m\"/></technique_common></bind_material>"
                          "</instance_geometry></node>";

// Holds one parse: the return value, everything printed during it, and the document for inspecting
// the result.
struct Parsed {
    bool ok;
    std::string log;
    ColladaDocument doc;
};

// The reader reports errors and warnings on stdout, so stdout is captured around the call and the
// tests search that text. `animations` is passed through to the reader and stays false unless a
// test asks for the animation library.
void parse(const std::string& text, Parsed& out, bool animations = false) {
    testing::internal::CaptureStdout();
    out.ok = out.doc.parse(text.data(), text.size(), animations);
    out.log = testing::internal::GetCapturedStdout();
}

// ensure_test_vm() runs before every test in this suite, as in the other asset tests.
struct ColladaTest : testing::Test {
    void SetUp() override { ensure_test_vm(); }
};

// Every case must fail, and its message must appear somewhere in the log. Matching is by
// substring, so text after the message, such as the XML parser's own detail after "Can't parse
// COLLADA document:", does not matter.
TEST_F(ColladaTest, MalformedDocumentsFailWithTheirMessage) {
    // A short local copy of kTriangle, used by most cases to give the mesh one valid part after
    // the faulty element.
    const std::string tri = kTriangle;
    struct Case {
        std::string text;
        const char* message;
    } cases[] = {
        {"<?xml version=\"1.0\"?><NOTCOLLADA/>", "error: COLLADA element not found."},
        {"<COLLADA><unclosed></COLLADA>", "error: Can't parse COLLADA document:"},
        {document("<source><float_array count=\"1\">1</float_array></source>" + kSources + tri, kNode),
         "error: Source doesn't have valid id."},
        {document("<source id=\"x\"/>" + kSources + tri, kNode), "error: Source doesn't have <float_array> node."},
        {document("<source id=\"x\"><float_array count=\"a\">1</float_array></source>" + kSources + tri, kNode),
         "error: Source float_array doesn't have valid count."},
        {document(source("x", "1 two 3", 3, 1) + kSources + tri, kNode), "error: Source doesn't have valid float_array."},
        {document(source("x", "1 2 3", 4, 1) + kSources + tri, kNode),
         "error: Source float_array count doesn't match number of float values."},
        {document("<source id=\"x\"><float_array count=\"1\">1</float_array></source>" + kSources + tri, kNode),
         "error: Accessor element not found for source."},
        {document(source("x", "1 2 3", 3, 0) + kSources + tri, kNode), "error: Invalid accessor's stride value for source."},
        {document(source("x", "1 2 3 4", 4, 3) + kSources + tri, kNode),
         "error: Source float_array count doesn't match stride."},
        {document(source("pos", "0 0 0", 3, 3) + tri, kNode), "error: Vertices element not found."},
        {document(source("pos", "0 0 0", 3, 3) + "<vertices/>" + tri, kNode), "error: Vertices doesn't have valid id."},
        {document(source("pos", "0 0 0", 3, 3) + "<vertices id=\"v\"><input semantic=\"NORMAL\" source=\"#pos\"/></vertices>" + tri, kNode),
         "error: Vertices doesn't have input with POSITION semantic."},
        {document(source("pos", "0 0 0", 3, 3) + "<vertices id=\"v\"><input semantic=\"POSITION\"/></vertices>" + tri, kNode),
         "error: Invalid vertices source id."},
        {document(source("pos", "0 0 0", 3, 3) + "<vertices id=\"v\"><input semantic=\"POSITION\" source=\"pos\"/></vertices>" + tri, kNode),
         "error: Vertices source id is not relative URI fragment id."},
        {document(kSources + "<polylist count=\"1\"/>" + tri, kNode), "error: Mesh part <polylist> not supported."},
        {document(kSources + "<tristrips count=\"1\"/>", kNode), "error: Mesh part <tristrips> not supported."},
        {document(kSources + "<triangles count=\"0\">" + kInputs + "</triangles>", kNode), "error: Invalid number of triangles."},
        {document(kSources + "<triangles count=\"1\"><input semantic=\"VERTEX\" source=\"v\"/><p>0 1 2</p></triangles>", kNode),
         "error: The source attribute of <input> is not valid relative URI fragment id."},
        {document(kSources + "<triangles count=\"1\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"-1\"/></triangles>", kNode),
         "error: Negative value of input's offset."},
        {document(kSources + "<triangles count=\"1\"><input semantic=\"VERTEX\" source=\"#v\" set=\"-2\"/></triangles>", kNode),
         "error: Negative value of input's set."},
        {document(kSources + "<triangles count=\"1\"><p>0 1 2</p></triangles>", kNode),
         "error: Invalid number of indices per vertex for polygons inputs."},
        {document(kSources + "<triangles count=\"1\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/>"
                             "<input semantic=\"NORMAL\" source=\"#nrm\" offset=\"2\"/><p>0 0 1 0 2 0</p></triangles>", kNode),
         "error: Polygon input has invalid offset."},
        {document(kSources + "<polygons count=\"1\">" + kInputs + "<p>0 0 1 0 2 0</p><ph/></polygons>", kNode),
         "error: Holes <ph> in <polygons> not supported."},
        {document(kSources + "<triangles count=\"1\">" + kInputs + "<p>0 0 1 0</p><p>2 0</p></triangles>", kNode),
         "error: Two or more <p> child nodes of <triangles>."},
        {document(kSources + "<polygons count=\"1\">" + kInputs + "<p>0 0 1 0 2 0 3 0</p></polygons>", kNode),
         "error: Each child node <p> of <polygons> must be a single triangle."},
        {document(kSources + "<triangles count=\"2\">" + kInputs + "<p>0 0 1 0 2 0 0 0 1 0</p></triangles>", kNode),
         "error: Invalid number of triangle indices."},
        {document(kSources + "<triangles count=\"1\">" + kInputs + "<input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><p>0 0 1 0 2 0</p></triangles>", kNode),
         "error: Two or more position inputs!"},
        {document(kSources + "<triangles count=\"1\"><input semantic=\"NORMAL\" source=\"#nrm\"/><p>0 1 0</p></triangles>", kNode),
         "error: No vertices specified for polygons."},
        {document(kSources + "<triangles count=\"1\"><input semantic=\"VERTEX\" source=\"#pos\"/><p>0 1 2</p></triangles>", kNode),
         "error: Can't find source for mesh part vertices."},
        {document(kSources + "<triangles count=\"1\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/>"
                             "<input semantic=\"NORMAL\" source=\"#nowhere\" offset=\"1\"/><p>0 0 1 0 2 0</p></triangles>", kNode),
         "error: Can't find source for mesh part input."},
        {document(kSources + "<triangles count=\"1\">" + kInputs + "<p>0 0 1 0 4 0</p></triangles>", kNode),
         "error: Input index out of range."},
        {document(kSources + "<triangles count=\"1\">" + kInputs + "<p>0 0 1 0 -1 0</p></triangles>", kNode),
         "error: Input index out of range."},
        {document(kSources + "<triangles count=\"1\">" + kInputs + "<p>0 0 1 2 2 0</p></triangles>", kNode),
         "error: Input index out of range."},
        {document(kSources + tri, "<node id=\"a\"><instance_node url=\"#b\"/></node>"), "error: <instance_node> not supported."},
        {document(kSources + tri, "<node id=\"a\"><matrix>1 0 0 0 0 1 0 0 0 0 1 0 0 0 0</matrix></node>"),
         "error: Invalid number of <matrix> values."},
        {document(kSources + tri, "<node id=\"a\"><skew>1 0 0 0 1 0 0</skew></node>"),
         "error: <skew> and <lookat> transformations not supported."},
        {document(kSources + tri, "<node id=\"a\"><lookat>0 0 0 1 0 0 0 0 1</lookat></node>"),
         "error: <skew> and <lookat> transformations not supported."},
        {document(kSources + tri, "<node id=\"a\"><instance_geometry url=\"g\"/></node>"),
         "error: Only local instances supported for <instance_geometry> url of <node>."},
        {document(kSources + tri, "<node id=\"a\"><instance_geometry url=\"#h\"/></node>"), "error: Geometry mesh 'h' not found."},
        {document(kSources + tri, "<node><instance_geometry url=\"#g\"><bind_material><technique_common><instance_material target=\"#m\"/>"
                                  "</technique_common></bind_material></instance_geometry></node>"),
         "error: Missing symbol in <instance_material>."},
        {document(kSources + tri, "<node><instance_geometry url=\"#g\"><bind_material><technique_common><instance_material symbol=\"mat\" target=\"m\"/>"
                                  "</technique_common></bind_material></instance_geometry></node>"),
         "error: Only relative URI material target supported for <instance_material>."},
        {document(kSources + tri, "<node><instance_geometry url=\"#g\"><bind_material><technique_common><instance_material symbol=\"mat\" target=\"#x\"/>"
                                  "</technique_common></bind_material></instance_geometry></node>"),
         "error: Material with id 'x' referenced by geometry material symbol 'mat' not found."},
        {document(kSources + tri, kNode, "Z_UP", "", "<scene><instance_visual_scene url=\"s\"/></scene>"),
         "error: Only relative URI fragmet id supported for visual scene instance."},
        {document(kSources + tri, kNode, "Z_UP", "", "<scene><instance_visual_scene url=\"#t\"/></scene>"),
         "error: Visual scene 't' not found."},
    };
    // Quoted "/>" inside attribute values does not hide the nesting.
    std::string deep = "<COLLADA>";
    // Opens 300 <node> elements and never closes them. Every id holds the quoted text "/>", which
    // must not be taken for a self-closing tag. 300 is above the 256-element limit named in the
    // expected message.
    for (int i = 0; i < 300; ++i) deep += "<node id=\"/>\">";
    // Each case gets a fresh Parsed, so no document or log carries over from the previous case.
    for (const Case& c : cases) {
        Parsed p;
        parse(c.text, p);
        // Streaming the message makes a failure name the case it came from.
        EXPECT_FALSE(p.ok) << c.message;
        EXPECT_NE(p.log.find(c.message), std::string::npos) << "expected " << c.message << "\nlog:\n" << p.log;
    }
    // Nesting that would run TinyXML's recursive parser deep is refused before it.
    Parsed p;
    // Parsed separately from the table because the expected message carries the depth limit.
    parse(deep, p);
    EXPECT_FALSE(p.ok);
    EXPECT_NE(p.log.find("error: COLLADA document nested deeper than 256 elements."), std::string::npos) << p.log;
}

TEST_F(ColladaTest, TrianglesReadAndCornersShareVertices) {
    // Two triangles over offsets 0 and 1: 12 integers. Corners 0 and 3 share position 0 and
    // normal 0; corner 4 has position 1 with normal 1, unlike corner 1.
    Parsed p;
    // Corners as (position, normal): (0,0) (1,0) (2,0) (0,0) (1,1) (2,0). New pairs get the next
    // vertex: 0, 1, 2. The repeated (0,0) and (2,0) reuse 0 and 2, and (1,1) becomes 3, which
    // gives indices 0 1 2 0 3 2 and four vertices.
    parse(document(kSources + "<triangles material=\"mat\" count=\"2\">" + kInputs + "<p>0 0 1 0 2 0 0 0 1 1 2 0</p></triangles>",
                   kNode),
          p);
    ASSERT_TRUE(p.ok) << p.log;
    const ColladaPrimitive& prim = p.doc.geometries[0].primitives[0];
    // Two integers per corner, because the inputs use offsets 0 and 1.
    EXPECT_EQ(prim.indices_per_corner, 2);
    EXPECT_EQ(prim.vertex_count, 4);
    // Copied into a std::vector<uint16_t> so the whole index list compares in one expectation.
    EXPECT_EQ(std::vector<uint16_t>(prim.indices.begin(), prim.indices.end()), (std::vector<uint16_t>{0, 1, 2, 0, 3, 2}));
    ASSERT_NE(p.doc.scene(), nullptr);
    // The node binds symbol "mat" to id "m", and what is stored is that material's name, "skin".
    EXPECT_EQ(p.doc.scene()->nodes[0].instances[0].bound_materials[0], String("skin"));

    // Texture coordinates compare by element: elements 0 and 2 hold equal values but make two
    // vertices; a second TEXCOORD input is ignored.
    const std::string uv_inputs = "<input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/>"
                                  "<input semantic=\"TEXCOORD\" source=\"#uv\" offset=\"1\"/>"
                                  "<input semantic=\"TEXCOORD\" source=\"#nowhere\" offset=\"1\" set=\"1\"/>";
    Parsed q;
    // Corners as (position, uv): (0,0) (1,1) (2,1) (0,2) (1,1) (2,1). The pair (0,2) differs from
    // (0,0) by element even though both uv elements hold (0, 0), so it becomes vertex 3. Corner 4
    // repeats (1,1) and reuses vertex 1. This part has no NORMAL input and no material attribute.
    parse(document(kSources + "<triangles count=\"2\">" + uv_inputs + "<p>0 0 1 1 2 1 0 2 1 1 2 1</p></triangles>", kNode), q);
    ASSERT_TRUE(q.ok) << q.log;
    const ColladaPrimitive& t = q.doc.geometries[0].primitives[0];
    EXPECT_EQ(t.vertex_count, 4);
    EXPECT_EQ(t.indices[3], 3);
    EXPECT_EQ(t.indices[4], 1);
    EXPECT_TRUE(t.normals.empty());
    // The part has no material attribute, so the reader reports part 0 of 'g' as unbound instead
    // of failing.
    EXPECT_NE(q.log.find("warning: Mesh part 0 of geometry 'g' has no material bound."), std::string::npos) << q.log;
}

// Each <p> of <polygons> holds exactly one triangle, so two <p> elements give a count of 2. The
// last argument is "", so the document has no <scene>.
TEST_F(ColladaTest, PolygonsOfTrianglesMaterialsAndMissingScene) {
    Parsed p;
    parse(document(kSources + "<polygons material=\"mat\" count=\"2\">" + kInputs +
                       "<p>0 0 1 0 2 0</p><p>0 0 2 0 3 0</p></polygons>",
                   "<node><instance_geometry url=\"#g\"><bind_material><technique_common>"
                   "<instance_material symbol=\"mat\" target=\"#anon\"/></technique_common></bind_material>"
                   "</instance_geometry></node>",
                   "Z_UP", "", ""),
          p);
    ASSERT_TRUE(p.ok) << p.log;
    EXPECT_EQ(p.doc.scene(), nullptr);  // no <scene>: read, without a visual scene
    EXPECT_EQ(p.doc.geometries[0].primitives[0].count, 2);
    // "anon" has no name attribute, so the bound material is warned about and the part gets an
    // empty name.
    EXPECT_NE(p.log.find("warning: Material with id 'anon' referenced by geometry material symbol 'mat' has no name "
                         "assigned. Empty material name will be assigned to the mesh part."),
              std::string::npos)
        << p.log;
}

// Each case pairs an up axis with where the document's (1, 2, 3) must end up. Y_UP gives (x, −z,
// y) = (1, −3, 2), and X_UP gives (−y, −z, x) = (−2, −3, 1). Z_UP leaves it unchanged, and an
// empty <up_axis> converts like Y_UP.
TEST_F(ColladaTest, UpAxisConvertsPositionsTranslatesAndRotates) {
    struct Case {
        const char* up;
        Vec3 expected;
    } cases[] = {{"Y_UP", {1, -3, 2}}, {"X_UP", {-2, -3, 1}}, {"Z_UP", {1, 2, 3}}, {"", {1, -3, 2}}};
    for (const Case& c : cases) {
        Parsed p;
        // A node with only a translate. Its first transform carries the converted translation,
        // which is compared with the converted position.
        parse(document(kSources + kTriangle, "<node><translate>1 2 3</translate></node>", c.up), p);
        ASSERT_TRUE(p.ok) << p.log;
        // Position element 3 is (1, 2, 3); it is the fourth vertex of this triangle.
        Parsed q;
        // The first corner uses position element 3, and the first corner gets vertex 0, so
        // positions[0] is that converted point.
        parse(document(kSources + "<triangles count=\"1\">" + kInputs + "<p>3 0 1 0 2 0</p></triangles>", kNode, c.up), q);
        ASSERT_TRUE(q.ok) << q.log;
        const Vec3 pos = q.doc.geometries[0].primitives[0].positions[0];
        // The first three floats of the transform's `v` are compared as the translation.
        const float* t = p.doc.scene()->nodes[0].transforms[0].v;
        // The position and the translation must both land on the same expected point for every up
        // axis.
        for (const Vec3& v : {pos, Vec3{t[0], t[1], t[2]}}) {
            EXPECT_FLOAT_EQ(v.x, c.expected.x) << c.up;
            EXPECT_FLOAT_EQ(v.y, c.expected.y) << c.up;
            EXPECT_FLOAT_EQ(v.z, c.expected.z) << c.up;
        }
    }
    Parsed r;
    // A 90° turn about z in a Z_UP document. The quaternion uses the half angle, so z = sin 45°
    // and w = cos 45°.
    parse(document(kSources + kTriangle, "<node><rotate>0 0 1 90</rotate></node>"), r);
    ASSERT_TRUE(r.ok);
    const Quat q = r.doc.scene()->nodes[0].transforms[0].rotation;
    EXPECT_NEAR(q.x, 0, 1e-6);
    EXPECT_NEAR(q.y, 0, 1e-6);
    EXPECT_NEAR(q.z, std::sin(3.14159265 / 4), 1e-6);
    EXPECT_NEAR(q.w, std::cos(3.14159265 / 4), 1e-6);
}

// A node placed by <matrix> lands where the same node placed by <translate> and <rotate> lands,
// in every up axis: the matrix gets the change of basis on both sides.
TEST_F(ColladaTest, MatrixLandsWhereTranslateAndRotateLand) {
    // The fixed seed makes the 60 rounds per axis the same on every run, so a failing round can be
    // reproduced by its number.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> coordinate(-10, 10), degrees(-360, 360);
    for (const char* up : {"X_UP", "Y_UP", "Z_UP"}) {
        for (int round = 0; round < 60; ++round) {
            float t[3] = {coordinate(random), coordinate(random), coordinate(random)};
            float a[3] = {coordinate(random), coordinate(random), coordinate(random)};
            // The first three rounds cover edge cases: an axis along the document's z, a zero
            // translation, and a zero angle.
            if (round == 0) a[0] = 0, a[1] = 0, a[2] = 1;  // about the document's z
            if (round == 1) t[0] = t[1] = t[2] = 0;
            // The axis is normalized so that the Rodrigues matrix is a pure rotation, and the same
            // unit axis is written into <rotate>.
            float len = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
            for (float& c : a) c /= len;
            float angle = round == 2 ? 0.0f : degrees(random);
            // Row-major T·R of the document: rotation about a by angle (Rodrigues), then t.
            double th = angle * 3.14159265358979 / 180, cs = std::cos(th), sn = std::sin(th), k = 1 - cs;
            // r[i][j] is row i, with k = 1 − cos θ. For θ = 90° about z, row 0 is (0, −1, 0) and
            // row 1 is (1, 0, 0).
            double r[3][3] = {{cs + a[0] * a[0] * k, a[0] * a[1] * k - a[2] * sn, a[0] * a[2] * k + a[1] * sn},
                              {a[1] * a[0] * k + a[2] * sn, cs + a[1] * a[1] * k, a[1] * a[2] * k - a[0] * sn},
                              {a[2] * a[0] * k - a[1] * sn, a[2] * a[1] * k + a[0] * sn, cs + a[2] * a[2] * k}};
            // %.9g keeps enough digits to round-trip a float, so both nodes describe the same
            // values to within float precision.
            char matrix[512], parts[512];
            // Rows are written in order with the translation as each row's fourth value, then the
            // row 0 0 0 1.
            std::snprintf(matrix, sizeof matrix, "%.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g 0 0 0 1",
                          r[0][0], r[0][1], r[0][2], t[0], r[1][0], r[1][1], r[1][2], t[1], r[2][0], r[2][1], r[2][2], t[2]);
            // Translate before rotate, which matches the T·R order of the matrix.
            std::snprintf(parts, sizeof parts, "<translate>%.9g %.9g %.9g</translate><rotate>%.9g %.9g %.9g %.9g</rotate>",
                          t[0], t[1], t[2], a[0], a[1], a[2], angle);
            Parsed p;
            // Node "m" carries the matrix and node "p" the parts, and they are compared as
            // nodes[0] and nodes[1] in document order.
            parse(document(kSources + kTriangle,
                           std::string("<node id=\"m\"><matrix>") + matrix + "</matrix></node><node id=\"p\">" + parts + "</node>", up),
                  p);
            ASSERT_TRUE(p.ok) << p.log;
            Vec3 pm, pp;
            Quat qm, qp;
            // fold_transforms reduces each node's list of transforms to one position and one
            // quaternion. A single matrix and a translate-then-rotate pair can then be compared
            // directly.
            fold_transforms(p.doc.scene()->nodes[0].transforms, pm, qm);
            fold_transforms(p.doc.scene()->nodes[1].transforms, pp, qp);
            EXPECT_NEAR(pm.x, pp.x, 1e-4) << up << " round " << round;
            EXPECT_NEAR(pm.y, pp.y, 1e-4) << up << " round " << round;
            EXPECT_NEAR(pm.z, pp.z, 1e-4) << up << " round " << round;
            // The same rotation: a probe vector turns alike (q and −q are one rotation).
            for (Vec3 probe : {Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}}) {
                // The three basis vectors fix the rotation completely, so matching images mean the
                // same rotation whatever the quaternion's sign.
                Vec3 vm = rotate(qm, probe), vp = rotate(qp, probe);
                EXPECT_NEAR(vm.x, vp.x, 1e-4) << up << " round " << round;
                EXPECT_NEAR(vm.y, vp.y, 1e-4) << up << " round " << round;
                EXPECT_NEAR(vm.z, vp.z, 1e-4) << up << " round " << round;
            }
        }
    }
}

TEST_F(ColladaTest, AnimationChannelsReadTheirTargets) {
    // A minimal library: a sampler with only an INPUT, and one channel. These cases check only how
    // the reader handles the channel's target and source. `+ std::string()` makes the chain a
    // std::string concatenation, since it starts with two literals.
    auto animation = [](const std::string& target, const std::string& source = "#smp") {
        return "<library_animations><animation id=\"an\">" + std::string() +
               "<sampler id=\"smp\"><input semantic=\"INPUT\" source=\"#in\"/></sampler>"
               "<channel source=\"" + source + "\" target=\"" + target + "\"/></animation></library_animations>";
    };
    struct Case {
        std::string target, source;
        // A null message marks a target that must read without error.
        const char* message;  // null: reads
    } cases[] = {
        {"box/translate.X", "#smp", nullptr},
        {"box/rotate.ANGLE", "#smp", nullptr},
        {"box/translate", "#smp", "error: Invalid target of animation channel, expected 'box/translate.X' format."},
        {"a/b/translate.X", "#smp", "error: Invalid target of animation channel, expected 'box/translate.X' format."},
        {"box/translate.W", "#smp", "error: Invalid target of animation channel, expected 'box/translate.X' format."},
        {"box/translate.X.Y", "#smp", "error: Invalid last path element of SID reference 'box/translate.X.Y'."},
        {"///", "#smp", "error: Empty or invalid SID reference '///'."},
        {"", "#smp", "error: Target of animation channel not specified."},
        {"box/translate.X", "", "error: Source sampler not specified for animation channel."},
        {"box/translate.X", "smp", "error: Only local source samplers supported for animation channel."},
    };
    for (const Case& c : cases) {
        Parsed p;
        // Animations are requested here, so the channel is read and checked.
        parse(document(kSources + kTriangle, kNode, "Z_UP", animation(c.target, c.source)), p, true);
        if (!c.message) {
            EXPECT_TRUE(p.ok) << c.target << "\n" << p.log;
            continue;
        }
        // Streaming the target makes a failure name the case it came from.
        EXPECT_FALSE(p.ok) << c.target;
        EXPECT_NE(p.log.find(c.message), std::string::npos) << c.message << "\n" << p.log;
        // Without animations requested the library is not read.
        Parsed q;
        // The same text parses when animations are not requested, because the library is skipped
        // and its faulty channel is never seen.
        parse(document(kSources + kTriangle, kNode, "Z_UP", animation(c.target, c.source)), q, false);
        EXPECT_TRUE(q.ok) << q.log;
    }
}

}  // namespace

}  // namespace me
