/*
 * Produces the script API reference as Markdown. It lists the root table's slots whose names match
 * the prefix, and the const table's integers, then checks each value against the binding registry:
 * functions are found by their closure's object key, values by owner and name, tables and classes
 * by their object key. A Writer collects the text and the missing-description lines. The text
 * comes out in this order: global functions, global values, constants, bound tables, bound
 * classes, callbacks. Each helper that touches the VM restores the stack top before it returns.
 */
#include "script/api_reference.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "script/binding.h"
#include "script/binding_registry.h"
#include "script/script_host.h"

namespace me {

namespace {

// One string-keyed slot of a container, as slots_of returns it.
struct Slot {
    std::string name;
    ScriptValue value;
};

// The string-keyed slots of a table or class, sorted by name.
std::vector<Slot> slots_of(const ScriptValue& container) {
    // sq_next leaves the key at -2 and the value at -1 above the iterator, so each step pops both.
    // The final settop also removes the container and the iterator. Slots with non-string keys are
    // skipped.
    HSQUIRRELVM v = g_vm;
    SQInteger top = sq_gettop(v);
    std::vector<Slot> slots;
    container.push(v);
    sq_pushnull(v);
    while (SQ_SUCCEEDED(sq_next(v, -2))) {
        const SQChar* key = nullptr;
        if (sq_gettype(v, -2) == OT_STRING && SQ_SUCCEEDED(sq_getstring(v, -2, &key)))
            slots.push_back({key, ScriptValue::from_stack(v, -1)});
        sq_pop(v, 2);
    }
    sq_settop(v, top);
    // std::string compares bytes, so uppercase names sort before lowercase ones: "Zed" comes
    // before "alpha".
    std::sort(slots.begin(), slots.end(), [](const Slot& a, const Slot& b) { return a.name < b.name; });
    return slots;
}

// Pushes the const table, wraps it and pops it, so the stack ends as it began.
ScriptValue const_table() {
    sq_pushconsttable(g_vm);
    ScriptValue t = ScriptValue::from_stack(g_vm, -1);
    sq_pop(g_vm, 1);
    return t;
}

// The result stays default-constructed when sq_getbase fails; the caller accepts it only when its
// type is OT_CLASS.
ScriptValue base_of(const ScriptValue& cls) {
    HSQUIRRELVM v = g_vm;
    SQInteger top = sq_gettop(v);
    cls.push(v);
    ScriptValue base;
    if (SQ_SUCCEEDED(sq_getbase(v, -1))) base = ScriptValue::from_stack(v, -1);
    sq_settop(v, top);
    return base;
}

// Characters go through unsigned char before tolower, because a negative char is undefined there.
// An empty prefix matches every text, and "SyStem" starts with "sys".
bool starts_with_nocase(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// A table cell: no line breaks, and a bar does not end the cell.
std::string cell(const char* text) {
    // A null text counts as empty. An empty result becomes a dash so the cell is visibly blank.
    // For example, "a|b\nc" gives "a\|b c".
    std::string out;
    for (const char* p = text ? text : ""; *p; ++p) {
        if (*p == '|') out += "\\|";
        else if (*p == '\n' || *p == '\r') out += ' ';
        else out += *p;
    }
    return out.empty() ? "—" : out;
}

// Only integers show their value, for example "integer 3"; every other type shows its type name
// alone.
std::string value_text(const ScriptValue& value) {
    HSQUIRRELVM v = g_vm;
    switch (value.type()) {
        case OT_INTEGER: {
            SQInteger i = 0;
            value.push(v);
            sq_getinteger(v, -1, &i);
            sq_pop(v, 1);
            return "integer " + std::to_string(i);
        }
        case OT_FLOAT: return "float";
        case OT_BOOL: return "bool";
        case OT_STRING: return "string";
        case OT_TABLE: return "table";
        case OT_ARRAY: return "array";
        case OT_CLASS: return "class";
        case OT_INSTANCE: return "instance";
        case OT_NULL: return "null";
        default: return "value";
    }
}

// Maps one letter of a Squirrel typemask to a readable type name. '.' means any type and an
// unknown letter gives "?".
const char* type_name(char c) {
    switch (c) {
        case 'o': return "null";
        case 'i': return "integer";
        case 'f': return "float";
        case 'n': return "number";
        case 's': return "string";
        case 't': return "table";
        case 'a': return "array";
        case 'u': return "userdata";
        case 'c': return "function";
        case 'b': return "bool";
        case 'g': return "generator";
        case 'p': return "userpointer";
        case 'v': return "thread";
        case 'x': return "instance";
        case 'y': return "class";
        case 'r': return "weakref";
        case '.': return "any";
        default: return "?";
    }
}

// The typemask split into one entry per parameter (the first is `this`), alternatives joined
// by '|'.
std::vector<std::string> parse_typemask(const std::string& mask) {
    // A '|' marks the next letter as an alternative to the previous entry. For example, "xs|o"
    // gives ["instance", "string|null"]. A '|' before any entry just starts a new one.
    std::vector<std::string> params;
    bool join = false;
    for (char c : mask) {
        if (c == ' ') continue;
        if (c == '|') {
            join = true;
            continue;
        }
        if (join && !params.empty()) params.back() += std::string("|") + type_name(c);
        else params.push_back(type_name(c));
        join = false;
    }
    return params;
}

// Accumulates the page in out and the lines for bindings without a description in missing.
struct Writer {
    std::string out;
    std::vector<std::string> missing;

    void line(const std::string& text = "") { out += text + "\n"; }
    void table_head(const char* first, const char* second) {
        line(std::string("| ") + first + " | " + second + " | Description |");
        line("|---|---|---|");
    }
    void row(const std::string& a, const std::string& b, const char* doc) {
        line("| " + a + " | " + b + " | " + cell(doc) + " |");
    }
    // Adds a line only when the record's doc is null, as "where: what has no description".
    void need(const BindingRecord& r, const std::string& what) {
        if (!r.doc) missing.push_back(r.where + ": " + what + " has no description");
    }
};

std::string code(const std::string& name) { return "`" + name + "`"; }

// The function rows of a table or class: only what was registered on it (a class also holds
// its bases' methods, which their own sections list).
void write_functions(Writer& w, const std::vector<Slot>& slots, const void* owner, const std::string& owner_name,
                     const char* heading) {
    // A slot gets a row only when it is a native closure registered with this container as its
    // owner. A class slot inherited from a base has the base as its owner and is therefore
    // skipped. The table head is written before the first row.
    const BindingRegistry& reg = binding_registry();
    bool any = false;
    for (const Slot& s : slots) {
        auto it = reg.functions.find(object_key(s.value));
        if (s.value.type() != OT_NATIVECLOSURE || it == reg.functions.end() || it->second.owner != owner) continue;
        if (!any) w.table_head(heading, "Parameters");
        any = true;
        const FunctionRecord& f = it->second;
        // Typed functions show their recorded signature, and an empty signature shows "none". The
        // others show the VM's count and typemask check.
        std::string params = f.typed ? (f.signature.empty() ? "none" : f.signature)
                                     : describe_parameters(f.nparams, f.typemask);
        w.row(code(s.name), cell(params.c_str()), f.doc);
        w.need(f, owner_name.empty() ? "::" + s.name : owner_name + "." + s.name);
    }
    // This line is written even for an empty container; build_api_reference checks the root first
    // so the globals section never shows it.
    if (!any) w.line("No functions of its own.");
    w.line();
}

// Lists the values registered for (owner, name), skipping closures. At the root, slots holding
// registered tables or classes are skipped too, because they get sections of their own.
void write_values(Writer& w, const std::vector<Slot>& slots, const void* owner, const std::string& owner_name,
                  bool root) {
    const BindingRegistry& reg = binding_registry();
    bool any = false;
    for (const Slot& s : slots) {
        if (s.value.type() == OT_NATIVECLOSURE) continue;
        const void* key = object_key(s.value);
        if (root && (reg.tables.count(key) || reg.classes.count(key))) continue;
        auto it = reg.values.find({owner, s.name});
        if (it == reg.values.end()) continue;
        if (!any) {
            // The embedded "\n" plus line's own newline leave a blank line after the heading.
            if (root) w.line("## Global values\n");
            w.table_head("Value", "Type");
        }
        any = true;
        w.row(code(s.name), value_text(s.value), it->second.doc);
        w.need(it->second, owner_name.empty() ? "::" + s.name : owner_name + "." + s.name);
    }
    if (any) w.line();
}

// Groups the matching const-table integers into families by the longest describe_constants prefix
// each name starts with. With families "KEY_" and "KEY_PAD_", "KEY_PAD_1" goes to "KEY_PAD_". The
// options prefix is matched without regard to case, but the family prefix is matched with case.
void write_constants(Writer& w, const ApiReferenceOptions& options) {
    const BindingRegistry& reg = binding_registry();
    struct Family {
        const BindingRecord* record = nullptr;
        std::vector<std::pair<std::string, SQInteger>> members;
    };
    std::map<std::string, Family> families;
    for (const Slot& s : slots_of(const_table())) {
        if (!starts_with_nocase(s.name, options.prefix) || s.value.type() != OT_INTEGER) continue;
        const BindingRecord* best = nullptr;
        for (const BindingRecord& r : reg.constant_families)
            if (s.name.compare(0, r.name.size(), r.name) == 0 && (!best || r.name.size() > best->name.size()))
                best = &r;
        // A constant no family covers is reported as missing and gets no row.
        if (!best) {
            w.missing.push_back("constant " + s.name + ": no describe_constants() prefix covers it");
            continue;
        }
        SQInteger value = 0;
        s.value.push(g_vm);
        sq_getinteger(g_vm, -1, &value);
        sq_pop(g_vm, 1);
        // The map keeps the families sorted by prefix. A family exists only once a member has been
        // added, so minmax_element below always has at least one element.
        Family& f = families[best->name];
        f.record = best;
        f.members.push_back({s.name, value});
    }
    if (families.empty()) return;
    w.line("## Constants\n");
    w.line("Integer constants of the const table; the compiler puts their values into the scripts.\n");
    w.table_head("Constants", "Values");
    for (auto& [prefix, f] : families) {
        auto [lo, hi] = std::minmax_element(f.members.begin(), f.members.end(),
                                            [](const auto& a, const auto& b) { return a.second < b.second; });
        // A single member shows its own name and value. Members with values 3, 1 and 7 show
        // "prefix*" and "3 constants, 1 to 7".
        std::string names = f.members.size() == 1 ? code(f.members[0].first) : code(prefix + "*");
        std::string values = f.members.size() == 1
                                 ? std::to_string(lo->second)
                                 : std::to_string(f.members.size()) + " constants, " + std::to_string(lo->second) +
                                       " to " + std::to_string(hi->second);
        w.row(names, values, f.record->doc);
        w.need(*f.record, "constants " + prefix + "*");
    }
    w.line();
}

// Documented callbacks come from the CallbackDoc list. A ScriptName counts as a callback when its
// fixed_id is negative or at least kFirstCallbackId, and such a name with no CallbackDoc is
// reported as missing. Rows are sorted by receiver and then by name.
void write_callbacks(Writer& w, const ApiReferenceOptions& options) {
    std::vector<const CallbackDoc*> docs;
    std::set<std::string> documented;
    for (const CallbackDoc* d = first_callback_doc(); d; d = d->next) {
        if (!starts_with_nocase(d->name, options.prefix)) continue;
        docs.push_back(d);
        documented.insert(d->name);
    }
    std::set<std::string> undocumented;
    for (const ScriptName* n = first_script_name(); n; n = n->next)
        if ((n->fixed_id < 0 || n->fixed_id >= ScriptNameTable::kFirstCallbackId) &&
            starts_with_nocase(n->text, options.prefix) && !documented.count(n->text))
            undocumented.insert(n->text);
    for (const std::string& name : undocumented)
        w.missing.push_back("callback \"" + name + "\" (a ScriptName) has no CallbackDoc");
    if (docs.empty()) return;
    std::sort(docs.begin(), docs.end(), [](const CallbackDoc* a, const CallbackDoc* b) {
        int c = std::string(a->receiver).compare(b->receiver);
        return c != 0 ? c < 0 : std::string(a->name) < b->name;
    });
    w.line("## Callbacks\n");
    w.line("Slots the engine calls on script objects. A missing slot is skipped; an error inside one ends the run.\n");
    w.line("| Receiver | Callback | Arguments | Description |");
    w.line("|---|---|---|---|");
    for (const CallbackDoc* d : docs)
        w.line("| " + cell(d->receiver) + " | " + code(d->name) + " | " + cell(d->arguments) + " | " + cell(d->text) +
               " |");
    w.line();
}

}  // namespace

std::string describe_parameters(long long nparams, const std::string& typemask) {
    std::vector<std::string> types = parse_typemask(typemask);
    // Entry 0 of the typemask is `this`, so argument i reads entry i + 1. Arguments past the end
    // of the mask read "any".
    auto arg_type = [&](size_t i) { return i + 1 < types.size() ? types[i + 1] : std::string("any"); };
    auto list = [&](size_t count) {
        std::string s;
        for (size_t i = 0; i < count; ++i) s += (i ? ", " : "") + arg_type(i);
        return s;
    };
    size_t typed = types.size() > 1 ? types.size() - 1 : 0;
    // A positive nparams is an exact count that includes `this`. nparams 3 with mask "xis" gives
    // "2: integer, string".
    if (nparams > 0) {
        size_t n = size_t(nparams - 1);
        return n == 0 ? "none" : std::to_string(n) + ": " + list(n);
    }
    // A negative nparams asks for at least -nparams - 1 arguments, and the list also covers any
    // further typed entries. nparams -2 with mask "xs" gives "at least 1: string, …".
    if (nparams < 0) {
        size_t n = size_t(-nparams - 1);
        size_t shown = std::max(n, typed);
        return "at least " + std::to_string(n) + (shown ? ": " + list(shown) + ", …" : "");
    }
    // Zero checks no count. With mask "xi" it gives "unchecked count: integer"; with an empty mask
    // it gives "unchecked".
    return typed ? "unchecked count: " + list(typed) : "unchecked";
}

ApiReference build_api_reference(const ApiReferenceOptions& options) {
    const BindingRegistry& reg = binding_registry();
    Writer w;
    w.line("# Script API reference");
    w.line();
    w.line("Generated from the engine's binding registrations by `build/api_reference --write docs/api.md`;");
    w.line("edit the descriptions next to the registrations in `src/`, not this file. Squirrel's standard");
    w.line("library (blob, math, string and system functions) is registered as well and not listed here.");
    w.line();
    w.line("Parameters: the arguments after `this`, in order, as the function reads them: `integer` (a float is");
    w.line("truncated), `int32` (the low 32 bits of an integer), `float` (an integer is converted), `flag` (a bool");
    w.line("or a number, non-zero is true), `bool` (strictly a bool), `string`, `string or null`, a class name");
    w.line("(an instance of it, \"or null\" where null is taken), `vec2`, `vec3`, `quat` and `color` (an array of");
    w.line("2, 3 or 4 numbers or as many numbers), `fixed` (an integer in 16.16 fixed point), `any`; \"optional\"");
    w.line("ones may be left out, and a missing argument is refused like a wrong one. \"none\": no arguments.");
    w.line("Functions that read their arguments themselves show the VM's check (the number of arguments and");
    w.line("their types), or \"unchecked\".");
    w.line();

    // Only root slots whose names match the prefix are kept for every section below. Moving the
    // slots out of the temporary sorted vector keeps them in name order.
    std::vector<Slot> root;
    for (Slot& s : slots_of(root_table()))
        if (starts_with_nocase(s.name, options.prefix)) root.push_back(std::move(s));
    const void* root_key = object_key(root_table());

    // A prior scan for root-owned functions means the heading and "No functions of its own."
    // appear only when there are global functions.
    bool any_global = false;
    for (const Slot& s : root) {
        auto it = reg.functions.find(object_key(s.value));
        any_global |= s.value.type() == OT_NATIVECLOSURE && it != reg.functions.end() && it->second.owner == root_key;
    }
    if (any_global) {
        w.line("## Global functions\n");
        write_functions(w, root, root_key, "", "Function");
    }
    write_values(w, root, root_key, "", true);
    write_constants(w, options);

    // Tables come before classes. A slot must be both of the right type and registered to get a
    // section.
    for (const Slot& s : root) {
        auto it = reg.tables.find(object_key(s.value));
        if (s.value.type() != OT_TABLE || it == reg.tables.end()) continue;
        w.line("## Table `" + s.name + "`\n");
        if (it->second.doc) w.line(std::string(it->second.doc) + "\n");
        w.need(it->second, "table " + s.name);
        std::vector<Slot> members = slots_of(s.value);
        write_functions(w, members, object_key(s.value), s.name, "Function");
        write_values(w, members, object_key(s.value), s.name, false);
    }
    for (const Slot& s : root) {
        auto it = reg.classes.find(object_key(s.value));
        if (s.value.type() != OT_CLASS || it == reg.classes.end()) continue;
        w.line("## Class `" + s.name + "`\n");
        ScriptValue base = base_of(s.value);
        auto b = reg.classes.find(object_key(base));
        // The base line appears only when the base is itself a registered class.
        if (base.type() == OT_CLASS && b != reg.classes.end())
            w.line("Derives from `" + b->second.name + "` (and has its methods).\n");
        if (it->second.doc) w.line(std::string(it->second.doc) + "\n");
        w.need(it->second, "class " + s.name);
        std::vector<Slot> members = slots_of(s.value);
        write_functions(w, members, object_key(s.value), s.name, "Method");
        write_values(w, members, object_key(s.value), s.name, false);
    }
    write_callbacks(w, options);

    ApiReference result;
    // Two trailing newlines would make an editor's "final newline" fix look like a change.
    while (w.out.size() > 1 && w.out[w.out.size() - 1] == '\n' && w.out[w.out.size() - 2] == '\n') w.out.pop_back();
    result.markdown = std::move(w.out);
    // Sorting makes the missing list independent of the order of registration and of the walk.
    std::sort(w.missing.begin(), w.missing.end());
    result.missing = std::move(w.missing);
    return result;
}

}  // namespace me
