/*
 * Brings the engine up in three steps that both start-ups call in this order:
 * create_engine_singletons fills the globals, wire_engine installs the hooks between the layers,
 * and start_script_vm creates the VM, its bindings and the engine CVars. The game and the headless
 * start-up differ only in the devices they pass and in what they do afterwards.
 */
#include "app/engine.h"

#include "app/app_bindings.h"
#include "app/application.h"
#include "assets3d/assets3d_bindings.h"
#include "audio/audio_bindings.h"
#include "audio/audio_device.h"
#include "audio/sound_categories.h"
#include "audio/sound_manager.h"
#include "clip/clip_bindings.h"
#include "core/core_hooks.h"
#include "core/files.h"
#include "core/log.h"
#include "input/game_device_state.h"
#include "input/input.h"
#include "input/input_bindings.h"
#include "math/math_bindings.h"
#include "math/random.h"
#include "net/connection_manager.h"
#include "net/message.h"
#include "net/net_bindings.h"
#include "net/network_log.h"
#include "net/peer_log.h"
#include "net/peer_log.h"
#include "render/render_bindings.h"
#include "render/render_device.h"
#include "resources/resource_bindings.h"
#include "resources/resource_type.h"
#include "scene2d/scene2d_bindings.h"
#include "scene3d/scene3d_bindings.h"
#include "ui/ui_bindings.h"
#include "script/binding.h"
#include "script/cvars.h"
#include "script/file_bindings.h"
#include "script/script_host.h"
#include "script/system_bindings.h"
#include "state/replay.h"
#include "state/state_bindings.h"
#include "state/state_registry.h"
#include "state/state_transfer.h"

namespace me {

// The two devices come from the caller and become g_render and g_audio. The game's open_audio
// later deletes g_audio when it swaps in a null device. Every other global is created here with
// new.
void create_engine_singletons(RenderDevice* render, AudioDevice* audio) {
    g_input = new InputState();
    g_game_devices = new GameDevices();
    g_render = render;
    g_audio = audio;
    g_sound_categories = new SoundCategories();
    g_sound_manager = new SoundManager();
    g_script_host = new ScriptHost();
    g_names = new ScriptNameTable();
    g_cvars = new CVarRegistry();
    g_app = new Application();
    g_resource_keep_alive = new Array<Ref<ResourceObject>>();
    g_network_log = new NetworkLog();
    g_peer_log = new PeerLog();
    g_connection_manager = new ConnectionManager();
    create_script_network_handler();
    g_state_registry = new StateRegistry();
    g_replay = new Replay();
    create_global_random();
}

ProgramHooks g_program_hooks;

void wire_engine(const ProgramHooks& program) {
    // Each lambda reads its state only when it is called, so these hooks can be installed before
    // the CVars exist. The call stack text is empty unless the CVar is set and a VM is running.
    g_core_hooks.save_directory = [] { return cvar_text(CVAR_SAVE_DIR); };
    g_core_hooks.log_callstack = [] {
        return cvar_bool(CVAR_DUMP_CALLSTACK_ON_ERROR) && g_vm ? callstack_text() : String();
    };
    g_core_hooks.fatal = program.fatal;
    // Key and pad transitions become script calls on the application object. The pad call passes
    // button, state, then pad index, which is a different order from the lambda's parameters.
    g_input_hooks.key = [](int code, bool down) { call_app(down ? names::key_down : names::key_up, {code}); };
    g_input_hooks.pad = [](int pad, int button, bool down) { call_app(names::handle_xbutton, {button, down, pad}); };
    install_scene2d_hooks();
    install_ui_hooks();
    install_clip_hooks();
    // Kept for code that runs after start-up; fatal was already copied into the core hooks above.
    g_program_hooks = program;
    // Incoming STAT messages are handed, together with the sending node's peer, to the state
    // registry. The receiver's result goes back to the connection manager.
    g_connection_manager->set_message_receiver(kTypeSTAT, [](int32_t node, Message& message) {
        return receive_state_chunk(*g_state_registry, message, node_peer(node));
    });
}

void register_engine_bindings() {
    register_object_bindings();
    register_resource_class();
    register_http_post_class();
    register_file_class();
    register_resource_bindings();
    register_state_bindings();
    register_replay_bindings();
    register_random_bindings();
    register_math_bindings();
    register_input_bindings();
    register_system_table();
    register_app_bindings();
    register_render_bindings();
    register_audio_bindings();
    register_assets3d_bindings();
    register_scene3d_bindings();
    register_scene2d_bindings();
    register_clip_bindings();
    register_ui_bindings();
    register_network_bindings();
    register_network_log_bindings();
    register_state_transfer_bindings();
}

void start_script_vm() {
    // Bindings register into the VM that initialize_vm just made, and the engine CVars come last.
    // The game reads its configuration files only after this returns.
    initialize_vm();
    register_engine_bindings();
    g_cvars->register_engine_cvars();
}

}  // namespace me
