/*
 * Backs the platform window calls with SDL. One window and its OpenGL context live in two
 * file-scope pointers: create_window sets them, destroy_window clears them, and most other calls
 * do nothing while they are null. Display queries and fullscreen switching use the display that
 * currently holds the window. pump_window_events drains SDL's queue and lets the device dispatcher
 * take joystick and controller events first. It turns the remaining events into engine key codes,
 * button numbers and sink callbacks.
 */
#include "platform/window.h"

#include <SDL.h>

#include "platform/sdl/sdl_game_device_events.h"

namespace me {

namespace {
SDL_Window* g_window = nullptr;
SDL_GLContext g_context = nullptr;

constexpr int kPrintScreen = 154;

// Engine key codes by SDL scancode (physical US keyboard positions).
struct ScancodeTable {
    unsigned char codes[SDL_NUM_SCANCODES] = {};
    ScancodeTable() {
        auto set = [this](int sc, int code) { codes[sc] = (unsigned char)code; };
        // SDL's letter scancodes are consecutive, so SDL_SCANCODE_A + 2 is C and gets 'a' + 2, the
        // code of 'c'.
        for (int i = 0; i < 26; ++i) set(SDL_SCANCODE_A + i, 'a' + i);
        set(SDL_SCANCODE_0, '0');
        for (int i = 0; i < 9; ++i) set(SDL_SCANCODE_1 + i, '1' + i);
        set(SDL_SCANCODE_BACKSPACE, 8);
        set(SDL_SCANCODE_TAB, 9);
        set(SDL_SCANCODE_RETURN, 13);
        set(SDL_SCANCODE_ESCAPE, 27);
        set(SDL_SCANCODE_SPACE, 32);
        set(SDL_SCANCODE_APOSTROPHE, 39);
        set(SDL_SCANCODE_COMMA, 44);
        set(SDL_SCANCODE_MINUS, 45);
        set(SDL_SCANCODE_PERIOD, 46);
        set(SDL_SCANCODE_SLASH, 47);
        set(SDL_SCANCODE_SEMICOLON, 59);
        set(SDL_SCANCODE_EQUALS, 61);
        set(SDL_SCANCODE_LEFTBRACKET, 91);
        set(SDL_SCANCODE_BACKSLASH, 92);
        set(SDL_SCANCODE_NONUSBACKSLASH, 92);
        set(SDL_SCANCODE_RIGHTBRACKET, 93);
        set(SDL_SCANCODE_GRAVE, 96);
        set(SDL_SCANCODE_KP_0, 128);
        // Keypad 1 to 9 get 129 to 137; keypad 5, for instance, is SDL_SCANCODE_KP_1 + 4 and gets
        // 133.
        for (int i = 0; i < 9; ++i) set(SDL_SCANCODE_KP_1 + i, 129 + i);
        set(SDL_SCANCODE_KP_PERIOD, 138);
        set(SDL_SCANCODE_KP_DIVIDE, 139);
        set(SDL_SCANCODE_KP_MULTIPLY, 140);
        set(SDL_SCANCODE_KP_MINUS, 141);
        set(SDL_SCANCODE_KP_PLUS, 142);
        set(SDL_SCANCODE_KP_ENTER, 143);
        set(SDL_SCANCODE_UP, 144);
        set(SDL_SCANCODE_DOWN, 145);
        set(SDL_SCANCODE_LEFT, 146);
        set(SDL_SCANCODE_RIGHT, 147);
        set(SDL_SCANCODE_INSERT, 148);
        set(SDL_SCANCODE_DELETE, 149);
        set(SDL_SCANCODE_HOME, 150);
        set(SDL_SCANCODE_END, 151);
        set(SDL_SCANCODE_PAGEUP, 152);
        set(SDL_SCANCODE_PAGEDOWN, 153);
        set(SDL_SCANCODE_PRINTSCREEN, kPrintScreen);
        for (int i = 0; i < 12; ++i) set(SDL_SCANCODE_F1 + i, 155 + i);
        set(SDL_SCANCODE_F13, 167);
        set(SDL_SCANCODE_F14, 168);
        set(SDL_SCANCODE_F15, 169);
        set(SDL_SCANCODE_RSHIFT, 170);
        set(SDL_SCANCODE_LSHIFT, 171);
        set(SDL_SCANCODE_RCTRL, 172);
        set(SDL_SCANCODE_LCTRL, 173);
        set(SDL_SCANCODE_RALT, 174);
        set(SDL_SCANCODE_LALT, 175);
        set(SDL_SCANCODE_LGUI, 176);
        set(SDL_SCANCODE_RGUI, 177);
    }
};

int mouse_button_number(Uint8 button) {
    switch (button) {
        case SDL_BUTTON_LEFT: return 1;
        case SDL_BUTTON_RIGHT: return 2;
        case SDL_BUTTON_MIDDLE: return 3;
        case SDL_BUTTON_X1: return 4;
        case SDL_BUTTON_X2: return 5;
        default: return 0;
    }
}
}  // namespace

// The table is built once, on the first call. Its array starts zeroed, so scancodes the
// constructor skips give 0, as do scancode 0 and any value outside the array.
int key_code_from_scancode(int scancode) {
    static const ScancodeTable table;
    return scancode > 0 && scancode < SDL_NUM_SCANCODES ? table.codes[scancode] : 0;
}

// The GL attributes are set before the window and context exist, since they apply at creation.
// Each failure returns at once, with SDL's error text after a short prefix.
bool create_window(const WindowConfig& config, std::string& error) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        error = std::string("Can't initialize the video system: ") + SDL_GetError();
        return false;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    g_window = SDL_CreateWindow(config.title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, config.width,
                                config.height, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
    if (!g_window) {
        error = std::string("Can't create window: ") + SDL_GetError();
        return false;
    }
    g_context = SDL_GL_CreateContext(g_window);
    if (!g_context) {
        error = std::string("Can't create OpenGL context: ") + SDL_GetError();
        return false;
    }
    return true;
}

// The context is deleted before the window it belongs to; clearing both pointers makes a repeated
// call do nothing.
void destroy_window() {
    if (g_context) SDL_GL_DeleteContext(g_context);
    if (g_window) SDL_DestroyWindow(g_window);
    g_context = nullptr;
    g_window = nullptr;
}

// Reports the drawable size in pixels, which can exceed the window size on high-DPI displays; 0 by
// 0 without a window.
void window_client_size(int& width, int& height) {
    width = height = 0;
    if (g_window) SDL_GL_GetDrawableSize(g_window, &width, &height);
}

int set_window_vsync(bool on) {
    // 0 is returned straight away only when switching on fails and the interval reads back 0.
    // Otherwise the read-back decides, so a failed request that left vsync on still reports 1.
    if (SDL_GL_SetSwapInterval(on ? 1 : 0) != 0 && SDL_GL_GetSwapInterval() == 0 && on) return 0;
    // Adaptive synchronisation (−1) counts as on.
    return SDL_GL_GetSwapInterval() != 0 ? 1 : 0;
}

void set_window_grab(bool grab) {
    if (g_window) SDL_SetWindowGrab(g_window, grab ? SDL_TRUE : SDL_FALSE);
}

bool cursor_in_window() {
    // Without mouse focus the pointer counts as outside. The bounds check uses the window size,
    // the coordinate space of SDL_GetMouseState, rather than the drawable size.
    if (!g_window || !(SDL_GetWindowFlags(g_window) & SDL_WINDOW_MOUSE_FOCUS)) return false;
    int x = 0, y = 0, w = 0, h = 0;
    SDL_GetMouseState(&x, &y);
    SDL_GetWindowSize(g_window, &w, &h);
    return x >= 0 && y >= 0 && x < w && y < h;
}

namespace {
int display_index() {
    int i = g_window ? SDL_GetWindowDisplayIndex(g_window) : 0;
    return i < 0 ? 0 : i;
}
}  // namespace

bool desktop_display_mode(int& width, int& height) {
    // Starts SDL video if needed, so this works before create_window.
    if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(display_index(), &mode) != 0) return false;
    width = mode.w;
    height = mode.h;
    return true;
}

std::vector<DisplayMode> display_modes() {
    std::vector<DisplayMode> modes;
    int display = display_index();
    int n = SDL_GetNumDisplayModes(display);
    for (int i = 0; i < n; ++i) {
        SDL_DisplayMode mode;
        if (SDL_GetDisplayMode(display, i, &mode) == 0) modes.push_back(DisplayMode{mode.w, mode.h});
    }
    return modes;
}

bool display_work_area(ScreenRect& area) {
    SDL_Rect r;
    if (SDL_GetDisplayUsableBounds(display_index(), &r) != 0) return false;
    area = ScreenRect{r.x, r.y, r.w, r.h};
    return true;
}

bool set_fullscreen_display_mode(int width, int height, std::string& error) {
    if (!g_window) return false;
    SDL_DisplayMode wanted{SDL_PIXELFORMAT_RGB888, width, height, 0, nullptr}, closest;
    // When no mode fits, SDL_GetClosestDisplayMode returns null and the request itself is used.
    // Either way the size is forced back to the request, keeping only the closest mode's format
    // and refresh rate.
    if (!SDL_GetClosestDisplayMode(display_index(), &wanted, &closest)) closest = wanted;
    closest.w = width;
    closest.h = height;
    // The window takes the mode's size, so that it covers the screen even where the display
    // keeps its mode.
    SDL_SetWindowSize(g_window, width, height);
    SDL_SetWindowPosition(g_window, 0, 0);
    if (SDL_SetWindowDisplayMode(g_window, &closest) != 0 || SDL_SetWindowFullscreen(g_window, SDL_WINDOW_FULLSCREEN) != 0) {
        error = SDL_GetError();
        return false;
    }
    return true;
}

bool restore_display_mode(std::string& error) {
    if (!g_window) return true;
    if (SDL_SetWindowFullscreen(g_window, 0) != 0) {
        error = SDL_GetError();
        return false;
    }
    return true;
}

void window_frame_sizes(int& left, int& top, int& right, int& bottom) {
    left = top = right = bottom = 0;
    // SDL's argument order is top, left, bottom, right. On failure all four are reset to 0, the
    // same as without a window.
    if (g_window && SDL_GetWindowBordersSize(g_window, &top, &left, &bottom, &right) != 0)
        left = top = right = bottom = 0;
}

void place_window(int mode, const ScreenRect& outer) {
    // Fullscreen placement belongs to set_fullscreen_display_mode. Only kWindowed keeps a frame;
    // any other mode gets a borderless window.
    if (!g_window || mode == kFullscreen) return;
    SDL_SetWindowBordered(g_window, mode == kWindowed ? SDL_TRUE : SDL_FALSE);
    SDL_SetWindowAlwaysOnTop(g_window, SDL_FALSE);
    int left, top, right, bottom;
    window_frame_sizes(left, top, right, bottom);
    // The client size is the outer size minus the frames. Example: outer 800 by 600 with frames 1
    // left, 1 right, 30 top and 1 bottom gives 798 by 569 at (outer.x + 1, outer.y + 30); a size
    // of zero or less becomes 1.
    int w = outer.width - left - right, h = outer.height - top - bottom;
    SDL_SetWindowSize(g_window, w > 0 ? w : 1, h > 0 ? h : 1);
    SDL_SetWindowPosition(g_window, outer.x + left, outer.y + top);
    SDL_ShowWindow(g_window);
}

void minimize_window() {
    if (g_window) SDL_MinimizeWindow(g_window);
}

// SUPPORT_OPENGL and iPixelType are fixed strings; the rest are read back from SDL. cColorBits
// sums red, green and blue and leaves alpha to its own line, while cAccumBits sums all four
// accumulation channels.
std::vector<std::pair<std::string, std::string>> window_pixel_format() {
    std::vector<std::pair<std::string, std::string>> lines;
    auto attribute = [](SDL_GLattr a) {
        int v = 0;
        SDL_GL_GetAttribute(a, &v);
        return v;
    };
    auto yes = [](int v) { return std::string(v ? "yes" : "no"); };
    lines.push_back({"SUPPORT_OPENGL", "yes"});
    lines.push_back({"GENERIC_ACCELERATED", yes(attribute(SDL_GL_ACCELERATED_VISUAL))});
    lines.push_back({"DOUBLEBUFFER", yes(attribute(SDL_GL_DOUBLEBUFFER))});
    lines.push_back({"iPixelType", "RGBA"});
    int r = attribute(SDL_GL_RED_SIZE), g = attribute(SDL_GL_GREEN_SIZE), b = attribute(SDL_GL_BLUE_SIZE);
    lines.push_back({"cColorBits", std::to_string(r + g + b)});
    lines.push_back({"cRedBits", std::to_string(r)});
    lines.push_back({"cGreenBits", std::to_string(g)});
    lines.push_back({"cBlueBits", std::to_string(b)});
    lines.push_back({"cAlphaBits", std::to_string(attribute(SDL_GL_ALPHA_SIZE))});
    lines.push_back({"cAccumBits", std::to_string(attribute(SDL_GL_ACCUM_RED_SIZE) + attribute(SDL_GL_ACCUM_GREEN_SIZE) +
                                                  attribute(SDL_GL_ACCUM_BLUE_SIZE) + attribute(SDL_GL_ACCUM_ALPHA_SIZE))});
    lines.push_back({"cDepthBits", std::to_string(attribute(SDL_GL_DEPTH_SIZE))});
    lines.push_back({"cStencilBits", std::to_string(attribute(SDL_GL_STENCIL_SIZE))});
    return lines;
}

void set_window_cursor_visible(bool visible) { SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE); }

void pump_window_events(WindowEventSink& sink, GameDeviceSink& devices) {
    SDL_Event e;
    // Drains the whole queue. An event the device dispatcher claims never reaches the window
    // switch below.
    while (SDL_PollEvent(&e)) {
        if (dispatch_game_device_event(e, devices)) continue;
        switch (e.type) {
            case SDL_QUIT: sink.on_quit(); break;
            case SDL_WINDOWEVENT:
                switch (e.window.event) {
                    case SDL_WINDOWEVENT_CLOSE: sink.on_quit(); break;
                    case SDL_WINDOWEVENT_FOCUS_GAINED: sink.on_focus(true); break;
                    case SDL_WINDOWEVENT_FOCUS_LOST: sink.on_focus(false); break;
                    case SDL_WINDOWEVENT_MINIMIZED: sink.on_minimized(true); break;
                    case SDL_WINDOWEVENT_RESTORED:
                    case SDL_WINDOWEVENT_MAXIMIZED: sink.on_minimized(false); break;
                    // The size is read from the drawable rather than from the event, so the sink
                    // gets the same pixel size that window_client_size reports.
                    case SDL_WINDOWEVENT_SIZE_CHANGED: {
                        int w = 0, h = 0;
                        window_client_size(w, h);
                        sink.on_resized(w, h);
                        break;
                    }
                    default: break;
                }
                break;
            case SDL_KEYDOWN:
                // Auto-repeats are dropped, so each press reports down once. Releases always pass,
                // and unmapped keys reach the sink as code 0.
                if (!e.key.repeat) sink.on_key(key_code_from_scancode(e.key.keysym.scancode), true);
                break;
            case SDL_KEYUP: sink.on_key(key_code_from_scancode(e.key.keysym.scancode), false); break;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
                if (int button = mouse_button_number(e.button.button))
                    sink.on_mouse_button(button, e.type == SDL_MOUSEBUTTONDOWN);
                break;
            case SDL_MOUSEWHEEL:
                // With flipped (natural) scrolling SDL hands y over inverted. It is negated back
                // so that one physical direction always gives the same sign.
                sink.on_wheel(e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y);
                break;
            case SDL_MOUSEMOTION: sink.on_mouse_move(e.motion.x, e.motion.y); break;
            default: break;
        }
    }
}

void swap_window_buffers() {
    if (g_window) SDL_GL_SwapWindow(g_window);
}

}  // namespace me
