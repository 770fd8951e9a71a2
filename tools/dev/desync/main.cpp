// desync_finder: where two nodes of a lockstep game went apart.
//
//   desync_finder states  --game DIR [--script FILE]... A.bin B.bin
//   desync_finder replays --game DIR [--script FILE]... [--save-tag N] A.replay B.replay TICK
//   desync_finder logs A.txt B.txt
//
// States are decoded with the engine's own reader, so the tool starts the engine headless in
// the game folder and runs the game's scripts that register the state classes: by default the
// engine's boot sequence (scripts/constants.nut, then scripts/main.nut), or the named script
// files. Before they run, the root table slot DESYNC_FINDER is true, so a game can skip what it
// does only when it plays. The engine's log goes to standard error; the finding to standard
// output. Exit code 0: the same; 1: different; 2: an error.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/engine.h"
#include "core/files.h"
#include "core/format.h"
#include "core/log.h"
#include "desync/desync_finder.h"
#include "script/cvars.h"
#include "script/script_host.h"
#include "state/state_registry.h"

using namespace me;

namespace {

std::FILE* g_report = stdout;

void usage() {
    std::fprintf(stderr,
                 "usage:\n"
                 "  desync_finder states  --game DIR [--script FILE]... A.bin B.bin\n"
                 "  desync_finder replays --game DIR [--script FILE]... [--save-tag N] A.replay B.replay TICK\n"
                 "  desync_finder logs A.txt B.txt\n");
}

int fail(const String& text) {
    std::fprintf(stderr, "desync_finder: %s\n", text.c_str());
    return kDesyncError;
}

// A path given on the command line, made absolute before the tool changes into the game folder.
String absolute(const char* path) {
    if (path[0] == '/') return String(path);
    char* cwd = getcwd(nullptr, 0);
    String out = join_path(String(cwd ? cwd : "."), String(path));
    std::free(cwd);
    return out;
}

bool parse_int(const char* s, int64_t& out) {
    char* end = nullptr;
    out = std::strtoll(s, &end, 0);
    return *s && end && *end == '\0';
}

// A Squirrel string literal of `s`.
String literal(const char* s) {
    String out("\"");
    for (; *s; ++s) {
        if (*s == '"' || *s == '\\') out.append("\\", 1);
        out.append(s, 1);
    }
    out.append("\"", 1);
    return out;
}

struct Options {
    const char* command = nullptr;
    const char* game = nullptr;
    Array<const char*> scripts;
    Array<const char*> files;
    int64_t save_tag = -1;
};

// A fatal error in the game's scripts or the engine ends the run; its text went to the log.
void fatal_exit() {
    std::fprintf(stderr, "desync_finder: the engine stopped with a fatal error (see above)\n");
    std::fflush(nullptr);
    std::_Exit(kDesyncError);
}

// Starts the engine in the game folder and runs the scripts that register the state classes.
bool start_game(const Options& o) {
    if (chdir(o.game) != 0) {
        fail(format("cannot enter the game folder %1", o.game));
        return false;
    }
    if (access("data", F_OK) != 0) {
        fail(format("%1 is not a game folder: it has no data folder", o.game));
        return false;
    }
    ProgramHooks program;
    program.fatal = fatal_exit;
    start_headless_engine(program);
    if (access("boot.config", F_OK) == 0 && !g_cvars->load_config_file("boot.config", true)) {
        fail("cannot read the game's boot.config");
        return false;
    }
    String source("::DESYNC_FINDER <- true;\n");
    if (o.scripts.empty()) {
        source.append("::System.run_script(\"scripts/constants.nut\");\n::System.run_script(\"scripts/main.nut\");\n");
    } else {
        for (const char* s : o.scripts) source.append(format("::System.run_script(%1);\n", literal(s)));
    }
    ScriptValue result;
    if (!run_script_source(source.c_str(), "desync_finder", &result)) {
        fail(format("the game's scripts failed: %1", result.is_string() ? result.string() : "(no message)"));
        return false;
    }
    if (g_state_registry->class_count() == 0) {
        fail("the game's scripts registered no state class");
        return false;
    }
    return true;
}

int finish(const DesyncReport& r) {
    if (r.outcome == kDesyncError) return fail(r.text);
    std::fputs(r.text.c_str(), g_report);
    std::fflush(g_report);
    return r.outcome;
}

int run(int argc, char** argv) {
    if (argc < 2) {
        usage();
        return kDesyncError;
    }
    Options o;
    o.command = argv[1];
    for (int i = 2; i < argc; ++i) {
        const char* a = argv[i];
        const bool has_value = i + 1 < argc;
        if (std::strcmp(a, "--game") == 0 && has_value) {
            o.game = argv[++i];
        } else if (std::strcmp(a, "--script") == 0 && has_value) {
            o.scripts.append(argv[++i]);
        } else if (std::strcmp(a, "--save-tag") == 0 && has_value) {
            if (!parse_int(argv[++i], o.save_tag) || o.save_tag < 0 || o.save_tag > UINT32_MAX)
                return fail(format("--save-tag takes a tag from 0 to 4294967295, not %1", argv[i]));
        } else if (a[0] == '-' && a[1] == '-') {
            usage();
            return fail(format("unknown or incomplete option %1", a));
        } else {
            o.files.append(a);
        }
    }

    const bool logs = std::strcmp(o.command, "logs") == 0, states = std::strcmp(o.command, "states") == 0,
               replays = std::strcmp(o.command, "replays") == 0;
    const int want_files = replays ? 3 : 2;
    if ((!logs && !states && !replays) || o.files.count() != want_files || (!logs && !o.game)) {
        usage();
        return kDesyncError;
    }
    if (logs) return finish(compare_network_logs(String(o.files[0]), String(o.files[1])));

    const String path_a = absolute(o.files[0]), path_b = absolute(o.files[1]);
    int64_t tick = 0;
    if (replays && (!parse_int(o.files[2], tick) || tick < 0)) return fail(format("%1 is not a tick", o.files[2]));

    StateBuffer a, b;
    String error, chosen_a, chosen_b;
    if (states && (!read_state_file(path_a, a, error) || !read_state_file(path_b, b, error))) return fail(error);
    if (!start_game(o)) return kDesyncError;
    if (replays) {
        if (!read_replay_state(*g_state_registry, path_a, tick, o.save_tag, a, chosen_a, error) ||
            !read_replay_state(*g_state_registry, path_b, tick, o.save_tag, b, chosen_b, error))
            return fail(error);
        std::fprintf(g_report, "A: %s: %s\nB: %s: %s\n", path_a.c_str(), chosen_a.c_str(), path_b.c_str(),
                     chosen_b.c_str());
    }
    return finish(compare_states(*g_state_registry, a, b));
}

}  // namespace

int main(int argc, char** argv) {
    // The engine logs to standard output; the finding keeps it, the log goes to standard error.
    int report_fd = dup(STDOUT_FILENO);
    if (report_fd >= 0 && dup2(STDERR_FILENO, STDOUT_FILENO) >= 0) {
        if (std::FILE* f = fdopen(report_fd, "w")) g_report = f;
    }
    int code = run(argc, argv);
    std::fflush(nullptr);
    return code;
}
