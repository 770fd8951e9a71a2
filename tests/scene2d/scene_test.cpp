// Transforms, views, tweens, layers, collisions and callbacks of the 2D scene, driven from C++
// on the null render device (callbacks recorded by a hook instead of a script).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "render/quad_batch.h"
#include "render/render_device.h"
#include "render/texture.h"
#include "scene2d/entity.h"
#include "scene2d/scene.h"
#include "scene2d/view2d.h"
#include "support/test_vm.h"

namespace me {

namespace {

template <typename T>
Ref<T> make() {
    return Ref<T>(new T());
}

TEST(Entity2d, WorldMatricesFollowParentsTurnsAndScales) {
    auto parent = make<Entity2d>();
    auto child = make<Entity2d>();
    parent->set_position(100, 100);
    parent->set_rotation(0.25f);
    child->set_position(10, 0);
    child->set_parent(parent.get());
    float x, y;
    child->transform_point(0, 0, x, y);
    EXPECT_NEAR(x, 100, 1e-4);
    EXPECT_NEAR(y, 110, 1e-4);
    // Changing the parent invalidates the child's cached matrix.
    parent->set_position(0, 0);
    child->transform_point(0, 0, x, y);
    EXPECT_NEAR(x, 0, 1e-4);
    EXPECT_NEAR(y, 10, 1e-4);
    parent->set_rotation(0);
    parent->set_scale(2, 3);
    child->transform_point(1, 1, x, y);
    EXPECT_NEAR(x, 22, 1e-4);
    EXPECT_NEAR(y, 3, 1e-4);
    EXPECT_EQ(parent->flags & Entity2d::kRotated, 0);

    // Detaching keeps the world position and multiplies in the ancestors' scales.
    auto grand = make<Entity2d>();
    grand->set_scale(2, 2);
    parent->set_parent(grand.get());
    child->set_parent(nullptr);
    EXPECT_NEAR(child->position[0], 40, 1e-4);
    EXPECT_NEAR(child->position[1], 0, 1e-4);
    EXPECT_FLOAT_EQ(child->scale[0], 4);
    EXPECT_FLOAT_EQ(child->scale[1], 6);

    // Re-parenting keeps the local values: the node jumps to the same offset under the new one.
    auto a = make<Entity2d>(), b = make<Entity2d>(), n = make<Entity2d>();
    a->set_position(10, 10);
    b->set_position(50, 50);
    n->set_position(1, 2);
    n->set_rotation(0.1f);
    n->set_parent(a.get());
    n->set_parent(b.get());
    EXPECT_FLOAT_EQ(n->position[0], 1);
    EXPECT_FLOAT_EQ(n->position[1], 2);
    EXPECT_FLOAT_EQ(n->rotation, 0.1f);
    ASSERT_FALSE(b->children.empty());
    EXPECT_EQ(b->children.front(), n.get());
    EXPECT_TRUE(a->children.empty());
}

TEST(Entity2d, SelfAndCyclicParentsAreRefusedAndDeathDetaches) {
    ensure_test_vm();
    auto a = make<Entity2d>(), b = make<Entity2d>();
    testing::internal::CaptureStdout();
    a->set_parent(a.get());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "error: Trying to bind Entity2d object to itself.\n");
    EXPECT_EQ(a->parent, nullptr);
    b->set_parent(a.get());
    testing::internal::CaptureStdout();
    a->set_parent(b.get());
    EXPECT_NE(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(a->parent, nullptr);
    float x, y;
    b->transform_point(0, 0, x, y);  // would never return with a cycle

    // A dying parent detaches its children at their world positions; siblings stay linked.
    auto p = make<Entity2d>();
    p->set_position(5, 5);
    p->set_scale(3, 3);
    auto c1 = make<Entity2d>(), c2 = make<Entity2d>(), c3 = make<Entity2d>();
    c1->set_parent(p.get());
    c2->set_parent(p.get());
    c3->set_parent(p.get());
    c2.reset();  // the middle child dies first
    ASSERT_EQ(p->children.size(), 2u);
    EXPECT_EQ(p->children[0], c1.get());
    EXPECT_EQ(p->children[1], c3.get());
    c1->set_position(1, 0);
    p.reset();
    EXPECT_EQ(c1->parent, nullptr);
    EXPECT_FLOAT_EQ(c1->position[0], 8);
    EXPECT_FLOAT_EQ(c1->scale[0], 3);
    EXPECT_EQ(c3->parent, nullptr);
}

// The cached world matrices stay those of the current locals through any mix of moves, turns,
// scales and re-parenting (matrices read in between, so stale caches would show).
TEST(Entity2d, CachedWorldsMatchTheLocalsThroughRandomEdits) {
    std::vector<Ref<Entity2d>> nodes;
    for (int i = 0; i < 8; ++i) nodes.push_back(make<Entity2d>());
    auto fresh = [](Entity2d* e) {
        Transform2d m = e->local_matrix();
        for (Entity2d* p = e->parent; p; p = p->parent) m = m.then(p->local_matrix());
        return m;
    };
    uint32_t seed = 12345;
    auto next = [&](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    for (int step = 0; step < 2000; ++step) {
        Entity2d* e = nodes[next(8)].get();
        switch (next(5)) {
            case 0: e->set_position(float(next(21)) - 10, float(next(21)) - 10); break;
            case 1: e->set_rotation(float(next(8)) / 8); break;
            case 2: e->set_scale(0.5f + float(next(4)) / 2, 0.5f + float(next(4)) / 2); break;
            case 3: {
                Entity2d* p = next(4) == 0 ? nullptr : nodes[next(8)].get();
                if (!p || !p->has_in_ancestry(e)) e->set_parent(p);
                break;
            }
            default: break;
        }
        Entity2d* q = nodes[next(8)].get();
        const Transform2d got = q->world(), want = fresh(q);
        float size = 1;
        for (float v : {want.a, want.b, want.c, want.d, want.tx, want.ty}) size = std::max(size, std::fabs(v));
        const float tol = 1e-4f * size;
        ASSERT_TRUE(std::fabs(got.a - want.a) < tol && std::fabs(got.b - want.b) < tol &&
                    std::fabs(got.c - want.c) < tol && std::fabs(got.d - want.d) < tol &&
                    std::fabs(got.tx - want.tx) < tol && std::fabs(got.ty - want.ty) < tol)
            << "step " << step;
    }
}

TEST(View2d, MapsCanvasAndScreenBothWays) {
    View2d v;
    v.set_viewport_size(800, 600);
    v.set_canvas_size(400, 300);
    struct Case {
        float cx, cy, sx, sy;
    } plain[] = {{0, 0, 0, 0}, {400, 300, 800, 600}, {200, 150, 400, 300}, {100, 30, 200, 60}};
    for (const Case& c : plain) {
        float sx, sy, x, y;
        v.canvas_to_screen(c.cx, c.cy, sx, sy);
        EXPECT_FLOAT_EQ(sx, c.sx);
        EXPECT_FLOAT_EQ(sy, c.sy);
        v.screen_to_canvas(sx, sy, x, y);
        EXPECT_NEAR(x, c.cx, 1e-3);
        EXPECT_NEAR(y, c.cy, 1e-3);
    }
    // Zoom 2 around camera (200, 150): canvas x 100..300 fills the viewport.
    v.set_camera_position(200, 150);
    v.set_camera_zoom(2, 2);
    float sx, sy;
    v.canvas_to_screen(100, 150, sx, sy);
    EXPECT_FLOAT_EQ(sx, 0);
    v.canvas_to_screen(300, 150, sx, sy);
    EXPECT_FLOAT_EQ(sx, 800);
    // Offset viewport, round trip over a grid of points.
    v.set_viewport_position(17, 33);
    for (float x = -50; x <= 450; x += 37.5f)
        for (float y = -20; y <= 320; y += 41.25f) {
            float px, py, bx, by;
            v.canvas_to_screen(x, y, px, py);
            v.screen_to_canvas(px, py, bx, by);
            EXPECT_NEAR(bx, x, 1e-3);
            EXPECT_NEAR(by, y, 1e-3);
        }
    View2d fit;
    fit.set_viewport_size(400, 300);
    fit.fit_viewport_to_screen(1920, 1080);
    EXPECT_FLOAT_EQ(fit.viewport_size[0], 1440);
    EXPECT_FLOAT_EQ(fit.viewport_size[1], 1080);
    EXPECT_FLOAT_EQ(fit.viewport_position[0], 240);
    EXPECT_FLOAT_EQ(fit.viewport_position[1], 0);
    fit.set_viewport_size(100, 50);
    fit.center_viewport_on_screen(300, 250);
    EXPECT_FLOAT_EQ(fit.viewport_position[0], 100);
    EXPECT_FLOAT_EQ(fit.viewport_position[1], 100);
}

// Records the callbacks the scene makes.
// Test objects carry their name as their text.
std::string name_of(const SceneObject& o) { return o.text ? to_utf8(o.text->block.text).c_str() : ""; }

struct Recorder {
    static std::vector<std::string> calls;
    static std::function<void(SceneObject&, SceneCallbacks::Name, SceneObject*)> also;
    static void call(SceneObject& o, SceneCallbacks::Name name, SceneObject* other) {
        static const char* const names[] = {"move_end",      "rotate_end", "fade_alpha_end", "out_of_area",
                                            "animation_end", "clip_end",   "collision"};
        std::string text = name_of(o) + "." + names[name];
        if (other) text += "(" + name_of(*other) + ")";
        calls.push_back(text);
        if (also) also(o, name, other);
    }
};
std::vector<std::string> Recorder::calls;
std::function<void(SceneObject&, SceneCallbacks::Name, SceneObject*)> Recorder::also;

// Scene objects built from C++ get a stand-in instance so that the scene calls back into them
// (the callbacks only go to objects that have one).
struct SceneFixture : testing::Test {
    void SetUp() override {
        ensure_test_vm();
        saved = g_scene_callbacks;
        g_scene_callbacks.call = Recorder::call;
        Recorder::calls.clear();
        Recorder::also = nullptr;
        scene = make<Scene>();
    }
    void TearDown() override {
        for (auto& o : objects)
            if (o) o->clear_instance();
        g_scene_callbacks = saved;
        Recorder::also = nullptr;
    }
    Ref<SceneObject> add(const char* name, int layer = 0) {
        Ref<SceneObject> o = make<SceneObject>();
        o->text_block().set_text(name);
        // Not a reference-counted script value, so the VM never touches it; while it is set the
        // object is only destroyed after clear_instance (as a bound instance would keep it).
        HSQOBJECT fake;
        fake._type = OT_INTEGER;
        fake._unVal.nInteger = 1;
        o->set_instance(fake);
        o->set_layer(layer);
        o->set_scene(scene.get());
        objects.push_back(o);
        return o;
    }
    std::vector<std::string> order(int layer) {
        std::vector<std::string> names;
        for (SceneObject* o = scene->first(layer); o; o = o->next_in_layer()) names.push_back(name_of(*o));
        return names;
    }
    SceneCallbacks saved;
    Ref<Scene> scene;
    std::vector<Ref<SceneObject>> objects;
};

using Names = std::vector<std::string>;

TEST_F(SceneFixture, LayersClampAppendAndSortStably) {
    auto a = add("a"), b = add("b"), c = add("c");
    a->set_layer(40);
    EXPECT_EQ(a->layer(), 16);
    b->set_layer(-99);
    EXPECT_EQ(b->layer(), -16);
    b->set_layer(0);
    EXPECT_EQ(order(0), (Names{"c", "b"}));
    EXPECT_EQ(scene->count(0), 2);
    a->set_layer(0);
    a->set_position(0, 5);
    b->set_position(0, 5);
    c->set_position(0, 9);
    // d's key is its root's y (−1), not its own.
    auto root = make<SceneObject>();
    root->set_position(0, -1);
    auto d = add("d");
    d->set_position(0, 100);
    d->set_parent(root.get());
    scene->sort_layer(0);
    EXPECT_EQ(order(0), (Names{"d", "b", "a", "c"}));
    scene->sort_layer(3);  // empty: nothing happens
    scene->sort_layer(99);
    // Dying unlinks the object from its layer.
    objects.pop_back();
    d->clear_instance();
    d.reset();
    EXPECT_EQ(order(0), (Names{"b", "a", "c"}));
    EXPECT_EQ(scene->count(0), 3);
}

TEST_F(SceneFixture, ADyingSceneUnlinksItsObjects) {
    auto a = add("a"), b = add("b", 3);
    scene.reset();
    EXPECT_EQ(a->scene(), nullptr);
    EXPECT_EQ(b->scene(), nullptr);
    auto other = make<Scene>();
    a->set_scene(other.get());
    EXPECT_EQ(other->first(0), a.get());
    a->set_layer(2);
    EXPECT_EQ(other->first(2), a.get());
}

TEST_F(SceneFixture, TweensEndWhereTheyAimAndReportAfterTheUpdate) {
    auto m = add("m"), r = add("r"), f = add("f"), still = add("still");
    m->move_to(30, 40, 10);  // 50 units at 10 per second: 5 s
    EXPECT_NEAR(r->rotate_to(10.0f / 360, 1.0f), 10.0f / 360, 1e-7);  // 0 → 10°
    r->set_rotation(350.0f / 360);
    EXPECT_NEAR(r->rotate_to(10.0f / 360, 40.0f / 360) * 360, 20, 1e-3);  // half a second
    f->fade_alpha_to(0, 2);
    still->move_to(0, 0, 5);  // already there: ends on the next update
    scene->update(1.0f);
    EXPECT_EQ(Recorder::calls, (Names{"r.rotate_end", "still.move_end"}));
    EXPECT_NEAR(m->position[0], 6, 1e-4);
    EXPECT_NEAR(m->position[1], 8, 1e-4);
    EXPECT_NEAR(f->color[3], 0.5f, 1e-6);
    Recorder::calls.clear();
    for (int i = 0; i < 4; ++i) scene->update(1.0f);
    EXPECT_EQ(Recorder::calls, (Names{"f.fade_alpha_end", "m.move_end"}));
    EXPECT_FLOAT_EQ(m->position[0], 30);
    EXPECT_FLOAT_EQ(m->position[1], 40);
    EXPECT_FLOAT_EQ(f->color[3], 0);

    // The other way round and fades of no time.
    r->set_rotation(10.0f / 360);
    EXPECT_NEAR(r->rotate_to(350.0f / 360, 1) * 360, -20, 1e-3);
    f->set_position(0, 0);
    f->color[3] = 0.7f;
    f->fade_alpha_to(0, 0);
    Recorder::calls.clear();
    scene->update(0.001f);
    EXPECT_EQ(Recorder::calls, (Names{"f.fade_alpha_end"}));
    EXPECT_EQ(f->color[3], 0);
}

TEST_F(SceneFixture, AcceleratedMovesCoverTheDistanceForEveryProfile) {
    struct Case {
        float time, ta, td;
    } cases[] = {{2, 0.5f, 0.5f}, {2, 0, 0.5f}, {2, 0.5f, 0}, {2, 0, 0}, {1, 1, 1}, {0, 0, 0}, {1, -1, 0.25f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.time << " " << c.ta << " " << c.td);
        auto o = add("o");
        o->set_position(0, 0);
        o->move_to2(100, 0, c.time, c.ta, c.td);
        float last = 0;
        bool ended = false;
        for (int i = 0; i < 400 && !ended; ++i) {
            Recorder::calls.clear();
            scene->update(0.01f);
            ended = !Recorder::calls.empty();
            ASSERT_TRUE(std::isfinite(o->position[0]));
            EXPECT_GE(o->position[0], last - 1e-3f);  // never goes back
            EXPECT_LE(o->position[0], 100 + 1e-3f);
            last = o->position[0];
        }
        EXPECT_TRUE(ended);
        EXPECT_FLOAT_EQ(o->position[0], 100);
        o->clear_instance();
    }
}

TEST_F(SceneFixture, AreasReportEveryUpdateWhileOutside) {
    auto o = add("o");
    o->area[0] = 0, o->area[1] = 0, o->area[2] = 10, o->area[3] = 10;
    o->draw_flags |= SceneObject::kDrawArea;
    o->set_position(5, 5);
    scene->update(0.1f);
    EXPECT_TRUE(Recorder::calls.empty());
    o->set_position(11, 5);
    scene->update(0.1f);
    scene->update(0.1f);
    EXPECT_EQ(Recorder::calls, (Names{"o.out_of_area", "o.out_of_area"}));
}

TEST_F(SceneFixture, CollisionsPairByCategoryAndMask) {
    auto a = add("a"), b = add("b"), c = add("c", 2), quiet = add("quiet");
    a->shapes.append(CollisionShape::circle(0, 0, 5));
    b->shapes.append(CollisionShape::circle(0, 0, 5));
    c->shapes.append(CollisionShape::rect(-1, -1, 2, 2));
    quiet->shapes.append(CollisionShape::circle(0, 0, 50));
    a->collision_category = 1, a->collision_mask = 2;
    b->collision_category = 2, b->collision_mask = 1;
    c->collision_category = 4, c->collision_mask = 1;
    a->set_position(0, 0);
    b->set_position(9, 0);   // 9 ≤ 5 + 5
    c->set_position(4, 0);   // a rectangle counts as radius 0: 4 ≤ 5
    scene->update(0.1f);
    EXPECT_EQ(Recorder::calls, (Names{"a.collision(b)", "b.collision(a)", "c.collision(a)"}));
    Recorder::calls.clear();
    b->set_position(10.5f, 0);
    c->set_position(5.5f, 0);
    scene->update(0.1f);
    EXPECT_TRUE(Recorder::calls.empty());
    // Two rectangles meet only when their centres coincide.
    a->shapes.clear();
    a->shapes.append(CollisionShape::rect(-10, -10, 20, 20));
    c->set_position(0.001f, 0);
    scene->update(0.1f);
    EXPECT_TRUE(Recorder::calls.empty());
    c->set_position(0, 0);
    scene->update(0.1f);
    EXPECT_EQ(Recorder::calls, (Names{"c.collision(a)"}));
}

TEST_F(SceneFixture, CallbacksThatKillObjectsOrTheSceneAreSafe) {
    auto a = add("a"), b = add("b"), c = add("c");
    a->move_to(0, 0, 1);
    b->move_to(0, 0, 1);
    c->move_to(0, 0, 1);
    for (auto& o : {a, b, c}) {
        o->shapes.append(CollisionShape::circle(0, 0, 1));
        o->collision_category = o->collision_mask = 1;
    }
    // a's callback destroys b and c and drops the scene; the update finishes on what is left.
    Recorder::also = [&](SceneObject& o, SceneCallbacks::Name name, SceneObject*) {
        if (name_of(o) == "a" && name == SceneCallbacks::move_end) {
            b->clear_instance();
            c->clear_instance();
            objects.resize(1);
            b.reset();
            c.reset();
            scene.reset();
        }
    };
    SceneObject* raw_scene_user = a.get();
    Ref<Scene> held(a->scene());
    held->update(0.5f);
    EXPECT_EQ(Recorder::calls.front(), "a.move_end");
    for (const std::string& call : Recorder::calls) EXPECT_EQ(call.rfind("a.", 0), 0u) << call;
    EXPECT_EQ(raw_scene_user->scene(), held.get());
    held.reset();
    EXPECT_EQ(a->scene(), nullptr);
}

TEST_F(SceneFixture, RepeatingSpritesTileTheCanvasAndNeverHang) {
    Ref<Texture> white = get_texture("_white_");
    auto view = make<View2d>();
    view->set_viewport_size(100, 100);
    view->set_canvas_size(100, 100);
    scene->set_view(view.get());
    auto o = add("o");
    o->set_texture(white);
    o->set_scale(10, 10);  // 10 × 10 tiles
    o->repeat_x = o->repeat_y = true;
    auto triangles = [&] {
        g_render->begin_frame();
        scene->render_2d();
        g_render->end_frame();
        g_render->begin_frame();
        return g_render->triangles_last_frame();
    };
    o->set_position(3, 3);
    const int tiled = triangles();
    EXPECT_EQ(tiled, 11 * 11 * 2);  // columns −7, 3, …, 93 and the same rows
    o->set_position(13, 3);  // one tile further: the same picture
    EXPECT_EQ(triangles(), tiled);
    // Turned, mirrored, flattened or vanishing: tiles by size or draws nothing, and returns.
    struct Case {
        float sx, sy, turns;
    } odd[] = {{-10, 10, 0}, {10, -10, 0.5f}, {10, 10, 0.25f}, {0, 10, 0}, {1e-6f, 1e-6f, 0}, {NAN, 1, 0}};
    for (const Case& c : odd) {
        o->set_scale(c.sx, c.sy);
        o->set_rotation(c.turns);
        EXPECT_LE(triangles(), 2 * 1100) << c.sx << " " << c.sy << " " << c.turns;
    }
    o->repeat_y = false;
    o->set_scale(10, 10);
    o->set_rotation(0);
    EXPECT_EQ(triangles(), 11 * 2);
    scene->set_view(nullptr);
    EXPECT_EQ(triangles(), 0);  // no view, nothing drawn
}

// What an object draws, in order: content that draws under, its text, content over; at alpha 0
// only content that draws when transparent. A probe content records the glyph quads already in
// the batch when it draws.
TEST_F(SceneFixture, ContentDrawsUnderOrOverTheTextAndAtAlphaZeroOnlyWhenItSaysSo) {
    struct Probe : SceneContent {
        bool under = false, transparent = false;
        std::vector<int> seen;  // pending quads at each draw
        void draw(SceneObject&, QuadBatch& batch, const float[4], float) override {
            seen.push_back(batch.pending_quads());
        }
        bool draws_under() const override { return under; }
        bool draws_when_transparent() const override { return transparent; }
    };
    Ref<Font> font(new Font());
    const std::string description =
        "common lineHeight=10 base=8 scaleW=16 scaleH=16 pages=1\n"
        "char id=65 x=0 y=0 width=8 height=8 xoffset=0 yoffset=0 xadvance=9 page=0 chnl=15\n";
    ASSERT_TRUE(parse_font_description(reinterpret_cast<const uint8_t*>(description.data()), description.size(),
                                       font->data));
    font->texture = get_texture("_white_");
    font->load_state = ResourceObject::kLoaded;
    auto view = make<View2d>();
    view->set_viewport_size(100, 100);
    view->set_canvas_size(100, 100);
    scene->set_view(view.get());
    auto o = add("o");

    struct Case {
        bool under, transparent;
        float alpha;
        std::vector<int> seen;
    } cases[] = {
        {false, false, 1, {3}},  // over the three glyphs
        {true, false, 1, {0}},   // under them
        {true, true, 1, {0}},
        {false, false, 0, {}},   // invisible object: nothing
        {true, false, 0, {}},
        {true, true, 0, {0}},    // its own alpha: drawn, without the text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "under " << c.under << " transparent " << c.transparent << " alpha "
                                        << c.alpha);
        Ref<Probe> probe(new Probe());
        probe->under = c.under, probe->transparent = c.transparent;
        o->set_text("AAA");
        o->text_block().set_font(font);
        o->set_content(SceneObject::kEmitter, Ref<SceneContent>(probe.get()));
        o->color[3] = c.alpha;
        g_render->begin_frame();
        scene->render_2d();
        g_render->end_frame();
        EXPECT_EQ(probe->seen, c.seen);
    }
    scene->set_view(nullptr);
}

}  // namespace

}  // namespace me
