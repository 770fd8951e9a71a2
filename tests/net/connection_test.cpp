// Sockets, the event registry and the connection manager over loopback, within one process:
// two managers play host and client, raw sockets play misbehaving peers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "net/connection_manager.h"
#include "net/peer_log.h"
#include "platform/platform.h"
#include "support/test_vm.h"

namespace me {
namespace {

// Connection managers report through the engine's peer log, which start-up creates.
class EngineEnvironment : public testing::Environment {
public:
    // Runs once before any test in this binary, so the peer log that the connection managers print
    // through exists before the first manager is built.
    void SetUp() override { ensure_test_vm(); }
};
// Registering at namespace scope adds the environment during static initialisation, before main
// runs the tests; gtest takes ownership of the object and deletes it at exit.
testing::Environment* const g_engine_environment = testing::AddGlobalTestEnvironment(new EngineEnvironment);

// Returns everything the call printed to stdout. gtest allows only one stdout capture at a time,
// so this must not run while ConnectionPair::run or connect_client is capturing.
std::string captured_log(const std::function<void()>& fn) {
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Records events and answers handle_connect with `connect_result`.
struct Recorder : NetworkEventHandler {
    // The value the host's handle_connect hands back: 0 accepts the node, and any other code is
    // sent to the client as a rejection. RejectionsReachTheClientAsFailure shows 7 arriving as 7
    // and 5000 arriving as 1.
    int32_t connect_result = 0;
    std::vector<std::string> events;
    // Optional hooks that run after the event has been recorded, so a hook already sees its own
    // entry in `events`; tests use them to act from inside the manager's callbacks.
    std::function<void(int32_t)> on_connect, on_message, on_disconnect;
    int32_t handle_connect(int32_t node) override {
        events.push_back("connect " + std::to_string(node));
        if (on_connect) on_connect(node);
        return connect_result;
    }
    void handle_connect_failure() override { events.push_back("failure"); }
    void handle_disconnect(int32_t node) override {
        events.push_back("disconnect " + std::to_string(node));
        if (on_disconnect) on_disconnect(node);
    }
    void handle_message(int32_t node) override {
        events.push_back("message " + std::to_string(node));
        if (on_message) on_message(node);
    }
    // Exact string match, so "connect 2" does not match "connect 20".
    bool has(const std::string& e) const { return std::find(events.begin(), events.end(), e) != events.end(); }
};

// Runs frames of every manager until `done` holds or two seconds pass.
bool pump(std::initializer_list<ConnectionManager*> managers, const std::function<bool()>& done, uint32_t ms = 2000) {
    // The elapsed time is an unsigned difference, so it stays correct if time_get_time wraps.
    // `done` is checked before each round, so a condition that already holds costs no update at
    // all.
    uint32_t start = time_get_time();
    while (!done()) {
        if (time_get_time() - start > ms) return false;
        // Updates every manager in the order given, then sleeps 1 ms, so one round is at least a
        // millisecond and a 2000 ms timeout allows at most about 2000 rounds.
        for (ConnectionManager* m : managers) m->update();
        sleep_milliseconds(1);
    }
    return true;
}

// A plain blocking client socket connected to the loopback port.
int raw_connect(int32_t port) {
    // This socket blocks, so connect returns once the kernel finishes the handshake, which can be
    // before the host manager has accepted it in an update.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // EXPECT rather than ASSERT because gtest's fatal assertions need a function that returns
    // void; on failure the unconnected descriptor is still returned.
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return fd;
}

// True once the peer closed the raw socket (reads everything pending).
bool raw_closed(int fd) {
    char buf[4096];
    pollfd p{fd, POLLIN, 0};
    // Drains whatever is readable with a zero poll timeout, so pending data such as a HELO
    // response does not hide the close behind it.
    while (poll(&p, 1, 0) > 0) {
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        // recv returning 0 is an orderly close by the peer; any error other than EAGAIN, for
        // example a reset, also counts as closed.
        if (n == 0 || (n < 0 && errno != EAGAIN)) return true;
        if (n < 0) return false;
    }
    return false;
}

std::vector<uint8_t> wire(Message& m) {
    // finish must run before the pending bytes are read, so the copy holds the complete wire form
    // of the message.
    m.finish();
    return std::vector<uint8_t>(m.pending_data(), m.pending_data() + m.pending_size());
}

// The default internal protocol 1 is the one the host accepts; MisbehavingPeersAreDropped passes 2
// to get the mismatch error.
std::vector<uint8_t> helo_request(int32_t node, uint32_t internal = 1) {
    Message m;
    m.begin_write(MessageKind::request, kTypeHELO, 1, 0, 0);
    m.write_uint32(uint32_t(node));
    m.write_uint16(internal);
    m.write_uint16(3);
    return wire(m);
}

void raw_send(int fd, const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
}

struct ConnectionPair : testing::Test {
    ConnectionManager host, client;
    Recorder host_events, client_events;
    // The host is node 1 and listens on port 0, so the system picks a free port and listen_port()
    // reports it. The start-up output is captured and thrown away, so `log` holds only what
    // connect_client and run print.
    void SetUp() override {
        host.set_event_handler(&host_events);
        client.set_event_handler(&client_events);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(host.start_host(1, 0));
        testing::internal::GetCapturedStdout();
    }
    // The default game version 7 is the value HandshakeConnectsBothSides looks for in the host's
    // HELO log line.
    bool connect_client(int32_t node, int32_t version = 7) {
        testing::internal::CaptureStdout();
        bool ok = client.start_client(node, "127.0.0.1", host.listen_port(), version);
        log += testing::internal::GetCapturedStdout();
        return ok;
    }
    // Pumps only host and client and appends their output to `log`; tests with extra managers or
    // raw peers call pump directly or capture by hand.
    bool run(const std::function<bool()>& done, uint32_t ms = 2000) {
        testing::internal::CaptureStdout();
        bool ok = pump({&host, &client}, done, ms);
        log += testing::internal::GetCapturedStdout();
        return ok;
    }
    std::string log;
};

// --- sockets and events ---------------------------------------------------------------------------

TEST(NetSockets, ConnectAndListenFailures) {
    struct Case {
        const char* host;
        const char* message;
    };
    // Two malformed dotted addresses are rejected before any lookup; the .invalid name is reserved
    // and never resolves, so the resolver error is certain.
    const Case cases[] = {
        {"300.1.1.1", "300.1.1.1 is not a valid IPv4 address"},
        {"1.2.3", "1.2.3 is not a valid IPv4 address"},
        {"no-such-host.invalid", "Unable to resolve host name no-such-host.invalid"},
    };
    for (const Case& c : cases) {
        std::string log = captured_log([&] { EXPECT_EQ(connect_socket(c.host, 22335, 0), nullptr); });
        EXPECT_TRUE(contains(log, c.message)) << log;
    }

    ConnectionManager a, b;
    captured_log([&] { ASSERT_TRUE(a.start_host(1, 0)); });
    // b asks for the port that a already holds, so binding fails, both bind errors are logged, and
    // b stays in mode_none.
    std::string log = captured_log([&] { EXPECT_FALSE(b.start_host(2, a.listen_port())); });
    EXPECT_TRUE(contains(log, "error: Unable to bind listen socket 0.0.0.0:" + std::to_string(a.listen_port())));
    EXPECT_TRUE(contains(log, "error: Failed to bind listent socket to port " + std::to_string(a.listen_port())));
    EXPECT_EQ(b.mode(), ConnectionManager::mode_none);

    // Nobody listens on a port that was just closed: the client start fails at once.
    int32_t closed_port = a.listen_port();
    captured_log([&] { a.shutdown(); });
    log = captured_log([&] { EXPECT_FALSE(b.start_client(2, "127.0.0.1", closed_port, 1)); });
    EXPECT_TRUE(contains(log, "warning: Connect to host at 127.0.0.1:" + std::to_string(closed_port) + " failed"))
        << log;
    EXPECT_EQ(b.mode(), ConnectionManager::mode_none);
}

TEST(NetSockets, ReadWriteResultsAndClose) {
    int fds[2];
    // A connected AF_UNIX pair needs no network. Only `a` is made non-blocking, so its reads can
    // report would_block while `b` writes normally.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    Socket a(fds[0]), b(fds[1]);
    ASSERT_TRUE(a.set_non_blocking(true));
    char buf[8];
    int32_t n = -1;
    EXPECT_EQ(a.read(buf, 8, n), IoResult::would_block);
    EXPECT_EQ(b.write("abc", 3, n), IoResult::done);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(a.read(buf, 8, n), IoResult::done);
    EXPECT_EQ(n, 3);
    b.close();
    // After the peer closes, a read sees end of stream, and the wrapper reports that as failed
    // rather than as zero bytes done.
    EXPECT_EQ(a.read(buf, 8, n), IoResult::failed);  // closed by the peer
    std::string log = captured_log([&] { EXPECT_EQ(a.write("x", 1, n), IoResult::failed); });
    // A Socket built from a bare descriptor has no address to name, hence "<unknown address>" in
    // the log.
    EXPECT_TRUE(contains(log, "Write operation on socket <unknown address> failed")) << log;
}

TEST(NetSockets, RegistryDispatchesEveryReadySocketOnce) {
    int p1[2], p2[2], p3[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, p1), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, p2), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, p3), 0);
    Socket s1(p1[0]), s2(p2[0]), s3(p3[0]), w1(p1[1]), w2(p2[1]), w3(p3[1]);
    struct Ctx {
        EventRegistry* registry;
        std::vector<std::pair<int, uint32_t>> calls;
        int64_t remove_on_call = 0;
    } ctx;
    EventRegistry registry;
    ctx.registry = &registry;
    // Records each call, may remove another registration, and reads one byte when readable, so the
    // same socket is not ready again in the next wait.
    auto cb = [](void* c, Socket* s, uint32_t events) {
        auto* ctx = static_cast<Ctx*>(c);
        ctx->calls.push_back({s->fd(), events});
        if (ctx->remove_on_call) ctx->registry->remove(ctx->remove_on_call);
        char buf[16];
        int32_t n;
        if (events & kEventRead) s->read(buf, 16, n);
    };
    registry.add(&s1, kEventRead, cb, &ctx);
    int64_t id2 = registry.add(&s2, kEventRead, cb, &ctx);
    int64_t id3 = registry.add(&s3, kEventRead, cb, &ctx);
    // Nothing has been written yet, so a zero-timeout wait must not call back at all.
    registry.wait(0);
    EXPECT_TRUE(ctx.calls.empty());

    int32_t n;
    w1.write("a", 1, n);
    w2.write("b", 1, n);
    w3.write("c", 1, n);
    // The first callback removes the third registration: it is not called within this wait.
    ctx.remove_on_call = id3;
    registry.wait(0);
    // Calls come in registration order, s1 then s2. s3 had data waiting too, but its registration
    // was removed inside s1's callback before its turn.
    ASSERT_EQ(ctx.calls.size(), 2u);
    EXPECT_EQ(ctx.calls[0], std::make_pair(s1.fd(), uint32_t(kEventRead)));
    EXPECT_EQ(ctx.calls[1], std::make_pair(s2.fd(), uint32_t(kEventRead)));

    // Write interest reports writable sockets.
    ctx.calls.clear();
    ctx.remove_on_call = 0;
    // s2's byte was consumed by the earlier read, so after this change only write readiness is
    // left to report for it, and s1 is also drained.
    EXPECT_TRUE(registry.change(id2, kEventRead | kEventWrite));
    registry.wait(0);
    ASSERT_EQ(ctx.calls.size(), 1u);
    EXPECT_EQ(ctx.calls[0], std::make_pair(s2.fd(), uint32_t(kEventWrite)));

    // id3 was already removed inside the callback, so removing it again fails and logs a warning.
    std::string log = captured_log([&] { EXPECT_FALSE(registry.remove(id3)); });
    EXPECT_TRUE(contains(log, "warning: Tried to unregister unknown network event"));
}

// --- handshake ------------------------------------------------------------------------------------

TEST_F(ConnectionPair, HandshakeConnectsBothSides) {
    // Both sides count as connected only after the HELO request and response have crossed, hence
    // the run until each handler has seen the other node.
    ASSERT_TRUE(connect_client(2, 7));
    ASSERT_TRUE(run([&] { return host_events.has("connect 2") && client_events.has("connect 1"); })) << log;
    EXPECT_TRUE(contains(log, "Got initial HELO request from node 2, internal protocol 1, game protocol 7"));
    EXPECT_TRUE(contains(log, "Got initial HELO response from node 1"));
    ASSERT_NE(host.find(2), nullptr);
    EXPECT_EQ(host.find(2)->game_protocol_version, 7);
    EXPECT_EQ(host.find(2)->direction, ConnectionDirection::incoming);
    ASSERT_NE(client.find(1), nullptr);
    EXPECT_EQ(client.find(1)->direction, ConnectionDirection::outgoing);

    // A client that goes away is reported to the host once.
    testing::internal::CaptureStdout();
    // The client's own shutdown output is thrown away; only the host's reaction, seen through
    // later pumps, goes into `log`.
    client.shutdown();
    testing::internal::GetCapturedStdout();
    // connections() must become empty, and the disconnect is counted exactly once, not once per
    // failed read. The client stopped on its own, so it reports no failure.
    ASSERT_TRUE(run([&] { return host.connections().empty(); })) << log;
    EXPECT_EQ(std::count(host_events.events.begin(), host_events.events.end(), "disconnect 2"), 1);
    EXPECT_TRUE(contains(log, "Error on socket or socket closed, node id = 2"));
    EXPECT_FALSE(client_events.has("failure"));
}

TEST_F(ConnectionPair, RejectionsReachTheClientAsFailure) {
    struct Case {
        int32_t client_node;
        int32_t host_result;
        const char* host_log;
        int32_t code;
    };
    // Case one reuses the host's own node id 1 and gets code 3. Case two has the handler refuse
    // with 7, which arrives unchanged. Case three returns 5000, which the host logs as invalid and
    // replaces with 1.
    const Case cases[] = {
        {1, 0, "Connected node reports it has the same node id as this node (1), disconnecting it", 3},
        {2, 7, "Got initial HELO request from node 2", 7},
        {2, 5000, "handle_connect returned 5000 for node 2, which is not a valid response code", 1},
    };
    for (const Case& c : cases) {
        // State is reset on each pass, and the client is shut down at the end of the loop, so each
        // case starts a fresh connection.
        log.clear();
        host_events.events.clear();
        client_events.events.clear();
        host_events.connect_result = c.host_result;
        ASSERT_TRUE(connect_client(c.client_node));
        ASSERT_TRUE(run([&] { return client_events.has("failure") && host.connections().empty(); })) << log;
        EXPECT_TRUE(contains(log, c.host_log)) << log;
        EXPECT_TRUE(contains(log, "Host node returned error response " + std::to_string(c.code) +
                                      " to the initial HELO request, disconnecting"))
            << log;
        // A rejected node never counts as connected on either side.
        EXPECT_FALSE(host_events.has("disconnect " + std::to_string(c.client_node)));
        EXPECT_FALSE(client_events.has("connect 1"));
        // After the refusal the client drops the connection but keeps running in mode_socket, so
        // it is shut down by hand before the next case.
        ASSERT_TRUE(run([&] { return client.mode() == ConnectionManager::mode_socket && client.connections().empty(); }));
        testing::internal::CaptureStdout();
        client.shutdown();
        testing::internal::GetCapturedStdout();
    }
}

TEST_F(ConnectionPair, SecondNodeWithTheSameIdIsRejected) {
    ASSERT_TRUE(connect_client(2));
    ASSERT_TRUE(run([&] { return host_events.has("connect 2"); })) << log;
    // A third manager claims node 2 while the first node 2 is still connected. It needs its own
    // pump call, because run only drives host and client.
    ConnectionManager twin;
    Recorder twin_events;
    twin.set_event_handler(&twin_events);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(twin.start_client(2, "127.0.0.1", host.listen_port(), 1));
    bool done = pump({&host, &client, &twin}, [&] { return twin_events.has("failure"); });
    log += testing::internal::GetCapturedStdout();
    ASSERT_TRUE(done) << log;
    EXPECT_TRUE(contains(log, "Connected node reports it has the same node id as another connected node (2)"));
    EXPECT_NE(host.find(2), nullptr);  // the first one stays
}

TEST_F(ConnectionPair, MisbehavingPeersAreDropped) {
    Message oneshot;
    oneshot.begin_write(MessageKind::oneshot, message_type_from_string("ABCD"), 0, 0, 0);
    Message wrong_response;
    wrong_response.begin_write(MessageKind::response, kTypeHELO, 1, 0, 0);
    wrong_response.write_uint32(9);
    struct Case {
        std::vector<uint8_t> bytes;
        const char* message;
    };
    // Two well-formed messages of the wrong kind, two broken headers, and two HELOs with bad
    // contents. In the TATS bytes the two length bytes 0x04 0x01 read as 1025 under the 14-bit
    // length that FeedFollowsTheDrainAndKeepsItsPlace decodes, one more than the limit. The log
    // numbers kinds as one-shot 0, request 1, response 2.
    const Case cases[] = {
        {wire(oneshot), "First message received on a new connection must be request or response of type HELO, got "
                        "kind = 0, type = ABCD instead"},
        {wire(wrong_response), "got kind = 2, type = HELO instead"},
        {{'T', 'A', 'T', 'S', 0x04, 0x01}, "Malformed message header (message longer than 1024 bytes)"},
        {{'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P'}, "Malformed message header"},
        {helo_request(5, 2), "Internal protocol version mismatch on connection from node 5, expected 1, got 2"},
        {helo_request(-1), "Connected node reports it has the same node id as this node (-1)"},
    };
    for (const Case& c : cases) {
        log.clear();
        int fd = raw_connect(host.listen_port());
        raw_send(fd, c.bytes);
        // The host closes the raw socket once it has read the bad bytes; the test then waits for
        // the connection to leave the host's list before the next case.
        ASSERT_TRUE(run([&] { return raw_closed(fd); })) << c.message;
        EXPECT_TRUE(contains(log, c.message)) << log;
        close(fd);
        run([&] { return host.connections().empty(); });
    }
    // None of these peers completed the handshake, so the handler never hears of them: no connect
    // and no disconnect.
    EXPECT_TRUE(host_events.events.empty());
}

TEST_F(ConnectionPair, PeerLeavingInTheMiddleOfAMessage) {
    int fd = raw_connect(host.listen_port());
    std::vector<uint8_t> helo = helo_request(5);
    // The first 10 bytes are the six-byte header and part of the payload, so the message cannot be
    // complete.
    raw_send(fd, std::vector<uint8_t>(helo.begin(), helo.begin() + 10));
    // The host waits for the rest of the message...
    run([] { return false; }, 50);
    ASSERT_EQ(host.connections().count(), 1);
    // Until a whole HELO has been read, the connection holds node id -1.
    EXPECT_EQ(host.connections()[0]->node_id, -1);
    // ...until the peer leaves.
    close(fd);
    ASSERT_TRUE(run([&] { return host.connections().empty(); })) << log;
    EXPECT_TRUE(contains(log, "Error on socket or socket closed, node id = -1")) << log;
    EXPECT_TRUE(host_events.events.empty());
}

// --- messages -------------------------------------------------------------------------------------

TEST_F(ConnectionPair, RequestResponseAndOneShotRoundTrip) {
    ASSERT_TRUE(connect_client(2));
    ASSERT_TRUE(run([&] { return host_events.has("connect 2") && client_events.has("connect 1"); })) << log;

    std::vector<std::string> seen;
    // Runs inside the host's handle_message. incoming_message is valid only there, and
    // create_response needs that incoming request.
    host_events.on_message = [&](int32_t node) {
        Message* m = host.incoming_message(node);
        ASSERT_NE(m, nullptr);
        seen.push_back("host kind " + std::to_string(int(m->kind())) + " id " + std::to_string(m->id()) + " value " +
                       std::to_string(m->read_uint32()));
        // Only the request gets an answer with code 42 and value 0xABCD, which the client prints
        // as 43981. The response carries the request's id 2.
        if (m->kind() == MessageKind::request) {
            Message* r = host.create_response(node, 42);
            ASSERT_NE(r, nullptr);
            r->write_uint16(0xABCD);
            EXPECT_TRUE(host.send(node));
        }
    };
    client_events.on_message = [&](int32_t node) {
        Message* m = client.incoming_message(node);
        ASSERT_NE(m, nullptr);
        seen.push_back("client kind " + std::to_string(int(m->kind())) + " id " + std::to_string(m->id()) + " code " +
                       std::to_string(m->code()) + " value " + std::to_string(m->read_uint16()));
    };
    // The handshake used request id 1, so the first script request is 2.
    Message* req = client.create_request(1, message_type_from_string("PING"));
    ASSERT_NE(req, nullptr);
    EXPECT_EQ(req->id(), 2);
    req->write_uint32(1234);
    // The request is still unsent, so a second message on the same node cannot be started and
    // create_oneshot returns nullptr.
    EXPECT_EQ(client.create_oneshot(1, 1), nullptr);  // one message under construction at a time
    EXPECT_TRUE(client.send(1));
    Message* one = client.create_oneshot(1, message_type_from_string("NOTE"));
    ASSERT_NE(one, nullptr);
    one->write_uint32(99);
    EXPECT_TRUE(client.send(1));
    // Both messages go over one connection in sending order, so the host sees the request, then
    // the one-shot, and only then can the response get back to the client.
    ASSERT_TRUE(run([&] { return seen.size() == 3; })) << log;
    EXPECT_EQ(seen[0], "host kind 1 id 2 value 1234");
    EXPECT_EQ(seen[1], "host kind 0 id 0 value 99");
    EXPECT_EQ(seen[2], "client kind 2 id 2 code 42 value 43981");
    // Outside the message callback there is no incoming message to read.
    EXPECT_EQ(host.incoming_message(2), nullptr);
    // A response needs an incoming request.
    EXPECT_EQ(host.create_response(2, 0), nullptr);
}

TEST_F(ConnectionPair, ReceiverTakesOneShotsOfItsType) {
    std::vector<uint32_t> received;
    // A receiver that returns true takes the one-shot itself, so it never reaches handle_message;
    // the handler's single "message 2" comes from the request of the same type.
    host.set_message_receiver(kTypeSTAT, [&](int32_t node, Message& m) {
        EXPECT_EQ(node, 2);
        received.push_back(m.read_uint32());
        return true;
    });
    ASSERT_TRUE(connect_client(2));
    ASSERT_TRUE(run([&] { return client_events.has("connect 1"); })) << log;
    client.create_oneshot(1, kTypeSTAT)->write_uint32(5);
    client.send(1);
    client.create_request(1, kTypeSTAT)->write_uint32(6);  // requests still go to the scripts
    client.send(1);
    ASSERT_TRUE(run([&] { return received.size() == 1 && host_events.has("message 2"); })) << log;
    EXPECT_EQ(received[0], 5u);
    EXPECT_EQ(std::count(host_events.events.begin(), host_events.events.end(), "message 2"), 1);
}

TEST_F(ConnectionPair, MessagesSentWhileAcceptingFollowTheHeloResponse) {
    // The one-shot is sent from inside handle_connect. The client must get it after the HELO
    // response, or it would reject it as an invalid first message.
    host_events.on_connect = [&](int32_t node) {
        Message* m = host.create_oneshot(node, message_type_from_string("WELC"));
        ASSERT_NE(m, nullptr);
        m->write_uint8(1);
        EXPECT_TRUE(host.send(node));
    };
    ASSERT_TRUE(connect_client(2));
    ASSERT_TRUE(run([&] { return client_events.has("message 1"); })) << log;
    EXPECT_EQ(client_events.events[0], "connect 1");
    EXPECT_FALSE(contains(log, "First message received"));
}

TEST_F(ConnectionPair, LatencySimulationDelaysMessages) {
    ASSERT_TRUE(connect_client(2));
    ASSERT_TRUE(run([&] { return client_events.has("connect 1"); })) << log;
    // With minimum equal to maximum, every frame's delay is exactly 100 ms. The host's arrival
    // time is compared with the moment send was called.
    client.set_latency_simulation(100, 100);
    uint32_t arrived = 0, sent = 0;
    host_events.on_message = [&](int32_t) { arrived = time_get_time(); };
    client.create_oneshot(1, 1);
    sent = time_get_time();
    EXPECT_TRUE(client.send(1));
    ASSERT_TRUE(run([&] { return arrived != 0; })) << log;
    EXPECT_GE(arrived - sent, 100u);
    EXPECT_EQ(client.current_latency(), 100);

    // A range draws each frame's latency from [minimum, maximum].
    client.set_latency_simulation(10, 20);
    // update draws a new latency each frame, so twenty draws must all stay within [10, 20].
    for (int i = 0; i < 20; ++i) {
        client.update();
        EXPECT_GE(client.current_latency(), 10);
        EXPECT_LE(client.current_latency(), 20);
    }
    // Setting 0, 0 turns the simulation off; the next update reports zero latency.
    client.set_latency_simulation(0, 0);
    client.update();
    EXPECT_EQ(client.current_latency(), 0);
}

// Raw sockets that completed the handshake as nodes first, first + 1, ...
std::vector<int> raw_nodes(ConnectionPair& pair, int32_t first, int32_t count) {
    // All HELOs are sent before the host pumps once, so the host accepts several waiting peers
    // together. The caller owns the returned descriptors and must close them.
    std::vector<int> fds;
    for (int32_t i = 0; i < count; ++i) {
        int fd = raw_connect(pair.host.listen_port());
        raw_send(fd, helo_request(first + i));
        fds.push_back(fd);
    }
    EXPECT_TRUE(pair.run([&] {
        for (int32_t i = 0; i < count; ++i)
            if (!pair.host_events.has("connect " + std::to_string(first + i))) return false;
        return true;
    })) << pair.log;
    return fds;
}

// With a payload of 1018 bytes, each copy is 1024 bytes on the wire: the six-byte header plus the
// payload. A payload of 0 gives six-byte messages.
std::vector<uint8_t> repeated_oneshot(int32_t payload, int32_t count) {
    Message m;
    m.begin_write(MessageKind::oneshot, 1, 0, 0, 0);
    std::string bytes(size_t(payload), 'f');
    m.write_bytes(bytes.data(), payload);
    std::vector<uint8_t> one = wire(m), out;
    for (int32_t i = 0; i < count; ++i) out.insert(out.end(), one.begin(), one.end());
    return out;
}

TEST_F(ConnectionPair, FloodingPeersShareOneFrameBudget) {
    // Node 3 floods with full 1 KiB messages, nodes 4 to 6 with empty ones: whatever they send,
    // a frame takes at most the budget, and each of them gets about the same number of turns.
    const int32_t kPeers = 4, kEach = 8000;
    std::vector<int> fds = raw_nodes(*this, 3, kPeers);
    std::vector<std::vector<uint8_t>> floods;
    for (int32_t i = 0; i < kPeers; ++i) floods.push_back(repeated_oneshot(i == 0 ? 1018 : 0, kEach));
    std::vector<int32_t> messages(kPeers, 0), in_frame(kPeers, 0);
    int32_t bytes_in_frame = 0;
    host_events.on_message = [&](int32_t node) {
        ++messages[size_t(node - 3)];
        ++in_frame[size_t(node - 3)];
        bytes_in_frame += host.incoming_message(node)->length();
    };
    std::vector<std::thread> writers;
    for (int32_t i = 0; i < kPeers; ++i)
        writers.emplace_back([&, i] {
            const std::vector<uint8_t>& bytes = floods[size_t(i)];
            send(fds[size_t(i)], bytes.data(), bytes.size(), MSG_NOSIGNAL);
        });
    testing::internal::CaptureStdout();
    // The 50 ms wait puts data on every socket before the first update, so all four peers compete
    // from the first frame.
    sleep_milliseconds(50);  // every socket has data waiting
    std::vector<int32_t> first_frames(kPeers, 0);
    for (int frame = 0; frame < 20; ++frame) {
        std::fill(in_frame.begin(), in_frame.end(), 0);
        bytes_in_frame = 0;
        host.update();
        int32_t total = 0;
        for (int32_t i = 0; i < kPeers; ++i) {
            total += in_frame[size_t(i)];
            first_frames[size_t(i)] += in_frame[size_t(i)];
        }
        // Each frame is checked against the message budget, and against the byte budget plus at
        // most one inbox per peer.
        EXPECT_LE(total, ConnectionManager::kReadBudgetMessages) << "frame " << frame;
        EXPECT_LE(bytes_in_frame, ConnectionManager::kReadBudgetBytes + kPeers * ConnectionManager::kInboxSize)
            << "frame " << frame;
        sleep_milliseconds(2);
    }
    int32_t sum = 0;
    for (int32_t n : first_frames) sum += n;
    // Fairness check: each node needs at least half of an equal share over the twenty frames. With
    // 400 messages and 4 peers, each needs 50, because 50 × 4 × 2 = 400.
    for (int32_t i = 0; i < kPeers; ++i)
        EXPECT_GE(first_frames[size_t(i)] * kPeers * 2, sum) << "node " << 3 + i << " got " << first_frames[size_t(i)]
                                                             << " of " << sum << " messages";
    // Nothing is lost: the rest arrives in later frames.
    uint32_t start = time_get_time();
    // Keeps updating for up to 20 s until every node has delivered all 8000. Only then are the
    // writers joined, since their sends finish only as the host reads.
    while (std::count(messages.begin(), messages.end(), kEach) < kPeers && time_get_time() - start < 20000) {
        host.update();
        sleep_milliseconds(1);
    }
    testing::internal::GetCapturedStdout();
    for (std::thread& w : writers) w.join();
    EXPECT_EQ(messages, std::vector<int32_t>(kPeers, kEach));
    for (int fd : fds) close(fd);
}

TEST_F(ConnectionPair, PeerThatDoesNotReadIsDropped) {
    int fd = raw_connect(host.listen_port());
    raw_send(fd, helo_request(3));
    ASSERT_TRUE(run([&] { return host_events.has("connect 3"); })) << log;
    std::string payload(1018, 's');
    testing::internal::CaptureStdout();
    int32_t sent = 0;
    // find(3) is checked before each new message, so nothing is sent to a dropped node. The loop
    // stops once the host gives up on the peer, or after 100000 messages.
    while (host.find(3) && sent < 100000) {
        Message* m = host.create_oneshot(3, 1);
        m->write_bytes(payload.data(), 1018);
        host.send(3);
        ++sent;
    }
    // The final update processes what the sends left pending and removes the node from the host's
    // list.
    host.update();
    log += testing::internal::GetCapturedStdout();
    EXPECT_EQ(host.find(3), nullptr);
    EXPECT_TRUE(contains(log, "Socket blocked while writing a message of kind 0"));
    EXPECT_TRUE(contains(log, "messages wait on connection to node id 3 and the peer does not take them, disconnecting"));
    EXPECT_TRUE(host_events.has("disconnect 3"));
    close(fd);
}

// Fills the node's socket with 1 KiB messages until sending blocks and messages queue up.
void block_sending(ConnectionManager& host, int32_t node) {
    std::string payload(1018, 'b');
    // Stops once messages start to wait in the node's queue, meaning the socket took no more, or
    // the node is gone, or after 100000 tries.
    for (int i = 0; i < 100000 && host.find(node) && host.find(node)->queue.empty(); ++i) {
        host.create_oneshot(node, 1)->write_bytes(payload.data(), 1018);
        host.send(node);
    }
}

TEST_F(ConnectionPair, QueuedMessagesCostTheirSizeAndAllQueuesShareABudget) {
    const int32_t kPeers = 9;
    std::vector<int> fds = raw_nodes(*this, 3, kPeers);
    // Small socket buffers, so that what the peers do not read waits in the queues.
    for (int32_t node = 3; node < 3 + kPeers; ++node) {
        // Small kernel buffers on both ends: the host's send side and the raw peer's receive side.
        // Little fits in the kernel, so unread data waits in the host's queues.
        int small = 4096;
        setsockopt(host.find(node)->socket->fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        setsockopt(fds[size_t(node - 3)], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    testing::internal::CaptureStdout();
    block_sending(host, 3);
    ASSERT_NE(host.find(3), nullptr);
    // Small messages behind a blocked socket take about their own size, not a whole buffer.
    int64_t before = host.queued_bytes();
    for (int i = 0; i < 1000; ++i) {
        host.create_oneshot(3, 1)->write_uint32(uint32_t(i));
        EXPECT_TRUE(host.send(3));
    }
    // Each message is 10 bytes on the wire, the six-byte header plus the four-byte value. So 1000
    // of them must add between 10000 bytes and 10000 plus 64 per message.
    EXPECT_LE(host.queued_bytes() - before, 1000 * (10 + 64));
    EXPECT_GE(host.queued_bytes() - before, 1000 * 10);

    // Peers that read nothing: together they reach the budget before any of them reaches its
    // own limit, and the one furthest behind is dropped.
    std::string payload(1018, 'q');
    int64_t most = 0;
    bool dropped = false;
    // Each round sends 1 KiB to every node still present and tracks the peak of queued_bytes,
    // until some node disappears or 20000 rounds pass.
    for (int round = 0; round < 20000 && !dropped; ++round) {
        for (int32_t node = 3; node < 3 + kPeers; ++node) {
            if (!host.find(node)) {
                dropped = true;
                continue;
            }
            host.create_oneshot(node, 1)->write_bytes(payload.data(), 1018);
            host.send(node);
            most = std::max(most, host.queued_bytes());
        }
    }
    host.update();
    log += testing::internal::GetCapturedStdout();
    EXPECT_TRUE(dropped);
    EXPECT_LE(most, ConnectionManager::kMaxQueuedBytesTotal);
    const std::string warning = "Messages waiting on all connections exceed 67108864 bytes; dropping the connection to "
                                "node id ";
    size_t at = log.find(warning);
    ASSERT_NE(at, std::string::npos) << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
    // stoi reads the digits right after the warning and stops at the first non-digit, giving the
    // node the host chose to drop.
    int32_t gone = std::stoi(log.substr(at + warning.size()));
    // The shared budget, not a single connection's own limit, caused the drop.
    EXPECT_FALSE(contains(log, "and the peer does not take them"));
    // Exactly the named node is gone; the other eight stay connected.
    for (int32_t node = 3; node < 3 + kPeers; ++node) EXPECT_EQ(host.find(node) == nullptr, node == gone) << node;
    for (int fd : fds) close(fd);
}

TEST_F(ConnectionPair, PeerThatTakesNothingForLongIsDropped) {
    // Node 3 reads nothing; node 4 reads now and then. Both start with a full socket.
    std::vector<int> fds = raw_nodes(*this, 3, 2);
    // With a 500 ms stall limit, a 1500 ms loop leaves time for a peer to stall and be detected.
    host.set_stall_timeout(500);
    testing::internal::CaptureStdout();
    block_sending(host, 3);
    block_sending(host, 4);
    std::string payload(1018, 'p');
    uint32_t start = time_get_time();
    while (time_get_time() - start < 1500) {
        for (int32_t node : {3, 4})
            for (int i = 0; i < 4 && host.find(node); ++i) {
                host.create_oneshot(node, 1)->write_bytes(payload.data(), 1018);
                host.send(node);
            }
        char buf[65536];
        // Only node 4's socket is read, up to four 64 KiB reads every 10 ms, so its queue makes
        // progress while node 3's never moves.
        for (int i = 0; i < 4; ++i) recv(fds[1], buf, sizeof buf, MSG_DONTWAIT);
        host.update();
        sleep_milliseconds(10);
    }
    log += testing::internal::GetCapturedStdout();
    EXPECT_EQ(host.find(3), nullptr);
    EXPECT_TRUE(contains(log, "The peer took nothing for 500 ms while ")) << log.substr(0, 3000);
    EXPECT_TRUE(contains(log, "waited on connection to node id 3, disconnecting"));
    EXPECT_NE(host.find(4), nullptr);
    EXPECT_FALSE(contains(log, "node id 4, disconnecting"));
    for (int fd : fds) close(fd);
}

TEST_F(ConnectionPair, FeedFollowsTheDrainAndKeepsItsPlace) {
    std::vector<int> fds = raw_nodes(*this, 3, 1);
    // 20 MB in 20000 chunks, then one more message: the chunks are made as the socket takes
    // them, so the queue stays short, and the message sent afterwards arrives after all of them.
    const uint32_t kChunks = 20000;
    uint32_t next = 0;
    // Each chunk starts with its index and is filled to write_remaining, so every chunk is a full
    // message. The callback returns false after chunk 19999 to end the feed.
    ASSERT_TRUE(host.send_feed(3, kTypeSTAT, [&](Message& m) {
        if (next == kChunks) return false;
        m.write_uint32(next++);
        std::string fill(size_t(m.write_remaining()), char('a' + next % 26));
        m.write_bytes(fill.data(), int32_t(fill.size()));
        return true;
    }));
    host.create_oneshot(3, message_type_from_string("LAST"))->write_uint32(kChunks);
    ASSERT_TRUE(host.send(3));

    std::vector<uint8_t> stream;
    std::vector<uint32_t> order;
    int64_t most_queued = 0;
    uint32_t start = time_get_time();
    testing::internal::CaptureStdout();
    // Decodes the raw stream by hand. Bytes 4 and 5 hold a big-endian length whose low 14 bits
    // count the whole message, header included. The top two bits of byte 4 give the kind, and kind
    // 0 marks one-shots.
    while (order.size() < kChunks + 1 && time_get_time() - start < 30000) {
        host.update();
        most_queued = std::max(most_queued, host.queued_bytes());
        uint8_t buf[65536];
        ssize_t n = recv(fds[0], buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) stream.insert(stream.end(), buf, buf + n);
        size_t at = 0;
        // A message is used only when all of its bytes are buffered; any partial tail stays in
        // `stream` for the next recv.
        while (stream.size() - at >= 6) {
            size_t length = (size_t(stream[at + 4]) << 8 | stream[at + 5]) & 0x3FFF;
            if (stream.size() - at < length) break;
            const uint8_t* p = &stream[at + 6];
            // Only one-shots are recorded; the HELO response, which comes first, is skipped. The
            // first four payload bytes are read as a big-endian index, and LAST carries kChunks,
            // so the order must be 0 to 20000.
            if (stream[at + 4] >> 6 == 0)  // one-shots; the HELO response came first
                order.push_back(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
            at += length;
        }
        stream.erase(stream.begin(), stream.begin() + ptrdiff_t(at));
    }
    log += testing::internal::GetCapturedStdout();
    ASSERT_EQ(order.size(), size_t(kChunks + 1)) << log;
    for (uint32_t i = 0; i <= kChunks; ++i) ASSERT_EQ(order[i], i);
    // A peak below 64 KiB shows that chunks are built as the socket drains rather than queued up
    // front; at the end nothing is left waiting.
    EXPECT_LT(most_queued, 64 * 1024);
    EXPECT_EQ(host.queued_bytes(), 0);
    close(fds[0]);
}

TEST_F(ConnectionPair, EveryWaitingConnectionIsTakenWithinAFewFrames) {
    // 300 nodes connect at once; one frame used to take one of them.
    std::vector<int> fds;
    for (int32_t i = 0; i < 300; ++i) {
        fds.push_back(raw_connect(host.listen_port()));
        raw_send(fds.back(), helo_request(100 + i));
    }
    // The short sleep lets all 300 HELOs reach the host's listen queue before the first update.
    sleep_milliseconds(20);
    int frames = 0;
    testing::internal::CaptureStdout();
    while (host_events.events.size() < 300 && frames < 10) {
        host.update();
        ++frames;
    }
    log += testing::internal::GetCapturedStdout();
    EXPECT_EQ(host_events.events.size(), 300u);
    // The test passes only if each frame accepts and greets many waiting connections, so all 300
    // connect within four frames.
    EXPECT_LE(frames, 4);
    for (int fd : fds) close(fd);
}

TEST_F(ConnectionPair, SilentConnectionsMakeRoomForOnesThatSpeak) {
    // More connections than may wait for their HELO, all silent; then an honest node.
    std::vector<int> silent;
    for (int32_t i = 0; i < ConnectionManager::kMaxPendingConnections + 20; ++i) {
        silent.push_back(raw_connect(host.listen_port()));
        // A 5 ms pump after every 200 connects lets the host accept as it goes instead of meeting
        // the whole batch at once.
        if (i % 200 == 199) run([] { return false; }, 5);
    }
    run([] { return false; }, 20);
    int fd = raw_connect(host.listen_port());
    raw_send(fd, helo_request(3));
    ASSERT_TRUE(run([&] { return host_events.has("connect 3"); }, 2000)) << log.substr(0, 2000);
    EXPECT_TRUE(contains(log, "Too many connections wait for their HELO request; dropping the one from 127.0.0.1:"));
    int32_t waiting = 0;
    // established() separates nodes that finished the HELO from connections still waiting for one;
    // only the latter count against the pending limit.
    for (Connection* c : host.connections()) waiting += c->established() ? 0 : 1;
    EXPECT_LE(waiting, ConnectionManager::kMaxPendingConnections);
    // The silent ones that went were the oldest.
    EXPECT_TRUE(raw_closed(silent[0]));
    EXPECT_FALSE(raw_closed(silent.back()));
    for (int s : silent) close(s);
    close(fd);
}

TEST_F(ConnectionPair, ScriptsMayShutDownFromInsideCallbacks) {
    ASSERT_TRUE(connect_client(2));
    ASSERT_TRUE(run([&] { return host_events.has("connect 2"); })) << log;
    // The host stops while a message callback is running; more bytes from the same read wait
    // behind it.
    host_events.on_message = [&](int32_t) { host.shutdown(); };
    // The client hears of it and stops from inside its disconnect callback.
    client_events.on_disconnect = [&](int32_t) { client.shutdown(); };
    for (int i = 0; i < 3; ++i) {
        client.create_oneshot(1, 1);
        client.send(1);
    }
    ASSERT_TRUE(run([&] { return host.mode() == ConnectionManager::mode_none; })) << log;
    // Exactly one message event: the two later one-shots were never handed over.
    EXPECT_EQ(std::count(host_events.events.begin(), host_events.events.end(), "message 2"), 1);
    ASSERT_TRUE(run([&] { return client.mode() == ConnectionManager::mode_none; })) << log;
    EXPECT_TRUE(client_events.has("disconnect 1"));
}

TEST(ConnectionManagerState, SendingWhileNotRunningFails) {
    // A manager that was never started refuses to send and logs why; shutdown in mode 0 only logs,
    // and node id -1 is refused as a host id.
    ConnectionManager m;
    std::string log = captured_log([&] { EXPECT_FALSE(m.send(1)); });
    EXPECT_TRUE(contains(log, "error: Tried to send a message while the connection manager is not running"));
    log = captured_log([&] { m.shutdown(); });
    EXPECT_TRUE(contains(log, "Tried to shutdown ConnectionManager by disconnection() while in mode 0"));
    log = captured_log([&] { EXPECT_FALSE(m.start_host(-1, 0)); });
    EXPECT_TRUE(contains(log, "Node id -1"));
}

}  // namespace
}  // namespace me
