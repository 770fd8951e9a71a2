// A script application object that writes down every input callback it receives.
#pragma once

#include <string>
#include <vector>

#include "core/script_value.h"

namespace me {

// While it lives, the application object is a script object that logs "key_down" and
// "key_up" as "down CODE" / "up CODE" and "handle_xbutton" as "xb BUTTON PRESSED PAD".
class AppRecorder {
public:
    AppRecorder();
    ~AppRecorder();
    AppRecorder(const AppRecorder&) = delete;
    AppRecorder& operator=(const AppRecorder&) = delete;
    // The lines logged since the last call.
    std::vector<std::string> take();

private:
    ScriptValue previous_;
};

}  // namespace me
