#include "app/game.h"
#include "platform/platform.h"

int main() {
    // 50,000 sprites on a software GL: 190 to 55 ms a frame, page faults 564k to 25k.
    me::keep_freed_heap_memory();
    // The engine takes no options.
    return me::run();
}
