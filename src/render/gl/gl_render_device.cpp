// The OpenGL render device. Besides the creation of the context, this backend is the only
// code that calls GL. Each primitive makes exactly the calls its name says; deciding whether a
// call is needed is the device's job (render_device.cpp).
#include <GL/glew.h>

#include <cstring>

#include "core/format.h"
#include "core/log.h"
#include "render/render_device.h"

namespace me {

namespace {

// Maps a fixed-function array slot to its client-state enum: 0 position, 1 normal, 2 color, 3
// texture coordinate. The slot is masked with 3, so slot 5 selects the same array as slot 1.
GLenum fixed_array(int slot) {
    static const GLenum arrays[4] = {GL_VERTEX_ARRAY, GL_NORMAL_ARRAY, GL_COLOR_ARRAY, GL_TEXTURE_COORD_ARRAY};
    return arrays[slot & 3];
}

// GL implementation of RenderDevice. Apart from GL itself, its only state is the capability flags
// found at initialization and the texture binding that texture_begin saves for texture_end.
class GLRenderDevice final : public RenderDevice {
public:
    // Loads the GL entry points, records which optional features exist, and sets the fixed state
    // the other methods rely on. It needs a current context and must run before any other method,
    // since every other call goes through pointers GLEW fills here.
    bool backend_initialize() override {
        log_message("Initializing GLEW...");
        // Makes GLEW try every entry point instead of trusting the extension string, so functions
        // a driver exposes without advertising them still get loaded.
        glewExperimental = GL_TRUE;
        GLenum status = glewInit();
        // GLEW reports a missing GLX extension loader on some virtual displays although the GL
        // entry points work; only a GL without any version is a failure.
        if (status != GLEW_OK && !GLEW_VERSION_1_1) {
            log_error(format("Error initializing GLEW: %1", int64_t(status)));
            return false;
        }
        // glGetString returns null without a current context or on error; the empty string keeps
        // format from receiving a null pointer.
        auto text = [](GLenum e) {
            const GLubyte* s = glGetString(e);
            return s ? reinterpret_cast<const char*>(s) : "";
        };
        log_message(format("OpenGL version: %1", text(GL_VERSION)));
        log_message(format("Running on %1 from %2", text(GL_RENDERER), text(GL_VENDOR)));
        log_message(format("ARB_vertex_buffer_object: %1", GLEW_ARB_vertex_buffer_object ? "yes" : "NO"));
        // Buffer objects are core from GL 1.5, so either the version or the ARB extension enables
        // them. The VAO and range-mapping flags also need a loaded function pointer, because an
        // extension flag alone does not prove GLEW found the entry point.
        buffers_ = GLEW_VERSION_1_5 || GLEW_ARB_vertex_buffer_object;
        vertex_arrays_ = GLEW_ARB_vertex_array_object && glGenVertexArrays;
        map_range_ = GLEW_ARB_map_buffer_range && glMapBufferRange;
        // Clockwise front faces pair with the y flip in load_matrices, which reverses the winding
        // that reaches the rasterizer. The remaining calls set state the device never changes
        // later, with 2D texturing enabled on the active unit.
        glFrontFace(GL_CW);
        glShadeModel(GL_FLAT);
        glDisable(GL_ALPHA_TEST);
        glEnable(GL_TEXTURE_2D);
        glDisable(GL_DITHER);
        glDisable(GL_FOG);
        glDisable(GL_LIGHTING);
        glDisable(GL_SCISSOR_TEST);
        return true;
    }

    bool has_buffer_objects() const override { return buffers_; }
    bool has_vertex_array_objects() const override { return vertex_arrays_; }

    uint32_t gen_buffer() override {
        GLuint name = 0;
        glGenBuffers(1, &name);
        return name;
    }
    void delete_buffer(uint32_t name) override {
        GLuint n = name;
        glDeleteBuffers(1, &n);
    }
    void bind_array_buffer_object(uint32_t name) override { glBindBuffer(GL_ARRAY_BUFFER, name); }
    void array_buffer_data(size_t bytes, const void* data, bool dynamic) override {
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(bytes), data, dynamic ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
    }
    // Overwrites from offset 0 without reallocating, so bytes must not exceed the size last given
    // to array_buffer_data.
    void array_buffer_sub_data(size_t bytes, const void* data) override {
        glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(bytes), data);
    }
    void* map_array_buffer(size_t bytes) override {
        // Write-only with the old contents dropped, so the driver never waits for the draw
        // that still reads them. The size comes from the caller: asking the driver would be
        // a round trip on every batch.
        if (map_range_ && bytes > 0)
            return glMapBufferRange(GL_ARRAY_BUFFER, 0, GLsizeiptr(bytes), GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT);
        // Used when range mapping is missing or bytes is 0, since mapping a zero-length range is a
        // GL error; it maps the whole buffer write-only and keeps its contents. Call
        // unmap_array_buffer before drawing from it.
        return glMapBuffer(GL_ARRAY_BUFFER, GL_WRITE_ONLY);
    }
    void unmap_array_buffer() override { glUnmapBuffer(GL_ARRAY_BUFFER); }
    // The element array binding belongs to the bound vertex array object, so it is read first and
    // restored afterwards. An index upload therefore never changes which indices a bound VAO
    // draws. allocate chooses reallocation over overwriting from offset 0.
    void index_buffer_data(uint32_t name, size_t bytes, const void* data, bool dynamic, bool allocate) override {
        GLint previous = 0;
        glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &previous);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, name);
        if (allocate)
            glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(bytes), data, dynamic ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
        else
            glBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, GLsizeiptr(bytes), data);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, GLuint(previous));
    }
    void bind_element_buffer(uint32_t name) override { glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, name); }
    uint32_t gen_vertex_array() override {
        GLuint name = 0;
        glGenVertexArrays(1, &name);
        return name;
    }
    void delete_vertex_array(uint32_t name) override {
        GLuint n = name;
        glDeleteVertexArrays(1, &n);
    }
    void bind_vertex_array(uint32_t name) override { glBindVertexArray(name); }
    // Client-side texture coordinate state applies to the client-active texture unit, so unit 0 is
    // selected first for kSemanticTexCoord0. Other slots go straight to their arrays through
    // fixed_array.
    void enable_fixed_array(int slot, bool on) override {
        if (slot == kSemanticTexCoord0) glClientActiveTexture(GL_TEXTURE0);
        if (on)
            glEnableClientState(fixed_array(slot));
        else
            glDisableClientState(fixed_array(slot));
    }
    void fixed_array_pointer(int slot, const VertexSlot& s, const uint8_t* base) override {
        // With a null base, offset is passed as a byte offset into the bound array buffer;
        // otherwise it is added to base to address client memory. For example, offset 12 with a
        // null base points 12 bytes into the buffer.
        const void* p = base ? base + s.offset : reinterpret_cast<const void*>(uintptr_t(s.offset));
        GLint n = stream_components(s.format);
        GLenum type = stream_gl_type(s.format);
        switch (slot) {
            case 0: glVertexPointer(n, type, s.stride, p); break;
            // Normals always have three components, so glNormalPointer takes no count.
            case 1: glNormalPointer(type, s.stride, p); break;
            case 2: glColorPointer(n, type, s.stride, p); break;
            // Any slot above 2 is treated as texture coordinates for unit 0.
            default:
                glClientActiveTexture(GL_TEXTURE0);
                glTexCoordPointer(n, type, s.stride, p);
                break;
        }
    }
    void enable_generic_array(int i, bool on) override {
        if (on)
            glEnableVertexAttribArray(GLuint(i));
        else
            glDisableVertexAttribArray(GLuint(i));
    }
    // Uses the same pointer rule as fixed_array_pointer. Normalized formats reach the shader as
    // values scaled into 0..1 or -1..1.
    void generic_array_pointer(int i, const VertexSlot& s, const uint8_t* base) override {
        const void* p = base ? base + s.offset : reinterpret_cast<const void*>(uintptr_t(s.offset));
        glVertexAttribPointer(GLuint(i), stream_components(s.format), stream_gl_type(s.format),
                              stream_normalized(s.format) ? GL_TRUE : GL_FALSE, s.stride, p);
    }
    // Prefers the ARB entry point, which matches the ARB shader objects created below. If neither
    // pointer is loaded, the call does nothing.
    void use_program(uint32_t program) override {
        if (glUseProgramObjectARB)
            glUseProgramObjectARB(program);
        else if (glUseProgram)
            glUseProgram(program);
    }
    void active_texture(int unit) override { glActiveTexture(GLenum(GL_TEXTURE0 + unit)); }
    void bind_texture_object(bool cube, uint32_t name) override {
        glBindTexture(cube ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D, name);
    }
    // Sets only what differs from from; a null from means the GL state is unknown, so every part
    // is set. Depth bits 0..2 hold the compare function, and 0 means depth testing is off.
    void apply_state(const RenderState* from, const RenderState& to) override {
        if (!from || from->depth != to.depth) {
            // old_function is -1 without from, so any non-zero function enables the test. Changing
            // from function 0 to 3 enables the test and then sets depth_function(3); changing from
            // 3 to 0 only disables it.
            int old_function = from ? (from->depth & 7) : -1, function = to.depth & 7;
            if (old_function != function) {
                if (function == 0) {
                    glDisable(GL_DEPTH_TEST);
                } else {
                    if (old_function <= 0) glEnable(GL_DEPTH_TEST);
                    glDepthFunc(depth_function(function));
                }
            }
            // The write bit is compared on its own, so a change of function alone leaves the mask
            // untouched.
            if (!from || ((from->depth ^ to.depth) & kDepthWrite)) glDepthMask((to.depth & kDepthWrite) ? GL_TRUE : GL_FALSE);
        }
        if (!from || from->cull != to.cull) {
            if (to.cull == kCullNone) {
                glDisable(GL_CULL_FACE);
            } else {
                // Culling is enabled only when it was off or unknown; switching between front and
                // back only changes glCullFace.
                if (!from || from->cull == kCullNone) glEnable(GL_CULL_FACE);
                glCullFace(to.cull == kCullBack ? GL_BACK : GL_FRONT);
            }
        }
        if (!from || from->blend_source != to.blend_source || from->blend_destination != to.blend_destination) {
            if (!to.blending()) {
                glDisable(GL_BLEND);
            } else {
                // Blending follows the same pattern: the enable call happens only when the
                // previous state did not blend.
                if (!from || !from->blending()) glEnable(GL_BLEND);
                glBlendFunc(to.blend_source, to.blend_destination);
            }
        }
    }
    // Does nothing where framebuffer objects were not loaded, so the default framebuffer stays
    // bound.
    void bind_framebuffer(uint32_t name) override {
        if (glBindFramebuffer) glBindFramebuffer(GL_FRAMEBUFFER, name);
    }
    // Attachment i is color attachment i. Kind 1 attaches level a.level of a 2D texture; any other
    // kind attaches a renderbuffer.
    void framebuffer_attach(int i, const FrameBufferAttachment& a) override {
        GLenum attachment = GLenum(GL_COLOR_ATTACHMENT0 + i);
        if (a.kind == 1)
            glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, GL_TEXTURE_2D, a.name, a.level);
        else
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, a.name);
    }
    void framebuffer_depth(uint32_t name) override {
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, name);
    }
    // A count of 0 disables color writes, 1 writes attachment 0 only, and larger counts list
    // attachments 0..count-1 in order.
    void draw_buffers(int count) override {
        if (count == 0) {
            glDrawBuffer(GL_NONE);
        } else if (count == 1) {
            glDrawBuffer(GL_COLOR_ATTACHMENT0);
        } else {
            GLenum list[RenderTarget::kMaxColors];
            for (int i = 0; i < count && i < RenderTarget::kMaxColors; ++i) list[i] = GLenum(GL_COLOR_ATTACHMENT0 + i);
            glDrawBuffers(count, list);
        }
    }
    uint32_t check_framebuffer() override { return glCheckFramebufferStatus(GL_FRAMEBUFFER); }
    // The projection stack applies a y flip after the given projection, which turns the image
    // upside down in clip space; this is why initialization sets clockwise front faces. view
    // becomes the modelview matrix as given. Both arrays hold 16 floats in the column-major order
    // GL reads.
    void load_matrices(const float* projection, const float* view) override {
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glScalef(1, -1, 1);
        glMultMatrixf(projection);
        glMatrixMode(GL_MODELVIEW);
        glLoadMatrixf(view);
    }
    void viewport(int x, int y, int w, int h) override { glViewport(x, y, w, h); }
    // color holds red, green, blue and alpha. Depth and stencil are cleared to their current clear
    // values.
    void clear_buffers(const float* color) override {
        glClearColor(color[0], color[1], color[2], color[3]);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    }
    // Draws triangles from 16-bit indices. The range tells the driver that every index lies in
    // 0..vertex_count-1; for example, a quad has 4 vertices and 6 indices, giving the range 0..3.
    void draw_indexed(int vertex_count, int index_count, const uint16_t* indices) override {
        glDrawRangeElements(GL_TRIANGLES, 0, GLuint(vertex_count - 1), index_count, GL_UNSIGNED_SHORT, indices);
    }
    void clear_depth() override { glClear(GL_DEPTH_BUFFER_BIT); }

    // Returns 0 when ARB shader objects are unavailable.
    uint32_t create_shader_object(bool vertex) override {
        if (!glCreateShaderObjectARB) return 0;
        return glCreateShaderObjectARB(vertex ? GL_VERTEX_SHADER_ARB : GL_FRAGMENT_SHADER_ARB);
    }
    // The pieces are concatenated in order into one source, and null lengths mean each piece is
    // null-terminated. Returns the compile status; object_info_log gives the reason for a failure.
    bool compile_shader_object(uint32_t object, const char* const* pieces, int count) override {
        glShaderSourceARB(object, count, const_cast<const GLcharARB**>(pieces), nullptr);
        glCompileShaderARB(object);
        GLint status = 0;
        glGetObjectParameterivARB(object, GL_OBJECT_COMPILE_STATUS_ARB, &status);
        return status != 0;
    }
    // The log is cut to 8191 characters. length is clamped before the terminator is written, so
    // the terminator always lands inside text.
    String object_info_log(uint32_t object) override {
        static constexpr int kMax = 8191;
        char text[kMax + 1];
        GLsizei length = 0;
        glGetInfoLogARB(object, kMax, &length, text);
        if (length < 0) length = 0;
        if (length > kMax) length = kMax;
        text[length] = 0;
        return String(text);
    }
    uint32_t create_program_object() override { return glCreateProgramObjectARB ? glCreateProgramObjectARB() : 0; }
    void attach_object(uint32_t program, uint32_t object) override { glAttachObjectARB(program, object); }
    // Takes effect only at the next link, so call it before link_program_object.
    void bind_attribute_location(uint32_t program, int index, const char* name) override {
        glBindAttribLocationARB(program, GLuint(index), name);
    }
    bool link_program_object(uint32_t program) override {
        glLinkProgramARB(program);
        GLint status = 0;
        glGetObjectParameterivARB(program, GL_OBJECT_LINK_STATUS_ARB, &status);
        return status != 0;
    }
    void delete_object(uint32_t object) override { glDeleteObjectARB(object); }
    uint32_t current_program_object() override {
        return glGetHandleARB ? glGetHandleARB(GL_PROGRAM_OBJECT_ARB) : 0;
    }
    int uniform_location(uint32_t program, const char* name) override {
        return glGetUniformLocationARB(program, name);
    }
    void uniform_int(int location, int value) override { glUniform1iARB(location, value); }
    // components selects the uniform vector size, and any value other than 1 or 3 is sent as vec4.
    // count is the number of vectors, so 8 floats with 4 components are count 2.
    void uniform_floats(int location, int components, int count, const float* values) override {
        switch (components) {
            case 1: glUniform1fvARB(location, count, values); break;
            case 3: glUniform3fvARB(location, count, values); break;
            default: glUniform4fvARB(location, count, values); break;
        }
    }

    uint32_t gen_texture() override {
        GLuint name = 0;
        glGenTextures(1, &name);
        return name;
    }
    void delete_texture(uint32_t name) override {
        GLuint n = name;
        glDeleteTextures(1, &n);
    }
    // Binds name for uploads and remembers the previous binding of the same target. Pair it with
    // texture_end using the same cube flag, because only one saved name is kept.
    void texture_begin(uint32_t name, bool cube) override {
        GLint previous = 0;
        glGetIntegerv(cube ? GL_TEXTURE_BINDING_CUBE_MAP : GL_TEXTURE_BINDING_2D, &previous);
        saved_binding_ = GLuint(previous);
        glBindTexture(cube ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D, name);
    }
    void texture_end(bool cube) override { glBindTexture(cube ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D, saved_binding_); }
    // Mipmapped textures get trilinear filtering, or nearest-mip nearest filtering when nearest is
    // set; without mipmaps, minification uses the magnification filter. Anisotropy 8 is set only
    // with mipmaps and only where the extension exists.
    void texture_parameters(const TextureParameters& p) override {
        GLenum target = p.cube_map ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
        GLint wrap = p.clamp ? GL_CLAMP_TO_EDGE : GL_REPEAT;
        glTexParameteri(target, GL_TEXTURE_WRAP_S, wrap);
        glTexParameteri(target, GL_TEXTURE_WRAP_T, wrap);
        glTexParameteri(target, GL_TEXTURE_WRAP_R, wrap);
        GLint mag = p.nearest ? GL_NEAREST : GL_LINEAR;
        GLint min = p.mipmaps ? (p.nearest ? GL_NEAREST_MIPMAP_NEAREST : GL_LINEAR_MIPMAP_LINEAR) : mag;
        glTexParameteri(target, GL_TEXTURE_MAG_FILTER, mag);
        glTexParameteri(target, GL_TEXTURE_MIN_FILTER, min);
        if (p.mipmaps && GLEW_EXT_texture_filter_anisotropic)
            glTexParameterf(target, GL_TEXTURE_MAX_ANISOTROPY_EXT, 8.0f);
    }
    void texture_max_level(bool cube, int level) override {
        glTexParameteri(cube ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, level);
    }
    // Uploads level 0 of the bound 2D texture. Formats other than the five packed ones return
    // false without touching GL.
    bool texture_image(ImageFormat format, int w, int h, const void* pixels) override {
        // Sized internal formats matching the pixels, so the driver can copy rows as they are
        // instead of converting them into a format of its own choice.
        GLenum gl_format, type;
        GLint internal;
        switch (format) {
            case ImageFormat::rgb8: internal = GL_RGB8, gl_format = GL_RGB, type = GL_UNSIGNED_BYTE; break;
            case ImageFormat::rgba8: internal = GL_RGBA8, gl_format = GL_RGBA, type = GL_UNSIGNED_BYTE; break;
            case ImageFormat::rgb565: internal = GL_RGB565, gl_format = GL_RGB, type = GL_UNSIGNED_SHORT_5_6_5; break;
            case ImageFormat::rgba4444: internal = GL_RGBA4, gl_format = GL_RGBA, type = GL_UNSIGNED_SHORT_4_4_4_4; break;
            case ImageFormat::rgba5551: internal = GL_RGB5_A1, gl_format = GL_RGBA, type = GL_UNSIGNED_SHORT_5_5_5_1; break;
            default: return false;
        }
        // Rows are tightly packed, so alignment drops to 1 for the upload and the previous value
        // is restored afterwards. For example, a 5-pixel rgb8 row is 15 bytes, but with alignment
        // 4 GL would expect 16.
        GLint alignment = 4;
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, gl_format, type, pixels);
        glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
        return true;
    }
    // Builds the mip chain from level 0 of the bound 2D texture; skipped when the entry point is
    // missing.
    void texture_generate_mipmaps() override {
        if (glGenerateMipmap) glGenerateMipmap(GL_TEXTURE_2D);
    }
    // Anything other than DXT1 or DXT3 is uploaded as DXT5. A negative face targets a 2D texture;
    // faces 0..5 map to the cube targets in GL's order: +X, -X, +Y, -Y, +Z, -Z.
    void texture_compressed(int face, int level, DdsCompression compression, const DdsLevel& l) override {
        GLenum internal = compression == DdsCompression::dxt1   ? GL_COMPRESSED_RGBA_S3TC_DXT1_EXT
                          : compression == DdsCompression::dxt3 ? GL_COMPRESSED_RGBA_S3TC_DXT3_EXT
                                                                : GL_COMPRESSED_RGBA_S3TC_DXT5_EXT;
        GLenum target = face < 0 ? GL_TEXTURE_2D : GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face);
        glCompressedTexImage2D(target, level, internal, l.width, l.height, 0, l.size, l.data);
    }
    // Allocates level 0 of the bound 2D texture without pixel data. Any format other than the
    // three named ones becomes 16-bit float luminance.
    void texture_dynamic(DynamicTextureFormat format, int w, int h) override {
        GLint internal;
        GLenum gl_format;
        switch (format) {
            case DynamicTextureFormat::rgb: internal = GL_RGB, gl_format = GL_RGB; break;
            case DynamicTextureFormat::rgba: internal = GL_RGBA, gl_format = GL_RGBA; break;
            case DynamicTextureFormat::rgba16f: internal = GL_RGBA16F_ARB, gl_format = GL_RGBA; break;
            default: internal = GL_LUMINANCE16F_ARB, gl_format = GL_LUMINANCE; break;
        }
        glTexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, gl_format, GL_UNSIGNED_BYTE, nullptr);
    }

private:
    // Set in backend_initialize; has_buffer_objects and has_vertex_array_objects report the first
    // two flags.
    bool buffers_ = false;
    bool vertex_arrays_ = false;
    bool map_range_ = false;
    // The binding texture_begin found, which texture_end puts back.
    GLuint saved_binding_ = 0;
};
}  // namespace

// Returns a new device on the heap; backend_initialize must still be called before the device is
// used.
RenderDevice* create_gl_render_device() { return new GLRenderDevice(); }

}  // namespace me
