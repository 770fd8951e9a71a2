// Fuzzes the COLLADA reader (TinyXML's tree walked into geometry, nodes and animations), then
// the mesh and animation builders over what it read.
//
// Checks beyond "no crash, no leak, no read past the input": every assembled primitive has
// three indices per triangle, each below its vertex count of at most 65,536, and one value of
// every present attribute per vertex; a built mesh has parents before children; a sampled
// animation has a values table of frames × values-per-frame.
//
// Memory is bounded: inputs longer than 256 KiB are skipped, and the run sets a malloc and an
// RSS limit unless given on the command line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/engine.h"
#include "assets3d/anim.h"
#include "assets3d/collada.h"
#include "assets3d/mesh.h"

using namespace me;

namespace {
void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "collada: %s\n", what);
        std::abort();
    }
}

std::vector<char*> g_arguments;
char g_malloc_limit[] = "-malloc_limit_mb=512";
char g_rss_limit[] = "-rss_limit_mb=1024";
}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    bool malloc_given = false, rss_given = false;
    for (int i = 0; i < *argc; ++i) {
        malloc_given |= std::strncmp((*argv)[i], "-malloc_limit_mb=", 17) == 0;
        rss_given |= std::strncmp((*argv)[i], "-rss_limit_mb=", 14) == 0;
    }
    g_arguments.assign(*argv, *argv + *argc);
    if (!malloc_given) g_arguments.push_back(g_malloc_limit);
    if (!rss_given) g_arguments.push_back(g_rss_limit);
    g_arguments.push_back(nullptr);
    *argc = int(g_arguments.size()) - 1;
    *argv = g_arguments.data();
    // Every refused document is logged.
    if (!std::freopen("/dev/null", "w", stdout)) return 0;
    start_headless_engine();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 256 * 1024) return 0;
    ColladaDocument doc;
    if (!doc.parse(reinterpret_cast<const char*>(data), size, true)) return 0;
    for (const ColladaGeometry& g : doc.geometries)
        for (const ColladaPrimitive& p : g.primitives) {
            const size_t n = size_t(p.vertex_count);
            require(p.vertex_count <= 65536, "more than 65,536 vertices");
            require(p.indices.size() == size_t(p.count) * 3, "not three indices per triangle");
            for (uint16_t i : p.indices) require(i < n, "index past the vertices");
            require(p.positions.size() == n, "a vertex without position");
            for (const auto* list : {&p.normals, &p.tangents, &p.binormals})
                require(list->empty() || list->size() == n, "an attribute missing for some vertices");
            require(p.texcoords.empty() || p.texcoords.size() == n, "texture coordinates missing for some vertices");
        }
    std::vector<Placement> placements;
    std::vector<MeshPartData> parts;
    if (build_mesh(doc, true, placements, parts)) {
        for (size_t i = 0; i < placements.size(); ++i)
            require(placements[i].parent < int32_t(i), "a parent after its child");
        for (const MeshPartData& part : parts) {
            require(part.vertices.size() == size_t(part.vertex_count) * size_t(part.format.stride), "vertex bytes");
            require(part.placement >= 0 && size_t(part.placement) < placements.size(), "part placement");
        }
    }
    AnimTable table;
    if (build_anim_table(doc, table))
        require(table.values.size() == size_t(table.last_frame + 1) * size_t(table.values_per_frame), "values table");
    return 0;
}
