/* Loaded into the engine under test with LD_PRELOAD (never part of the engine): plays a game
 * controller through SDL's virtual joysticks, so that the engine's own event path sees the
 * device arrive, its controls move and the device go.
 *
 * VIRTUAL_PAD_PLAN lists steps "FRAME:ACTION[:A:B]" separated by spaces, where FRAME counts
 * the engine's event pumps (calls of SDL_PollEvent that found the queue empty) since SDL's
 * joystick service started, and ACTION is one of
 *   attach              attach a game controller (SDL's standard layout)
 *   detach              detach it
 *   button:INDEX:0|1    release or press controller button INDEX (SDL's numbering)
 *   axis:INDEX:VALUE    move controller axis INDEX to VALUE (-32768 ... 32767)
 * A step's change reaches the engine at its next pump. */
#define _GNU_SOURCE
#include <SDL.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int pumps;
static SDL_Joystick* pad;
static SDL_JoystickID pad_id = -1;

static void attach(void) {
    SDL_VirtualJoystickDesc desc;
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = "virtual test pad";
    int index = SDL_JoystickAttachVirtualEx(&desc);
    if (index < 0) {
        fprintf(stderr, "virtual pad: attach failed: %s\n", SDL_GetError());
        return;
    }
    pad = SDL_JoystickOpen(index);
    pad_id = SDL_JoystickInstanceID(pad);
}

static void detach(void) {
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
        if (SDL_JoystickGetDeviceInstanceID(i) == pad_id) SDL_JoystickDetachVirtual(i);
    if (pad) SDL_JoystickClose(pad);
    pad = NULL;
    pad_id = -1;
}

static void run_steps(int frame) {
    const char* plan = getenv("VIRTUAL_PAD_PLAN");
    if (!plan) return;
    char* copy = strdup(plan);
    for (char* save = NULL, *step = strtok_r(copy, " ", &save); step; step = strtok_r(NULL, " ", &save)) {
        char action[16] = "";
        int at = -1, a = 0, b = 0;
        if (sscanf(step, "%d:%15[a-z]:%d:%d", &at, action, &a, &b) < 2 || at != frame) continue;
        if (!strcmp(action, "attach")) attach();
        else if (!strcmp(action, "detach")) detach();
        else if (!strcmp(action, "button") && pad) SDL_JoystickSetVirtualButton(pad, a, (Uint8)b);
        else if (!strcmp(action, "axis") && pad) SDL_JoystickSetVirtualAxis(pad, a, (Sint16)b);
    }
    free(copy);
}

int SDL_PollEvent(SDL_Event* event) {
    static int (*real_poll)(SDL_Event*);
    if (!real_poll) real_poll = (int (*)(SDL_Event*))dlsym(RTLD_NEXT, "SDL_PollEvent");
    int got = real_poll(event);
    if (!got && SDL_WasInit(SDL_INIT_JOYSTICK)) run_steps(++pumps);
    return got;
}
