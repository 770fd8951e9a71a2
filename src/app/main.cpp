#include <cstdlib>  // defines __GLIBC__ on glibc systems

#include "app/game.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

int main() {
#ifdef __GLIBC__
    // Keep freed memory at the top of the heap instead of handing it back to the kernel. The
    // GL driver frees and allocates its per-frame memory (with a software rasterizer, megabytes
    // of it); trimmed, every frame faults those pages in again, which tripled the frame time of
    // 50,000 sprites. A game's working set is steady, so keeping it costs nothing.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
    // The engine takes no options.
    return me::run();
}
