// The ration on log lines caused by peers: per peer and kind, per kind over all peers, the
// summaries, and that every line is either written or counted in a summary.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/format.h"
#include "net/peer_log.h"

namespace me {
namespace {

uint32_t g_now = 1;
uint32_t fake_clock() { return g_now; }

std::vector<std::string> lines_of(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

struct PeerLogTest : testing::Test {
    PeerLog log;
    void SetUp() override {
        g_now = 1;
        log.set_clock(&fake_clock);
    }
    // Runs `fn` and returns the lines it wrote.
    template <typename F>
    std::vector<std::string> capture(F&& fn) {
        testing::internal::CaptureStdout();
        fn();
        return lines_of(testing::internal::GetCapturedStdout());
    }
};

const char* const kChunk = "Received chunk %1 from node %2";

TEST_F(PeerLogTest, OnePeerGetsAFewLinesThenOneSummaryPerWindow) {
    int32_t made = 0;
    auto lines = capture([&] {
        for (int i = 0; i < 10000; ++i)
            log.write(LineKind::warning, 7, kChunk, [&] {
                ++made;
                return format(kChunk, i, 7);
            });
    });
    ASSERT_EQ(lines.size(), size_t(PeerLog::kLinesPerPeer));
    EXPECT_EQ(lines[0], "warning: Received chunk 0 from node 7");
    // Left-out lines cost no formatting, except the first, which the summary shows.
    EXPECT_EQ(made, PeerLog::kLinesPerPeer + 1);
    EXPECT_EQ(log.pending_suppressed(), 10000 - PeerLog::kLinesPerPeer);

    g_now += 999;
    EXPECT_TRUE(capture([&] { log.flush(); }).empty());
    g_now += 1;
    lines = capture([&] { log.flush(); });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "warning: Received chunk 5 from node 7 ... and 9995 more like it in the last 1000 ms");
    EXPECT_EQ(log.pending_suppressed(), 0);

    // The peer keeps going: its allowance is used up, so only summaries follow.
    lines = capture([&] {
        for (int i = 0; i < 100; ++i) log.warning(7, kChunk, i, 7);
        g_now += 1000;
        log.flush();
    });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("and 100 more like it"), std::string::npos) << lines[0];

    // Quiet for long enough, it starts again with a fresh allowance.
    g_now += PeerLog::kForgetMs + 1;
    capture([&] { log.flush(); });
    lines = capture([&] { log.warning(7, kChunk, "again", 7); });
    EXPECT_EQ(lines, std::vector<std::string>{"warning: Received chunk again from node 7"});
}

TEST_F(PeerLogTest, ManyPeersShareTheRateOfAKindAndKindsAreSeparate) {
    const char* const kOther = "Other kind %1";
    auto lines = capture([&] {
        for (uint64_t peer = 0; peer < 5000; ++peer) {
            log.warning(peer, kChunk, 0, int64_t(peer));
            log.message(peer, kOther, "other");
        }
    });
    EXPECT_EQ(lines.size(), size_t(2 * PeerLog::kLinesPerWindow));
    g_now += PeerLog::kWindowMs;
    lines = capture([&] { log.flush(); });
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("and " + std::to_string(5000 - PeerLog::kLinesPerWindow) + " more"), std::string::npos);
    EXPECT_EQ(lines[1].rfind("Other kind other ... and ", 0), 0u) << lines[1];  // a plain message stays plain
}

TEST_F(PeerLogTest, PlaceholdersInALeftOutLineAreKept) {
    auto lines = capture([&] {
        for (int i = 0; i < PeerLog::kLinesPerPeer + 1; ++i)
            log.write(LineKind::warning, 1, kChunk, [] { return String("type %1%2 from peer"); });
        g_now += PeerLog::kWindowMs;
        log.flush();
    });
    ASSERT_EQ(lines.size(), size_t(PeerLog::kLinesPerPeer + 1));
    EXPECT_EQ(lines.back(), "warning: type %1%2 from peer ... and 1 more like it in the last 1000 ms");
}

TEST_F(PeerLogTest, EveryLineIsWrittenOrCountedAndTheRateIsBounded) {
    // Random streams of peers, kinds and clock steps: in every window each kind writes at most
    // its rate plus one summary, and written lines plus the counts in summaries add up to
    // every line asked for.
    const char* const kinds[3] = {"kind a %1", "kind b %1", "kind c %1"};
    std::mt19937 rng(11);
    for (int round = 0; round < 20; ++round) {
        PeerLog fresh;
        fresh.set_clock(&fake_clock);
        int64_t asked = 0, written = 0, summarised = 0;
        uint32_t window_start = g_now;
        int32_t in_window = 0;
        int32_t peers = 1 + int32_t(rng() % 50);
        testing::internal::CaptureStdout();
        auto take = [&] {
            for (const std::string& l : lines_of(testing::internal::GetCapturedStdout())) {
                size_t more = l.find(" ... and ");
                if (more != std::string::npos)
                    summarised += std::stoll(l.substr(more + 9));
                else
                    ++written;
                ++in_window;
            }
            testing::internal::CaptureStdout();
        };
        for (int i = 0; i < 3000; ++i) {
            if (rng() % 20 == 0) g_now += rng() % 400;
            if (g_now - window_start >= PeerLog::kWindowMs) {
                take();
                // Each kind's own windows may straddle this one: two of them at most.
                EXPECT_LE(in_window, 2 * 3 * (PeerLog::kLinesPerWindow + 1));
                in_window = 0;
                window_start = g_now;
            }
            fresh.warning(rng() % uint64_t(peers), kinds[rng() % 3], "line");
            ++asked;
            if (rng() % 10 == 0) fresh.flush();
        }
        g_now += PeerLog::kWindowMs;
        fresh.flush();
        take();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(written + summarised, asked) << "round " << round;
        EXPECT_EQ(fresh.pending_suppressed(), 0);
    }
}

}  // namespace
}  // namespace me
