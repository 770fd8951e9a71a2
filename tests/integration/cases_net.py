"""Networking: two engine processes on 127.0.0.1 (a free port each run), raw sockets as
misbehaving peers, and the Network table's message functions."""
import shutil
import socket
import time

from harness import copy_demo, app, case, check, without_video_lines
from netutil import client_main, finish, free_port, host_main, wait_for_log


def run_pair(host, client, timeout=60, stop_host=False, env=None):
    """Starts the host, waits until it listens, runs the client to its end. The host ends by
    itself, or is stopped once the client is done (`stop_host`)."""
    hp = host.start(env)
    try:
        wait_for_log(host, "listening at")
        cr = finish(client.start(env), client, timeout)
        if stop_host:
            time.sleep(0.3)
            hp.terminate()
        hr = finish(hp, host, timeout)
    finally:
        if hp.poll() is None:
            hp.kill()
            hp.communicate()
    return hr, cr


BOOT = "system::maximum_fps = 200\n"


@case
def net_handshake_and_round_trips(t):
    port = free_port()
    host = t.game(boot=BOOT, main=host_main(port, """
        function handle_connect(node) {
            ::System.message("host: connect ", node, " version ", ::Network.get_connection_version(node),
                             " mode ", ::Network.get_connection_mode(node));
            return 0;
        }
        function handle_message(node) {
            local N = ::Network;
            local kind = N.get_read_kind(node), type = N.get_read_type(node);
            ::System.message("host: kind ", kind, " type ", type == N.type_from_string("PING") ? "PING" : type,
                             " id ", N.get_read_id(node), " remaining ", N.get_read_remaining(node));
            if (kind == 1) {
                local a = N.read_uint8(node), b = N.read_uint16(node), c = N.read_int32(node);
                local d = N.read_varint(node), e = N.read_varint(node), s = N.read_string(node);
                ::System.message("host: values ", a, " ", b, " ", c, " ", d, " ", e, " [", s, "]");
                ::System.message("host: past the end ", N.read_uint8(node));
                ::System.message("host: code 4096 ", N.create_response_message(node, 4096));
                N.create_response_message(node, 42);
                N.write_int32(node, c);
                N.write_string(node, s + "!");
                ::System.message("host: response sent ", N.send_message(node));
            } else if (kind == 0) {
                ::System.message("host: one-shot ", N.read_string(node));
                ::System.request_quit();
            }
        }
        function handle_disconnect(node) { ::System.message("host: disconnect ", node); }
        """))
    client = t.game(boot=BOOT, main=client_main(port, 2, """
        function handle_connect(node) {
            local N = ::Network;
            ::System.message("client: connect ", node, " version ", N.get_connection_version(node),
                             " mode ", N.get_connection_mode(node), " unknown ", N.get_connection_mode(99),
                             " ", N.get_connection_version(99));
            ::System.message("client: create ", N.create_request_message(node, N.type_from_string("PING")));
            ::System.message("client: create again ", N.create_oneshot_message(node, 1));
            ::System.message("client: remaining ", N.get_write_remaining(node));
            N.write_uint8(node, 255);
            N.write_uint16(node, 65535);
            N.write_int32(node, -123456);
            N.write_varint(node, 300);
            N.write_varint(node, 0xFFFFFFFF);
            N.write_string(node, "hello");
            ::System.message("client: byte 300 ", N.write_uint8(node, 300), " short -1 ", N.write_uint16(node, -1));
            ::System.message("client: sent ", N.send_message(node));
        }
        function handle_message(node) {
            local N = ::Network;
            ::System.message("client: kind ", N.get_read_kind(node), " code ", N.get_read_code(node),
                             " id ", N.get_read_id(node), " values ", N.read_int32(node), " [", N.read_string(node), "]");
            N.create_oneshot_message(node, N.type_from_string("DONE"));
            ::System.message("client: one-shot room ", N.get_write_remaining(node));
            N.write_string(node, "bye");
            N.send_message(node);
            ::System.request_quit();
        }
        function handle_connect_failure() { ::System.message("client: failure"); }
        """))
    hr, cr = run_pair(host, client)
    hr.expect_rc(0)
    cr.expect_rc(0)
    h, c = hr.log, cr.log
    for text in ["host: connect 2 version 5 mode 2",
                 "host: kind 1 type PING id 2 remaining 20",
                 "host: values 255 65535 -123456 300 4294967295 [hello]",
                 "warning: Buffer overflow while reading uint8 from message of kind 1 and type PING",
                 "host: past the end 0",
                 "Script tried to create response message on connection to node 2 with code 4096, code out of range",
                 "host: code 4096 false",
                 "host: response sent true",
                 "host: kind 0 type 1162760004 id 0 remaining 4",
                 "host: one-shot bye"]:
        check(text in h, f"host log lacks '{text}'\n{h}")
    for text in ["connect: true",
                 "Got initial HELO response from node 1",
                 "client: connect 1 version 5 mode 1 unknown 0 -1",
                 "client: create true",
                 "Script tried to create oneshot message on connection to node 1 but there is already another message "
                 "being written to that node",
                 "client: create again false",
                 "client: remaining 1016",
                 "warning: Script tried to write value 300 on connection to node 1 as byte, value out of range",
                 "warning: Script tried to write value -1 on connection to node 1 as short, value out of range",
                 "client: byte 300 false short -1 false",
                 "client: sent true",
                 "client: kind 2 code 42 id 2 values -123456 [hello!]",
                 "client: one-shot room 1018"]:
        check(text in c, f"client log lacks '{text}'\n{c}")
    check("client: failure" not in c, c)


@case
def net_rejected_connections(t):
    cases = [
        # client node, host's handle_connect result (None: no such slot), host log, response code
        (1, "0", "Connected node reports it has the same node id as this node (1), disconnecting it", 3),
        (2, "7", "Got initial HELO request from node 2, internal protocol 1, game protocol 5", 7),
        (2, None, "warning: Failed to call script function handle_connect, rejecting connection from node 2", 1),
    ]
    for node, result, host_text, code in cases:
        port = free_port()
        ask = "" if result is None else f"""
            function handle_connect(node) {{ ::System.message("host: asked about ", node); return {result}; }}"""
        host = t.game(boot=BOOT, main=host_main(port, ask + """
            function handle_disconnect(node) { ::System.message("host: disconnect ", node); }
            """))
        client = t.game(boot=BOOT, main=client_main(port, node, """
            function handle_connect(node) { ::System.message("client: connect ", node); }
            function handle_connect_failure() {
                ::System.message("client: failure");
                ::System.request_quit();
            }
            """))
        hr, cr = run_pair(host, client, stop_host=True)
        cr.expect_rc(0)
        h, c = hr.log, cr.log
        check(host_text in h, h)
        check(f"Host node returned error response {code} to the initial HELO request, disconnecting" in c, c)
        check("client: failure" in c and "client: connect" not in c, c)
        check("host: disconnect" not in h, h)
        check(("host: asked about 2" in h) == (code == 7), h)


@case
def net_garbage_and_silent_peers_are_dropped(t):
    # A raw socket that sends garbage is dropped at once; one that sends nothing is dropped
    # after the 20 s handshake time-out.
    port = free_port()
    host = t.game(boot=BOOT, main=host_main(port, """
        started = 0;
        function handle_connect(node) { ::System.message("host: connect ", node); return 0; }
        function update(dt) {
            if (started == 0) started = ::System.get_system_milliseconds();
            if (::System.get_system_milliseconds() - started > 24000) ::System.request_quit();
        }
        """))
    proc = host.start()
    try:
        wait_for_log(host, "listening at")
        garbage = socket.create_connection(("127.0.0.1", port), timeout=30)
        silent = socket.create_connection(("127.0.0.1", port), timeout=30)
        start = time.time()
        garbage.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
        try:
            check(garbage.recv(100) == b"", "the host answered garbage")
        except ConnectionResetError:
            pass
        garbage_time = time.time() - start
        try:
            check(silent.recv(100) == b"", "the host sent something to a silent peer")
        except ConnectionResetError:
            pass
        silent_time = time.time() - start
        hr = finish(proc, host, 60)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.communicate()
    hr.expect_rc(0)
    log = hr.log
    check(garbage_time < 3, f"garbage peer dropped after {garbage_time:.1f}s")
    check(19.5 <= silent_time <= 23.5, f"silent peer dropped after {silent_time:.1f}s")
    check("Malformed message header" in log, log)
    check("warning: Incoming connection not established within 20000 ms, dropping" in log, log)
    check(log.count("Disconnecting connection to node -1") == 2, log)
    check("host: connect" not in log, log)


@case
def net_latency_simulation(t):
    port = free_port()
    host = t.game(boot=BOOT, main=host_main(port, """
        function handle_connect(node) { return 0; }
        function handle_message(node) {
            local delay = ::System.get_system_milliseconds() - ::Network.read_int32(node);
            ::System.message("host: ", ::Network.read_string(node), " delay ", delay);
            if (::Network.read_string(node) == "last") ::System.request_quit();
        }
        """))
    client = t.game(boot=BOOT, main=client_main(port, 2, """
        peer = -1;
        sent = 0;
        function handle_connect(node) {
            peer = node;
            ::Network.set_latency_simulation(150, 150);
        }
        function update(dt) {
            if (peer < 0 || sent == 3) return;
            sent++;
            ::Network.create_oneshot_message(peer, 1);
            ::Network.write_int32(peer, ::System.get_system_milliseconds());
            ::Network.write_string(peer, "message " + sent);
            ::Network.write_string(peer, sent == 3 ? "last" : "");
            ::Network.send_message(peer);
        }
        function handle_disconnect(node) { ::System.request_quit(); }
        """))
    hr, cr = run_pair(host, client)
    hr.expect_rc(0)
    cr.expect_rc(0)
    delays = {}
    for line in hr.log_lines():
        if line.startswith("host: message "):
            parts = line.split()
            delays[int(parts[2])] = int(parts[4])
    check(sorted(delays) == [1, 2, 3], hr.log)
    check(all(150 <= d < 2000 for d in delays.values()), f"delays {delays}")


@case
def net_script_api_errors(t):
    # Without any connection: misuse is reported and fails; the lobby functions do nothing.
    port = free_port()
    blocker = socket.socket()
    blocker.bind(("0.0.0.0", port))
    blocker.listen(1)
    try:
        g = t.game(boot="", main=app(f"""
            function init() {{
                local N = ::Network;
                ::System.message("sockets ", N.implements_sockets(), " lobby ", N.implements_lobby(),
                                 " owner ", N.is_lobby_owner());
                ::System.message("type ", N.type_from_string("AB"), " ", N.type_from_string("HELO"));
                ::System.message("create ", N.create_request_message(5, 1));
                ::System.message("response ", N.create_response_message(5, 1));
                ::System.message("write ", N.write_uint8(5, 1));
                ::System.message("read ", N.read_uint8(5), " kind ", N.get_read_kind(5));
                ::System.message("send ", N.send_message(5));
                ::System.message("bad address ", N.connect(2, "300.1.1.1", {port}, 1));
                ::System.message("busy port ", N.listen(1, {port}));
                ::System.message("listen ", N.listen(1, 0));
                ::System.message("listen again ", N.listen(1, 0));
                ::System.message("connect while running ", N.connect(2, "127.0.0.1", {port}, 1));
                N.disconnect();
                N.disconnect();
                try {{ N.connect("x", "127.0.0.1", 1, 1); }} catch (e) {{ ::System.message("caught ", e); }}
                try {{ N.connect(1, 2, 1, 1); }} catch (e) {{ ::System.message("caught ", e); }}
                N.set_invitations_mode(1);
                N.leave_lobby();
                N.shutdown_default_handler();
            }}
            function update(dt) {{ __quit_check(); }}
            """, frames=2))
        r = g.run()
    finally:
        blocker.close()
    r.expect_rc(0)
    log = r.log
    for text in ["sockets true lobby false owner false",
                 "type 538985025 1330398536",
                 "Script tried to create request message on connection to node 5 but there is no such connection",
                 "create false",
                 "Script tried to create response message on connection to node 5 but there is no such connection",
                 "Script tried to access outgoing message on connection to node 5 but there is no such connection",
                 "write false",
                 "Script tried to access incoming message on connection to node 5 but there is no such connection",
                 "read 0 kind 0",
                 "error: Tried to send a message while the connection manager is not running",
                 "send false",
                 "300.1.1.1 is not a valid IPv4 address",
                 f"warning: Connect to host at 300.1.1.1:{port} failed",
                 "bad address false",
                 f"error: Failed to bind listent socket to port {port}",
                 "busy port false",
                 "listen true",
                 "error: Tried to start connection manager in SOCKET host mode, but the manager is already initialized",
                 "listen again false",
                 "error: Tried to start connection manager in SOCKET client mode, but the manager is already initialized",
                 "connect while running false",
                 "warning: Tried to shutdown ConnectionManager by disconnection() while in mode 0. Expected MODE_SOCKET",
                 "caught Expecting integer.",
                 "caught Expecting string."]:
        check(text in log, f"log lacks '{text}'\n{log}")


@case
def net_demo_two_instances(t):
    port = free_port()
    games = []
    for mode, node in [(1, 1), (2, 2)]:
        g = t.game()
        copy_demo(t, g)
        boot = g.read("boot.config")
        boot += f'network::mode = {mode}\nnetwork::node_id = {node}\nnetwork::port = {port}\nnetwork::host = "127.0.0.1"\n'
        g.write("boot.config", boot)
        games.append(g)
    host, client = games
    hp = host.start({"QUILLMOTH_DEMO_SECONDS": "8"})
    try:
        wait_for_log(host, "listening at")
        cr = finish(client.start({"QUILLMOTH_DEMO_SECONDS": "3.5"}), client, 60)
        hr = finish(hp, host, 60)
    finally:
        if hp.poll() is None:
            hp.kill()
            hp.communicate()
    hr.expect_rc(0)
    cr.expect_rc(0)
    h, c = hr.log, cr.log
    for text in ["Hosting as node 1 on port", "Node 2 connected, game protocol 1", "Node 2 says: hello from node 2",
                 "Ping 1 from node 2", "Node 2 left", "listening at"]:
        check(text in h, f"host log lacks '{text}'\n{h}")
    for text in ["Connecting as node 2 to 127.0.0.1:", "Node 1 connected, game protocol 1",
                 "Node 1 says: hello from node 1", "Pong 1 from node 1 after", "Leaving node 1"]:
        check(text in c, f"client log lacks '{text}'\n{c}")
    # The client quits with a goodbye, so neither side sees a failed socket.
    for log in (h, c):
        check(not [l for l in without_video_lines(log.splitlines()) if l.startswith(("warning", "error"))], log)
