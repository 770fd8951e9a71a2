"""What careless users do: unreadable settings, a callback slot that is no function, bad frame
duration and overflowing numbers in the configuration, a boot script without an application."""
import hashlib
import os

from harness import app, case, check


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


@case
def unreadable_user_config_is_never_overwritten(t):
    # A settings file the engine cannot read (here: above the 64 MiB read limit, which also
    # stands for one it may not open) must come out of the run untouched, and the log must say
    # why the settings were not saved.
    main = app("""
        function init() { ::System.set_cvar("sound_volume_3", 0.25); ::System.save_config(); }
        function update(dt) { __quit_check(); }
        """, frames=2)
    g = t.game(boot="", main=main)
    path = g.path("save/game_config.txt")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(b'sound_volume_1 = "0.5"\r\n')
        f.truncate(65 * 1024 * 1024)
    before = digest(path)
    r = g.run()
    r.expect_rc(0)
    check(digest(path) == before, "the unreadable user configuration was rewritten")
    check("Can't read the user configuration" in r.log, r.log[:2000])
    check("File too big." in r.log, "the read error logged before the log opened is missing from the file")


@case
def readable_and_absent_user_config_are_saved(t):
    for existing in (None, 'sound_volume_1 = "0.5"\r\n'):
        main = app("""
            function init() { ::System.set_cvar("sound_volume_3", 0.25); }
            function update(dt) { __quit_check(); }
            """, frames=2)
        g = t.game(boot="", main=main, files={"save/game_config.txt": existing} if existing else None)
        r = g.run()
        r.expect_rc(0)
        text = g.read_save("game_config.txt")
        check('sound_volume_3 = "0.25"' in text, text)
        if existing:
            check('sound_volume_1 = "0.5"' in text, text)


@case
def callback_slot_that_is_not_a_function(t):
    g = t.game(boot="", main="""
        class App { function init() {} update = 5 }
        return App();
        """)
    r = g.run()
    r.expect_rc(3)
    check("'update' of the application object is not a function" in r.stdout, r.stdout)
    check("does not exist" not in r.stdout + r.stderr, "a stale error was reported\n" + r.stdout)


@case
def frame_duration_setting_out_of_range_is_clamped(t):
    for value in ("-1", "nan", "-0.5"):
        g = t.game(boot=f'system::maximum_frame_duration = "{value}"\n', main=app("""
            function update(dt) {
                if (!(dt >= 0.0 && dt <= 0.1)) ::System.error("bad dt " + dt);
                __quit_check();
            }
            """, frames=5))
        r = g.run()
        r.expect_rc(0)
        check("bad dt" not in r.log, f"{value}: {r.log}")


@case
def overflowing_integer_setting_is_clamped_with_a_warning(t):
    cases = [("99999999999", 2147483647), ("-99999999999", -2147483648), ("4294967295", 2147483647), ("12", 12)]
    for text, expected in cases:
        g = t.game(boot=f'network::port = "{text}"\n', main=app(f"""
            function init() {{ ::System.message("port " + ::System.get_cvar_integer("network::port")); }}
            function update(dt) {{ __quit_check(); }}
            """, frames=1))
        r = g.run()
        r.expect_rc(0)
        check(f"port {expected}" in r.stdout, f"{text}: {r.stdout}")
        warned = "out of range" in r.stdout
        check(warned == (text != "12"), f"{text}: warning {warned}\n{r.stdout}")


@case
def boot_script_without_application_object_warns(t):
    g = t.game(boot="system::maximum_fps = 50\n", main="::System.request_quit();\n")
    r = g.run()
    r.expect_rc(0)
    check("warning: The boot script returned no application object" in r.log, r.log)
