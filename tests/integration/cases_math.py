"""Fixed-point and vector functions, random generators and Perlin noise, run through the engine.

Each case evaluates script expressions at start-up and logs "@name=result" lines: "i<n>" for an
integer, "f<bits>" for a float (its IEEE single-precision bit pattern, so values compare
exactly), "a ..." for an array, "e<text>" for a script error. Expected random sequences and
noise values come from small reference implementations (the generator's in
reference_random.py, the others below), written from the algorithm's definition (xorshift128, multiply-high mapping, LCG shuffle, fade curve), never
from the engine's own output.
"""
import math
import struct
import time

from harness import app, case, check
from reference_random import M32, ZERO_REPLACEMENT, RefRandom, f32, s32

# --- script side -------------------------------------------------------------------------------

PRELUDE = """
function __bits(f) { local b = blob(4); b.writen(f, 'f'); b.seek(0); return b.readn('i'); }
function __show(r) {
    switch (typeof r) {
        case "integer": return "i" + r;
        case "float": return "f" + __bits(r);
        case "array": { local s = "a"; foreach (e in r) s += " " + __show(e); return s; }
    }
    return typeof r;
}
function __eval(name, fn) {
    local out;
    try { out = __show(fn()); } catch (e) { out = "e" + e; }
    ::System.message("@" + name + "=" + out);
}
"""


def run_script(t, body):
    """Runs `body` (script statements using __eval) at start-up; returns {name: result}."""
    g = t.game(boot="", main=PRELUDE + body + app("function update(dt) { __quit_check(); }", frames=1))
    r = g.run()
    r.expect_rc(0)
    out = {}
    for line in r.log_lines():
        if line.startswith("@"):
            name, _, value = line[1:].partition("=")
            out[name] = value
    return out


def evals(pairs):
    """Script lines evaluating each (name, expression); "statements; expression" runs the
    statements first in the same function."""
    def body(e):
        stmts, _, expr = e.rpartition(";")
        return f"{stmts}; return {expr.strip()};" if stmts else f"return {e};"
    return "".join(f'__eval("{n}", function() {{ {body(e)} }});\n' for n, e in pairs)


# --- expected values ---------------------------------------------------------------------------


def bits(x):
    return struct.unpack("<i", struct.pack("<f", x))[0]


def from_bits(b):
    return struct.unpack("<f", struct.pack("<i", b))[0]


def I(n):
    return f"i{n}"


def F(x):
    return f"f{bits(x)}"


def A(*xs):
    return "a" + "".join(" " + F(x) for x in xs)


def E(text):
    return "e" + text


class Approx:
    """A float array within a tolerance (for rotations computed with sin/cos)."""

    def __init__(self, *xs, tol=1e-5):
        self.xs, self.tol = xs, tol

    def matches(self, got):
        parts = got.split()
        if not parts or parts[0] != "a" or len(parts) != len(self.xs) + 1:
            return False
        vals = [from_bits(int(p[1:])) for p in parts[1:]]
        return all(p.startswith("f") for p in parts[1:]) and all(
            abs(a - b) <= self.tol for a, b in zip(vals, self.xs))

    def __repr__(self):
        return f"Approx{self.xs}"


def compare(results, expected):
    bad = []
    for name, want in expected.items():
        got = results.get(name)
        ok = want.matches(got or "") if hasattr(want, "matches") else got == want
        if not ok:
            bad.append(f"{name}: got {got!r}, expected {want!r}")
    check(not bad, "\n".join(bad))


# --- fixed point and vectors ---------------------------------------------------------------------

FIXED_CASES = [
    # (name, expression, expected)
    ("from_int", "fixed_from_int(3)", I(196608)),
    ("from_int_float", "fixed_from_int(2.9)", I(131072)),  # truncated to 2 first
    ("from_int_neg_float", "fixed_from_int(-2.9)", I(-131072)),
    ("from_int_wraps", "fixed_from_int(32768)", I(-2147483648)),
    ("from_int_wraps_high", "fixed_from_int(65537)", I(65536)),
    ("from_int_string", 'fixed_from_int("3")', E("Expecting integer.")),
    # a missing argument must not pick up what an earlier call left in the VM's stack slots
    ("from_int_missing", "fixed_mul(3, 4); fixed_from_int()", E("Expecting integer.")),
    ("from_int_huge", "fixed_from_int(1e30)", I(0)),
    ("from_float", "fixed_from_float(-1.5)", I(-98304)),
    ("from_float_int", "fixed_from_float(2)", I(131072)),
    ("from_float_tiny", "fixed_from_float(0.00001)", I(0)),
    ("from_float_tiny_neg", "fixed_from_float(-0.00001)", I(0)),
    ("from_float_wraps", "fixed_from_float(40000.0)", I(s32(40000 * 65536))),
    ("from_float_huge", "fixed_from_float(1e30)", I(0)),
    ("from_float_string", 'fixed_from_float("x")', E("Expecting float.")),
    ("to_float", "fixed_to_float(98304)", F(1.5)),
    ("to_float_raw_one", "fixed_to_float(-1)", F(-1 / 65536)),
    ("to_float_float", "fixed_to_float(1.5)", E("Expecting integer (fixed-point).")),
    ("to_int_minus_raw_one", "fixed_to_int(-1)", I(-1)),
    ("to_int_minus_half", "fixed_to_int(-32768)", I(-1)),
    ("to_int_one_and_half", "fixed_to_int(98304)", I(1)),
    # script integers are 64-bit: only the low 32 bits are the fixed-point value
    ("to_int_low_bits", "fixed_to_int(4294967296 + 98304)", I(1)),
    ("to_int_sign_bit", "fixed_to_int(2147483648)", I(-32768)),
    ("to_int_float", "fixed_to_int(1.0)", E("Expecting integer (fixed-point).")),
    ("int_division_third", "fixed_from_int_division(1, 3)", I(65536 // 3)),
    ("int_division_neg", "fixed_from_int_division(-7, 2)", I(-229376)),
    ("int_division_floats", "fixed_from_int_division(7.9, 2.5)", I(229376)),
    ("int_division_zero", "fixed_from_int_division(1, 0)", E("Division by zero.")),
    ("int_division_string", 'fixed_from_int_division(1, "2")', E("Expecting integer.")),
    ("mul_rounds_down", "fixed_mul(-1, 1)", I(-1)),
    ("mul_one", "fixed_mul(65536, 65536)", I(65536)),
    ("mul_neg", "fixed_mul(98304, -98304)", I(-147456)),
    ("mul_wraps", "fixed_mul(2147483647, 2147483647)", I(s32((2147483647 * 2147483647) >> 16))),
    ("mul_wide_arg", "fixed_mul(4294967296 + 131072, 196608)", I(393216)),
    ("mul_float", "fixed_mul(1.0, 2)", E("Expecting integer (fixed-point).")),
    ("mul_missing", "fixed_mul(3, 4); fixed_mul(65536)", E("Expecting integer (fixed-point).")),
    ("div_third", "fixed_div(65536, 196608)", I(65536 // 3)),
    ("div_neg_third", "fixed_div(-65536, 196608)", I(-(65536 // 3))),
    ("div_wraps", "fixed_div(-2147483648, -1)", I(s32((2147483648 << 16)))),
    ("div_zero", "fixed_div(65536, 0)", E("Division by zero.")),
    ("div_zero_low_bits", "fixed_div(65536, 4294967296)", E("Division by zero.")),
    ("div_float", "fixed_div(65536, 2.0)", E("Expecting integer (fixed-point).")),
    ("lerp_half", "fixed_lerp(0, 65536, 32768)", I(32768)),
    ("lerp_t0", "fixed_lerp(100, 200, 0)", I(100)),
    ("lerp_t1", "fixed_lerp(100, 200, 65536)", I(200)),
    ("lerp_t1_full_range", "fixed_lerp(-2147483648, 2147483647, 65536)", I(2147483647)),
    ("lerp_extrapolates", "fixed_lerp(0, 65536, 131072)", I(131072)),
    ("lerp_rounds_down", "fixed_lerp(0, -1, 32768)", I(-1)),
    ("lerp_float", "fixed_lerp(0, 1, 0.5)", E("Expecting integer (fixed-point).")),
    ("dot_exact_sign", "fixed2_dot_product_sign([1, 0], [1, 0])", I(1)),
    ("dot_plain_args", "fixed2_dot_product_sign(1, 0, 1, 0)", I(1)),
    ("dot_mixed_args", "fixed2_dot_product_sign([0, -1], 0, 1)", I(-1)),
    ("dot_zero", "fixed2_dot_product_sign([1, -1], [1, 1])", I(0)),
    ("dot_negative", "fixed2_dot_product_sign([-1, 0], [1, 0])", I(-1)),
    # both products are 2^62: their exact sum does not fit a signed 64-bit integer
    ("dot_extreme", "fixed2_dot_product_sign([-2147483648, -2147483648], [-2147483648, -2147483648])", I(1)),
    ("dot_float_element", "fixed2_dot_product_sign([1.0, 0], [1, 0])",
     E("Vector array element is not integer (fixed-point).")),
    ("dot_float_arg", "fixed2_dot_product_sign(1, 0, 1.0, 0)", E("Expecting integer (fixed-point).")),
    ("dot_size", "fixed2_dot_product_sign([1, 0, 0], [1, 0])", E("Vector array doesn't have right size.")),
    ("dot_missing", "fixed2_dot_product_sign([1, 0])", E("Expecting integer (fixed-point).")),
    ("length_345", "fixed_length3(196608, 262144, 0)", I(327680)),
    ("length_zero", "fixed_length3(0, 0, 0)", I(0)),
    ("length_raw_one", "fixed_length3(1, 0, 0)", I(0)),
    ("length_small", "fixed_length3(256, 0, -256)", I(math.isqrt(2 << 16))),
    ("length_unit_diagonal", "fixed_length3(65536, 65536, 65536)", I(math.isqrt(3 << 32))),
    ("length_extreme", "fixed_length3(-2147483648, -2147483648, -2147483648)", I(s32(math.isqrt((3 << 46) << 16)))),
    ("length_float", "fixed_length3(1.0, 0, 0)", E("Expecting integer (fixed-point).")),
]

VECTOR_CASES = [
    ("vec2_empty", "vec2()", A(0, 0)),
    ("vec2_values", "vec2(1, 2.5)", A(1, 2.5)),
    ("vec2_three", "vec2(1, 2, 3)", E("Invalid number of v2() parameters.")),
    ("vec2_one", "vec2(1)", E("Invalid number of v2() parameters.")),
    ("vec3_empty", "vec3()", A(0, 0, 0)),
    ("vec3_values", "vec3(1, 2, -3.5)", A(1, 2, -3.5)),
    ("vec3_bad_param", 'vec3(1, "a", 3)', E("Expecting float as parameter 2.")),
    ("vec3_two", "vec3(1, 2)", E("Invalid number of v3() parameters.")),
    ("vec2_add_arrays", "vec2_add([1, 2], [3, 4])", A(4, 6)),
    ("vec2_add_args", "vec2_add(1, 2, 3, 4)", A(4, 6)),
    ("vec2_add_mixed", "vec2_add([1, 2], 3, 4)", A(4, 6)),
    ("vec2_sub", "vec2_sub([1, 2], [3, 5.5])", A(-2, -3.5)),
    ("vec3_add", "vec3_add([1, 2, 3], 0.5, 0.25, 0.125)", A(1.5, 2.25, 3.125)),
    ("vec3_sub", "vec3_sub(1, 2, 3, [3, 2, 1])", A(-2, 0, 2)),
    ("vec2_add_size", "vec2_add([1, 2, 3], [0, 0])", E("Vector array doesn't have right size.")),
    ("vec2_add_element", 'vec2_add([1, "a"], [0, 0])', E("Vector array element is not numeric.")),
    ("vec2_add_arg", 'vec2_add(1, "a", 0, 0)', E("Expecting numeric.")),
    ("vec2_add_missing", "vec2_add(1, 2, 3, 4); vec2_add([1, 2])", E("Expecting numeric.")),
    ("vec3_add_second_size", "vec3_add([1, 2, 3], [1, 2])", E("Vector array doesn't have right size.")),
    ("normalize2_zero", "vec2_safe_normalize([0, 0])", A(0, 0)),
    ("normalize2", "vec2_safe_normalize([3, 4])", A(f32(3 / 5), f32(4 / 5))),
    ("normalize2_at_epsilon", "vec2_safe_normalize([1.0 / 65536, 0])", A(0, 0)),
    ("normalize2_above_epsilon", "vec2_safe_normalize([2.0 / 65536, 0])", A(1, 0)),
    ("normalize3", "vec3_safe_normalize([0, 3, 4])", A(0, f32(0.6), f32(0.8))),
    ("normalize3_args", "vec3_safe_normalize(0, 0, -2)", A(0, 0, -1)),
    ("normalize3_tiny", "vec3_safe_normalize([0.00001, 0, 0])", A(0, 0, 0)),
    ("length2", "vec2_length([3, 4])", F(5)),
    ("length3", "vec3_length(2, 3, 6)", F(7)),
    ("length3_element", "vec3_length([2, 3, null])", E("Vector array element is not numeric.")),
    ("quat_identity", "quaternion()", A(0, 0, 0, 1)),
    ("quat_args", "quaternion(1)", E("Invalid number of quat() parameters.")),
    ("forward_identity", "quaternion_get_forward_vector(quaternion())", A(0, 1, 0)),
    ("right_identity", "quaternion_get_right_vector(quaternion())", A(1, 0, 0)),
    ("up_identity", "quaternion_get_up_vector(0, 0, 0, 1)", A(0, 0, 1)),
    ("forward_unnormalized", "quaternion_get_forward_vector([0, 0, 0, 2])", A(0, 4, 0)),
    ("forward_size", "quaternion_get_forward_vector([0, 0, 1])", E("Vector array doesn't have right size.")),
    ("euler_yaw", "quaternion_from_euler_angles([0.25, 0, 0])",
     Approx(0, 0, math.sin(math.pi / 4), math.cos(math.pi / 4))),
    ("euler_yaw_forward", "quaternion_get_forward_vector(quaternion_from_euler_angles([0.25, 0, 0]))",
     Approx(-1, 0, 0)),
    ("euler_pitch_forward", "quaternion_get_forward_vector(quaternion_from_euler_angles(0, 0.25, 0))",
     Approx(0, 0, 1)),
    ("euler_roll_up", "quaternion_get_up_vector(quaternion_from_euler_angles([0, 0, 0.25]))", Approx(1, 0, 0)),
    ("euler_roll_right", "quaternion_get_right_vector(quaternion_from_euler_angles([0, 0, 0.25]))",
     Approx(0, 0, -1)),
    # yaw is applied last: pitch up, then turn left
    ("euler_yaw_pitch", "quaternion_get_forward_vector(quaternion_from_euler_angles([0.25, 0.125, 0]))",
     Approx(-math.sqrt(0.5), 0, math.sqrt(0.5))),
    ("product_ij", "quaternion_transform_quaternion([1, 0, 0, 0], [0, 1, 0, 0])", A(0, 0, 1, 0)),
    ("product_ji", "quaternion_transform_quaternion([0, 1, 0, 0], [1, 0, 0, 0])", A(0, 0, -1, 0)),
    ("product_identity", "quaternion_transform_quaternion(0, 0, 0, 1, [1, 2, 3, 4])", A(1, 2, 3, 4)),
    ("product_general", "quaternion_transform_quaternion([1, 2, 3, 4], [5, 6, 7, 8])", A(24, 48, 48, -6)),
    ("from_forward_y", "quaternion_from_forward_vector([0, 1, 0])", Approx(0, 0, 0, 1)),
    ("from_forward_left", "quaternion_get_forward_vector(quaternion_from_forward_vector([-1, 0, 0]))",
     Approx(-1, 0, 0)),
    ("from_forward_diag", "quaternion_get_forward_vector(quaternion_from_forward_vector([0.6, 0, 0.8]))",
     Approx(0.6, 0, 0.8)),
    # z rounded just past 1 still means straight up, not NaN
    ("from_forward_up", "quaternion_get_forward_vector(quaternion_from_forward_vector([0, 0, 1.0000001]))",
     Approx(0, 0, 1)),
]


@case
def math_fixed_point_functions(t):
    results = run_script(t, evals((n, e) for n, e, _ in FIXED_CASES))
    compare(results, {n: want for n, _, want in FIXED_CASES})


@case
def math_vector_and_quaternion_functions(t):
    results = run_script(t, evals((n, e) for n, e, _ in VECTOR_CASES))
    compare(results, {n: want for n, _, want in VECTOR_CASES})


# --- random generators ----------------------------------------------------------------------------


def time_seeds(start, end):
    """Every time seed the engine can have taken between two moments (local time)."""
    seeds = set()
    for sec in range(int(start) - 2, int(end) + 3):
        tm = time.localtime(sec)
        total = tm.tm_sec + tm.tm_min + tm.tm_hour + tm.tm_mday + (tm.tm_mon - 1) + (tm.tm_year - 1900)
        seeds.add((total * 1234567123 + 7654321) & M32)
    return seeds


class FloatEq:
    """A float equal in value to the expected one (so 0.0 and -0.0 are the same)."""

    def __init__(self, x):
        self.x = x

    def matches(self, got):
        return got.startswith("f") and from_bits(int(got[1:])) == self.x

    def __repr__(self):
        return f"FloatEq({self.x!r})"


def draw(ref, op):
    """Expected result of one draw: ("int", lo, hi), ("unit",), ("float", lo, hi), ("seed", i)."""
    kind = op[0]
    if kind == "int":
        return I(ref.int(op[1], op[2]))
    if kind == "unit":
        return F(ref.unit())
    if kind == "float":
        return F(ref.float(op[1], op[2]))
    word = {1: 1, 2: 2, 3: 3}.get(op[1], 0)
    return I(ref.s[word])


def call(obj, op):
    kind = op[0]
    if kind == "int":
        return f"{obj}.get_random_int({op[1]}, {op[2]})"
    if kind == "unit":
        return f"{obj}.get_random_float()"
    if kind == "float":
        return f"{obj}.get_random_float({op[1]!r}, {op[2]!r})"
    return f"{obj}.get_seed({op[1]})"


SEQUENCE = ([("int", 0, 99)] * 6 + [("int", -2147483648, 2147483647), ("int", 10, 5), ("int", 5, 5)]
            + [("int", 0, 1)] * 4 + [("unit",)] * 4 + [("float", -3.0, 7.5)] * 3 + [("float", 2.0, 2.0)]
            + [("seed", i) for i in (0, 1, 2, 3, 7, -1)] + [("int", -50, 50)] * 3 + [("unit",)])

# Failing calls change nothing: they are made in the middle of the sequence.
FAILING_CALLS = [
    ("get_random_float(3.0, 2.0)", "Expecting get_random_float( min, max ), min must be < max."),
    ("get_random_float(1.0)", "Expecting float."),
    ('get_random_float("a", 2.0)', "Expecting float."),
    ("get_random_int(1)", "Expecting integer."),
    ('get_random_int(1, "a")', "Expecting integer."),
    ("set_seed(1, 2, 3)", "Expecting integer."),
    ("get_seed()", "Expecting integer."),
]


@case
def math_random_generator_sequences(t):
    lines, expected = ["::g <- RandomGenerator(2654435769);", "::h <- RandomGenerator(2654435769);"], {}
    refs = {"g": RefRandom.from_word(2654435769), "h": RefRandom.from_word(2654435769)}
    half = len(SEQUENCE) // 2
    for k, op in enumerate(SEQUENCE):
        if k == half:
            for j, (expr, err) in enumerate(FAILING_CALLS):
                lines.append(evals([(f"fail{j}", f"::g.{expr}")]))
                expected[f"fail{j}"] = E(err)
        for name in ("g", "h"):  # interleaved: each generator keeps its own state
            lines.append(evals([(f"{name}{k}", call("::" + name, op))]))
            expected[f"{name}{k}"] = draw(refs[name], op)

    def seeds(label, ctor, ref):
        lines.append(f"::{label} <- {ctor};")
        for i in range(4):
            lines.append(evals([(f"{label}_s{i}", f"::{label}.get_seed({i})")]))
            expected[f"{label}_s{i}"] = I(ref.s[i])
        lines.append(evals([(f"{label}_draw", f"::{label}.get_random_int(0, 1000)")]))
        expected[f"{label}_draw"] = I(ref.int(0, 1000))

    seeds("zero", "RandomGenerator(0)", RefRandom(ZERO_REPLACEMENT))
    seeds("one", "RandomGenerator(1)", RefRandom((1, 1, 1, 129)))
    seeds("minus_one", "RandomGenerator(-1)", RefRandom.from_word(0xFFFFFFFF))
    seeds("wide", "RandomGenerator(4294967296 + 7)", RefRandom.from_word(7))
    seeds("float_seed", "RandomGenerator(1.9)", RefRandom.from_word(1))
    seeds("words", "RandomGenerator(0, 5, 0, 6)", RefRandom((ZERO_REPLACEMENT[0], 5, ZERO_REPLACEMENT[2], 6)))
    seeds("neg_words", "RandomGenerator(-1, 2, 3, 4, 99)", RefRandom((0xFFFFFFFF, 2, 3, 4)))
    seeds("reseeded", "RandomGenerator(1); ::reseeded.constructor(42)", RefRandom.from_word(42))
    lines.append("class MyRng extends RandomGenerator { constructor() { base.constructor(42); } }")
    seeds("subclass", "MyRng()", RefRandom.from_word(42))

    errors = [
        ("ctor_two", "RandomGenerator(1, 2)", "Expecting integer."),
        ("ctor_three", "RandomGenerator(1, 2, 3)", "Expecting integer."),
        ("ctor_string", 'RandomGenerator("a")', "Expecting integer."),
        ("ctor_bad_word", "RandomGenerator(1, 2, null, 4)", "Expecting integer."),
        ("this_noise", "RandomGenerator.get_random_int.call(PerlinNoise(0), 0, 1)", "Expecting RandomGeneratorObject"),
        ("this_table", "RandomGenerator.get_seed.call({}, 0)", "Expecting RandomGeneratorObject"),
        ("this_game_object", "RandomGenerator.set_seed.call(GameObject(), 1, 2, 3, 4)",
         "Expecting RandomGeneratorObject"),
        ("this_constructor", "RandomGenerator.constructor.call(PerlinNoise(0), 1)", "Expecting RandomGeneratorObject"),
    ]
    for name, expr, err in errors:
        lines.append(evals([(name, expr)]))
        expected[name] = E(err)

    # An all-zero state stays zero: every draw is the lower bound.
    lines.append("::z <- RandomGenerator(5); ::z.set_seed(0, 0, 0, 0);")
    zero = [("z_int1", "::z.get_random_int(3, 9)", I(3)), ("z_int2", "::z.get_random_int(-4, 4)", I(-4)),
            ("z_unit", "::z.get_random_float()", F(0.0)), ("z_seed", "::z.get_seed(2)", I(0))]
    # The largest word maps to the upper end: 1.0 exactly, and 1 for random_int(0, 1).
    top = RefRandom((0, 0, 0, 0xFFFFE000))
    lines.append("::top <- RandomGenerator(5); ::top.set_seed(0, 0, 0, 4294959104);")
    zero += [("top_unit", "::top.get_random_float()", F(1.0))]
    top.unit()
    zero += [("top_int", "::top.get_random_int(0, 1)", I(top.int(0, 1)))]
    check(top.s[3] >= 1 << 31, "fixture: the second word should be in the upper half")
    for name, expr, want in zero:
        lines.append(evals([(name, expr)]))
        expected[name] = want

    # Seeded from the clock: the words follow from one of the time seeds of the run.
    lines.append("::timed <- RandomGenerator();")
    lines.append(evals([(f"timed_s{i}", f"::timed.get_seed({i})") for i in range(4)]))

    start = time.time()
    results = run_script(t, "".join(lines))
    end = time.time()
    compare(results, expected)
    got = tuple(int(results.get(f"timed_s{i}", "i-1")[1:]) for i in range(4))
    candidates = {tuple(RefRandom.from_word(s).s) for s in time_seeds(start, end)}
    check(got in candidates, f"time-seeded words {got} match no time seed of the run")


# --- Perlin noise -------------------------------------------------------------------------------

GRADIENT_X = (1, -1, 1, -1, 1, -1, 1, -1, 0, 0, 0, 0)


def perm_table(seed):
    p = list(range(256))
    s = seed & M32
    for i in range(256):
        s = (s * 214013 + 2531011) & M32
        j = (s >> 16) & 0xFF
        p[i], p[j] = p[j], p[i]
    return p + p


def noise1(perm, x):
    x = f32(x)
    i0 = int(x) if x >= 0 else int(f32(x - 1))
    f = f32(x - i0)
    b = i0 & 255
    g0, g1 = GRADIENT_X[perm[b] % 12], GRADIENT_X[perm[b + 1] % 12]
    n0 = f32(g0 * f)
    n1 = f32(g1 * f32(f - 1))
    fade = f32(f32(f32(f * f) * f) * f32(f32(f32(f32(6 * f) - 15) * f) + 10))
    return f32(n0 + f32(fade * f32(n1 - n0)))


NOISE_XS = ["0.5", "3.0", "-2.0", "0.25", "1.75", "-0.3", "-0.5", "255.5", "256.5", "1000.123", "-1000.9",
            "0.999", "3", "-7", "8388607.5", "1e10", "-1e10"]


@case
def math_perlin_noise(t):
    lines, expected = [], {}
    for label, ctor, seed in [("p0", "PerlinNoise(0)", 0), ("p1", "PerlinNoise(12345)", 12345),
                              ("pm", "PerlinNoise(-1)", 0xFFFFFFFF), ("pw", "PerlinNoise(4294967296 + 3)", 3)]:
        lines.append(f"::{label} <- {ctor};")
        perm = perm_table(seed)
        for k, x in enumerate(NOISE_XS):
            lines.append(evals([(f"{label}_{k}", f"::{label}.noise1({x})")]))
            expected[f"{label}_{k}"] = FloatEq(noise1(perm, float(x)))
    # The fixture must exercise flat and sloped gradients and give non-zero values.
    check(sum(1 for v in expected.values() if v.x != 0) >= 20, "fixture: too few non-zero noise values")
    # noise1(0.5) = 0.5 × (g0 × 0.5 + g1 × −0.5) for the two gradients of cell 0
    perm3 = perm_table(3)
    g0, g1 = GRADIENT_X[perm3[0] % 12], GRADIENT_X[perm3[1] % 12]
    check(g0 != 0 or g1 != 0, "fixture: cell 0 of seed 3 should have a sloped gradient")
    lines.append(evals([("half", "::pw.noise1(0.5)"), ("whole", "::pw.noise1(3.0)"),
                        ("neg_whole", "::pw.noise1(-2.0)")]))
    expected.update(half=FloatEq(0.5 * (g0 * 0.5 + g1 * -0.5)), whole=FloatEq(0.0), neg_whole=FloatEq(0.0))
    errors = [("noise_string", '::p0.noise1("a")', "Expecting float."),
              ("noise_missing", "::p0.noise1()", "Expecting float."),
              ("ctor_string", 'PerlinNoise("a")', "Expecting integer."),
              ("this_generator", "PerlinNoise.noise1.call(RandomGenerator(0), 0.5)", "Expecting PerlinNoiseObject"),
              ("this_constructor", "PerlinNoise.constructor.call(RandomGenerator(0), 1)", "Expecting PerlinNoiseObject")]
    for name, expr, err in errors:
        lines.append(evals([(name, expr)]))
        expected[name] = E(err)
    lines.append("::timed <- PerlinNoise();")
    timed_xs = [0.1 + 0.37 * k for k in range(40)]
    lines.append(evals([(f"timed{k}", f"::timed.noise1({x!r})") for k, x in enumerate(timed_xs)]))

    start = time.time()
    results = run_script(t, "".join(lines))
    end = time.time()
    compare(results, expected)
    got = [results.get(f"timed{k}") for k in range(len(timed_xs))]
    matching = [s for s in time_seeds(start, end)
                if all(FloatEq(noise1(perm_table(s), x)).matches(v or "") for x, v in zip(timed_xs, got))]
    check(matching, f"time-seeded noise matches no time seed of the run: {got}")
