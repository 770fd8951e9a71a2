#pragma once

namespace me {

// SimpleUI, SimpleUILayer, SimpleUIWidget, SimpleUISprite and SimpleUILabel.
void register_ui_bindings();

// Points simpleui::g_callbacks (ui/simple_ui.h) at the calls into scripts; wire_engine() runs it.
void install_ui_hooks();

}  // namespace me
