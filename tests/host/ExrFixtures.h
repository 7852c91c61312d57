// OpenEXR files as compositors and renderers write them, made for the tests
// of what the test host keeps of them, and the checks that it kept it.
#pragma once

#include <gtest/gtest.h>
#include <ImfChannelList.h>
#include <ImfDeepFrameBuffer.h>
#include <ImfDeepScanLineOutputFile.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfIntAttribute.h>
#include <ImfMatrixAttribute.h>
#include <ImfMultiPartOutputFile.h>
#include <ImfOutputFile.h>
#include <ImfOutputPart.h>
#include <ImfPartType.h>
#include <ImfStandardAttributes.h>
#include <ImfStdIO.h>
#include <ImfTiledOutputFile.h>
#include <ImfVersion.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace exrtest {

struct ChannelSpec {
    std::string name;
    Imf::PixelType type;
    int sampling = 1;  // in x and in y
};

// A file's layout. The colour channels (R, G, B, A, or Y, RY, BY, A) hold
// finite values; every other channel any bits, NaNs and infinities among them.
struct Layout {
    std::string name;
    std::vector<ChannelSpec> channels;
    Imath::Box2i dataWindow;
    Imath::Box2i displayWindow;
    Imf::Compression compression = Imf::ZIP_COMPRESSION;
    Imf::LineOrder lineOrder = Imf::INCREASING_Y;
    bool tiled = false;
};

inline bool IsColourName(const std::string& name) {
    return name == "R" || name == "G" || name == "B" || name == "A" || name == "Y" || name == "RY" || name == "BY";
}

inline std::size_t Bytes(Imf::PixelType type) { return type == Imf::HALF ? 2 : 4; }

// Each channel's samples as stored, by name.
using Samples = std::map<std::string, std::vector<char>>;

inline std::size_t SampleCount(const Imath::Box2i& window, int sampling) {
    return static_cast<std::size_t>((window.max.x - window.min.x + 1) / sampling) *
           static_cast<std::size_t>((window.max.y - window.min.y + 1) / sampling);
}

inline Imf::Slice SliceOf(std::vector<char>& samples, const ChannelSpec& c, const Imath::Box2i& window) {
    const std::size_t bytes = Bytes(c.type);
    const std::size_t columns = static_cast<std::size_t>((window.max.x - window.min.x + 1) / c.sampling);
    return Imf::Slice::Make(c.type, samples.data(), window, bytes, bytes * columns, c.sampling, c.sampling);
}

// The header every layout carries besides its windows: the standard
// attributes a compositor relies on, and two of a program's own.
inline Imf::Header RichHeader(const Layout& layout) {
    Imf::Header header(layout.displayWindow, layout.dataWindow, 2.0f, Imath::V2f(0.25f, -0.5f), 1.5f,
                       layout.lineOrder, layout.compression);
    Imf::addChromaticities(header, Imf::Chromaticities({0.64f, 0.33f}, {0.3f, 0.6f}, {0.15f, 0.06f},
                                                       {0.3127f, 0.329f}));
    Imf::addOwner(header, std::string("compositing"));
    Imf::addFramesPerSecond(header, Imf::Rational(24000, 1001));
    header.insert("renderer.samples", Imf::IntAttribute(64));
    header.insert("renderer.camera", Imf::M44fAttribute(Imath::M44f(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14,
                                                                     15, 16)));
    if (layout.tiled) header.setTileDescription(Imf::TileDescription(16, 8, Imf::ONE_LEVEL));
    for (const ChannelSpec& c : layout.channels)
        header.channels().insert(c.name, Imf::Channel(c.type, c.sampling, c.sampling));
    return header;
}

inline void PrintTo(const Layout& layout, std::ostream* os) { *os << layout.name; }

// Whether the layout's colour is stored as luminance: Y and no R, G or B.
inline bool IsLuminance(const Layout& layout) {
    bool luma = false;
    for (const ChannelSpec& c : layout.channels) {
        if (c.name == "R" || c.name == "G" || c.name == "B") return false;
        luma = luma || c.name == "Y";
    }
    return luma;
}

// Writes the layout's file and gives the samples written.
inline Samples WriteLayout(const std::string& path, const Layout& layout) {
    Imf::Header header = RichHeader(layout);
    Samples samples;
    Imf::FrameBuffer frame;
    std::uint32_t state = 2463534242u;
    for (const ChannelSpec& c : layout.channels) {
        const std::size_t count = SampleCount(layout.dataWindow, c.sampling);
        std::vector<char>& bytes = samples[c.name];
        bytes.resize(count * Bytes(c.type));
        for (std::size_t i = 0; i < count; ++i) {
            state ^= state << 13, state ^= state >> 17, state ^= state << 5;
            if (!IsColourName(c.name)) {
                std::memcpy(&bytes[i * Bytes(c.type)], &state, Bytes(c.type));
                continue;
            }
            // 0 .. 1.25 in steps a half holds exactly.
            const float value = static_cast<float>(state % 1281) / 1024.0f;
            if (c.type == Imf::HALF) {
                const half h(value);
                std::memcpy(&bytes[i * 2], &h, 2);
            } else if (c.type == Imf::FLOAT) {
                std::memcpy(&bytes[i * 4], &value, 4);
            } else {
                const std::uint32_t u = state % 1000;
                std::memcpy(&bytes[i * 4], &u, 4);
            }
        }
        frame.insert(c.name, SliceOf(bytes, c, layout.dataWindow));
    }
    if (layout.tiled) {
        Imf::TiledOutputFile file(path.c_str(), header);
        file.setFrameBuffer(frame);
        file.writeTiles(0, file.numXTiles() - 1, 0, file.numYTiles() - 1);
    } else {
        Imf::OutputFile file(path.c_str(), header);
        file.setFrameBuffer(frame);
        file.writePixels(layout.dataWindow.max.y - layout.dataWindow.min.y + 1);
    }
    return samples;
}

// An attribute's value as the file stores it.
inline std::string Stored(const Imf::Attribute& attribute) {
    Imf::StdOSStream stream;
    attribute.writeValueTo(stream, Imf::EXR_VERSION);
    return stream.str();
}

// The channels a layout's file is written back with: the same, but for a
// luminance file's Y, RY and BY, which come back as R, G and B in Y's type.
inline std::vector<ChannelSpec> ChannelsWrittenBack(const Layout& layout) {
    if (!IsLuminance(layout)) return layout.channels;
    std::vector<ChannelSpec> channels;
    for (const ChannelSpec& c : layout.channels) {
        if (c.name == "Y")
            for (const char* name : {"R", "G", "B"}) channels.push_back({name, c.type, 1});
        else if (c.name != "RY" && c.name != "BY")
            channels.push_back(c);
    }
    return channels;
}

// That the file written from the layout's file has its windows, every
// attribute and no other, the channels of ChannelsWrittenBack in their
// pixel types and sampling, and every channel but the colour bit for bit.
inline void ExpectKept(const std::string& written, const Layout& layout, const Samples& samples) {
    Imf::InputFile file(written.c_str());
    const Imf::Header& header = file.header();
    EXPECT_EQ(header.dataWindow().min, layout.dataWindow.min);
    EXPECT_EQ(header.dataWindow().max, layout.dataWindow.max);
    EXPECT_EQ(header.displayWindow().min, layout.displayWindow.min);
    EXPECT_EQ(header.displayWindow().max, layout.displayWindow.max);
    const Imf::Header expected = RichHeader(layout);
    for (auto a = expected.begin(); a != expected.end(); ++a) {
        if (std::string(a.name()) == "channels") continue;
        const Imf::Attribute* got = header.find(a.name()) == header.end() ? nullptr : &header[a.name()];
        ASSERT_NE(got, nullptr) << "lost: " << a.name();
        EXPECT_EQ(std::string(got->typeName()), a.attribute().typeName()) << a.name();
        EXPECT_EQ(Stored(*got), Stored(a.attribute())) << a.name();
    }
    for (auto a = header.begin(); a != header.end(); ++a)
        EXPECT_NE(expected.find(a.name()), expected.end()) << "added: " << a.name();

    const std::vector<ChannelSpec> channels = ChannelsWrittenBack(layout);
    std::size_t count = 0;
    for (auto c = header.channels().begin(); c != header.channels().end(); ++c) ++count;
    EXPECT_EQ(count, channels.size());
    Imf::FrameBuffer frame;
    Samples read;
    for (const ChannelSpec& c : channels) {
        const Imf::Channel* got = header.channels().findChannel(c.name);
        ASSERT_NE(got, nullptr) << "lost: " << c.name;
        EXPECT_EQ(got->type, c.type) << c.name;
        EXPECT_EQ(got->xSampling, c.sampling) << c.name;
        EXPECT_EQ(got->ySampling, c.sampling) << c.name;
        if (IsColourName(c.name)) continue;
        std::vector<char>& bytes = read[c.name];
        bytes.assign(SampleCount(layout.dataWindow, c.sampling) * Bytes(c.type), 0);
        frame.insert(c.name, SliceOf(bytes, c, layout.dataWindow));
    }
    file.setFrameBuffer(frame);
    file.readPixels(layout.dataWindow.min.y, layout.dataWindow.max.y);
    for (const auto& [name, bytes] : read) EXPECT_TRUE(bytes == samples.at(name)) << name << " changed";
}

// The element of a 1920 x 1080 frame at (100, 200)-(163, 247), in half, with
// depth, normals and a layer's colour beside its own.
inline Layout PlacedElement() {
    return {"placed_element",
            {{"R", Imf::HALF}, {"G", Imf::HALF}, {"B", Imf::HALF}, {"A", Imf::HALF}, {"Z", Imf::FLOAT},
             {"N.x", Imf::HALF}, {"N.y", Imf::HALF}, {"N.z", Imf::HALF}, {"diffuse.R", Imf::HALF},
             {"id", Imf::UINT}},
            Imath::Box2i({100, 200}, {163, 247}),
            Imath::Box2i({0, 0}, {1919, 1079})};
}

// --- files the test host cannot write back whole ------------------------------

inline Imf::Header SmallHeader() {
    Imf::Header header(8, 4);
    header.channels().insert("R", Imf::Channel(Imf::HALF));
    return header;
}

// Two parts, "beauty" and "depth".
inline void WriteTwoParts(const std::string& path) {
    std::vector<Imf::Header> headers(2, SmallHeader());
    headers[0].setName("beauty");
    headers[1].setName("depth");
    for (Imf::Header& h : headers) h.setType(Imf::SCANLINEIMAGE);
    Imf::MultiPartOutputFile file(path.c_str(), headers.data(), 2);
    std::vector<half> pixels(32, half(0.5f));
    for (int part = 0; part < 2; ++part) {
        Imf::OutputPart out(file, part);
        Imf::FrameBuffer frame;
        frame.insert("R", Imf::Slice(Imf::HALF, reinterpret_cast<char*>(pixels.data()), 2, 16));
        out.setFrameBuffer(frame);
        out.writePixels(4);
    }
}

// Deep scan lines with depth and alpha, as OpenEXR can flatten them: two
// samples in every pixel.
inline void WriteDeep(const std::string& path) {
    Imf::Header header = SmallHeader();
    header.channels().insert("A", Imf::Channel(Imf::HALF));
    header.channels().insert("Z", Imf::Channel(Imf::HALF));
    header.setType(Imf::DEEPSCANLINE);
    header.compression() = Imf::ZIPS_COMPRESSION;
    Imf::DeepScanLineOutputFile file(path.c_str(), header);
    std::vector<unsigned int> counts(32, 2);
    std::vector<half> values(64, half(0.25f));
    std::vector<half*> pointers(32);
    for (std::size_t i = 0; i < pointers.size(); ++i) pointers[i] = &values[i * 2];
    Imf::DeepFrameBuffer frame;
    frame.insertSampleCountSlice(
        Imf::Slice(Imf::UINT, reinterpret_cast<char*>(counts.data()), sizeof(unsigned int), 8 * sizeof(unsigned int)));
    for (const char* name : {"R", "A", "Z"})
        frame.insert(name, Imf::DeepSlice(Imf::HALF, reinterpret_cast<char*>(pointers.data()), sizeof(half*),
                                          8 * sizeof(half*), sizeof(half)));
    file.setFrameBuffer(frame);
    file.writePixels(4);
}

// Tiled, with mipmap levels.
inline void WriteMipmap(const std::string& path) {
    Imf::Header header = SmallHeader();
    header.setTileDescription(Imf::TileDescription(4, 4, Imf::MIPMAP_LEVELS));
    Imf::TiledOutputFile file(path.c_str(), header);
    std::vector<half> pixels(32, half(0.5f));
    for (int level = 0; level < file.numLevels(); ++level) {
        Imf::FrameBuffer frame;
        frame.insert("R", Imf::Slice(Imf::HALF, reinterpret_cast<char*>(pixels.data()), 2, 16));
        file.setFrameBuffer(frame);
        file.writeTiles(0, file.numXTiles(level) - 1, 0, file.numYTiles(level) - 1, level);
    }
}

}  // namespace exrtest
