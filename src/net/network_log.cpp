/*
 * Keeps the simulation's per-frame log lines. Each line is written and flushed to the "all" file
 * at once, and a copy stays in pending_ whether or not the acknowledged file is open. ack_frames
 * moves the pending lines of a frame range to the acknowledged file in their original order.
 * discard_frames drops a range unwritten, and discard_all drops everything.
 */
#include "net/network_log.h"

#include "core/files.h"

namespace me {

NetworkLog* g_network_log = nullptr;

namespace {
void write_entry(std::FILE* f, uint32_t frame, const String& text) {
    std::fprintf(f, "%u : %s\n", frame, text.c_str());
    std::fflush(f);
}
}  // namespace

NetworkLog::~NetworkLog() {
    if (all_) std::fclose(all_);
    if (acked_) std::fclose(acked_);
}

void NetworkLog::open(int32_t mode) {
    // Each file is opened only when its bit is set and it is not open yet, so calling open again
    // does not reopen or truncate a file that is already open.
    if ((mode & 1) && !all_) all_ = open_regular_file(save_path("network_log_all.txt"), StdFile::mode_write);
    if ((mode & 2) && !acked_) acked_ = open_regular_file(save_path("network_log_acked.txt"), StdFile::mode_write);
}

void NetworkLog::log(uint32_t frame, const String& text) {
    if (all_) write_entry(all_, frame, text);
    // The copy is kept even when no file is open, so pending_ grows until the frame is
    // acknowledged or discarded.
    pending_.append(Entry{frame, text});
}

void NetworkLog::remove_range(uint32_t first, uint32_t last, std::FILE* write_to) {
    int32_t kept = 0;
    for (int32_t i = 0; i < pending_.count(); ++i) {
        Entry& e = pending_[i];
        if (e.frame >= first && e.frame <= last) {
            if (write_to) write_entry(write_to, e.frame, e.text);
        } else {
            if (kept != i) pending_[kept] = std::move(e);
            ++kept;
        }
    }
    pending_.resize(kept, false);
}

void NetworkLog::ack_frames(uint32_t first, uint32_t last) { remove_range(first, last, acked_); }
void NetworkLog::discard_frames(uint32_t first, uint32_t last) { remove_range(first, last, nullptr); }

}  // namespace me
