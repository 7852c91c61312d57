// Whole frames through the module, compared bit for bit with the contrast
// algorithm called directly on the same planes with the same normalisation.
#include <climits>
#include <cmath>
#include <limits>

#include "HostTestSupport.h"
#include "KestruneFilter.h"
#include "ZoImage.h"

namespace {

using namespace hosttest;

struct Params {
    double resolution = 1, local = 75, global = 2, balance = 50, intensity = 50, luminosity = 1;
};

float FullScale(PF_PixelFormat format) {
    switch (format) {
        case PF_PixelFormat_ARGB8: return 255.0f;
        case PF_PixelFormat_ARGB16: return 32768.0f;
        default: return 1.0f;
    }
}

float Sigma(int resolution) {
    switch (resolution) {
        case 1: return 10.0f;
        case 2: return 15.0f;
        case 3: return 22.0f;
        case 4: return 33.0f;
        default: return 1.0f;
    }
}

// Truncation toward zero, keeping the low bits; not-a-number and values beyond
// the signed 32-bit range give 0.
std::uint32_t Truncated(float v) {
    // NaN fails both comparisons, so the negated test sends it to 0 along with anything outside
    // the range; inside it, 254.9f gives 254 and -1.0f gives 0xFFFFFFFF, whose low byte is 255.
    if (!(v > -2147483649.0f && v < 2147483648.0f)) return 0;
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(v));
}

// A channel as it enters a plane: float samples that are not finite as 0
// (NaN, -inf) or 1 (+inf), everything else as it is.
float Entered(float v) {
    // Examples: NaN gives 0, -inf gives 0, +inf gives 1, and -1.0e6f or 2.5f pass through
    // unchanged, so nothing here clamps finite values to [0, 1].
    if (std::isnan(v) || v == -std::numeric_limits<float>::infinity()) return 0.0f;
    return v == std::numeric_limits<float>::infinity() ? 1.0f : v;
}

// Only red, green and blue are copied, into planes 0 to 2; alpha never enters the planes. Row y
// starts at y * step, where step is plane 0's row stride in bytes divided by the 4 bytes of a
// float, so padded rows are skipped; all three planes are indexed with that one stride.
template <typename Pixel>
void ToPlanes(const HostWorld& world, ZoImage& image) {
    const int step = image.Steps[0] / 4;
    for (int y = 0; y < image.Size.height; ++y)
        for (int x = 0; x < image.Size.width; ++x) {
            const Pixel& p = world.At<Pixel>(x, y);
            image.Planes[0][y * step + x] = Entered(static_cast<float>(p.red));
            image.Planes[1][y * step + x] = Entered(static_cast<float>(p.green));
            image.Planes[2][y * step + x] = Entered(static_cast<float>(p.blue));
        }
}

// What the output pixel (x, y) must hold: the reference planes in the host's
// format, alpha from the input.
void ExpectPixel(const HostWorld& in, const HostWorld& out, const ZoImage& ref, int x, int y) {
    // The index uses the same float stride as ToPlanes, so (x, y) reads the sample that ToPlanes
    // wrote for that pixel.
    const int i = y * (ref.Steps[0] / 4) + x;
    const float r = ref.Planes[0][i], g = ref.Planes[1][i], b = ref.Planes[2][i];
    switch (in.Format()) {
        case PF_PixelFormat_ARGB8: {
            const PF_Pixel8& o = out.At<PF_Pixel8>(x, y);
            // Aggregate order is alpha, red, green, blue. Truncation goes to 32 bits first and
            // then keeps the low 8 bits, so a reference value of 300.0 gives 44.
            const PF_Pixel8 e{in.At<PF_Pixel8>(x, y).alpha, static_cast<std::uint8_t>(Truncated(r)),
                              static_cast<std::uint8_t>(Truncated(g)), static_cast<std::uint8_t>(Truncated(b))};
            // A byte comparison rather than ==, so float NaNs match when their bits match and 0
            // and -0 count as different. A failed ASSERT returns only from this function, which is
            // why the caller wraps it in ASSERT_NO_FATAL_FAILURE.
            ASSERT_EQ(std::memcmp(&o, &e, sizeof o), 0) << "pixel " << x << "," << y;
            break;
        }
        case PF_PixelFormat_ARGB16: {
            const PF_Pixel16& o = out.At<PF_Pixel16>(x, y);
            const PF_Pixel16 e{in.At<PF_Pixel16>(x, y).alpha, static_cast<std::uint16_t>(Truncated(r)),
                               static_cast<std::uint16_t>(Truncated(g)), static_cast<std::uint16_t>(Truncated(b))};
            ASSERT_EQ(std::memcmp(&o, &e, sizeof o), 0) << "pixel " << x << "," << y;
            break;
        }
        default: {
            const PF_PixelFloat& o = out.At<PF_PixelFloat>(x, y);
            const PF_PixelFloat e{in.At<PF_PixelFloat>(x, y).alpha, r, g, b};
            ASSERT_EQ(std::memcmp(&o, &e, sizeof o), 0) << "pixel " << x << "," << y;
            break;
        }
    }
}

// One rendering scenario: the pixel format, input and output world shapes, the six settings, and
// whether to plant non-finite samples.
struct FrameCase {
    const char* name;
    PF_PixelFormat format;
    WorldShape in;
    WorldShape out;
    Params params;
    // Only used with float frames, since the planting writes through PF_PixelFloat.
    bool specialFloats = false;  // NaN, infinities and far-out values in the input
};

// Lets googletest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const FrameCase& c, std::ostream* os) {
    *os << c.name;
}

class EndToEnd : public ModuleTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(EndToEnd, ModuleRendersWhatTheAlgorithmComputes) {
    const FrameCase c = GetParam();
    Prepare();
    const double values[6] = {c.params.resolution, c.params.local,     c.params.global,
                              c.params.balance,    c.params.intensity, c.params.luminosity};
    // Parameters are numbered from 1 in the same order as the fields of Params, so index 5 is
    // intensity; the two fixed tests below rely on that when they set it to 0.
    for (int i = 0; i < 6; ++i) host->SetParamValue(i + 1, values[i]);
    MakeFrame(*host, c.format, c.in, c.out, 7);
    HostWorld& in = *host->Input();
    // A fully transparent pixel keeps its zero alpha and gets its colour all the same.
    switch (c.format) {
        case PF_PixelFormat_ARGB8: in.At<PF_Pixel8>(0, 0).alpha = 0; break;
        case PF_PixelFormat_ARGB16: in.At<PF_Pixel16>(0, 0).alpha = 0; break;
        default: in.At<PF_PixelFloat>(0, 0).alpha = 0.0f; break;
    }
    // With 20x12 the planted samples fall at (1,1), (18,2), (3,11) and (19,11): one NaN red, one
    // +inf green, one far-negative blue and one red above full scale.
    if (c.specialFloats) {
        in.At<PF_PixelFloat>(1, 1).red = std::numeric_limits<float>::quiet_NaN();
        in.At<PF_PixelFloat>(c.in.width - 2, 2).green = std::numeric_limits<float>::infinity();
        in.At<PF_PixelFloat>(3, c.in.height - 1).blue = -1.0e6f;
        in.At<PF_PixelFloat>(c.in.width - 1, c.in.height - 1).red = 2.5f;
    }
    // RenderFrame must return 0 and Imbalance must be empty before any pixel is compared.
    ASSERT_EQ(host->RenderFrame(), 0);
    ASSERT_EQ(host->Imbalance(), "");
    EXPECT_TRUE(host->Output()->OnlyPixelsChanged(kUntouched));

    // The same frame, by hand: planes from the input, normalised, the
    // algorithm with the settings as the pre-render record holds them, scaled back.
    ZoImage src(IppiSize{c.in.width, c.in.height}, 3);
    switch (c.format) {
        case PF_PixelFormat_ARGB8: ToPlanes<PF_Pixel8>(in, src); break;
        case PF_PixelFormat_ARGB16: ToPlanes<PF_Pixel16>(in, src); break;
        default: ToPlanes<PF_PixelFloat>(in, src); break;
    }
    // The 8-bit scale is 255 and the 16-bit scale is 32768. When the scale is 1 (float), both the
    // division and the multiplication are skipped, so float samples are not even multiplied by 1.
    const float scale = FullScale(c.format);
    if (scale != 1.0f) src /= scale;
    const float balance = static_cast<float>(c.params.balance);
    // Formed in float, not double, so the midpoint rounds the same way the module's does. Balance
    // 50 gives 0.5f and a midpoint of 0.5f; balance 16 is the case where double arithmetic would
    // land one float step away.
    const float tenth = 0.01f * balance;
    const float midpoint = 1.0f - tenth;
    ZoImage dst;
    // Luminosity counts as on for any nonzero value. Intensity 70 gives 0.7f. Resolution is cast
    // to int, so -3, 0 and 5 all fall to Sigma's default of 1.0f.
    Kestrune(src, dst, c.params.luminosity != 0, static_cast<float>(c.params.intensity / 100.0),
             Sigma(static_cast<int>(c.params.resolution)), static_cast<float>(c.params.local),
             static_cast<float>(c.params.global), midpoint);
    if (scale != 1.0f) dst *= scale;

    // Only the overlap of input and output is compared against the reference; an output smaller
    // than the input just crops the comparison.
    const int width = std::min(c.in.width, c.out.width);
    const int height = std::min(c.in.height, c.out.height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) ASSERT_NO_FATAL_FAILURE(ExpectPixel(in, *host->Output(), dst, x, y));
    // Output pixels beyond the input are not the module's to write.
    const HostWorld& out = *host->Output();
    for (int y = 0; y < c.out.height; ++y)
        for (int x = 0; x < c.out.width; ++x) {
            // Skips the overlap, leaving only output pixels outside the input's bounds, each of
            // whose bytes must still hold kUntouched.
            if (x < width && y < height) continue;
            const std::uint8_t* bytes = out.PixelBytes(x, y);
            for (int k = 0; k < out.PixelSize(); ++k) ASSERT_EQ(bytes[k], kUntouched) << x << "," << y;
        }
}

// Positional constructor, so a case lists its six settings in parameter order on one line.
Params With(double resolution, double local, double global, double balance, double intensity, double luminosity) {
    return Params{resolution, local, global, balance, intensity, luminosity};
}

// The lambda names each instance after FrameCase::name, so names must be unique and valid
// identifiers.
INSTANTIATE_TEST_SUITE_P(
    Frames, EndToEnd,
    ::testing::Values(
        FrameCase{"eight_defaults", PF_PixelFormat_ARGB8, {61, 37}, {61, 37}, Params{}},
        FrameCase{"eight_colour_full", PF_PixelFormat_ARGB8, {40, 30}, {40, 30}, With(2, 150, 5, 30, 100, 0)},
        FrameCase{"eight_intensity_zero", PF_PixelFormat_ARGB8, {256, 3}, {256, 3}, With(1, 75, 2, 50, 0, 1)},
        FrameCase{"eight_padded_upward", PF_PixelFormat_ARGB8, {33, 21, 12, true}, {33, 21, 4, false},
                  With(3, 300, 1, 75, 60, 1)},
        FrameCase{"sixteen_defaults", PF_PixelFormat_ARGB16, {50, 40}, {50, 40}, Params{}},
        FrameCase{"sixteen_no_local", PF_PixelFormat_ARGB16, {31, 17}, {31, 17, 24, true}, With(4, 0, 10, 25, 80, 0)},
        FrameCase{"sixteen_no_global", PF_PixelFormat_ARGB16, {45, 20}, {45, 20}, With(2, 500, 0, 100, 50, 1)},
        FrameCase{"float_defaults", PF_PixelFormat_ARGB32F, {48, 32}, {48, 32}, Params{}},
        FrameCase{"float_colour_upward", PF_PixelFormat_ARGB32F, {29, 19, 48, true}, {29, 19, 0, true},
                  With(1, 200, 3, 0, 100, 0)},
        FrameCase{"float_special_values", PF_PixelFormat_ARGB32F, {20, 12}, {20, 12}, With(1, 75, 2, 50, 50, 0), true},
        // A balance whose midpoint, formed in 64 bits, would be one float step off.
        FrameCase{"balance_sixteen", PF_PixelFormat_ARGB32F, {32, 24}, {32, 24}, With(1, 0, 8, 16, 100, 0)},
        FrameCase{"resolution_four", PF_PixelFormat_ARGB16, {40, 24}, {40, 24}, With(4, 200, 2, 50, 100, 0)},
        FrameCase{"resolution_negative", PF_PixelFormat_ARGB8, {30, 20}, {30, 20}, With(-3, 120, 2, 50, 70, 1)},
        FrameCase{"resolution_outside_choices", PF_PixelFormat_ARGB8, {30, 20}, {30, 20}, With(5, 120, 2, 50, 70, 1)},
        FrameCase{"resolution_zero", PF_PixelFormat_ARGB16, {30, 20}, {30, 20}, With(0, 120, 2, 50, 70, 0)},
        FrameCase{"output_smaller", PF_PixelFormat_ARGB8, {40, 30}, {25, 18, 4, true}, Params{}},
        FrameCase{"output_larger", PF_PixelFormat_ARGB32F, {25, 18}, {40, 30, 0, true}, Params{}}),
    [](const auto& info) { return std::string(info.param.name); });

// With intensity 0 the algorithm hands the normalised input back unchanged, so
// what comes out shows the conversions alone.
TEST_F(ModuleTest, EightBitChannelsComeBackThroughTruncation) {
    Prepare();
    host->SetParamValue(5, 0);
    // 256x1 gives every 8-bit value once: pixel v has red, green and blue equal to v and alpha
    // equal to 255 - v.
    MakeFrame(*host, PF_PixelFormat_ARGB8, 256, 1);
    for (int v = 0; v < 256; ++v)
        host->Input()->At<PF_Pixel8>(v, 0) = {static_cast<std::uint8_t>(255 - v), static_cast<std::uint8_t>(v),
                                              static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v)};
    ASSERT_EQ(host->RenderFrame(), 0);
    for (int v = 0; v < 256; ++v) {
        // Same float steps as the module: divide by 255, then multiply by 255. The product can
        // land just below v, and truncation would then give v - 1, so the expected value is
        // computed this way rather than taken as v.
        const float through = static_cast<float>(v) / 255.0f * 255.0f;
        const auto expected = static_cast<std::uint8_t>(Truncated(through));
        const PF_Pixel8& o = host->Output()->At<PF_Pixel8>(v, 0);
        ASSERT_EQ(o.red, expected) << v;
        ASSERT_EQ(o.blue, expected) << v;
        ASSERT_EQ(o.alpha, 255 - v);
    }
    EXPECT_EQ(host->Imbalance(), "");
}

// 16-bit values keep their bits, even above the host's 32768: dividing and
// multiplying by a power of two is exact and nothing clamps the input's share.
TEST_F(ModuleTest, SixteenBitChannelsComeBackExactly) {
    Prepare();
    host->SetParamValue(5, 0);
    // 256x256 gives each 16-bit value 0 to 65535 exactly once, as v = y * 256 + x in red.
    MakeFrame(*host, PF_PixelFormat_ARGB16, 256, 256);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            const auto v = static_cast<std::uint16_t>(y * 256 + x);
            // The other channels come from v too: alpha ~v, green v / 2, blue 65535 - v. This
            // places values above 32768 in every colour channel somewhere in the frame.
            host->Input()->At<PF_Pixel16>(x, y) = {static_cast<std::uint16_t>(~v), v, static_cast<std::uint16_t>(v / 2),
                                                   static_cast<std::uint16_t>(65535 - v)};
        }
    ASSERT_EQ(host->RenderFrame(), 0);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            const PF_Pixel16& i = host->Input()->At<PF_Pixel16>(x, y);
            const PF_Pixel16& o = host->Output()->At<PF_Pixel16>(x, y);
            // Whole-pixel byte equality. With a 16-bit integer, dividing and multiplying by 32768
            // (2^15) are exact in float, so 65535 becomes 65535 / 32768 ≈ 1.99997 and comes back
            // as exactly 65535.
            ASSERT_EQ(std::memcmp(&i, &o, sizeof i), 0) << x << "," << y;
        }
    EXPECT_EQ(host->Imbalance(), "");
}

}  // namespace
