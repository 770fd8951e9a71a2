// Base class of every resource: a named engine object created from its definition table and
// loaded once on demand.
#pragma once

#include <cstdint>

#include "core/object.h"
#include "core/script_value.h"

namespace me {

struct ResourceType;

class ResourceObject : public EngineObject {
    ME_DECLARE_CLASS()
public:
    ~ResourceObject() override;
    bool ensure_loaded();
    virtual bool load() { return true; }

    ScriptValue name;
    ScriptValue definition;
    ResourceType* cached_in = nullptr;  // the kind whose cache lists this resource
    uint8_t load_state = 0;             // bit 0 loaded, bit 1 failed
    enum : uint8_t { kLoaded = 1, kFailed = 2 };
};

}  // namespace me
