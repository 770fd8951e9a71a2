/*
 * Runs the game window straight from engine state. create_window takes the size and title from
 * cvars, stops the program through fatal_error when SDL fails, and loads GL entry points through
 * GLEW. pump_window_events writes quit, focus, minimized and drawable size into the global
 * g_input, and feeds keys, buttons, wheel and motion to the input functions. apply_window_settings
 * pushes the vsync and cursor cvars to SDL.
 */
#include "platform/window.h"

#include <GL/glew.h>
#include <SDL.h>

#include <cstdio>

#include "core/format.h"
#include "core/log.h"
#include "input/input.h"
#include "script/cvars.h"

namespace me {

namespace {
SDL_Window* g_window = nullptr;
SDL_GLContext g_context = nullptr;

// Accepts only two positive integers joined by an x. "1280x720" gives 1280 by 720, while "0x600"
// or "big" leaves the caller's values as they were.
void parse_resolution(const String& text, int& w, int& h) {
    int a = 0, b = 0;
    if (std::sscanf(text.c_str(), "%dx%d", &a, &b) == 2 && a > 0 && b > 0) {
        w = a;
        h = b;
    }
}

// Needs an existing window; it is called after creation and on every size change.
void update_client_size() {
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(g_window, &w, &h);
    g_input->client_width = w;
    g_input->client_height = h;
}
}  // namespace

void create_window() {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        String text = format("Can't initialize the video system: %1", SDL_GetError());
        log_error(text);
        fatal_error(text);
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    // 1024 by 768 stays unless the resolution cvar parses.
    int w = 1024, h = 768;
    parse_resolution(cvar_text(CVAR_WINDOWED_RESOLUTION), w, h);
    g_window = SDL_CreateWindow(cvar_text(CVAR_WINDOW_TITLE).c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w,
                                h, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
    if (!g_window) {
        String text = format("Can't create window: %1", SDL_GetError());
        log_error(text);
        fatal_error(text);
    }
    g_context = SDL_GL_CreateContext(g_window);
    if (!g_context) {
        String text = format("Can't create OpenGL context: %1", SDL_GetError());
        log_error(text);
        fatal_error(text);
    }
    // glewExperimental is set before glewInit. A GLEW failure is only logged as a warning, and
    // creation still goes on to read the client size and force the settings.
    glewExperimental = GL_TRUE;
    GLenum glew = glewInit();
    if (glew != GLEW_OK) log_warning(format("GLEW: %1", reinterpret_cast<const char*>(glewGetErrorString(glew))));
    update_client_size();
    apply_window_settings(true);
}

void destroy_window() {
    if (g_context) SDL_GL_DeleteContext(g_context);
    if (g_window) SDL_DestroyWindow(g_window);
    g_context = nullptr;
    g_window = nullptr;
}

bool window_exists() { return g_window != nullptr; }

// Either cvar may be missing, including when g_cvars is null. Without force, a cvar is applied
// only when its changed flag is set. The flag is cleared after applying, so repeated calls do
// nothing until the value changes again.
void apply_window_settings(bool force) {
    CVar* vsync = g_cvars ? g_cvars->engine(CVAR_VSYNC) : nullptr;
    CVar* cursor = g_cvars ? g_cvars->engine(CVAR_CURSOR) : nullptr;
    if (vsync && (force || (vsync->flags & CVar::kChanged))) {
        SDL_GL_SetSwapInterval(vsync->integer ? 1 : 0);
        vsync->flags &= ~CVar::kChanged;
    }
    if (cursor && (force || (cursor->flags & CVar::kChanged))) {
        SDL_ShowCursor(cursor->integer ? SDL_ENABLE : SDL_DISABLE);
        cursor->flags &= ~CVar::kChanged;
    }
}

void pump_window_events() {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
            case SDL_QUIT: g_input->quit_requested = 1; break;
            case SDL_WINDOWEVENT:
                switch (e.window.event) {
                    case SDL_WINDOWEVENT_CLOSE: g_input->quit_requested = 1; break;
                    case SDL_WINDOWEVENT_FOCUS_GAINED: g_input->active = 1; break;
                    case SDL_WINDOWEVENT_FOCUS_LOST: g_input->active = 0; break;
                    case SDL_WINDOWEVENT_MINIMIZED: g_input->minimized = 1; break;
                    case SDL_WINDOWEVENT_RESTORED:
                    case SDL_WINDOWEVENT_MAXIMIZED: g_input->minimized = 0; break;
                    // Reads the drawable size into g_input rather than using the event's data.
                    case SDL_WINDOWEVENT_SIZE_CHANGED: update_client_size(); break;
                    default: break;
                }
                break;
            case SDL_KEYDOWN:
                // Auto-repeats are dropped, so key_press sees one press per physical press.
                if (!e.key.repeat) key_press(key_code_from_scancode(e.key.keysym.scancode));
                break;
            case SDL_KEYUP: {
                int code = key_code_from_scancode(e.key.keysym.scancode);
                // A PrintScreen release whose key is not marked held gets a press first, so the
                // key still yields a press and release pair.
                if (code == KEY_PRINT_SCREEN && !(g_input->keys[code] & KEY_HELD)) key_press(code);
                key_release(code);
                break;
            }
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP: {
                int code = 0;
                switch (e.button.button) {
                    case SDL_BUTTON_LEFT: code = MOUSE_LEFT; break;
                    case SDL_BUTTON_RIGHT: code = MOUSE_RIGHT; break;
                    case SDL_BUTTON_MIDDLE: code = MOUSE_MIDDLE; break;
                    case SDL_BUTTON_X1: code = MOUSE_BUTTON_4; break;
                    case SDL_BUTTON_X2: code = MOUSE_BUTTON_5; break;
                    default: break;
                }
                // Buttons other than the five mapped ones leave code 0 and are ignored.
                if (code) {
                    if (e.type == SDL_MOUSEBUTTONDOWN) key_press(code);
                    else key_release(code);
                }
                break;
            }
            case SDL_MOUSEWHEEL: {
                // Flipped (natural) scrolling is negated back so each direction keeps its sign.
                int y = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
                wheel_step(y);
                break;
            }
            case SDL_MOUSEMOTION: mouse_move(e.motion.x, e.motion.y); break;
            default: break;
        }
    }
}

void swap_window_buffers() {
    if (g_window) SDL_GL_SwapWindow(g_window);
}

}  // namespace me
