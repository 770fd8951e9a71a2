// World3d through the headless device: what it draws per frame, and what a draw sets up.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "render/render_device.h"
#include "scene3d/world3d.h"
#include "support/test_vm.h"

namespace me {

namespace {

// A COLLADA scene with one material and a square mesh of four corners, whose positions and texture
// coordinates share one index list (both inputs at offset 0), making two triangles. Node "a" is
// translated by (1, 0, 0) and holds node "b", translated by (0, 0, 2); each node instances the
// square and binds the symbol "s" to material "m".
const char* kSquare = R"(<COLLADA><asset><up_axis>Z_UP</up_axis></asset>
<library_materials><material id="m" name="skin"/></library_materials>
<library_geometries><geometry id="g"><mesh>
<source id="p"><float_array id="pa" count="12">-1 0 -1 1 0 -1 1 0 1 -1 0 1</float_array><technique_common><accessor stride="3"/></technique_common></source>
<source id="t"><float_array id="ta" count="8">0 0 1 0 1 1 0 1</float_array><technique_common><accessor stride="2"/></technique_common></source>
<vertices id="v"><input semantic="POSITION" source="#p"/></vertices>
<triangles material="s" count="2"><input semantic="VERTEX" source="#v" offset="0"/><input semantic="TEXCOORD" source="#t" offset="0"/><p>0 1 2 0 2 3</p></triangles>
</mesh></geometry></library_geometries>
<library_visual_scenes><visual_scene id="vs">
<node id="a" name="a"><translate>1 0 0</translate><instance_geometry url="#g"><bind_material><technique_common><instance_material symbol="s" target="#m"/></technique_common></bind_material></instance_geometry>
<node id="b" name="b"><translate>0 0 2</translate><instance_geometry url="#g"><bind_material><technique_common><instance_material symbol="s" target="#m"/></technique_common></bind_material></instance_geometry></node>
</node></visual_scene></library_visual_scenes><scene><instance_visual_scene url="#vs"/></scene></COLLADA>)";

// Each test runs in a fresh temporary directory that holds data/square.dae, the file the script's
// mesh definition names. TearDown returns to the saved directory and deletes the temporary one.
struct World3dTest : testing::Test {
    void SetUp() override {
        ensure_test_vm();
        // mkdtemp rewrites the trailing XXXXXX in place, so the pattern has to be a writable array
        // rather than a string literal.
        char pattern[] = "/tmp/qm-world-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        // The previous working directory is saved before the chdir, so TearDown can return to it.
        ASSERT_NE(getcwd(saved_cwd, sizeof saved_cwd), nullptr);
        ASSERT_EQ(chdir(dir.c_str()), 0);
        ASSERT_EQ(system("mkdir -p data"), 0);
        std::ofstream("data/square.dae") << kSquare;
    }
    void TearDown() override {
        // The test changes back out of the directory first, and only then removes it with rm -rf.
        ASSERT_EQ(chdir(saved_cwd), 0);
        ASSERT_EQ(system(("rm -rf " + dir).c_str()), 0);
    }
    std::string dir;
    char saved_cwd[4096];
};

TEST_F(World3dTest, VisibleObjectsDrawEveryPartOncePerFrame) {
    bool ok = false;
    // Defines a single mesh resource and two materials: world_plain has no passes list, and
    // world_twice has two passes, the second additive with no depth write. It also defines two
    // models that differ only in their material.
    run_test_script(R"(
        g_mesh_resource_defs.world_square <- { file = "square.dae" };
        g_material_defs.world_plain <- { properties = { color = "_white_" } };
        g_material_defs.world_twice <- { passes = [ {}, { blend = "additive", depth_write = false } ] };
        g_model_defs.world_one <- { _class = "ModelResource", mesh = "world_square", material = "world_plain" };
        g_model_defs.world_two <- { _class = "ModelResource", mesh = "world_square", material = "world_twice" };
        return 0;)",
                    &ok);
    ASSERT_TRUE(ok);
    // Captured output hides whatever loading prints, including the failure for the undefined model
    // on the broken object.
    testing::internal::CaptureStdout();
    Ref<World3d> world(new World3d());
    Ref<ModelObject> one(new ModelObject()), two(new ModelObject()), hidden(new ModelObject()), broken(new ModelObject());
    ASSERT_TRUE(one->set_model("world_one"));
    ASSERT_TRUE(two->set_model("world_two"));
    ASSERT_TRUE(hidden->set_model("world_one"));
    // An unknown model name makes set_model return false, but the object is still added to the
    // world below.
    EXPECT_FALSE(broken->set_model("world_nowhere"));
    testing::internal::GetCapturedStdout();
    hidden->visible = false;
    // The list holds one twice; the duplicate add leaves the count at four.
    for (ModelObject* o : {one.get(), two.get(), hidden.get(), broken.get(), one.get()}) world->add(o);
    EXPECT_EQ(world->count(), 4);  // added once each
    Camera camera;
    // A frame is begun before rendering, and the next begin_frame ends it, so triangles_last_frame
    // reports only what the render call drew. The hidden object and the broken object contribute
    // nothing to that count.
    g_render->begin_frame();
    world->render(camera);
    g_render->begin_frame();
    // Two parts of two triangles each: once for the one-pass material, twice for the other.
    EXPECT_EQ(g_render->triangles_last_frame(), 2 * 2 + 2 * 2 * 2);
    // Once two is removed, only one's two parts remain, each with two triangles and one pass: 2 ×
    // 2 = 4.
    world->remove(two.get());
    world->render(camera);
    g_render->begin_frame();
    EXPECT_EQ(g_render->triangles_last_frame(), 4);
    // The child placement is composed with its parent: (1, 0, 0) + (0, 0, 2).
    const Placement& child = one->model->mesh->placements[1];
    // Node b ends up at (1, 0, 2); the test checks the two axes that differ from zero.
    EXPECT_FLOAT_EQ(child.world_position.x, 1);
    EXPECT_FLOAT_EQ(child.world_position.z, 2);
}

}  // namespace

}  // namespace me

namespace me {
namespace {

// Builds a ModelObject from an unknown model name, and it still comes back as an object whose
// is_loaded is false. The orientation is read back as given, so component 3 is 2. Each bad call's
// error text is appended in order: a non-object to add, a non-camera to render, a constructor with
// no name, an integer to set_visible, and render called on the wrong `this`. A final valid render
// must not throw.
TEST(World3dScript, ArgumentsAreChecked) {
    ensure_test_vm();
    bool ok = false;
    ScriptValue r = run_test_script(R"(
        local w = ::World3d();
        local o = ::ModelObject("no_such_model");
        local out = [o.is_loaded().tostring()];
        o.set_position(1, 2, 3);
        o.set_orientation([0, 0, 0, 2]);
        out.append(o.get_position()[2].tostring());
        out.append(o.get_orientation()[3].tostring());
        w.add(o);
        w.set_light_direction([0, 1, 0]);
        foreach (f in [@() w.add(5), @() w.render(o), @() ::ModelObject(), @() o.set_visible(1),
                       @() ::World3d.render.call(o, ::Camera())]) {
            try { f(); out.append("none"); } catch (e) { out.append(e); }
        }
        w.render(::Camera());
        local s = "";
        foreach (x in out) s += x + "|";
        return s;
    )",
                                    &ok);
    // If the script fails, its result string is shown with the failure.
    ASSERT_TRUE(ok) << (r.is_string() ? r.string() : "");
    EXPECT_STREQ(r.string(), "false|3|2|Expecting ModelObject|Expecting Camera|Expecting string.|Expecting bool.|"
                             "Expecting World3d|");
}

}  // namespace
}  // namespace me
