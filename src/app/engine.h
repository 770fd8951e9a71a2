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

// Connects the layers: the save directory and the error call stack of the log read the
// configuration, key transitions reach the application object, received state chunks reach the
// state registry.
void wire_engine();

// Registers every native class and function table, in order.
void register_engine_bindings();

// Creates the VM, registers every binding and the engine CVars (start-up steps 2 and 3).
void start_script_vm();

// The engine without window, devices, configuration files or log file: singletons with the
// null render and audio devices, the VM with every binding, the engine CVars and the name
// table. For tests, benchmarks and fuzzers (library quillmoth_headless).
void start_headless_engine();

}  // namespace me
