// The render device: the one object through which the engine draws. It keeps every piece of
// GL state it changes (render state, texture units, array buffer, program, bound geometry,
// frame buffer) and skips calls that would change nothing; it does the frame and pass
// bookkeeping (clear-screen flag and colour, triangle counts, passes) and owns the 2D quad
// batch. A backend supplies the primitive calls: OpenGL (render/gl) in the game, nothing
// (render/null) in headless programs, where every buffer lives in client memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/object.h"
#include "core/string.h"
#include "image/dds.h"
#include "image/image.h"
#include "render/render_types.h"

namespace me {

// The palette that text colour codes select; all white at start.
constexpr int kTextureUnits = 5;

class RenderDevice;
class QuadBatch;

// Buffer usages.
enum : int { kUsageStatic = 0, kUsageDynamic = 1, kUsageClient = 2 };

class VertexBuffer : public RefCountedObject {
public:
    explicit VertexBuffer(RenderDevice& device) : device_(device) {}
    ~VertexBuffer() override { destroy(); }
    // Usage becomes client memory when the device has no buffer objects. False when the size
    // is not positive.
    bool create(const VertexFormat& format, int count, int usage);
    void update(const void* data, int count);
    uint8_t* map();
    void unmap();
    void destroy();

    const VertexFormat& format() const { return format_; }
    int count() const { return count_; }
    int usage() const { return usage_; }
    uint32_t gl_name() const { return gl_name_; }
    uint8_t* client_memory() const { return memory_.get(); }
    bool mapped() const { return mapped_ != 0; }

private:
    RenderDevice& device_;
    VertexFormat format_;
    int usage_ = kUsageClient;
    int count_ = 0;
    uint32_t gl_name_ = 0;
    std::unique_ptr<uint8_t[]> memory_;
    uint8_t* mapped_pointer_ = nullptr;
    int mapped_ = 0;
};

// Unsigned 16-bit indices.
class IndexBuffer : public RefCountedObject {
public:
    explicit IndexBuffer(RenderDevice& device) : device_(device) {}
    ~IndexBuffer() override { destroy(); }
    bool create(int count, int usage);
    void update(const uint16_t* data);
    void destroy();

    int count() const { return count_; }
    int usage() const { return usage_; }
    uint32_t gl_name() const { return gl_name_; }
    const uint16_t* client_memory() const { return memory_.get(); }

private:
    RenderDevice& device_;
    int usage_ = kUsageClient;
    int count_ = 0;
    uint32_t gl_name_ = 0;
    std::unique_ptr<uint16_t[]> memory_;
};

// A program and the attributes it reads. Program 0 with generic false is the fixed-function
// pipeline.
struct ShaderProgram {
    uint32_t program = 0;
    bool generic = false;
    ShaderAttribute attributes[VertexLayout::kSlots] = {};
    int attribute_count = 0;
};

class VertexGeometry : public RefCountedObject {
public:
    explicit VertexGeometry(RenderDevice& device) : device_(device) {}
    ~VertexGeometry() override;
    static constexpr int kMaxBuffers = 4;
    void set(const ShaderProgram& shader, VertexBuffer* const* buffers, int buffer_count, IndexBuffer* indices);

    const VertexLayout* layout = nullptr;
    Ref<VertexBuffer> buffers[kMaxBuffers];
    int buffer_count = 0;
    Ref<IndexBuffer> indices;
    uint32_t vertex_array = 0;
    bool vao_ready = false;  // the vertex array object holds the arrays

private:
    RenderDevice& device_;
};

// One frame-buffer attachment: a texture level (kind 1) or a renderbuffer (kind 2).
struct FrameBufferAttachment {
    int kind = 0;
    uint32_t name = 0;
    int level = 0;
    bool operator==(const FrameBufferAttachment& o) const {
        return kind == o.kind && name == o.name && level == o.level;
    }
};

struct RenderTarget {
    static constexpr int kMaxColors = 4;
    FrameBufferAttachment colors[kMaxColors];
    int color_count = 0;
    uint32_t depth_renderbuffer = 0;
    bool checked = false;
    bool complete = false;
};

struct FrameBufferObject {
    uint32_t name = 0;
    RenderTarget* target = nullptr;    // the target to draw into
    RenderTarget* attached = nullptr;  // the target last attached
    FrameBufferAttachment given[RenderTarget::kMaxColors];
    int given_count = 0;
    uint32_t depth_given = 0;
    int draw_buffers = -1;
    bool complete = false;
};

// What a texture upload needs to know about the texture.
struct TextureParameters {
    bool cube_map = false;
    bool clamp = false;
    bool mipmaps = false;
    bool nearest = false;
};

enum class DynamicTextureFormat { rgb, rgba, rgba16f, luminance16 };

class RenderDevice {
public:
    RenderDevice();
    virtual ~RenderDevice();

    // Brings the backend up once the window and its GL context exist, makes the default
    // states, applies them in full and builds the quad batch. False (after logging why) when
    // it cannot draw.
    bool initialize();
    // Releases what the device holds for the whole run.
    void shutdown();

    // Before the scripts render: resets the per-frame counters.
    void begin_frame();
    // Every 2D renderer starts a pass: the screen is cleared before the first one of a frame
    // when the clear-screen flag is set; the view becomes the screen in pixels.
    void begin_pass();
    // Before the buffers are swapped: a frame in which nothing began a pass is cleared once.
    void end_frame();

    void add_triangles(int count) { triangles_this_frame_ += count; }
    int triangles_last_frame() const { return triangles_last_frame_; }
    int passes() const { return passes_; }

    // Interned render states (at most 128; past that the default state is given).
    const RenderState* get_render_state(int depth, int cull, int blend_mode);
    void apply_render_state(const RenderState* state);
    const RenderState* current_render_state() const { return current_state_; }
    const RenderState* default_state() const { return default_state_; }
    const RenderState* default_3d_state() const { return state_3d_; }

    // Interned layouts (at most 128; past that null).
    const VertexLayout* get_layout(const ShaderProgram& shader, VertexBuffer* const* buffers, int count);
    void bind_geometry(VertexGeometry* geometry);
    void forget_geometry(VertexGeometry* geometry);
    void use_shader(const ShaderProgram* shader);
    void bind_array_buffer(uint32_t name);
    void forget_array_buffer(uint32_t name);
    void bind_texture(int unit, bool cube_map, uint32_t gl_name);
    // Called when a texture dies: every unit where it is bound is bound to 0.
    void forget_texture(uint32_t gl_name);
    void set_frame_buffer(FrameBufferObject* fbo);
    // A 2D view: projection and view matrices (column-major) and its viewport in pixels with
    // y growing downward from the top of the screen.
    void set_view(const float projection[16], const float view[16], const float viewport[4]);
    // The screen in pixels, origin top-left.
    void set_screen_view();
    void clear();
    // Clears the depth buffer of the whole frame buffer.
    void clear_depth_buffer();
    // Untracked program changes (loading a shader) tell the device through this.
    void forget_program() { program_known_ = false; }
    // A 3D view: the backend's matrices and a viewport in pixels (y downward from the top).
    void set_3d_view(const float projection[16], const float view[16], const float viewport[4]);
    // Draws indexed triangles from the bound geometry.
    void draw_triangles(int vertex_count, int index_count, const IndexBuffer* indices);

    QuadBatch& quad_batch() { return *batch_; }
    bool buffer_objects_enabled() const;

    // Buffers in client memory even where the GL has buffer objects (tests and benchmarks;
    // the game uses the CVar opengl::no_vbo).
    bool force_client_buffers = false;
    bool clear_screen = false;
    float clear_color[4] = {0, 0, 0, 0};
    int screen_width = 0;   // the window's client size, kept by the window layer
    int screen_height = 0;
    float viewport_size[2] = {0, 0};
    float view_size[2] = {0, 0};

    // --- Backend primitives. Each makes the GL calls its name says and nothing more; the
    // device has already decided that the call is needed.
    virtual bool backend_initialize() = 0;
    virtual void backend_shutdown() {}
    virtual bool has_buffer_objects() const { return false; }
    virtual bool has_vertex_array_objects() const { return false; }

    virtual uint32_t gen_buffer() { return 0; }
    virtual void delete_buffer(uint32_t) {}
    virtual void bind_array_buffer_object(uint32_t) {}
    virtual void array_buffer_data(size_t, const void*, bool) {}
    virtual void array_buffer_sub_data(size_t, const void*) {}
    // Maps the bound array buffer of `bytes` bytes for writing.
    virtual void* map_array_buffer(size_t) { return nullptr; }
    virtual void unmap_array_buffer() {}
    // Fills an element buffer, keeping the element binding as it was.
    virtual void index_buffer_data(uint32_t, size_t, const void*, bool, bool) {}
    virtual void bind_element_buffer(uint32_t) {}
    virtual uint32_t gen_vertex_array() { return 0; }
    virtual void delete_vertex_array(uint32_t) {}
    virtual void bind_vertex_array(uint32_t) {}
    virtual void enable_fixed_array(int, bool) {}
    virtual void fixed_array_pointer(int, const VertexSlot&, const uint8_t*) {}
    virtual void enable_generic_array(int, bool) {}
    virtual void generic_array_pointer(int, const VertexSlot&, const uint8_t*) {}
    virtual void use_program(uint32_t) {}
    virtual void active_texture(int) {}
    virtual void bind_texture_object(bool, uint32_t) {}
    // `from` null: set every part of `to`.
    virtual void apply_state(const RenderState*, const RenderState&) {}
    virtual void bind_framebuffer(uint32_t) {}
    virtual void framebuffer_attach(int, const FrameBufferAttachment&) {}
    virtual void framebuffer_depth(uint32_t) {}
    virtual void draw_buffers(int) {}
    // A status other than complete (GL_FRAMEBUFFER_COMPLETE = 0x8CD5) is logged.
    virtual uint32_t check_framebuffer() { return 0x8CD5; }
    virtual void load_matrices(const float*, const float*) {}
    virtual void viewport(int, int, int, int) {}
    virtual void clear_buffers(const float*) {}
    virtual void draw_indexed(int, int, const uint16_t*) {}
    // Clears only the depth buffer (depth writes must be on).
    virtual void clear_depth() {}

    // GLSL program objects. A backend without them creates nothing (0), so every custom shader
    // fails to load there; compiling and linking report the driver's status.
    virtual uint32_t create_shader_object(bool /*vertex*/) { return 0; }
    virtual bool compile_shader_object(uint32_t, const char* const*, int) { return false; }
    // The object's info log (at most 8191 characters).
    virtual String object_info_log(uint32_t) { return String(); }
    virtual uint32_t create_program_object() { return 0; }
    virtual void attach_object(uint32_t, uint32_t) {}
    virtual void bind_attribute_location(uint32_t, int, const char*) {}
    virtual bool link_program_object(uint32_t) { return false; }
    virtual void delete_object(uint32_t) {}
    // The program the GL uses now.
    virtual uint32_t current_program_object() { return 0; }
    virtual int uniform_location(uint32_t, const char*) { return -1; }
    // Uniforms of the program in use.
    virtual void uniform_int(int, int) {}
    // `count` values of `components` floats (1, 3 or 4).
    virtual void uniform_floats(int, int, int, const float*) {}

    // Texture objects. A texture's GL work is bracketed by texture_begin/texture_end, which
    // save the binding of the target and put it back.
    virtual uint32_t gen_texture() = 0;
    virtual void delete_texture(uint32_t) {}
    virtual void texture_begin(uint32_t, bool) {}
    virtual void texture_end(bool) {}
    virtual void texture_parameters(const TextureParameters&) {}
    virtual void texture_max_level(bool, int) {}
    // Level 0 of GL_TEXTURE_2D from pixels in `format`; false for a format it cannot upload.
    virtual bool texture_image(ImageFormat, int, int, const void*) { return true; }
    virtual void texture_generate_mipmaps() {}
    virtual void texture_compressed(int, int, DdsCompression, const DdsLevel&) {}
    virtual void texture_dynamic(DynamicTextureFormat, int, int) {}

private:
    void set_up_arrays(const VertexGeometry& geometry, const VertexLayout& previous);
    void disable_arrays(const VertexLayout& layout);
    void attach_target(FrameBufferObject& fbo);

    int passes_ = 0;
    int triangles_last_frame_ = 0;
    int triangles_this_frame_ = 0;

    std::vector<std::unique_ptr<RenderState>> states_;
    std::vector<std::unique_ptr<VertexLayout>> layouts_;
    const RenderState* current_state_ = nullptr;
    const RenderState* default_state_ = nullptr;
    const RenderState* state_3d_ = nullptr;
    const RenderState* clear_state_ = nullptr;

    int active_unit_ = 0;
    uint32_t bound_textures_[kTextureUnits][2] = {};
    uint32_t array_buffer_ = 0;
    uint32_t program_ = 0;
    bool program_known_ = false;
    VertexGeometry* bound_geometry_ = nullptr;
    VertexGeometry* set_up_geometry_ = nullptr;
    uint32_t bound_vertex_array_ = 0;
    FrameBufferObject* frame_buffer_ = nullptr;

    std::unique_ptr<QuadBatch> batch_;
};

extern RenderDevice* g_render;

RenderDevice* create_gl_render_device();
RenderDevice* create_null_render_device();

}  // namespace me
