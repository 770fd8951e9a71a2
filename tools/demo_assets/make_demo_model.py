#!/usr/bin/env python3
"""Makes the demo's 3D assets: a lantern written as COLLADA by our own writer
(tools/dev/collada_writer.py), its texture (a PNG made here), and the lit GLSL shader it is drawn
with. Plain Python, nothing downloaded.

    tools/demo_assets/make_demo_model.py OUTPUT_DATA_DIR

writes models/lantern.dae, pictures/lantern3d.png, shaders/lit.vs and shaders/lit.ps under the
given data directory. The lantern stands on the origin, 1.7 units tall, in Z_UP axes; its two
mesh parts use the COLLADA materials "lantern_glass" and "lantern_roof"."""
import math
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "dev"))
import collada_writer as cw  # noqa: E402

SIDES = 12
RADIUS, HEIGHT = 0.5, 1.2
ROOF_RADIUS, ROOF_HEIGHT = 0.65, 0.5

VERTEX_SHADER = """// Lit, textured meshes: the engine supplies the matrices and the light by name.
attribute vec3 position;
attribute vec3 normal;
attribute vec2 uv;
uniform vec4 wvp[4];
uniform vec4 world[4];
varying vec3 v_normal;
varying vec2 v_uv;
void main() {
    mat4 to_world = mat4(world[0], world[1], world[2], world[3]);
    v_normal = (to_world * vec4(normal, 0.0)).xyz;
    v_uv = uv;
    gl_Position = mat4(wvp[0], wvp[1], wvp[2], wvp[3]) * vec4(position, 1.0);
}
"""

PIXEL_SHADER = """uniform sampler2D diffuse;
uniform vec4 tint;
uniform vec3 light_direction;
uniform vec3 light_color;
uniform vec3 ambient_color;
varying vec3 v_normal;
varying vec2 v_uv;
void main() {
    float lit = max(dot(normalize(v_normal), normalize(light_direction)), 0.0);
    vec4 colour = texture2D(diffuse, v_uv) * tint;
    gl_FragColor = vec4(colour.rgb * (ambient_color + light_color * lit), colour.a);
}
"""


def lantern():
    positions, normals, uvs = [], [], []

    def vertex(p, n, uv):
        positions.append(p)
        normals.append(n)
        uvs.append(uv)
        return len(positions) - 1

    glass, roof = [], []
    for i in range(SIDES):
        a0, a1 = 2 * math.pi * i / SIDES, 2 * math.pi * (i + 1) / SIDES
        u0, u1 = i / SIDES, (i + 1) / SIDES
        c0, s0, c1, s1 = math.cos(a0), math.sin(a0), math.cos(a1), math.sin(a1)
        # Side: bottom-left, bottom-right, top-right, top-left seen from outside.
        b0 = vertex((RADIUS * c0, RADIUS * s0, 0), (c0, s0, 0), (u0, 0))
        b1 = vertex((RADIUS * c1, RADIUS * s1, 0), (c1, s1, 0), (u1, 0))
        t1 = vertex((RADIUS * c1, RADIUS * s1, HEIGHT), (c1, s1, 0), (u1, 1))
        t0 = vertex((RADIUS * c0, RADIUS * s0, HEIGHT), (c0, s0, 0), (u0, 1))
        glass += [(b0, b1, t1), (b0, t1, t0)]
        # Bottom cap, facing down.
        centre = vertex((0, 0, 0), (0, 0, -1), (0.5, 0.5))
        e0 = vertex((RADIUS * c0, RADIUS * s0, 0), (0, 0, -1), (0.5 + 0.5 * c0, 0.5 + 0.5 * s0))
        e1 = vertex((RADIUS * c1, RADIUS * s1, 0), (0, 0, -1), (0.5 + 0.5 * c1, 0.5 + 0.5 * s1))
        glass.append((centre, e1, e0))
        # Roof: a cone over the glass and its underside.
        slope = math.atan2(ROOF_RADIUS, ROOF_HEIGHT)
        n0 = (math.cos(slope) * c0, math.cos(slope) * s0, math.sin(slope))
        n1 = (math.cos(slope) * c1, math.cos(slope) * s1, math.sin(slope))
        r0 = vertex((ROOF_RADIUS * c0, ROOF_RADIUS * s0, HEIGHT), n0, (u0, 0))
        r1 = vertex((ROOF_RADIUS * c1, ROOF_RADIUS * s1, HEIGHT), n1, (u1, 0))
        apex = vertex((0, 0, HEIGHT + ROOF_HEIGHT), ((n0[0] + n1[0]) / 2, (n0[1] + n1[1]) / 2, n0[2]), ((u0 + u1) / 2, 1))
        roof.append((r0, r1, apex))
        centre = vertex((0, 0, HEIGHT), (0, 0, -1), (0.5, 0.5))
        d0 = vertex((ROOF_RADIUS * c0, ROOF_RADIUS * s0, HEIGHT), (0, 0, -1), (0.5 + 0.5 * c0, 0.5 + 0.5 * s0))
        d1 = vertex((ROOF_RADIUS * c1, ROOF_RADIUS * s1, HEIGHT), (0, 0, -1), (0.5 + 0.5 * c1, 0.5 + 0.5 * s1))
        roof.append((centre, d1, d0))

    mesh = cw.Mesh("lantern-mesh", positions, normals, uvs)
    mesh.add_part("glass", [[(i, i, i) for i in tri] for tri in glass])
    mesh.add_part("roof", [[(i, i, i) for i in tri] for tri in roof])
    node = cw.Node("lantern", mesh=mesh, bindings={"glass": "glass-m", "roof": "roof-m"})
    return cw.document([mesh], [node], {"glass-m": "lantern_glass", "roof-m": "lantern_roof"})


def texture(size=64):
    """Warm glass between dark frame bars, brighter towards the middle."""
    rows = []
    for y in range(size):
        row = bytearray([0])
        for x in range(size):
            bar = (x % (size // 4)) < 3 or y < 4 or y >= size - 4
            if bar:
                r, g, b = 60, 45, 35
            else:
                glow = 1.0 - abs(y - size / 2) / (size / 2) * 0.5
                r, g, b = int(255 * glow), int(190 * glow), int(70 * glow)
            row += bytes((r, g, b, 255))
        rows.append(bytes(row))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(b"".join(rows))) + chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    files = {
        "models/lantern.dae": lantern().encode(),
        "pictures/lantern3d.png": texture(),
        "shaders/lit.vs": VERTEX_SHADER.encode(),
        "shaders/lit.ps": PIXEL_SHADER.encode(),
    }
    for name, data in files.items():
        path = os.path.join(out, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
