// One network message: its header, its payload and the value encodings inside it. The same
// object is written by the sender and filled from the socket by the receiver.
//
// Wire layout, all values big-endian:
//   0  4  type (the four characters travel last first)
//   4  2  kind in the top two bits, total length (header included) in the low 14 bits
//   6  2  id    (requests and responses)
//   8  2  code  (responses)
//   .. payload
#pragma once

#include <cstdint>

#include "core/string.h"

namespace me {

enum class MessageKind : uint8_t { oneshot = 0, request = 1, response = 2 };

enum class MessageState : uint8_t {
    none = 0,
    header = 1,        // receiving the first six bytes
    body = 2,          // receiving the rest of the announced length
    received = 3,      // complete, values can be read
    read_failed = 4,   // a read ran past the end
    error = 5,         // bad header or socket failure
    writing = 6,       // values can be appended
    sending = 7,       // finished, bytes from position to end go to the socket
    sent = 8,
    write_failed = 9,  // an append did not fit
    send_failed = 10,  // the socket refused the bytes
};

// A 32-bit message type from the first four bytes of `text`, padded with spaces; the first
// character lands in the lowest byte ("HELO" is 0x4F4C4548).
uint32_t message_type_from_string(const char* text, int32_t length);
inline uint32_t message_type_from_string(const char* text) {
    return message_type_from_string(text, int32_t(std::strlen(text)));
}
// The four characters of a type, lowest byte first; bytes outside printable ASCII show as '?'
// so that a type chosen by a peer cannot break a log line.
String message_type_text(uint32_t type);

constexpr uint32_t kTypeHELO = 0x4F4C4548u;
constexpr uint32_t kTypeSTAT = 0x54415453u;

class Message {
public:
    static constexpr int32_t kMaxLength = 1024;
    static constexpr int32_t kBufferSize = 1026;
    static constexpr int32_t kMaxCode = 4095;
    static int32_t header_size(MessageKind kind) { return kind == MessageKind::oneshot ? 6 : kind == MessageKind::request ? 8 : 10; }

    // --- writing ---
    // Starts a message to send: header with a placeholder length, position after it.
    void begin_write(MessageKind kind, uint32_t type, uint16_t id, uint16_t code, uint32_t now);
    bool write_uint8(uint32_t v);
    bool write_uint16(uint32_t v);
    bool write_uint32(uint32_t v);
    bool write_varint(uint32_t v);
    bool write_bytes(const void* data, int32_t count);
    bool write_string(const char* text, int32_t length);
    // Bytes that can still be appended; 0 when not writing.
    int32_t write_remaining() const { return state_ == MessageState::writing ? end_ - position_ : 0; }
    // Writes the final length into the header; the message becomes ready to send.
    bool finish();

    // --- sending ---
    const uint8_t* pending_data() const { return data_ + position_; }
    int32_t pending_size() const { return end_ - position_; }
    // Marks `count` more bytes as handed to the socket; true when everything went out.
    bool advance_sent(int32_t count);

    // --- receiving ---
    void begin_receive();
    // Bytes still wanted before the next parse step.
    int32_t receive_wanted() const {
        return state_ == MessageState::header || state_ == MessageState::body ? end_ - position_ : 0;
    }
    // Takes up to `count` bytes and advances through header → body → received (or error).
    // Returns the number of bytes consumed.
    int32_t receive(const uint8_t* bytes, int32_t count);
    bool complete() const { return state_ == MessageState::received; }
    // Reason of the last receive error, for the log ("" when none).
    const char* receive_error() const { return receive_error_; }

    // --- reading ---
    uint8_t read_uint8();
    uint16_t read_uint16();
    uint32_t read_uint32();
    uint32_t read_varint();
    // Reads `count` bytes into `out` (which must hold them).
    bool read_bytes(void* out, int32_t count);
    bool read_string(String& out);
    int32_t read_remaining() const {
        return state_ == MessageState::received ? end_ - position_ : 0;
    }

    // --- fields ---
    MessageState state() const { return state_; }
    void set_state(MessageState s) { state_ = s; }
    MessageKind kind() const { return kind_; }
    uint32_t type() const { return type_; }
    uint16_t id() const { return id_; }
    uint16_t code() const { return code_; }
    int32_t length() const { return length_; }
    uint32_t created() const { return created_; }
    const uint8_t* data() const { return data_; }

private:
    bool can_write(int32_t count, const char* what);
    bool can_read(int32_t count, const char* what);
    void put16(int32_t at, uint32_t v) {
        data_[at] = uint8_t(v >> 8);
        data_[at + 1] = uint8_t(v);
    }
    void put32(int32_t at, uint32_t v) {
        put16(at, v >> 16);
        put16(at + 2, v);
    }
    uint32_t get16(int32_t at) const { return uint32_t(data_[at]) << 8 | data_[at + 1]; }
    uint32_t get32(int32_t at) const { return get16(at) << 16 | get16(at + 2); }

    MessageState state_ = MessageState::none;
    MessageKind kind_ = MessageKind::oneshot;
    uint32_t created_ = 0;
    uint32_t type_ = 0;
    int32_t length_ = 0;
    uint16_t id_ = 0;
    uint16_t code_ = 0;
    int32_t position_ = 0;
    int32_t end_ = 0;
    const char* receive_error_ = "";
    uint8_t data_[kBufferSize];
};

}  // namespace me
