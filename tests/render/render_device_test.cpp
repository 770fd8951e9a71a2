// The render device's state cache and the quad batch, against a backend that records every
// primitive call (and keeps buffers in client memory unless told otherwise).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "render/quad_batch.h"
#include "render/render_device.h"
#include "render/texture.h"
#include "script/cvars.h"
#include "support/test_vm.h"

namespace me {

namespace {

// Each backend primitive the device calls appends one readable string to `calls`, so tests compare
// the exact sequence and count of calls that reached the backend. Buffers and textures share one
// counter, so every generated name is distinct and starts at 101.
class RecordingDevice final : public RenderDevice {
public:
    explicit RecordingDevice(bool buffer_objects = false) : buffer_objects_(buffer_objects) {}
    // Appended in call order; fixtures clear it after initialization so a test sees only its own
    // calls.
    std::vector<std::string> calls;
    // Vertices handed to each draw, read from the client memory the arrays point at.
    std::vector<std::vector<QuadVertex>> draws;
    // Address of the position data that the last `pointer 0` call set, with the slot's offset
    // already added. It is null when that call had no client base, and then `draw_indexed`
    // captures no vertices.
    const uint8_t* vertex_base = nullptr;
    // Returned by `check_framebuffer`; the frame buffer test sets another value so that the
    // completeness check fails and gets logged.
    uint32_t framebuffer_status = 0x8CD5;

    bool backend_initialize() override { return true; }
    bool has_buffer_objects() const override { return buffer_objects_; }
    uint32_t gen_buffer() override { return ++names_; }
    uint32_t gen_texture() override { return ++names_; }
    // Ignores the requested size and hands out a zeroed 1 MiB block, recording `map` so the buffer
    // test can count how many times the batch maps a buffer object.
    void* map_array_buffer(size_t) override {
        calls.push_back("map");
        mapped_.assign(1 << 20, 0);
        return mapped_.data();
    }
    void unmap_array_buffer() override { calls.push_back("unmap"); }
    void bind_array_buffer_object(uint32_t n) override { calls.push_back("array_buffer " + std::to_string(n)); }
    void enable_fixed_array(int slot, bool on) override {
        calls.push_back(std::string(on ? "enable " : "disable ") + std::to_string(slot));
    }
    void fixed_array_pointer(int slot, const VertexSlot& s, const uint8_t* base) override {
        calls.push_back("pointer " + std::to_string(slot));
        // Only slot 0, the position stream, is tracked; the other slots are recorded by name only.
        if (slot == 0) vertex_base = base ? base + s.offset : nullptr;
    }
    void use_program(uint32_t p) override { calls.push_back("program " + std::to_string(p)); }
    void active_texture(int unit) override { calls.push_back("active " + std::to_string(unit)); }
    void bind_texture_object(bool cube, uint32_t n) override {
        calls.push_back(std::string(cube ? "cube " : "tex2d ") + std::to_string(n));
    }
    void apply_state(const RenderState* from, const RenderState& to) override {
        // A null `from` means the whole state is set from scratch. Otherwise the target's interned
        // index is recorded, so a test can tell which state was applied.
        calls.push_back(from ? "state " + std::to_string(to.index) : "state full");
    }
    void bind_framebuffer(uint32_t n) override { calls.push_back("fbo " + std::to_string(n)); }
    void framebuffer_attach(int i, const FrameBufferAttachment& a) override {
        calls.push_back("attach " + std::to_string(i) + " " + std::to_string(a.name));
    }
    void framebuffer_depth(uint32_t n) override { calls.push_back("depth " + std::to_string(n)); }
    void draw_buffers(int n) override { calls.push_back("draw_buffers " + std::to_string(n)); }
    uint32_t check_framebuffer() override {
        calls.push_back("check");
        return framebuffer_status;
    }
    void clear_buffers(const float*) override { calls.push_back("clear"); }
    // Checks every draw against the quad layout: six indices per four vertices. For example, 1024
    // quads give 4096 vertices and 6144 indices.
    void draw_indexed(int vertex_count, int index_count, const uint16_t* indices) override {
        calls.push_back("draw " + std::to_string(index_count));
        EXPECT_EQ(index_count, vertex_count / 4 * 6);
        // Copies the vertices out at draw time, because the batch reuses the same memory for the
        // next flush.
        if (vertex_base) {
            std::vector<QuadVertex> v(static_cast<size_t>(vertex_count));
            std::memcpy(v.data(), vertex_base, v.size() * sizeof(QuadVertex));
            draws.push_back(std::move(v));
        }
        if (indices) {
            // The last index of the final whole quad must be its third vertex, for example index
            // 11 of a two-quad draw must equal 6.
            EXPECT_EQ(indices[6 * (index_count / 6) - 1], vertex_count - 2);
        }
    }

    // Matches by prefix, so `draw` would also count `draw_buffers` entries, and `draw 24` counts
    // only draws of exactly that many indices.
    int count(const std::string& prefix) const {
        int n = 0;
        for (const auto& c : calls) n += c.compare(0, prefix.size(), prefix) == 0;
        return n;
    }

private:
    bool buffer_objects_;
    // Starts at 100, so the first generated name is 101.
    uint32_t names_ = 100;
    std::vector<uint8_t> mapped_;
};

// A texture that is not loaded from anything: only the fields the batch reads.
Ref<Texture> fake_texture(uint32_t gl_name, uint32_t flags = 0) {
    // Default-constructed with only the name and flags set; the flag `Texture::kNull` marks the
    // texture the batch must refuse.
    Ref<Texture> t(new Texture());
    t->gl_name = gl_name;
    t->flags = flags;
    return t;
}

struct DeviceFixture : testing::Test {
    void SetUp() override {
        ensure_test_vm();
        // Initialization may itself make backend calls (state, bindings). Clearing afterwards
        // keeps the expected call lists limited to what each test does.
        ASSERT_TRUE(device.initialize());
        device.calls.clear();
    }
    void TearDown() override { device.shutdown(); }
    RecordingDevice device;
};

TEST_F(DeviceFixture, SameRenderStateTwiceCallsTheBackendOnce) {
    const RenderState* additive = device.get_render_state(kDepthOff, kCullNone, kBlendAdditive);
    // Interning makes pointer equality mean state equality, which lets the device skip a reapply
    // by comparing pointers.
    EXPECT_EQ(additive, device.get_render_state(kDepthOff, kCullNone, kBlendAdditive)) << "states are interned";
    device.apply_render_state(additive);
    device.apply_render_state(additive);
    // The second apply of the same pointer reaches no backend call.
    EXPECT_EQ(device.count("state"), 1);
    device.apply_render_state(device.default_state());
    EXPECT_EQ(device.count("state"), 2);
}

TEST_F(DeviceFixture, TextureUnitsAreCachedAndForgotten) {
    device.bind_texture(0, false, 7);
    device.bind_texture(0, false, 7);
    device.bind_texture(2, false, 7);
    device.bind_texture(2, true, 9);
    // Unit 0 is bound without an `active` call because it is the active unit when the test starts.
    // The repeated bind emits nothing. Unit 2 needs one `active 2`, and the cube bind on the
    // now-active unit needs none.
    EXPECT_EQ(device.calls, (std::vector<std::string>{"tex2d 7", "active 2", "tex2d 7", "cube 9"}));
    device.calls.clear();
    device.forget_texture(7);
    // Unit 2 still reports 2D texture 7 after cube 9 was bound there, so the 2D and cube bindings
    // of a unit are cached separately. Forgetting rebinds 0 on each unit that held 7, switching
    // units to reach them.
    EXPECT_EQ(device.calls, (std::vector<std::string>{"active 0", "tex2d 0", "active 2", "tex2d 0"}));
}

TEST_F(DeviceFixture, BatchFlushesOnlyWhenFullOrTextureChanges) {
    Ref<Texture> a = fake_texture(11), b = fake_texture(12);
    QuadBatch& batch = device.quad_batch();
    batch.begin();
    // A single quad per call lets the test see exactly which reservation triggers the flush.
    for (int i = 0; i < 1025; ++i) ASSERT_NE(batch.reserve(a.get(), 1), nullptr);
    EXPECT_EQ(device.count("draw"), 1) << "the 1025th quad flushes the first 1024";
    // 1024 quads × 6 indices = 6144.
    EXPECT_EQ(device.calls.back(), "draw 6144");
    ASSERT_NE(batch.reserve(b.get(), 2), nullptr);
    EXPECT_EQ(device.count("draw"), 2) << "a new texture flushes the pending quad";
    EXPECT_EQ(device.calls.back(), "draw 6");
    batch.end();
    EXPECT_EQ(device.count("draw"), 3);
    EXPECT_EQ(device.calls.back(), "draw 12");
    // Starting a new frame makes `triangles_last_frame` report the frame just ended: 1027 quads ×
    // 2 triangles = 2054.
    device.begin_frame();
    EXPECT_EQ(device.triangles_last_frame(), 2 * (1024 + 1 + 2));
}

// A run reservation takes what is left of the buffer (flushing first only when it is full or the
// texture changes), and quads given back are neither drawn nor counted.
TEST_F(DeviceFixture, BatchRunsTakeTheRoomLeftAndGiveBackUnwrittenQuads) {
    Ref<Texture> a = fake_texture(11), b = fake_texture(12), none = fake_texture(0, Texture::kNull);
    QuadBatch& batch = device.quad_batch();
    batch.begin();
    int got = -1;
    // A run on the null texture returns null and sets `got` to 0, so callers can loop on `got`.
    EXPECT_EQ(batch.reserve_run(none.get(), 5, got), nullptr);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(batch.reserve_run(a.get(), 0, got), nullptr);
    ASSERT_NE(batch.reserve(a.get(), 1000), nullptr);
    QuadVertex* v = batch.reserve_run(a.get(), 500, got);
    ASSERT_NE(v, nullptr);
    // After 1000 reserved quads of the 1024, only 24 remain.
    EXPECT_EQ(got, 24) << "the room left";
    EXPECT_EQ(device.count("draw"), 0);
    batch.give_back(20);
    // 1024 − 20 = 1004 quads stay pending.
    EXPECT_EQ(batch.pending_quads(), 1004);
    // The 20 quads given back are the only room left, and the buffer is not full yet, so nothing
    // flushes.
    v = batch.reserve_run(a.get(), 5000, got);
    EXPECT_EQ(got, 20);
    EXPECT_EQ(device.count("draw"), 0);
    // Now the buffer is full, so this run flushes all 1024 quads before taking 3.
    v = batch.reserve_run(a.get(), 3, got);
    EXPECT_EQ(got, 3);
    EXPECT_EQ(device.count("draw"), 1) << "a full batch flushes";
    batch.give_back(1);
    // Giving back 1 of the 3 leaves 2 quads, which the texture change flushes as 12 indices before
    // the run takes the whole empty buffer.
    v = batch.reserve_run(b.get(), 5000, got);
    EXPECT_EQ(got, QuadBatch::kMaxQuads);
    EXPECT_EQ(device.calls.back(), "draw 12") << "a new texture flushes the two quads kept";
    batch.give_back(got);
    EXPECT_EQ(batch.pending_quads(), 0);
    batch.end();
    // Two draws: the full buffer and the two kept quads. The returned run adds nothing.
    EXPECT_EQ(device.count("draw"), 2) << "nothing is left to draw";
}

TEST_F(DeviceFixture, BatchRefusesTheNullTextureAndOversizedRequests) {
    Ref<Texture> none = fake_texture(0, Texture::kNull), a = fake_texture(5);
    QuadBatch& batch = device.quad_batch();
    // No `begin` is called here; `reserve` works on its own and `end` still flushes.
    EXPECT_EQ(batch.reserve(none.get(), 1), nullptr);
    EXPECT_EQ(batch.reserve(a.get(), 0), nullptr);
    EXPECT_EQ(batch.reserve(a.get(), QuadBatch::kMaxQuads + 1), nullptr);
    // Exactly `kMaxQuads` fits, so the limit is inclusive.
    EXPECT_NE(batch.reserve(a.get(), QuadBatch::kMaxQuads), nullptr);
    batch.end();
    EXPECT_EQ(device.count("draw"), 1);
}

TEST_F(DeviceFixture, RepeatedBatchesMakeNoRedundantCalls) {
    Ref<Texture> a = fake_texture(5);
    QuadBatch& batch = device.quad_batch();
    batch.reserve(a.get(), 3);
    batch.flush();
    // The first flush sets up the program, state, vertex pointers and texture. Clearing the calls
    // then isolates what the second flush repeats.
    device.calls.clear();
    batch.reserve(a.get(), 3);
    batch.flush();
    // Same program, state, geometry and texture: only the draw remains.
    EXPECT_EQ(device.calls, (std::vector<std::string>{"draw 18"}));
}

// The vertices the batch hands to the draw: the sprite and rectangle quads of a table of
// matrices, checked against the transform written out by hand.
TEST_F(DeviceFixture, QuadVerticesFollowTheMatrix) {
    struct Case {
        Transform2d m;
    };
    // Each case reserves two quads on one texture (a sprite, then a rectangle). The four cases add
    // up to 8 quads, which stay in one draw until `end`.
    const Case cases[] = {
        {{1, 0, 0, 1, 0, 0}},
        {{2, 0, 0, 3, 10, 20}},
        {{0, 1, -1, 0, 5, -5}},  // a quarter turn
        {{0.5f, 0.25f, -0.75f, 1.5f, -3, 7}},
    };
    Ref<Texture> a = fake_texture(5);
    QuadBatch& batch = device.quad_batch();
    const float uv[8] = {0.1f, 0.2f, 0.9f, 0.2f, 0.1f, 0.8f, 0.9f, 0.8f};  // TL, TR, BL, BR
    const uint32_t color = pack_color(1, 0.5f, 0.25f, 1);
    for (const Case& c : cases) {
        QuadVertex* v = batch.reserve(a.get(), 2);
        ASSERT_NE(v, nullptr);
        // Sprite with pivot (4, 6) and size 16 × 8, so x spans −4..12 and y spans −6..2 before the
        // transform. With the identity matrix the first vertex (top-right) is (12, −6). With
        // {2,0,0,3,10,20} it is (2·12+10, 3·−6+20) = (34, 2).
        QuadBatch::Writer(c.m).sprite(v, 4, 6, 16, 8, color, uv);
        // Rectangle from (1, 2) to (3, 5) with u from 0 to 1 and v from 0.5 to 0.75.
        QuadBatch::Writer(c.m).rect(v + 4, 1, 2, 3, 5, color, 0.0f, 0.5f, 1.0f, 0.75f);
    }
    batch.end();
    ASSERT_EQ(device.draws.size(), 1u);
    const std::vector<QuadVertex>& out = device.draws[0];
    ASSERT_EQ(out.size(), 4u * 2 * 4);
    // Applies the matrix as column vectors. The quarter turn {0,1,−1,0,5,−5} maps (x, y) to (5 −
    // y, x − 5).
    auto at = [](const Transform2d& m, float x, float y) {
        return std::pair<float, float>(m.a * x + m.c * y + m.tx, m.b * x + m.d * y + m.ty);
    };
    for (size_t k = 0; k < 4; ++k) {
        const Transform2d& m = cases[k].m;
        const QuadVertex* s = &out[k * 8];
        // Vertex order is top-right, top-left, bottom-right, bottom-left, so the uv table's TR
        // pair (0.9, 0.2) comes first.
        const float sprite_pos[4][2] = {{16 - 4, -6}, {-4, -6}, {16 - 4, 8 - 6}, {-4, 8 - 6}};
        const float sprite_uv[4][2] = {{0.9f, 0.2f}, {0.1f, 0.2f}, {0.9f, 0.8f}, {0.1f, 0.8f}};
        const float rect_pos[4][2] = {{3, 2}, {1, 2}, {3, 5}, {1, 5}};
        const float rect_uv[4][2] = {{1, 0.5f}, {0, 0.5f}, {1, 0.75f}, {0, 0.75f}};
        for (int i = 0; i < 4; ++i) {
            auto p = at(m, sprite_pos[i][0], sprite_pos[i][1]);
            EXPECT_FLOAT_EQ(s[i].x, p.first) << k << " " << i;
            EXPECT_FLOAT_EQ(s[i].y, p.second) << k << " " << i;
            EXPECT_FLOAT_EQ(s[i].u, sprite_uv[i][0]);
            EXPECT_FLOAT_EQ(s[i].v, sprite_uv[i][1]);
            EXPECT_EQ(s[i].color, color);
            auto r = at(m, rect_pos[i][0], rect_pos[i][1]);
            EXPECT_FLOAT_EQ(s[4 + i].x, r.first);
            EXPECT_FLOAT_EQ(s[4 + i].y, r.second);
            EXPECT_FLOAT_EQ(s[4 + i].u, rect_uv[i][0]);
            EXPECT_FLOAT_EQ(s[4 + i].v, rect_uv[i][1]);
        }
    }
    // Reads the packed color in memory order: red 1 lands in byte 0 as 255, green 0.5 lands in
    // byte 1 as 127 (127.5 is not rounded up), and alpha in byte 3. Byte 2 is not checked.
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&color);
    EXPECT_EQ(bytes[0], 255);
    EXPECT_EQ(bytes[1], 127);
    EXPECT_EQ(bytes[3], 255);
}

// The writer's free quad and its rectangle with a texture corner per vertex, through a sheared
// and turned transform, against positions worked out by hand (all exact in floats). Vertices go
// top-right, top-left, bottom-right, bottom-left whatever the shape.
TEST(QuadWriter, FreeQuadAndCornerTexturedRectangle) {
    const Transform2d m{0.5f, 0.25f, -0.75f, 1.5f, -3, 7};  // x' = x/2 − 3y/4 − 3, y' = x/4 + 3y/2 + 7
    const float uv[8] = {0.1f, 0.2f, 0.9f, 0.3f, 0.2f, 0.8f, 0.7f, 0.9f};  // TL, TR, BL, BR
    const float corners[8] = {0, 0, 4, 1, -1, 3, 5, 6};                    // TL, TR, BL, BR
    const uint32_t color = pack_color(1, 0.5f, 0.25f, 1);
    QuadVertex v[8];
    const QuadBatch::Writer writer(m);
    writer.quad(v, corners, color, uv);
    writer.rect(v + 4, 1, 2, 3, 5, color, uv);
    // Worked example: corner TR (4, 1) gives x' = 2 − 0.75 − 3 = −1.75 and y' = 1 + 1.5 + 7 = 9.5.
    // The rectangle's TR (3, 2) gives x' = 1.5 − 1.5 − 3 = −3 and y' = 0.75 + 3 + 7 = 10.75.
    const QuadVertex want[8] = {
        {-1.75f, 9.5f, color, 0.9f, 0.3f}, {-3, 7, color, 0.1f, 0.2f},          // free quad: TR, TL
        {-5, 17.25f, color, 0.7f, 0.9f},   {-5.75f, 11.25f, color, 0.2f, 0.8f},  // BR, BL
        {-3, 10.75f, color, 0.9f, 0.3f},   {-4, 10.25f, color, 0.1f, 0.2f},     // rectangle: TR, TL
        {-5.25f, 15.25f, color, 0.7f, 0.9f}, {-6.25f, 14.75f, color, 0.2f, 0.8f},  // BR, BL
    };
    for (int i = 0; i < 8; ++i) {
        // Exact equality is intended: every coefficient and coordinate is a small binary fraction,
        // so the transform rounds nothing.
        EXPECT_EQ(v[i].x, want[i].x) << i;
        EXPECT_EQ(v[i].y, want[i].y) << i;
        EXPECT_EQ(v[i].u, want[i].u) << i;
        EXPECT_EQ(v[i].v, want[i].v) << i;
        EXPECT_EQ(v[i].color, color) << i;
    }
}

TEST(RenderBuffers, BufferObjectsUnlessSwitchedOff) {
    ensure_test_vm();
    // The cvar is global, so its value is saved and restored on each pass. The device always
    // claims buffer objects, which leaves the cvar as the only thing deciding the buffer kind.
    for (bool no_vbo : {false, true}) {
        CVar* c = g_cvars->engine(CVAR_OPENGL_NO_VBO);
        int32_t saved = c->integer;
        c->integer = no_vbo ? 1 : 0;
        RecordingDevice device(true);
        ASSERT_TRUE(device.initialize());
        VertexFormat f;
        f.add_stream(kSemanticPosition, kStreamFloat3);
        VertexBuffer vb(device);
        ASSERT_TRUE(vb.create(f, 10, kUsageDynamic));
        // With the switch on, a requested dynamic buffer becomes a client buffer: it gets client
        // memory and no GL name.
        EXPECT_EQ(vb.usage(), no_vbo ? kUsageClient : kUsageDynamic);
        EXPECT_EQ(vb.client_memory() != nullptr, no_vbo);
        EXPECT_EQ(vb.gl_name() != 0, !no_vbo);
        // The batch draws the same way from either kind of buffer.
        Ref<Texture> a = fake_texture(5);
        ASSERT_NE(device.quad_batch().reserve(a.get(), 4), nullptr);
        device.quad_batch().end();
        EXPECT_EQ(device.count("draw 24"), 1);
        // Only the buffer-object path maps memory to write the quads, and it does so once for this
        // single flush.
        EXPECT_EQ(device.count("map"), no_vbo ? 0 : 1);
        device.shutdown();
        c->integer = saved;
    }
}

TEST(RenderLayout, AttributesBindToTheFirstMatchingStream) {
    VertexFormat a, b;
    a.add_stream(kSemanticPosition, kStreamFloat3);
    a.add_stream(kSemanticColor, kStreamColor);
    b.add_stream(kSemanticPosition, kStreamFloat2);
    b.add_stream(kSemanticTexCoord0, kStreamFloat2);
    // 12 bytes of float3 position plus a 4-byte color give a stride of 16.
    EXPECT_EQ(a.stride, 16);
    a.add_stream(kSemanticNormal, 0x777);  // unknown codes add nothing
    EXPECT_EQ(a.stream_count, 2);
    const VertexFormat* formats[2] = {&a, &b};
    ShaderAttribute attributes[3] = {{kSemanticPosition, 2}, {kSemanticColor, 4}, {kSemanticNormal, 3}};
    VertexLayout fixed = build_layout(false, attributes, 3, formats, 2);
    // Position asks for 2 components, so it binds to format 1's float2 stream (offset 0, stride
    // 16) rather than format 0's float3 stream.
    EXPECT_EQ(fixed.fixed[kSemanticPosition], (VertexSlot{1, kStreamFloat2, 0, 16}));
    // Color is found only in format 0, at offset 12 after the position.
    EXPECT_EQ(fixed.fixed[kSemanticColor], (VertexSlot{0, kStreamColor, 12, 16}));
    EXPECT_FALSE(fixed.fixed[kSemanticNormal].used()) << "no stream has a normal";
    VertexLayout generic = build_layout(true, attributes, 3, formats, 2);
    // The generic layout indexes slots by attribute order instead of by semantic but holds the
    // same slot values. The two layouts still compare unequal.
    EXPECT_EQ(generic.generic_slots[0], fixed.fixed[kSemanticPosition]);
    EXPECT_EQ(generic.generic_slots[1], fixed.fixed[kSemanticColor]);
    EXPECT_FALSE(generic.generic_slots[2].used());
    EXPECT_FALSE(generic == fixed);
}

TEST_F(DeviceFixture, FrameBufferAttachesChangesOnlyAndReportsIncompleteOnce) {
    RenderTarget one, two;
    one.colors[0] = {1, 40, 0};
    one.color_count = 1;
    two.colors[0] = {1, 40, 0};
    two.colors[1] = {2, 41, 0};
    two.color_count = 2;
    two.depth_renderbuffer = 42;
    FrameBufferObject fbo;
    fbo.name = 9;
    fbo.target = &one;
    // The failure is logged with this status in decimal, 36054.
    device.framebuffer_status = 0x8CD6;
    testing::internal::CaptureStdout();
    device.set_frame_buffer(&fbo);
    // Setting the same object with the same target again makes no call, not even the rebind.
    device.set_frame_buffer(&fbo);
    fbo.target = &two;
    // Attachment 0 is unchanged between the targets, so only attachment 1, the depth buffer and
    // the draw-buffer count are sent, and then the new target is checked.
    device.set_frame_buffer(&fbo);
    fbo.target = &one;
    // Switching back detaches slot 1 and the depth buffer with name 0 but does not check again,
    // because target `one` was already reported.
    device.set_frame_buffer(&fbo);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(device.calls, (std::vector<std::string>{"fbo 9", "attach 0 40", "draw_buffers 1", "check",
                                                      "attach 1 41", "depth 42", "draw_buffers 2", "check",
                                                      "attach 1 0", "depth 0", "draw_buffers 1"}));
    EXPECT_NE(log.find("error: Frame buffer: Completeness test failed (36054), frame buffer configuration not "
                       "supported."),
              std::string::npos);
    size_t reports = 0;
    for (size_t at = log.find("Completeness"); at != std::string::npos; at = log.find("Completeness", at + 1)) ++reports;
    // One report for each of the two targets, despite four `set_frame_buffer` calls.
    EXPECT_EQ(reports, 2u) << "each target is reported once";
    EXPECT_FALSE(fbo.complete);
    device.set_frame_buffer(nullptr);
    EXPECT_EQ(device.calls.back(), "fbo 0");
}

TEST_F(DeviceFixture, ClearsBeforeTheFirstPassOnlyWhenAsked) {
    for (bool flag : {false, true}) {
        device.clear_screen = flag;
        device.calls.clear();
        device.begin_frame();
        device.begin_pass();
        device.begin_pass();
        device.end_frame();
        // `passes()` reports the frame just ended.
        EXPECT_EQ(device.passes(), 2);
        EXPECT_EQ(device.count("clear"), flag ? 1 : 0);
        // A frame without passes is cleared once at its end.
        device.calls.clear();
        device.begin_frame();
        device.end_frame();
        // Even with no `begin_pass`, the frame counts as one pass.
        EXPECT_EQ(device.passes(), 1);
        EXPECT_EQ(device.count("clear"), flag ? 1 : 0);
    }
}

}  // namespace

}  // namespace me
