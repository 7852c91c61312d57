// Writes the seed files of png_file_fuzz and exr_file_fuzz: small pictures of
// every kind the image file tests read (the tool's own output, each PNG
// colour type, OpenEXR half, float, luma, luminance/chroma), and the OpenEXR
// layouts other programs write (each compression, tiles, two parts, deep).
//   make_image_file_seeds DIR    writes DIR/png_file/*.png and DIR/exr_file/*.exr
#include <ImfChannelList.h>
#include <ImfDeepFrameBuffer.h>
#include <ImfDeepScanLineOutputFile.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfMultiPartOutputFile.h>
#include <ImfOutputFile.h>
#include <ImfOutputPart.h>
#include <ImfPartType.h>
#include <ImfRgbaFile.h>
#include <ImfTiledOutputFile.h>
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "ImageFile.h"

namespace {

using testhost::SampleDepth;

// All seeds draw from this one linear congruential sequence, so the files are the same on every
// run, but changing the order of the writes changes every file after that point.
std::uint32_t state = 12345;
std::uint32_t Next() { return state = state * 1664525u + 1013904223u; }

// A picture of the given depth with varied samples, as the tests draw them.
testhost::RasterImage Pattern(SampleDepth depth, bool alpha, int width, int height) {
    testhost::RasterImage image = testhost::BlankImage(depth, width, height, alpha);
    const float max = testhost::FileFullScale(depth);
    for (std::size_t i = 0; i < image.rgba.size(); ++i) {
        // The shift keeps the top 24 bits, so r lies in [0, 2^24).
        const std::uint32_t r = Next() >> 8;
        // Without alpha the fourth sample is full scale. Float samples map r to [-1, 2), and
        // integer samples take r modulo full scale + 1, which gives whole values from 0 up to full
        // scale.
        if (i % 4 == 3 && !alpha)
            image.rgba[i] = max;
        else if (depth == SampleDepth::Float)
            image.rgba[i] = static_cast<float>(r) / 16777216.0f * 3.0f - 1.0f;
        else
            image.rgba[i] = static_cast<float>(r % (static_cast<std::uint32_t>(max) + 1));
    }
    return image;
}

// A PNG written by libpng itself, of varied samples.
void WritePng(const std::string& path, int width, int height, int bitDepth, int colorType, int interlace,
              bool comment = false) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) throw std::runtime_error("cannot write " + path);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, bitDepth, colorType, interlace, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // In a tRNS chunk, palette index 0 is fully transparent, index 1 has alpha 128, and index 2,
    // which has no entry, stays opaque.
    png_color palette[3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    png_byte transparency[2] = {0, 128};
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        png_set_PLTE(png, info, palette, 3);
        png_set_tRNS(png, info, transparency, 2, nullptr);
    }
    // text is declared outside the if so that it still exists when png_write_info writes the
    // chunk.
    png_text text{};
    if (comment) {
        text.compression = PNG_TEXT_COMPRESSION_NONE;
        text.key = const_cast<char*>("Comment");
        text.text = const_cast<char*>("a frame");
        png_set_text(png, info, &text, 1);
    }
    png_write_info(png, info);
    // The row size is read after png_write_info and depends on depth and colour type; for example
    // a 1-bit grey row of 7 pixels is 1 byte, and a 16-bit RGBA row of 7 pixels is 56 bytes.
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    std::vector<png_byte> pixels(rowBytes * height);
    for (png_byte& b : pixels) b = static_cast<png_byte>(Next() >> 24);
    // With 8-bit palette rows each byte is one index, and taking it modulo 3 keeps every index
    // inside the three-entry palette.
    if (colorType == PNG_COLOR_TYPE_PALETTE)
        for (png_byte& b : pixels) b %= 3;
    std::vector<png_bytep> rows(height);
    for (int y = 0; y < height; ++y) rows[y] = pixels.data() + rowBytes * y;
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

// Half red, green, blue and alpha, interleaved: smooth ramps, so that every
// compression stores them compressed rather than as they are.
std::vector<half> Halves(int width, int height) {
    std::vector<half> samples;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 4; ++c)
                samples.push_back(c == 3 ? 1.0f : 0.0625f * static_cast<float>(x + c) + 0.125f * static_cast<float>(y));
    return samples;
}

Imf::FrameBuffer HalfFrame(std::vector<half>& samples, int width) {
    Imf::FrameBuffer frame;
    const char* names[4] = {"R", "G", "B", "A"};
    for (int c = 0; c < 4; ++c)
        frame.insert(names[c], Imf::Slice(Imf::HALF, reinterpret_cast<char*>(samples.data() + c), 4 * sizeof(half),
                                          4 * sizeof(half) * width));
    return frame;
}

Imf::Header HalfHeader(int width, int height, Imf::Compression compression) {
    Imf::Header header(width, height);
    // Every header made here has four half channels named R, G, B and A, and uses the given
    // compression.
    header.compression() = compression;
    for (const char* name : {"R", "G", "B", "A"}) header.channels().insert(name, Imf::Channel(Imf::HALF));
    return header;
}

void WriteExrCompressed(const std::string& path, Imf::Compression compression) {
    // PIZ only pays for its tables on a bigger picture.
    const int width = compression == Imf::PIZ_COMPRESSION ? 32 : 16, height = compression == Imf::PIZ_COMPRESSION ? 32 : 8;
    std::vector<half> samples = Halves(width, height);
    Imf::OutputFile file(path.c_str(), HalfHeader(width, height, compression));
    file.setFrameBuffer(HalfFrame(samples, width));
    file.writePixels(height);
}

// Channels named in `names`, of one type, channel k of pixel i holding i / 2 + k.
void WriteExrChannels(const std::string& path, const std::vector<const char*>& names, Imf::PixelType type) {
    const int width = 3, height = 2;
    std::vector<float> floats;
    // Samples are interleaved by pixel, so for example pixel 3, channel 1 holds 2.5; halves holds
    // the same values converted.
    for (int i = 0; i < width * height; ++i)
        for (std::size_t k = 0; k < names.size(); ++k) floats.push_back(0.5f * static_cast<float>(i) + static_cast<float>(k));
    std::vector<half> halves(floats.begin(), floats.end());
    Imf::Header header(width, height);
    Imf::FrameBuffer frame;
    const std::size_t size = type == Imf::HALF ? sizeof(half) : sizeof(float);
    // Both buffers are always filled, and base picks the one whose type matches the channels.
    char* base = type == Imf::HALF ? reinterpret_cast<char*>(halves.data()) : reinterpret_cast<char*>(floats.data());
    const std::size_t stride = size * names.size();
    for (std::size_t k = 0; k < names.size(); ++k) {
        header.channels().insert(names[k], Imf::Channel(type));
        frame.insert(names[k], Imf::Slice(type, base + k * size, stride, stride * width));
    }
    Imf::OutputFile file(path.c_str(), header);
    file.setFrameBuffer(frame);
    file.writePixels(height);
}

void WriteExrLumaChroma(const std::string& path, Imf::RgbaChannels layout) {
    const int width = 10, height = 6;
    std::vector<Imf::Rgba> pixels(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // This draws a checkerboard of 2 x 2 squares, alternating red (1, 0, 0) with (0, 0.25,
            // 1), all at alpha 0.5.
            const bool red = (x / 2 + y / 2) % 2 == 0;
            pixels[y * width + x] = Imf::Rgba(red ? 1.0f : 0.0f, red ? 0.0f : 0.25f, red ? 0.0f : 1.0f, 0.5f);
        }
    // layout decides which of the luminance, chroma and alpha channels the file gets from these
    // RGBA pixels.
    Imf::RgbaOutputFile file(path.c_str(), width, height, layout);
    // The strides count whole pixels: 1 per pixel and width per row.
    file.setFrameBuffer(pixels.data(), 1, width);
    file.writePixels(height);
}

void WriteExrTiled(const std::string& path) {
    const int width = 16, height = 8;
    std::vector<half> samples = Halves(width, height);
    Imf::Header header = HalfHeader(width, height, Imf::ZIP_COMPRESSION);
    // 8 x 8 tiles split the 16 x 8 picture into two tiles side by side, and writeTiles writes
    // every tile.
    header.setTileDescription(Imf::TileDescription(8, 8, Imf::ONE_LEVEL));
    Imf::TiledOutputFile file(path.c_str(), header);
    file.setFrameBuffer(HalfFrame(samples, width));
    file.writeTiles(0, file.numXTiles() - 1, 0, file.numYTiles() - 1);
}

void WriteExrTwoParts(const std::string& path) {
    const int width = 4, height = 3;
    std::vector<Imf::Header> headers;
    // Both parts have the same size and channels and differ only in name; both are scan-line parts
    // with ZIPS compression.
    for (const char* name : {"beauty", "matte"}) {
        Imf::Header header = HalfHeader(width, height, Imf::ZIPS_COMPRESSION);
        header.setName(name);
        header.setType(Imf::SCANLINEIMAGE);
        headers.push_back(header);
    }
    Imf::MultiPartOutputFile file(path.c_str(), headers.data(), static_cast<int>(headers.size()));
    for (int part = 0; part < 2; ++part) {
        // Each part gets its own samples vector, which lives until that part's writePixels
        // returns.
        std::vector<half> samples = Halves(width, height);
        Imf::OutputPart out(file, part);
        out.setFrameBuffer(HalfFrame(samples, width));
        out.writePixels(height);
    }
}

// Deep scan lines, none to two samples a pixel, with depth: what the reader
// flattens by compositing.
void WriteExrDeep(const std::string& path) {
    const int width = 4, height = 3;
    Imf::Header header(width, height);
    header.compression() = Imf::ZIPS_COMPRESSION;
    header.setType(Imf::DEEPSCANLINE);
    const char* names[5] = {"R", "G", "B", "A", "Z"};
    for (const char* name : names) header.channels().insert(name, Imf::Channel(Imf::FLOAT));
    std::vector<unsigned> counts(static_cast<std::size_t>(width) * height);
    std::vector<float> values;
    // If the top two bits of one draw are zero, which happens a quarter of the time, the pixel
    // gets no samples; otherwise a second draw's top bit gives 1 or 2, so a draw is consumed only
    // for non-empty pixels.
    for (unsigned& n : counts) n = Next() >> 30 == 0 ? 0 : 1 + (Next() >> 31);
    for (unsigned n : counts)
        for (unsigned s = 0; s < n; ++s)
            for (int c = 0; c < 5; ++c) values.push_back(c == 4 ? 1.0f + static_cast<float>(s) : 0.25f * (c + 1));
    // starts[c] holds, for each pixel, a pointer to channel c of that pixel's first sample. For
    // example counts 2, 0, 1 give sample offsets 0, 2 and 2. values must not grow after this, or
    // the pointers go stale.
    std::vector<float*> starts[5];
    for (int c = 0; c < 5; ++c) {
        std::size_t at = 0;
        for (unsigned n : counts) {
            starts[c].push_back(values.data() + at * 5 + c);
            at += n;
        }
    }
    Imf::DeepFrameBuffer frame;
    // The sample count slice holds one unsigned per pixel, row after row.
    frame.insertSampleCountSlice(Imf::Slice(Imf::UINT, reinterpret_cast<char*>(counts.data()), sizeof(unsigned),
                                            sizeof(unsigned) * width));
    for (int c = 0; c < 5; ++c)
        frame.insert(names[c], Imf::DeepSlice(Imf::FLOAT, reinterpret_cast<char*>(starts[c].data()), sizeof(float*),
                                               sizeof(float*) * width, 5 * sizeof(float)));
    Imf::DeepScanLineOutputFile file(path.c_str(), header);
    file.setFrameBuffer(frame);
    file.writePixels(height);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        // A wrong argument count exits with 2; a failed write caught below exits with 1.
        return 2;
    }
    const std::string png = std::string(argv[1]) + "/png_file/";
    const std::string exr = std::string(argv[1]) + "/exr_file/";
    // create_directories also succeeds when the directories already exist, so the tool can be run
    // again into the same DIR.
    std::filesystem::create_directories(png);
    std::filesystem::create_directories(exr);
    try {
        // The tool's own output, as the round trip tests write it.
        testhost::WriteImageFile(png + "tool_rgb8.png", Pattern(SampleDepth::Eight, false, 7, 5));
        testhost::WriteImageFile(png + "tool_rgba8.png", Pattern(SampleDepth::Eight, true, 7, 5));
        testhost::WriteImageFile(png + "tool_rgb16.png", Pattern(SampleDepth::Sixteen, false, 7, 5));
        testhost::WriteImageFile(png + "tool_rgba16.png", Pattern(SampleDepth::Sixteen, true, 7, 5));
        testhost::WriteImageFile(exr + "tool_rgb.exr", Pattern(SampleDepth::Float, false, 7, 5));
        testhost::WriteImageFile(exr + "tool_rgba.exr", Pattern(SampleDepth::Float, true, 7, 5));

        // Every PNG colour type, as libpng writes it.
        WritePng(png + "grey1.png", 7, 5, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE);
        WritePng(png + "grey8.png", 7, 5, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE);
        WritePng(png + "grey16.png", 7, 5, 16, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE);
        WritePng(png + "grey_alpha8.png", 7, 5, 8, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_INTERLACE_NONE);
        WritePng(png + "palette_transparency.png", 7, 5, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE);
        WritePng(png + "rgb_interlaced.png", 7, 5, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_ADAM7);
        WritePng(png + "rgba16.png", 7, 5, 16, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE);
        WritePng(png + "rgb_comment.png", 4, 4, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, true);

        // OpenEXR channels as other programs write them.
        WriteExrChannels(exr + "half_rgba.exr", {"A", "B", "G", "R"}, Imf::HALF);
        WriteExrChannels(exr + "float_luma.exr", {"Y"}, Imf::FLOAT);
        WriteExrChannels(exr + "half_green_only.exr", {"G"}, Imf::HALF);
        // These are four layouts of the same checkerboard: luminance and chroma, the same with
        // alpha, luminance alone, and luminance with alpha.
        WriteExrLumaChroma(exr + "yc.exr", Imf::WRITE_YC);
        WriteExrLumaChroma(exr + "yca.exr", Imf::WRITE_YCA);
        WriteExrLumaChroma(exr + "y.exr", Imf::WRITE_Y);
        WriteExrLumaChroma(exr + "ya.exr", Imf::WRITE_YA);

        // Every compression, tiles, two parts, deep data.
        const struct {
            const char* name;
            Imf::Compression compression;
        } compressions[] = {
            {"none", Imf::NO_COMPRESSION},   {"rle", Imf::RLE_COMPRESSION},     {"zips", Imf::ZIPS_COMPRESSION},
            {"zip", Imf::ZIP_COMPRESSION},   {"piz", Imf::PIZ_COMPRESSION},     {"pxr24", Imf::PXR24_COMPRESSION},
            {"b44", Imf::B44_COMPRESSION},   {"b44a", Imf::B44A_COMPRESSION},   {"dwaa", Imf::DWAA_COMPRESSION},
            {"dwab", Imf::DWAB_COMPRESSION},
        };
        // Each of the ten compressions gets its own file, named half_<name>.exr.
        for (const auto& c : compressions) WriteExrCompressed(exr + "half_" + c.name + ".exr", c.compression);
        WriteExrTiled(exr + "tiled.exr");
        WriteExrTwoParts(exr + "two_parts.exr");
        WriteExrDeep(exr + "deep.exr");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_image_file_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
