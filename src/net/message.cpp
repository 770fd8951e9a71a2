/*
 * Encodes and decodes wire messages: a four-byte type, a 16-bit word with the kind in its top two
 * bits and the total length in its low 14, then a 16-bit id for requests and responses, and a
 * 16-bit code for responses only. Writing runs begin_write, the write calls, finish, then
 * advance_sent as the socket takes bytes. Receiving runs begin_receive, then receive with whatever
 * bytes have arrived, then the read calls. position_ and end_ serve both directions: end_ is the
 * capacity while writing, the length to send after finish, and the message length while reading.
 * An overflow moves the message to a failed state, after which further writes return false and
 * reads return zero, so callers can check once at the end.
 */
#include "net/message.h"

#include <cstring>

#include "core/format.h"
#include "core/log.h"

namespace me {

// Packs up to four characters with the first in the lowest byte, pads short text with spaces and
// ignores anything past the fourth; "AB" gives the bytes 'A', 'B', ' ', ' '.
uint32_t message_type_from_string(const char* text, int32_t length) {
    uint32_t type = 0;
    for (int32_t i = 0; i < 4; ++i) {
        // Bytes are packed unsigned: a character above 0x7F only fills its own byte.
        uint32_t c = i < length ? uint8_t(text[i]) : uint8_t(' ');
        type |= c << (8 * i);
    }
    return type;
}

// Reverses message_type_from_string for log lines; bytes outside printable ASCII show as '?', so
// the text is always four characters.
String message_type_text(uint32_t type) {
    char text[4];
    for (int i = 0; i < 4; ++i) {
        uint8_t c = uint8_t(type >> (8 * i));
        text[i] = c >= 0x20 && c < 0x7F ? char(c) : '?';
    }
    return String(text, 4);
}

// The header fields are written up front so that position_ starts after them: 6 bytes for a
// one-shot, 8 for a request and 10 for a response, since a response carries both an id and a code.
void Message::begin_write(MessageKind kind, uint32_t type, uint16_t id, uint16_t code, uint32_t now) {
    state_ = MessageState::writing;
    created_ = now;
    kind_ = kind;
    type_ = type;
    id_ = id;
    code_ = code;
    length_ = 0;
    end_ = kMaxLength;
    put32(0, type);
    put16(4, uint32_t(kind) << 14);  // the length is filled in by finish()
    position_ = 6;
    if (kind != MessageKind::oneshot) {
        put16(6, id);
        position_ = 8;
    }
    if (kind == MessageKind::response) {
        put16(8, code);
        position_ = 10;
    }
}

// Failure is sticky: once the state leaves writing, every later write returns false here without
// logging again.
bool Message::can_write(int32_t count, const char* what) {
    if (state_ != MessageState::writing) return false;
    if (count <= end_ - position_) return true;
    state_ = MessageState::write_failed;
    if (what)
        log_warning(format("Buffer overflow while writing %1 to message of kind %2 and type %3", what, int32_t(kind_),
                           message_type_text(type_)));
    else
        log_warning(format("Buffer overflow while writing %1 bytes of data to message of kind %2 and type %3", count,
                           int32_t(kind_), message_type_text(type_)));
    return false;
}

bool Message::write_uint8(uint32_t v) {
    if (!can_write(1, "uint8")) return false;
    data_[position_++] = uint8_t(v);
    return true;
}

bool Message::write_uint16(uint32_t v) {
    if (!can_write(2, "uint16")) return false;
    put16(position_, v);
    position_ += 2;
    return true;
}

bool Message::write_uint32(uint32_t v) {
    if (!can_write(4, "uint32")) return false;
    put32(position_, v);
    position_ += 4;
    return true;
}

// Example: 300 is 0x12C, so the first byte is 0x2C | 0x80 = 0xAC; then 300 >> 7 = 2 is written as
// the last byte 0x02.
bool Message::write_varint(uint32_t v) {
    // Seven bits per byte, lowest group first; the top bit marks that more bytes follow.
    while (v >= 0x80) {
        if (!write_uint8((v & 0x7F) | 0x80)) return false;
        v >>= 7;
    }
    return write_uint8(v);
}

bool Message::write_bytes(const void* bytes, int32_t count) {
    if (count < 0 || !can_write(count, nullptr)) return false;
    if (count) std::memcpy(data_ + position_, bytes, size_t(count));
    position_ += count;
    return true;
}

// The length goes first as a varint and no terminator follows the bytes.
bool Message::write_string(const char* text, int32_t length) {
    return write_varint(uint32_t(length)) && write_bytes(text, length);
}

// The header is rewritten with the final length. From here position_ counts the bytes already sent
// and end_ is the whole message, so advance_sent can tell when all of it is out.
bool Message::finish() {
    if (state_ != MessageState::writing) return false;
    length_ = position_;
    put32(0, type_);
    put16(4, uint32_t(kind_) << 14 | uint32_t(length_));
    position_ = 0;
    end_ = length_;
    state_ = MessageState::sending;
    return true;
}

// Takes the number of bytes the socket accepted and returns true once the whole message has gone
// out.
bool Message::advance_sent(int32_t count) {
    position_ += count;
    if (position_ < end_) return false;
    state_ = MessageState::sent;
    return true;
}

// end_ starts at 6 so that the first phase collects only the part of the header that holds the
// type, kind and length.
void Message::begin_receive() {
    state_ = MessageState::header;
    position_ = 0;
    end_ = 6;
    length_ = 0;
    type_ = 0;
    id_ = 0;
    code_ = 0;
    kind_ = MessageKind::oneshot;
    receive_error_ = "";
}

// Takes only the bytes the current message still needs and returns that count, leaving the rest
// for the next message. Example: a one-shot of length 10 in a 16-byte chunk takes 6 bytes, then 4,
// and returns 10. The second loop condition lets a message with no bytes beyond its header finish
// even when count is used up.
int32_t Message::receive(const uint8_t* bytes, int32_t count) {
    int32_t taken = 0;
    while (taken < count || (state_ == MessageState::body && position_ == end_)) {
        int32_t want = receive_wanted();
        if (want > 0) {
            int32_t n = count - taken < want ? count - taken : want;
            std::memcpy(data_ + position_, bytes + taken, size_t(n));
            position_ += n;
            taken += n;
            // Some bytes are still missing. The state is kept, so a later call resumes where this
            // one stopped.
            if (position_ < end_) break;
        }
        if (state_ == MessageState::header) {
            type_ = get32(0);
            uint32_t word = get16(4);
            uint32_t kind = word >> 14;
            length_ = int32_t(word & 0x3FFF);
            // The two kind bits can hold 3, which is not a valid kind.
            if (kind > 2) {
                state_ = MessageState::error;
                receive_error_ = "invalid message kind";
                break;
            }
            kind_ = MessageKind(kind);
            if (length_ > kMaxLength) {
                state_ = MessageState::error;
                receive_error_ = "message longer than 1024 bytes";
                break;
            }
            // This check keeps the later reads of the id and code within the bytes actually
            // received.
            if (length_ < header_size(kind_)) {
                state_ = MessageState::error;
                receive_error_ = "message shorter than its header";
                break;
            }
            end_ = length_;
            state_ = MessageState::body;
        } else if (state_ == MessageState::body) {
            // The header bytes are already in data_; position_ is moved past them so that reads
            // start at the payload.
            position_ = 6;
            if (kind_ != MessageKind::oneshot) {
                id_ = uint16_t(get16(6));
                position_ = 8;
            }
            if (kind_ == MessageKind::response) {
                code_ = uint16_t(get16(8));
                position_ = 10;
            }
            state_ = MessageState::received;
            break;
        } else {
            break;
        }
    }
    return taken;
}

bool Message::can_read(int32_t count, const char* what) {
    if (state_ != MessageState::received) return false;
    if (count <= end_ - position_) return true;
    state_ = MessageState::read_failed;
    if (what)
        log_warning(format("Buffer overflow while reading %1 from message of kind %2 and type %3", what,
                           int32_t(kind_), message_type_text(type_)));
    return false;
}

uint8_t Message::read_uint8() {
    if (!can_read(1, "uint8")) return 0;
    return data_[position_++];
}

uint16_t Message::read_uint16() {
    if (!can_read(2, "uint16")) return 0;
    uint16_t v = uint16_t(get16(position_));
    position_ += 2;
    return v;
}

uint32_t Message::read_uint32() {
    if (!can_read(4, "uint32")) return 0;
    uint32_t v = get32(position_);
    position_ += 4;
    return v;
}

// Example: the bytes 0xAC 0x02 give 0x2C | (2 << 7) = 300. The loop allows shifts 0, 7, 14, 21 and
// 28, which is five bytes.
uint32_t Message::read_varint() {
    uint32_t value = 0;
    // A 32-bit value needs at most five bytes; bits beyond 32 in the fifth are dropped and a
    // sixth byte makes the message unreadable.
    for (int shift = 0; shift < 35; shift += 7) {
        // The state is checked after read_uint8 as well, because its failure value 0 would
        // otherwise look like a final byte.
        if (state_ != MessageState::received) return 0;
        uint8_t b = read_uint8();
        if (state_ != MessageState::received) return 0;
        value |= uint32_t(b & 0x7F) << shift;
        if (!(b & 0x80)) return value;
    }
    state_ = MessageState::read_failed;
    log_warning(format("Malformed varint longer than five bytes in message of kind %1 and type %2", int32_t(kind_),
                       message_type_text(type_)));
    return 0;
}

bool Message::read_bytes(void* out, int32_t count) {
    if (state_ != MessageState::received) return false;
    if (count < 0 || count > end_ - position_) {
        state_ = MessageState::read_failed;
        log_warning(format("Buffer overflow while reading %1 bytes of data from message of kind %2 and type %3", count,
                           int32_t(kind_), message_type_text(type_)));
        return false;
    }
    if (count) std::memcpy(out, data_ + position_, size_t(count));
    position_ += count;
    return true;
}

bool Message::read_string(String& out) {
    uint32_t length = read_varint();
    if (state_ != MessageState::received) return false;
    // The comparison is unsigned, so a huge decoded length is still caught and cannot turn
    // negative.
    if (length > uint32_t(end_ - position_)) {
        state_ = MessageState::read_failed;
        log_warning(format("Buffer overflow while reading %1 bytes of string from message of kind %2 and type %3",
                           uint64_t(length), int32_t(kind_), message_type_text(type_)));
        return false;
    }
    out = String(reinterpret_cast<const char*>(data_ + position_), int32_t(length));
    position_ += int32_t(length);
    return true;
}

}  // namespace me
