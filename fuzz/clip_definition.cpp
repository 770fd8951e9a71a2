// Fuzzes clip definitions: the input bytes become a script that builds a ClipResource through
// its script methods (durations, channel and key counts, channel data of every type with
// arbitrary channel and column indices, sprite names, commands) and an instantiator that builds
// a tree of clip objects with controllers on arbitrary channels. The script is compiled by the
// VM and the definition fetched through the resource cache, as a game's definition files are;
// then the clip is played with steps, loops and jumps drawn from the rest of the input.
//
// Checks beyond "no crash, no leak, no hang": the clip's time never passes one past the end,
// a non-looping clip's time never goes back, the key cursors stay within the key count, the
// channel values match the resource's channel count, and sampling keeps every time between
// its two keys.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/engine.h"
#include "clip/clip.h"
#include "clip/clip_bindings.h"
#include "render/quad_batch.h"
#include "render/render_device.h"
#include "render/texture.h"
#include "script/script_host.h"

using namespace me;
using namespace me::clip;

namespace {

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "clip_definition: %s\n", what);
        std::abort();
    }
}

struct Reader {
    const uint8_t* p;
    size_t n;
    bool empty() const { return n == 0; }
    uint8_t byte() {
        if (!n) return 0;
        --n;
        return *p++;
    }
    int32_t int32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | byte();
        return int32_t(v);
    }
    // Mostly small numbers, sometimes any 32-bit one.
    int32_t small(int range) {
        const uint8_t b = byte();
        if (b == 0xFF) return int32();
        return int32_t(b % range) - (b & 0x80 ? 1 : 0);
    }
};

std::string build_script(Reader& in) {
    std::string s = "local r = ::ClipResource();\n";
    s += "r.set_duration_in_milliseconds(" + std::to_string(in.small(200)) + ");\n";
    const int32_t channels = in.small(40), keys = in.small(40), columns = in.small(20);
    s += "r.init_channels(" + std::to_string(channels) + ", " + std::to_string(keys) + ", " + std::to_string(columns) +
         ");\n";
    const int ops = in.byte() % 24;
    static const char* const kinds[] = {"float", "int", "fixed"};
    for (int i = 0; i < ops; ++i) {
        const uint8_t kind = in.byte();
        s += std::string("r.set_") + kinds[kind % 3] + "_channel_data(" + std::to_string(in.small(44)) + ", " +
             std::to_string(in.small(22)) + ", [";
        const int values = in.byte() % 48;
        for (int v = 0; v < values; ++v) {
            // 64-bit: a full 32-bit value times 4099 does not fit in 32 (script integers are 64-bit).
            const int64_t x = int64_t(in.small(256)) * (kind & 0x40 ? 4099 : 1);
            s += (v ? ", " : "") + (kind % 3 == 0 ? std::to_string(x) + ".5" : std::to_string(x));
        }
        s += "]);\n";
    }
    s += "r.set_sprite_names([null, \"missing\"]);\n";
    s += "r.set_commands([\"a\", 1, null, [2]]);\n";
    s += "r.set_instantiator(function(res) {\n  local c = ::Clip();\n  c.init(res);\n  local o = [c];\n";
    const int objects = in.byte() % 8;
    for (int i = 0; i < objects; ++i) {
        const uint8_t b = in.byte();
        s += std::string("  o.append(") + (b & 1 ? "::ClipTextObject()" : b & 2 ? "::Clip()" : "::ClipObject()") +
             ");\n";
        s += "  o[" + std::to_string((b >> 2) % (i + 1)) + "].add_child(o.top());\n";
        s += "  o.top().set_z_order(" + std::to_string(in.small(8)) + ");\n";
    }
    const int controllers = in.byte() % 10;
    for (int i = 0; i < controllers; ++i) {
        const uint8_t b = in.byte();
        const std::string target = "o[" + std::to_string(in.byte() % (objects + 1)) + "]";
        const std::string a = std::to_string(in.small(44)), b2 = std::to_string(in.small(44)),
                          c = std::to_string(in.small(44));
        switch (b % 5) {
            case 0: s += "  c.add_controller(::ClipTransformChannelController(c, " + target + ", " + a + ", " + b2 + ", " + c + "));\n"; break;
            case 1: s += "  c.add_controller(::ClipSpriteChannelController(c, " + target + ", " + a + "));\n"; break;
            case 2: s += "  c.add_controller(::ClipColorChannelController(c, " + target + ", " + a + ", " + b2 + "));\n"; break;
            case 3: s += "  c.add_controller(::ClipZOrderChannelController(c, " + target + ", " + a + "));\n"; break;
            default: s += "  c.add_controller(::ClipCommandsChannelController(c, " + target + ", " + a + "));\n"; break;
        }
    }
    s += "  c.set_command_handler(function(command) { ::fuzz_commands++; });\n  return c;\n});\n";
    if (in.byte() % 8 != 0) s += "r.finish();\n";
    s += "g_clip_resource_defs.fuzz <- { _clip_resource = r };\n";
    return s;
}

void check_clip(const Clip& c, uint64_t previous_time, bool monotone) {
    const ClipResource* r = c.resource.get();
    if (!r) return;
    require(c.time <= uint64_t(r->duration) + 1, "time past one beyond the end");
    if (monotone) require(c.time >= previous_time, "a non-looping clip went back in time");
    require(c.key_cursor >= 0 && c.key_cursor <= std::max(r->key_count, 1), "key cursor out of range");
    require(c.channel_values.size() == r->channels.size(), "channel values do not match the channels");
    const uint32_t t = uint32_t(std::min<uint64_t>(c.time, r->duration));
    const ClipSample s = r->sample(t);
    if (r->key_count > 1 && r->duration > 0) {
        require(s.k0 >= 0 && s.k0 < r->key_count && r->key_time(s.k0) <= t, "sample before its key");
        if (s.k0 + 1 < r->key_count) require(t <= r->key_time(s.k0 + 1), "sample past its next key");
        require(s.fraction >= 0 && s.fraction <= 1 && s.fixed_fraction >= 0 && s.fixed_fraction <= 65536,
                "fraction out of range");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    start_headless_engine();
    if (!run_script_source("::fuzz_commands <- 0;", "fuzz")) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    const std::string script = build_script(in);
    if (!run_script_source(script.c_str(), "fuzz")) return 0;
    {
        Ref<Clip> c = instantiate_clip("fuzz");
        if (c) {
            for (int step = 0; step < 64 && !in.empty(); ++step) {
                const uint8_t op = in.byte();
                const uint64_t before = c->time;
                const bool monotone = !c->looping;
                switch (op % 4) {
                    case 0: c->advance(uint32_t(in.small(250)) * (op & 0x80 ? 977u : 1u)); break;
                    case 1: c->jump(uint32_t(in.int32())); break;
                    case 2: c->looping = !c->looping; break;
                    default:
                        c->draw_root(g_render->quad_batch(), Transform2d{});
                        g_render->quad_batch().end();
                        break;
                }
                check_clip(*c, before, monotone && op % 4 == 0);
            }
        }
    }
    if (!run_script_source("delete g_clip_resource_defs.fuzz;", "fuzz")) std::abort();
    return 0;
}
