// Animation resources: the animation library of a COLLADA document sampled at 30 frames per
// second into a table of node poses. One track per animated, named node; per frame only the
// pose components that vary are stored (position x, y, z and rotation x, y, z; the rotation's
// w is recovered as sqrt(1 − x² − y² − z²) because rotations are stored with w ≥ 0).
#pragma once

#include <cstdint>
#include <vector>

#include "assets3d/collada.h"
#include "core/array.h"
#include "math/vector.h"
#include "resources/resource_object.h"

namespace me {

struct AnimTrack {
    int32_t name_id = -1;
    Vec3 base_position;
    Quat base_rotation;
    int32_t channel_mask = 0;  // bits 0-2 position x, y, z; bits 3-5 rotation x, y, z
    int32_t first_value = 0;
};

constexpr int kMaxAnimTracks = 256;

// The sampled table of a document; false (after logging) when the channels don't bind or
// validate.
struct AnimTable {
    std::vector<AnimTrack> tracks;
    std::vector<uint8_t> name_order;
    std::vector<float> values;
    int32_t last_frame = 0;
    int32_t values_per_frame = 0;
    float duration = 0;
};
bool build_anim_table(const ColladaDocument& document, AnimTable& table);

class AnimResource : public ResourceObject {
    ME_DECLARE_CLASS()
public:
    bool load() override;
    AnimTable table;
    int32_t track_count() const { return int32_t(table.tracks.size()); }
};

}  // namespace me
