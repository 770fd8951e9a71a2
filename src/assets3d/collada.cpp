/*
 * Reads a COLLADA XML text into a ColladaDocument. After a nesting-depth check and TinyXML
 * parsing, geometries are read first, then visual scenes (whose node instances look geometries up
 * by id), then animations if asked for, and last the scene instance that picks a visual scene.
 * Each mesh part's interleaved corner indices are flattened into per-vertex arrays with 16-bit
 * indices, merging corners whose attributes match. Positions, directions and translations pass
 * through the up-axis change, so all geometry ends in the convention that Z_UP documents already
 * use. Every reader logs and returns false at its first error, and parse stops there.
 */
#include "assets3d/collada.h"

#include <tinyxml.h>

#include <charconv>
#include <cmath>
#include <cstring>

#include "core/files.h"
#include "core/format.h"
#include "core/log.h"

namespace me {

namespace {

// Degrees to fractions of a full turn: a <rotate> angle of 90 becomes 0.25, which update_rotation
// turns back into radians through kTwoPi.
constexpr float kDegreesToTurns = 0.0027777778f;
// Nodes and animations nested deeper than this are refused (the readers recurse).
constexpr int kMaxNesting = 256;
constexpr size_t kEndPadding = 16;  // zero bytes after a document's text (see parse)

// The six ASCII whitespace characters that isspace accepts in the C locale, tested directly so
// that no locale or ctype call is involved.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Whitespace-separated decimal floats. False at the first token that is not one.
bool parse_floats(const char* text, std::vector<float>& out) {
    // A missing element text (null) counts as an empty list, not as an error.
    if (!text) return true;
    const char* p = text;
    const char* end = p + std::strlen(p);
    for (;;) {
        while (p < end && is_space(*p)) ++p;
        if (p == end) return true;
        // std::from_chars rejects a leading '+', so it is stepped over here; "+1.5" then parses as
        // 1.5.
        if (*p == '+') ++p;
        float f;
        auto r = std::from_chars(p, end, f);
        // A token fails when from_chars reports an error or stops before the next whitespace; for
        // example "1.5x" matches "1.5" but ends at 'x'.
        if (r.ec != std::errc() || (r.ptr < end && !is_space(*r.ptr))) {
            if (r.ec != std::errc::result_out_of_range) return false;
            // Out of float range: the nearest representable value, as strtof gives.
            f = std::strtof(p, nullptr);
        }
        // Values are appended, so out keeps its earlier contents, and on a later failure it also
        // keeps the values already read.
        out.push_back(f);
        p = r.ptr;
    }
}

// Whitespace-separated integers; stops (false) at the first token that is not one.
bool parse_ints(const char* text, std::vector<int32_t>& out) {
    if (!text) return true;
    const char* p = text;
    const char* end = p + std::strlen(p);
    for (;;) {
        while (p < end && is_space(*p)) ++p;
        if (p == end) return true;
        if (*p == '+') ++p;
        int32_t i;
        auto r = std::from_chars(p, end, i);
        // An integer outside the int32_t range also fails here, because from_chars reports
        // result_out_of_range and no fallback is taken for integers.
        if (r.ec != std::errc() || (r.ptr < end && !is_space(*r.ptr))) return false;
        out.push_back(i);
        p = r.ptr;
    }
}

// Splits on runs of whitespace and accepts any token, so this never fails; null text adds nothing.
void parse_names(const char* text, std::vector<String>& out) {
    if (!text) return;
    const char* p = text;
    for (;;) {
        while (*p && is_space(*p)) ++p;
        if (!*p) return;
        const char* start = p;
        while (*p && !is_space(*p)) ++p;
        out.push_back(String(start, int32_t(p - start)));
    }
}

// Up to n floats of an element's text; missing values are 0.
void element_floats(const TiXmlElement* e, float* out, int n) {
    std::vector<float> values;
    // Parse errors are ignored: values read before a bad token are used and the rest are
    // zero-filled. Text "1 2" with n = 3 gives 1, 2, 0, and values past n are dropped.
    parse_floats(e->GetText(), values);
    for (int i = 0; i < n; ++i) out[i] = i < int(values.size()) ? values[size_t(i)] : 0.0f;
}

const char* attribute(const TiXmlElement* e, const char* name) {
    // A missing attribute reads as an empty string, so callers can test its first character or
    // compare it without a null check.
    const char* a = e->Attribute(name);
    return a ? a : "";
}

// Surrounding whitespace is trimmed and the whole rest must be one integer: " 12 " gives 12, while
// "12px", "+3" or an empty value give false.
bool int_attribute(const TiXmlElement* e, const char* name, int& out) {
    const char* a = e->Attribute(name);
    if (!a) return false;
    while (is_space(*a)) ++a;
    const char* end = a + std::strlen(a);
    while (end > a && is_space(end[-1])) --end;
    auto r = std::from_chars(a, end, out);
    // end > a rejects a value that is only whitespace.
    return r.ec == std::errc() && r.ptr == end && end > a;
}

bool name_is(const TiXmlElement* e, const char* name) { return std::strcmp(e->Value(), name) == 0; }

// Column-major matrix of the axis change of a document (identity for Z_UP).
void axis_matrix(int up_axis, float out[16]) {
    static const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    static const float y_up[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1};
    static const float x_up[16] = {0, 0, 1, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 1};
    // Any up_axis other than Y_UP or X_UP, including Z_UP, selects the identity.
    const float* m = up_axis == kColladaYUp ? y_up : up_axis == kColladaXUp ? x_up : identity;
    std::memcpy(out, m, sizeof(float) * 16);
}

// Column-major 4x4 product out = a * b, with the element at row r, column c stored at c * 4 + r.
// out is written while a and b are still being read, so it must not alias either of them.
void multiply(const float a[16], const float b[16], float out[16]) {
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            float s = 0;
            for (int k = 0; k < 4; ++k) s += a[k * 4 + r] * b[c * 4 + k];
            out[c * 4 + r] = s;
        }
}

// A float_array / Name_array source with its accessor. `names_allowed`: animation sources.
bool read_source(const TiXmlElement* e, bool names_allowed, ColladaSource& source) {
    source.id = attribute(e, "id");
    if (source.id.empty()) {
        log_error("Source doesn't have valid id.");
        return false;
    }
    const TiXmlElement* array = e->FirstChildElement("float_array");
    // <Name_array> is considered only for animation sources and only when no <float_array> exists;
    // a float array wins when both are present.
    const TiXmlElement* names = names_allowed && !array ? e->FirstChildElement("Name_array") : nullptr;
    if (!array && !names) {
        log_error(names_allowed ? "Only <float_array> and <Name_array> supported for <source>."
                                : "Source doesn't have <float_array> node.");
        return false;
    }
    source.is_names = names != nullptr;
    const TiXmlElement* values = array ? array : names;
    // count must be present and non-negative; it is then checked against the number of values
    // actually read, so count="3" with four numbers fails.
    if (!int_attribute(values, "count", source.count) || source.count < 0) {
        log_error(array ? "Source float_array doesn't have valid count." : "Source array doesn't have valid count.");
        return false;
    }
    size_t read;
    if (array) {
        if (!parse_floats(values->GetText(), source.values)) {
            log_error("Source doesn't have valid float_array.");
            return false;
        }
        read = source.values.size();
    } else {
        parse_names(values->GetText(), source.names);
        read = source.names.size();
    }
    if (read != size_t(source.count)) {
        log_error(array ? "Source float_array count doesn't match number of float values."
                        : "Source array count doesn't match number of values.");
        return false;
    }
    const TiXmlElement* technique = e->FirstChildElement("technique_common");
    const TiXmlElement* accessor = technique ? technique->FirstChildElement("accessor") : nullptr;
    if (!accessor) {
        log_error("Accessor element not found for source.");
        return false;
    }
    // stride must be at least 1, which also keeps the modulo below from dividing by zero.
    if (!int_attribute(accessor, "stride", source.stride) || source.stride < 1) {
        log_error("Invalid accessor's stride value for source.");
        return false;
    }
    // count must be a whole number of elements: count 9 with stride 3 gives 3 elements, while
    // count 8 with stride 3 fails. assemble relies on this when it takes count / stride as the
    // element count.
    if (source.count % source.stride != 0) {
        log_error(array ? "Source float_array count doesn't match stride." : "Source array count doesn't match stride.");
        return false;
    }
    return true;
}

// Depth-first search that checks each node before its children and returns the first node whose id
// matches, or null when none does.
const ColladaNode* find_node_in(const std::vector<ColladaNode>& nodes, const String& id) {
    for (const ColladaNode& n : nodes) {
        if (n.id == id) return &n;
        if (const ColladaNode* found = find_node_in(n.children, id)) return found;
    }
    return nullptr;
}

// Nesting depth of the elements of an XML text: start tags minus end tags, with quoted
// attribute values skipped. Deeply nested documents are refused before TinyXML, whose parser
// recurses per level. Comments and other markup only make the count larger, never smaller.
int nesting_depth(const char* text, size_t size) {
    // For "<a><b/></a>" the depth goes to 1, then 2, back to 1 at "/>" and to 0 at "</", so 2 is
    // returned.
    int depth = 0, deepest = 0;
    bool in_tag = false;
    char quote = 0;
    for (size_t i = 0; i < size; ++i) {
        char c = text[i];
        // Inside a quoted attribute value only the matching closing quote ends it, so a '>' or '<'
        // inside quotes is not counted.
        if (quote) {
            if (c == quote) quote = 0;
        } else if (in_tag) {
            if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                in_tag = false;
                // A tag ending in "/>" opens and closes at once, so the depth raised at its '<' is
                // taken back.
                if (i > 0 && text[i - 1] == '/') --depth;
            }
        } else if (c == '<' && i + 1 < size) {
            char next = text[i + 1];
            if (next == '/') {
                --depth;
            } else if (next != '!' && next != '?') {
                in_tag = true;
                deepest = std::max(deepest, ++depth);
            }
        }
    }
    return deepest;
}

}  // namespace

// Maps a vector into the convention that Z_UP documents already use: for Y_UP, (1, 2, 3) becomes
// (1, -3, 2); for X_UP it becomes (-2, -3, 1); any other value returns v unchanged.
Vec3 collada_axis_change(int up_axis, Vec3 v) {
    if (up_axis == kColladaYUp) return {v.x, -v.z, v.y};
    if (up_axis == kColladaXUp) return {-v.y, -v.z, v.x};
    return v;
}

// v[0..2] is the axis and v[3] the angle in turns, so the half angle in radians is turns * π. For
// 0.25 turns, h = π/4 and the quaternion is (axis * sin(π/4), cos(π/4)). The axis is used as
// stored, without normalizing.
void ColladaTransform::update_rotation() {
    float h = v[3] * 0.5f * kTwoPi, s = std::sin(h);
    rotation = {v[0] * s, v[1] * s, v[2] * s, std::cos(h)};
}

// Linear search over the animation's own sources; returns the first with the id, or null.
const ColladaSource* ColladaAnimation::find_source(const String& source_id) const {
    for (const ColladaSource& s : sources)
        if (s.id == source_id) return &s;
    return nullptr;
}

// Same lookup as find_source, over samplers.
const ColladaSampler* ColladaAnimation::find_sampler(const String& sampler_id) const {
    for (const ColladaSampler& s : samplers)
        if (s.id == sampler_id) return &s;
    return nullptr;
}

// Searches only the visual scene that scene() returns; null when it returns none or no node there
// has the id.
const ColladaNode* ColladaDocument::find_node(const String& id) const {
    const ColladaVisualScene* s = scene();
    return s ? find_node_in(s->nodes, id) : nullptr;
}

// Reads the file located by data_path and parses its bytes; a failed read returns false without
// logging here.
bool ColladaDocument::load(const String& file, bool animations) {
    std::vector<uint8_t> bytes;
    if (!read_whole_file(data_path(file), bytes)) return false;
    return parse(reinterpret_cast<const char*>(bytes.data()), bytes.size(), animations);
}

bool ColladaDocument::parse(const char* data, size_t size, bool animations) {
    // Checked on the raw bytes before TinyXML sees them, so a deeply nested document is refused
    // before the XML parser recurses through it.
    if (nesting_depth(data, size) > kMaxNesting) {
        log_error(format("COLLADA document nested deeper than %1 elements.", int64_t(kMaxNesting)));
        return false;
    }
    // The XML reader steps over a UTF-8 sequence by the length its first byte announces, also
    // when the text ends inside it, and then looks a few bytes further: zeros after the end
    // keep all of that inside the text, where it reads the end.
    std::string text(data, size);
    text.append(kEndPadding, '\0');
    TiXmlDocument xml;
    xml.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (xml.Error()) {
        log_error(format("Can't parse COLLADA document: %1 (row %2, column %3).", xml.ErrorDesc(),
                         int64_t(xml.ErrorRow()), int64_t(xml.ErrorCol())));
        return false;
    }
    const TiXmlElement* root = xml.FirstChildElement("COLLADA");
    if (!root) {
        log_error("COLLADA element not found.");
        return false;
    }
    // Y_UP is the default when <asset> or <up_axis> is missing or when its text is anything other
    // than exactly X_UP or Z_UP.
    up_axis = kColladaYUp;
    if (const TiXmlElement* asset = root->FirstChildElement("asset")) {
        if (const TiXmlElement* axis = asset->FirstChildElement("up_axis")) {
            const char* t = axis->GetText();
            if (t && !std::strcmp(t, "X_UP")) up_axis = kColladaXUp;
            if (t && !std::strcmp(t, "Z_UP")) up_axis = kColladaZUp;
        }
    }
    // The order matters: read_node looks geometries up by id, so geometries are read before visual
    // scenes, and read_scene needs visual_scenes filled. Animations are read only when the caller
    // asks for them.
    if (!read_geometries(root) || !read_visual_scenes(root)) return false;
    if (animations && !read_animations(root)) return false;
    return read_scene(root);
}

// ---- Geometries ---------------------------------------------------------------------------------

bool ColladaDocument::read_geometries(const TiXmlElement* root) {
    // Every <library_geometries> is read in document order; geometries keeps that order, and
    // read_node stores indices into it.
    for (const TiXmlElement* library = root->FirstChildElement("library_geometries"); library;
         library = library->NextSiblingElement("library_geometries")) {
        for (const TiXmlElement* g = library->FirstChildElement("geometry"); g; g = g->NextSiblingElement("geometry")) {
            // <mesh> is preferred; <convex_mesh> is used only when no <mesh> exists, and a
            // geometry with neither is skipped without an entry.
            const TiXmlElement* mesh = g->FirstChildElement("mesh");
            bool convex = false;
            if (!mesh) {
                mesh = g->FirstChildElement("convex_mesh");
                convex = true;
            }
            if (!mesh) continue;
            geometries.emplace_back();
            ColladaGeometry& geometry = geometries.back();
            geometry.id = attribute(g, "id");
            geometry.convex = convex;
            if (!read_geometry(mesh, geometry)) return false;
        }
    }
    return true;
}

bool ColladaDocument::read_geometry(const TiXmlElement* mesh, ColladaGeometry& geometry) {
    // All sources are read before <vertices>, and the first bad one fails the whole geometry.
    for (const TiXmlElement* s = mesh->FirstChildElement("source"); s; s = s->NextSiblingElement("source")) {
        geometry.sources.emplace_back();
        if (!read_source(s, false, geometry.sources.back())) return false;
    }
    const TiXmlElement* vertices = mesh->FirstChildElement("vertices");
    if (!vertices) {
        log_error("Vertices element not found.");
        return false;
    }
    geometry.vertices_id = attribute(vertices, "id");
    if (geometry.vertices_id.empty()) {
        log_error("Vertices doesn't have valid id.");
        return false;
    }
    const TiXmlElement* position = nullptr;
    // Only the first POSITION input of <vertices> is used; its source must be a local "#id"
    // reference, whose '#' is dropped.
    for (const TiXmlElement* i = vertices->FirstChildElement("input"); i && !position; i = i->NextSiblingElement("input"))
        if (!std::strcmp(attribute(i, "semantic"), "POSITION")) position = i;
    if (!position) {
        log_error("Vertices doesn't have input with POSITION semantic.");
        return false;
    }
    const char* source = attribute(position, "source");
    if (!*source) {
        log_error("Invalid vertices source id.");
        return false;
    }
    if (source[0] != '#') {
        log_error("Vertices source id is not relative URI fragment id.");
        return false;
    }
    geometry.position_source = source + 1;

    // An unsupported part sets ok to false, but the scan goes on so that every unsupported part is
    // logged before failing; triangles after that point are no longer read.
    bool ok = true;
    for (const TiXmlElement* e = mesh->FirstChildElement(); e; e = e->NextSiblingElement()) {
        bool triangles = name_is(e, "triangles"), polygons = name_is(e, "polygons");
        if (triangles || polygons) {
            if (!ok) continue;
            geometry.primitives.emplace_back();
            if (!read_primitive(e, polygons, geometry.primitives.back())) return false;
        } else if (name_is(e, "lines") || name_is(e, "linestrips") || name_is(e, "polylist") || name_is(e, "trifans") ||
                   name_is(e, "tristrips")) {
            log_error(format("Mesh part <%1> not supported.", e->Value()));
            ok = false;
        }
    }
    // Corners are assembled only after every part has been read, so a geometry with an unsupported
    // part is never assembled.
    if (!ok) return false;
    for (ColladaPrimitive& p : geometry.primitives)
        if (!assemble(geometry, p)) return false;
    return true;
}

bool ColladaDocument::read_primitive(const TiXmlElement* e, bool polygons, ColladaPrimitive& primitive) {
    // count is the number of triangles and must be at least 1; for <polygons> it counts polygons,
    // each of which must be a triangle below.
    if (!int_attribute(e, "count", primitive.count) || primitive.count < 1) {
        log_error("Invalid number of triangles.");
        return false;
    }
    primitive.material_symbol = attribute(e, "material");
    int max_offset = -1;
    std::vector<int> offsets;
    for (const TiXmlElement* i = e->FirstChildElement("input"); i; i = i->NextSiblingElement("input")) {
        ColladaInput input;
        input.semantic = attribute(i, "semantic");
        const char* source = attribute(i, "source");
        // source must start with '#'; a missing source reads as an empty string and fails here
        // too.
        if (source[0] != '#') {
            log_error("The source attribute of <input> is not valid relative URI fragment id.");
            return false;
        }
        input.source = source + 1;
        // A missing offset or set defaults to 0, and so does a present but unparsable one, because
        // int_attribute then returns false.
        if (!int_attribute(i, "offset", input.offset)) input.offset = 0;
        if (input.offset < 0) {
            log_error("Negative value of input's offset.");
            return false;
        }
        if (!int_attribute(i, "set", input.set)) input.set = 0;
        if (input.set < 0) {
            log_error("Negative value of input's set.");
            return false;
        }
        // Inputs that share an offset read the same index, so the number of distinct offsets is
        // the number of indices per corner: offsets 0, 0, 1 give 2.
        bool seen = false;
        for (int o : offsets) seen = seen || o == input.offset;
        if (!seen) offsets.push_back(input.offset);
        max_offset = std::max(max_offset, input.offset);
        primitive.inputs.push_back(input);
    }
    primitive.indices_per_corner = int(offsets.size());
    if (primitive.indices_per_corner < 1) {
        log_error("Invalid number of indices per vertex for polygons inputs.");
        return false;
    }
    // Offsets must run densely from 0: offsets {0, 2} give 2 indices per corner, and offset 2 ≥ 2
    // is rejected.
    for (const ColladaInput& input : primitive.inputs)
        if (input.offset >= primitive.indices_per_corner) {
            log_error("Polygon input has invalid offset.");
            return false;
        }
    if (polygons && e->FirstChildElement("ph")) {
        log_error("Holes <ph> in <polygons> not supported.");
        return false;
    }
    int p_count = 0;
    for (const TiXmlElement* p = e->FirstChildElement("p"); p; p = p->NextSiblingElement("p")) {
        // <triangles> may hold only one <p>; <polygons> has one <p> per polygon, each exactly 3
        // corners of indices_per_corner indices.
        if (!polygons && ++p_count > 1) {
            log_error("Two or more <p> child nodes of <triangles>.");
            return false;
        }
        size_t before = primitive.p.size();
        bool parsed = parse_ints(p->GetText(), primitive.p);
        if (polygons && (!parsed || primitive.p.size() - before != size_t(3 * primitive.indices_per_corner))) {
            log_error("Each child node <p> of <polygons> must be a single triangle.");
            return false;
        }
        if (!parsed) break;  // the count check below reports it
    }
    // The total must be count × indices_per_corner × 3; for example 2 triangles with 3 indices per
    // corner need 18. The product is taken in 64 bits so that large counts can't overflow the
    // comparison.
    if (int64_t(primitive.p.size()) != int64_t(primitive.count) * primitive.indices_per_corner * 3) {
        log_error("Invalid number of triangle indices.");
        return false;
    }
    return true;
}

// Turns the interleaved index list p into separate per-vertex arrays and one 16-bit index per
// corner. Each distinct combination of position element, normal, tangent and binormal values and
// texcoord element becomes one output vertex, and corners that repeat a combination reuse it.
bool ColladaDocument::assemble(const ColladaGeometry& geometry, ColladaPrimitive& primitive) {
    struct Coded {
        const ColladaInput* input;
        const ColladaSource* source;
    };
    // Indexed by semantic code; the loops below use slots 1 to 5, one per recognized semantic.
    Coded coded[6] = {};
    static const struct {
        const char* semantic;
        int code, components;
    } semantics[] = {{"VERTEX", kColladaPosition, 3},  {"NORMAL", kColladaNormal, 3},    {"TEXTANGENT", kColladaTangent, 3},
                     {"TEXBINORMAL", kColladaBinormal, 3}, {"TEXCOORD", kColladaTexCoord, 2}};
    // An input with an unlisted semantic keeps kColladaNone and is ignored. A second VERTEX input
    // fails, while a second NORMAL or TEXCOORD (another texcoord set, say) is left uncoded, so
    // only the first one is used.
    for (ColladaInput& input : primitive.inputs) {
        input.code = kColladaNone;
        for (const auto& s : semantics) {
            if (input.semantic != s.semantic) continue;
            if (s.code == kColladaPosition && coded[s.code].input) {
                log_error("Two or more position inputs!");
                return false;
            }
            if (!coded[s.code].input) {
                input.code = s.code;
                input.components = s.components;
                coded[s.code].input = &input;
            }
        }
    }
    if (!coded[kColladaPosition].input) {
        log_error("No vertices specified for polygons.");
        return false;
    }
    for (int code = 1; code <= 5; ++code) {
        const ColladaInput* input = coded[code].input;
        if (!input) continue;
        // VERTEX must name the <vertices> element, which is resolved to its POSITION source; the
        // other inputs name sources directly.
        String wanted = code == kColladaPosition ? geometry.position_source : input->source;
        if (code == kColladaPosition && input->source != geometry.vertices_id) {
            log_error("Can't find source for mesh part vertices.");
            return false;
        }
        // No break: if several sources share the id, the last one wins.
        for (const ColladaSource& s : geometry.sources)
            if (s.id == wanted) coded[code].source = &s;
        if (!coded[code].source) {
            log_error(code == kColladaPosition ? "Can't find source for mesh part vertices."
                                               : "Can't find source for mesh part input.");
            return false;
        }
    }

    const ColladaSource& positions = *coded[kColladaPosition].source;
    // A whole number of elements, by the count % stride check in read_source; first_vertex heads
    // one chain of output vertices per element.
    const int64_t position_elements = positions.count / positions.stride;
    std::vector<int32_t> first_vertex(size_t(position_elements), -1);  // per position element
    std::vector<int32_t> next_vertex;                                   // per output vertex
    std::vector<int32_t> texcoord_element;                              // per output vertex
    // Three corners per triangle; corner c's index for an input is p[c * ipc + offset], so with
    // ipc 2 and offset 1, corner 4 reads p[9].
    const int corners = primitive.count * 3;
    const int ipc = primitive.indices_per_corner;
    primitive.indices.reserve(size_t(corners));

    for (int c = 0; c < corners; ++c) {
        float values[6][3] = {};
        int32_t elements[6] = {};
        for (int code = 1; code <= 5; ++code) {
            const ColladaInput* input = coded[code].input;
            if (!input) continue;
            const ColladaSource& s = *coded[code].source;
            int32_t element = primitive.p[size_t(int64_t(c) * ipc + input->offset)];
            int64_t start = int64_t(element) * s.stride;
            // No more than the stride is read: a 2-component texcoord source with stride 3 gives 2
            // values, and a stride smaller than the component count leaves the remaining values 0.
            int n = std::min(input->components, s.stride);
            // The index must select a whole element inside the source: in a stride-3, count-15
            // source, element 5 starts at 15 and fails.
            if (element < 0 || start + n > s.count) {
                log_error("Input index out of range.");
                return false;
            }
            elements[code] = element;
            for (int k = 0; k < n; ++k) values[code][k] = s.values[size_t(start + k)];
            // Texcoords are 2D and keep their axes; positions, normals, tangents and binormals are
            // axis-changed.
            if (code != kColladaTexCoord) {
                Vec3 v = collada_axis_change(up_axis, {values[code][0], values[code][1], values[code][2]});
                values[code][0] = v.x, values[code][1] = v.y, values[code][2] = v.z;
            }
        }
        auto same3 = [](const std::vector<Vec3>& list, int32_t i, const float* v) {
            const Vec3& a = list[size_t(i)];
            return a.x == v[0] && a.y == v[1] && a.z == v[2];
        };
        // Walks the chain of output vertices already made from this position element, newest
        // first, looking for one whose other attributes match exactly; texcoords match by element
        // index rather than by value.
        int32_t found = -1;
        for (int32_t i = first_vertex[size_t(elements[kColladaPosition])]; i >= 0; i = next_vertex[size_t(i)]) {
            if (coded[kColladaNormal].input && !same3(primitive.normals, i, values[kColladaNormal])) continue;
            if (coded[kColladaTangent].input && !same3(primitive.tangents, i, values[kColladaTangent])) continue;
            if (coded[kColladaBinormal].input && !same3(primitive.binormals, i, values[kColladaBinormal])) continue;
            if (coded[kColladaTexCoord].input && texcoord_element[size_t(i)] != elements[kColladaTexCoord]) continue;
            found = i;
            break;
        }
        if (found < 0) {
            found = int32_t(primitive.positions.size());
            // The limit keeps found within uint16_t, allowing at most 65536 vertices per part.
            if (found > 65535) {
                log_error("More than 65k vertices.");
                return false;
            }
            auto v3 = [&](int code) { return Vec3{values[code][0], values[code][1], values[code][2]}; };
            primitive.positions.push_back(v3(kColladaPosition));
            if (coded[kColladaNormal].input) primitive.normals.push_back(v3(kColladaNormal));
            if (coded[kColladaTangent].input) primitive.tangents.push_back(v3(kColladaTangent));
            if (coded[kColladaBinormal].input) primitive.binormals.push_back(v3(kColladaBinormal));
            if (coded[kColladaTexCoord].input)
                primitive.texcoords.push_back({values[kColladaTexCoord][0], values[kColladaTexCoord][1]});
            // Pushed for every new vertex (0 when there is no texcoord input), so texcoord_element
            // and next_vertex stay indexed like positions.
            texcoord_element.push_back(elements[kColladaTexCoord]);
            next_vertex.push_back(first_vertex[size_t(elements[kColladaPosition])]);
            // Prepends the new vertex to its position element's chain.
            first_vertex[size_t(elements[kColladaPosition])] = found;
        }
        primitive.indices.push_back(uint16_t(found));
    }
    primitive.vertex_count = int(primitive.positions.size());
    return true;
}

// ---- Visual scenes ------------------------------------------------------------------------------

bool ColladaDocument::read_visual_scenes(const TiXmlElement* root) {
    // Every visual scene of every library is kept in document order; read_scene later picks one by
    // index.
    for (const TiXmlElement* library = root->FirstChildElement("library_visual_scenes"); library;
         library = library->NextSiblingElement("library_visual_scenes")) {
        for (const TiXmlElement* s = library->FirstChildElement("visual_scene"); s;
             s = s->NextSiblingElement("visual_scene")) {
            visual_scenes.emplace_back();
            visual_scenes.back().id = attribute(s, "id");
            for (const TiXmlElement* n = s->FirstChildElement("node"); n; n = n->NextSiblingElement("node")) {
                visual_scenes.back().nodes.emplace_back();
                if (!read_node(root, n, visual_scenes.back().nodes.back())) return false;
            }
        }
    }
    return true;
}

bool ColladaDocument::read_node(const TiXmlElement* root, const TiXmlElement* e, ColladaNode& node) {
    node.id = attribute(e, "id");
    node.name = attribute(e, "name");
    if (e->FirstChildElement("instance_node")) {
        log_error("<instance_node> not supported.");
        return false;
    }
    float axes[16], axes_inverse[16];
    axis_matrix(up_axis, axes);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) axes_inverse[c * 4 + r] = axes[r * 4 + c];  // orthogonal: inverse = transpose
    // Transforms are kept in document order; child elements other than the transform kinds listed
    // are skipped here, and instances and child nodes are handled below.
    for (const TiXmlElement* t = e->FirstChildElement(); t; t = t->NextSiblingElement()) {
        ColladaTransform transform;
        transform.sid = attribute(t, "sid");
        if (name_is(t, "translate")) {
            transform.kind = kTransformTranslate;
            element_floats(t, transform.v, 3);
            Vec3 v = collada_axis_change(up_axis, {transform.v[0], transform.v[1], transform.v[2]});
            transform.v[0] = v.x, transform.v[1] = v.y, transform.v[2] = v.z;
        } else if (name_is(t, "rotate")) {
            transform.kind = kTransformRotate;
            element_floats(t, transform.v, 4);
            Vec3 axis = collada_axis_change(up_axis, {transform.v[0], transform.v[1], transform.v[2]});
            transform.v[0] = axis.x, transform.v[1] = axis.y, transform.v[2] = axis.z;
            // The angle arrives in degrees and is stored in turns before the quaternion is built.
            transform.v[3] *= kDegreesToTurns;
            transform.update_rotation();
        } else if (name_is(t, "scale")) {
            transform.kind = kTransformScale;
            element_floats(t, transform.v, 3);
        } else if (name_is(t, "matrix")) {
            transform.kind = kTransformMatrix;
            std::vector<float> values;
            if (!parse_floats(t->GetText(), values) || values.size() != 16) {
                log_error("Invalid number of <matrix> values.");
                return false;
            }
            float m[16];
            // <matrix> text is row-major; it is stored transposed into the column-major m.
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c) m[c * 4 + r] = values[size_t(r * 4 + c)];
            // A change of basis on both sides: the matrix maps engine coordinates to engine
            // coordinates, so its translation column is converted like a <translate> and its
            // rotation like a <rotate> axis.
            float half[16];
            multiply(axes, m, half);
            multiply(half, axes_inverse, transform.v);
        } else if (name_is(t, "skew") || name_is(t, "lookat")) {
            log_error("<skew> and <lookat> transformations not supported.");
            return false;
        } else {
            continue;
        }
        node.transforms.push_back(transform);
    }

    const TiXmlElement* materials = root->FirstChildElement("library_materials");
    for (const TiXmlElement* i = e->FirstChildElement("instance_geometry"); i; i = i->NextSiblingElement("instance_geometry")) {
        const char* url = attribute(i, "url");
        if (url[0] != '#') {
            log_error("Only local instances supported for <instance_geometry> url of <node>.");
            return false;
        }
        ColladaGeometryInstance instance;
        // geometries is already complete because read_geometries ran first; the first geometry
        // with the id wins.
        for (size_t g = 0; g < geometries.size() && instance.geometry < 0; ++g)
            if (geometries[g].id == url + 1) instance.geometry = int(g);
        if (instance.geometry < 0) {
            log_error(format("Geometry mesh '%1' not found.", url + 1));
            return false;
        }
        const ColladaGeometry& geometry = geometries[size_t(instance.geometry)];
        // One material name per mesh part, by primitive index; a part that no <instance_material>
        // names stays empty and is warned about below.
        instance.bound_materials.resize(geometry.primitives.size());
        const TiXmlElement* bind = i->FirstChildElement("bind_material");
        const TiXmlElement* technique = bind ? bind->FirstChildElement("technique_common") : nullptr;
        for (const TiXmlElement* m = technique ? technique->FirstChildElement("instance_material") : nullptr; m;
             m = m->NextSiblingElement("instance_material")) {
            // symbol is required, unlike most attributes here, because it is matched against the
            // parts' material attribute.
            const char* symbol = m->Attribute("symbol");
            if (!symbol) {
                log_error("Missing symbol in <instance_material>.");
                return false;
            }
            const char* target = attribute(m, "target");
            if (target[0] != '#') {
                log_error("Only relative URI material target supported for <instance_material>.");
                return false;
            }
            const TiXmlElement* material = nullptr;
            // Searches every <library_materials> from the first one onward and takes the first
            // <material> whose id equals the target without its '#'.
            for (const TiXmlElement* library = materials; library && !material;
                 library = library->NextSiblingElement("library_materials"))
                for (const TiXmlElement* candidate = library->FirstChildElement("material"); candidate && !material;
                     candidate = candidate->NextSiblingElement("material"))
                    if (!std::strcmp(attribute(candidate, "id"), target + 1)) material = candidate;
            if (!material) {
                log_error(format("Material with id '%1' referenced by geometry material symbol '%2' not found.",
                                 target + 1, symbol));
                return false;
            }
            // The mesh part receives the material's name, not its id; an empty name is kept, with
            // a warning.
            const char* material_name = attribute(material, "name");
            if (!*material_name)
                log_warning(format("Material with id '%1' referenced by geometry material symbol '%2' has no name "
                                   "assigned. Empty material name will be assigned to the mesh part.",
                                   target + 1, symbol));
            // Every part whose material attribute equals the symbol gets the name; a later
            // <instance_material> with the same symbol overwrites it.
            for (size_t p = 0; p < geometry.primitives.size(); ++p)
                if (geometry.primitives[p].material_symbol == symbol) instance.bound_materials[p] = material_name;
        }
        for (size_t p = 0; p < geometry.primitives.size(); ++p)
            if (instance.bound_materials[p].empty())
                log_warning(format("Mesh part %1 of geometry '%2' has no material bound.", int64_t(p), geometry.id));
        node.instances.push_back(std::move(instance));
    }

    // Child nodes recurse without their own depth count; parse's nesting check on the raw text
    // bounds how deep this can go.
    for (const TiXmlElement* child = e->FirstChildElement("node"); child; child = child->NextSiblingElement("node")) {
        node.children.emplace_back();
        if (!read_node(root, child, node.children.back())) return false;
    }
    return true;
}

// ---- Animations ---------------------------------------------------------------------------------

bool ColladaDocument::read_animations(const TiXmlElement* root) {
    // Top-level animations of every library, in document order; nested ones become children in
    // read_animation.
    for (const TiXmlElement* library = root->FirstChildElement("library_animations"); library;
         library = library->NextSiblingElement("library_animations")) {
        for (const TiXmlElement* a = library->FirstChildElement("animation"); a; a = a->NextSiblingElement("animation")) {
            animations.emplace_back();
            if (!read_animation(a, animations.back(), 0)) return false;
        }
    }
    return true;
}

bool ColladaDocument::read_animation(const TiXmlElement* e, ColladaAnimation& animation, int depth) {
    animation.id = attribute(e, "id");
    for (const TiXmlElement* s = e->FirstChildElement("source"); s; s = s->NextSiblingElement("source")) {
        animation.sources.emplace_back();
        if (!read_source(s, true, animation.sources.back())) return false;
    }
    for (const TiXmlElement* s = e->FirstChildElement("sampler"); s; s = s->NextSiblingElement("sampler")) {
        ColladaSampler sampler;
        sampler.id = attribute(s, "id");
        for (const TiXmlElement* i = s->FirstChildElement("input"); i; i = i->NextSiblingElement("input")) {
            const char* source = attribute(i, "source");
            // Sampler inputs are stored unchecked: a leading '#' is dropped when present and
            // missing attributes become empty strings; no check is made here that the named source
            // exists.
            sampler.inputs.push_back({String(attribute(i, "semantic")), String(source[0] == '#' ? source + 1 : source)});
        }
        animation.samplers.push_back(std::move(sampler));
    }
    for (const TiXmlElement* c = e->FirstChildElement("channel"); c; c = c->NextSiblingElement("channel")) {
        ColladaChannel channel;
        const char* source = attribute(c, "source");
        if (!*source) {
            log_error("Source sampler not specified for animation channel.");
            return false;
        }
        if (source[0] != '#') {
            log_error("Only local source samplers supported for animation channel.");
            return false;
        }
        channel.sampler = source + 1;
        channel.target = attribute(c, "target");
        if (channel.target.empty()) {
            log_error("Target of animation channel not specified.");
            return false;
        }
        // node id "/" element sid "." member
        std::vector<String> path;
        const char* t = channel.target.c_str();
        // Splits the target on '/' and drops empty segments, so "box/translate.X" gives box and
        // translate.X, and "box//translate.X" gives the same.
        while (*t) {
            const char* slash = std::strchr(t, '/');
            size_t n = slash ? size_t(slash - t) : std::strlen(t);
            if (n) path.push_back(String(t, int32_t(n)));
            t += n;
            if (*t == '/') ++t;
        }
        if (path.empty()) {
            log_error(format("Empty or invalid SID reference '%1'.", channel.target));
            log_error("Invalid target of animation channel.");
            return false;
        }
        const String& last = path.back();
        // A '.' in the last segment splits off the member, and a second '.' is an error; a target
        // without a '.' keeps member empty, which fails the check below.
        const char* dot = std::strchr(last.c_str(), '.');
        String member;
        if (dot) {
            if (std::strchr(dot + 1, '.')) {
                log_error(format("Invalid last path element of SID reference '%1'.", channel.target));
                log_error("Invalid target of animation channel.");
                return false;
            }
            member = dot + 1;
            path.back() = String(last.c_str(), int32_t(dot - last.c_str()));
        }
        bool known = member == "X" || member == "Y" || member == "Z" || member == "ANGLE";
        // Exactly a node id and a sid are accepted, with member X, Y, Z or ANGLE;
        // "root/arm/rotate.ANGLE" has three segments and fails.
        if (path.size() != 2 || !known) {
            log_error("Invalid target of animation channel, expected 'box/translate.X' format.");
            return false;
        }
        channel.node_id = path[0];
        channel.sid = path[1];
        channel.member = member;
        animation.channels.push_back(std::move(channel));
    }
    for (const TiXmlElement* child = e->FirstChildElement("animation"); child; child = child->NextSiblingElement("animation")) {
        // depth starts at 0 for top-level animations, so a child that would sit at depth 257 is
        // refused before recursing.
        if (depth + 1 > kMaxNesting) {
            log_error("Animations nested too deeply.");
            return false;
        }
        animation.children.emplace_back();
        if (!read_animation(child, animation.children.back(), depth + 1)) return false;
    }
    return true;
}

bool ColladaDocument::read_scene(const TiXmlElement* root) {
    const TiXmlElement* scene_element = root->FirstChildElement("scene");
    const TiXmlElement* instance = scene_element ? scene_element->FirstChildElement("instance_visual_scene") : nullptr;
    // A missing <scene> or <instance_visual_scene> is not an error; visual_scene is left as it
    // was.
    if (!instance) return true;
    const char* url = attribute(instance, "url");
    if (url[0] != '#') {
        log_error("Only relative URI fragmet id supported for visual scene instance.");
        return false;
    }
    // The first visual scene with the id is chosen and stored as an index into visual_scenes.
    for (size_t i = 0; i < visual_scenes.size(); ++i)
        if (visual_scenes[i].id == url + 1) {
            visual_scene = int(i);
            return true;
        }
    log_error(format("Visual scene '%1' not found.", url + 1));
    return false;
}

}  // namespace me
