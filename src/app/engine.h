// Bringing the engine up: every singleton in start-up order, the wiring between the layers,
// and the one list of script bindings.
#pragma once

namespace me {

class RenderDevice;
class AudioDevice;

// Creates every engine singleton, in this order: input state, render device, audio device and
// sound categories, script host, name table, CVar registry, application record, resource
// keep-alive list, network log, peer log, connection manager, script network handler, state registry,
// replay recorder, global random generator.
void create_engine_singletons(RenderDevice* render, AudioDevice* audio);

// What the program adds to the wiring. The game: its window's teardown on the fatal path and
// what System.change_video_mode does. Tools: how they end on a fatal error.
struct ProgramHooks {
    void (*fatal)() = nullptr;              // runs once on the fatal path, before the message box
    void (*change_video_mode)() = nullptr;  // applies changed display CVars
};

// Connects the layers, the one place that installs hooks: the save directory and the error
// call stack of the log read the configuration, key and pad transitions reach the application
// object, the scene, UI and clip logic call scripts through their bindings, the program's
// functions (when given) run on the fatal path and for video-mode changes, and received state
// chunks reach the state registry.
void wire_engine(const ProgramHooks& program = ProgramHooks());
// The program's hooks as wire_engine() installed them.
extern ProgramHooks g_program_hooks;

// Registers every native class and function table, in order.
void register_engine_bindings();

// Creates the VM, registers every binding and the engine CVars (start-up steps 2 and 3).
void start_script_vm();

// The engine without window, devices, configuration files or log file: singletons with the
// null render and audio devices, the VM with every binding, the engine CVars and the name
// table. For tests, benchmarks, fuzzers and tools (library quillmoth_headless).
void start_headless_engine(const ProgramHooks& program = ProgramHooks());

}  // namespace me
