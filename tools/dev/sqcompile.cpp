// Compiles a script file into a precompiled closure (".bin") that the engine loads when the
// source file is absent.
//   sqcompile <input.nut> <output.bin> [source name]
// The source name is what error messages and call stacks show; by default the input path.
#include <squirrel.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace {

void print(HSQUIRRELVM, const SQChar* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::vfprintf(stderr, fmt, args);
    va_end(args);
}

void compile_error(HSQUIRRELVM, const SQChar* desc, const SQChar* source, SQInteger line, SQInteger column) {
    std::fprintf(stderr, "%s:%lld:%lld: %s\n", source, static_cast<long long>(line), static_cast<long long>(column),
                 desc);
}

SQInteger write_bytes(SQUserPointer file, SQUserPointer data, SQInteger size) {
    return SQInteger(std::fwrite(data, 1, size_t(size), static_cast<std::FILE*>(file)));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <input.nut> <output.bin> [source name]\n", argv[0]);
        return 2;
    }
    std::FILE* in = std::fopen(argv[1], "rb");
    if (!in) {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<char> source;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) source.insert(source.end(), buffer, buffer + n);
    std::fclose(in);

    HSQUIRRELVM v = sq_open(1024);
    sq_setprintfunc(v, print, print);
    sq_setcompilererrorhandler(v, compile_error);
    const char* name = argc > 3 ? argv[3] : argv[1];
    if (SQ_FAILED(sq_compilebuffer(v, source.data(), SQInteger(source.size()), name, SQTrue))) return 1;
    std::FILE* out = std::fopen(argv[2], "wb");
    if (!out) {
        std::perror(argv[2]);
        return 1;
    }
    bool ok = SQ_SUCCEEDED(sq_writeclosure(v, write_bytes, out));
    ok = std::fclose(out) == 0 && ok;
    sq_close(v);
    if (!ok) {
        std::fprintf(stderr, "%s: write failed\n", argv[2]);
        std::remove(argv[2]);
        return 1;
    }
    return 0;
}
