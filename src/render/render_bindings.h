/*
 * Declares the entry point that registers the render script bindings.
 */
#pragma once

namespace me {
void register_render_bindings();
}
