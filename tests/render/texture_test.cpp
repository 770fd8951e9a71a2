// Texture resources on the null device: definitions to sizes, flags, frames, memory and
// messages; pictures and DDS files are written by the test into a temporary data folder.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "image/test_pictures.h"
#include "render/texture.h"
#include "resources/resource_type.h"
#include "script/cvars.h"
#include "support/test_vm.h"

namespace me {

namespace {

using test::Bytes;

// A temporary game folder with data/ as the working directory for one test.
struct TextureFixture : testing::Test {
    void SetUp() override {
        ensure_test_vm();
        // mkdtemp replaces the XXXXXX in place, so pattern then holds the new directory's name.
        char pattern[] = "/tmp/qm-tex-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        // The old working directory is saved so TearDown can return to it. The chdir makes the
        // relative "data/" paths of write() and the loader land inside the temporary folder.
        ASSERT_NE(getcwd(saved_cwd, sizeof saved_cwd), nullptr);
        ASSERT_EQ(chdir(dir.c_str()), 0);
        ASSERT_EQ(system("mkdir -p data"), 0);
    }
    void TearDown() override {
        // Returning to the saved directory first means the rm -rf never deletes the process's
        // current working directory.
        ASSERT_EQ(chdir(saved_cwd), 0);
        std::string cmd = "rm -rf " + dir;
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    void write(const std::string& name, const Bytes& bytes) {
        std::ofstream f("data/" + name, std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // Defines the texture with the script table text and loads it; the log is captured.
    Ref<Texture> load(const std::string& name, const std::string& table) {
        bool ok = false;
        // The definition goes into g_texture_defs under name through the script VM, and ok reports
        // whether the script ran.
        run_test_script(("g_texture_defs[\"" + name + "\"] <- " + table + "; return 0;").c_str(), &ok);
        EXPECT_TRUE(ok);
        // Only get_resource runs while stdout is captured, so log holds just the messages of this
        // load.
        testing::internal::CaptureStdout();
        Ref<ResourceObject> r = get_resource(resource_types::texture, name.c_str());
        log = testing::internal::GetCapturedStdout();
        // cast yields null when the resource is missing or not a Texture, so a failed load gives
        // an empty Ref.
        return Ref<Texture>(cast<Texture>(r.get()));
    }
    std::string dir;
    char saved_cwd[4096];
    std::string log;
};

// Every pixel gets the same four 16-bit samples, opaque by default.
Bytes rgba_png(int w, int h, uint16_t r = 10, uint16_t g = 20, uint16_t b = 30, uint16_t a = 255) {
    test::PngPicture p;
    p.width = w;
    p.height = h;
    p.color_type = PNG_COLOR_TYPE_RGB_ALPHA;
    for (int i = 0; i < w * h; ++i) p.samples.insert(p.samples.end(), {r, g, b, a});
    return test::write_png(p);
}

// A 3×5 picture is extended to the 4×8 power-of-two buffer. At 4 bytes per pixel, the mip levels
// 4×8, 2×4, 1×2 and 1×1 give 4 × (32 + 8 + 2 + 1) bytes. Without mipmaps only the first level
// counts.
TEST_F(TextureFixture, PicturesLoadWithMipmapsAndTheirOwnSize) {
    write("a.png", rgba_png(3, 5));
    struct Case {
        const char* def;
        uint32_t flags;
        int32_t memory;  // bytes of every level given to the GL
    } cases[] = {
        {"{ file = \"a.png\" }", Texture::kMipmaps | Texture::kPremultiplyAlpha, 4 * (32 + 8 + 2 + 1)},
        {"{ file = \"a.png\", mipmaps = false }", Texture::kPremultiplyAlpha, 4 * 32},
        {"{ file = \"a.png\", filtering = \"nearest\", clampuv = 1 }",
         Texture::kMipmaps | Texture::kPremultiplyAlpha | Texture::kNearest | Texture::kClampUV, 4 * 43},
    };
    int n = 0;
    for (const Case& c : cases) {
        Ref<Texture> t = load("pic" + std::to_string(n++), c.def);
        ASSERT_TRUE(t) << c.def << "\n" << log;
        EXPECT_EQ(log, "");
        EXPECT_EQ(t->flags, c.flags);
        EXPECT_EQ(t->width, 4);
        EXPECT_EQ(t->height, 8);
        EXPECT_EQ(t->image_width, 3);
        EXPECT_EQ(t->image_height, 5);
        // Texel sizes follow the buffer, not the picture: 1 / 4 and 1 / 8.
        EXPECT_FLOAT_EQ(t->texel_u, 0.25f);
        EXPECT_FLOAT_EQ(t->texel_v, 0.125f);
        EXPECT_NE(t->gl_name, 0u);
        EXPECT_EQ(t->memory_bytes, c.memory);
        // The whole picture is its own 3 × 5 pixels, not the extended buffer.
        float uv[4];
        t->picture_uv(uv);
        // The picture's uv reach 3 / 4 and 5 / 8, the 3×5 pixels inside the 4×8 buffer.
        EXPECT_FLOAT_EQ(uv[2], 0.75f);
        EXPECT_FLOAT_EQ(uv[3], 0.625f);
    }
}

TEST_F(TextureFixture, FailuresLogTheirMessageAndLeaveNoTexture) {
    write("a.png", rgba_png(3, 5));
    write("wide.png", rgba_png(2049, 1));
    write("edge.png", rgba_png(2048, 1));
    Bytes broken = rgba_png(8, 8);
    // Cutting the PNG in half leaves a file that starts as a PNG but ends early.
    broken.resize(broken.size() / 2);
    write("broken.png", broken);
    write("garbage.jpg", Bytes(100, 0x42));
    // The two header edits make this DXT1 file read as a cube map, as its expected message shows.
    // Its data is six times the size of flat.dds.
    write("cube.dds", [] {
        test::DdsHeader h = test::DdsHeader::valid(4, 4, "DXT1", 1);
        h.at(108) |= 0x8;
        h.at(112) = 0xFE00;
        return h.file(6 * 8);
    }());
    write("flat.dds", test::DdsHeader::valid(4, 4, "DXT1", 1).file(8));
    struct Case {
        const char* def;
        const char* message;  // the first error line
    } cases[] = {
        {"{ file = \"a.PNG\" }", "error: Can't determine image format from file 'a.PNG'."},
        {"{ file = \"missing.png\" }", nullptr},
        {"{ file = \"broken.png\" }", "error: Error reading PNG file."},
        {"{ file = \"garbage.jpg\" }", "error: Error reading JPEG file."},
        {"{ file = \"wide.png\" }", "error: Invalid or unsupported texture size 2049x1."},
        {"{ file = \"a.png\", filtering = \"bilinear\" }", "error: Invalid bilinear filtering."},
        {"{ file = \"a.png\", cube_map = true }", "error: Cube maps from images not supported yet."},
        {"{ file = \"a.png\", frame_size = [0, 0] }", "error: Invalid frame size."},
        {"{ file = \"a.png\", frame_size = [0.0001, 0.0001] }", "error: Invalid frame size."},
        {"{ file = \"cube.dds\" }", "error: DDS texture is cube map, but normal 2D texture expected."},
        {"{ file = \"flat.dds\", cube_map = true }", "error: DDS texture is not cube map, but cube map texture expected."},
        {"{ dynamic = true, width = 0, height = 4, format = \"rgb\" }", "error: Invalid dynamic texture size."},
        {"{ dynamic = true, width = 8, height = 4, image_width = 9, format = \"rgb\" }",
         "error: Invalid dynamic texture image size."},
        {"{ dynamic = true, width = 8, height = 4 }", "error: Invalid format  of dynamic texture."},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string name = "bad" + std::to_string(n++);
        Ref<Texture> t = load(name, c.def);
        EXPECT_FALSE(t) << c.def;
        if (c.message) {
            EXPECT_EQ(log.substr(0, log.find('\n')), c.message) << c.def;
        }
        // Every failure, whatever its first message, must also log both general lines naming the
        // texture.
        EXPECT_NE(log.find("error: Unable to load texture '" + name + "'."), std::string::npos) << log;
        EXPECT_NE(log.find("error: Can't load texture '" + name + "'."), std::string::npos) << log;
    }
    // The 2048-pixel edge itself loads.
    EXPECT_TRUE(load("edge", "{ file = \"edge.png\", mipmaps = false }")) << log;
}

TEST_F(TextureFixture, AFailedPictureGivesTheNullTextureAndTheGameGoesOn) {
    testing::internal::CaptureStdout();
    // An unknown name does not give an empty Ref. It gives a null texture object with no GL name
    // and zero size, and the game goes on.
    Ref<Texture> t = get_texture("no_such_texture");
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->is_null());
    EXPECT_EQ(t->flags, 0x46u);
    EXPECT_EQ(t->gl_name, 0u);
    EXPECT_EQ(t->width, 0);
    EXPECT_NE(out.find("error: Can't load texture 'no_such_texture', def not found."), std::string::npos);
    Ref<Texture> white = get_texture("_white_");
    ASSERT_TRUE(white);
    EXPECT_EQ(white->width, 1);
    // _white_ is 1×1 with 3 bytes, one pixel of three bytes without mip levels.
    EXPECT_EQ(white->memory_bytes, 3);
    EXPECT_EQ(white->flags, uint32_t(Texture::kClampUV | Texture::kPremultiplyAlpha));
}

TEST_F(TextureFixture, FramesFromSizesGridsAndOldKeys) {
    write("a.png", rgba_png(3, 5));
    // Trace: 1×2 frames on 3×5 give 3 columns by 2 rows. frames[4] is the middle frame of the
    // second row, at (1, 2). Its u is 1 / 4 of the 4-wide buffer and its vh is 2 / 8.
    Ref<Texture> sized = load("frames1", "{ file = \"a.png\", frame_size = [1, 2], frame_pivot = [0.5, 1] }");
    ASSERT_TRUE(sized);
    ASSERT_EQ(sized->frame_count(), 6);  // 3 columns × 2 rows, row by row
    EXPECT_EQ(sized->frames[4].rect, (FrameRect{1, 2, 1, 2}));
    EXPECT_FLOAT_EQ(sized->frames[4].u, 0.25f);
    EXPECT_FLOAT_EQ(sized->frames[4].vh, 0.25f);
    EXPECT_FLOAT_EQ(sized->frames[4].pivot_x, 0.5f);

    // The old keys give three 1×5 frames, then grid_size [2, 1] splits the 3-pixel picture into
    // two cells 1.5 wide. frames[4] is the second grid cell, at x 1.5.
    Ref<Texture> grid = load("frames2", "{ file = \"a.png\", grid_size = [2, 1], frame_width = 1, frame_height = 5 }");
    ASSERT_TRUE(grid);
    EXPECT_NE(log.find("warning: Please replace frame_width and frame_height by frame_size in texture def!"),
              std::string::npos);
    ASSERT_EQ(grid->frame_count(), 3 + 2);  // the old keys' frames come first
    EXPECT_EQ(grid->frames[4].rect, (FrameRect{1.5f, 0, 1.5f, 5}));

    // A zero-column grid gives no frames, and the frames key only warns, so the texture still
    // loads.
    Ref<Texture> none = load("frames3", "{ file = \"a.png\", grid_size = [0, 4], frames = 2 }");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->frame_count(), 0);
    EXPECT_NE(log.find("warning: 'frames' is not supported any more in texture def!"), std::string::npos);

    // One zero side loads with no frames, as frames_from_size succeeds with none for (2, 0).
    Ref<Texture> one_side = load("frames4", "{ file = \"a.png\", frame_size = [2, 0] }");
    ASSERT_TRUE(one_side) << log;
    EXPECT_EQ(one_side->frame_count(), 0);
}

TEST_F(TextureFixture, DdsAndDynamicTextures) {
    write("one.dds", test::DdsHeader::valid(4, 4, "DXT1", 1).file(8));
    // The DXT5 file declares 3 levels and carries 3 × 16 bytes of data.
    write("three.dds", test::DdsHeader::valid(4, 4, "DXT5", 3).file(3 * 16));
    Ref<Texture> one = load("dds1", "{ file = \"one.dds\" }");
    ASSERT_TRUE(one) << log;
    EXPECT_TRUE(one->flags & Texture::kMipmaps) << "the default stays set with one level";
    EXPECT_EQ(one->memory_bytes, 8);
    EXPECT_EQ(one->frame_count(), 0);
    // scale2x halves texel_u for this 4-wide file, from 1 / 4 to 1 / 8.
    Ref<Texture> three = load("dds3", "{ file = \"three.dds\", mipmaps = false, scale2x = true }");
    ASSERT_TRUE(three) << log;
    EXPECT_TRUE(three->flags & Texture::kMipmaps) << "levels in the file set mipmaps";
    EXPECT_EQ(three->memory_bytes, 48);
    EXPECT_FLOAT_EQ(three->texel_u, 0.125f);
    // For a dynamic texture, image_height defaults to height when not given. rgba16f takes 8 bytes
    // per pixel, with mipmaps and premultiply cleared.
    Ref<Texture> target = load("dyn", "{ dynamic = true, width = 64, height = 32, image_width = 60, format = \"rgba16f\" }");
    ASSERT_TRUE(target) << log;
    EXPECT_EQ(target->memory_bytes, 64 * 32 * 8);
    EXPECT_EQ(target->image_width, 60);
    EXPECT_EQ(target->image_height, 32);
    EXPECT_EQ(target->flags & (Texture::kMipmaps | Texture::kPremultiplyAlpha), 0u);
}

TEST(TextureFormat, DecodeFlagsPerFormatString) {
    struct Case {
        const char* format;
        DecodeFlags flags;
        bool invalid;
    } cases[] = {
        {"", DecodeFlags::extend_pow2, false},
        {"32", DecodeFlags::extend_pow2, false},
        {"16", DecodeFlags::extend_pow2 | DecodeFlags::to_16bit, false},
        {"565", DecodeFlags::extend_pow2 | DecodeFlags::to_16bit, false},
        {"4444", DecodeFlags::extend_pow2 | DecodeFlags::to_16bit, false},
        {"5551", DecodeFlags::extend_pow2 | DecodeFlags::to_16bit | DecodeFlags::use_5551, false},
        {"24", DecodeFlags::extend_pow2, true},
    };
    // invalid is a new false for each case, so a true result comes only from that case's format
    // string.
    for (const Case& c : cases) {
        bool invalid = false;
        // The unknown "24" is flagged invalid but still gets extend_pow2. The call with
        // premultiply true adds only DecodeFlags::premultiply.
        EXPECT_EQ(texture_decode_flags(false, c.format, invalid), c.flags) << c.format;
        EXPECT_EQ(invalid, c.invalid) << c.format;
        EXPECT_EQ(texture_decode_flags(true, c.format, invalid), c.flags | DecodeFlags::premultiply);
    }
}

TEST_F(TextureFixture, SixteenBitTexturesFollowTheCVar) {
    write("a.png", rgba_png(3, 5, 255, 255, 255, 255));
    CVar* c = g_cvars->engine(CVAR_TEXTURES_FORMAT);
    String saved = c->text;
    // "5551" selects 16-bit upload. Trace: 2 bytes × 32 pixels of the 4×8 buffer, with mipmaps
    // off.
    c->text = String("5551");
    Ref<Texture> t = load("sixteen", "{ file = \"a.png\", mipmaps = false }");
    // The cvar is restored before any assertion, so a failing assertion cannot leave it changed
    // for later tests.
    c->text = saved;
    ASSERT_TRUE(t) << log;
    EXPECT_EQ(t->memory_bytes, 2 * 32);
}

}  // namespace

}  // namespace me
