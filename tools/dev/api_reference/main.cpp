// Writes or checks the script API reference (docs/api.md): starts the engine headless, which
// registers every binding, and renders what scripts can reach.
//
//   api_reference --write docs/api.md    regenerate the page
//   api_reference --check docs/api.md    fail when the page differs from the generated text
//
// Both fail (exit code 1) when a binding has no description, and list each such binding with
// the source line that registers it.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "app/engine.h"
#include "script/api_reference.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: api_reference --write FILE | --check FILE\n");
    return 2;
}

bool read_text(const char* path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    return true;
}

// The first line where two texts differ (1-based), for the failure message.
size_t first_difference(const std::string& a, const std::string& b) {
    size_t line = 1;
    for (size_t i = 0; i < a.size() && i < b.size() && a[i] == b[i]; ++i)
        if (a[i] == '\n') ++line;
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return usage();
    const bool write = std::strcmp(argv[1], "--write") == 0;
    const bool check = std::strcmp(argv[1], "--check") == 0;
    if (!write && !check) return usage();
    const char* path = argv[2];

    me::start_headless_engine();
    me::ApiReference ref = me::build_api_reference();

    int rc = 0;
    if (write) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << ref.markdown;
        if (!out.flush()) {
            std::fprintf(stderr, "api_reference: cannot write %s\n", path);
            return 1;
        }
    } else {
        std::string committed;
        if (!read_text(path, committed)) {
            std::fprintf(stderr, "api_reference: cannot read %s\n", path);
            rc = 1;
        } else if (committed != ref.markdown) {
            std::fprintf(stderr,
                         "api_reference: %s is out of date (first difference at line %zu).\n"
                         "Regenerate it from the source folder with:\n"
                         "    build/api_reference --write docs/api.md\n",
                         path, first_difference(committed, ref.markdown));
            rc = 1;
        }
    }
    if (!ref.missing.empty()) {
        std::fprintf(stderr, "api_reference: %zu binding(s) without a description:\n", ref.missing.size());
        for (const std::string& m : ref.missing) std::fprintf(stderr, "  %s\n", m.c_str());
        std::fprintf(stderr,
                     "Give each a one-line description where it is registered (the last field of its "
                     "function table row, the doc argument of bind_class, get_or_create_root_table, "
                     "register_value or describe_constants, or a CallbackDoc next to the callback's name).\n");
        rc = 1;
    }
    return rc;
}
