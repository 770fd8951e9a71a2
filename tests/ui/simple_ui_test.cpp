// SimpleUI routing and lifetimes driven from C++: which widget a pointer reaches through
// layers, void, disabled and hidden widgets; capture and hover links that outlive their
// widgets; trees that leave their UI.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/input.h"
#include "support/test_vm.h"
#include "ui/simple_ui.h"

namespace me {
namespace simpleui {
namespace {

// Script instances own these objects in a game; here they live on the heap.
template <typename T>
struct Heap : T {
    void destroy_unbound() override { delete this; }
};

Ref<Widget> box(float x, float y, float w, float h) {
    Ref<Widget> b(new Heap<Widget>());
    b->frame_position[0] = x, b->frame_position[1] = y;
    b->frame_size[0] = w, b->frame_size[1] = h;
    return b;
}

struct Fixture {
    Ref<UI> ui{new Heap<UI>()};
    Ref<Layer> back{new Heap<Layer>()}, front{new Heap<Layer>()};
    Fixture() {
        ensure_test_vm();
        for (Layer* l : {back.get(), front.get()}) {
            ui->add_layer(l);
            l->init_screen_canvas(new Heap<Widget>(), 400, 300);
        }
    }
    void point(float x, float y) { g_input->mouse_fx = x, g_input->mouse_fy = y; }
};

TEST(SimpleUI, PointerReachesTheTopmostSolidWidget) {
    Fixture f;
    auto a = box(10, 10, 100, 50), veil = box(10, 10, 50, 50), panel = box(10, 100, 100, 50),
         inner = box(0, 0, 100, 50), hidden = box(200, 10, 50, 50), under_hidden = box(200, 10, 50, 50),
         scrolled = box(300, 100, 50, 50), content = box(20, 20, 10, 10);
    f.back->root->add_child(a.get());
    f.front->root->add_child(veil.get());
    veil->is_void = true;
    f.back->root->add_child(panel.get());
    panel->add_child(inner.get());
    panel->disabled = true;
    f.back->root->add_child(under_hidden.get());
    f.front->root->add_child(hidden.get());
    hidden->hidden = true;
    // Children are placed in their parent's content, shifted by its local frame position.
    f.back->root->add_child(scrolled.get());
    scrolled->add_child(content.get());
    scrolled->local_frame_position[0] = 10;
    struct Case {
        float x, y;
        Widget* expected;
    } cases[] = {
        {20, 20, a.get()},              // through the void veil
        {109, 59, a.get()},             // inside the edge
        {5, 5, nullptr},                // only roots: nobody
        {50, 120, panel.get()},         // a disabled widget takes the press from its children
        {210, 20, under_hidden.get()},  // a hidden widget is not there
        {312, 122, content.get()},      // 300 + 20 − 10 .. +10
        {328, 122, scrolled.get()},
    };
    for (const Case& c : cases) {
        f.point(c.x, c.y);
        EXPECT_EQ(f.ui->widget_under(0), c.expected) << c.x << "," << c.y;
    }
    // Keyboard keys never reach widgets.
    EXPECT_FALSE(f.ui->handle_key(32 /* space */, true));
}

TEST(SimpleUI, CaptureAndHoverLinksDieWithTheirWidget) {
    Fixture f;
    std::vector<std::string> calls;
    Callbacks saved = g_callbacks;
    g_callbacks.key = [](Widget& w, bool down, int) { w.color[0] = down ? 0.5f : 0.25f; };
    static std::vector<std::string>* log;
    log = &calls;
    g_callbacks.hovered = [](Widget& w, int slot, bool on) {
        log->push_back(std::to_string(int(w.frame_position[0])) + (on ? " on " : " off ") + std::to_string(slot));
    };
    {
        auto a = box(10, 10, 50, 50), b = box(100, 10, 50, 50);
        f.back->root->add_child(a.get());
        f.back->root->add_child(b.get());
        f.point(20, 20);
        f.ui->update(0.1f);
        f.point(120, 20);
        f.ui->update(0.1f);
        EXPECT_EQ(calls, (std::vector<std::string>{"10 on 0", "10 on 1", "10 off 0", "100 on 0", "10 off 1", "100 on 1"}));
        // b captures the left button, then leaves the tree and dies while holding it.
        f.ui->captured[0].set(b.get());
        f.point(20, 20);
        EXPECT_TRUE(f.ui->handle_key(MOUSE_LEFT, true));
        EXPECT_FLOAT_EQ(b->color[0], 0.5f);
        EXPECT_FLOAT_EQ(a->color[0], 1.0f);
        b->remove_from_parent();
        EXPECT_EQ(b->ui, nullptr);
    }
    // b is gone (a lives on in the root): its links are empty.
    EXPECT_EQ(f.ui->captured[0].get(), nullptr);
    EXPECT_EQ(f.ui->hovered[0].get(), nullptr);
    f.point(200, 200);
    EXPECT_FALSE(f.ui->handle_key(MOUSE_LEFT, false));
    f.ui->update(0.1f);  // no call on a dead widget
    g_callbacks = saved;
}

TEST(SimpleUI, TreesFollowTheirUIAndRefuseCycles) {
    Fixture f;
    auto a = box(0, 0, 10, 10), b = box(0, 0, 10, 10), c = box(0, 0, 10, 10);
    a->add_child(b.get());
    b->add_child(c.get());
    EXPECT_EQ(c->ui, nullptr);
    f.back->root->add_child(a.get());
    EXPECT_EQ(c->ui, f.ui.get());
    // An ancestor cannot become a descendant's child, nor a widget its own.
    c->add_child(a.get());
    a->add_child(a.get());
    EXPECT_EQ(a->parent, f.back->root.get());
    EXPECT_TRUE(c->children.empty());
    // Moving a subtree to another parent re-parents it once.
    f.front->root->add_child(b.get());
    EXPECT_TRUE(a->children.empty());
    EXPECT_EQ(f.front->root->children.size(), 1u);
    b->remove_from_parent();
    EXPECT_EQ(b->ui, nullptr);
    EXPECT_EQ(c->ui, nullptr);
    // A UI that dies first leaves its widgets usable and unlinked.
    f.back->root->add_child(b.get());
    Widget* root = f.back->root.get();
    Ref<Widget> keep(root);
    f.ui.reset();
    f.back.reset();
    EXPECT_EQ(c->ui, nullptr);
    EXPECT_EQ(root->ui, nullptr);
}

}  // namespace
}  // namespace simpleui
}  // namespace me
