"""Start-up, frame loop, log, scripts, configuration, files and the demo."""
import os
import resource
import shutil
import subprocess
import time

from harness import copy_demo, app, case, check, without_video_lines
from reference_random import RefRandom


# --- start-up, frame loop and shutdown -----------------------------------------------------------

@case
def startup_order(t):
    g = t.game(boot="", main="""
        ::System.message("main.nut runs");
        class App {
            n = 0;
            function preinit() { ::System.message("cb preinit"); }
            function preinit_render() { ::System.message("cb preinit_render"); }
            function init() { ::System.message("cb init"); }
            function update(dt) { ::System.message("cb update"); }
            function render() {
                ::System.message("cb render");
                if (++n == 2) ::System.request_quit();
            }
            function application_will_terminate() { ::System.message("cb application_will_terminate"); }
        }
        return App();
        """, constants='::System.message("constants.nut runs");')
    r = g.run()
    r.expect_rc(0)
    check("Initializing squirrel..." in r.stdout.splitlines()[0], "VM start is not the first line")
    check("Initializing squirrel..." not in r.log, "a line logged before the log opened reached the file")
    lines = without_video_lines(r.log_lines())
    # Audio starts (and reports its device) before the boot script runs.
    audio = lines[:lines.index("constants.nut runs")] if "constants.nut runs" in lines else []
    check(all(l.startswith(("Sound device", "..", "Bass audio", "error: Unable to initialize Bass audio")) for l in audio),
          f"before the scripts: {audio}")
    lines = lines[len(audio):]
    check(without_video_lines(r.stdout.splitlines()[1:])[:len(audio)] == audio, f"stdout order {r.stdout.splitlines()}")
    expected = ["constants.nut runs", "main.nut runs", "cb preinit", "cb preinit_render", "cb init",
                "cb update", "cb render", "cb update", "cb render", "cb application_will_terminate"]
    check(lines == expected, f"log order {lines}")
    check(without_video_lines(r.stdout.splitlines()[1:])[len(audio):] == expected, f"stdout order {r.stdout.splitlines()}")


@case
def missing_callbacks_are_skipped(t):
    # An application object with nothing but update: every other callback is skipped silently.
    g = t.game(boot="", main="""
        class App { n = 0; function update(dt) { if (++n == 3) ::System.request_quit(); } }
        return App();
        """)
    r = g.run()
    r.expect_rc(0)
    log = "\n".join(without_video_lines(r.log_lines()))
    check("error" not in log and "warning" not in log, r.log)


@case
def missing_boot_config(t):
    g = t.game(boot=None, main=app(frames=1))
    r = g.run()
    r.expect_rc(1)
    check("error: Can't load boot config." in r.stdout, r.stdout)
    check("Can't load boot config." in r.stderr, r.stderr)


@case
def boot_script_compile_error(t):
    g = t.game(boot="", main="class App {\n  function update(dt) {\n    local x = ;\n  }\n}\nreturn App();\n")
    r = g.run()
    r.expect_rc(3)
    log = r.log
    check("warning: Compile error in 'scripts/main.nut', line 3, column" in log, log)
    check("error: Error running boot script." in log, log)
    check("Compile error in 'scripts/main.nut', line 3" in r.stderr, r.stderr)


@case
def boot_script_runtime_error(t):
    g = t.game(boot="", main="local a = 1;\nlocal b = a.nope;\nreturn null;\n")
    r = g.run()
    r.expect_rc(3)
    check("error: Error running boot script." in r.log, r.log)
    check("AN ERROR HAS OCCURED [the index 'nope' does not exist]" in r.log, r.log)
    check("While running scripts/main.nut:2:main()." in r.stderr, r.stderr)


@case
def error_in_update_is_fatal(t):
    g = t.game(boot="", main="""\
class App {
    n = 0;
    function update(dt) {
        if (++n == 2)
            throw "update failed";
    }
}
return App();
""")
    r = g.run()
    r.expect_rc(3)
    check("update failed\nWhile running scripts/main.nut:5:update()." in r.stderr, r.stderr)
    check("error: update failed" in r.log, r.log)


@case
def endless_recursion_is_a_script_error(t):
    # Caught: every overflow reaches the catch, and memory stays bounded however often it
    # happens. Uncaught: the game ends like after any script error, with the call stack.
    g = t.game(boot="", main=app("""
        caught = 0;
        function down(n) { return down(n + 1) + 1; }
        function update(dt) {
            try { down(0); } catch (e) { caught++; if (caught == 1) ::System.message("caught: ", e); }
            if (caught == 30) ::System.message("still running");
            __quit_check();
        }
        """, frames=30))
    r = g.run(timeout=120)
    r.expect_rc(0)
    check("caught: Stack overflow: more than 10000 nested calls" in r.log_lines(), r.log)
    check("still running" in r.log_lines(), r.log)
    peak_mb = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
    check(peak_mb < 600, f"peak memory {peak_mb:.0f} MB")

    g = t.game(boot="", main="""\
class App {
    function down(n) { return down(n + 1) + 1; }
    function update(dt) { down(0); }
}
return App();
""")
    r = g.run(timeout=120)
    r.expect_rc(3)
    check("Stack overflow: more than 10000 nested calls\nWhile running scripts/main.nut:2:down()." in r.stderr, r.stderr)
    log = r.log
    check("AN ERROR HAS OCCURED [Stack overflow: more than 10000 nested calls]" in log, log[-2000:])
    check("*FUNCTION [down()] scripts/main.nut line [2]" in log and "*FUNCTION [update()] scripts/main.nut line [3]" in log,
          log[-2000:])


@case
def quit_by_closing_the_window(t):
    g = t.game(boot='system::window_title = "close me"\n', main="""
        class App {
            function init() { ::System.message("ready"); }
            function application_will_terminate() { ::System.message("terminating"); }
        }
        return App();
        """)
    proc = g.start()
    deadline = time.time() + 30
    while time.time() < deadline and not (g.exists("save/game_log.txt") and "ready" in g.read_save("game_log.txt")):
        time.sleep(0.1)
    time.sleep(0.3)
    subprocess.run([t.close_window, "close me"], check=True)
    out, err = proc.communicate(timeout=30)
    check(proc.returncode == 0, f"rc {proc.returncode}\n{out}\n{err}")
    check("terminating" in g.read_save("game_log.txt"), out)


@case
def frame_limiter(t):
    # 20 frames at 50 fps take at least 0.38 s; frames are never shorter than the period.
    g = t.game(boot="system::maximum_fps = 50\n", main="""
        class App {
            n = 0; start = 0;
            function update(dt) {
                if (n == 0) start = ::System.get_system_milliseconds();
                if (++n == 21) {
                    ::System.message("elapsed ", ::System.get_system_milliseconds() - start);
                    ::System.request_quit();
                }
            }
        }
        return App();
        """)
    r = g.run()
    r.expect_rc(0)
    elapsed = int(r.log.split("elapsed ")[1].split()[0])
    check(elapsed >= 380, f"20 frames took {elapsed} ms")


@case
def frame_limit_zero_does_not_hang(t):
    g = t.game(boot="system::maximum_fps = 0\nsystem::inactive_fps = -5\n", main=app("""
        function update(dt) { __quit_check(); }
        """, frames=50))
    g.run(timeout=30).expect_rc(0)


@case
def frame_time_clamp(t):
    # A 600 ms stall reaches "update" as 0.1 s while the frame rate still counts its real length.
    g = t.game(boot="", main="""
        class App {
            n = 0;
            function update(dt) {
                n++;
                if (n == 3) {
                    local until = ::System.get_system_milliseconds() + 600;
                    while (::System.get_system_milliseconds() < until) {}
                }
                if (n == 4) ::System.message("dt after stall ", dt);
                if (n == 6) { ::System.message("fps ", ::System.get_fps()); ::System.request_quit(); }
            }
        }
        return App();
        """)
    r = g.run()
    r.expect_rc(0)
    check("dt after stall 0.1\n" in r.log, r.log)
    fps = float(r.log.split("fps ")[1].split()[0])
    check(0 < fps < 10, f"fps {fps} does not count the stall")


# --- log and formatter ---------------------------------------------------------------------------

@case
def log_functions_and_format(t):
    g = t.game(boot="", main=app("""
        function init() {
            ::System.message("a", 1, " ", 2.5, " ", true);
            ::System.warning("careful ", 3);
            ::System.error("broken ", "thing");
            ::System.message(::System.format("x=", 42, ";"));
            ::System.message("int ", ::System.string_to_integer("12abc"), " ", ::System.string_to_integer("abc"));
            ::System.message("float ", ::System.string_to_float("2.5xyz"));
            local long = "";
            for (local i = 0; i < 1100; i++) long += "z";
            print(long);
        }
        function update(dt) { __quit_check(); }
        """))
    r = g.run()
    r.expect_rc(0)
    lines = r.log_lines()
    for expected in ["a1 2.5 true", "warning: careful 3", "error: broken thing", "x=42;",
                     "int 12 0", "float 2.5"]:
        check(expected in lines, f"missing line {expected!r} in {lines}")
    check("z" * 1023 in lines, "long print not cut to 1023 characters")
    check("error: broken thing\nCALLSTACK" not in r.log, "call stack written while disabled")


@case
def log_file_stops_at_its_size_limit(t):
    # About 39 MB of lines: the file stops at 32 MiB and says so once; the console gets them all.
    g = t.game(boot="", main=app("""
        function init() {
            local s = "x";
            for (local i = 0; i < 16; i++) s += s;
            for (local i = 0; i < 600; i++) ::System.message(i, " ", s);
            ::System.message("after the limit");
        }
        function update(dt) { __quit_check(); }
        """))
    r = g.run(timeout=120)
    r.expect_rc(0)
    limit = 32 * 1024 * 1024
    size = os.path.getsize(g.path("save/game_log.txt"))
    notice = "warning: The log file has reached its size limit; no more lines are written to it\n"
    check(limit - 70000 < size <= limit + len(notice), f"log file of {size} bytes")
    with open(g.path("save/game_log.txt"), "rb") as f:
        f.seek(-200, os.SEEK_END)
        tail = f.read().decode()
    check(tail.endswith("x\n" + notice), tail[-120:])
    check(r.stdout.count("x" * 65536) == 600 and "after the limit" in r.stdout, "console lines missing")


@case
def callstack_after_error_lines(t):
    g = t.game(boot="system::dump_script_callstack_on_any_error = 1\n", main=app("""
        function init() { helper(); }
        function helper() { ::System.error("with stack"); ::System.warning("no stack"); }
        function update(dt) { __quit_check(); }
        """))
    r = g.run()
    r.expect_rc(0)
    log = r.log
    i = log.index("error: with stack\nCALLSTACK\n")
    stack = log[i:].split("\n")[2:6]
    check(stack[0].startswith("*FUNCTION [error()] NATIVE line [-1]"), stack)
    check(stack[1] == "*FUNCTION [helper()] scripts/main.nut line [6]", stack)
    check(stack[2] == "*FUNCTION [init()] scripts/main.nut line [5]", stack)
    check("warning: no stack\n*FUNCTION" not in log and "warning: no stack\nCALLSTACK" not in log, log)


@case
def script_fatal_error(t):
    g = t.game(boot="", main=app("""
        function init() { ::System.fatal_error("game over: ", 7); }
        """))
    r = g.run()
    r.expect_rc(1)
    check("error: game over: 7" in r.log, r.log)
    check("game over: 7" in r.stderr, r.stderr)


# --- scripts -------------------------------------------------------------------------------------

@case
def run_script_precompiled_only(t):
    g = t.game(boot="", main=app("""
        function init() {
            local v = ::System.run_script("scripts/lib.nut", 20, 22);
            ::System.message("lib returned ", v);
            try { ::System.run_script("scripts/none.nut"); }
            catch (e) { ::System.message("caught: ", e); }
            try { ::System.run_script("scripts/broken.nut"); }
            catch (e) { ::System.message("caught: ", e); }
            try { ::System.load_script(5); }
            catch (e) { ::System.message("caught: ", e); }
            ::System.message("line ", ::System.get_last_script_compile_error_line_numer(),
                             " column ", ::System.get_last_script_compile_error_column_numer());
        }
        function update(dt) { __quit_check(); }
        """), files={"data/scripts/broken.nut": "\n\nlocal = 3;\n"})
    src = g.path("lib.nut")
    with open(src, "w") as f:
        f.write("local a = vargv[0]; local b = vargv[1];\n::System.message(\"lib runs\");\nreturn a + b;\n")
    with open(src, "w") as f:
        f.write("::System.message(\"lib runs\");\nreturn vargv[0] + vargv[1];\n")
    subprocess.run([t.sqcompile, src, g.path("data/scripts/lib.nut.bin"), "scripts/lib.nut"], check=True)
    r = g.run()
    r.expect_rc(0)
    log = r.log
    check("Loading binary script data/scripts/lib.nut.bin" in log, log)
    check("lib runs\nlib returned 42" in log, log)
    check("caught: Can't load 'scripts/none.nut' file." in log, log)
    check("warning: Compile error in 'scripts/broken.nut', line 3, column" in log, log)
    check("caught: Compile error in 'scripts/broken.nut', line 3, column" in log, log)
    check("caught: wrong argument type, expected 'string' got 'integer'" in log, log)
    check("line 3 column" in log, log)


@case
def corrupt_precompiled_script(t):
    g = t.game(boot="", main=app("""
        function init() {
            try { ::System.run_script("scripts/bad.nut"); }
            catch (e) { ::System.message("caught: ", e); }
        }
        function update(dt) { __quit_check(); }
        """), files={"data/scripts/bad.nut.bin": b"\xfa\xfarubbish" * 10})
    r = g.run()
    r.expect_rc(0)
    check("caught: Can't load 'scripts/bad.nut' binary file." in r.log, r.log)


# --- configuration -------------------------------------------------------------------------------

@case
def config_round_trip(t):
    main = app("""
        function init() {
            ::System.register_cvar("game::volume", 0.5);
            ::System.register_cvar("game::name", "nobody");
            ::System.register_cvar("game::lives", 3);
            ::System.register_cvar("game::lives", 9);
            ::System.message("fps ", ::System.get_cvar_float("system::maximum_fps"),
                             " port ", ::System.get_cvar_integer("network::port"),
                             " late ", ::System.get_cvar_integer("game::late"));
            ::System.register_cvar("game::late", 1);
            ::System.message("late registered ", ::System.get_cvar("game::late"), " lives ",
                             ::System.get_cvar("game::lives"));
            ::System.set_cvar("game::name", "Ann");
            ::System.set_cvar("game::volume", 1);
            ::System.set_cvar("system::vsync", 0);
            try { ::System.set_cvar("game::name", [1]); } catch (e) { ::System.message("caught: ", e); }
            try { ::System.register_cvar("game::x", null); } catch (e) { ::System.message("caught: ", e); }
        }
        function update(dt) { __quit_check(); }
        """)
    g = t.game(boot="system::maximum_fps = 60\n", main=main,
               files={"save/game_config.txt": 'network::port = "4000"\r\ngame::late = "7.9"\r\n'})
    r = g.run()
    r.expect_rc(0)
    log = r.log
    check("fps 60 port 4000 late 7" in log, log)
    check("late registered 7 lives 3" in log, log)
    check("error: CVar 'game::lives' already registered!" in log, log)
    check("caught: Invalid type passed to set_cvar()." in log, log)
    check("caught: Invalid type passed to register_cvar()." in log, log)
    config = g.read_save("game_config.txt")
    # Creation order: engine CVars exist before any file is read.
    expected = ('system::vsync = "0"\r\nnetwork::port = "4000"\r\ngame::late = "7"\r\n'
                'game::volume = "1"\r\ngame::name = "Ann"\r\n')
    check(config == expected, repr(config))
    check(not g.exists("save/game_config.txt.tmp"), "temporary file left behind")


@case
def config_not_saved_when_start_fails(t):
    # A run that dies before the user configuration is read never overwrites it.
    g = t.game(boot=None, main=app(frames=1), files={"save/game_config.txt": 'keep = "me"\r\n'})
    g.run().expect_rc(1)
    check(g.read_save("game_config.txt") == 'keep = "me"\r\n', "user configuration changed")


@case
def save_dir_under_documents(t):
    g = t.game(boot="", save_dir="user:My Game/Saves", main=app("""
        function init() { ::System.set_cvar("x", 1); }
        function update(dt) { __quit_check(); }
        """))
    r = g.run()
    r.expect_rc(0)
    saves = os.path.join(g.home, "Documents", "My Game", "Saves")
    check(os.path.isfile(os.path.join(saves, "game_config.txt")), os.listdir(g.home))
    check(os.path.isfile(os.path.join(saves, "game_log.txt")), os.listdir(saves))


# --- files ---------------------------------------------------------------------------------------

@case
def file_round_trip(t):
    g = t.game(boot="", main=app("""
        function init() {
            local f = File();
            ::System.message("open w ", f.open("notes/out.txt", "w"));
            f.write_line("first");
            f.write_line("second line");
            ::System.message("close ", f.close());
            local r = File();
            ::System.message("open r ", r.open("notes/out.txt", "r", "save"));
            local line;
            while ((line = r.read_line()) != null) ::System.message("read [", line, "]");
            ::System.message("after end ", r.read_line() == null);
            local d = File();
            d.open("data.txt", "r");
            while ((line = d.read_line()) != null) ::System.message("data [", line, "]");
            ::System.message("bad mode ", File().open("data.txt", "x"));
            ::System.message("missing ", File().open("nothing.txt", "r"));
            try { File().open(1, "r"); } catch (e) { ::System.message("caught: ", e); }
            try { File.open.call(this, "a", "r"); } catch (e) { ::System.message("caught: ", e); }
            ::System.message("unopened ", File().read_line() == null);
        }
        function update(dt) { __quit_check(); }
        """), files={"data/data.txt": b"a\r\nb"})
    r = g.run()
    r.expect_rc(0)
    check(g.read_save("notes/out.txt", binary=True) == b"first\r\nsecond line\r\n", "written bytes")
    lines = r.log_lines()
    for expected in ["open w true", "close true", "open r true", "read [first]", "read [second line]",
                     "after end true", "data [a]", "data [b]", "bad mode false", "missing false",
                     "caught: Expecting string.", "caught: Expecting File", "unopened true"]:
        check(expected in lines, f"missing {expected!r} in {lines}")
    check("error: Can't open file 'data/nothing.txt' for reading." in lines, lines)
    check("error: Can't read file 'data/nothing.txt'." in lines, lines)


@case
def named_pipes_are_refused_at_once(t):
    # A named pipe with nobody writing into it: File().open, the user configuration and
    # boot.config are refused with the usual error instead of holding the main thread.
    g = t.game(boot="", main=app("""
        function init() {
            local started = ::System.get_system_milliseconds();
            ::System.message("save pipe ", File().open("pipe", "r", "save"));
            ::System.message("data pipe ", File().open("pipe", "r"));
            ::System.message("write pipe ", File().open("pipe", "w"));
            ::System.message("took ", ::System.get_system_milliseconds() - started < 2000);
        }
        function update(dt) { __quit_check(); }
        """))
    os.makedirs(g.path("save"), exist_ok=True)
    for name in ["save/pipe", "data/pipe", "save/game_config.txt"]:
        os.mkfifo(g.path(name))
    r = g.run(timeout=30)
    r.expect_rc(0)
    lines = r.log_lines()
    # A named pipe in place of the log file: the run goes on without one.
    nolog = t.game(boot="", main=app("function update(dt) { __quit_check(); }"))
    os.makedirs(nolog.path("save"), exist_ok=True)
    os.mkfifo(nolog.path("save/game_log.txt"))
    nolog.run(timeout=30).expect_rc(0)
    for expected in ["save pipe false", "data pipe false", "write pipe false", "took true",
                     "error: Can't open file 'save/pipe' for reading.", "error: Can't open file 'data/pipe' for reading.",
                     "error: Can't open file 'save/pipe' for writing."]:
        check(expected in lines, f"missing {expected!r} in {lines}")
    check("error: Can't open file 'save/game_config.txt' for reading." in r.stdout, r.stdout)

    boot = t.game(boot="", main=app(frames=1))
    os.remove(boot.path("boot.config"))
    os.mkfifo(boot.path("boot.config"))
    r = boot.run(timeout=30)
    r.expect_rc(1)
    check("error: Can't open file 'boot.config' for reading." in r.stdout, r.stdout)
    check("error: Can't load boot config." in r.stdout, r.stdout)


# --- the demo ------------------------------------------------------------------------------------

@case
def demo_quits_on_escape(t):
    """Key 1 opens the moth game, where Space rolls the dice; the music keys work on any screen;
    Escape goes back to the title menu and quits from there."""
    g = t.game()
    copy_demo(t, g)
    proc = g.start()
    deadline = time.time() + 30
    while time.time() < deadline and not (g.exists("save/game_log.txt") and "Screen: title" in g.read_save("game_log.txt")):
        time.sleep(0.1)
    time.sleep(0.3)
    subprocess.run(["xdotool", "search", "--name", "Quillmoth Demo", "windowfocus", "--sync", "key", "1", "sleep", "0.3",
                    "key", "space", "sleep", "0.2", "key", "space", "sleep", "0.2", "key", "Next", "sleep", "0.2",
                    "key", "Next", "sleep", "0.2", "key", "Return", "sleep", "0.2", "key", "Escape", "sleep", "0.3",
                    "key", "Escape"], check=False)
    out, err = proc.communicate(timeout=30)
    check(proc.returncode == 0, f"rc {proc.returncode}\n{out}\n{err}")
    log = g.read_save("game_log.txt")
    lines = log.splitlines()
    screens = [l for l in lines if l.startswith("Screen: ")]
    check(screens == ["Screen: title", "Screen: game", "Screen: title"], screens)
    check("Escape pressed, quitting." in log and "Goodbye after" in log, log)
    # Sounds: loaded and played without a complaint; the music volume keys and Enter act.
    check([l for l in without_video_lines(log.splitlines()) if l.startswith(("error", "warning"))] == [], log)
    check("Music volume 75%" in log and "Music volume 50%" in log and "Music stopped" in log, log)
    check("Texture 'moth' cached." in log and "error:" not in log, log)
    # The dice follow the seeded generator: the same rolls as an independent reference.
    ref = RefRandom.from_word(2026)
    rolls = [ref.int(1, 6) for _ in range(4)]
    dice = [l for l in log.splitlines() if l.startswith("Dice: ")]
    check(dice == [f"Dice: {rolls[0]} and {rolls[1]}", f"Dice: {rolls[2]} and {rolls[3]}"], dice)
    check('demo::launch_count = "1"' in g.read_save("game_config.txt"), "launch count not saved")
