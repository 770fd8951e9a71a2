// Reading a COLLADA mesh of 100,000 triangles (positions, normals and texture coordinates
// indexed per corner, as exporters write them) into engine vertices, against TinyXML's own
// parse of the same document into its element tree. Goal: at most 2 times TinyXML.
//
// Medians of interleaved runs; the ratio is printed.
#include <tinyxml.h>

#include <cstdio>
#include <string>
#include <vector>

#include "assets3d/collada.h"
#include "bench/support.h"

using namespace me;
using bench::Clock;

namespace {

// Every count written into the document below (accessor counts, the triangles count, the printed
// triangle figure) is derived from this constant, so changing it keeps the document consistent.
constexpr int kGrid = 224;  // 224 × 224 quads: 100,352 triangles over 50,625 positions
constexpr int kRuns = 9;

// Builds the whole document in memory as one string: a grid with one position, normal and texture
// coordinate per grid point, then a triangle list whose corners name those points.
std::string make_document() {
    const int n = kGrid + 1;
    std::string positions, normals, uvs, p;
    char buffer[128];
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            // u and v run from 0 to 1 across the grid, so x and y span −5 to 5 and z is a small
            // saddle; at u = v = 0, z is 0.25 × (−0.5) × (−0.5) = 0.0625.
            float u = float(x) / kGrid, v = float(y) / kGrid;
            std::snprintf(buffer, sizeof buffer, "%.6f %.6f %.6f ", u * 10 - 5, v * 10 - 5, 0.25f * (u - 0.5f) * (v - 0.5f));
            positions += buffer;
            std::snprintf(buffer, sizeof buffer, "%.6f %.6f %.6f ", -0.25f * (v - 0.5f), -0.25f * (u - 0.5f), 0.968246f);
            normals += buffer;
            std::snprintf(buffer, sizeof buffer, "%.6f %.6f ", u, v);
            uvs += buffer;
        }
    for (int y = 0; y < kGrid; ++y)
        for (int x = 0; x < kGrid; ++x) {
            // The four corners of quad (x, y). With n = 225, quad (0, 0) gives a = 0, b = 1, c =
            // 226, d = 225, split into triangles (a, b, c) and (a, c, d).
            int a = y * n + x, b = a + 1, c = a + n + 1, d = a + n;
            for (int corner : {a, b, c, a, c, d}) {
                // The three inputs sit at offsets 0, 1 and 2 and share one index per corner, so
                // each corner is written three times: nine integers per triangle.
                std::snprintf(buffer, sizeof buffer, "%d %d %d ", corner, corner, corner);
                p += buffer;
            }
        }
    // count is the number of floats and the accessor's count is count / stride; for positions that
    // is 50,625 × 3 = 151,875 floats and 50,625 entries.
    auto source = [&](const char* id, const std::string& values, int count, int stride) {
        return std::string("<source id=\"") + id + "\"><float_array id=\"" + id + "-a\" count=\"" + std::to_string(count) +
               "\">" + values + "</float_array><technique_common><accessor source=\"#" + id + "-a\" count=\"" +
               std::to_string(count / stride) + "\" stride=\"" + std::to_string(stride) + "\"/></technique_common></source>";
    };
    return "<?xml version=\"1.0\"?><COLLADA version=\"1.4.1\"><asset><up_axis>Z_UP</up_axis></asset><library_geometries>"
           "<geometry id=\"g\"><mesh>" +
           source("pos", positions, n * n * 3, 3) + source("nrm", normals, n * n * 3, 3) + source("uv", uvs, n * n * 2, 2) +
           "<vertices id=\"v\"><input semantic=\"POSITION\" source=\"#pos\"/></vertices><triangles count=\"" +
           std::to_string(kGrid * kGrid * 2) +
           "\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><input semantic=\"NORMAL\" source=\"#nrm\" "
           "offset=\"1\"/><input semantic=\"TEXCOORD\" source=\"#uv\" offset=\"2\"/><p>" +
           p + "</p></triangles></mesh></geometry></library_geometries><library_visual_scenes><visual_scene id=\"s\">"
               "<node id=\"n\" name=\"n\"><instance_geometry url=\"#g\"/></node></visual_scene></library_visual_scenes>"
               "<scene><instance_visual_scene url=\"#s\"/></scene></COLLADA>";
}

}  // namespace

int main() {
    // The document is built before any timing, so its cost is printed separately and kept out of
    // both medians.
    bench::Clock::time_point made = Clock::now();
    std::string text = make_document();
    std::printf("bench_collada_load: %d triangles, %.1f MB of COLLADA (made in %.0f ms)\n", kGrid * kGrid * 2,
                double(text.size()) / 1e6, bench::microseconds_since(made) / 1000);
    start_headless_engine();
    std::vector<double> tinyxml, ours;
    int vertices = 0;
    // Each run times TinyXML and the engine's reader back to back, so a busy moment of the machine
    // falls on both sides alike before the medians are taken.
    for (int run = 0; run < kRuns; ++run) {
        {
            Clock::time_point start = Clock::now();
            // The document is declared inside the timed block, but its destructor runs at the
            // closing brace, after the time is recorded, so tearing down the tree is not counted.
            TiXmlDocument xml;
            xml.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
            if (xml.Error()) return 1;
            tinyxml.push_back(bench::microseconds_since(start));
        }
        {
            Clock::time_point start = Clock::now();
            // As with TinyXML, this document is destroyed only after its time has been recorded.
            ColladaDocument doc;
            // The reader's "no material bound" warning goes to the log once per run.
            if (!doc.parse(text.data(), text.size(), false)) return 1;
            // Only the last run's count is printed; the first geometry's first primitive is read
            // because the document holds a single mesh with a single triangles element.
            vertices = doc.geometries[0].primitives[0].vertex_count;
            ours.push_back(bench::microseconds_since(start));
        }
    }
    // The medians are in microseconds and are turned into milliseconds here. The ratio is engine
    // time over TinyXML time, so a value above 2 misses the goal.
    double t = bench::median(tinyxml) / 1000, o = bench::median(ours) / 1000;
    std::printf("  TinyXML parse only:            %8.1f ms\n", t);
    std::printf("  COLLADA read (parse + mesh):   %8.1f ms  (%d engine vertices)\n", o, vertices);
    std::printf("  ratio: %.2f x TinyXML (goal <= 2)\n", o / t);
    return 0;
}
