// Image files of the test host and the mapping of their samples into the
// host's scale.
#include <gtest/gtest.h>
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfArray.h>
#include <ImfOutputFile.h>
#include <ImfRgbaFile.h>
#include <ImfStringAttribute.h>
#include <ImfTiledOutputFile.h>
#include <png.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <new>
#include <thread>
#include <chrono>
#include <fcntl.h>

#include "ExrFixtures.h"
#include "HostImage.h"
#include "ImageFile.h"
#include "OutputFile.h"
#include "PngTestFiles.h"

// The largest block asked of operator new while a NewWatch lives: what a
// library took for a file, where it has no allocator of its own to hook.
namespace {
// Set only while a NewWatch lives. Every allocation reads it, and relaxed ordering is enough
// because only the largest size matters, not when it was seen.
std::atomic<bool> gWatching{false};
// The largest request seen since the watch began; while watching, it only ever grows.
std::atomic<std::size_t> gLargest{0};
}  // namespace

// Not inlined either, so that no call site pairs a block of new[] with new.
__attribute__((noinline)) void* operator new(std::size_t size) {
    // Replaces the global allocator for the whole test program. On a failed exchange,
    // compare_exchange_weak reloads seen, and the loop ends once the stored value is at least size
    // or the exchange succeeds, so concurrent allocations never lower it. A zero-byte request asks
    // malloc for one byte, so each call returns a distinct non-null block.
    if (gWatching.load(std::memory_order_relaxed)) {
        std::size_t seen = gLargest.load(std::memory_order_relaxed);
        while (size > seen && !gLargest.compare_exchange_weak(seen, size)) {
        }
    }
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}
// The array form forwards to the single form, so arrays are counted too and also come from malloc.
__attribute__((noinline)) void* operator new[](std::size_t size) { return operator new(size); }
// Not inlined, so that no call site sees a block of operator new go to free.
__attribute__((noinline)) void operator delete(void* block) noexcept { std::free(block); }
// Every new form allocates with malloc, so every delete form, including the unsized one above,
// frees with free; the sized forms ignore the size.
__attribute__((noinline)) void operator delete(void* block, std::size_t) noexcept { std::free(block); }
__attribute__((noinline)) void operator delete[](void* block) noexcept { std::free(block); }
__attribute__((noinline)) void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

namespace {

using namespace testhost;
namespace fs = std::filesystem;

// A fresh directory under the system temporary directory, removed with all its contents when the
// object goes, so each test starts empty and leaves nothing behind.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "kestrune-imagefile-XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX in place, which is why pattern is a mutable string.
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    // Joins a name onto the directory and returns it as a string, so dir / "in.png" can go
    // straight to the image functions.
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    // Returns bare names in the directory's own order; tests that expect more than one entry sort
    // them first.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(path_)) names.push_back(e.path().filename().string());
        return names;
    }

private:
    fs::path path_;
};

// Records the largest single operator new request made while it lives. The constructor clears the
// record before turning watching on, so earlier work is not counted. The destructor turns watching
// off for everyone, so only one watch should be alive at a time.
class NewWatch {
public:
    NewWatch() {
        gLargest = 0;
        gWatching = true;
    }
    ~NewWatch() { gWatching = false; }
    std::size_t Largest() const { return gLargest; }
};

// Compares floats by bit pattern. With ==, a NaN never equals itself and -0.0 equals 0.0, so a
// round trip that lost either would pass unnoticed.
std::uint32_t Bits(float v) {
    std::uint32_t b;
    std::memcpy(&b, &v, 4);
    return b;
}

// Fills an image with a fixed pseudo-random pattern: a linear congruential step from a fixed seed,
// so every run sees the same samples. max is both the top of the integer range and the value of
// opaque alpha.
RasterImage Pattern(SampleDepth depth, bool alpha, int width, int height) {
    RasterImage image = BlankImage(depth, width, height, alpha);
    const float max = FileFullScale(depth);
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < image.rgba.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        // Without alpha, the fourth sample of each pixel stays at max, so the image is opaque.
        if (i % 4 == 3 && !alpha) {
            image.rgba[i] = max;
        } else if (depth == SampleDepth::Float) {
            // state >> 8 keeps the top 24 bits, and 16777216 is 2^24, so the fraction lies in [0,
            // 1). Stretched by 3 and shifted by 1, it covers [-1, 2), which includes negative
            // values and values above one.
            image.rgba[i] = (static_cast<float>(state >> 8) / 16777216.0f) * 3.0f - 1.0f;
        } else {
            // The modulus max + 1 yields whole values from 0 to max inclusive, such as 0 to 255
            // when max is 255.
            image.rgba[i] = static_cast<float>((state >> 8) % (static_cast<std::uint32_t>(max) + 1));
        }
    }
    return image;
}

struct RoundTripCase {
    SampleDepth depth;
    bool alpha;
    const char* name;
};

// Lets gtest print a failing parameter by its name rather than as raw bytes.
void PrintTo(const RoundTripCase& c, std::ostream* os) {
    *os << c.name;
}

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Every sample written must come back bit for bit, with the depth, size and alpha as written. The
// float cases also plant infinity, negative zero and a NaN in the first pixel.
TEST_P(RoundTrip, WrittenSamplesReadBackExactly) {
    TempDir dir;
    const RoundTripCase c = GetParam();
    RasterImage image = Pattern(c.depth, c.alpha, 37, 23);
    if (c.depth == SampleDepth::Float) {
        image.rgba[0] = std::numeric_limits<float>::infinity();
        image.rgba[1] = -0.0f;
        image.rgba[2] = std::numeric_limits<float>::quiet_NaN();
    }
    // FileExtension supplies the extension for the depth, so the PNG and EXR cases share one test
    // body.
    const std::string path = dir / (std::string("image") + FileExtension(c.depth));
    WriteImageFile(path, image);
    const RasterImage back = ReadImageFile(path);
    EXPECT_EQ(back.depth, c.depth);
    EXPECT_EQ(back.width, 37);
    EXPECT_EQ(back.height, 23);
    EXPECT_EQ(back.hasAlpha, c.alpha);
    ASSERT_EQ(back.rgba.size(), image.rgba.size());
    for (std::size_t i = 0; i < image.rgba.size(); ++i)
        ASSERT_EQ(Bits(back.rgba[i]), Bits(image.rgba[i])) << "sample " << i;
    // Nothing but the file itself is left in the directory.
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{fs::path(path).filename().string()});
}

// Each depth runs with and without alpha; the lambda names each test after its case.
INSTANTIATE_TEST_SUITE_P(Depths, RoundTrip,
                         ::testing::Values(RoundTripCase{SampleDepth::Eight, false, "png8"},
                                           RoundTripCase{SampleDepth::Eight, true, "png8alpha"},
                                           RoundTripCase{SampleDepth::Sixteen, false, "png16"},
                                           RoundTripCase{SampleDepth::Sixteen, true, "png16alpha"},
                                           RoundTripCase{SampleDepth::Float, false, "exr"},
                                           RoundTripCase{SampleDepth::Float, true, "exralpha"}),
                         [](const auto& info) { return std::string(info.param.name); });

// PNG files of every colour type, written with libpng itself: read back as
// red, green, blue and alpha at 8 or 16 bits.
struct PngCase {
    // colorType, bitDepth and interlace go to png_set_IHDR unchanged.
    const char* name;
    int colorType;
    int bitDepth;
    int interlace;
    std::vector<png_byte> row;  // one row of three pixels as stored
    SampleDepth depth;
    bool hasAlpha;
    std::vector<float> rgba;  // the three pixels read back
};

void PrintTo(const PngCase& c, std::ostream* os) { *os << c.name; }

class PngColourType : public ::testing::TestWithParam<PngCase> {};

// Writes a 3 x 1 PNG with libpng directly from the stored row, so the reader is checked against a
// file it did not write itself.
TEST_P(PngColourType, IsReadAsRgba) {
    const PngCase c = GetParam();
    TempDir dir;
    const std::string path = dir / "in.png";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, 3, 1, c.bitDepth, c.colorType, c.interlace, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // The palette and its transparency apply only to the palette type. tRNS gives alpha 0 and 128
    // to entries 0 and 1; entry 2 has no tRNS value and reads as opaque 255.
    png_color palette[3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    png_byte transparency[2] = {0, 128};
    if (c.colorType == PNG_COLOR_TYPE_PALETTE) {
        png_set_PLTE(png, info, palette, 3);
        png_set_tRNS(png, info, transparency, 2, nullptr);
    }
    png_write_info(png, info);
    std::vector<png_byte> row = c.row;
    // png_write_image takes an array of row pointers, one row here; for an interlaced type, libpng
    // builds the passes from it.
    png_bytep rows[1] = {row.data()};
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);

    const RasterImage image = ReadImageFile(path);
    EXPECT_EQ(image.depth, c.depth);
    EXPECT_EQ(image.hasAlpha, c.hasAlpha);
    EXPECT_EQ(image.rgba, c.rgba);
}

// Traced examples: grey1's byte 0xa0 holds the pixels 1, 0, 1 in its top three bits, widened to
// 255, 0, 255. Sixteen-bit samples are big-endian, so bytes 0x12, 0x34 give 0x1234, and 1, 0 give
// 256. Grey is copied into red, green and blue, and a type without alpha reads with alpha at full
// scale.
INSTANTIATE_TEST_SUITE_P(
    Types, PngColourType,
    ::testing::Values(
        PngCase{"grey8", PNG_COLOR_TYPE_GRAY, 8, PNG_INTERLACE_NONE, {0, 128, 255}, SampleDepth::Eight, false,
                {0, 0, 0, 255, 128, 128, 128, 255, 255, 255, 255, 255}},
        PngCase{"grey1", PNG_COLOR_TYPE_GRAY, 1, PNG_INTERLACE_NONE, {0xa0}, SampleDepth::Eight, false,
                {255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255}},
        PngCase{"grey16", PNG_COLOR_TYPE_GRAY, 16, PNG_INTERLACE_NONE, {0, 0, 0x12, 0x34, 0xff, 0xff},
                SampleDepth::Sixteen, false,
                {0, 0, 0, 65535, 0x1234, 0x1234, 0x1234, 65535, 65535, 65535, 65535, 65535}},
        PngCase{"grey_alpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, PNG_INTERLACE_NONE, {10, 20, 30, 40, 50, 60},
                SampleDepth::Eight, true, {10, 10, 10, 20, 30, 30, 30, 40, 50, 50, 50, 60}},
        PngCase{"palette_transparency", PNG_COLOR_TYPE_PALETTE, 8, PNG_INTERLACE_NONE, {0, 1, 2}, SampleDepth::Eight,
                true, {1, 2, 3, 0, 4, 5, 6, 128, 7, 8, 9, 255}},
        PngCase{"rgb_interlaced", PNG_COLOR_TYPE_RGB, 8, PNG_INTERLACE_ADAM7, {10, 20, 30, 40, 50, 60, 70, 80, 90},
                SampleDepth::Eight, false, {10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255}},
        PngCase{"rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16, PNG_INTERLACE_NONE,
                {0, 1, 0, 2, 0, 3, 0, 4, 1, 0, 2, 0, 3, 0, 4, 0, 0xff, 0xff, 0, 0, 0x80, 0, 0, 1},
                SampleDepth::Sixteen, true, {1, 2, 3, 4, 256, 512, 768, 1024, 65535, 0, 32768, 1}}));

// OpenEXR files as other programs write them: half channels, or luma only.
struct ExrCase {
    // The channels in the order they are listed in the header and laid out in the buffer.
    const char* name;
    std::vector<const char*> channels;
    Imf::PixelType type;
    bool hasAlpha;
    std::vector<float> rgba;  // the two pixels read back
};

void PrintTo(const ExrCase& c, std::ostream* os) { *os << c.name; }

class ExrChannels : public ::testing::TestWithParam<ExrCase> {};

// Writes a two-pixel, one-line EXR through OpenEXR's general interface, with the listed channels
// interleaved in one buffer.
TEST_P(ExrChannels, AreReadAsFloatRgba) {
    const ExrCase c = GetParam();
    TempDir dir;
    const std::string path = dir / "in.exr";
    // Channel k of pixel x holds 0.5 * (x + 1) + k, exact in half.
    std::vector<float> values;
    for (int x = 0; x < 2; ++x)
        for (std::size_t k = 0; k < c.channels.size(); ++k) values.push_back(0.5f * (x + 1) + static_cast<float>(k));
    // The half copy is built in every case, but only the buffer that matches c.type is handed to
    // OpenEXR.
    std::vector<half> halves(values.begin(), values.end());
    {
        Imf::Header header(2, 1);
        Imf::FrameBuffer frame;
        const std::size_t size = c.type == Imf::HALF ? sizeof(half) : sizeof(float);
        char* base = c.type == Imf::HALF ? reinterpret_cast<char*>(halves.data())
                                         : reinterpret_cast<char*>(values.data());
        // The x stride spans one pixel of interleaved channels, and the y stride two pixels, one
        // full line. base + k * size points each slice at channel k of pixel 0.
        const std::size_t stride = size * c.channels.size();
        for (std::size_t k = 0; k < c.channels.size(); ++k) {
            header.channels().insert(c.channels[k], Imf::Channel(c.type));
            frame.insert(c.channels[k], Imf::Slice(c.type, base + k * size, stride, stride * 2));
        }
        Imf::OutputFile file(path.c_str(), header);
        file.setFrameBuffer(frame);
        // writePixels(1) writes the single line; the file closes when the block ends, before it is
        // read.
        file.writePixels(1);
    }
    const RasterImage image = ReadImageFile(path);
    EXPECT_EQ(image.depth, SampleDepth::Float);
    EXPECT_EQ(image.hasAlpha, c.hasAlpha);
    EXPECT_EQ(image.rgba, c.rgba);
}

// From the formula, in half_rgba channel A (k = 0) of pixel 0 holds 0.5 and R (k = 3) holds 3.5,
// so pixel 0 reads as 3.5, 2.5, 1.5, 0.5. A lone Y becomes grey, a lone G leaves red and blue at
// 0, and without A the alpha reads as 1.
INSTANTIATE_TEST_SUITE_P(Kinds, ExrChannels,
                         ::testing::Values(ExrCase{"half_rgba", {"A", "B", "G", "R"}, Imf::HALF, true,
                                                   {3.5f, 2.5f, 1.5f, 0.5f, 4.0f, 3.0f, 2.0f, 1.0f}},
                                           ExrCase{"float_luma", {"Y"}, Imf::FLOAT, false,
                                                   {0.5f, 0.5f, 0.5f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f}},
                                           ExrCase{"half_green_only", {"G"}, Imf::HALF, false,
                                                   {0.0f, 0.5f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f}}));

// Declared here because the claim tests below use them before their definitions further down.
std::vector<char> Contents(const std::string& path);
void Store(const std::string& path, const std::vector<char>& bytes);

// Luminance/chroma files (Y, RY, BY), as cameras write them through OpenEXR's
// RGBA interface: read as red, green and blue, exactly as that interface
// reads them back, subsampled chroma (WRITE_YC) included; Y alone stays grey.
struct LumaChromaCase {
    const char* name;
    Imf::RgbaChannels layout;
    bool colour;  // whether the file keeps colour at all
};

void PrintTo(const LumaChromaCase& c, std::ostream* os) { *os << c.name; }

class ExrLuminanceChroma : public ::testing::TestWithParam<LumaChromaCase> {};

// The expected pixels come from OpenEXR's own RgbaInputFile, not from the frame written, so
// whatever the luminance/chroma encoding and its subsampling change, the reader must match it bit
// for bit.
TEST_P(ExrLuminanceChroma, IsReadAsTheRgbaInterfaceReadsIt) {
    const LumaChromaCase c = GetParam();
    TempDir dir;
    const std::string path = dir / "in.exr";
    const int width = 10, height = 6;
    Imf::Array2D<Imf::Rgba> frame(height, width);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // A checkerboard of 2 x 2 blocks that alternates pure red with (0, 0.25, 1), all at
            // alpha 0.5. At x = 2, y = 0, x / 2 + y / 2 is 1, so that block is the blue one.
            const bool red = (x / 2 + y / 2) % 2 == 0;
            frame[y][x] = Imf::Rgba(red ? 1.0f : 0.0f, red ? 0.0f : 0.25f, red ? 0.0f : 1.0f, 0.5f);
        }
    {
        Imf::RgbaOutputFile file(path.c_str(), width, height, c.layout);
        // xStride 1 and yStride width, both counted in pixels, describe the array row by row.
        file.setFrameBuffer(&frame[0][0], 1, width);
        file.writePixels(height);
    }
    Imf::Array2D<Imf::Rgba> expected(height, width);
    {
        Imf::RgbaInputFile file(path.c_str());
        file.setFrameBuffer(&expected[0][0], 1, width);
        // readPixels takes the first and last line to read, both inclusive.
        file.readPixels(0, height - 1);
    }
    const RasterImage image = ReadImageFile(path);
    ASSERT_EQ(image.depth, SampleDepth::Float);
    ASSERT_EQ(image.width, width);
    ASSERT_EQ(image.height, height);
    // Alpha is expected only when the layout writes an A channel; otherwise every pixel's alpha
    // must read as 1.
    const bool alpha = (c.layout & Imf::WRITE_A) != 0;
    EXPECT_EQ(image.hasAlpha, alpha);
    float spread = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Imf::Rgba& e = expected[y][x];
            const float* p = image.Pixel(x, y);
            const float want[4] = {e.r, e.g, e.b, alpha ? static_cast<float>(e.a) : 1.0f};
            for (int k = 0; k < 4; ++k) ASSERT_EQ(Bits(p[k]), Bits(want[k])) << x << ", " << y << " channel " << k;
            // spread keeps the largest difference between any two of red, green and blue over the
            // whole image; zero means every pixel is grey.
            spread = std::max({spread, std::fabs(p[0] - p[1]), std::fabs(p[1] - p[2]), std::fabs(p[0] - p[2])});
        }
    // A colour layout must keep the red-against-blue difference above 0.5; a luminance-only layout
    // must give exactly equal channels everywhere.
    if (c.colour)
        EXPECT_GT(spread, 0.5f) << "the colour is lost";
    else
        EXPECT_EQ(spread, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Layouts, ExrLuminanceChroma,
                         ::testing::Values(LumaChromaCase{"yc", Imf::WRITE_YC, true},
                                           LumaChromaCase{"yca", Imf::WRITE_YCA, true},
                                           LumaChromaCase{"y", Imf::WRITE_Y, false},
                                           LumaChromaCase{"ya", Imf::WRITE_YA, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- OpenEXR: what a file holds comes back -------------------------------------

class ExrKeeps : public ::testing::TestWithParam<exrtest::Layout> {};

// Read and written back, a file keeps its place in the frame, its display
// window, every attribute, and every channel in its pixel type and sampling;
// the channels besides the colour come back bit for bit, and the colour as it
// was read.
TEST_P(ExrKeeps, WindowsAttributesAndChannelsComeBack) {
    // ExpectKept is given the samples that WriteLayout returned and checks the rewritten file
    // against them and the layout.
    const exrtest::Layout layout = GetParam();
    TempDir dir;
    const exrtest::Samples samples = exrtest::WriteLayout(dir / "in.exr", layout);
    const RasterImage image = ReadImageFile(dir / "in.exr");
    // The image takes the size of the data window, min to max inclusive: a window from -30 to 33
    // gives 64 columns.
    ASSERT_EQ(image.width, layout.dataWindow.max.x - layout.dataWindow.min.x + 1);
    ASSERT_EQ(image.height, layout.dataWindow.max.y - layout.dataWindow.min.y + 1);
    WriteImageFile(dir / "out.exr", image);
    exrtest::ExpectKept(dir / "out.exr", layout, samples);
    // Reading the rewritten file must give the same samples again, bit for bit.
    const RasterImage back = ReadImageFile(dir / "out.exr");
    ASSERT_EQ(back.rgba.size(), image.rgba.size());
    for (std::size_t i = 0; i < image.rgba.size(); ++i)
        ASSERT_EQ(Bits(back.rgba[i]), Bits(image.rgba[i])) << "sample " << i;
    // The same samples in the same types and compression: the same size, near
    // enough, where float colour would have added half as much again.
    if (!exrtest::IsLuminance(layout)) {
        // 21 / 20 allows the output to be at most 5% larger than the input; the product is formed
        // before the integer division.
        EXPECT_LT(fs::file_size(dir / "out.exr"), fs::file_size(dir / "in.exr") * 21 / 20)
            << fs::file_size(dir / "in.exr");
    }
}

// The layouts differ in pixel types, compression, line order, data window and tiling;
// float_below_the_origin puts the data window at negative coordinates, partly outside its display
// window.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ExrKeeps,
    ::testing::Values(
        exrtest::PlacedElement(),
        exrtest::Layout{"float_below_the_origin",
                        {{"R", Imf::FLOAT}, {"G", Imf::FLOAT}, {"B", Imf::FLOAT}, {"Z", Imf::FLOAT},
                         {"velocity.u", Imf::HALF, 2}},
                        Imath::Box2i({-30, -20}, {33, 19}),
                        Imath::Box2i({0, 0}, {99, 99}),
                        Imf::PIZ_COMPRESSION,
                        Imf::DECREASING_Y},
        exrtest::Layout{"tiled",
                        {{"R", Imf::HALF}, {"G", Imf::HALF}, {"B", Imf::HALF}, {"A", Imf::HALF}, {"Z", Imf::FLOAT}},
                        Imath::Box2i({5, 3}, {52, 30}),
                        Imath::Box2i({0, 0}, {63, 31}),
                        Imf::ZIP_COMPRESSION,
                        Imf::RANDOM_Y,
                        true},
        exrtest::Layout{"luminance_chroma",
                        {{"Y", Imf::HALF}, {"RY", Imf::HALF, 2}, {"BY", Imf::HALF, 2}, {"A", Imf::HALF},
                         {"Z", Imf::FLOAT}},
                        Imath::Box2i({10, 20}, {41, 35}),
                        Imath::Box2i({0, 0}, {63, 63}),
                        Imf::RLE_COMPRESSION}),
    [](const auto& info) { return info.param.name; });

// write creates the file at the given path; every entry of words must appear in the refusal.
struct UnkeptCase {
    const char* name;
    void (*write)(const std::string&);
    std::vector<const char*> words;
};

// A file the tool could not write back whole is refused, with the reason,
// and not rendered in part: several parts, deep data, levels of resolution.
TEST(ExrRefused, WhatCouldNotBeWrittenBackWholeIsRefusedWithTheReason) {
    // Each file must throw ImageFileError quoting its path and containing every listed phrase; a
    // read that returns counts as a failure, and the loop goes on to the next file.
    const std::vector<UnkeptCase> cases = {
        {"parts.exr", exrtest::WriteTwoParts, {"2 parts", "\"beauty\", \"depth\"", "would be lost"}},
        {"deep.exr", exrtest::WriteDeep, {"deep data", "flattened"}},
        {"mipmap.exr", exrtest::WriteMipmap, {"several resolutions", "mipmap", "would be lost"}},
    };
    TempDir dir;
    for (const UnkeptCase& c : cases) {
        c.write(dir / c.name);
        try {
            ReadImageFile(dir / c.name);
            ADD_FAILURE() << c.name << " read";
        } catch (const ImageFileError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find("'" + dir / c.name + "'"), std::string::npos) << message;
            for (const char* word : c.words) EXPECT_NE(message.find(word), std::string::npos) << word << ": " << message;
        }
    }
}

// A luminance/chroma file 65536 pixels wide whose data window starts at line
// 2^30 - 4, as far as OpenEXR allows: pixel (0, 0) of the file lies 2^49
// bytes before the array read into, beyond the start of the address space (UndefinedBehaviorSanitizer's
// pointer-overflow check stops a pointer formed there). It reads as the same
// file at the origin does.
TEST(ExrLuminanceChromaFar, ReadsAsTheSameFileAtTheOrigin) {
    // Each line is 65536 pixels wide, so the far window also has to cope with a large row stride.
    TempDir dir;
    const int width = 65536, height = 2;
    Imf::Array2D<Imf::Rgba> frame(height, width);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            frame[y][x] = Imf::Rgba(x % 7 == 0 ? 1.0f : 0.0f, 0.5f, static_cast<float>(x % 16) / 16.0f, 1.0f);
    std::vector<RasterImage> images;
    for (const int top : {0, (1 << 30) - 4}) {
        const Imath::Box2i window({0, top}, {width - 1, top + height - 1});
        const std::string path = dir / ("at" + std::to_string(top) + ".exr");
        {
            const Imath::Box2i display({0, 0}, {width - 1, height - 1});
            Imf::RgbaOutputFile file(path.c_str(), Imf::Header(display, window), Imf::WRITE_YC);
            // The test's own frame buffer is placed by OpenEXR too.
            const Imf::Slice origin = Imf::Slice::Make(Imf::HALF, &frame[0][0], window, sizeof(Imf::Rgba),
                                                       sizeof(Imf::Rgba) * width);
            file.setFrameBuffer(reinterpret_cast<Imf::Rgba*>(origin.base), 1, width);
            file.writePixels(height);
        }
        images.push_back(ReadImageFile(path));
        ASSERT_EQ(images.back().width, width);
        ASSERT_EQ(images.back().height, height);
    }
    // == compares all 65536 x 2 x 4 = 524288 samples, and EXPECT_TRUE reports only the outcome.
    EXPECT_TRUE(images[0].rgba == images[1].rgba);
    // x = 0 is a multiple of 7, so this pixel was written with red 1.0; a red above 0.5 on reading
    // shows the chroma was decoded, not dropped.
    EXPECT_GT(images[1].Pixel(0, 1)[0], 0.5f);  // the colour came through
}

// --- what a file may cost -----------------------------------------------------

std::string PngChunk(const std::string& type, const std::string& data, std::uint32_t claimed) {
    // claimed is written as the chunk's length field whatever the real size of data, which lets a
    // chunk lie about its length.
    return pngfiles::Chunk(type, data, claimed);
}

// A 650-byte PNG, 4 x 4 RGB, whose tEXt chunk, CRC and all, claims 0x7ffffff0
// bytes: libpng took 2 GB for it before finding the file too short.
TEST(PngLimits, AChunkLongerThanTheFileTakesNoMemoryForIt) {
    // A chunk's length field alone claims far more than the file holds, and the reader must find
    // that out without allocating the claimed amount.
    TempDir dir;
    std::string raw;
    // Each of the 4 rows is a filter byte of 0 followed by four RGB pixels of 0x80: 13 bytes per
    // row, 52 in all.
    for (int y = 0; y < 4; ++y) raw += '\0' + std::string(12, '\x80');
    // compressBound gives the most room compress can need; the string is trimmed to the real
    // compressed size afterwards.
    std::string packed(compressBound(static_cast<uLong>(raw.size())), '\0');
    uLongf packedSize = static_cast<uLongf>(packed.size());
    ASSERT_EQ(compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                       reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size())),
              Z_OK);
    packed.resize(packedSize);
    // The signature and the IHDR chunk make 8 + 12 + 13 = 33 bytes; IHDR declares 4 x 4 at 8 bits,
    // colour type 2 (RGB).
    const std::string header = std::string("\x89PNG\r\n\x1a\n", 8) +
                               PngChunk("IHDR", std::string("\0\0\0\4\0\0\0\4\x08\x02\0\0\0", 13), 13);
    const std::string tail = PngChunk("IDAT", packed, static_cast<std::uint32_t>(packed.size())) +
                             PngChunk("IEND", "", 0);
    // The tEXt data is "Comment", a null and filler. The 12 bytes of chunk framing and the 8 of
    // "Comment\0" are subtracted so that the whole file comes to exactly 650 bytes, which the
    // assertion checks.
    const std::string text = "Comment" + std::string(1, '\0') + std::string(650 - header.size() - 12 - 8 - tail.size(), 'x');
    // Only the length field claims 0x7ffffff0; the data is its real size, so the file ends long
    // before the claimed chunk does.
    const std::string bytes = header + PngChunk("tEXt", text, 0x7ffffff0) + tail;
    ASSERT_EQ(bytes.size(), 650u);
    const std::string path = dir / "comment.png";
    std::ofstream(path, std::ios::binary) << bytes;

    // The reader fills report even when it throws, and the same report is reused for the honest
    // read.
    ReadReport report;
    try {
        ReadImageFile(path, &report);
        FAIL() << "read";
    } catch (const ImageFileError& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("ends early"), std::string::npos) << e.what();
    }
    // The decoder's own blocks: its structures and a row or two, nowhere near the 2 GB claimed.
    EXPECT_GT(report.largestDecoderBlock, 0u);
    EXPECT_LT(report.largestDecoderBlock, 64u * 1024) << report.largestDecoderBlock;

    // The same picture without the false length is read, and costs as little.
    const std::string honest = header + PngChunk("tEXt", text, static_cast<std::uint32_t>(text.size())) + tail;
    // The honest file replaces the false one at the same path; with its length true, the same
    // bytes form a readable 4 x 4 image whose first sample is 0x80, that is 128.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << honest;
    const RasterImage image = ReadImageFile(path, &report);
    EXPECT_EQ(image.width, 4);
    EXPECT_EQ(image.rgba[0], 128.0f);
    EXPECT_LT(report.largestDecoderBlock, 64u * 1024) << report.largestDecoderBlock;
}

// OpenEXR takes an attribute's size, and the tables a picture's size calls
// for, at the header's word. Files made from an honest one by changing a few
// header bytes: each is refused, naming the file and what is wrong, before
// OpenEXR takes memory for a claim or reads the header otherwise than the
// reader's own walk over it.
std::string Le32(std::uint32_t v) {
    // Four bytes, least significant first, the byte order of OpenEXR headers: Le32(16) is 16, 0,
    // 0, 0.
    std::string bytes;
    for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>(v >> shift);
    return bytes;
}

// Takes an explicit size because the attribute names contain nulls, where a plain C string would
// stop at the first.
std::string Bytes(const char* text, std::size_t size) { return std::string(text, size); }

struct ExrClaimCase {
    const char* name;
    bool tiled;         // in 64 x 64 tiles, else in scan lines
    std::string from;   // header bytes as written...
    std::string to;     // ...and as changed, as long
    std::string words;  // in the message
};

void PrintTo(const ExrClaimCase& c, std::ostream* os) { *os << c.name; }

class ExrClaims : public ::testing::TestWithParam<ExrClaimCase> {};

// Writes an honest 4 x 4 RGBA half file with a 100-byte comments attribute and checks that it
// reads. It then overwrites the first occurrence of from with to, which has the same length so
// every later offset stays put, and expects a refusal naming the file and the problem.
TEST_P(ExrClaims, AreRefusedBeforeOpenExrTakesMemoryForThem) {
    const ExrClaimCase c = GetParam();
    ASSERT_EQ(c.from.size(), c.to.size());
    TempDir dir;
    const std::string path = dir / "claims.exr";
    const int width = 4, height = 4;
    // Four interleaved half samples per pixel, all 0.5, so the first sample read back from the
    // honest file is 0.5.
    std::vector<half> samples(width * height * 4, half(0.5f));
    {
        Imf::Header header(width, height);  // ZIP compressed
        header.insert("comments", Imf::StringAttribute(std::string(100, 'x')));
        Imf::FrameBuffer frame;
        for (int k = 0; k < 4; ++k) {
            // "RGBA"[k] picks the channel letter; slice k starts k halves into the first pixel,
            // with strides of one pixel and one row.
            const std::string name(1, "RGBA"[k]);
            header.channels().insert(name, Imf::Channel(Imf::HALF));
            frame.insert(name, Imf::Slice(Imf::HALF, reinterpret_cast<char*>(samples.data() + k), 4 * sizeof(half),
                                          4 * sizeof(half) * width));
        }
        if (c.tiled) {
            header.setTileDescription(Imf::TileDescription(64, 64));
            Imf::TiledOutputFile file(path.c_str(), header);
            file.setFrameBuffer(frame);
            // One 64 x 64 tile at level (0, 0) covers the whole 4 x 4 picture.
            file.writeTiles(0, 0, 0, 0);
        } else {
            Imf::OutputFile file(path.c_str(), header);
            file.setFrameBuffer(frame);
            file.writePixels(height);
        }
    }
    // As written, the file is read (tiles larger than the picture too).
    EXPECT_EQ(ReadImageFile(path).rgba[0], 0.5f);

    std::vector<char> bytes = Contents(path);
    // Changes only the first place the bytes occur; if they occur nowhere, the assertion stops the
    // test.
    const auto at = std::search(bytes.begin(), bytes.end(), c.from.begin(), c.from.end());
    ASSERT_NE(at, bytes.end()) << "the header bytes to change";
    std::copy(c.to.begin(), c.to.end(), at);
    Store(path, bytes);
    // The watch begins only now, so the honest read and the patching above do not count toward
    // Largest.
    const NewWatch watch;
    try {
        ReadImageFile(path);
        FAIL() << "read";
    } catch (const ImageFileError& e) {
        EXPECT_NE(std::string(e.what()).find("'" + path + "'"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(c.words), std::string::npos) << e.what();
    }
    // The walk's own blocks, nowhere near the claims.
    EXPECT_LT(watch.Largest(), 64u * 1024) << watch.Largest();
}

// The attribute's name and type, each null-terminated, just before its 4-byte size.
const std::string kComments = Bytes("comments\0string\0", 16);
// The dataWindow attribute up to its last two fields: name, type, size 16, then xMin and yMin of
// 0; each case appends xMax and yMax.
const std::string kWindow = Bytes("dataWindow\0box2i\0", 17) + Le32(16) + Le32(0) + Le32(0);
const std::string kChannels = Bytes("channels\0chlist\0", 16);
// The tiles attribute with size 9, two 4-byte tile sizes and one mode byte, before the tile width
// and height that each case appends.
const std::string kTiles = Bytes("tiles\0tiledesc\0", 15) + Le32(9);

// Worked numbers: 0x7ffffff0 is 2147483632. xMax 4194303 with yMax 3 spans 4194304 x 4. Four half
// channels make a 73-byte list, 18 bytes each (a 2-byte name, 4 of type, 4 of linear flag and
// reserved bytes, 8 of sampling) plus a closing null, so a size of 55 disagrees with the 73 the
// list takes.
INSTANTIATE_TEST_SUITE_P(
    Headers, ExrClaims,
    ::testing::Values(
        // OpenEXR took 2 GB for each of these, and failed only then.
        ExrClaimCase{"string_longer_than_the_file", false, kComments + Le32(100), kComments + Le32(0x7ffffff0),
                     "the attribute 'comments' claims 2147483632 bytes, more than the"},
        ExrClaimCase{"unknown_type_longer_than_the_file", false, kComments + Le32(100),
                     Bytes("comments\0blobby\0", 16) + Le32(0x7ffffff0),
                     "the attribute 'comments' claims 2147483632 bytes, more than the"},
        // 4194304 x 4: OpenEXR took 1.6 GB for the buffers of one block of
        // rows before the reader could refuse the size.
        ExrClaimCase{"window_beyond_the_limit", false, kWindow + Le32(3) + Le32(3), kWindow + Le32(4194303) + Le32(3),
                     "unsupported image size 4194304 x 4"},
        // Tiles of 8192 x 8192 for a 4 x 4 picture: OpenEXR took 1.6 GB for
        // its tile buffers.
        ExrClaimCase{"tiles_beyond_the_picture", true, kTiles + Le32(64) + Le32(64), kTiles + Le32(8192) + Le32(8192),
                     "tiles of 8192 x 8192 pixels, larger than the 4 x 4 picture"},
        // OpenEXR reads a box whole, whatever its size field says, and would
        // go on from another place than the walk.
        ExrClaimCase{"box_with_a_wrong_size", false, Bytes("dataWindow\0box2i\0", 17) + Le32(16),
                     Bytes("dataWindow\0box2i\0", 17) + Le32(20),
                     "the attribute 'dataWindow' of type box2i says it is 20 bytes long, not 16"},
        // It reads a channel list to its empty name, whatever its size says.
        ExrClaimCase{"channel_list_longer_than_its_size", false, kChannels + Le32(73), kChannels + Le32(55),
                     "the value of the attribute 'channels' is 73 bytes long, not the 55 its size says"}),
    [](const auto& info) { return std::string(info.param.name); });

// Only a regular file is read; the others are refused by what they are,
// without a wait or a read. (The device is only read from.)
TEST(ImageFile, FilesThatAreNotRegularAreRefused) {
    // A directory and /dev/null must each be refused with the path quoted and its kind named.
    TempDir dir;
    fs::create_directory(dir / "folder");
    struct Case {
        std::string path;
        const char* kind;
    };
    // The braced list of Case values gives the loop a std::initializer_list to walk.
    for (const Case& c : {Case{dir / "folder", "directory"}, Case{"/dev/null", "character device"}}) {
        try {
            ReadImageFile(c.path);
            ADD_FAILURE() << c.path << " read";
        } catch (const ImageFileError& e) {
            EXPECT_NE(std::string(e.what()).find("'" + c.path + "'"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.kind), std::string::npos) << e.what();
        }
    }
}

// A FIFO without a writer: the open must not wait for one.
TEST(ImageFile, FifoIsRefusedWithoutWaiting) {
    TempDir dir;
    const std::string path = dir / "pipe.png";
    // The FIFO has no writer, so a blocking open for reading would wait for one indefinitely.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    // Should the reader wait all the same, a writer opens the FIFO (which
    // only succeeds while a reader has it open) and gives it the start of a
    // PNG, so the test fails instead of hanging. It ends once the read returns.
    std::atomic<bool> read{false};
    // Retries every millisecond until read is set; a non-blocking open for writing fails while no
    // reader has the FIFO, so it can succeed only while ReadImageFile holds it open.
    std::thread rescue([&] {
        while (!read) {
            const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                const char start[] = "\x89PNG\r\n\x1a\n";
                (void)!write(fd, start, 8);
                close(fd);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::string message;
    try {
        ReadImageFile(path);
    } catch (const ImageFileError& e) {
        message = e.what();
    }
    // Set once the read has returned, so the thread stops retrying; join waits for it whichever
    // way it ended.
    read = true;
    rescue.join();
    EXPECT_NE(message.find("FIFO"), std::string::npos) << message;
    EXPECT_NE(message.find(path), std::string::npos) << message;
}

// --- messages -------------------------------------------------------------------

// A damaged PNG says what is wrong in plain words and names the file.
TEST(ImageFile, PngMessagesSayWhatIsWrong) {
    // A valid 32 x 32 PNG is written first, and each damaged case is cut or altered from its
    // bytes.
    TempDir dir;
    const std::string good = dir / "good.png";
    WriteImageFile(good, Pattern(SampleDepth::Eight, false, 32, 32));
    const std::vector<char> whole = Contents(good);
    struct Case {
        const char* name;
        std::vector<char> bytes;
        std::vector<std::string> words;
    };
    // The first 33 bytes are the signature and the IHDR chunk; bytes 16 to 19 hold the big-endian
    // width, and 0, 1, 0x11, 0x70 is 0x11170, which is 70000.
    std::vector<char> wide(whole.begin(), whole.begin() + 33);
    wide[16] = 0, wide[17] = 1, wide[18] = 0x11, wide[19] = 0x70;  // width 70000
    std::vector<char> tall = wide;
    // Bytes 16 to 23 become width 0x2000 = 8192 and height 0x2001 = 8193; each side on its own is
    // within 65536.
    std::memcpy(&tall[16], "\0\0\x20\0\0\0\x20\x01", 8);  // 8192 x 8193: over the pixel cap
    // A file cut in half and one holding only the header must both end early, and the wide file's
    // message must also mention 65536.
    const std::vector<Case> cases = {
        {"cut.png", std::vector<char>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2)),
         {"cut.png", "ends early"}},
        {"header-only.png", std::vector<char>(whole.begin(), whole.begin() + 33), {"header-only.png", "ends early"}},
        {"wide.png", wide, {"wide.png", "unsupported image size 70000 x 32", "65536"}},
        {"tall.png", tall, {"tall.png", "unsupported image size 8192 x 8193"}},
    };
    for (const Case& c : cases) {
        const std::string path = dir / c.name;
        Store(path, c.bytes);
        try {
            ReadImageFile(path);
            ADD_FAILURE() << c.name << " read";
        } catch (const ImageFileError& e) {
            for (const std::string& word : c.words)
                EXPECT_NE(std::string(e.what()).find(word), std::string::npos) << word << " in " << e.what();
        }
    }
}

// Reads the whole file as bytes; a file that cannot be opened yields an empty vector, since the
// stream reads nothing.
std::vector<char> Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the file's content with bytes, creating the file if needed.
void Store(const std::string& path, const std::vector<char>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The values index kNames in PrintTo, so the two lists must stay in the same order.
enum class Damage { Empty, Garbage, SignatureOnly, TruncatedPng, TruncatedExr, FlippedPngData };

void PrintTo(Damage d, std::ostream* os) {
    static const char* const kNames[] = {"empty", "garbage", "signature only", "truncated PNG", "truncated EXR",
                                         "flipped PNG data"};
    *os << kNames[static_cast<int>(d)];
}

class DamagedFile : public ::testing::TestWithParam<Damage> {};

// Valid PNG and EXR files are written first so that the damaged cases can be cut from their bytes.
// Every kind of damage is stored as bad.img and must throw ImageFileError whose message names that
// path.
TEST_P(DamagedFile, IsRefusedWithTheFileNamed) {
    TempDir dir;
    const std::string good8 = dir / "good.png";
    const std::string goodF = dir / "good.exr";
    WriteImageFile(good8, Pattern(SampleDepth::Eight, true, 64, 64));
    WriteImageFile(goodF, Pattern(SampleDepth::Float, true, 64, 64));
    std::vector<char> bytes;
    switch (GetParam()) {
        case Damage::Empty: break;
        case Damage::Garbage: bytes.assign(100, 'x'); break;
        case Damage::SignatureOnly: bytes = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'}; break;
        case Damage::TruncatedPng: bytes = Contents(good8); bytes.resize(bytes.size() / 2); break;
        case Damage::TruncatedExr: bytes = Contents(goodF); bytes.resize(bytes.size() / 2); break;
        case Damage::FlippedPngData:
            bytes = Contents(good8);
            // Every seventh byte from offset 60 up to 20 bytes before the end is XORed with 0x5a,
            // which leaves the first 60 bytes, signature and IHDR included, intact.
            for (std::size_t i = 60; i < bytes.size() - 20; i += 7) bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
            break;
    }
    const std::string bad = dir / "bad.img";
    Store(bad, bytes);
    try {
        ReadImageFile(bad);
        FAIL() << "a damaged file was read";
    } catch (const ImageFileError& e) {
        EXPECT_NE(std::string(e.what()).find(bad), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, DamagedFile,
                         ::testing::Values(Damage::Empty, Damage::Garbage, Damage::SignatureOnly,
                                           Damage::TruncatedPng, Damage::TruncatedExr, Damage::FlippedPngData));

// A path whose folder does not exist must throw ImageFileError.
TEST(ImageFile, MissingFileIsRefused) {
    EXPECT_THROW(ReadImageFile("/nonexistent/frame.png"), ImageFileError);
}

// Writing into a folder that does not exist throws and creates nothing in the test directory.
TEST(ImageFile, WriteIntoMissingDirectoryFailsAndLeavesNothing) {
    TempDir dir;
    EXPECT_THROW(WriteImageFile(dir / "no/such/dir/out.png", Pattern(SampleDepth::Eight, false, 4, 4)),
                 ImageFileError);
    EXPECT_TRUE(dir.Entries().empty());
}

// A 4 x 4 image needs 64 samples, and pop_back leaves 63, so the write must fail. The unchanged
// bytes and the lone directory entry show that the old file was not replaced and that no temporary
// file remains.
TEST(ImageFile, FailedWriteKeepsTheOldFile) {
    TempDir dir;
    const std::string path = dir / "out.png";
    WriteImageFile(path, Pattern(SampleDepth::Eight, false, 4, 4));
    const std::vector<char> before = Contents(path);
    RasterImage broken = Pattern(SampleDepth::Eight, false, 4, 4);
    broken.rgba.pop_back();  // sample count does not match the size
    EXPECT_THROW(WriteImageFile(path, broken), ImageFileError);
    EXPECT_EQ(Contents(path), before);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out.png"});
}

// --- what a PNG keeps ----------------------------------------------------------

using pngfiles::BigEndian;
using pngfiles::Damaged;
using pngfiles::Extra;

// Reads a whole file as a string, for the pngfiles helpers that take one.
std::string Bytes(const std::string& path) {
    const std::vector<char> bytes = Contents(path);
    return {bytes.begin(), bytes.end()};
}

// Stores a string by copying it into a vector for the other overload.
void Store(const std::string& path, const std::string& bytes) { Store(path, std::vector<char>(bytes.begin(), bytes.end())); }

// Two rows of three 8-bit RGB pixels.
const std::string kRgbRows("\x10\x20\x30\x40\x50\x60\x70\x80\x90\xa0\xb0\xc0\xd0\xe0\xf0\x01\x02\x03", 18);

// The third field of an Extra is true for a chunk that lies after the image data, as in the
// text_after_the_image case.
const Extra kProfile{"iCCP", pngfiles::Iccp("Display P3", pngfiles::IccProfile("RGB ")), false};
const Extra kTitle{"tEXt", std::string("Title\0Harbour at dusk", 21), false};
const Extra kNote{"zTXt", std::string("Comment\0\0", 9) + pngfiles::Zlib("tripod, f/8"), true};

struct KeptCase {
    const char* name;
    std::vector<Extra> chunks;
};

void PrintTo(const KeptCase& c, std::ostream* os) { *os << c.name; }

class PngKeeps : public ::testing::TestWithParam<KeptCase> {};

// Read and written back, a file holds the same chunks, byte for byte, in the
// same order and on the same side of the image data.
TEST_P(PngKeeps, ItsChunksAsTheyWere) {
    // The output's ancillary chunks must equal the input list, bytes, order and side of the image
    // data alike; back.png.chunks is what the reader kept from the output.
    const KeptCase c = GetParam();
    TempDir dir;
    Store(dir / "in.png", pngfiles::File(3, 2, PNG_COLOR_TYPE_RGB, 8, kRgbRows, c.chunks));
    const RasterImage image = ReadImageFile(dir / "in.png");
    WriteImageFile(dir / "out.png", image);
    EXPECT_EQ(pngfiles::Ancillary(Bytes(dir / "out.png")), c.chunks);
    const RasterImage back = ReadImageFile(dir / "out.png");
    EXPECT_EQ(back.rgba, image.rgba);
    EXPECT_EQ(back.png.chunks.size(), c.chunks.size());
}

// all_in_their_order mixes six chunks before the image data with a tEXt after it, so the order is
// checked across all seven.
INSTANTIATE_TEST_SUITE_P(
    Chunks, PngKeeps,
    ::testing::Values(
        KeptCase{"icc_profile", {kProfile}},
        KeptCase{"srgb", {{"sRGB", std::string(1, '\1'), false}}},
        KeptCase{"gamma", {{"gAMA", BigEndian(45455), false}}},
        KeptCase{"chromaticities",
                 {{"cHRM",
                   BigEndian(31270) + BigEndian(32900) + BigEndian(68000) + BigEndian(32000) + BigEndian(26500) +
                       BigEndian(69000) + BigEndian(15000) + BigEndian(6000),
                   false}}},
        KeptCase{"pixel_size", {{"pHYs", BigEndian(11811) + BigEndian(11811) + '\1', false}}},
        KeptCase{"text", {kTitle}},
        KeptCase{"compressed_text", {{"zTXt", kNote.data, false}}},
        KeptCase{"international_text",
                 {{"iTXt", std::string("Description\0\0\0fr\0Description\0Le port au cr\xc3\xa9puscule", 51), false}}},
        KeptCase{"exif", {{"eXIf", std::string("MM\0*\0\0\0\x08\0\0", 10), false}}},
        KeptCase{"text_after_the_image", {{"tEXt", kTitle.data, true}}},
        KeptCase{"all_in_their_order",
                 {kProfile, {"gAMA", BigEndian(45455), false}, {"pHYs", std::string(9, '\1'), false}, kTitle,
                  {"iTXt", std::string("XML:com.adobe.xmp\0\0\0\0\0<x/>", 23), false}, kNote,
                  {"tEXt", std::string("Software\0kestrune", 17), true}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A chunk that cannot be kept (damaged, or beyond what a file may carry)
// refuses the file in words that name it; one that is not kept is let be.
struct LostChunkCase {
    // before and after are raw chunk bytes placed before and after the image data.
    const char* name;
    std::string before;
    std::string after;
    std::vector<std::string> words;  // in the refusal; none: the file is read
    std::size_t kept = 0;             // chunks kept when read
};

void PrintTo(const LostChunkCase& c, std::ostream* os) { *os << c.name; }

// Returns count tEXt chunks, each built with pngfiles::Chunk.
std::string TextChunks(int count) {
    std::string chunks;
    for (int i = 0; i < count; ++i) chunks += pngfiles::Chunk("tEXt", "Line\0" + std::to_string(i));
    return chunks;
}

class PngLostChunk : public ::testing::TestWithParam<LostChunkCase> {};

// A read that returns needs an empty words list and the expected number of kept chunks; a throw
// needs words, the quoted path and every phrase. Either way, the decoder's largest block stays
// under 64 KiB.
TEST_P(PngLostChunk, IsRefusedWithTheChunkAndTheReason) {
    const LostChunkCase c = GetParam();
    TempDir dir;
    const std::string path = dir / "in.png";
    Store(path, pngfiles::File(3, 2, PNG_COLOR_TYPE_RGB, 8, kRgbRows, c.before, c.after));
    ReadReport report;
    try {
        const RasterImage image = ReadImageFile(path, &report);
        EXPECT_TRUE(c.words.empty()) << "read";
        EXPECT_EQ(image.png.chunks.size(), c.kept);
    } catch (const ImageFileError& e) {
        const std::string message = e.what();
        EXPECT_FALSE(c.words.empty()) << message;
        EXPECT_NE(message.find("'" + path + "'"), std::string::npos) << message;
        for (const std::string& word : c.words) EXPECT_NE(message.find(word), std::string::npos) << word << ": " << message;
    }
    EXPECT_LT(report.largestDecoderBlock, 64u * 1024);
}

// Twenty text chunks before the image and eleven after make 31, one past the limit of 30 the
// message names; twenty and ten make exactly 30, and all are kept. A bad CRC on a tIME chunk,
// which the reader does not keep, does not stop the read.
INSTANTIATE_TEST_SUITE_P(
    Chunks, PngLostChunk,
    ::testing::Values(
        LostChunkCase{"profile_with_a_bad_crc",
                      Damaged(pngfiles::Chunk("iCCP", kProfile.data)),
                      "",
                      {"iCCP chunk (the ICC colour profile)", "damaged", "CRC"}},
        LostChunkCase{"text_after_the_image_with_a_bad_crc",
                      "",
                      Damaged(pngfiles::Chunk("tEXt", kTitle.data)),
                      {"tEXt chunk", "damaged"}},
        LostChunkCase{"profile_longer_than_the_file",
                      pngfiles::Chunk("iCCP", kProfile.data, 0x7ffffff0),
                      "",
                      {"ends early"}},
        LostChunkCase{"more_chunks_than_a_file_may_carry", TextChunks(20), TextChunks(11), {"tEXt", "more than 30"}},
        LostChunkCase{"as_many_chunks_as_a_file_may_carry", TextChunks(20), TextChunks(10), {}, 30},
        // Not kept, so not the reader's business.
        LostChunkCase{"time_with_a_bad_crc", Damaged(pngfiles::Chunk("tIME", std::string(7, '\1'))), "", {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A grey input comes back grey, with or without alpha, at its depth (a lower
// one widened to 8 bits); a palette comes back as RGB; RGB stays RGB even
// when its channels are equal.
struct GreyCase {
    // rows holds two rows of three pixels as stored in the file for the given type and depth.
    const char* name;
    int colourType;
    int bitDepth;
    std::string rows;  // two rows of three pixels
    int writtenType;
    int writtenDepth;
};

void PrintTo(const GreyCase& c, std::ostream* os) { *os << c.name; }

class PngColourTypeWritten : public ::testing::TestWithParam<GreyCase> {};

// The input's colour type and depth decide what is written back; ColourType and BitDepth read them
// from the output's header.
TEST_P(PngColourTypeWritten, IsTheInputsWhileTheSamplesAllow) {
    const GreyCase c = GetParam();
    TempDir dir;
    png_color palette[3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    std::string plte;
    // Turns the three palette colours into PLTE bytes; only the palette case places the chunk
    // before the image data.
    for (const png_color& p : palette) plte += {static_cast<char>(p.red), static_cast<char>(p.green), static_cast<char>(p.blue)};
    const std::string before = c.colourType == PNG_COLOR_TYPE_PALETTE ? pngfiles::Chunk("PLTE", plte) : "";
    Store(dir / "in.png", pngfiles::File(3, 2, c.colourType, c.bitDepth, c.rows, before));
    const RasterImage image = ReadImageFile(dir / "in.png");
    WriteImageFile(dir / "out.png", image);
    const std::string written = Bytes(dir / "out.png");
    EXPECT_EQ(pngfiles::ColourType(written), c.writtenType);
    EXPECT_EQ(pngfiles::BitDepth(written), c.writtenDepth);
    const RasterImage back = ReadImageFile(dir / "out.png");
    EXPECT_EQ(back.rgba, image.rgba);
    EXPECT_EQ(back.hasAlpha, image.hasAlpha);
}

// grey2 holds three 2-bit samples in one byte per row and is written back at 8 bits; the palette
// becomes 8-bit RGB; and the all-0x5a RGB case stays RGB although every pixel is grey.
INSTANTIATE_TEST_SUITE_P(
    Types, PngColourTypeWritten,
    ::testing::Values(
        GreyCase{"grey8", PNG_COLOR_TYPE_GRAY, 8, std::string("\0\x40\x80\xc0\xfe\xff", 6), PNG_COLOR_TYPE_GRAY, 8},
        GreyCase{"grey16", PNG_COLOR_TYPE_GRAY, 16, std::string("\0\0\x12\x34\x80\x01\xc0\0\xff\xfe\xff\xff", 12),
                 PNG_COLOR_TYPE_GRAY, 16},
        GreyCase{"grey_alpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, std::string("\0\xff\x40\x80\x80\0\xc0\x01\xfe\x02\xff\x03", 12),
                 PNG_COLOR_TYPE_GRAY_ALPHA, 8},
        GreyCase{"grey_alpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16,
                 std::string("\0\0\xff\xff\x12\x34\x56\x78\x80\x01\0\0\xc0\0\0\x01\xff\xfe\x7f\xff\xff\xff\x80\0", 24),
                 PNG_COLOR_TYPE_GRAY_ALPHA, 16},
        GreyCase{"grey2", PNG_COLOR_TYPE_GRAY, 2, std::string("\x1b\x90", 2), PNG_COLOR_TYPE_GRAY, 8},
        GreyCase{"palette", PNG_COLOR_TYPE_PALETTE, 8, std::string("\0\1\2\2\1\0", 6), PNG_COLOR_TYPE_RGB, 8},
        GreyCase{"rgb_with_equal_channels", PNG_COLOR_TYPE_RGB, 8, std::string(18, '\x5a'), PNG_COLOR_TYPE_RGB, 8}),
    [](const auto& info) { return std::string(info.param.name); });

// A grey input whose result is in colour, be it in its last pixel only, is
// written in colour; unless it holds a grey ICC profile, which a colour file
// cannot carry: then the write is refused and the old file kept.
TEST(PngGrey, AResultInColourIsWrittenInColourOrRefusedForAGreyProfile) {
    // A 16-bit grey image with every byte 0x33 and a title chunk is read in, so png.grey must be
    // set.
    TempDir dir;
    Store(dir / "in.png", pngfiles::File(3, 2, PNG_COLOR_TYPE_GRAY, 16, std::string(12, '\x33'),
                                         std::vector<Extra>{kTitle}));
    RasterImage image = ReadImageFile(dir / "in.png");
    ASSERT_TRUE(image.png.grey);
    // Raising the green of the last pixel, (2, 1), by one puts colour into an otherwise grey
    // image.
    image.Pixel(2, 1)[1] += 1;
    WriteImageFile(dir / "out.png", image);
    EXPECT_EQ(pngfiles::ColourType(Bytes(dir / "out.png")), PNG_COLOR_TYPE_RGB);
    EXPECT_EQ(ReadImageFile(dir / "out.png").rgba, image.rgba);

    const std::string old = Bytes(dir / "out.png");
    // Adding a grey iCCP profile to the kept chunks leaves the colour result with a profile that a
    // colour file cannot carry.
    image.png.chunks.push_back({"iCCP", {}, false});
    const std::string profile = pngfiles::Iccp("Grey", pngfiles::IccProfile("GRAY"));
    image.png.chunks.back().data.assign(profile.begin(), profile.end());
    try {
        WriteImageFile(dir / "out.png", image);
        ADD_FAILURE() << "a grey profile was written into a colour file";
    } catch (const ImageFileError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("'" + dir / "out.png" + "'"), std::string::npos) << message;
        EXPECT_NE(message.find("grey"), std::string::npos) << message;
        EXPECT_NE(message.find("profile"), std::string::npos) << message;
    }
    // The refused write leaves out.png byte for byte as it was and leaves no temporary file beside
    // it.
    EXPECT_EQ(Bytes(dir / "out.png"), old);
    std::vector<std::string> entries = dir.Entries();
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"in.png", "out.png"}));
}

// --- the host's 16-bit scale ------------------------------------------------

TEST(Scale16, FileToHostRoundsToNearest) {
    // The host's 16-bit full scale is 32768, not 65535: a file value maps by v * 32768 / 65535,
    // rounded to nearest, and the loop checks all 65536 values within 0.5 of the exact quotient.
    EXPECT_EQ(FileToHost16(0), 0);
    EXPECT_EQ(FileToHost16(65535), 32768);
    EXPECT_EQ(FileToHost16(1), 1);  // 0.50001 rounds up
    for (std::uint32_t v = 0; v <= 65535; ++v) {
        const double exact = v * 32768.0 / 65535.0;
        ASSERT_LE(std::fabs(FileToHost16(static_cast<std::uint16_t>(v)) - exact), 0.5) << v;
    }
}

// The reverse map is h * 65535 / 32768. 16384 gives 32767.5, which rounds up, and 40000, beyond
// the host's scale, stops at 65535.
TEST(Scale16, HostToFileRoundsToNearestAndSaturates) {
    EXPECT_EQ(HostToFile16(0), 0);
    EXPECT_EQ(HostToFile16(32768), 65535);
    EXPECT_EQ(HostToFile16(16384), 32768);  // 32767.5: halfway goes up
    EXPECT_EQ(HostToFile16(40000), 65535);
    for (std::uint32_t h = 0; h <= 32768; ++h) {
        const double exact = h * 65535.0 / 32768.0;
        ASSERT_LE(std::fabs(HostToFile16(static_cast<std::uint16_t>(h)) - exact), 0.5) << h;
        // Every host value survives the trip out to a file and back.
        ASSERT_EQ(FileToHost16(HostToFile16(static_cast<std::uint16_t>(h))), h);
    }
}

// A file value need not survive the trip, though a host value does. File alpha 32767 becomes host
// 32767 * 32768 / 65535 = 16383.75, rounded to 16384, and returns as 32767.5, rounded to 32768.
// Red 65535 goes to 32768 and back to 65535.
TEST(HostImage, SamplesLandInTheirChannelsAndComeBack) {
    RasterImage image = Pattern(SampleDepth::Sixteen, true, 3, 2);
    float* p = image.Pixel(2, 1);
    p[0] = 65535, p[1] = 0, p[2] = 1, p[3] = 32767;
    HostWorld world(PF_PixelFormat_ARGB16, {3, 2, 6, true});
    ImageToWorld(image, world);
    const PF_Pixel16& w = world.At<PF_Pixel16>(2, 1);
    EXPECT_EQ(w.red, 32768);
    EXPECT_EQ(w.green, 0);
    EXPECT_EQ(w.blue, 1);
    EXPECT_EQ(w.alpha, 16384);
    RasterImage back = image;
    // -1 marks every sample, so any sample that WorldToImage failed to write would show.
    std::fill(back.rgba.begin(), back.rgba.end(), -1.0f);
    WorldToImage(world, back);
    const float* q = back.Pixel(2, 1);
    EXPECT_EQ(q[0], 65535);
    EXPECT_EQ(q[1], 0);
    EXPECT_EQ(q[2], 2);  // host 1 is the nearest to file 2.00003
    EXPECT_EQ(q[3], 32768);
}

// At 8 bits and in float, the host holds the file's values unchanged, so both directions must be
// exact; -7 marks any sample left unwritten.
TEST(HostImage, EightBitAndFloatMapOneToOne) {
    for (SampleDepth depth : {SampleDepth::Eight, SampleDepth::Float}) {
        const RasterImage image = Pattern(depth, true, 5, 4);
        const PF_PixelFormat format = depth == SampleDepth::Eight ? PF_PixelFormat_ARGB8 : PF_PixelFormat_ARGB32F;
        HostWorld world(format, {5, 4, 4, false});
        ImageToWorld(image, world);
        RasterImage back = image;
        std::fill(back.rgba.begin(), back.rgba.end(), -7.0f);
        WorldToImage(world, back);
        EXPECT_EQ(back.rgba, image.rgba);
    }
}

// --- where a result goes ----------------------------------------------------

// A character device node like /dev/null (1, 3) or /dev/full (1, 7), made in
// a test folder, never under /dev. False where mknod is not permitted: it
// needs root.
bool MakeCharDevice(const std::string& path, unsigned minor) {
    // S_IFCHR with makedev(1, minor) makes a character node of major 1; the 0666 mode is trimmed
    // by the process umask.
    return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0;
}

// Binding a Unix socket creates the socket file at path, and closing the descriptor leaves the
// file in place. A path that does not fit in sun_path together with its null returns false at
// once.
bool MakeSocket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    const bool ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) close(fd);
    return ok;
}

// lstat does not follow a final link, so a link reports S_IFLNK; if lstat fails, st stays zeroed
// and the mode is 0.
mode_t Lmode(const std::string& path) {
    struct stat st{};
    lstat(path.c_str(), &st);
    return st.st_mode;
}

// Every kind of thing an output name can lead to: where the result goes, or
// the words that say why it does not.
struct PlanCase {
    // output names a path inside the test folder; writes is where a planned output must resolve
    // to.
    const char* name;
    const char* output;                 // inside the test folder
    bool ok;
    OutputPlan::Kind kind;
    const char* writes;                 // the file written when ok, inside the test folder
    std::vector<const char*> words;     // in the message when refused
};

void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

class OutputPlanKinds : public ::testing::TestWithParam<PlanCase> {};

// The fixtures cover each kind of target: a plain file, a folder, a FIFO, a socket, and single,
// chained, cross-folder, dangling, folder, FIFO and looping links.
TEST_P(OutputPlanKinds, GoWhereTheyShouldOrAreRefusedWithTheNameAndTheReason) {
    const PlanCase c = GetParam();
    TempDir dir;
    { std::ofstream(dir / "file.png") << "old"; }
    fs::create_directory(dir / "folder.png");
    fs::create_directory(dir / "sub");
    { std::ofstream(dir / "sub/far.png") << "old"; }
    ASSERT_EQ(mkfifo((dir / "fifo.png").c_str(), 0644), 0);
    ASSERT_TRUE(MakeSocket(dir / "socket.png"));
    fs::create_symlink("file.png", dir / "link.png");
    fs::create_symlink("link.png", dir / "chain.png");
    fs::create_symlink("sub/far.png", dir / "far-link.png");
    fs::create_symlink("missing.png", dir / "dangling.png");
    fs::create_symlink("folder.png", dir / "folder-link.png");
    fs::create_symlink("fifo.png", dir / "fifo-link.png");
    fs::create_symlink("loop-b.png", dir / "loop-a.png");
    fs::create_symlink("loop-a.png", dir / "loop-b.png");
    // The device is made in every run where that is permitted; only the case whose output is null
    // is skipped without it.
    const bool devices = MakeCharDevice(dir / "null", 3);
    if (std::string(c.output).find("null") != std::string::npos && !devices)
        GTEST_SKIP() << "mknod is not permitted here (it needs root): no character device to write into";

    const std::string output = dir / c.output;
    try {
        const OutputPlan plan = PlanOutput(output);
        ASSERT_TRUE(c.ok) << "planned a refused output";
        EXPECT_EQ(plan.name, output);
        EXPECT_EQ(plan.kind, c.kind);
        // The plan's path has its links resolved, so it is compared with the canonical form of the
        // test folder, which resolves any links in the temporary directory's own path too.
        EXPECT_EQ(fs::path(plan.path), fs::canonical(fs::path(dir / ".")) / c.writes);
    } catch (const ImageFileError& e) {
        ASSERT_FALSE(c.ok) << e.what();
        const std::string message = e.what();
        EXPECT_NE(message.find("'" + output + "'"), std::string::npos) << message;
        for (const char* word : c.words) EXPECT_NE(message.find(word), std::string::npos) << word << ": " << message;
    }
}

// Links are followed to their final target: chain.png leads through link.png to file.png, and
// far-link.png to sub/far.png. Every refusal quotes the output name as given; a missing folder is
// quoted as 'no/such', without new.png.
INSTANTIATE_TEST_SUITE_P(
    Kinds, OutputPlanKinds,
    ::testing::Values(
        PlanCase{"new_file", "new.png", true, OutputPlan::Kind::File, "new.png", {}},
        PlanCase{"regular_file", "file.png", true, OutputPlan::Kind::File, "file.png", {}},
        PlanCase{"link", "link.png", true, OutputPlan::Kind::File, "file.png", {}},
        PlanCase{"chain_of_links", "chain.png", true, OutputPlan::Kind::File, "file.png", {}},
        PlanCase{"link_to_another_folder", "far-link.png", true, OutputPlan::Kind::File, "sub/far.png", {}},
        PlanCase{"character_device", "null", true, OutputPlan::Kind::Device, "null", {}},
        PlanCase{"fifo", "fifo.png", false, OutputPlan::Kind::File, "", {"FIFO", "named pipe", "/dev/null"}},
        PlanCase{"link_to_fifo", "fifo-link.png", false, OutputPlan::Kind::File, "", {"symbolic link", "FIFO"}},
        PlanCase{"folder", "folder.png", false, OutputPlan::Kind::File, "", {"is a directory"}},
        PlanCase{"folder_with_slash", "folder.png/", false, OutputPlan::Kind::File, "", {"names a directory"}},
        PlanCase{"link_to_folder", "folder-link.png", false, OutputPlan::Kind::File, "", {"symbolic link", "a directory"}},
        PlanCase{"socket", "socket.png", false, OutputPlan::Kind::File, "", {"socket"}},
        PlanCase{"dangling_link", "dangling.png", false, OutputPlan::Kind::File, "", {"missing.png", "does not exist"}},
        PlanCase{"loop_of_links", "loop-a.png", false, OutputPlan::Kind::File, "", {"symbolic link", "levels"}},
        PlanCase{"missing_folder", "no/such/new.png", false, OutputPlan::Kind::File, "", {"no/such'", "does not exist"}},
        PlanCase{"file_as_folder", "file.png/new.png", false, OutputPlan::Kind::File, "", {"file.png'", "Not a directory"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A name that leads through /proc/self/fd to what the process holds open,
// as /dev/stdout does: a pipe, a socket, a file deleted since it was opened.
// None has a directory to write beside; the message says which it is.
TEST(OutputPlan, WhatTheProcessHoldsOpenIsRefusedForWhatItIs) {
    // Each /proc/self/fd entry is a link for an open descriptor; for a pipe or a socket it leads
    // to no file, and for an unlinked file to a name that no longer exists.
    TempDir dir;
    int ends[2][2];
    ASSERT_EQ(pipe(ends[0]), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends[1]), 0);
    // gone.png is opened and then unlinked, so the descriptor refers to a file that has no name.
    const int deleted = open((dir / "gone.png").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(deleted, 0);
    ASSERT_EQ(unlink((dir / "gone.png").c_str()), 0);
    struct Case {
        int fd;
        const char* words;
    };
    // ends[0][1] is the pipe's write end, and ends[1][1] is one end of the socket pair.
    for (const Case& c : {Case{ends[0][1], "is a pipe, not a file"}, Case{ends[1][1], "is a socket, not a file"},
                          Case{deleted, "is a file that has been deleted"}}) {
        const std::string name = "/proc/self/fd/" + std::to_string(c.fd);
        fs::create_symlink(name, dir / "held.png");
        // Each descriptor is reached both by its /proc name and through held.png linking to it;
        // the message must quote the name as given and the /proc name it went through.
        for (const std::string& output : {name, dir / "held.png"}) {
            try {
                PlanOutput(output);
                ADD_FAILURE() << output << " planned for " << c.words;
            } catch (const ImageFileError& e) {
                const std::string message = e.what();
                EXPECT_NE(message.find("'" + output + "'"), std::string::npos) << message;
                EXPECT_NE(message.find(c.words), std::string::npos) << c.words << ": " << message;
                EXPECT_NE(message.find("through '" + name + "'"), std::string::npos) << message;
            }
        }
        // Removing held.png lets the next case create the link again under the same name.
        fs::remove(dir / "held.png");
    }
    for (auto& pair : ends) close(pair[0]), close(pair[1]);
    close(deleted);
}

TEST(OutputPlan, AnEmptyNameIsRefused) {
    EXPECT_THROW(PlanOutput(""), ImageFileError);
}

struct ExtensionCase {
    const char* name;
    SampleDepth depth;
    const char* output;
    const char* expected;  // in the complaint, or nullptr when the name suits
};

void PrintTo(const ExtensionCase& c, std::ostream* os) { *os << c.name; }

class OutputExtension : public ::testing::TestWithParam<ExtensionCase> {};

TEST_P(OutputExtension, MustBeThatOfTheFormatWritten) {
    const ExtensionCase c = GetParam();
    TempDir dir;
    // OutputNameProblem returns an empty string when the planned name suits the depth, and
    // otherwise a message that quotes the output name.
    const std::string problem = OutputNameProblem(PlanOutput(dir / c.output), c.depth);
    if (c.expected == nullptr) {
        EXPECT_EQ(problem, "");
    } else {
        EXPECT_NE(problem.find("'" + dir / c.output + "'"), std::string::npos) << problem;
        EXPECT_NE(problem.find(c.expected), std::string::npos) << problem;
    }
}

// The extension is matched regardless of case and only the last one counts; a name that is just a
// dot and an extension has none. Float needs .exr, and eight and sixteen bits need .png.
INSTANTIATE_TEST_SUITE_P(
    Names, OutputExtension,
    ::testing::Values(ExtensionCase{"png8", SampleDepth::Eight, "out.png", nullptr},
                      ExtensionCase{"png16_upper_case", SampleDepth::Sixteen, "OUT.PNG", nullptr},
                      ExtensionCase{"exr", SampleDepth::Float, "out.Exr", nullptr},
                      ExtensionCase{"float_as_jpg", SampleDepth::Float, "out.jpg", "should end in .exr"},
                      ExtensionCase{"float_as_png", SampleDepth::Float, "out.png", "should end in .exr"},
                      ExtensionCase{"png_as_exr", SampleDepth::Eight, "out.exr", "should end in .png"},
                      ExtensionCase{"png16_as_tiff", SampleDepth::Sixteen, "out.tiff", "should end in .png"},
                      ExtensionCase{"no_extension", SampleDepth::Eight, "out", "no extension"},
                      ExtensionCase{"dot_file", SampleDepth::Eight, ".png", "no extension"},
                      ExtensionCase{"two_extensions", SampleDepth::Eight, "out.exr.png", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// For a link, the target's name must carry the extension: latest has none of its own, yet passes
// for eight bits, and the float complaint names frame.png.
TEST(OutputExtension, OfALinkIsThatOfItsTarget) {
    TempDir dir;
    { std::ofstream(dir / "frame.png") << "old"; }
    fs::create_symlink("frame.png", dir / "latest");
    EXPECT_EQ(OutputNameProblem(PlanOutput(dir / "latest"), SampleDepth::Eight), "");
    const std::string problem = OutputNameProblem(PlanOutput(dir / "latest"), SampleDepth::Float);
    EXPECT_NE(problem.find("frame.png"), std::string::npos) << problem;
    EXPECT_NE(problem.find(".exr"), std::string::npos) << problem;
}

// A character device takes any format, so neither depth raises a complaint.
TEST(OutputExtension, DoesNotMatterForADevice) {
    TempDir dir;
    if (!MakeCharDevice(dir / "null", 3)) GTEST_SKIP() << "mknod is not permitted here (it needs root)";
    EXPECT_EQ(OutputNameProblem(PlanOutput(dir / "null"), SampleDepth::Float), "");
    EXPECT_EQ(OutputNameProblem(PlanOutput(dir / "null"), SampleDepth::Eight), "");
}

// The replaced output must again be a regular file with mode 0640; when running as root it must
// also keep owner 4321 and group 4322, which only root can set.
TEST(WriteOutput, AReplacedFileKeepsItsModeOwnerAndGroup) {
    TempDir dir;
    const std::string path = dir / "out.png";
    { std::ofstream(path) << "old"; }
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    // Only a privileged process may give a file away; elsewhere the owner is
    // the process's own before and after.
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(path.c_str(), 4321, 4322), 0);
    }
    WriteImageFile(path, Pattern(SampleDepth::Eight, false, 4, 4));
    struct stat st{};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 4322u);
    }
    EXPECT_EQ(ReadImageFile(path).width, 4);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out.png"});
}

// A new content must not run with the old file's owner's or group's rights.
TEST(WriteOutput, TheSetIdBitsAreNotCarriedOver) {
    TempDir dir;
    const std::string path = dir / "out.png";
    { std::ofstream(path) << "old"; }
    // 06751 is setuid and setgid on top of rwxr-x--x; after the write only the two set-id bits,
    // 06000, must be gone, leaving 0751.
    ASSERT_EQ(chmod(path.c_str(), 06751), 0);
    ASSERT_EQ(Lmode(path) & 07777, 06751u);
    WriteImageFile(path, Pattern(SampleDepth::Eight, false, 4, 4));
    EXPECT_EQ(Lmode(path) & 07777, 0751u);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out.png"});
}

TEST(WriteOutput, ANewFileGetsTheModeOfAnyNewFile) {
    TempDir dir;
    // A file created with mode 0666 under mask 027 gets the 0640 expected below; the old mask is
    // restored straight after the write.
    const mode_t mask = umask(027);
    WriteImageFile(dir / "out.png", Pattern(SampleDepth::Eight, false, 4, 4));
    umask(mask);
    EXPECT_EQ(Lmode(dir / "out.png") & 07777, 0640u);
}

// latest.png leads to current.png, which leads to frames/0001.png: both links must stay links, and
// the final target must take the image while keeping its 0600 mode.
TEST(WriteOutput, ALinkStaysAndItsFinalTargetIsWritten) {
    TempDir dir;
    fs::create_directory(dir / "frames");
    { std::ofstream(dir / "frames/0001.png") << "old"; }
    ASSERT_EQ(chmod((dir / "frames/0001.png").c_str(), 0600), 0);
    fs::create_symlink("frames/0001.png", dir / "current.png");
    fs::create_symlink("current.png", dir / "latest.png");
    const RasterImage image = Pattern(SampleDepth::Sixteen, true, 5, 3);
    WriteImageFile(dir / "latest.png", image);
    EXPECT_TRUE(S_ISLNK(Lmode(dir / "latest.png")));
    EXPECT_TRUE(S_ISLNK(Lmode(dir / "current.png")));
    EXPECT_EQ(fs::read_symlink(dir / "latest.png"), "current.png");
    EXPECT_EQ(Lmode(dir / "frames/0001.png") & 07777, 0600u);
    EXPECT_EQ(ReadImageFile(dir / "frames/0001.png").rgba, image.rgba);
    // The temporary file went beside the target, and is gone.
    std::vector<std::string> entries = dir.Entries();
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"current.png", "frames", "latest.png"}));
    // The frames folder must hold only 0001.png, so no temporary file is left beside the target.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "frames"), fs::directory_iterator()), 1);
}

TEST(WriteOutput, TheLongestNamesFitWithTheirTemporaryFile) {
    TempDir dir;
    // _PC_NAME_MAX is the longest single name this file system allows in the folder; both 250 and
    // the limit itself are tried.
    const long limit = pathconf((dir / ".").c_str(), _PC_NAME_MAX);
    ASSERT_GT(limit, 8);
    for (const std::size_t length : {std::size_t{250}, static_cast<std::size_t>(limit)}) {
        const std::string name = std::string(length - 4, 'n') + ".png";
        WriteImageFile(dir / name, Pattern(SampleDepth::Eight, false, 4, 4));
        EXPECT_EQ(ReadImageFile(dir / name).width, 4) << length;
        fs::remove(dir / name);
        EXPECT_TRUE(dir.Entries().empty()) << length;
    }
    // The temporary name keeps room for ".", ".XXXXXX" by cutting the name,
    // here inside a character of two bytes, so the cut goes before it.
    const std::string accented = std::string(static_cast<std::size_t>(limit) - 9, 'e') + "\xc3\xa9" + "abc.exr";
    // Worked for a limit of 255: 246 'e', the two bytes of é and the 7 of "abc.exr" make 255, so
    // the temporary name must be shortened without splitting é.
    ASSERT_EQ(accented.size(), static_cast<std::size_t>(limit));
    WriteImageFile(dir / accented, Pattern(SampleDepth::Float, false, 4, 4));
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{accented});
}

// At every depth the data goes into the device itself, which stays a character device and remains
// the only entry.
TEST(WriteOutput, ACharacterDeviceIsWrittenStraightInto) {
    TempDir dir;
    if (!MakeCharDevice(dir / "null", 3)) GTEST_SKIP() << "mknod is not permitted here (it needs root)";
    for (SampleDepth depth : {SampleDepth::Eight, SampleDepth::Sixteen, SampleDepth::Float}) {
        WriteImageFile(dir / "null", Pattern(depth, true, 40, 30));
        EXPECT_TRUE(S_ISCHR(Lmode(dir / "null")));
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{"null"});
    }
}

// /dev/full: every write fails with ENOSPC, as on a full disk. The message
// gives the system's reason and the user's name, never the temporary one.
TEST(WriteOutput, AFullDeviceGivesTheSystemsReason) {
    TempDir dir;
    if (!MakeCharDevice(dir / "full", 7)) GTEST_SKIP() << "mknod is not permitted here (it needs root)";
    fs::create_symlink("full", dir / "full-link.exr");
    // Each name, device or link, must fail at both depths with the system's text for ENOSPC and
    // the name as given; afterwards only the device and the link remain.
    for (const char* name : {"full", "full-link.exr"}) {
        for (SampleDepth depth : {SampleDepth::Eight, SampleDepth::Float}) {
            try {
                WriteImageFile(dir / name, Pattern(depth, false, 40, 30));
                ADD_FAILURE() << "wrote into a full device";
            } catch (const ImageFileError& e) {
                const std::string message = e.what();
                EXPECT_NE(message.find("'" + dir / name + "'"), std::string::npos) << message;
                EXPECT_NE(message.find(std::strerror(ENOSPC)), std::string::npos) << message;
            }
        }
    }
    std::vector<std::string> entries = dir.Entries();
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"full", "full-link.exr"}));
}

// A FIFO and a folder are each refused, keep their modes, the folder stays empty, and no third
// entry appears.
TEST(WriteOutput, WhatIsNotAFileNorADeviceIsLeftAsItIs) {
    TempDir dir;
    ASSERT_EQ(mkfifo((dir / "fifo.png").c_str(), 0644), 0);
    fs::create_directory(dir / "folder.png");
    for (const char* name : {"fifo.png", "folder.png"}) {
        const mode_t before = Lmode(dir / name);
        EXPECT_THROW(WriteImageFile(dir / name, Pattern(SampleDepth::Eight, false, 4, 4)), ImageFileError) << name;
        EXPECT_EQ(Lmode(dir / name), before) << name;
    }
    EXPECT_TRUE(fs::is_empty(dir / "folder.png"));
    EXPECT_EQ(dir.Entries().size(), 2u);
}

}  // namespace
