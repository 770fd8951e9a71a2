"""Hostile and crowding peers against a host engine on 127.0.0.1: a flood of state chunks that
can only be refused, a large state sent to an honest joining engine, connect floods, and many
peers streaming tiny messages. Each case is bounded in time."""
import re
import statistics
import time

from harness import check, case
from hostile import ConnectFlood, MessageFlood, RefusedChunkFlood, join, simultaneous_joins
from netutil import client_main, free_port, host_main, wait_for_log

BOOT = "system::maximum_fps = 100\n"

# A host that quits on its own `seconds` after its first frame, or when node 999999 joins.
TIMED_HOST = """
    started = 0;
    frames_seen = 0;
    joined = 0;
    function handle_connect(node) {
        if (node == 999999) ::System.request_quit();
        joined++;
        return 0;
    }
    function update(dt) {
        if (started == 0) started = ::System.get_system_milliseconds();
        frames_seen++;
        if (::System.get_system_milliseconds() - started > %d) ::System.request_quit();
    }
    function application_will_terminate() { ::System.message("frames ", frames_seen, " joined ", joined); }
"""


def run_host(t, port, body, drive, timeout=90):
    """Runs a host engine, calls `drive()` once it listens, and returns its result."""
    host = t.game(boot=BOOT, main=host_main(port, body, frames=1000000))
    proc = host.start()
    try:
        wait_for_log(host, "listening at")
        drive()
        return host.finish(proc, timeout)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.communicate()


@case
def net_refused_chunk_flood_keeps_the_log_small(t):
    # One peer after another streams "STAT" chunks that can only be refused. Their warnings are
    # rationed, each peer is dropped after a while, and the log stays small.
    port = free_port()
    flood = RefusedChunkFlood(port, seconds=5)

    def drive():
        flood.start()
        flood.join(60)

    hr = run_host(t, port, TIMED_HOST % 7000, drive)
    hr.expect_rc(0)
    log = hr.log
    print(f"  {flood.chunks} chunks from {flood.joins} joins; log {len(log)} bytes, standard output {len(hr.stdout)} bytes")
    check(flood.chunks >= 20000, f"only {flood.chunks} chunks sent")
    check(flood.joins >= 2, f"the flooding peer joined {flood.joins} times")
    check(len(log) < 256 * 1024, f"log of {len(log)} bytes after {flood.chunks} chunks")
    check(len(hr.stdout) < 256 * 1024, f"{len(hr.stdout)} bytes on standard output")
    refused = [l for l in log.splitlines() if l.startswith("warning: Received initial state chunk 6-6/3 ; the range is invalid")]
    summaries = [l for l in refused if " ... and " in l]
    check(summaries and len(refused) <= 8 * 21, f"{len(refused)} refusal lines, {len(summaries)} summaries")
    check(re.search(r"warning: Node 1000 sent 1000 messages of type STAT that could not be used, disconnecting", log),
          log[-3000:])


@case
def net_large_state_reaches_a_joining_engine(t):
    # About 21 MB of state (more than twice what once fit into the send queue) reaches an honest
    # joining engine whole, sent from inside handle_connect.
    port = free_port()
    classes = """
        class World extends StateObject </ world_seed = true /> { </ type = "uint8" /> v = 1; }
        class Blob extends StateObject </ static_class = true /> { </ type = "uint32[]" /> data = null; }
        Network.register_state_class("World");
        Network.register_state_class("Blob");
    """
    host = t.game(boot=BOOT, main=host_main(port, """
        blobs = null;
        function preinit() {
            Network.creating_map();
            ::world <- World();
            blobs = [];
            for (local i = 0; i < 80; i++) {
                local b = Blob();
                b.data = array(65535, i * 7919);
                blobs.append(b);
            }
            Network.map_created();
            Network.save_state(1, 1);
            ::System.message("host crc ", Network.get_state_crc(1));
        }
        function handle_connect(node) {
            ::System.message("send_state ", Network.send_state(node, 1));
            return 0;
        }
        function handle_disconnect(node) { ::System.request_quit(); }
        """, frames=100000), constants=classes)
    client = t.game(boot=BOOT, main=client_main(port, 2, """
        peer = -1;
        function handle_connect(node) { peer = node; }
        function update(dt) {
            __quit_check();
            if (peer >= 0 && Network.is_state(0)) {
                ::System.message("client crc ", Network.get_state_crc(0));
                ::System.request_quit();
            }
        }
        function handle_disconnect(node) { ::System.message("dropped"); ::System.request_quit(); }
        """, frames=100000), constants=classes)
    hp = host.start()
    try:
        wait_for_log(host, "host crc ", timeout=60)
        start = time.time()
        cr = client.finish(client.start(), 60)
        took = time.time() - start
        hr = host.finish(hp, 30)
    finally:
        if hp.poll() is None:
            hp.kill()
            hp.communicate()
    hr.expect_rc(0)
    cr.expect_rc(0)
    size = re.search(r"State saved to slot index 1, size (\d+)", hr.log)
    check(size and int(size.group(1)) > 20 * 1000 * 1000, hr.log[-2000:])
    crc = re.search(r"host crc (-?\d+)", hr.log).group(1)
    check("send_state true" in hr.log_lines(), hr.log[-2000:])
    check(f"client crc {crc}" in cr.log_lines(), cr.log[-2000:])
    check("does not take" not in hr.log and "took nothing" not in hr.log, hr.log[-2000:])
    print(f"  {int(size.group(1))} bytes of state in {took:.1f}s")


@case
def net_honest_joins_complete_under_a_connect_flood(t):
    port = free_port()
    waits = []
    crowd = []

    def drive():
        # A peer connects and closes as fast as it can; honest nodes join in the middle of it.
        floods = [ConnectFlood(port, seconds=8)]
        for f in floods:
            f.start()
        time.sleep(1)
        for node in range(2, 6):
            start = time.time()
            s = join(port, node, timeout=30)
            waits.append(time.time() - start if s else None)
            if s:
                s.close()
            time.sleep(0.5)
        for f in floods:
            f.stop()
        waits.append(sum(f.connects for f in floods))
        # 500 nodes joining at the same moment all get in.
        crowd.extend(simultaneous_joins(port, 500, 100, timeout=20))
        s = join(port, 999999, timeout=10)
        if s:
            s.close()

    hr = run_host(t, port, TIMED_HOST % 60000, drive)
    hr.expect_rc(0)
    connects, waits = waits[-1], waits[:-1]
    print(f"  {connects} flood connects; honest joins took {waits}; {crowd[0]} of 500 joined at once in {crowd[1]:.2f}s")
    check(connects > 500, f"the flood made only {connects} connects")
    check(all(w is not None and w < 2.0 for w in waits), f"honest joins under the flood took {waits}")
    check(crowd[0] == 500 and crowd[1] < 10, f"{crowd[0]} of 500 simultaneous joins in {crowd[1]:.1f}s")
    check(len(hr.log) < 512 * 1024, f"log of {len(hr.log)} bytes")


@case
def net_many_flooding_peers_keep_the_frame_rate(t):
    # The host's frame rate while 16 peers stream empty messages, against its own rate before
    # they came, in the same run.
    port = free_port()
    body = """
        started = 0;
        second_start = 0;
        frames_in_second = 0;
        messages_in_second = 0;
        peers = 0;
        function handle_connect(node) { peers++; return 0; }
        function handle_disconnect(node) { peers--; }
        function handle_message(node) { messages_in_second++; }
        function update(dt) {
            local now = ::System.get_system_milliseconds();
            if (started == 0) { started = now; second_start = now; }
            frames_in_second++;
            if (now - second_start >= 1000) {
                ::System.message("fps ", frames_in_second * 1000 / (now - second_start), " peers ", peers,
                                 " messages ", messages_in_second);
                frames_in_second = 0;
                messages_in_second = 0;
                second_start = now;
            }
            if (now - started > 14000) ::System.request_quit();
        }
    """
    flood = []

    def drive():
        host_game = t.games[-1]
        deadline = time.time() + 30
        while time.time() < deadline and host_game.read_save("game_log.txt").count("fps ") < 4:
            time.sleep(0.1)
        f = MessageFlood(port, 16, 10, seconds=6)
        flood.append(f)
        f.start()
        f.join(30)

    hr = run_host(t, port, body, drive)
    hr.expect_rc(0)
    rows = [tuple(int(x) for x in m.groups())
            for m in re.finditer(r"^fps (\d+) peers (\d+) messages (\d+)$", hr.log, re.M)]
    unloaded = [fps for fps, peers, msgs in rows if peers == 0][1:]  # the first second holds the start-up
    loaded = [fps for fps, peers, msgs in rows if peers == 16 and msgs > 0]
    check(flood[0].joined == 16 and len(unloaded) >= 2 and len(loaded) >= 3, f"{flood[0].joined} joined; rows {rows}")
    ratio = statistics.median(loaded) / statistics.median(unloaded)
    print(f"  unloaded {unloaded} fps, loaded {loaded} fps, ratio {ratio:.2f}; {flood[0].sent} bytes sent")
    check(ratio >= 0.35, f"frame rate under the flood {loaded} against {unloaded} before (ratio {ratio:.2f})")
