/*
 * Implements the backend-neutral half of the render device: vertex and index buffers that live in
 * client memory or in buffer objects, geometry that ties buffers to a cached vertex layout and an
 * optional vertex array object, and caches of render states, layouts, bound buffers, textures,
 * program and frame buffer. Each bind or apply call compares against its cached value and reaches
 * the backend only on a change, so binding must go through these methods for the caches to stay
 * true. A frame runs begin_frame, then begin_pass for each pass, then end_frame; initialize must
 * succeed first, since it builds the default states and the quad batch.
 */
#include "render/render_device.h"

#include <cstring>

#include "core/format.h"
#include "core/log.h"
#include "render/quad_batch.h"
#include "render/shader.h"
#include "render/texture.h"
#include "script/cvars.h"

namespace me {

// Starts null; shutdown compares against it to tell the engine's device from others, and the
// script bindings read screen size and triangle counts through it.
RenderDevice* g_render = nullptr;

// ---- Buffers -------------------------------------------------------------------------------

bool VertexBuffer::create(const VertexFormat& format, int count, int usage) {
    destroy();
    if (count <= 0 || format.stride <= 0) return false;
    format_ = format;
    count_ = count;
    // When buffer objects are off (no backend support, force_client_buffers, or the no-VBO cvar),
    // any usage falls back to client memory, so usage() can differ from the usage asked for.
    usage_ = device_.buffer_objects_enabled() ? usage : kUsageClient;
    size_t bytes = size_t(format.stride) * size_t(count);
    if (usage_ == kUsageClient) {
        memory_.reset(new uint8_t[bytes]());
        return true;
    }
    gl_name_ = device_.gen_buffer();
    device_.bind_array_buffer(gl_name_);
    // Storage is allocated without data; contents arrive later through update or map.
    device_.array_buffer_data(bytes, nullptr, usage_ == kUsageDynamic);
    return true;
}

void VertexBuffer::update(const void* data, int count) {
    // A count that is not positive or is larger than the buffer is ignored; both paths write from
    // vertex 0.
    if (count <= 0 || count > count_) return;
    size_t bytes = size_t(format_.stride) * size_t(count);
    if (usage_ == kUsageClient) {
        std::memcpy(memory_.get(), data, bytes);
        return;
    }
    device_.bind_array_buffer(gl_name_);
    // Replacing the whole buffer lets the driver drop the old contents.
    if (count == count_)
        device_.array_buffer_data(bytes, data, usage_ == kUsageDynamic);
    else
        device_.array_buffer_sub_data(bytes, data);
}

uint8_t* VertexBuffer::map() {
    // Mapping again while mapped returns the same pointer without another backend map.
    if (mapped_) return mapped_pointer_;
    uint8_t* p;
    if (usage_ == kUsageClient) {
        p = memory_.get();
    } else {
        device_.bind_array_buffer(gl_name_);
        // The whole buffer is mapped; a null result leaves it unmapped and is returned to the
        // caller, which QuadBatch treats as failure.
        p = static_cast<uint8_t*>(device_.map_array_buffer(size_t(format_.stride) * size_t(count_)));
    }
    if (p) {
        mapped_ = 2;
        mapped_pointer_ = p;
    }
    return p;
}

void VertexBuffer::unmap() {
    if (!mapped_) return;
    if (usage_ != kUsageClient) {
        device_.bind_array_buffer(gl_name_);
        device_.unmap_array_buffer();
    }
    mapped_ = 0;
    mapped_pointer_ = nullptr;
}

void VertexBuffer::destroy() {
    if (gl_name_) {
        // A mapped buffer object is unmapped, and its name is dropped from the array-buffer cache
        // before deletion so the cache does not keep it.
        if (mapped_) unmap();
        device_.forget_array_buffer(gl_name_);
        device_.delete_buffer(gl_name_);
    }
    memory_.reset();
    gl_name_ = 0;
    // Back to client usage with no memory, so map returns null until create succeeds.
    usage_ = kUsageClient;
    count_ = 0;
    format_ = VertexFormat();
    mapped_ = 0;
    mapped_pointer_ = nullptr;
}

bool IndexBuffer::create(int count, int usage) {
    destroy();
    if (count <= 0) return false;
    count_ = count;
    usage_ = device_.buffer_objects_enabled() ? usage : kUsageClient;
    if (usage_ == kUsageClient) {
        memory_.reset(new uint16_t[size_t(count)]());
        return true;
    }
    gl_name_ = device_.gen_buffer();
    // Two bytes per 16-bit index.
    device_.index_buffer_data(gl_name_, size_t(count) * 2, nullptr, usage_ == kUsageDynamic, true);
    return true;
}

void IndexBuffer::update(const uint16_t* data) {
    if (usage_ == kUsageClient) {
        // Copies all count_ indices, so data must hold that many; with no memory allocated,
        // nothing is copied.
        if (memory_) std::memcpy(memory_.get(), data, size_t(count_) * 2);
        return;
    }
    device_.index_buffer_data(gl_name_, size_t(count_) * 2, data, usage_ == kUsageDynamic, false);
}

void IndexBuffer::destroy() {
    if (gl_name_) device_.delete_buffer(gl_name_);
    memory_.reset();
    gl_name_ = 0;
    usage_ = kUsageClient;
    count_ = 0;
}

VertexGeometry::~VertexGeometry() {
    // Unbinds itself first if the device still has it bound or set up, so the device keeps no
    // pointer to this geometry.
    device_.forget_geometry(this);
    if (vertex_array) device_.delete_vertex_array(vertex_array);
}

void VertexGeometry::set(const ShaderProgram& shader, VertexBuffer* const* list, int count, IndexBuffer* index_buffer) {
    // Buffers beyond kMaxBuffers are dropped without notice.
    if (count > kMaxBuffers) count = kMaxBuffers;
    layout = device_.get_layout(shader, list, count);
    buffer_count = count;
    // Unused slots are cleared, which lets go of buffers from an earlier set.
    for (int i = 0; i < kMaxBuffers; ++i) buffers[i] = Ref<VertexBuffer>(i < count ? list[i] : nullptr);
    indices = Ref<IndexBuffer>(index_buffer);
    // A vertex array object is made only when every vertex buffer, and the index buffer if there
    // is one, is a buffer object; geometry using client memory takes the per-bind array setup path
    // instead.
    bool all_gl = !index_buffer || index_buffer->usage() != kUsageClient;
    for (int i = 0; i < count; ++i) all_gl = all_gl && list[i]->usage() != kUsageClient;
    if (all_gl && layout && device_.has_vertex_array_objects() && !vertex_array) {
        vertex_array = device_.gen_vertex_array();
        // Binding at once runs bind_geometry's first-use setup, which records the arrays and
        // element buffer into the new object.
        device_.bind_geometry(this);
    }
}

// ---- Device --------------------------------------------------------------------------------

RenderDevice::RenderDevice() = default;

RenderDevice::~RenderDevice() = default;

bool RenderDevice::buffer_objects_enabled() const {
    // The cvar is consulted only once g_cvars exists; buffers created earlier ignore it.
    return has_buffer_objects() && !force_client_buffers && !(g_cvars && cvar_bool(CVAR_OPENGL_NO_VBO));
}

bool RenderDevice::initialize() {
    if (!backend_initialize()) return false;
    // default_state_ is made first because get_render_state returns it once 128 states exist.
    default_state_ = get_render_state(kDepthOff, kCullNone, kBlendOpaque);
    state_3d_ = get_render_state(kDepthLess | kDepthWrite, kCullBack, kBlendOpaque);
    clear_state_ = get_render_state(kDepthOff | kDepthWrite, kCullNone, kBlendOpaque);
    apply_state(nullptr, *default_state_);
    current_state_ = default_state_;
    make_fixed_shaders();
    // The batch is made after the fixed shaders, and its failure makes initialize fail.
    batch_ = std::make_unique<QuadBatch>(*this);
    if (!batch_->create()) {
        log_error("Can't create the quad batch.");
        return false;
    }
    return true;
}

void RenderDevice::shutdown() {
    if (batch_) batch_->destroy();
    batch_.reset();
    // The fixed shaders belong to the engine's device; a second device (a tool's, a test's)
    // that shuts down leaves them alone.
    if (g_render == this) {
        g_quad_batch_shader.reset();
        g_fixed_3d_shader.reset();
    }
    // Unbinding geometry before backend_shutdown leaves the device caching no geometry pointer.
    bind_geometry(nullptr);
    backend_shutdown();
}

void RenderDevice::begin_frame() {
    // Puts the 3D state back when another state is current, for example one the quad batch applied
    // during the previous frame.
    if (state_3d_ && current_state_ != state_3d_) apply_render_state(state_3d_);
    passes_ = 0;
    // The finished frame's count is kept for get_rendered_triangle_count, then counting restarts.
    triangles_last_frame_ = triangles_this_frame_;
    triangles_this_frame_ = 0;
}

void RenderDevice::begin_pass() {
    set_frame_buffer(nullptr);
    // Only the first pass of a frame clears; later passes draw over it.
    if (clear_screen && passes_ == 0) clear();
    ++passes_;
    set_screen_view();
    // Each pass restarts the batch, drawing anything still pending under the old state first.
    if (batch_) batch_->begin();
}

void RenderDevice::end_frame() {
    if (batch_) batch_->end();
    // When a pass ran there is nothing more to do; a frame with no pass still binds the screen and
    // clears it once.
    if (passes_ != 0) return;
    set_frame_buffer(nullptr);
    if (clear_screen) clear();
    ++passes_;
}

const RenderState* RenderDevice::get_render_state(int depth, int cull, int blend_mode) {
    RenderState wanted;
    // Only the low four depth bits are kept.
    wanted.depth = uint8_t(depth & 0xF);
    wanted.cull = uint8_t(cull);
    blend_factors(blend_mode, wanted.blend_source, wanted.blend_destination);
    for (const auto& s : states_)
        if (s->same_as(wanted)) return s.get();
    // Once 128 distinct states exist, a new request gets the default state and an error is logged;
    // stored indices run from 0 to 127.
    if (states_.size() >= 128) {
        log_error("Too many render states.");
        return default_state_;
    }
    wanted.index = int(states_.size());
    states_.push_back(std::make_unique<RenderState>(wanted));
    return states_.back().get();
}

void RenderDevice::apply_render_state(const RenderState* state) {
    // Null or the current state does nothing; apply_state receives the old state along with the
    // new one.
    if (!state || state == current_state_) return;
    apply_state(current_state_, *state);
    current_state_ = state;
}

const VertexLayout* RenderDevice::get_layout(const ShaderProgram& shader, VertexBuffer* const* buffers, int count) {
    const VertexFormat* formats[VertexGeometry::kMaxBuffers];
    if (count > VertexGeometry::kMaxBuffers) count = VertexGeometry::kMaxBuffers;
    for (int i = 0; i < count; ++i) formats[i] = &buffers[i]->format();
    VertexLayout layout = build_layout(shader.generic, shader.attributes, shader.attribute_count, formats, count);
    for (const auto& l : layouts_)
        if (*l == layout) return l.get();
    // Unlike states, running out of layouts returns null, and that makes QuadBatch::create fail.
    if (layouts_.size() >= 128) {
        log_error("Too many vertex layouts.");
        return nullptr;
    }
    layouts_.push_back(std::make_unique<VertexLayout>(layout));
    return layouts_.back().get();
}

void RenderDevice::disable_arrays(const VertexLayout& layout) {
    for (int i = 0; i < VertexLayout::kSlots; ++i) {
        if (!layout.slots()[i].used()) continue;
        if (layout.generic)
            enable_generic_array(i, false);
        else
            enable_fixed_array(i, false);
    }
}

void RenderDevice::set_up_arrays(const VertexGeometry& geometry, const VertexLayout& previous) {
    const VertexLayout& now = *geometry.layout;
    VertexLayout none;
    none.generic = now.generic;
    const VertexLayout* before = &previous;
    // Switching between generic and fixed attributes turns off every previous array, and each slot
    // is then treated as newly used.
    if (previous.generic != now.generic) {
        disable_arrays(previous);
        before = &none;
    }
    for (int i = 0; i < VertexLayout::kSlots; ++i) {
        const VertexSlot& slot = now.slots()[i];
        bool was_used = before->slots()[i].used();
        if (!slot.used()) {
            // Slots used before but not now are turned off; slots already on stay on and only get
            // their pointer set again.
            if (was_used) now.generic ? enable_generic_array(i, false) : enable_fixed_array(i, false);
            continue;
        }
        if (!was_used) now.generic ? enable_generic_array(i, true) : enable_fixed_array(i, true);
        const VertexBuffer& buffer = *geometry.buffers[slot.buffer];
        // A client buffer has gl_name 0, which unbinds the array buffer, so base, its client
        // memory, is read as an address.
        bind_array_buffer(buffer.gl_name());
        const uint8_t* base = buffer.client_memory();
        if (now.generic)
            generic_array_pointer(i, slot, base);
        else
            fixed_array_pointer(i, slot, base);
    }
}

void RenderDevice::bind_geometry(VertexGeometry* geometry) {
    // Already bound: skip, unless the geometry has since gained a vertex array object.
    if (geometry == bound_geometry_ && (!geometry || geometry->vertex_array == bound_vertex_array_)) return;
    if (!geometry) {
        if (bound_vertex_array_) {
            bind_vertex_array(0);
            bound_vertex_array_ = 0;
        }
        if (set_up_geometry_ && set_up_geometry_->layout) {
            disable_arrays(*set_up_geometry_->layout);
            if (set_up_geometry_->indices) bind_element_buffer(0);
        }
        bound_geometry_ = set_up_geometry_ = nullptr;
        return;
    }
    // Geometry without a layout is not bound, and the previous binding stays in place.
    if (!geometry->layout) return;
    if (geometry->vertex_array) {
        bind_vertex_array(geometry->vertex_array);
        bound_vertex_array_ = geometry->vertex_array;
        // A new vertex array object starts with every array off: set it up once.
        if (!geometry->vao_ready) {
            VertexLayout none;
            none.generic = geometry->layout->generic;
            set_up_arrays(*geometry, none);
            // The element buffer binding belongs to the vertex array object, so it is recorded
            // only during this one-time setup.
            if (geometry->indices) bind_element_buffer(geometry->indices->gl_name());
            geometry->vao_ready = true;
        }
        bound_geometry_ = geometry;
        return;
    }
    // Leaves any vertex array object first so the array setup below changes the default state.
    if (bound_vertex_array_) {
        bind_vertex_array(0);
        bound_vertex_array_ = 0;
    }
    VertexLayout none;
    const VertexGeometry* previous = set_up_geometry_;
    // Compares against the last geometry set up without a vertex array object; bound_geometry_ can
    // differ when a vertex array object was bound in between.
    set_up_arrays(*geometry, previous && previous->layout ? *previous->layout : none);
    const IndexBuffer* old_indices = previous ? previous->indices.get() : nullptr;
    // The element buffer is rebound only when it changes, or when nothing was set up before.
    if (geometry->indices.get() != old_indices || !previous)
        bind_element_buffer(geometry->indices ? geometry->indices->gl_name() : 0);
    bound_geometry_ = set_up_geometry_ = geometry;
}

void RenderDevice::forget_geometry(VertexGeometry* geometry) {
    if (bound_geometry_ == geometry || set_up_geometry_ == geometry) bind_geometry(nullptr);
}

void RenderDevice::use_shader(const ShaderProgram* shader) {
    uint32_t program = shader ? shader->program : 0;
    // Until some program has been sent, the cache counts as unknown, so even program 0 reaches the
    // backend once.
    if (program_known_ && program == program_) return;
    use_program(program);
    program_ = program;
    program_known_ = true;
}

void RenderDevice::bind_array_buffer(uint32_t name) {
    if (name == array_buffer_) return;
    bind_array_buffer_object(name);
    array_buffer_ = name;
}

void RenderDevice::forget_array_buffer(uint32_t name) {
    if (name && name == array_buffer_) {
        bind_array_buffer_object(0);
        array_buffer_ = 0;
    }
}

void RenderDevice::bind_texture(int unit, bool cube_map, uint32_t gl_name) {
    if (unit < 0 || unit >= kTextureUnits) return;
    // The cache keeps one name per unit for each of the 2D and cube-map targets.
    uint32_t& bound = bound_textures_[unit][cube_map ? 1 : 0];
    if (bound == gl_name) return;
    // The active unit is switched only when needed and stays switched afterwards.
    if (active_unit_ != unit) {
        active_texture(unit);
        active_unit_ = unit;
    }
    bind_texture_object(cube_map, gl_name);
    bound = gl_name;
}

void RenderDevice::forget_texture(uint32_t gl_name) {
    if (!gl_name) return;
    // Binding 0 through bind_texture also clears the cache entry, so a deleted name that is later
    // reused gets bound again.
    for (int unit = 0; unit < kTextureUnits; ++unit)
        for (int target = 0; target < 2; ++target)
            if (bound_textures_[unit][target] == gl_name) bind_texture(unit, target == 1, 0);
}

void RenderDevice::set_frame_buffer(FrameBufferObject* fbo) {
    if (fbo != frame_buffer_) {
        bind_framebuffer(fbo ? fbo->name : 0);
        frame_buffer_ = fbo;
    }
    // Reattaches whenever the target differs from the one last attached, even when the frame
    // buffer was already bound.
    if (fbo && fbo->target && fbo->target != fbo->attached) attach_target(*fbo);
}

void RenderDevice::attach_target(FrameBufferObject& fbo) {
    RenderTarget& target = *fbo.target;
    for (int i = 0; i < target.color_count; ++i) {
        // Matching attachments are skipped: going from 3 colours to 2 keeps 0 and 1 here and
        // detaches 2 in the next loop.
        if (i < fbo.given_count && fbo.given[i] == target.colors[i]) continue;
        framebuffer_attach(i, target.colors[i]);
        fbo.given[i] = target.colors[i];
    }
    for (int i = target.color_count; i < fbo.given_count; ++i) {
        framebuffer_attach(i, FrameBufferAttachment{2, 0, 0});
        fbo.given[i] = FrameBufferAttachment();
    }
    if (target.depth_renderbuffer != fbo.depth_given) {
        framebuffer_depth(target.depth_renderbuffer);
        fbo.depth_given = target.depth_renderbuffer;
    }
    if (target.color_count != fbo.draw_buffers) {
        draw_buffers(target.color_count);
        fbo.draw_buffers = target.color_count;
    }
    fbo.given_count = target.color_count;
    fbo.attached = &target;
    // Completeness is checked once per target and cached on it; each frame buffer object copies
    // the cached result.
    if (!target.checked) {
        uint32_t status = check_framebuffer();
        target.checked = true;
        target.complete = status == 0x8CD5;
        if (!target.complete)
            log_error(format("Frame buffer: Completeness test failed (%1), frame buffer configuration not supported.",
                             int64_t(status)));
    }
    fbo.complete = target.complete;
}

void RenderDevice::set_view(const float projection[16], const float view[16], const float rect[4]) {
    load_matrices(projection, view);
    int x = int(rect[0]), y = int(rect[1]), w = int(rect[2]), h = int(rect[3]);
    viewport_size[0] = float(w);
    viewport_size[1] = float(h);
    // Viewport y counts from the bottom: a rect at y 10 with height 100 on a 600-pixel-high screen
    // gets 490.
    viewport(x, screen_height - y - h, w, h);
}

void RenderDevice::set_screen_view() {
    // A zero or negative screen size counts as 1, so the divisions below never divide by zero.
    float w = float(screen_width > 0 ? screen_width : 1), h = float(screen_height > 0 ? screen_height : 1);
    // Pixels to clip space with y downward; the backend flips y once more (scale (1, −1, 1)),
    // so the projection maps y = 0 to the bottom here.
    float projection[16] = {2.0f / w, 0, 0, 0, 0, 2.0f / h, 0, 0, 0, 0, -1, 0, -1, -1, 0, 1};
    float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float rect[4] = {0, 0, w, h};
    view_size[0] = w;
    view_size[1] = h;
    set_view(projection, identity, rect);
}

void RenderDevice::clear() {
    apply_render_state(clear_state_);
    clear_buffers(clear_color);
}

void RenderDevice::clear_depth_buffer() {
    apply_render_state(clear_state_);
    clear_depth();
}

void RenderDevice::set_3d_view(const float projection[16], const float view[16], const float rect[4]) {
    // The backend flips y for 2D views, whose canvas grows downward; a 3D projection already
    // has y up, so the flip is undone here.
    float unflipped[16];
    // Negates elements 1, 5, 9 and 13, which in this column-major layout form the second row,
    // flipping y.
    for (int i = 0; i < 16; ++i) unflipped[i] = (i % 4 == 1) ? -projection[i] : projection[i];
    set_view(unflipped, view, rect);
}

void RenderDevice::draw_triangles(int vertex_count, int index_count, const IndexBuffer* indices) {
    draw_indexed(vertex_count, index_count, indices ? indices->client_memory() : nullptr);
    // Triangles are counted from indices: 60 indices add 20.
    add_triangles(index_count / 3);
}

}  // namespace me
