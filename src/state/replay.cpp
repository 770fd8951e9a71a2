/*
 * Holds one replay that is either being written or being read; create and load each begin with
 * clear, so the two modes are entered separately. While writing, saved states and finished custom
 * elements are appended to elements_, and size_ tracks the exact byte count serialize will
 * produce, so each write is checked against max_file_size_ before it happens; save then writes the
 * file whole. While reading, load_bytes validates the whole file first (size, element count, each
 * element's size and CRC, no trailing bytes) and only then installs it. Scripts then open one
 * element at a time, read values through its cursor and close it. A refused call logs a warning
 * and returns false or null without changing state.
 */
#include "state/replay.h"

#include <cstring>
#include <vector>

#include "core/files.h"
#include "core/format.h"
#include "core/log.h"
#include "state/state_registry.h"
#include "state/state_serializer.h"
#include "state/state_slots.h"

namespace me {

// The bindings reach the replay through this pointer; save_unfinished_replay does nothing while it
// is null.
Replay* g_replay = nullptr;

namespace {

// Appends v as four little-endian bytes, e.g. 0x01020304 becomes 04 03 02 01, the byte order of
// the file header and element headers.
void put_le32(Array<uint8_t>& out, uint32_t v) {
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    int32_t at = out.count();
    out.resize(at + 4, true);
    std::memcpy(out.begin() + at, b, 4);
}

// Inverse of put_le32: reads four bytes at p, low byte first; the caller must ensure four bytes
// are available.
uint32_t get_le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

// Returns to the idle state; max_file_size_ is kept. size_ restarts at kHeaderSize because a
// replay with no elements still serializes to its 12-byte header.
void Replay::clear() {
    file_name_ = String();
    tag_ = version_ = 0;
    writing_ = reading_ = unsaved_ = false;
    elements_.clear();
    // Keeps the invariant that size_ equals the length serialize produces: header plus, per
    // element, its 8-byte header and data.
    size_ = kHeaderSize;
    active_.reset();
    active_tag_ = 0;
    open_index_ = -1;
}

// ---------------------------------------------------------------------------------------------
// Writing

void Replay::create(const String& file_name, uint32_t tag, uint32_t version) {
    // Any loaded replay and any unfinished element are dropped, so a replay being written is never
    // also in the reading state.
    clear();
    file_name_ = file_name;
    tag_ = tag;
    version_ = version;
    writing_ = true;
    // Marked unsaved from the start, so an empty replay is still written by save_if_unsaved at
    // shutdown.
    unsaved_ = true;
}

// True when `more_bytes` still fit into the file beside the finished elements and the active
// element with its header and CRC.
bool Replay::fits(int64_t more_bytes, const char* what) const {
    int64_t total = size_ + more_bytes;
    // An open custom element is counted as if it were finished now: its 8-byte header, its bytes
    // so far and the 4-byte CRC that finish appends. Example: size_ 1000, active element 10 bytes,
    // more_bytes 2 gives 1000 + 2 + 8 + 10 + 4 = 1024.
    if (active_) total += kElementHeaderSize + active_->size() + 4;
    if (total <= max_file_size_) return true;
    log_warning(format("Tried to %1 beyond the maximum replay size of %2 bytes", what, max_file_size_));
    return false;
}

bool Replay::add_save(StateRegistry& registry, uint32_t tag) {
    if (!writing_) {
        log_warning("Tried to save state to replay while not writing a replay");
        return false;
    }
    // The state is built in full before the size check, so a state that does not fit is discarded
    // and the replay is left unchanged.
    registry.compact();
    auto buffer = std::make_unique<StateBuffer>();
    write_state(registry, *buffer);
    // Allowed while a custom element is open; fits counts that element too, and the saved state
    // lands in elements_ before it, because elements are appended in the order they finish.
    if (!fits(kElementHeaderSize + buffer->size(), "save state to replay")) return false;
    size_ += kElementHeaderSize + buffer->size();
    elements_.append(Element{tag, std::move(buffer)});
    unsaved_ = true;
    return true;
}

bool Replay::create_element(uint32_t tag) {
    if (!writing_) {
        log_warning("Tried to add custom replay element while not writing a replay");
        return false;
    }
    if (active_) {
        log_warning("Tried to create new replay element while another element is already active");
        return false;
    }
    // Reserves room for the empty element's header and CRC up front, so finish_element never needs
    // a size check.
    if (!fits(kElementHeaderSize + 4, "add custom replay element")) return false;
    active_ = std::make_unique<StateBuffer>();
    active_tag_ = tag;
    return true;
}

// Shared precondition of the write calls and finish_element: a replay is being written and a
// custom element is open.
bool Replay::check_write(const char* not_writing, const char* no_element) const {
    if (!writing_) {
        log_warning(not_writing);
        return false;
    }
    if (!active_) {
        log_warning(no_element);
        return false;
    }
    return true;
}

namespace {
const char kWriteNotWriting[] = "Tried to write to a replay element while not writing a replay";
const char kWriteNoElement[] = "Tried to write to a replay element while no element is active";
const char kWritePastLimit[] = "write to a replay element";
}  // namespace

bool Replay::write_uint8(int64_t value) {
    if (!check_write(kWriteNotWriting, kWriteNoElement)) return false;
    // The range check comes before the size check, so an out-of-range value is refused without
    // touching the element.
    if (value < 0 || value > 255) {
        log_warning(format("Tried to write out of range value %1 as uint8 to replay element", value));
        return false;
    }
    if (!fits(1, kWritePastLimit)) return false;
    active_->write_u8(uint32_t(value));
    return true;
}

bool Replay::write_uint16(int64_t value) {
    if (!check_write(kWriteNotWriting, kWriteNoElement)) return false;
    if (value < 0 || value > 65535) {
        log_warning(format("Tried to write out of range value %1 as uint16 to replay element", value));
        return false;
    }
    if (!fits(2, kWritePastLimit)) return false;
    active_->write_u16(uint32_t(value));
    return true;
}

bool Replay::write_uint32(int64_t value) {
    // No range check: the value is cast through uint64 and keeps its low 32 bits, so -1 is written
    // as 0xFFFFFFFF and 4294967296 as 0.
    if (!check_write(kWriteNotWriting, kWriteNoElement) || !fits(4, kWritePastLimit)) return false;
    active_->write_u32(uint32_t(uint64_t(value)));
    return true;
}

// A 16.16 value is written as its 32 raw bits; read_fixed restores the sign on reading.
bool Replay::write_fixed(int64_t value) { return write_uint32(value); }

bool Replay::write_string(const char* bytes, int64_t length) {
    if (!check_write(kWriteNotWriting, kWriteNoElement)) return false;
    if (length < 0 || length > StateBuffer::kMaxShortCount) {
        log_warning(format("Tried to write a string of %1 bytes to replay element, the limit is %2 bytes", length,
                           StateBuffer::kMaxShortCount));
        return false;
    }
    // The space check assumes a one-byte length prefix below 128 and two bytes from 128 up, e.g.
    // 200 bytes of text need 2 + 200 = 202 bytes.
    if (!fits((length < 128 ? 1 : 2) + length, kWritePastLimit)) return false;
    active_->write_short_count(int32_t(length));
    active_->write_bytes(bytes, int32_t(length));
    return true;
}

bool Replay::finish_element() {
    if (!check_write("Tried to finish a replay element while not writing a replay",
                     "Tried to finish a replay element while no element is active"))
        return false;
    // The size is taken after finish, so it includes the CRC that was reserved by create_element
    // and fits.
    active_->finish();
    size_ += kElementHeaderSize + active_->size();
    // Moving active_ into the element leaves it null, which lets create_element start the next
    // element.
    elements_.append(Element{active_tag_, std::move(active_)});
    unsaved_ = true;
    return true;
}

void Replay::serialize(Array<uint8_t>& out) const {
    out.clear();
    // Exact capacity, because size_ always matches the serialized length.
    out.reserve(int32_t(size_));
    put_le32(out, tag_);
    put_le32(out, version_);
    // Only finished elements are written; a custom element still open is not part of the file.
    put_le32(out, uint32_t(elements_.count()));
    for (const Element& e : elements_) {
        put_le32(out, e.tag);
        put_le32(out, uint32_t(e.data->size()));
        int32_t at = out.count();
        out.resize(at + e.data->size(), true);
        // The copy is skipped for an empty buffer, so memcpy never sees a null data pointer.
        if (e.data->size() > 0) std::memcpy(out.begin() + at, e.data->data(), size_t(e.data->size()));
    }
}

bool Replay::save() {
    if (!writing_) {
        log_warning("Tried to save replay while not writing a replay");
        return false;
    }
    Array<uint8_t> bytes;
    serialize(bytes);
    // Written beside the old file and renamed over it, so a failed save keeps the old replay.
    if (!write_file_atomically(save_path(file_name_), bytes.begin(), bytes.count())) {
        log_warning(format("Failed to create replay file %1", file_name_));
        return false;
    }
    // Cleared only on success; after a failed save unsaved_ stays true and the shutdown save tries
    // again.
    unsaved_ = false;
    return true;
}

void Replay::save_if_unsaved() {
    // Skips an idle replay, a loaded one and one already saved since its last change, so a
    // finished, saved replay is not rewritten.
    if (!writing_ || reading_ || !unsaved_) return;
    log_message(format("Saving unfinished replay %1", file_name_));
    save();
}

// Called at shutdown; a replay that was never created leaves g_replay null, and then nothing
// happens.
void save_unfinished_replay() {
    if (g_replay) g_replay->save_if_unsaved();
}

// ---------------------------------------------------------------------------------------------
// Reading

bool Replay::load(const String& file_name) {
    // Cleared before reading, so a file that cannot be opened also leaves the replay idle.
    clear();
    std::vector<uint8_t> bytes;
    if (!read_whole_file(join_path(save_directory(), file_name), bytes)) {
        log_warning(format("Failed to open replay file %1", file_name));
        return false;
    }
    return load_bytes(bytes.data(), bytes.size(), file_name);
}

bool Replay::load_bytes(const uint8_t* data, size_t size, const String& file_name) {
    clear();
    // The size limit is checked before anything is parsed, matching the limit applied while
    // writing.
    if (size > size_t(max_file_size_)) {
        log_warning(format("Replay file %1 is larger than %2 bytes", file_name, max_file_size_));
        return false;
    }
    if (size < size_t(kHeaderSize)) {
        log_warning(format("Replay file %1 is too short to hold its header", file_name));
        return false;
    }
    // Header fields are only read into locals; members are set only after the whole file has
    // passed every check.
    const uint32_t tag = get_le32(data), version = get_le32(data + 4), count = get_le32(data + 8);
    size_t at = size_t(kHeaderSize);
    // Each element takes at least its header and a CRC; a count beyond that is no replay.
    if (uint64_t(count) > (size - at) / uint64_t(kElementHeaderSize + 4)) {
        log_warning(format("Replay file %1 claims %2 elements, more than its %3 bytes can hold", file_name,
                           int64_t(count), int64_t(size)));
        return false;
    }
    Array<Element> elements;
    elements.reserve(int32_t(count));
    for (uint32_t i = 0; i < count; ++i) {
        if (size - at < size_t(kElementHeaderSize)) {
            log_warning(format("Replay file %1 is truncated in the header of element %2", file_name, int64_t(i)));
            return false;
        }
        const uint32_t element_tag = get_le32(data + at), element_size = get_le32(data + at + 4);
        at += size_t(kElementHeaderSize);
        // Compared against the bytes left instead of adding to at, so a huge claimed size cannot
        // overflow. Example: a claim of 100 bytes with 40 left is refused.
        if (element_size > size - at) {
            log_warning(format("Replay file %1 is truncated: element %2 claims %3 bytes, %4 bytes are left", file_name,
                               int64_t(i), int64_t(element_size), int64_t(size - at)));
            return false;
        }
        // Every stored element ends in its 4-byte CRC, so an element shorter than that cannot be
        // valid.
        if (element_size < 4) {
            log_warning(format("Element %1 of replay file %2 has %3 bytes, too few to hold its CRC", int64_t(i),
                               file_name, int64_t(element_size)));
            return false;
        }
        auto buffer = std::make_unique<StateBuffer>();
        buffer->reset(int32_t(element_size));
        std::memcpy(buffer->mutable_data(), data + at, element_size);
        at += element_size;
        // finish_received checks the element's bytes against its trailing CRC; one bad element
        // rejects the whole file.
        if (!buffer->finish_received()) {
            log_warning(format("Element %1 of replay file %2 does not match its CRC", int64_t(i), file_name));
            return false;
        }
        elements.append(Element{element_tag, std::move(buffer)});
    }
    // The file must end exactly after the last element; trailing bytes make it invalid.
    if (at != size) {
        log_warning(format("Replay file %1 has %2 bytes of unused data after the last element", file_name,
                           int64_t(size - at)));
        return false;
    }
    file_name_ = file_name;
    tag_ = tag;
    version_ = version;
    elements_ = std::move(elements);
    // The file length matches the size_ invariant: header plus each element's header and data.
    size_ = int64_t(size);
    // writing_ stays false, so should_save is false and save_if_unsaved skips a loaded replay.
    reading_ = true;
    return true;
}

// Header fields are only available while reading; a replay being written refuses them.
bool Replay::tag(int64_t& out) const {
    if (!reading_) {
        log_warning("Tried to get replay tag while not reading a replay");
        return false;
    }
    out = tag_;
    return true;
}

bool Replay::version(int64_t& out) const {
    if (!reading_) {
        log_warning("Tried to get replay version while not reading a replay");
        return false;
    }
    out = version_;
    return true;
}

bool Replay::element_count(int64_t& out) const {
    if (!reading_) {
        log_warning("Tried to get element count while not reading a replay");
        return false;
    }
    out = elements_.count();
    return true;
}

// Validates mode, index and buffer state for open_element, and logs its own warning on each
// refusal, so callers only test for null.
const StateBuffer* Replay::element_at(int64_t index) const {
    if (!reading_) {
        log_warning("Tried to get replay element while not reading a replay");
        return nullptr;
    }
    if (index < 0 || index >= elements_.count()) {
        log_warning(format("Tried to get replay element at index %1 while there are %2 elements in the replay", index,
                           elements_.count()));
        return nullptr;
    }
    const StateBuffer* b = elements_[int32_t(index)].data.get();
    // Loaded elements passed finish_received; this also refuses a buffer that is missing,
    // unfinished or flagged with an error.
    if (!b || !b->finished() || b->error()) {
        log_warning(format("Tried to get replay element at index %1 which has not been properly loaded", index));
        return nullptr;
    }
    return b;
}

bool Replay::open_element(int64_t index) {
    if (!reading_) {
        log_warning("Tried to open replay element while not reading a replay");
        return false;
    }
    // Only one element may be open at a time; close_element must come before the next open.
    if (open_index_ >= 0) {
        log_warning("Tried to open replay element while another element is already active");
        return false;
    }
    if (!element_at(index)) return false;
    open_index_ = int32_t(index);
    // begin_read rewinds the cursor, so reopening an element reads it again from its first value.
    elements_[open_index_].data->begin_read();
    return true;
}

bool Replay::element_tag(int64_t& out) const {
    if (!reading_) {
        log_warning("Tried to get replay element tag while not reading a replay");
        return false;
    }
    if (open_index_ < 0) {
        log_warning("Tried to get replay element tag while there is no element active");
        return false;
    }
    // The tag is that of the element opened last, not the next value in its data.
    out = elements_[open_index_].tag;
    return true;
}

bool Replay::copy_to_save_slot(StateRegistry& registry, int64_t slot) {
    if (!reading_) {
        log_warning("Tried to copy replay element into a save slot while not reading a replay");
        return false;
    }
    if (open_index_ < 0) {
        log_warning("Tried to copy replay element into a save slot while there is no element active");
        return false;
    }
    // The slot range is checked here, before the registry's slot table is touched.
    if (slot < 0 || slot >= kMaxSaveSlots) {
        log_warning(format("Invalid save slot index %1", slot));
        return false;
    }
    StateBuffer& target = registry.slots().create(int32_t(slot));
    // The slot's buffer receives the whole element (payload and CRC) by assignment, and its cursor
    // is rewound, so the slot reads like a freshly saved state. The element's own cursor is not
    // moved.
    target = *elements_[open_index_].data;
    target.begin_read();
    return true;
}

// Shared precondition of every read call: a replay is loaded and an element is open.
bool Replay::check_read(const char* what) const {
    if (!reading_) {
        log_warning(format("Tried to read %1 from replay element while not reading a replay", what));
        return false;
    }
    if (open_index_ < 0) {
        log_warning(format("Tried to read %1 from replay element while there is no element active", what));
        return false;
    }
    return true;
}

namespace {
// A failed read leaves the element as it was: the read position did not move, and the
// buffer's error flag, which would fail every later read, is cleared again.
bool read_failed(StateBuffer& b, const char* what) {
    // Must run after each failed read; otherwise the error flag would make every later read of the
    // element fail too.
    b.clear_error();
    log_warning(format("Failed to read %1 from replay element - tried to read past the element's size?", what));
    return false;
}
}  // namespace

bool Replay::read_uint8(int64_t& out) {
    if (!check_read("a uint8")) return false;
    StateBuffer& b = *elements_[open_index_].data;
    uint32_t v;
    // The value reaches out only on success; on failure out keeps its previous value.
    if (!b.read_u8(v)) return read_failed(b, "a uint8");
    out = v;
    return true;
}

bool Replay::read_uint16(int64_t& out) {
    if (!check_read("a uint16")) return false;
    StateBuffer& b = *elements_[open_index_].data;
    uint32_t v;
    if (!b.read_u16(v)) return read_failed(b, "a uint16");
    out = v;
    return true;
}

bool Replay::read_u32_as(const char* what, int64_t& out, bool sign_extend) {
    if (!check_read(what)) return false;
    StateBuffer& b = *elements_[open_index_].data;
    uint32_t v;
    if (!b.read_u32(v)) return read_failed(b, what);
    // Example: raw 0xFFFF0000 gives -65536 with sign extension (-1.0 in 16.16) and 4294901760
    // without.
    out = sign_extend ? int64_t(int32_t(v)) : int64_t(v);
    return true;
}

bool Replay::read_uint32(int64_t& out) { return read_u32_as("a uint32", out, false); }
bool Replay::read_fixed(int64_t& out) { return read_u32_as("a fixed point", out, true); }

bool Replay::read_string(const uint8_t*& bytes, int32_t& length) {
    if (!check_read("a string")) return false;
    StateBuffer& b = *elements_[open_index_].data;
    // The start position is remembered so that a failed read can restore it, because a failure can
    // come after the length prefix has been consumed.
    const int32_t start = b.position();
    int32_t n = 0;
    if (!b.read_short_count(n) || !b.read_bytes(bytes, n)) {
        // Put the cursor back before the length, so that the element is unchanged.
        b.begin_read();
        const uint8_t* skip;
        // Re-reads start bytes from the beginning only to move the cursor back to where this read
        // began; the pointer is not used.
        b.read_bytes(skip, start);
        return read_failed(b, "a string");
    }
    length = n;
    return true;
}

bool Replay::close_element() {
    if (!reading_) {
        log_warning("Tried to close replay element while not reading a replay");
        return false;
    }
    if (open_index_ < 0) {
        log_warning("Tried to close replay element while there is no element active");
        return false;
    }
    // The element's cursor is not reset here; open_element rewinds it when the element is opened
    // again.
    open_index_ = -1;
    return true;
}

}  // namespace me
