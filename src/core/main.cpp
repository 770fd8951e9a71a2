#include "core/application.h"

namespace {
int g_argc = 0;
char** g_argv = nullptr;
}  // namespace

int main(int argc, char** argv) {
    // The engine takes no options; the arguments are kept only for completeness.
    g_argc = argc;
    g_argv = argv;
    return me::run();
}
