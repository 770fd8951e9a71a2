// Log lines caused by what other nodes send (bad chunks, malformed headers, connects and
// drops). A peer must not be able to fill the disk or stall the frame through the log, so
// these lines are rationed: for each peer and kind of line the first few are written; after
// that, and beyond a rate per kind shared by all peers, lines are only counted, and once a
// second one line says how many were left out and shows the first of them.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "core/array.h"
#include "core/format.h"
#include "core/log.h"
#include "core/string.h"

namespace me {

// Who caused a line: a node id for established connections, a connection serial otherwise.
inline uint64_t node_peer(int32_t node) { return uint64_t(uint32_t(node)); }
inline uint64_t connection_peer(uint64_t serial) { return uint64_t(1) << 32 | serial; }

class PeerLog {
public:
    // Lines of one kind from one peer that are written before summarising starts.
    static constexpr int32_t kLinesPerPeer = 5;
    // Lines of one kind written per window, whatever the number of peers.
    static constexpr int32_t kLinesPerWindow = 20;
    static constexpr uint32_t kWindowMs = 1000;
    // A peer that caused no line of a kind for this long starts again with a fresh allowance.
    static constexpr uint32_t kForgetMs = 60000;
    // Peers remembered per kind; beyond it, new peers share the kind's rate only.
    static constexpr int32_t kMaxPeers = 1024;

    // Writes the line made by `text()` unless the ration is used up. `kind` names the kind
    // of line (its template); `text` is only called when the line is written or is the first
    // one of a summary, so rationed lines cost no formatting.
    template <typename MakeText>
    void write(LineKind line, uint64_t peer, const char* kind, MakeText&& text) {
        Kind& k = kind_entry(kind, line);
        if (admit(k, peer)) {
            log_line(line, text());
        } else if (k.suppressed++ == 0) {
            k.first_suppressed = text();
        }
    }
    // The same with the template as the kind: the line is format(text, args...).
    template <typename... Args>
    void warning(uint64_t peer, const char* text, const Args&... args) {
        write(LineKind::warning, peer, text, [&] { return format(text, args...); });
    }
    template <typename... Args>
    void message(uint64_t peer, const char* text, const Args&... args) {
        write(LineKind::message, peer, text, [&] { return format(text, args...); });
    }

    // Writes the summaries of windows that have ended; called every frame.
    void flush();

    // Lines left out since the last summary, over all kinds.
    int64_t pending_suppressed() const;
    // The millisecond clock the windows are measured with (tests step their own).
    void set_clock(uint32_t (*clock)()) { clock_ = clock; }

private:
    struct PeerEntry {
        int32_t lines = 0;
        uint32_t last = 0;
    };
    struct Kind {
        const char* key = nullptr;
        LineKind line = LineKind::message;
        uint32_t window_start = 0;
        int32_t lines_in_window = 0;
        int64_t suppressed = 0;
        String first_suppressed;
        std::unordered_map<uint64_t, PeerEntry> peers;
    };

    Kind& kind_entry(const char* key, LineKind line);
    bool admit(Kind& k, uint64_t peer);
    void roll(Kind& k, uint32_t now);

    Array<Kind*> kinds_;
    uint32_t (*clock_)();
    uint32_t last_forget_ = 0;

public:
    PeerLog();
    ~PeerLog();
    PeerLog(const PeerLog&) = delete;
    PeerLog& operator=(const PeerLog&) = delete;
};

// The one peer log, created at start-up with the connection manager.
extern PeerLog* g_peer_log;
inline PeerLog& peer_log() { return *g_peer_log; }

}  // namespace me
