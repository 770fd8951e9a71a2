// A fresh state registry per test, on the shared test VM. Tests keep the objects they create
// in the script table ::t, which the fixture empties at the end so that every object dies
// while the registry that holds it is current.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "script/script_host.h"
#include "state/state_registry.h"
#include "state/state_serializer.h"
#include "support/test_vm.h"

namespace me {

// The texts of the warning lines an action logs, one per line.
template <typename F>
std::string warnings_of(F&& action) {
    testing::internal::CaptureStdout();
    action();
    std::string out = testing::internal::GetCapturedStdout(), w;
    for (size_t at = 0; (at = out.find("warning: ", at)) != std::string::npos;) {
        size_t end = out.find('\n', at);
        w += out.substr(at + 9, end - at - 9) + "\n";
        at = end;
    }
    return w;
}

class StateTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensure_test_vm();
        previous_ = g_state_registry;
        registry_ = std::make_unique<StateRegistry>();
        g_state_registry = registry_.get();
        run("::t <- {};");
    }

    void TearDown() override {
        registry_->set_state(RegistryState::destroying_map);
        run("::t <- {};");
        sq_collectgarbage(g_vm);
        registry_->compact();
        EXPECT_EQ(registry_->object_count(), 0) << "objects outlived the test";
        if (registry_->object_count() != 0) (void)registry_.release();  // never leave them a dangling registry
        g_state_registry = previous_;
    }

    ScriptValue run(const std::string& source) {
        bool ok = false;
        ScriptValue r = run_test_script(source.c_str(), &ok);
        EXPECT_TRUE(ok) << source << "\n" << (r.is_string() ? r.string() : "");
        return r;
    }
    int64_t run_int(const std::string& source) {
        ScriptValue r = run(source);
        return r.type() == OT_INTEGER ? sq_objtointeger(&r.handle()) : INT64_MIN;
    }

    std::vector<uint8_t> save(std::string* text = nullptr) {
        StateBuffer b;
        String t;
        write_state(*registry_, b, text ? &t : nullptr);
        if (text) *text = std::string(t.data(), size_t(t.length()));
        return {b.data(), b.data() + b.payload_size()};
    }
    static StateBuffer finished(const std::vector<uint8_t>& payload) {
        StateBuffer b;
        b.write_bytes(payload.data(), int32_t(payload.size()));
        b.finish();
        return b;
    }

    StateRegistry& reg() { return *registry_; }

    std::unique_ptr<StateRegistry> registry_;
    StateRegistry* previous_ = nullptr;
};

}  // namespace me
