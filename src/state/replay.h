// Replays: a recorded game as a sequence of tagged elements (saved game states and custom
// elements the scripts fill with values), built in memory while playing and written to a file
// whole; or a file read back whole, whose elements the scripts open and read.
//
// File layout: tag, version and element count (uint32, little-endian), then per element its
// tag and data size (uint32, little-endian) and the data: a state buffer, i.e. the payload
// followed by the big-endian CRC-32 of the payload. Values inside custom elements are
// big-endian; strings are a short count length and the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/array.h"
#include "core/files.h"
#include "core/string.h"
#include "state/state_buffer.h"

namespace me {

class StateRegistry;

class Replay {
public:
    // No replay may grow beyond what read_whole_file accepts, so that every replay that was
    // saved can be loaded; nor is a larger one loaded.
    static constexpr int64_t kMaxFileSize = kMaxWholeFileSize;
    static constexpr int64_t kHeaderSize = 12;
    static constexpr int64_t kElementHeaderSize = 8;

    explicit Replay(int64_t max_file_size = kMaxFileSize) : max_file_size_(max_file_size) {}

    bool writing() const { return writing_; }
    bool reading() const { return reading_; }

    // --- writing ---------------------------------------------------------------------------
    void create(const String& file_name, uint32_t tag, uint32_t version);
    bool add_save(StateRegistry& registry, uint32_t tag);
    bool create_element(uint32_t tag);
    bool write_uint8(int64_t value);
    bool write_uint16(int64_t value);
    bool write_uint32(int64_t value);
    bool write_fixed(int64_t value);
    bool write_string(const char* bytes, int64_t length);
    bool finish_element();
    bool should_save() const { return writing_ && !reading_; }
    bool save();
    // Saves a replay that is being written and was changed since it was last saved (or never
    // saved); an element still being filled is left out.
    void save_if_unsaved();
    // The file as it would be saved: header and every finished element.
    void serialize(Array<uint8_t>& out) const;

    // --- reading ---------------------------------------------------------------------------
    bool load(const String& file_name);
    // Reads a replay from the bytes of a file; `file_name` only names it in messages. On
    // failure the replay is left idle.
    bool load_bytes(const uint8_t* data, size_t size, const String& file_name);
    bool tag(int64_t& out) const;
    bool version(int64_t& out) const;
    bool element_count(int64_t& out) const;
    bool open_element(int64_t index);
    bool element_tag(int64_t& out) const;
    bool copy_to_save_slot(StateRegistry& registry, int64_t slot);
    bool read_uint8(int64_t& out);
    bool read_uint16(int64_t& out);
    bool read_uint32(int64_t& out);
    // A 16.16 value: the 32 bits sign-extended.
    bool read_fixed(int64_t& out);
    // The string's bytes stay valid until the element is closed or the replay changes.
    bool read_string(const uint8_t*& bytes, int32_t& length);
    bool close_element();

    void clear();

private:
    struct Element {
        uint32_t tag = 0;
        std::unique_ptr<StateBuffer> data;
    };

    bool check_write(const char* what_missing_writing, const char* what_missing_element) const;
    bool fits(int64_t more_bytes, const char* what) const;
    bool check_read(const char* what) const;
    bool read_u32_as(const char* what, int64_t& out, bool sign_extend);
    const StateBuffer* element_at(int64_t index) const;

    int64_t max_file_size_;
    String file_name_;
    uint32_t tag_ = 0;
    uint32_t version_ = 0;
    bool writing_ = false;
    bool reading_ = false;
    bool unsaved_ = false;
    Array<Element> elements_;
    int64_t size_ = kHeaderSize;  // file size of the finished elements
    // Writing: the custom element being filled. Reading: the element opened for reading.
    std::unique_ptr<StateBuffer> active_;
    uint32_t active_tag_ = 0;
    int32_t open_index_ = -1;
};

extern Replay* g_replay;

// The unfinished-replay save of the shutdown.
void save_unfinished_replay();

}  // namespace me
