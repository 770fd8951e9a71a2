"""The lockstep sample game (games/lockstep) with two engine processes: a node joins a running
game through a state transfer, both stay in sync for 1000 ticks, the host's rollbacks
re-simulate exactly, its replay plays back in a fresh process, and a damaged transfer is caught."""
import os
import shutil
import socket
import struct
import threading
import time

from harness import Failure, case, check, finder
from netutil import finish, free_port, wait_for_log

GAME = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "games", "lockstep")


def lockstep_game(t, extra):
    g = t.game()
    shutil.copytree(GAME, g.dir, dirs_exist_ok=True)
    boot = g.read("boot.config").replace('system::save_dir = "user:Quillmoth Lockstep"', 'system::save_dir = "root:save"')
    g.write("boot.config", boot + extra)
    return g


def start_pair(t, host_port, client_port):
    host = lockstep_game(t, f"network::mode = 1\nnetwork::node_id = 1\nnetwork::port = {host_port}\nlockstep::seed = 4242\n")
    client = lockstep_game(t, f"network::mode = 2\nnetwork::node_id = 2\nnetwork::port = {client_port}\n")
    hp = host.start()
    try:
        wait_for_log(host, "Host started")
        # Let the host play alone for a while so that the joining node arrives mid-game.
        time.sleep(1.0)
        cp = client.start()
        cr = finish(cp, client, 120)
        hr = finish(hp, host, 120)
    finally:
        if hp.poll() is None:
            hp.kill()
            hp.communicate()
    return host, client, hr, cr


@case
def lockstep_join_sync_rollback_and_replay(t):
    port = free_port()
    host, client, hr, cr = start_pair(t, port, port)
    hr.expect_rc(0)
    cr.expect_rc(0)
    hlog, clog = hr.log, cr.log
    join = int(next(l for l in hlog.splitlines() if l.startswith("Node 2 joins at tick")).split()[5].rstrip(","))
    check(join > 150, f"joined at tick {join}, not mid-game")
    check(f"Joined at tick {join}," in clog, clog)
    end = join + 999
    check(f"Tick {end} confirmed by both nodes" in hlog and f"Tick {end} confirmed by both nodes" in clog, clog)
    # Rollbacks with re-simulation on the host, including some after the join.
    resims = [l for l in hlog.splitlines() if l.startswith("Re-simulated ticks") and l.endswith("matches")]
    check(any(int(l.split()[2].split("-")[1].rstrip(":")) > join for l in resims), resims)
    # Nullable weak references whose targets expired were in the states that the joining node
    # and the rollbacks restored (and saved again at once with the slot's own CRC).
    expired = [l for l in hlog.splitlines() + clog.splitlines() if l.startswith("Join state: ")]
    check(len(expired) == 2 and expired[0] == expired[1] and int(expired[0].split()[2]) > 0, expired)
    rolled = [int(l.split()[5]) for l in hlog.splitlines() if l.startswith("Rolled back to tick ")]
    check(len(rolled) == len(resims) and sum(1 for n in rolled if n > 0) >= len(rolled) // 2, rolled)
    # Acknowledged logs: identical, one line per tick played together.
    ha = host.read_save("network_log_acked.txt")
    ca = client.read_save("network_log_acked.txt")
    check(ha == ca, "acknowledged network logs differ")
    lines = ha.splitlines()
    check(len(lines) == 1000 and lines[0].startswith(f"{join} : crc ") and lines[-1].startswith(f"{end} : crc "),
          lines[:2] + lines[-2:])
    check(len(host.read_save("network_log_all.txt").splitlines()) == end, "host all-frames log")
    rc, out, err = finder(t, "logs", host.path("save/network_log_acked.txt"), client.path("save/network_log_acked.txt"))
    check(rc == 0 and out == f"network logs agree: 1000 lines, frame {join} to frame {end}\n", out + err)
    # The desync finder reads the replay's saved states with the sample's own classes.
    rc, out, err = finder(t, "replays", "--game", host.dir, host.path("save/lockstep.replay"),
                          host.path("save/lockstep.replay"), "600")
    check(rc == 0 and "the state after 500 ticks" in out and "states are identical (CRC 0x" in out, out + err)

    # The host's replay played back in a fresh process reproduces every recorded tick.
    replay = lockstep_game(t, "network::mode = 3\n")
    os.makedirs(replay.path("save"), exist_ok=True)
    shutil.copy(host.path("save/lockstep.replay"), replay.path("save/lockstep.replay"))
    rr = replay.run(timeout=120)
    rr.expect_rc(0)
    check(f"Replay reproduced {end} ticks and " in rr.log, rr.log)


class CorruptingProxy:
    """Forwards a TCP connection and flips one payload byte of the last "STAT" chunk the host
    sends."""

    STAT = struct.pack(">I", ord("S") | ord("T") << 8 | ord("A") << 16 | ord("T") << 24)

    def __init__(self, target_port):
        self.target_port = target_port
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.flipped = False
        threading.Thread(target=self.run, daemon=True).start()

    def run(self):
        client, _ = self.listener.accept()
        host = socket.create_connection(("127.0.0.1", self.target_port))
        threading.Thread(target=self.pipe, args=(client, host), daemon=True).start()
        self.host_to_client(host, client)

    @staticmethod
    def pipe(src, dst):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                dst.sendall(data)
        except OSError:
            pass
        finally:
            try:
                dst.shutdown(socket.SHUT_WR)
            except OSError:
                pass

    def host_to_client(self, src, dst):
        buf = b""
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                buf += data
                out = b""
                while len(buf) >= 6:
                    length = struct.unpack(">H", buf[4:6])[0] & 0x3FFF
                    if length < 6 or len(buf) < length:
                        break
                    msg, buf = bytearray(buf[:length]), buf[length:]
                    if msg[:4] == self.STAT and not self.flipped:
                        offset, size, total = struct.unpack(">III", msg[6:18])
                        if offset + size == total and size > 4:
                            msg[18 + size - 5] ^= 0x01  # the last payload byte before the CRC
                            self.flipped = True
                    out += bytes(msg)
                if out:
                    dst.sendall(out)
        except OSError:
            pass
        finally:
            dst.close()


@case
def lockstep_corrupted_transfer_is_refused(t):
    port = free_port()
    proxy = CorruptingProxy(port)
    host, client, hr, cr = start_pair(t, port, proxy.port)
    check(proxy.flipped, "no state chunk passed the proxy")
    cr.expect_rc(0)
    clog = cr.log
    check("warning: Failed to finish initial state message, probably crc mismatch" in clog, clog)
    check("error: The received state is corrupt: CRC " in clog, clog)
    check("warning: Unfinished or failed save slot index 0" in clog, clog)
    check("World object loaded: true; passing the state on: false" in clog, clog)
    # The host sees its opponent leave before the game could start.
    check(hr.rc == 1 and "Peer left early" in hr.log, hr.log)
