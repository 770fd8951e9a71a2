"""A small COLLADA 1.4 writer: triangle meshes with positions, normals and texture
coordinates, materials bound by name, and a node tree with translate/rotate/matrix
transforms. Used by the demo's model generator and by the tests."""
from xml.sax.saxutils import escape


def _floats(values):
    return " ".join(repr(float(v)) for v in values)


class Mesh:
    """Triangles over indexed positions, normals and texture coordinates. Each triangle is a
    list of three (position, normal, texcoord) index triples; material is the symbol."""

    def __init__(self, mesh_id, positions, normals=None, texcoords=None):
        self.id = mesh_id
        self.positions = positions
        self.normals = normals or []
        self.texcoords = texcoords or []
        self.parts = []  # (material symbol, triangles)

    def add_part(self, symbol, triangles):
        self.parts.append((symbol, triangles))

    def xml(self):
        out = [f'<geometry id="{self.id}"><mesh>']

        def source(suffix, values, params):
            flat = [c for v in values for c in v]
            out.append(f'<source id="{self.id}-{suffix}"><float_array id="{self.id}-{suffix}-array" '
                       f'count="{len(flat)}">{_floats(flat)}</float_array><technique_common>'
                       f'<accessor source="#{self.id}-{suffix}-array" count="{len(values)}" stride="{len(params)}">'
                       + "".join(f'<param name="{p}" type="float"/>' for p in params)
                       + "</accessor></technique_common></source>")
        source("positions", self.positions, "XYZ")
        if self.normals:
            source("normals", self.normals, "XYZ")
        if self.texcoords:
            source("uv", self.texcoords, "ST")
        out.append(f'<vertices id="{self.id}-vertices"><input semantic="POSITION" source="#{self.id}-positions"/></vertices>')
        for symbol, triangles in self.parts:
            inputs = [f'<input semantic="VERTEX" source="#{self.id}-vertices" offset="0"/>']
            if self.normals:
                inputs.append(f'<input semantic="NORMAL" source="#{self.id}-normals" offset="1"/>')
            if self.texcoords:
                inputs.append(f'<input semantic="TEXCOORD" source="#{self.id}-uv" offset="{len(inputs)}" set="0"/>')
            p = []
            for tri in triangles:
                for corner in tri:
                    p.append(corner[0])
                    if self.normals:
                        p.append(corner[1])
                    if self.texcoords:
                        p.append(corner[2])
            out.append(f'<triangles material="{symbol}" count="{len(triangles)}">' + "".join(inputs)
                       + "<p>" + " ".join(str(i) for i in p) + "</p></triangles>")
        out.append("</mesh></geometry>")
        return "".join(out)


class Node:
    def __init__(self, node_id, name=None, transforms=None, mesh=None, bindings=None, children=None):
        self.id = node_id
        self.name = node_id if name is None else name
        self.transforms = transforms or []  # ("translate", x, y, z) / ("rotate", ax, ay, az, deg) / ("matrix", 16 row-major)
        self.mesh = mesh
        self.bindings = bindings or {}  # symbol -> material id
        self.children = children or []

    def xml(self):
        out = [f'<node id="{self.id}"' + (f' name="{escape(self.name)}"' if self.name else "") + ">"]
        for t in self.transforms:
            kind, values = t[0], t[1:]
            if kind == "matrix":
                values = values[0]
            sid = {"translate": "translate", "rotate": "rotate", "matrix": "transform"}[kind]
            out.append(f'<{kind} sid="{sid}">{_floats(values)}</{kind}>')
        if self.mesh:
            out.append(f'<instance_geometry url="#{self.mesh.id}">')
            if self.bindings:
                out.append("<bind_material><technique_common>" + "".join(
                    f'<instance_material symbol="{s}" target="#{m}"/>' for s, m in self.bindings.items())
                    + "</technique_common></bind_material>")
            out.append("</instance_geometry>")
        out.extend(c.xml() for c in self.children)
        out.append("</node>")
        return "".join(out)


def document(meshes, nodes, materials=None, up_axis="Z_UP", animations=""):
    """The whole document; materials maps material id -> material name."""
    materials = materials or {}
    return ('<?xml version="1.0" encoding="utf-8"?>\n'
            '<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">'
            f'<asset><unit name="meter" meter="1"/><up_axis>{up_axis}</up_axis></asset>'
            + "<library_materials>" + "".join(
                f'<material id="{i}" name="{n}"><instance_effect url="#{i}-fx"/></material>' for i, n in materials.items())
            + "</library_materials>"
            + "<library_geometries>" + "".join(m.xml() for m in meshes) + "</library_geometries>"
            + (f"<library_animations>{animations}</library_animations>" if animations else "")
            + '<library_visual_scenes><visual_scene id="scene">' + "".join(n.xml() for n in nodes)
            + '</visual_scene></library_visual_scenes><scene><instance_visual_scene url="#scene"/></scene></COLLADA>\n')


def quad(mesh_id, half=1.0, facing_camera=True, symbol="skin"):
    """A square in the x–z plane; its front faces −y (towards a camera on the −y side)."""
    h = half
    positions = [(-h, 0, -h), (h, 0, -h), (h, 0, h), (-h, 0, h)]
    normals = [(0, -1, 0)] if facing_camera else [(0, 1, 0)]
    uv = [(0, 0), (1, 0), (1, 1), (0, 1)]
    tris = [[0, 1, 2], [0, 2, 3]]
    if not facing_camera:
        tris = [[t[0], t[2], t[1]] for t in tris]
    mesh = Mesh(mesh_id, positions, normals, uv)
    mesh.add_part(symbol, [[(i, 0, i) for i in t] for t in tris])
    return mesh
