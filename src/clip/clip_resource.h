// Clip resources: the sampled data of a keyframed 2D animation. A duration in ticks, K evenly
// spaced keys, numbered channels whose value is a constant or a column of per-key values
// (float, integer or 16.16 fixed point), the sprite names the animation refers to, command
// values fired at keys, and the script function that builds a playable clip from it.
#pragma once

#include <cstdint>
#include <vector>

#include "core/object.h"
#include "core/script_value.h"
#include "core/string.h"
#include "resources/resource_object.h"

namespace me {

class Sprite;

namespace clip {

constexpr uint32_t kTicksPerSecond = 100000;
constexpr uint32_t kTicksPerMillisecond = 100;
constexpr uint32_t kTicksPerMinute = 6000000;
constexpr uint32_t kTicksPerHour = 360000000;

// Limits on what a definition may ask for; beyond them the setter logs and changes nothing.
constexpr int32_t kMaxChannels = 65536;
constexpr int32_t kMaxKeys = 1 << 20;
constexpr int64_t kMaxKeyValues = int64_t(1) << 24;

// One 4-byte channel value; the channel's type says which member is meant.
union ChannelValue {
    float f;
    int32_t i;
};
static_assert(sizeof(ChannelValue) == 4, "channel values are 4 bytes");

enum ChannelType : int32_t { kFloatChannel = 0, kIntChannel = 1, kFixedChannel = 2 };

struct ChannelDesc {
    int32_t type = kFloatChannel;
    int32_t column = -1;  // −1: a constant channel
    ChannelValue value{0.0f};  // the constant, or the value at key 0
};
static_assert(sizeof(ChannelDesc) == 12, "channel descriptors are 12 bytes");

// Where a time falls between two keys.
struct ClipSample {
    int32_t k0 = 0, k1 = 0;
    float fraction = 0;
    int32_t fixed_fraction = 0;  // 16.16
};

class ClipResource : public ResourceObject {
    ME_DECLARE_CLASS()
public:
    ~ClipResource() override;
    // Clips are built by scripts, never loaded from a definition: logs and fails.
    bool load() override;

    // Replaces the channels with `channel_count` zeroed descriptors and sizes the key data to
    // K × C values. False after logging when a count is negative or too large.
    bool init_channels(int32_t channel_count, int32_t key_count, int32_t column_count);
    // Sets a channel's type, column and values (values[0] is its constant; with a column, key k
    // gets values[k], missing ones 0). False after logging for a channel or column out of range.
    bool set_channel_data(int32_t channel, int32_t type, int32_t column, const ChannelValue* values, int32_t count);
    // Marks the resource loaded so that the cache hands it out.
    void finish() { load_state = kLoaded; }

    // The key time of key k: k × D / (K − 1).
    uint32_t key_time(int32_t k) const;
    // Where time t (clamped to the duration) falls.
    ClipSample sample(uint32_t t) const;
    // One value per channel for the sample into out[0 .. channel_count).
    void apply(const ClipSample& s, ChannelValue* out) const;
    // The value channel `c` stores at key k, without interpolation (its constant without a column).
    ChannelValue key_value(int32_t c, int32_t k) const;

    int32_t channel_count() const { return int32_t(channels.size()); }
    ChannelValue column_value(int32_t k, int32_t column) const { return key_data[size_t(k) * size_t(column_count) + size_t(column)]; }

    uint32_t duration = 0;
    int32_t key_count = 0;
    int32_t column_count = 0;
    std::vector<ChannelDesc> channels;
    std::vector<ChannelValue> key_data;
    std::vector<Ref<Sprite>> sprites;
    std::vector<String> sprite_names;  // parallel to sprites; empty for a null name
    std::vector<ScriptValue> commands;
    ScriptValue instantiator;
};

// A channel value read as a float or an integer whatever the channel's type (fixed point is
// divided by 65536, or shifted by 16 for an integer).
float value_as_float(int32_t type, ChannelValue v);
int32_t value_as_int(int32_t type, ChannelValue v);

}  // namespace clip
}  // namespace me
