/*
 * Starts the engine without a window: null render and audio devices and the game's wiring and VM,
 * then the name table, renderer and built-in textures.
 */
#include "app/engine.h"
#include "audio/audio_device.h"
#include "render/render_device.h"
#include "render/texture.h"
#include "resources/resource_type.h"
#include "script/script_host.h"

namespace me {

void start_headless_engine(const ProgramHooks& program) {
    create_engine_singletons(create_null_render_device(), create_null_audio_device());
    wire_engine(program);
    start_script_vm();
    g_names->build();
    g_render->initialize();
    g_resource_keep_alive->reserve(1000);
    load_builtin_textures();
}

}  // namespace me
