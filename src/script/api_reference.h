// The script API reference: a Markdown page of every table, class, function, value, constant
// family and callback the engine offers scripts, made by walking the VM's root and const
// tables and reading what the registration helpers recorded (script/binding_registry.h).
#pragma once

#include <string>
#include <vector>

namespace me {

struct ApiReferenceOptions {
    // Only root slots, constants and callbacks whose names start with this text (compared
    // without regard to case); empty: everything.
    std::string prefix;
};

struct ApiReference {
    std::string markdown;
    // One line per binding that has no description: "src/x.cpp:12: System.foo" and the like.
    std::vector<std::string> missing;
};

// Walks the VM of the running engine; every binding must have been registered.
ApiReference build_api_reference(const ApiReferenceOptions& options = {});

// "2: integer, string|null" and the like: the parameter check of a native closure as the VM
// applies it (the count includes `this`; 0 checks nothing; -n asks for at least n).
std::string describe_parameters(long long nparams, const std::string& typemask);

}  // namespace me
