"""Models drawn through a camera by the real engine: where the projection puts them (read back
from a virtual screen), depth testing and back-face culling, a material with a GLSL shader fed
by material properties and engine parameters, and a shader that fails to compile."""
import os
import sys

from harness import app, case, check, complaints
from screen import Screen, near, png, wait_for

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "dev"))
import collada_writer as cw  # noqa: E402

VERTEX = """
attribute vec3 position;
uniform vec4 wvp[4];
void main() { gl_Position = mat4(wvp[0], wvp[1], wvp[2], wvp[3]) * vec4(position, 1.0); }
"""
FRAGMENT = "uniform vec4 tint;\nvoid main() { gl_FragColor = tint; }\n"
BROKEN = "void main() { gl_FragColor = vec4(1.0) this is not glsl; }\n"


def quad_file(facing_camera=True, half=1.0):
    mesh = cw.quad("q", half=half, facing_camera=facing_camera)
    return cw.document([mesh], [cw.Node("square", mesh=mesh, bindings={"skin": "skin-m"})], {"skin-m": "skin"})


DEFS = """
    foreach (name in ["red", "blue", "white"])
        g_texture_defs[name] <- { file = "pictures/" + name + ".png", mipmaps = false };
    g_sprite_defs.white <- { texture = "white" };
    g_mesh_resource_defs.front <- { file = "models/front.dae" };
    g_mesh_resource_defs.back <- { file = "models/back.dae" };
    g_mesh_resource_defs.big <- { file = "models/big.dae" };
    g_material_defs.red <- { properties = { color = "red" } };
    g_material_defs.blue <- { properties = { color = "blue" } };
    g_shader_defs.flat <- {
        attributes = [ { name = "position", semantic = "position", type = "vector3" } ],
        uniforms = [ { name = "wvp", type = "vector4f[]", property_name = "world_view_projection", internal = true },
                     { name = "tint", type = "vector4f" } ],
        vertex_shader = "shaders/flat.vs", pixel_shader = "shaders/flat.ps" };
    g_shader_defs.broken <- {
        attributes = [ { name = "position", semantic = "position", type = "vector3" } ],
        uniforms = [], vertex_shader = "shaders/flat.vs", pixel_shader = "shaders/broken.ps" };
    g_material_defs.green <- { shader = "flat", properties = { tint = [0.0, 1.0, 0.0, 1.0] } };
    g_material_defs.broken <- { shader = "broken" };
    g_model_defs.red_front <- { mesh = "front", material = "red" };
    g_model_defs.red_back <- { mesh = "back", material = { skin = "red" } };
    g_model_defs.green_front <- { mesh = "front", material = "green" };
    g_model_defs.blue_big <- { mesh = "big", material = "blue" };
    g_model_defs.broken <- { mesh = "front", material = "broken" };
    """

FILES = {f"data/pictures/{n}.png": png(20, 20, c) for n, c in
         {"red": (255, 0, 0, 255), "blue": (0, 0, 255, 255), "white": (255, 255, 255, 255)}.items()}
FILES.update({
    "data/models/front.dae": quad_file(True),
    "data/models/back.dae": quad_file(False),
    "data/models/big.dae": quad_file(True, half=2.0),
    "data/shaders/flat.vs": VERTEX,
    "data/shaders/flat.ps": FRAGMENT,
    "data/shaders/broken.ps": BROKEN,
})


@case
def models_appear_where_the_camera_projects_them(t):
    # Camera at the origin looking along +y, 90° field of view on a 200 × 200 viewport: a
    # point (x, y, z) lands on pixel (100 + 100·x/y, 100 − 100·z/y).
    screen = Screen(400, 300)
    title = "models through a camera"
    main = app("""
        world = null; camera = null; scene = null; view = null; keep = null;
        function place(model, x, y, z) {
            local o = ::ModelObject(model);
            o.set_position([x, y, z]);
            world.add(o);
            keep.append(o);
            return o;
        }
        function init() {
            ::System.set_clear_screen(true);
            ::System.set_clear_color([0.0, 0.0, 0.0, 1.0]);
            keep = [];
            camera = ::Camera();
            camera.set_viewport_position(0, 0);
            camera.set_viewport_size(200, 200);
            camera.set_fov_angles(0.25, 0.25);
            world = ::World3d();
            place("red_front", 3.0, 10.0, 2.0);       // pixels 120..140 × 70..90
            place("red_back", -3.0, 10.0, -2.0);      // seen from behind: culled
            place("green_front", 3.0, 10.0, -2.0);    // GLSL shader: pixels 120..140 × 110..130
            place("blue_big", -2.0, 5.0, 1.0);        // near: pixels 20..100 × 40..120 ...
            place("red_front", -3.0, 10.0, 2.0);      // ... hides this far one (60..80 × 70..90), drawn later
            local broken = ::ModelObject("broken");
            ::System.message("broken model loaded: " + broken.is_loaded());
            // The 2D HUD goes on top.
            scene = ::Scene();
            view = ::View2d();
            view.set_viewport_size(200, 200);
            view.set_canvas_size(200, 200);
            scene.set_view(view);
            local hud = ::SceneObject();
            hud.set_scene(scene);
            hud.set_sprite("white");
            hud.set_position(0, 0);
            keep.append(hud);
        }
        function update(dt) {
            frames++;
            if (frames == 8) ::System.message("picture ready");
            if (frames % 15 == 0 && ::File().open("seen.txt", "r", "save")) ::System.request_quit();
            if (frames >= 600) ::System.request_quit();
        }
        function render() {
            world.render(camera);
            scene.render_2d();
        }
        """)
    g = t.game(boot=f"""
        system::windowed_resolution = "200 200"
        system::window_title = "{title}"
        system::maximum_fps = 60
        """, constants=DEFS, files=FILES, main=main)
    proc = g.start(env={"DISPLAY": screen.display})
    try:
        check(wait_for(lambda: g.exists("save/game_log.txt") and "picture ready" in g.read_save("game_log.txt")),
              "the game never said its picture was ready: "
              + (g.read_save("game_log.txt") if g.exists("save/game_log.txt") else ""))
        wx, wy, _, _ = screen.window_rect(title)
        probes = [
            (130, 80, (255, 0, 0), "red square in front of the camera"),
            (117, 80, (0, 0, 0), "left of the red square"),
            (143, 80, (0, 0, 0), "right of the red square"),
            (130, 67, (0, 0, 0), "above the red square"),
            (130, 93, (0, 0, 0), "below the red square"),
            (70, 120, (0, 0, 0), "a square showing its back is culled"),
            (130, 120, (0, 255, 0), "the GLSL material's tint"),
            (70, 80, (0, 0, 255), "the near square hides the far one drawn after it"),
            (25, 45, (0, 0, 255), "inside the near square"),
            (10, 10, (255, 255, 255), "the 2D HUD over the 3D picture"),
            (180, 180, (0, 0, 0), "background"),
        ]
        bad = []
        for x, y, colour, what in probes:
            got = screen.pixel(wx + x, wy + y)
            if not near(got, colour, 6):
                bad.append(f"{what}: pixel {x},{y} is {got}, expected {colour}")
        check(not bad, "\n".join(bad))
    finally:
        g.write("save/seen.txt", "1")
    r = g.finish(proc)
    r.expect_rc(0)
    lines = r.log_lines()
    i = next((k for k, l in enumerate(lines) if l == "error: Can't compile GLSL shader object:"), None)
    check(i is not None, "no compile error in the log:\n" + r.log)
    check(lines[i + 1].strip() != "" and not lines[i + 1].startswith(("error: ", "warning: ")),
          "the driver's log does not follow the compile error:\n" + r.log)
    for expected in ["error: Unable to load shader 'broken'.", "error: Material 'broken': can't load its shader 'broken'.",
                     "error: Unable to load material 'broken'.", "error: Unable to load model 'broken'.",
                     "broken model loaded: false"]:
        check(expected in lines, f"missing log line {expected!r}:\n" + r.log)


# Written by pycollada, an independent COLLADA writer from Debian: a Y_UP document whose node
# is placed by a <matrix> (a quarter turn about the document's z, which is the viewing axis
# here, and a translation), as exporters write them.
PYCOLLADA_WRITER = r"""
import sys, numpy
from collada import Collada, source, geometry, material, scene
doc = Collada()
effect = material.Effect("skin-fx", [], "phong", diffuse=(1, 0, 0))
mat = material.Material("skin-m", "skin", effect)
doc.effects.append(effect)
doc.materials.append(mat)
pos = source.FloatSource("rect-pos", numpy.array([-1, -0.5, 0, 1, -0.5, 0, 1, 0.5, 0, -1, 0.5, 0], dtype=float), ("X", "Y", "Z"))
nrm = source.FloatSource("rect-nrm", numpy.array([0, 0, 1], dtype=float), ("X", "Y", "Z"))
geom = geometry.Geometry(doc, "rect", "rect", [pos, nrm])
inputs = source.InputList()
inputs.addInput(0, "VERTEX", "#rect-pos")
inputs.addInput(1, "NORMAL", "#rect-nrm")
geom.primitives.append(geom.createTriangleSet(numpy.array([0, 0, 1, 0, 2, 0, 0, 0, 2, 0, 3, 0]), inputs, "skinref"))
doc.geometries.append(geom)
matrix = numpy.array([0, -1, 0, 3, 1, 0, 0, 2, 0, 0, 1, -10, 0, 0, 0, 1], dtype=float)
node = scene.Node("rect-node", children=[scene.GeometryNode(geom, [scene.MaterialNode("skinref", mat, inputs=[])])],
                  transforms=[scene.MatrixTransform(matrix)])
s = scene.Scene("main", [node])
doc.scenes.append(s)
doc.scene = s
doc.write(sys.argv[1])
"""


@case
def a_document_written_by_pycollada_draws_where_its_matrix_places_it(t):
    import subprocess
    screen = Screen(400, 300)
    title = "pycollada through a camera"
    main = app("""
        world = null; camera = null; rect = null;
        function init() {
            ::System.set_clear_screen(true);
            ::System.set_clear_color([0.0, 0.0, 0.0, 1.0]);
            camera = ::Camera();
            camera.set_viewport_size(200, 200);
            camera.set_fov_angles(0.25, 0.25);
            world = ::World3d();
            rect = ::ModelObject("rect");
            world.add(rect);
        }
        function update(dt) {
            frames++;
            if (frames == 8) ::System.message("picture ready");
            if (frames % 15 == 0 && ::File().open("seen.txt", "r", "save")) ::System.request_quit();
            if (frames >= 600) ::System.request_quit();
        }
        function render() { world.render(camera); }
        """)
    g = t.game(boot=f"""
        system::windowed_resolution = "200 200"
        system::window_title = "{title}"
        system::maximum_fps = 60
        """, constants="""
        g_texture_defs.red <- { file = "pictures/red.png", mipmaps = false };
        g_mesh_resource_defs.rect <- { file = "models/rect.dae" };
        g_material_defs.red <- { properties = { color = "red" } };
        g_model_defs.rect <- { mesh = "rect", material = { skin = "red" } };
        """, files={"data/pictures/red.png": FILES["data/pictures/red.png"]}, main=main)
    os.makedirs(g.path("data/models"), exist_ok=True)
    # Debian's interpreter, where python3-collada is installed.
    written = subprocess.run(["/usr/bin/python3", "-c", PYCOLLADA_WRITER, g.path("data/models/rect.dae")],
                             capture_output=True, text=True, timeout=60)
    check(written.returncode == 0, "pycollada failed: " + written.stderr)
    check("<matrix" in g.read("data/models/rect.dae") and "Y_UP" in g.read("data/models/rect.dae"),
          "the document has no matrix or is not Y_UP")
    proc = g.start(env={"DISPLAY": screen.display})
    try:
        check(wait_for(lambda: g.exists("save/game_log.txt") and "picture ready" in g.read_save("game_log.txt")),
              "the game never said its picture was ready: "
              + (g.read_save("game_log.txt") if g.exists("save/game_log.txt") else ""))
        wx, wy, _, _ = screen.window_rect(title)
        # Document (3, 2, −10) is the engine's (3, 10, 2): pixel (130, 80). The 2 × 1 rectangle
        # turned a quarter stands 1 wide and 2 high: 10 × 20 pixels.
        probes = [(130, 80, (255, 0, 0)), (130, 72, (255, 0, 0)), (130, 88, (255, 0, 0)), (127, 80, (255, 0, 0)),
                  (137, 80, (0, 0, 0)), (122, 80, (0, 0, 0)), (130, 93, (0, 0, 0)), (100, 100, (0, 0, 0))]
        bad = [f"pixel {x},{y} is {screen.pixel(wx + x, wy + y)}, expected {c}" for x, y, c in probes
               if not near(screen.pixel(wx + x, wy + y), c, 6)]
        check(not bad, "\n".join(bad))
    finally:
        g.write("save/seen.txt", "1")
    r = g.finish(proc)
    r.expect_rc(0)
    check(not [l for l in complaints(r.log) if l.startswith("error:")], "errors in the log:\n" + r.log)


# The demo's lantern as tools/demo_assets/make_demo_model.py makes it, with the definitions the demo uses.
DEMO_DEFS = """
    g_texture_defs.lantern3d <- { file = "pictures/lantern3d.png" };
    g_shader_defs.lit <- {
        attributes = [ { name = "position", semantic = "position", type = "vector3" },
                       { name = "normal", semantic = "normal", type = "vector3" },
                       { name = "uv", semantic = "texcoord", type = "vector2" } ],
        uniforms = [ { name = "wvp", type = "vector4f[]", property_name = "world_view_projection", internal = true },
                     { name = "world", type = "vector4f[]", property_name = "world", internal = true },
                     { name = "light_direction", type = "vector3f", internal = true },
                     { name = "light_color", type = "vector3f", internal = true },
                     { name = "ambient_color", type = "vector3f", internal = true },
                     { name = "diffuse", type = "texture", property_name = "diffuse_texture" },
                     { name = "tint", type = "vector4f" } ],
        vertex_shader = "shaders/lit.vs", pixel_shader = "shaders/lit.ps" };
    g_material_defs.lantern_glass <- { shader = "lit", properties = { diffuse_texture = "lantern3d", tint = [1.0, 1.0, 1.0, 1.0] } };
    g_material_defs.lantern_roof <- { shader = "lit", properties = { diffuse_texture = "lantern3d", tint = [0.5, 0.45, 0.4, 1.0] } };
    g_mesh_resource_defs.lantern <- { file = "models/lantern.dae" };
    g_model_defs.lantern <- { mesh = "lantern", material = { lantern_glass = "lantern_glass", lantern_roof = "lantern_roof" } };
    """


@case
def the_demo_lantern_turns_lit_and_textured(t):
    import subprocess
    screen = Screen(400, 300)
    title = "turning lantern"
    main = app("""
        world = null; camera = null; lantern = null; turn = 0.0;
        function init() {
            ::System.set_clear_screen(true);
            ::System.set_clear_color([0.0, 0.0, 0.0, 1.0]);
            camera = ::Camera();
            camera.set_viewport_size(200, 200);
            camera.fit_viewport_to_screen();
            camera.set_fov_angles(0.125, 0);
            camera.set_position([0.0, -5.0, 0.85]);
            world = ::World3d();
            world.set_light_direction([0.3, -1.0, 0.6]);
            world.set_light_color([1.0, 1.0, 1.0]);
            world.set_ambient_color([0.25, 0.25, 0.3]);
            lantern = ::ModelObject("lantern");
            world.add(lantern);
        }
        function update(dt) {
            frames++;
            turn += dt * 0.25;
            lantern.set_orientation(::quaternion_from_euler_angles(turn, 0.0, 0.0));
            if (frames == 8) ::System.message("picture ready");
            if (frames % 15 == 0 && ::File().open("seen.txt", "r", "save")) ::System.request_quit();
            if (frames >= 600) ::System.request_quit();
        }
        function render() { world.render(camera); }
        """)
    g = t.game(boot=f"""
        system::windowed_resolution = "200 200"
        system::window_title = "{title}"
        system::maximum_fps = 60
        """, constants=DEMO_DEFS, files={}, main=main)
    tool = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "demo_assets",
                        "make_demo_model.py")
    made = subprocess.run([sys.executable, tool, g.path("data")], capture_output=True, text=True, timeout=60)
    check(made.returncode == 0, "make_demo_model.py failed: " + made.stderr)
    proc = g.start(env={"DISPLAY": screen.display})
    try:
        check(wait_for(lambda: g.exists("save/game_log.txt") and "picture ready" in g.read_save("game_log.txt")),
              "the game never said its picture was ready: "
              + (g.read_save("game_log.txt") if g.exists("save/game_log.txt") else ""))
        wx, wy, _, _ = screen.window_rect(title)
        # The glass in the middle of the window: amber (red over green over blue), lit; the
        # corners stay black.
        r, gr, b = screen.pixel(wx + 100, wy + 110)
        check(r > 60 and r > gr > b, f"the lantern's glass is {(r, gr, b)}")
        check(near(screen.pixel(wx + 5, wy + 5), (0, 0, 0), 3), "a corner is not black")
    finally:
        g.write("save/seen.txt", "1")
    res = g.finish(proc)
    res.expect_rc(0)
    check(not [l for l in complaints(res.log) if l.startswith("error:") or l.startswith("warning: Shader")],
          "the log has complaints:\n" + res.log)
