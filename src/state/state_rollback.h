// Going back to a saved state: loading the world object of a joining node from a slot, and
// rolling the running game back to a slot, which re-creates every dynamic object and restores
// every member.
#pragma once

#include <cstdint>

namespace me {

class StateRegistry;

// Restores the world object (the only object while the map is being created) from the slot.
// A slot that is missing, unfinished or from another world is a warning and false; called
// outside map creation it is fatal.
bool load_world_object(StateRegistry& registry, int64_t slot);

// Rolls the game back to the slot. A slot that is missing, unfinished or does not fit the
// current world (static objects, types, or a payload that does not read) is refused with a
// warning before anything changes. Once the dynamic objects are being destroyed every failure
// is fatal, since the game state is then partly overwritten.
void rollback(StateRegistry& registry, int64_t slot);

}  // namespace me
