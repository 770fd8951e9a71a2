/*
 * Turns a COLLADA document's animations into a table sampled at a fixed frame rate.
 * build_anim_table collects every channel, checks its sampler and groups channels by target node
 * into tracks. For each frame it applies channel values to a fresh copy of the node's transforms,
 * folds them into a position and rotation, and keeps only the components that vary. The kept
 * values are packed one row per frame, with per-track offsets and a track order sorted by name id.
 * AnimResource::load reads the file and builds the table, leaving it empty on failure.
 */
#include "assets3d/anim.h"

#include <algorithm>
#include <cmath>

#include "assets3d/mesh.h"
#include "core/format.h"
#include "core/log.h"
#include "resources/resource_type.h"
#include "script/script_host.h"

namespace me {

// Registers the class under ResourceObject with a factory that creates an empty AnimResource; load
// fills it later.
ClassInfo AnimResource::class_info(
    "AnimResource", "AnimResource", &ResourceObject::class_info, []() -> ResourceObject* { return new AnimResource(); },
    &resource_types::anim);

namespace {

constexpr float kFramesPerSecond = 29.999998f;
// A component whose summed frame-to-frame change stays below this value is left out of the stored
// values.
constexpr float kVaryThreshold = 1.5258789e-05f;

// One animation channel with its sampler's sources resolved; validate_sampler fills in the sources
// and the duration.
struct BoundChannel {
    const ColladaChannel* channel;
    const ColladaNode* node;
    const ColladaSource* input = nullptr;
    const ColladaSource* output = nullptr;
    const ColladaSource* interpolation = nullptr;
    float duration = 0;

    // Linear interpolation over the key times. The loop stops at the first key later than t, so
    // times before the first key give the first value and times from the last key on give the
    // last. On the last line in[i-1] <= t < in[i], so the divisor is never zero. Example: keys 0,
    // 1, 2 with values 0, 10, 30 at t = 1.5 stop at i = 2 and give 10 + 20 × 0.5 = 20.
    float evaluate(float t) const {
        const std::vector<float>& in = input->values;
        const std::vector<float>& out = output->values;
        size_t i = 0;
        while (i < in.size() && !(t < in[i])) ++i;
        if (i == 0) return out[0];
        if (i == in.size()) return out.back();
        return out[i - 1] + (out[i] - out[i - 1]) * (t - in[i - 1]) / (in[i] - in[i - 1]);
    }
};

// All the channels that target one node; each TrackBuild becomes one track.
struct TrackBuild {
    const ColladaNode* node;
    std::vector<BoundChannel> channels;
};

// Depth first: an animation's own channels come before its children's, each paired with the
// animation that owns its sampler.
void collect(const ColladaAnimation& animation, std::vector<std::pair<const ColladaAnimation*, const ColladaChannel*>>& out) {
    for (const ColladaChannel& c : animation.channels) out.push_back({&animation, &c});
    for (const ColladaAnimation& child : animation.children) collect(child, out);
}

// Fails on any missing source, a stride other than 1, a names source where numbers belong or the
// reverse, a missing INPUT, OUTPUT or INTERPOLATION, counts that differ, or a negative last key
// time. Unknown semantics and non-LINEAR interpolation only warn, and such channels are still
// sampled linearly. A semantic given twice keeps its last source, and tangent sources are checked
// but not used.
bool validate_sampler(const ColladaAnimation& animation, const ColladaSampler& sampler, BoundChannel& bound) {
    const String& name = bound.channel->target;
    const ColladaSource* tangents[2] = {};
    for (const ColladaSamplerInput& input : sampler.inputs) {
        const ColladaSource* source = animation.find_source(input.source);
        if (!source) {
            log_error(format("Can't find input source '%1' for animation channel '%2'.", input.source, name));
            return false;
        }
        if (source->stride != 1) {
            log_error(format("Unsupported stride '%1' of input source '%2' for animation channel '%3'.",
                             int64_t(source->stride), input.source, name));
            return false;
        }
        const ColladaSource** slot = nullptr;
        bool names = false;
        if (input.semantic == "INPUT") slot = &bound.input;
        else if (input.semantic == "OUTPUT") slot = &bound.output;
        else if (input.semantic == "IN_TANGENT") slot = &tangents[0];
        else if (input.semantic == "OUT_TANGENT") slot = &tangents[1];
        else if (input.semantic == "INTERPOLATION") slot = &bound.interpolation, names = true;
        if (!slot) {
            log_warning(format("Unsupported semantic '%1' of input source '%2' for animation channel '%3'.",
                               input.semantic, input.source, name));
            continue;
        }
        if (source->is_names != names) {
            log_error(format("Invalid/unsupported type of input source '%1' for animation channel '%2'.", input.source,
                             name));
            return false;
        }
        *slot = source;
    }
    if (!bound.input || !bound.output) {
        log_error(format("Missing INPUT and/or OUTPUT source for animation channel '%1'.", name));
        return false;
    }
    if (!bound.interpolation) {
        log_error(format("Missing INTERPOLATION source for animation channel '%1'.", name));
        return false;
    }
    if (bound.input->count < 1) {
        log_error(format("Invalid number of INPUT source values for animation channel '%1'.", name));
        return false;
    }
    if (bound.output->count != bound.input->count) {
        log_error(format("Invalid number of OUTPUT source values for animation channel '%1'.", name));
        return false;
    }
    if (bound.interpolation->count != bound.input->count) {
        log_error(format("Invalid number of INTERPOLATION source values for animation channel '%1'.", name));
        return false;
    }
    for (const String& n : bound.interpolation->names)
        if (!(n == "LINEAR")) {
            log_warning(format("Unsupported interpolation %1 for animation channel '%2'.", n, name));
            break;
        }
    // The last INPUT value is taken as the channel's length.
    bound.duration = bound.input->values.back();
    if (bound.duration < 0) {
        log_error(format("Negative duration for animation channel '%1'.", name));
        return false;
    }
    return true;
}

// Applies a channel's value to the first transform element of its sid.
void apply(const BoundChannel& bound, int up_axis, float value, std::vector<ColladaTransform>& transforms) {
    for (ColladaTransform& t : transforms) {
        if (!(t.sid == bound.channel->sid)) continue;
        const String& m = bound.channel->member;
        if (t.kind == kTransformTranslate && (m == "X" || m == "Y" || m == "Z")) {
            // The document component lands on the engine axis the axis change sends it to.
            // The document component lands where the axis change sends it: Y_UP X→x, Y→z,
            // Z→−y; X_UP X→z, Y→−x, Z→−y.
            int doc = m == "X" ? 0 : m == "Y" ? 1 : 2;
            static const int x_up[3] = {2, 0, 1}, y_up[3] = {0, 2, 1};
            // Any other up axis keeps the component and its sign.
            int axis = up_axis == kColladaXUp ? x_up[doc] : up_axis == kColladaYUp ? y_up[doc] : doc;
            float s = up_axis == kColladaXUp ? (doc == 0 ? 1.0f : -1.0f)
                      : up_axis == kColladaYUp ? (doc == 2 ? -1.0f : 1.0f)
                                               : 1.0f;
            t.v[axis] = value * s;
        } else if (t.kind == kTransformRotate && m == "ANGLE") {
            // Only the ANGLE member of a rotation is applied, followed by update_rotation. Any
            // other member of a matching transform leaves it unchanged.
            t.v[3] = value * 0.0027777778f;
            t.update_rotation();
        }
        // Returns at the first sid match even when nothing was applied; if no sid matches, the
        // transforms stay as they were.
        return;
    }
}

}  // namespace

// Any unresolved sampler or node, an invalid sampler, more than kMaxAnimTracks tracks, or a
// duration that is too long or not a number fails the whole build. Channels on unnamed nodes are
// skipped with a warning.
bool build_anim_table(const ColladaDocument& document, AnimTable& table) {
    if (!document.scene()) {
        log_error("No visual scene found in COLLADA file.");
        return false;
    }
    std::vector<std::pair<const ColladaAnimation*, const ColladaChannel*>> channels;
    for (const ColladaAnimation& a : document.animations) collect(a, channels);

    std::vector<TrackBuild> tracks;
    float duration = 0;
    for (const auto& [animation, channel] : channels) {
        const ColladaSampler* sampler = animation->find_sampler(channel->sampler);
        if (!sampler) {
            log_error(format("Can't find animation channel sampler '%1'.", channel->sampler));
            return false;
        }
        const ColladaNode* node = document.find_node(channel->node_id);
        if (!node) {
            log_error(format("Can't find animation channel target node '%1'.", channel->node_id));
            return false;
        }
        if (node->name.empty()) {
            log_warning(format("Found animated COLLADA node '%1' without name assigned. All animated nodes must have "
                               "valid name assigned. This animation channel will be ignored.",
                               node->id));
            continue;
        }
        BoundChannel bound{channel, node};
        if (!validate_sampler(*animation, *sampler, bound)) return false;
        duration = std::max(duration, bound.duration);
        TrackBuild* track = nullptr;
        // A linear search groups channels by node. The pointer into tracks is used before the next
        // push_back can move it.
        for (TrackBuild& t : tracks)
            if (t.node == node) track = &t;
        if (!track) {
            tracks.push_back({node, {}});
            track = &tracks.back();
        }
        track->channels.push_back(bound);
    }
    if (tracks.size() > size_t(kMaxAnimTracks)) {
        log_error(format("Too many animation tracks, only %1 allowed at maximum.", int64_t(kMaxAnimTracks)));
        return false;
    }

    // A duration beyond an hour is refused rather than sampled (its table would not fit).
    constexpr float kMaxDuration = 3600.0f;
    // Written as a negated comparison so that a NaN duration is refused too.
    if (!(duration <= kMaxDuration)) {
        log_error(format("Animation duration %1 is longer than %2 seconds.", duration, kMaxDuration));
        return false;
    }
    // Example: a 2 second animation gives int(59.999996) + 1 = 60 frames, sampled at 0, 2/59 and
    // so on up to 2 seconds. A duration of 0 gives one frame with step 0.
    const int64_t frames = int64_t(duration * kFramesPerSecond) + 1;
    constexpr int64_t kMaxSamples = int64_t(1) << 22;
    // The frame count times the track count must stay within 2^22 samples; with no tracks, the
    // count is treated as 1.
    if (frames * int64_t(tracks.size() > 0 ? tracks.size() : 1) > kMaxSamples) {
        log_error(format("Animation too long: %1 frames of %2 tracks.", frames, int64_t(tracks.size())));
        return false;
    }
    const float step = frames > 1 ? duration / float(frames - 1) : 0.0f;
    // Poses per track and frame: position x, y, z, rotation x, y, z.
    std::vector<std::vector<float>> poses(tracks.size(), std::vector<float>(size_t(frames) * 6));
    table.tracks.clear();
    for (size_t k = 0; k < tracks.size(); ++k) {
        const TrackBuild& track = tracks[k];
        // Warns once per track if the node has transform kinds other than these.
        for (const ColladaTransform& t : track.node->transforms)
            if (t.kind != kTransformTranslate && t.kind != kTransformRotate && t.kind != kTransformMatrix) {
                log_warning(format("Anim: Ignoring unsupported transformations from COLLADA node '%1'.", track.node->name));
                break;
            }
        AnimTrack out;
        out.name_id = g_names->intern(track.node->name.c_str());
        for (int64_t f = 0; f < frames; ++f) {
            // The node's transforms are copied fresh each frame, so one frame's channel values
            // never carry into the next.
            std::vector<ColladaTransform> transforms = track.node->transforms;
            float time = float(f) * step;
            for (const BoundChannel& c : track.channels) apply(c, document.up_axis, c.evaluate(time), transforms);
            Vec3 position;
            Quat rotation;
            fold_transforms(transforms, position, rotation);
            float len = std::sqrt(rotation.x * rotation.x + rotation.y * rotation.y + rotation.z * rotation.z +
                                  rotation.w * rotation.w);
            // The rotation is normalised and then turned so that w ≥ 0. A unit quaternion with
            // non-negative w is fixed by x, y and z, which are the only rotation values stored.
            if (len > 0) rotation = {rotation.x / len, rotation.y / len, rotation.z / len, rotation.w / len};
            if (rotation.w < 0) rotation = {-rotation.x, -rotation.y, -rotation.z, -rotation.w};
            // Frame 0 gives the base pose kept on the track.
            if (f == 0) {
                out.base_position = position;
                out.base_rotation = rotation;
            }
            float* pose = &poses[k][size_t(f) * 6];
            pose[0] = position.x, pose[1] = position.y, pose[2] = position.z;
            pose[3] = rotation.x, pose[4] = rotation.y, pose[5] = rotation.z;
        }
        // Sums the absolute change of each of the six components across frames. With one frame the
        // sum is 0, so no component is stored.
        for (int c = 0; c < 6; ++c) {
            float sum = 0;
            for (int64_t f = 1; f < frames; ++f) sum += std::fabs(poses[k][size_t(f) * 6 + c] - poses[k][size_t(f - 1) * 6 + c]);
            if (sum >= kVaryThreshold) out.channel_mask |= 1 << c;
        }
        table.tracks.push_back(out);
    }
    int32_t per_frame = 0;
    // Each track's stored components take consecutive slots in a frame row. For masks 0b000111 and
    // 0b111000, the tracks start at 0 and 3 and each row holds 6 values.
    for (AnimTrack& t : table.tracks) {
        t.first_value = per_frame;
        for (int c = 0; c < 6; ++c) per_frame += (t.channel_mask >> c) & 1;
    }
    table.values_per_frame = per_frame;
    table.last_frame = int32_t(frames - 1);
    table.duration = duration;
    // Rows are frame-major: row f holds every track's varying components for that frame, in track
    // order.
    table.values.assign(size_t(frames) * size_t(per_frame), 0.0f);
    for (int64_t f = 0; f < frames; ++f) {
        float* row = table.values.data() + size_t(f) * size_t(per_frame);
        for (size_t k = 0; k < table.tracks.size(); ++k) {
            int i = table.tracks[k].first_value;
            for (int c = 0; c < 6; ++c)
                if (table.tracks[k].channel_mask & (1 << c)) row[i++] = poses[k][size_t(f) * 6 + c];
        }
    }
    std::vector<std::pair<int32_t, int>> order;
    for (size_t i = 0; i < table.tracks.size(); ++i) order.push_back({table.tracks[i].name_id, int(i)});
    // A stable sort by name id, so tracks with equal ids keep their build order; name_order holds
    // track indices as bytes.
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    table.name_order.clear();
    for (const auto& o : order) table.name_order.push_back(uint8_t(o.second));
    return true;
}

bool AnimResource::load() {
    const char* file = definition_string(definition, "file");
    const char* resource_name = name.is_string() ? name.string() : "";
    // The definition's file entry takes precedence; otherwise the resource name is used as the
    // file name.
    String file_name(file && *file ? file : resource_name);
    ColladaDocument document;
    if (!document.load(file_name, true) || !build_anim_table(document, table)) {
        // On failure the table is reset, so a partly built table is never kept.
        table = AnimTable();
        log_error(format("Unable to load anim resource '%1'.", resource_name));
        return false;
    }
    return true;
}

}  // namespace me
