// The pixels the effect produces, pinned: the bundled sample frame rendered
// through the module at every depth, with luminosity on and off, under three
// sets of parameters, and at each depth at resolution 3 and as a narrower,
// translucent frame, each output compared by checksum with a stored value.
// Someone who renders a saved project again after an update gets the same
// frames to the bit, or this fails.
#include <algorithm>
#include <cstdint>
#include <iomanip>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "HostTestSupport.h"
#include "SampleFrame.h"

namespace {

using namespace hosttest;

struct Params {
    double resolution, local, global, balance, intensity;
};

constexpr Params kDefaults{1, 75, 2, 50, 50};
// The largest blur, with a strong local step.
constexpr Params kWideLocal{4, 400, 2, 50, 100};
// A global contrast near the top of its range, off-centre.
constexpr Params kStrongGlobal{2, 25, 9.8, 35, 90};
// The one resolution choice the others leave out; the global step as by
// default, where both builds give the same output.
constexpr Params kResolutionThree{3, 150, 2, 50, 80};

constexpr PF_PixelFormat kEight = PF_PixelFormat_ARGB8;
constexpr PF_PixelFormat kSixteen = PF_PixelFormat_ARGB16;
constexpr PF_PixelFormat kFloat = PF_PixelFormat_ARGB32F;

// The frames rendered. The sample frame is opaque and 320 wide, a multiple
// of every vector width, so its rows have no tails. Its first 317 columns,
// with an alpha that varies from pixel to pixel over the whole range, end
// every row in a tail on every target (13 pixels after vectors of 16 floats,
// 5 after 8, 1 after 4) and show whether each pixel keeps its own alpha.
enum class Frame { Whole, NarrowTranslucent };

constexpr Frame kWhole = Frame::Whole;
constexpr Frame kNarrow = Frame::NarrowTranslucent;
constexpr int kNarrowWidth = 317;

struct PinnedCase {
    const char* name;
    PF_PixelFormat format;
    Params params;
    bool luminosity;
    Frame frame;
    std::uint64_t native;   // the native build, every kernel target alike
    std::uint64_t windows;  // the Windows build, under Wine
};

void PrintTo(const PinnedCase& c, std::ostream* os) {
    *os << c.name;
}

// The stored checksums. Change them only when the output is meant to change,
// in the same commit as that change, whose message says why; a mismatch
// prints the checksum the build gives now.
//
// The Windows build has its own column because it forms the sigmoid's two
// constants in single precision, where the native build rounds them from
// double. The two columns agree except for the float frames at the strong
// global contrast; in every other case the difference does not reach the
// output. The native values hold for every kernel target alike (AVX-512,
// AVX2, scalar), which the normal build checks by rendering each case on each.
const PinnedCase kCases[] = {
    // clang-format off
    {"eight_defaults_luminosity",             kEight,   kDefaults,         true,  kWhole,  0x89b4cf4fd602eb57, 0x89b4cf4fd602eb57},
    {"eight_defaults_colour",                 kEight,   kDefaults,         false, kWhole,  0x4f50f7f45c9d9b87, 0x4f50f7f45c9d9b87},
    {"eight_wide_local_luminosity",           kEight,   kWideLocal,        true,  kWhole,  0xa28796301d68b0b8, 0xa28796301d68b0b8},
    {"eight_wide_local_colour",               kEight,   kWideLocal,        false, kWhole,  0xf3a8a4b45e94ee27, 0xf3a8a4b45e94ee27},
    {"eight_strong_global_luminosity",        kEight,   kStrongGlobal,     true,  kWhole,  0x4f161784636b661f, 0x4f161784636b661f},
    {"eight_strong_global_colour",            kEight,   kStrongGlobal,     false, kWhole,  0xe33cd0322b8a5f2d, 0xe33cd0322b8a5f2d},
    {"eight_resolution_three_luminosity",     kEight,   kResolutionThree,  true,  kWhole,  0x8426fd239f92411c, 0x8426fd239f92411c},
    {"eight_resolution_three_colour",         kEight,   kResolutionThree,  false, kWhole,  0x55c351691ee03082, 0x55c351691ee03082},
    {"eight_narrow_translucent_colour",       kEight,   kDefaults,         false, kNarrow, 0xa44471167235c4e3, 0xa44471167235c4e3},
    {"sixteen_defaults_luminosity",           kSixteen, kDefaults,         true,  kWhole,  0xf8d6d1686d049b51, 0xf8d6d1686d049b51},
    {"sixteen_defaults_colour",               kSixteen, kDefaults,         false, kWhole,  0x331feb2e7bf148e1, 0x331feb2e7bf148e1},
    {"sixteen_wide_local_luminosity",         kSixteen, kWideLocal,        true,  kWhole,  0xe7ab43c608f38545, 0xe7ab43c608f38545},
    {"sixteen_wide_local_colour",             kSixteen, kWideLocal,        false, kWhole,  0x01ac7c0d0b3a6baf, 0x01ac7c0d0b3a6baf},
    {"sixteen_strong_global_luminosity",      kSixteen, kStrongGlobal,     true,  kWhole,  0x39d2ce394cbb1bf8, 0x39d2ce394cbb1bf8},
    {"sixteen_strong_global_colour",          kSixteen, kStrongGlobal,     false, kWhole,  0xa9553616ea850ba2, 0xa9553616ea850ba2},
    {"sixteen_resolution_three_luminosity",   kSixteen, kResolutionThree,  true,  kWhole,  0x84c86cbc4b501bd3, 0x84c86cbc4b501bd3},
    {"sixteen_narrow_translucent_luminosity", kSixteen, kDefaults,         true,  kNarrow, 0xd768ae7ad5e4466c, 0xd768ae7ad5e4466c},
    {"float_defaults_luminosity",             kFloat,   kDefaults,         true,  kWhole,  0xc8fdcd5ce8b5ebec, 0xc8fdcd5ce8b5ebec},
    {"float_defaults_colour",                 kFloat,   kDefaults,         false, kWhole,  0x05a6a2845184721f, 0x05a6a2845184721f},
    {"float_wide_local_luminosity",           kFloat,   kWideLocal,        true,  kWhole,  0xf75f167f232a0ee1, 0xf75f167f232a0ee1},
    {"float_wide_local_colour",               kFloat,   kWideLocal,        false, kWhole,  0x458a68ad1c0a4fdb, 0x458a68ad1c0a4fdb},
    {"float_strong_global_luminosity",        kFloat,   kStrongGlobal,     true,  kWhole,  0x3e142261ad02c089, 0xee28b47418fe5e6f},
    {"float_strong_global_colour",            kFloat,   kStrongGlobal,     false, kWhole,  0xba4f46dfdb59eb12, 0xe92687b9c2d5ef0e},
    {"float_resolution_three_colour",         kFloat,   kResolutionThree,  false, kWhole,  0x9a2af1d4b5054044, 0x9a2af1d4b5054044},
    {"float_narrow_translucent_colour",       kFloat,   kDefaults,         false, kNarrow, 0xa92b85bc523439a8, 0xa92b85bc523439a8},
    // clang-format on
};

// The frames as drawn, in the 8-bit world: pin the drawing itself, so that a
// change there is not taken for a change of the effect.
constexpr std::uint64_t kSampleChecksum = 0x448ae2e0e3285504;
constexpr std::uint64_t kNarrowChecksum = 0xfe6a9690207addbf;

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// FNV-1a, 64 bits, over the pixels' bytes row by row; row padding is not
// part of the image.
std::uint64_t Checksum(const HostWorld& world) {
    std::uint64_t h = 0xcbf29ce484222325u;
    const std::size_t rowBytes = static_cast<std::size_t>(world.Shape().width) * world.PixelSize();
    for (int y = 0; y < world.Shape().height; ++y) {
        const std::uint8_t* row = world.PixelBytes(0, y);
        for (std::size_t i = 0; i < rowBytes; ++i) {
            h ^= row[i];
            h *= 0x100000001b3u;
        }
    }
    return h;
}

std::string Hex(std::uint64_t v) {
    std::ostringstream out;
    out << "0x" << std::hex << std::setw(16) << std::setfill('0') << v;
    return out.str();
}

// The frame in the host's scale of each depth, as wide as the world: 8-bit
// as drawn, 16-bit rounded to nearest on 0..32768, float on 0..1. The whole
// sample is opaque; the narrow one's alpha takes every 8-bit value along
// each row.
void DrawSample(HostWorld& world, Frame frame) {
    const auto to16 = [](std::uint8_t v) { return static_cast<std::uint16_t>((std::uint32_t{v} * 32768u + 127u) / 255u); };
    for (int y = 0; y < kSampleHeight; ++y)
        for (int x = 0; x < world.Shape().width; ++x) {
            const auto rgb = SamplePixel(x, y);
            const std::uint8_t a = frame == Frame::Whole ? 255 : static_cast<std::uint8_t>(x * 37 + y * 11);
            switch (world.Format()) {
                case PF_PixelFormat_ARGB16:
                    world.At<PF_Pixel16>(x, y) = {to16(a), to16(rgb[0]), to16(rgb[1]), to16(rgb[2])};
                    break;
                case PF_PixelFormat_ARGB32F:
                    world.At<PF_PixelFloat>(x, y) = {a / 255.0f, rgb[0] / 255.0f, rgb[1] / 255.0f, rgb[2] / 255.0f};
                    break;
                default:
                    world.At<PF_Pixel8>(x, y) = {a, rgb[0], rgb[1], rgb[2]};
                    break;
            }
        }
}

WorldShape ShapeOf(Frame frame) {
    return {frame == Frame::Whole ? kSampleWidth : kNarrowWidth, kSampleHeight};
}

class PinnedOutput : public ModuleTest, public ::testing::WithParamInterface<PinnedCase> {
protected:
    // Renders the sample frame through the module as a host does, from
    // global setup on, with the case's settings; the checksum of the output.
    std::uint64_t Render(const PinnedCase& c) {
        Prepare();
        const double values[6] = {c.params.resolution, c.params.local,     c.params.global,
                                  c.params.balance,    c.params.intensity, c.luminosity ? 1.0 : 0.0};
        for (int i = 0; i < 6; ++i) host->SetParamValue(i + 1, values[i]);
        DrawSample(host->MakeInput(c.format, ShapeOf(c.frame)), c.frame);
        host->MakeOutput(c.format, ShapeOf(c.frame)).FillBytes(kUntouched);
        EXPECT_EQ(host->RenderFrame(), 0);
        EXPECT_EQ(host->Imbalance(), "");
        return Checksum(*host->Output());
    }
};

TEST_P(PinnedOutput, OutputChecksumIsTheStoredOne) {
    const PinnedCase& c = GetParam();
    const std::uint64_t expected = kWindows ? c.windows : c.native;
    OnEachKernelTarget([&] {
        const std::uint64_t actual = Render(c);
        EXPECT_EQ(Hex(actual), Hex(expected)) << c.name << ": the output changed; its checksum is now " << Hex(actual);
    });
}

INSTANTIATE_TEST_SUITE_P(SampleFrame, PinnedOutput, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PinnedSample, FramesAreDrawnAsAlways) {
    for (const auto& [frame, expected] : {std::pair{kWhole, kSampleChecksum}, std::pair{kNarrow, kNarrowChecksum}}) {
        SCOPED_TRACE(frame == kWhole ? "the whole sample frame" : "the narrow translucent frame");
        HostWorld world(PF_PixelFormat_ARGB8, ShapeOf(frame));
        DrawSample(world, frame);
        EXPECT_EQ(Hex(Checksum(world)), Hex(expected)) << "the frame's checksum is now " << Hex(Checksum(world));
    }
}

}  // namespace
