"""Pieces of the networking tests: a free local port, waiting for a log line, finishing an
engine process, and the main scripts of a listening host and a connecting client."""
import socket
import time

from harness import Failure, app


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait_for_log(g, text, timeout=30):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if g.exists("save/game_log.txt") and text in g.read_save("game_log.txt"):
            return
        time.sleep(0.05)
    raise Failure(f"'{text}' not logged within {timeout}s")


def finish(proc, g, timeout):
    return g.finish(proc, timeout)


# A host that listens on `port` as node 1; `body` adds slots.
def host_main(port, body, frames=4000):
    return app(f"""
        function init() {{
            ::Network.init_default_handler();
            if (!::Network.listen(1, {port})) ::System.message("listen failed");
        }}
        function update(dt) {{ __quit_check(); }}
        """ + body, frames=frames)


def client_main(port, node, body, frames=4000):
    return app(f"""
        function init() {{
            ::Network.init_default_handler();
            ::System.message("connect: ", ::Network.connect({node}, "127.0.0.1", {port}, 5));
        }}
        function update(dt) {{ __quit_check(); }}
        """ + body, frames=frames)

