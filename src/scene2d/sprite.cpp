/*
 * Loads and plays sprite resources: a static sprite is one rectangle of a texture with pivot,
 * border, colour and optional mirror or turn, and an animated sprite is a list of frames, each a
 * sub-sprite with a time and a random extra range. Sprite::load reads the definition, hands off to
 * load_static or load_animated, then sets colour, uv, the loop flag and collision shapes, and on
 * any failure clears texture, frames and shapes. SpritePlayer holds the current frame and the time
 * left in it; advance and step move it using Sprite::frame_time. Sprite::shown turns a player's
 * frame into the sprite to draw, and CollisionShape::hit tests a point against a circle or rect
 * placed by a transform.
 */
#include "scene2d/sprite.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/format.h"
#include "core/log.h"
#include "math/random.h"
#include "render/texture.h"
#include "resources/resource_type.h"

namespace me {

ClassInfo Sprite::class_info(
    "Sprite", "Sprite", &ResourceObject::class_info, []() -> ResourceObject* { return new Sprite(); },
    &resource_types::sprite);

// Size in sprite units is the image size, doubled for kScale2x textures: a 64x32 image with
// kScale2x gives 128x64.
void sprite_texture_size(const Texture& texture, float& w, float& h) {
    w = float(texture.image_width);
    h = float(texture.image_height);
    if (texture.flags & Texture::kScale2x) w *= 2, h *= 2;
}

// With no global random source this returns 0, so ranged frames take only their base time.
float sprite_random_unit() { return g_random ? g_random->random_unit() : 0.0f; }

// Only the centre (cx, cy) goes through t; radius, offsets and size are used as they are. The
// circle test includes its edge, and the rect is half-open: left and top edges hit, right and
// bottom edges do not. Any other kind never hits.
bool CollisionShape::hit(const Transform2d& t, float px, float py) const {
    float x, y;
    t.apply(cx, cy, x, y);
    if (kind == kCircle) {
        float dx = x - px, dy = y - py;
        return dx * dx + dy * dy <= radius * radius;
    }
    if (kind == kRect) return x + ox <= px && y + oy <= py && x + ox + width > px && y + oy + height > py;
    return false;
}

// --- Player -----------------------------------------------------------------------------------

void SpritePlayer::start(const Sprite& sprite, float offset) {
    // Unless kLoopFixed is set, looping follows sprite.loop on each start. A looping sprite whose
    // duration is not positive is run on one timer (kSingleTimer) instead of frame by frame.
    flags &= ~(kPlaying | kSingleTimer);
    if (!(flags & kLoopFixed)) flags = sprite.loop ? flags | kLooping : flags & ~kLooping;
    if ((flags & kLooping) && sprite.duration <= 0) flags |= kSingleTimer;
    flags |= kPlaying;
    // Backward play starts on the last frame of an animated sprite; a static sprite always uses
    // frame 0.
    frame = (flags & kBackward) && sprite.is_animated() ? sprite.frame_count() - 1 : 0;
    time_left = sprite.frame_time(frame);
    // A positive offset plays ahead at once; if that finishes playback, the flags from before are
    // put back, so whatever finish() changed in them is undone.
    if (offset > 0) {
        int32_t remembered = flags;
        if (advance(sprite, offset)) flags = remembered;
    }
}

// Returns true when playback finished. A dt no longer than the full cycle (duration plus
// duration_range) is stepped; a longer dt on a looping sprite is reduced modulo the cycle, so
// cycle 1.0 and dt 2.5 steps 0.5. A non-looping sprite with a longer dt jumps straight to its end
// frame and finishes.
bool SpritePlayer::advance(const Sprite& sprite, float dt) {
    if (!playing()) return false;
    float total = sprite.duration + sprite.duration_range;
    if (dt <= total || !sprite.is_animated() || (flags & kSingleTimer)) return step(sprite, dt);
    if (flags & kLooping) return step(sprite, std::fmod(dt, total));
    frame = (flags & kBackward) ? 0 : sprite.frame_count() - 1;
    finish();
    return true;
}

bool SpritePlayer::step(const Sprite& sprite, float dt) {
    // Static sprites and single-timer players count down one timer; a looping one reloads it with
    // frame_time(0) and drops the overshoot.
    if (!sprite.is_animated() || (flags & kSingleTimer)) {
        time_left -= dt;
        if (time_left > 0) return false;
        if (flags & kLooping) {
            time_left = sprite.frame_time(0);
            return false;
        }
        finish();
        return true;
    }
    // Overshoot past zero is carried: each new frame's time is added to the negative remainder
    // until it is positive again.
    time_left -= dt;
    if (time_left > 0) return false;
    const int32_t count = sprite.frame_count();
    // Each pass adds at least one frame's time; a run of zero-time frames could otherwise keep
    // a looping player spinning, so the passes are bounded by what dt can cover.
    for (int64_t guard = 0;; ++guard) {
        // Backward play wraps from frame 0 to the last frame and forward play from the last to 0,
        // but only when looping; otherwise the loop breaks and playback finishes on the end frame.
        if (flags & kBackward) {
            if (frame == 0) {
                if (!(flags & kLooping)) break;
                frame = count - 1;
            } else {
                --frame;
            }
        } else {
            if (frame + 1 >= count) {
                if (!(flags & kLooping)) break;
                frame = 0;
            } else {
                ++frame;
            }
        }
        time_left += sprite.frame_time(frame);
        if (time_left > 0) return false;
        // After count*4+1024 passes (1036 for three frames) the time is reset to the current
        // frame's full time, and if that is still not positive, playback finishes.
        if (guard > int64_t(count) * 4 + 1024) {
            time_left = sprite.frame_time(frame);
            if (time_left > 0) return false;
            break;
        }
    }
    finish();
    return true;
}

// --- Sprite -----------------------------------------------------------------------------------

Sprite::~Sprite() = default;

// A static sprite gives duration for any index; an index outside the frames gives 0. A ranged
// frame adds random_unit() times its range, so repeated calls can give different times.
float Sprite::frame_time(int32_t i) const {
    if (!is_animated()) return duration;
    if (i < 0 || i >= frames.count()) return 0;
    const SpriteFrame& f = frames[i];
    if (f.range == 0) return f.time;
    return f.time + sprite_random_unit() * f.range;
}

// For an animated sprite the player's frame is followed into nested animated sprites through their
// first frames, at most 8 levels; null comes back for a bad frame index, an empty or missing
// frame, or nesting still animated after 8 levels.
const Sprite* Sprite::shown(const SpritePlayer& player) const {
    const Sprite* s = this;
    if (s->is_animated()) {
        if (player.frame < 0 || player.frame >= s->frames.count()) return nullptr;
        s = s->frames[player.frame].sprite.get();
        // A frame that is itself animated shows its first frame.
        for (int depth = 0; s && s->is_animated() && depth < 8; ++depth)
            s = s->frames.empty() ? nullptr : s->frames[0].sprite.get();
        if (s && s->is_animated()) return nullptr;
    }
    return s;
}

// Keeps the float colour and its packed copy in step.
void Sprite::set_color(const float rgba[4]) {
    std::memcpy(color, rgba, sizeof color);
    packed_color = pack_color(color[0], color[1], color[2], color[3]);
}

// The four corners are written top-left, top-right, bottom-left, bottom-right as u,v pairs from
// rect times the texture's texel size; a negative width or height from a mirror gives reversed
// coordinates. Without a texture uv stays as it was.
void Sprite::compute_uv() {
    if (!texture) return;
    const float su = texture->texel_u, sv = texture->texel_v;
    const float x = rect[0], y = rect[1], w = rect[2], h = rect[3];
    const float u[8] = {x * su, y * sv, (x + w) * su, y * sv, x * su, (y + h) * sv, (x + w) * su, (y + h) * sv};
    std::memcpy(uv, u, sizeof uv);
}

// Uses the whole texture with the pivot at the origin and no border; colour and load_state are
// left as they are, unlike make_from_rect.
void Sprite::make_from_texture(Texture* t) {
    kind = kStatic;
    texture = Ref<Texture>(t);
    frames.clear();
    float w = 0, h = 0;
    if (t) sprite_texture_size(*t, w, h);
    rect[0] = rect[1] = 0;
    rect[2] = w, rect[3] = h;
    pivot[0] = pivot[1] = 0;
    size[0] = w, size[1] = h;
    border[0] = border[1] = border[2] = border[3] = 0;
    has_border = false;
    invisible = t && t->is_null();
    compute_uv();
}

// Also sets the colour and marks the sprite kLoaded, so the result is complete without a
// definition.
void Sprite::make_from_rect(Texture* t, float x, float y, float w, float h, float px, float py,
                            const float rgba[4]) {
    kind = kStatic;
    texture = Ref<Texture>(t);
    frames.clear();
    rect[0] = x, rect[1] = y, rect[2] = w, rect[3] = h;
    pivot[0] = px, pivot[1] = py;
    size[0] = w, size[1] = h;
    border[0] = border[1] = border[2] = border[3] = 0;
    has_border = false;
    invisible = t && t->is_null();
    set_color(rgba);
    compute_uv();
    load_state = kLoaded;
}

// Builds a new white static sprite for one texture frame, or an empty Ref for a null texture or an
// index outside frame_count.
Ref<Sprite> texture_frame_sprite(Texture* texture, int32_t index) {
    if (!texture || index < 0 || index >= texture->frame_count()) return {};
    const TextureFrame& f = texture->frames[index];
    Ref<Sprite> s(new Sprite());
    const float white[4] = {1, 1, 1, 1};
    s->make_from_rect(texture, f.rect.x, f.rect.y, f.rect.w, f.rect.h, f.pivot_x, f.pivot_y, white);
    return s;
}

namespace {

const char* name_text(const ScriptValue& name) { return name.is_string() ? name.string() : ""; }

// Reads up to n numbers of a script array into out; false when `value` is not an array.
bool numbers_of(const ScriptValue& value, float* out, int n) {
    // A negative size marks a value that is not an array; only the first min(n, size) slots of out
    // are written, so the caller's defaults stand for the rest.
    SQInteger size = array_size(value);
    if (size < 0) return false;
    for (SQInteger i = 0; i < n && i < size; ++i) value_number(array_element(value, i), out[i]);
    return true;
}

// An array of exactly n numbers.
bool exact_numbers(const ScriptValue& value, float* out, int n) {
    if (array_size(value) != n) return false;
    for (int i = 0; i < n; ++i)
        if (!value_number(array_element(value, i), out[i])) return false;
    return true;
}

// An empty Ref comes back when the resource is not a Sprite or cannot be loaded.
Ref<Sprite> load_named_sprite(const ScriptValue& name) {
    Ref<ResourceObject> r = get_resource(resource_types::sprite, name);
    Sprite* s = cast<Sprite>(r.get());
    if (!s || !s->ensure_loaded()) return {};
    return Ref<Sprite>(s);
}

}  // namespace

bool Sprite::load() {
    const char* name = name_text(this->name);
    frames.clear();
    shapes.clear();
    texture.reset();
    kind = kStatic;
    bool ok = [&]() {
        // The texture is optional here: load_static demands one, load_animated only for index
        // frames.
        if (const char* tex = definition_string(definition, "texture"); tex && *tex) {
            Ref<ResourceObject> r = get_resource(resource_types::texture, tex);
            Texture* t = cast<Texture>(r.get());
            if (!t || !t->ensure_loaded()) {
                log_error(format("Sprite texture '%1' failed to load.", tex));
                return false;
            }
            texture = Ref<Texture>(t);
        }
        duration = definition_number(definition, "duration", 0);
        duration_range = 0;
        bool has_frames = false;
        // Only whether a "frames" key exists chooses between the animated and static readers.
        definition_value(definition, "frames", &has_frames);
        if (!(has_frames ? load_animated(name) : load_static(name))) return false;

        // Up to five numbers in 0..255, each defaulting to 255: red, green and blue are multiplied
        // by the fourth, and alpha is the fourth times the fifth. {255, 0, 0, 128} gives about
        // {0.502, 0, 0, 0.502}.
        float c[5] = {255, 255, 255, 255, 255};
        numbers_of(definition_value(definition, "color"), c, 5);
        const float rgba[4] = {c[0] / 255 * (c[3] / 255), c[1] / 255 * (c[3] / 255), c[2] / 255 * (c[3] / 255),
                               c[3] / 255 * (c[4] / 255)};
        set_color(rgba);
        // For a static sprite apply_flip computes uv between its mirrors and its turn; an animated
        // sprite just takes compute_uv of its rect.
        if (texture) {
            if (kind == kStatic)
                apply_flip(name);  // computes uv between the mirrors and the turn
            else
                compute_uv();
        }
        loop = definition_bool(definition, "loop", false);
        invisible = texture && texture->is_null();

        bool present = false;
        // ccircle needs exactly three numbers and a positive radius; its centre is stored relative
        // to the pivot.
        ScriptValue circle = definition_value(definition, "ccircle", &present);
        if (present) {
            float v[3];
            if (!exact_numbers(circle, v, 3)) {
                log_error("Specify x,y,radius for circle collision.");
                return false;
            }
            if (!(v[2] > 0)) {
                log_error("Zero or negative radius of collision circle!");
                return false;
            }
            shapes.append(CollisionShape::circle(v[0] - pivot[0], v[1] - pivot[1], v[2]));
        }
        ScriptValue crect = definition_value(definition, "crect", &present);
        if (present) {
            // The integer -1 means the sprite's own rectangle: used only for a static sprite with
            // a non-zero size, and ignored with a warning for an animated one.
            if (crect.type() == OT_INTEGER && crect.handle()._unVal.nInteger == -1) {
                if (kind == kAnimated)
                    log_warning(format("crect ignored for for animated sprite '%1'!", name));
                else if (size[0] != 0 || size[1] != 0)
                    shapes.append(CollisionShape::rect(-pivot[0], -pivot[1], size[0], size[1]));
            } else {
                float v[4];
                if (!exact_numbers(crect, v, 4)) {
                    log_error("Specify x,y,width,height for rect collsion.");
                    return false;
                }
                // An explicit rect is stored relative to the pivot, with its size as given.
                shapes.append(CollisionShape::rect(v[0] - pivot[0], v[1] - pivot[1], v[2], v[3]));
            }
        }
        return true;
    }();
    if (!ok) {
        texture.reset();
        frames.clear();
        shapes.clear();
        log_error(format("Unable to load sprite '%1'.", name));
    }
    return ok;
}

// The pivot is an array of two numbers or the words "center" or "bottom"; the named forms are
// resolved only once the size is known.
bool Sprite::load_static(const char* name) {
    if (!texture) {
        log_error(format("No texture specified for static sprite '%1'.", name));
        return false;
    }
    enum { kNoPivot, kCenter, kBottom } named_pivot = kNoPivot;
    pivot[0] = pivot[1] = 0;
    ScriptValue p = definition_value(definition, "pivot");
    if (p.type() == OT_ARRAY) {
        numbers_of(p, pivot, 2);
    } else if (const char* text = p.string()) {
        if (!std::strcmp(text, "center"))
            named_pivot = kCenter;
        else if (!std::strcmp(text, "bottom"))
            named_pivot = kBottom;
        else
            log_warning(format("Don't know how to handle '%1' pivot for static sprite '%1'.", text, name));
    }
    // A valid "frame" index takes that texture frame's rect; otherwise the rect is the whole
    // texture, with "rect" overriding up to four of its values.
    int32_t frame = int32_t(definition_number(definition, "frame", -1));
    if (frame >= 0 && frame < texture->frame_count()) {
        const FrameRect& r = texture->frames[frame].rect;
        rect[0] = r.x, rect[1] = r.y, rect[2] = r.w, rect[3] = r.h;
    } else {
        float tw, th;
        sprite_texture_size(*texture, tw, th);
        float r[4] = {0, 0, tw, th};
        numbers_of(definition_value(definition, "rect"), r, 4);
        std::memcpy(rect, r, sizeof rect);
    }
    size[0] = rect[2], size[1] = rect[3];
    // "center" floors half the size, so 33x20 gives pivot (16, 10); "bottom" with the same size
    // gives (16, 20).
    if (named_pivot == kCenter) pivot[0] = std::floor(size[0] / 2), pivot[1] = std::floor(size[1] / 2);
    if (named_pivot == kBottom) pivot[0] = std::floor(size[0] / 2), pivot[1] = size[1];
    border[0] = border[1] = border[2] = border[3] = 0;
    // Negative borders become 0, then each pair is scaled down to fit its side: width 10 with
    // borders 8 and 12 gives k = 0.5, so 4 and 6.
    if (numbers_of(definition_value(definition, "border"), border, 4)) {
        for (float& b : border) b = b > 0 ? b : 0;
        if (border[0] + border[1] > size[0]) {
            float k = size[0] / (border[0] + border[1]);
            border[0] *= k, border[1] *= k;
        }
        if (border[2] + border[3] > size[1]) {
            float k = size[1] / (border[2] + border[3]);
            border[2] *= k, border[3] *= k;
        }
    }
    has_border = border[0] != 0 || border[1] != 0 || border[2] != 0 || border[3] != 0;
    kind = kStatic;
    return true;
}

bool Sprite::add_frame_of_texture(int32_t index, float time, float range) {
    Ref<Sprite> s = texture_frame_sprite(texture.get(), index);
    if (!s) return false;
    frames.append(SpriteFrame{s, time, range});
    return true;
}

// The first element decides the form for every frame: pairs ([id, time] or [id, min, max]) or bare
// ids. Names load other sprites; numbers index frames of this sprite's texture, which then must
// exist. flip and pivot are ignored with a warning.
bool Sprite::load_animated(const char* name) {
    ScriptValue list = definition_value(definition, "frames");
    const SQInteger count = array_size(list);
    if (count <= 0) {
        log_error(format("Empty frames not supported for animated sprite '%1'.", name));
        return false;
    }
    bool present = false;
    definition_value(definition, "flip", &present);
    if (present) log_warning(format("The flip is ignored for animated sprite '%1'.", name));
    definition_value(definition, "pivot", &present);
    if (present) log_warning(format("The pivot is ignored for animated sprite '%1'.", name));

    const ScriptValue first = array_element(list, 0);
    const bool pairs = first.type() == OT_ARRAY;
    const bool named = pairs ? array_element(first, 0).is_string() : first.is_string();
    if (!named && !texture) {
        log_error(format("Texture required for animated sprite '%1'.", name));
        return false;
    }
    float sum_time = 0, sum_range = 0;
    for (SQInteger i = 0; i < count; ++i) {
        ScriptValue e = array_element(list, i);
        // Bare ids share the definition's duration evenly: duration 1 with 4 frames gives 0.25
        // each.
        float time = duration / float(count), range = 0;
        ScriptValue id = e;
        if (pairs) {
            SQInteger n = array_size(e);
            float v[2] = {0, 0};
            bool good = n == 2 || n == 3;
            if (good) {
                id = array_element(e, 0);
                good = named ? id.is_string() : (id.type() == OT_INTEGER || id.type() == OT_FLOAT);
                for (SQInteger k = 1; good && k < n; ++k) good = value_number(array_element(e, k), v[k - 1]);
            }
            if (!good) {
                log_error(format("Invalid subsprite of animated sprite '%1'.", name));
                return false;
            }
            // A three-element pair gives the smaller number as time and the gap as range: [id,
            // 0.3, 0.1] gives time 0.1 and range 0.2.
            if (n == 2) {
                time = v[0];
            } else {
                time = std::min(v[0], v[1]);
                range = std::fabs(v[1] - v[0]);
            }
            sum_time += time, sum_range += range;
        }
        if (named) {
            if (!id.is_string()) {
                log_error(format("Invalid subsprite of animated sprite '%1'.", name));
                return false;
            }
            Ref<Sprite> s = load_named_sprite(id);
            if (!s) {
                log_error(format("Can't load subsprite '%1' of animated sprite '%2'.", id.string(), name));
                return false;
            }
            frames.append(SpriteFrame{s, time, range});
        } else {
            float index = -1;
            if (!value_number(id, index)) index = -1;
            if (!add_frame_of_texture(int32_t(index), time, range)) {
                if (pairs)
                    log_error(format("Invalid subsprite index of animated sprite '%1'.", name));
                else
                    log_error(format("Invalid subsprite index %1 of animated sprite '%2'.", int32_t(index), name));
                return false;
            }
        }
    }
    // With pairs, the sum of frame times and ranges replaces the duration read from the
    // definition.
    if (pairs) duration = sum_time, duration_range = sum_range;
    kind = kAnimated;
    bounding_box();
    return true;
}

// The box is the union of all frames' rects placed by their pivots, and the first frame's left and
// top are capped at 0 so the origin stays inside on those sides. Frames with pivot (8, 8) size
// 16x16 and pivot (0, 0) size 32x8 give pivot (8, 8) and size 40x16.
void Sprite::bounding_box() {
    float left = 0, top = 0, right = 0, bottom = 0;
    bool any = false;
    for (int32_t i = 0; i < frames.count(); ++i) {
        const Sprite* s = frames[i].sprite.get();
        if (!s) continue;
        float l = -s->pivot[0], t = -s->pivot[1], r = l + s->size[0], b = t + s->size[1];
        if (!any) {
            left = std::min(0.0f, l), top = std::min(0.0f, t), right = r, bottom = b;
            any = true;
        } else {
            left = std::min(left, l), top = std::min(top, t), right = std::max(right, r), bottom = std::max(bottom, b);
        }
    }
    pivot[0] = -left, pivot[1] = -top;
    size[0] = right - left, size[1] = bottom - top;
}

// Each of up to four characters that is not '0' switches on, in order: horizontal mirror, vertical
// mirror, a quarter turn, and moving the pivot with them. A mirror shifts the rect origin by its
// extent and negates it, so uv runs backwards, and swaps the matching borders; longer strings are
// warned about and cut to four.
void Sprite::apply_flip(const char* name) {
    const char* flip = definition_string(definition, "flip");
    if (!flip) flip = "";
    size_t n = std::strlen(flip);
    if (n > 4) {
        log_warning(format("Invalid format of flip for sprite '%1'.", name));
        n = 4;
    }
    bool f[4] = {false, false, false, false};
    for (size_t i = 0; i < n; ++i) f[i] = flip[i] != '0';
    const float width = size[0], height = size[1];
    if (f[0]) {
        if (f[3]) pivot[0] = width - pivot[0];
        rect[0] += rect[2];
        rect[2] = -rect[2];
        std::swap(border[0], border[1]);
    }
    if (f[1]) {
        if (f[3]) pivot[1] = height - pivot[1];
        rect[1] += rect[3];
        rect[3] = -rect[3];
        std::swap(border[2], border[3]);
    }
    // uv is built after the mirrors and before the turn, because the turn rearranges those corners
    // rather than the rect.
    compute_uv();
    if (f[2]) {
        if (f[3]) {
            // The pivot turns using the height from before the swap: height 20 and pivot (4, 6)
            // give (14, 4).
            float px = pivot[0], py = pivot[1];
            pivot[0] = height - py;
            pivot[1] = px;
        }
        std::swap(size[0], size[1]);
        float o[8];
        std::memcpy(o, uv, sizeof o);
        // top-left ← bottom-left, top-right ← top-left, bottom-left ← bottom-right,
        // bottom-right ← top-right.
        const float u[8] = {o[4], o[5], o[0], o[1], o[6], o[7], o[2], o[3]};
        std::memcpy(uv, u, sizeof uv);
        const float b[4] = {border[3], border[2], border[0], border[1]};
        std::memcpy(border, b, sizeof border);
    }
}

}  // namespace me
