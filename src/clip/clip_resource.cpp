/*
 * Stores a clip's channel layout and key table and turns a time into channel values. init_channels
 * sizes the table, then set_channel_data fills one channel's descriptor and column. During
 * playback, sample locates a time between two evenly spaced keys, and apply evaluates every
 * channel at that position. Key k sits at k × duration / (K − 1) in integer arithmetic, and sample
 * uses the same rounding, so span bounds match key times. Float channels blend with the float
 * fraction, fixed channels with the 16.16 fraction, and other types hold the earlier key.
 */
#include "clip/clip_resource.h"

#include <cmath>

#include "core/format.h"
#include "core/log.h"
#include "resources/resource_type.h"
#include "scene2d/sprite.h"

namespace me::clip {

// Class record with ResourceObject as parent, tied to the clip resource type.
ClassInfo ClipResource::class_info("ClipResource", "ClipResource", &ResourceObject::class_info, nullptr,
                                   &resource_types::clip);

ClipResource::~ClipResource() = default;

bool ClipResource::load() {
    // The name is printed only when it holds a string; any other name prints as empty.
    log_error(format("Unable to load clip resource '%1', clips doesn't use standard resource loading.",
                     name.is_string() ? name.string() : ""));
    return false;
}

bool ClipResource::init_channels(int32_t channel_count, int32_t keys, int32_t columns) {
    if (channel_count < 0 || keys < 0 || columns < 0) {
        log_error(format("Clip resource counts must not be negative (channels %1, keys %2, columns %3).",
                         channel_count, keys, columns));
        return false;
    }
    // The product is taken in 64 bits so that keys × columns cannot wrap before the comparison.
    // For example, 1024 keys × 16384 columns is exactly 1 << 24 and is accepted, but one more
    // column is refused.
    if (channel_count > kMaxChannels || keys > kMaxKeys || int64_t(keys) * columns > kMaxKeyValues) {
        log_error(format("Clip resource is too large (channels %1, keys %2, columns %3).", channel_count, keys,
                         columns));
        return false;
    }
    // assign drops every earlier descriptor and value, so channels set before a resize must be set
    // again.
    channels.assign(size_t(channel_count), ChannelDesc{});
    key_count = keys;
    column_count = columns;
    key_data.assign(size_t(keys) * size_t(columns), ChannelValue{0.0f});
    return true;
}

bool ClipResource::set_channel_data(int32_t channel, int32_t type, int32_t column, const ChannelValue* values,
                                    int32_t count) {
    if (channel < 0 || channel >= channel_count()) {
        log_error(format("Clip channel %1 is out of range (%2 channels).", channel, channel_count()));
        return false;
    }
    // Only the upper bound is checked; any negative column makes a constant channel, stored as −1
    // below.
    if (column >= column_count) {
        log_error(format("Clip column %1 is out of range (%2 columns).", column, column_count));
        return false;
    }
    ChannelDesc& d = channels[size_t(channel)];
    d.type = type;
    d.column = column < 0 ? -1 : column;
    // values[0] is kept as the constant even for a column channel. With count 0 the constant is
    // integer zero, which also reads as 0.0f.
    d.value = count > 0 ? values[0] : ChannelValue{.i = 0};
    // The table is row-major, one row per key, at index k × C + column. Keys past count get zero
    // and values past key_count are ignored. For example, with 4 keys and count 2, keys 2 and 3
    // become 0.
    if (column >= 0)
        for (int32_t k = 0; k < key_count; ++k)
            key_data[size_t(k) * size_t(column_count) + size_t(column)] = k < count ? values[k] : ChannelValue{.i = 0};
    return true;
}

uint32_t ClipResource::key_time(int32_t k) const {
    if (key_count <= 1) return 0;
    // For example, with duration 1000 and 4 keys, the keys fall at 0, 333, 666 and 1000. The
    // 64-bit product keeps k × duration from wrapping.
    return uint32_t(uint64_t(k) * duration / uint64_t(key_count - 1));
}

ClipSample ClipResource::sample(uint32_t t) const {
    ClipSample s;
    // Zero duration or fewer than two keys give the default sample, with k0 = k1 = 0 and both
    // fractions 0, so apply reads key 0.
    if (duration == 0 || key_count <= 1) return s;
    if (t > duration) t = duration;
    const uint64_t D = duration, last = uint64_t(key_count - 1);
    // With duration 1000 and 4 keys (last 3), t = 500 gives k0 = 1500 / 1000 = 1, t0 = 333, t1 =
    // 666, fraction ≈ 0.5015 and fixed_fraction 32866.
    s.k0 = int32_t(uint64_t(t) * last / D);
    // At t = duration, k0 is already the last key, so k1 stays there instead of indexing past the
    // table.
    s.k1 = s.k0 + 1 < key_count ? s.k0 + 1 : s.k0;
    const uint64_t t0 = uint64_t(s.k0) * D / last;
    const uint64_t t1 = uint64_t(s.k0 + 1) * D / last;
    // Keys closer together than a tick share a time: such a span has no inside.
    if (t1 > t0) {
        s.fraction = float(double(t - t0) / double(t1 - t0));
        // The fixed fraction is computed in 64 bits, because the tick offset times 65536 can
        // exceed 32 bits.
        s.fixed_fraction = int32_t((uint64_t(t) - t0) * 65536 / (t1 - t0));
    }
    return s;
}

void ClipResource::apply(const ClipSample& s, ChannelValue* out) const {
    // With no keys or no columns, every channel reads its constant and the key table is never
    // indexed.
    const bool no_keys = key_count < 1 || column_count < 1;
    for (size_t i = 0; i < channels.size(); ++i) {
        const ChannelDesc& d = channels[i];
        if (no_keys || d.column < 0) {
            out[i] = d.value;
            continue;
        }
        const ChannelValue a = column_value(s.k0, d.column), b = column_value(s.k1, d.column);
        switch (d.type) {
            case kFloatChannel: out[i].f = a.f + (b.f - a.f) * s.fraction; break;
            case kFixedChannel:
                // The difference is widened to 64 bits, scaled by the 16.16 fraction and shifted
                // down. For example, a = 0, b = 65536 (1.0) and fraction 32768 give 32768 (0.5).
                out[i].i = int32_t(int64_t(a.i) + ((int64_t(b.i) - int64_t(a.i)) * s.fixed_fraction >> 16));
                break;
            // Integer channels and any unknown type hold key k0's value across the whole span.
            default: out[i] = a; break;
        }
    }
}

ChannelValue ClipResource::key_value(int32_t c, int32_t k) const {
    const ChannelDesc& d = channels[size_t(c)];
    // c is not range-checked. An out-of-range k, or a table without keys or columns, returns the
    // channel's constant.
    if (key_count < 1 || column_count < 1 || d.column < 0 || k < 0 || k >= key_count) return d.value;
    return column_value(k, d.column);
}

float value_as_float(int32_t type, ChannelValue v) {
    switch (type) {
        case kFloatChannel: return v.f;
        // For example, 98304 (0x18000) reads as 1.5.
        case kFixedChannel: return float(double(v.i) / 65536.0);
        default: return float(v.i);
    }
}

int32_t value_as_int(int32_t type, ChannelValue v) {
    switch (type) {
        case kFloatChannel: {
            // Truncation toward zero; NaN reads as 0 and values beyond the range clamp.
            const float f = v.f;
            // f == f is false only for NaN.
            if (!(f == f)) return 0;
            // 2147483647.0f rounds to 2^31 as a float, so this test catches every value that
            // cannot fit in int32.
            if (f >= 2147483647.0f) return INT32_MAX;
            if (f <= -2147483648.0f) return INT32_MIN;
            return int32_t(f);
        }
        // The shift rounds toward negative infinity, so −1.5 (−98304) gives −2 where the float
        // path would give −1.
        case kFixedChannel: return v.i >> 16;
        default: return v.i;
    }
}

}  // namespace me::clip
