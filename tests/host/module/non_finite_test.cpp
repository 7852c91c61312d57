// Float frames with samples that are not finite, through the module. One such
// sample used to spread through the blurs of the local step over a block of
// the frame, or over all of a small one. Now it enters as its stand-in (NaN
// and -inf as 0, +inf as 1): the frame renders bit for bit as the frame
// holding the stand-in, that pixel included, in both modes, at every
// resolution and intensity, on every kernel target. And a frame of finite
// samples, however large, renders no sample that is not finite.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "HostTestSupport.h"

namespace {

using namespace hosttest;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kMax = std::numeric_limits<float>::max();
constexpr PF_PixelFormat kFloat = PF_PixelFormat_ARGB32F;

// Larger than no blur window: a sample that spreads reaches every pixel.
constexpr int kWidth = 67;  // rows end in a part of a vector
constexpr int kHeight = 48;

float FromBits(std::uint32_t bits) {
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
}

// The six parameters in the order of the effect's controls.
struct Controls {
    double resolution = 1, local = 75, global = 2, balance = 50, intensity = 50, luminosity = 1;
};

Controls With(double resolution, double local, double global, double intensity, double luminosity) {
    return Controls{resolution, local, global, 50, intensity, luminosity};
}

struct Sample {
    int x, y;
    int channel;  // 0 red, 1 green, 2 blue
    float value;
};

class NonFinite : public ModuleTest {
protected:
    // The output of a float frame of the test's pattern, or of flat grey, with
    // some samples set.
    std::vector<std::uint8_t> Render(const Controls& controls, const std::vector<Sample>& samples,
                                     bool flat = false) {
        Prepare();
        const double values[6] = {controls.resolution, controls.local,     controls.global,
                                  controls.balance,    controls.intensity, controls.luminosity};
        for (int i = 0; i < 6; ++i) host->SetParamValue(i + 1, values[i]);
        MakeFrame(*host, kFloat, kWidth, kHeight, 3);
        if (flat)
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) host->Input()->At<PF_PixelFloat>(x, y) = {1.0f, 0.5f, 0.5f, 0.5f};
        for (const Sample& s : samples) {
            PF_PixelFloat& p = host->Input()->At<PF_PixelFloat>(s.x, s.y);
            (s.channel == 0 ? p.red : s.channel == 1 ? p.green : p.blue) = s.value;
        }
        EXPECT_EQ(host->RenderFrame(), 0);
        EXPECT_EQ(host->Imbalance(), "");
        return host->Output()->Bytes();
    }

    // Every red, green and blue sample of the last output; alpha is the input's.
    void ExpectAllFinite() {
        const HostWorld& out = *host->Output();
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const PF_PixelFloat& p = out.At<PF_PixelFloat>(x, y);
                ASSERT_TRUE(std::isfinite(p.red) && std::isfinite(p.green) && std::isfinite(p.blue))
                    << "pixel " << x << "," << y << ": " << p.red << " " << p.green << " " << p.blue;
            }
    }
};

struct BadSampleCase {
    const char* name;
    Sample bad;
    float standIn;
    Controls controls;
};

void PrintTo(const BadSampleCase& c, std::ostream* os) {
    *os << c.name;
}

class BadSample : public NonFinite, public ::testing::WithParamInterface<BadSampleCase> {};

TEST_P(BadSample, RendersAsTheFrameWithItsStandIn) {
    const BadSampleCase& c = GetParam();
    Sample standIn = c.bad;
    standIn.value = c.standIn;
    OnEachKernelTarget([&] {
        const std::vector<std::uint8_t> expected = Render(c.controls, {standIn});
        const std::vector<std::uint8_t> actual = Render(c.controls, {c.bad});
        ASSERT_EQ(actual.size(), expected.size());
        const HostWorld& out = *host->Output();
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const std::size_t at = static_cast<std::size_t>(out.PixelBytes(x, y) - out.Bytes().data());
                ASSERT_EQ(std::memcmp(actual.data() + at, expected.data() + at, sizeof(PF_PixelFloat)), 0)
                    << "pixel " << x << "," << y;
            }
        ASSERT_NO_FATAL_FAILURE(ExpectAllFinite());
    });
}

const float kQuietNaN = std::numeric_limits<float>::quiet_NaN();
const float kPayloadNaN = FromBits(0x7FC12345u);
const float kNegativeNaN = FromBits(0xFFC00000u);
const float kSignallingNaN = FromBits(0x7F800001u);

INSTANTIATE_TEST_SUITE_P(
    Samples, BadSample,
    ::testing::Values(
        // clang-format off
        BadSampleCase{"nan_red_defaults",             {20, 17, 0, kQuietNaN},      0.0f, Controls{}},
        BadSampleCase{"nan_payload_green_colour",     {20, 17, 1, kPayloadNaN},    0.0f, With(1, 75, 2, 50, 0)},
        BadSampleCase{"nan_negative_blue_corner",     {0, 0, 2, kNegativeNaN},     0.0f, Controls{}},
        BadSampleCase{"nan_signalling_red_edge",      {66, 30, 0, kSignallingNaN}, 0.0f, With(2, 75, 2, 50, 0)},
        BadSampleCase{"nan_resolution_three",         {40, 5, 0, kQuietNaN},       0.0f, With(3, 75, 2, 50, 1)},
        BadSampleCase{"nan_resolution_four",          {40, 5, 0, kQuietNaN},       0.0f, With(4, 75, 2, 50, 1)},
        BadSampleCase{"nan_resolution_four_colour",   {40, 5, 1, kQuietNaN},       0.0f, With(4, 400, 2, 100, 0)},
        BadSampleCase{"nan_intensity_zero",           {20, 17, 0, kQuietNaN},      0.0f, With(1, 75, 2, 0, 1)},
        BadSampleCase{"nan_intensity_zero_colour",    {20, 17, 0, kQuietNaN},      0.0f, With(1, 75, 2, 0, 0)},
        BadSampleCase{"nan_intensity_full",           {20, 17, 0, kQuietNaN},      0.0f, With(1, 75, 2, 100, 1)},
        BadSampleCase{"nan_no_local_no_global",       {20, 17, 0, kQuietNaN},      0.0f, With(1, 0, 0, 50, 1)},
        BadSampleCase{"nan_no_local_colour",          {20, 17, 2, kQuietNaN},      0.0f, With(1, 0, 9.8, 70, 0)},
        BadSampleCase{"plus_inf_defaults",            {33, 24, 0, kInf},           1.0f, Controls{}},
        BadSampleCase{"plus_inf_colour_full",         {33, 24, 1, kInf},           1.0f, With(2, 500, 10, 100, 0)},
        BadSampleCase{"plus_inf_intensity_zero",      {33, 24, 2, kInf},           1.0f, With(1, 75, 2, 0, 1)},
        BadSampleCase{"minus_inf_defaults",           {33, 24, 0, -kInf},          0.0f, Controls{}},
        BadSampleCase{"minus_inf_colour_resolution4", {10, 47, 2, -kInf},          0.0f, With(4, 75, 2, 50, 0)}
        // clang-format on
        ),
    [](const auto& info) { return std::string(info.param.name); });

// Several at once, in every channel of one pixel and in neighbours.
TEST_F(NonFinite, ManyBadSamplesRenderAsTheirStandIns) {
    const std::vector<Sample> bad = {{5, 5, 0, kQuietNaN}, {5, 5, 1, kInf},      {5, 5, 2, -kInf},
                                     {6, 5, 0, kInf},      {50, 40, 1, kQuietNaN}, {66, 47, 2, kPayloadNaN}};
    std::vector<Sample> standIns = bad;
    for (Sample& s : standIns) s.value = s.value == kInf ? 1.0f : 0.0f;
    for (const double luminosity : {0.0, 1.0}) {
        SCOPED_TRACE(luminosity != 0 ? "luminosity" : "colour");
        const Controls controls = With(2, 150, 3, 80, luminosity);
        const std::vector<std::uint8_t> expected = Render(controls, standIns);
        EXPECT_EQ(Render(controls, bad), expected);
        ASSERT_NO_FATAL_FAILURE(ExpectAllFinite());
    }
}

// Finite samples near the largest float overflow inside the local and the
// global step; what overflows must not come out as NaN or infinity. Around a
// lone sample in a flat frame the local step's mask is 0, and the overflowed
// sample times that 0 is NaN.
struct FiniteCase {
    const char* name;
    std::vector<Sample> samples;
    Controls controls;
    bool flat = true;
};

void PrintTo(const FiniteCase& c, std::ostream* os) {
    *os << c.name;
}

class HugeFiniteSample : public NonFinite, public ::testing::WithParamInterface<FiniteCase> {};

TEST_P(HugeFiniteSample, RendersOnlyFiniteSamples) {
    const FiniteCase& c = GetParam();
    OnEachKernelTarget([&] {
        Render(c.controls, c.samples, c.flat);
        ASSERT_NO_FATAL_FAILURE(ExpectAllFinite());
    });
}

INSTANTIATE_TEST_SUITE_P(
    Samples, HugeFiniteSample,
    ::testing::Values(
        FiniteCase{"red_3e38_colour", {{20, 17, 0, 3e38f}}, With(1, 75, 2, 50, 0)},
        FiniteCase{"red_3e38_luminosity", {{20, 17, 0, 3e38f}}, Controls{}},
        FiniteCase{"red_3e38_colour_resolution_four", {{20, 17, 0, 3e38f}}, With(4, 500, 10, 100, 0)},
        FiniteCase{"red_3e38_colour_pattern", {{20, 17, 0, 3e38f}}, With(1, 75, 2, 50, 0), false},
        FiniteCase{"largest_white_pixel", {{9, 9, 0, kMax}, {9, 9, 1, kMax}, {9, 9, 2, kMax}}, Controls{}},
        FiniteCase{"largest_white_pixel_colour", {{9, 9, 0, kMax}, {9, 9, 1, kMax}, {9, 9, 2, kMax}},
                   With(3, 300, 5, 100, 0)},
        FiniteCase{"largest_of_both_signs", {{9, 9, 0, -kMax}, {9, 9, 1, -kMax}, {9, 9, 2, kMax}, {10, 9, 0, kMax}},
                   With(1, 500, 10, 60, 1)},
        FiniteCase{"largest_of_both_signs_colour",
                   {{9, 9, 0, -kMax}, {9, 9, 1, -kMax}, {9, 9, 2, kMax}, {10, 9, 0, kMax}}, With(1, 500, 10, 60, 0)},
        FiniteCase{"largest_of_both_signs_pattern",
                   {{9, 9, 0, -kMax}, {9, 9, 1, -kMax}, {9, 9, 2, kMax}, {10, 9, 0, kMax}}, With(1, 500, 10, 60, 0),
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
