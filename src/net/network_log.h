// The network logs: per-frame text lines of the simulation, written at once to
// "network_log_all.txt" and, once the frame is acknowledged by every node, to
// "network_log_acked.txt", so that two nodes' acknowledged logs can be compared line by line.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/array.h"
#include "core/string.h"

namespace me {

class NetworkLog {
public:
    ~NetworkLog();
    // Opens the files selected by the bits of network::log (bit 0 all, bit 1 acknowledged).
    void open(int32_t mode);
    void log(uint32_t frame, const String& text);
    void ack_frames(uint32_t first, uint32_t last);
    void discard_frames(uint32_t first, uint32_t last);
    void discard_all() { pending_.clear(); }
    int32_t pending_count() const { return pending_.count(); }

private:
    struct Entry {
        uint32_t frame = 0;
        String text;
    };
    void remove_range(uint32_t first, uint32_t last, std::FILE* write_to);

    std::FILE* all_ = nullptr;
    std::FILE* acked_ = nullptr;
    Array<Entry> pending_;
};

extern NetworkLog* g_network_log;

}  // namespace me
