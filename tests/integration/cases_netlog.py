"""The network logs: every logged frame at once, acknowledged frames once confirmed."""
from harness import app, case, check


@case
def network_logs(t):
    g = t.game(boot='network::log = 3\n', main=app("""
        function init() {
            ::Network.log(4, "four ", 1, " ", 2.5, " ", true);
            ::Network.log(5.9, "five");
            ::Network.log(6, "six ", { _tostring = null }.len());
            ::Network.log(8, "eight");
            ::Network.log_ack_frames(5, 7);
            ::Network.log(9, "nine");
            ::Network.log_discard_frames(8, 8);
            ::Network.log_ack_frames(0, 100);
            ::Network.log(10, "ten");
            ::Network.log_discard_all_frames();
            ::Network.log_ack_frames(0, 100);
            try { ::Network.log_ack_frames("a", 1); } catch (e) { ::System.message("caught: ", e); }
        }
        function update(dt) { __quit_check(); }
        """))
    r = g.run()
    r.expect_rc(0)
    all_lines = g.read_save("network_log_all.txt").splitlines()
    acked = g.read_save("network_log_acked.txt").splitlines()
    check(all_lines == ["4 : four 1 2.5 true", "5 : five", "6 : six 1", "8 : eight", "9 : nine", "10 : ten"],
          all_lines)
    check(acked == ["5 : five", "6 : six 1", "4 : four 1 2.5 true", "9 : nine"], acked)
    check("caught: Expecting integer." in r.log_lines(), r.log)


@case
def network_log_values_are_exact(t):
    # The network log keeps every digit of a float and reads null as "null"; System.format keeps
    # the language's own six digits. A "_tostring" that returns no string ends the run.
    g = t.game(boot='network::log = 1\n', main=app("""
        function init() {
            local named = Named();
            ::Network.log(1, 1.0000001, " ", 1.0000002, " ", 0.1, " ", -0.0, " ", 1e20);
            ::Network.log(2, null, " ", false, " ", -2147483647 - 1, " ", 9223372036854775807, " ", named, " ", "");
            ::System.message(::System.format("format ", 1.0000001, " ", null, " ", named));
            ::Network.log(3, "before the fatal value");
            ::Network.log(4, "count ", Counted());
        }
        """, extra="""
        class Named { function _tostring() { return "named"; } }
        class Counted { function _tostring() { return 5; } }
        """))
    r = g.run()
    r.expect_rc(1)
    lines = g.read_save("network_log_all.txt").splitlines()
    check(lines == ["1 : 1.0000001192093 1.0000002384186 0.10000000149012 -0 1.0000000200409e+20",
                    "2 : null false -2147483648 9223372036854775807 named ",
                    "3 : before the fatal value"], lines)
    check("format 1 null named" in r.log_lines(), r.log)
    check("error: wrong argument type, expected 'string' got 'integer'" in r.log_lines(), r.log)


@case
def network_logs_off_and_bad_frame(t):
    # With network::log 0 no file is written; a frame index that is not a number is fatal.
    g = t.game(boot="", main=app("""
        function init() { ::Network.log(1, "x"); ::Network.log("one", "x"); }
        """))
    r = g.run()
    r.expect_rc(1)
    check(not g.exists("save/network_log_all.txt") and not g.exists("save/network_log_acked.txt"), "log files")
    check("error: sq_getinteger( v, 2, &frame_index ) unpexpectly failed." in r.log, r.log)
