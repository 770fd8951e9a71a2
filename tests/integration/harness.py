"""Shared pieces of the integration tests: a fixture game folder, running the engine in it,
the environment of the virtual game controller, running the desync finder, a copy of the
demo, and the case registry. Case modules are the files named cases_*.py next to this one;
they import what they share from this and the other helper modules, never from each other."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap
import time

CASES = {}


def case(fn):
    CASES[fn.__name__] = fn
    return fn


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


class Result:
    def __init__(self, proc, game):
        self.rc = proc.returncode
        self.stdout = proc.stdout
        self.stderr = proc.stderr
        self.game = game

    @property
    def log(self):
        return self.game.read_save("game_log.txt")

    def log_lines(self):
        return self.log.splitlines()

    def expect_rc(self, rc):
        check(self.rc == rc, f"exit code {self.rc}, expected {rc}\n--- stdout\n{self.stdout}\n--- stderr\n{self.stderr}")


class Game:
    """A fixture game folder in a temporary directory; the save directory is ./save."""

    def __init__(self, tool, boot=None, main=None, constants="", files=None, save_dir="root:save"):
        self.tool = tool
        self.dir = tempfile.mkdtemp(prefix="qm-it-")
        self.home = os.path.join(self.dir, "home")
        os.makedirs(self.home)
        if boot is not None:
            text = f'system::save_dir = "{save_dir}"\n' + textwrap.dedent(boot)
            self.write("boot.config", text)
        self.write("data/scripts/constants.nut", textwrap.dedent(constants))
        if main is not None:
            self.write("data/scripts/main.nut", textwrap.dedent(main))
        for name, content in (files or {}).items():
            self.write(name, content)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, content):
        p = self.path(name)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        mode = "wb" if isinstance(content, bytes) else "w"
        with open(p, mode) as f:
            f.write(content)

    def read(self, name, binary=False):
        with open(self.path(name), "rb" if binary else "r", newline="" if not binary else None) as f:
            return f.read()

    def read_save(self, name, binary=False):
        return self.read(os.path.join("save", name), binary)

    def exists(self, name):
        return os.path.exists(self.path(name))

    def run(self, timeout=60, env=None):
        return self.finish(self.start(env), timeout)

    def finish(self, proc, timeout=60):
        """Waits for an engine started with `start` and returns its result."""
        try:
            out, err = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            out, err = proc.communicate()
            raise Failure(f"engine did not exit within {timeout}s\n--- stdout\n{out}\n--- stderr\n{err}")
        proc.stdout, proc.stderr = out, err
        return Result(proc, self)

    def start(self, env=None):
        e = dict(os.environ)
        e.update({"QUILLMOTH_NO_DIALOGS": "1", "HOME": self.home})
        e.pop("XDG_DOCUMENTS_DIR", None)
        e.update(env or {})
        return subprocess.Popen([self.tool.engine], cwd=self.dir, env=e, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, errors="replace")

    def cleanup(self):
        shutil.rmtree(self.dir, ignore_errors=True)


# Progress lines of the window and the GL start-up (display modes, pixel format, vsync, driver),
# which tests about other subjects leave out.
VIDEO_LINE_PREFIXES = ("Desktop display mode ", "Display mode ", "Real screen resolution: ", "Pixel format:", "..",
                       "Vsync ", "VSync support not available.", "warning: Enabling vsync had no effect",
                       "warning: Disabling vsync had no effect", "Initializing GLEW...", "OpenGL version: ",
                       "Running on ", "ARB_vertex_buffer_object: ", "Seting fullsceen display mode ")


def without_video_lines(lines):
    return [l for l in lines if not l.startswith(VIDEO_LINE_PREFIXES)]


# A main script that quits after a number of frames; `body` adds slots to the class.
def app(body="", frames=3, extra=""):
    return (textwrap.dedent(extra) + "\nclass App {\n    frames = 0;\n" + textwrap.indent(textwrap.dedent(body), "    ")
            + f"""
    function __quit_check() {{
        frames++;
        if (frames >= {frames}) ::System.request_quit();
    }}
}}
return App();
""")


def virtual_pad_env(t, plan):
    """The environment that has the preloaded test library play a virtual game controller in
    the engine by `plan` (see virtual_pad_preload.c)."""
    check(t.virtual_pad, "the virtual pad library was not given (--virtual-pad)")
    preload = [t.virtual_pad]
    # A sanitizer build's runtime must come first in the process's library list.
    ldd = subprocess.run(["ldd", t.engine], capture_output=True, text=True, check=True).stdout
    asan = re.search(r"libasan\.so\S* => (\S+)", ldd)
    if asan:
        preload.insert(0, asan.group(1))
    return {"LD_PRELOAD": " ".join(preload), "VIRTUAL_PAD_PLAN": plan}


def finder(t, *args):
    """Runs the desync finder built next to the engine: (exit code, stdout, stderr)."""
    tool = os.path.join(os.path.dirname(os.path.abspath(t.engine)), "desync_finder")
    p = subprocess.run([tool, *args], capture_output=True, text=True, timeout=60)
    return p.returncode, p.stdout, p.stderr


def copy_demo(t, g, save_dir="root:save"):
    """Copies games/demo into the game folder with its save directory in the folder, and makes
    its sounds and fonts there with the demo's tools when they are missing."""
    top = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    tools = os.path.join(top, "tools", "demo_assets")
    demo = os.path.join(top, "games", "demo")
    shutil.copytree(demo, g.dir, dirs_exist_ok=True)
    g.write("boot.config", g.read("boot.config").replace('"user:Quillmoth Demo"', f'"{save_dir}"'))
    if not os.path.exists(g.path("data/sounds/crickets.wav")):
        subprocess.run([sys.executable, os.path.join(tools, "make_demo_sounds.py"), g.path("data/sounds")], check=True)
    subprocess.run([sys.executable, os.path.join(tools, "make_demo_fonts.py"), t.make_font, g.path("data/fonts")],
                   check=True, capture_output=True)


def complaints(log):
    """The warning and error lines of a log, apart from the screen tests' own polling: they look
    for save/seen.txt, which the test writes once it has read the screen, and each look before
    that logs that the file cannot be opened."""
    return [l for l in log.splitlines()
            if l.startswith(("error:", "warning:")) and "'save/seen.txt'" not in l]
