/*
 * Swaps the script host's application object for a script recorder that logs each key and pad
 * button event as a text line, and restores the previous object on destruction. take drains the
 * recorded lines.
 */
#include "support/app_recorder.h"

#include <sstream>

#include "script/script_host.h"
#include "support/test_vm.h"

namespace me {

namespace {
// The instance is also kept in ::input_recorder so that take can reach it by name.
const char kRecorder[] = R"(
class InputRecorder {
    lines = null;
    constructor() { lines = []; }
    function key_down(k) { lines.append("down " + k); }
    function key_up(k) { lines.append("up " + k); }
    function handle_xbutton(button, pressed, pad) { lines.append("xb " + button + " " + pressed + " " + pad); }
}
::input_recorder <- InputRecorder();
return ::input_recorder;
)";
}  // namespace

AppRecorder::AppRecorder() {
    ensure_test_vm();
    previous_ = g_script_host->application_object;
    g_script_host->application_object = run_test_script(kRecorder);
}

AppRecorder::~AppRecorder() { g_script_host->application_object = previous_; }

// The script clears the list after joining it, so each call returns only lines recorded since the
// previous call; a non-string result yields an empty vector.
std::vector<std::string> AppRecorder::take() {
    ScriptValue text = run_test_script(
        "local s = \"\"; foreach (l in ::input_recorder.lines) s += l + \"\\n\"; ::input_recorder.lines.clear(); return s;");
    std::vector<std::string> lines;
    std::istringstream in(text.string() ? text.string() : "");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace me
