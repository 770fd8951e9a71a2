/*
 * Rations log lines per kind and per peer. write() calls kind_entry, then admit. admit starts a
 * new window through roll and counts lines for both the peer and the kind. Refused lines are only
 * counted, and roll writes one summary line when a window of at least kWindowMs has ended. flush
 * runs roll for every kind and, at most every quarter of kForgetMs, removes peers that have been
 * idle for longer than kForgetMs.
 */
#include "net/peer_log.h"

#include "core/format.h"
#include "platform/platform.h"

namespace me {

PeerLog* g_peer_log = nullptr;

PeerLog::PeerLog() : clock_(&time_get_time) {}

PeerLog::~PeerLog() {
    for (Kind* k : kinds_) delete k;
}

// Kinds are told apart by the address of the key pointer, not by its text. The first call for a
// key also fixes which LineKind the kind uses.
PeerLog::Kind& PeerLog::kind_entry(const char* key, LineKind line) {
    for (Kind* k : kinds_)
        if (k->key == key) return *k;
    Kind* k = new Kind();
    k->key = key;
    k->line = line;
    k->window_start = clock_();
    kinds_.append(k);
    return *k;
}

bool PeerLog::admit(Kind& k, uint64_t peer) {
    uint32_t now = clock_();
    roll(k, now);
    auto it = k.peers.find(peer);
    if (it == k.peers.end()) {
        // When kMaxPeers peers are already tracked, a new peer is refused and its line is only
        // counted in the summary.
        if (int32_t(k.peers.size()) >= kMaxPeers) return false;
        it = k.peers.emplace(peer, PeerEntry{0, now}).first;
    }
    PeerEntry& p = it->second;
    if (now - p.last > kForgetMs) p.lines = 0;
    p.last = now;
    if (p.lines >= kLinesPerPeer || k.lines_in_window >= kLinesPerWindow) return false;
    ++p.lines;
    ++k.lines_in_window;
    return true;
}

void PeerLog::roll(Kind& k, uint32_t now) {
    // Unsigned subtraction keeps elapsed correct when the millisecond clock wraps around.
    uint32_t elapsed = now - k.window_start;
    if (elapsed < kWindowMs) return;
    if (k.suppressed > 0) {
        // Appended rather than formatted: the left-out line may itself contain placeholders.
        String text = k.first_suppressed;
        text += format(" ... and %1 more like it in the last %2 ms", k.suppressed, elapsed);
        log_line(k.line, text);
        k.suppressed = 0;
        k.first_suppressed = String();
    }
    k.lines_in_window = 0;
    k.window_start = now;
}

void PeerLog::flush() {
    uint32_t now = clock_();
    for (Kind* k : kinds_) roll(*k, now);
    // kForgetMs / 4 is 15000 ms. Idle peers are removed only after more than 60000 ms without a
    // line of that kind.
    if (now - last_forget_ < kForgetMs / 4) return;
    last_forget_ = now;
    for (Kind* k : kinds_) {
        for (auto it = k->peers.begin(); it != k->peers.end();) {
            if (now - it->second.last > kForgetMs)
                it = k->peers.erase(it);
            else
                ++it;
        }
    }
}

int64_t PeerLog::pending_suppressed() const {
    int64_t n = 0;
    for (const Kind* k : kinds_) n += k->suppressed;
    return n;
}

}  // namespace me
