#pragma once

namespace me {

// SimpleUI, SimpleUILayer, SimpleUIWidget, SimpleUISprite and SimpleUILabel.
void register_ui_bindings();

}  // namespace me
