// The render device: the one object through which the engine draws. The frame and pass
// bookkeeping (clear-screen flag and colour, triangle counts, passes) is common; a backend
// supplies the drawing itself: OpenGL (render/gl) in the game, nothing (render/null) in
// headless programs.
#pragma once

namespace me {

// The palette that text colour codes select; all white at start.
constexpr int kTextColorCount = 10;

class RenderDevice {
public:
    virtual ~RenderDevice() = default;

    // Brings the backend up once the window and its GL context exist. False (after logging
    // why) when it cannot draw.
    virtual bool initialize() = 0;
    // Releases what the backend holds for the whole run.
    virtual void shutdown() {}

    // Before the scripts render: resets the per-frame counters.
    void begin_frame();
    // Every 2D renderer starts a pass: the screen is cleared before the first one of a frame
    // when the clear-screen flag is set.
    void begin_pass();
    // Before the buffers are swapped: a frame in which nothing began a pass is cleared once.
    void end_frame();

    void add_triangles(int count) { triangles_this_frame_ += count; }
    int triangles_last_frame() const { return triangles_last_frame_; }
    int passes() const { return passes_; }

    bool clear_screen = true;
    float clear_color[4] = {0, 0, 0, 1};
    float text_colors[kTextColorCount][4];

    RenderDevice();

protected:
    // Clears the colour, depth and stencil buffers of the screen.
    virtual void clear(const float color[4]) = 0;
    // Makes the screen the target of drawing again.
    virtual void set_screen_target() {}

private:
    int passes_ = 0;
    int triangles_last_frame_ = 0;
    int triangles_this_frame_ = 0;
};

extern RenderDevice* g_render;

RenderDevice* create_gl_render_device();
RenderDevice* create_null_render_device();

}  // namespace me
