#include "app/game.h"

int main() {
    // The engine takes no options.
    return me::run();
}
