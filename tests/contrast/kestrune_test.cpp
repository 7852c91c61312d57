/*
 * Runs Kestrune through the Enhance wrapper and compares its output with results built from the
 * image class's own steps: ColorTwist_R for the colour matrices, UsmPS_R for the local step,
 * SigmoidalCurve_R for the curve and Threshold_I for the clamp. The tests cover the intensity
 * blend, the clamp, the global contrast cut-off, round trips through the copy branches, luminosity
 * mode, unusual plane counts, refused destinations and failed allocations. Enhance scales src in
 * place by 1 − intensity, so any test that reuses a source first keeps a copy or restores it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "../image/ZoImageTesting.h"
#include "KestruneFilter.h"

namespace {

using namespace zo::test;

// Always three planes, so the same frame can go through both the colour path and the luminosity
// path.
ZoImage Frame(int width, int height, std::uint32_t seed, float low = 0.0f, float high = 1.0f) {
    ZoImage frame(IppiSize{width, height}, 3);
    FillRandom(frame, seed, low, high);
    return frame;
}

// The plug-in's defaults: local 75, global 2, balance 50.
struct Settings {
    bool luminosity = false;
    float intensity = 0.5f;
    float sigma = 10.0f;
    float localLevel = 75.0f;
    float globalContrast = 2.0f;
    float midpoint = 0.5f;
};

// Passes the Settings fields in Kestrune's argument order and returns its result, which the tests
// below expect to be 1 when the call runs and 0 when the destination is refused.
int Enhance(ZoImage& src, ZoImage& dst, const Settings& s) {
    return Kestrune(src, dst, s.luminosity, s.intensity, s.sigma, s.localLevel, s.globalContrast, s.midpoint);
}

class BothModes : public ::testing::TestWithParam<bool> {};

// With intensity 0 the output is the enhanced share times 0 plus src times 1. The input reaches
// 1.5, so a bit-identical result also shows that the source share skips the clamp.
TEST_P(BothModes, IntensityZeroGivesTheInputBitForBit) {
    ZoImage src = Frame(24, 18, 1, 0.01f, 1.5f);
    const ZoImage input = CopyOf(src);
    ZoImage dst;
    Settings s;
    s.luminosity = GetParam();
    s.intensity = 0.0f;
    EXPECT_EQ(Enhance(src, dst, s), 1);
    ASSERT_EQ(dst.NumPlanes, 3);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 18; ++y)
            for (int x = 0; x < 24; ++x) ASSERT_EQ(Bits(At(dst, p, x, y)), Bits(At(input, p, x, y)));
}

// With intensity 1 the output is the clamped enhanced frame: the local step,
// then the curve, each as the image class computes it.
TEST_P(BothModes, IntensityOneGivesTheClampedEnhancedFrameAndZeroesTheSource) {
    ZoImage src = Frame(30, 20, 2);
    ZoImage yuv;
    yuv = src.ColorTwist_R(RGBtoYUV);
    ZoImage expected;
    if (GetParam()) {
        ZoImage local;
        // In luminosity mode only Layer1, the luma, gets the local step and the curve; the chroma
        // planes go back through YUVtoRGB unchanged.
        local = yuv.Layer1().UsmPS_R(75, 3.0f, 0);
        yuv.Layer1() = local.SigmoidalCurve_R(2.0f, 0.4f);
        expected = yuv.ColorTwist_R(YUVtoRGB);
    } else {
        ZoImage local;
        local = src.UsmPS_R(75, 3.0f, 0);
        expected = local.SigmoidalCurve_R(2.0f, 0.4f);
    }
    expected.Threshold_I(1.0f);

    ZoImage dst;
    // Sigma 3 and midpoint 0.4 must match the arguments to UsmPS_R and SigmoidalCurve_R above, or
    // the expected frame describes other settings.
    Settings s{GetParam(), 1.0f, 3.0f, 75, 2.0f, 0.4f};
    Enhance(src, dst, s);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 30; ++x) {
                ASSERT_EQ(At(dst, p, x, y), At(expected, p, x, y));
                // Intensity 1 scales src by 1 − 1 = 0.
                ASSERT_EQ(At(src, p, x, y), 0.0f);
            }
}

// The enhanced share is clamped to 1, the input's share is not: 0.5 · 1 + 0.5 · 3.
TEST_P(BothModes, FloatFrameAboveOneKeepsItsUnclampedShare) {
    ZoImage src(IppiSize{16, 16}, 3);
    Fill(src, [](int, int, int) { return 3.0f; });
    ZoImage dst;
    Settings s;
    s.luminosity = GetParam();
    Enhance(src, dst, s);
    for (int p = 0; p < 3; ++p) EXPECT_EQ(At(dst, p, 7, 9), 2.0f);
}

// Level 0 and exactly 0.001 take the copy branches; one float step above
// 0.001 applies the curve.
TEST_P(BothModes, GlobalContrastAppliesOnlyAboveOneThousandth) {
    ZoImage src = Frame(12, 10, 3);
    const ZoImage input = CopyOf(src);
    // Local level 0 skips the local step, and a global contrast of exactly 0.001 is not above the
    // cut-off, so both copy branches are taken.
    Settings s{GetParam(), 1.0f, 1.0f, 0.0f, 0.001f, 0.5f};
    ZoImage copied;
    Enhance(src, copied, s);

    // The first call scaled src by 0, so it is restored before the second call.
    src = input;
    // The smallest float above 0.001, the first value that takes the curve branch.
    s.globalContrast = std::nextafter(0.001f, 1.0f);
    ZoImage curved;
    Enhance(src, curved, s);

    ZoImage yuv;
    yuv = input.ColorTwist_R(RGBtoYUV);
    ZoImage expectedCopy, expected;
    if (GetParam()) {
        expectedCopy = yuv.ColorTwist_R(YUVtoRGB);
        // The curve reads a separate copy of the luma rather than the layer it is assigned into.
        const ZoImage luma = CopyOf(yuv.Layer1());
        yuv.Layer1() = luma.SigmoidalCurve_R(s.globalContrast, 0.5f);
        expected = yuv.ColorTwist_R(YUVtoRGB);
    } else {
        expectedCopy = input;
        expected = input.SigmoidalCurve_R(s.globalContrast, 0.5f);
    }
    expectedCopy.Threshold_I(1.0f);
    expected.Threshold_I(1.0f);
    int differing = 0;
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 12; ++x) {
                EXPECT_EQ(At(copied, p, x, y), At(expectedCopy, p, x, y));
                EXPECT_EQ(At(curved, p, x, y), At(expected, p, x, y));
                // Counts the pixels the curve changed; without this both equalities could hold
                // with an identity curve.
                differing += At(curved, p, x, y) != At(copied, p, x, y);
            }
    EXPECT_GT(differing, 0);
}

// Names the instances "Luminosity" and "Colour" after the parameter.
INSTANTIATE_TEST_SUITE_P(ColourAndLuminosity, BothModes, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Luminosity" : "Colour"; });

// With both steps skipped the frame only goes through clamp and blend, and in
// luminosity mode through the two colour matrices.
struct RoundTrip {
    bool luminosity;
    float r, g, b;
    float tolerance;
};

class CopyBranches : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(CopyBranches, ReturnTheInputWithinRounding) {
    const RoundTrip k = GetParam();
    ZoImage src(IppiSize{5, 3}, 3);
    Fill(src, [&](int p, int, int) { return p == 0 ? k.r : p == 1 ? k.g : k.b; });
    ZoImage dst;
    // Both steps are skipped and intensity is 0.7, so the output is 0.7 · clamp(round trip) + 0.3
    // · input. Colour mode adds only the blend's rounding, luminosity mode adds the error of the
    // two matrices, and the grey and pure red cases expect less.
    Settings s{k.luminosity, 0.7f, 10.0f, 0.0f, 0.001f, 0.5f};
    Enhance(src, dst, s);
    EXPECT_NEAR(At(dst, 0, 2, 1), k.r, k.tolerance);
    EXPECT_NEAR(At(dst, 1, 2, 1), k.g, k.tolerance);
    EXPECT_NEAR(At(dst, 2, 2, 1), k.b, k.tolerance);
}

INSTANTIATE_TEST_SUITE_P(Colours, CopyBranches,
                         ::testing::Values(RoundTrip{false, 0.3f, 0.6f, 0.9f, 1e-7f},
                                           RoundTrip{true, 0.3f, 0.6f, 0.9f, 3e-5f},
                                           RoundTrip{true, 0.42f, 0.42f, 0.42f, 1e-6f},
                                           RoundTrip{true, 1.0f, 0.0f, 0.0f, 0.0f}));

// The matrices are not exact inverses: pure red comes back a little outside
// the range, and the clamp puts it back exactly.
TEST(Kestrune, PureRedRoundTripLeavesTheRangeSlightlyAndIsClampedBack) {
    ZoImage red(IppiSize{3, 2}, 3);
    Fill(red, [](int p, int, int) { return p == 0 ? 1.0f : 0.0f; });
    ZoImage yuv;
    yuv = red.ColorTwist_R(RGBtoYUV);
    ZoImage back;
    back = yuv.ColorTwist_R(YUVtoRGB);
    // Red comes back a little above 1 while green and blue come back a little below 0.
    EXPECT_GT(At(back, 0, 1, 1), 1.0f);
    EXPECT_LT(At(back, 1, 1, 1), 0.0f);
    EXPECT_LT(At(back, 2, 1, 1), 0.0f);
    EXPECT_NEAR(At(back, 0, 1, 1), 1.0f, 2e-5f);
    EXPECT_NEAR(At(back, 1, 1, 1), 0.0f, 2e-5f);
    EXPECT_NEAR(At(back, 2, 1, 1), 0.0f, 2e-5f);

    ZoImage dst;
    // Intensity 1 leaves only the clamped share, so the exact 1, 0, 0 below shows that the clamp
    // works at both ends.
    Settings s{true, 1.0f, 10.0f, 0.0f, 0.001f, 0.5f};
    Enhance(red, dst, s);
    EXPECT_EQ(At(dst, 0, 1, 1), 1.0f);
    EXPECT_EQ(At(dst, 1, 1, 1), 0.0f);
    EXPECT_EQ(At(dst, 2, 1, 1), 0.0f);
}

// RGB of the given luma and chroma through the exact inverse of RGBtoYUV, so
// that the luma the algorithm computes is the given one within rounding.
ZoImage FromLumaAndChroma(const ZoImage& luma, std::uint32_t chromaSeed) {
    double m[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m[r][c] = RGBtoYUV[r][c];
    // The determinant, expanded along the first row and computed in double so the inverse is
    // closer than float rounding.
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    double inv[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            // The cyclic indices give each cofactor with its sign and take it from the transposed
            // position. For r = 0, c = 0 that is (m11·m22 − m12·m21) / det.
            const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
            inv[r][c] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / det;
        }
    ZoImage chroma(luma.Size, 2);
    // Small random chroma, so that two seeds give colours that differ while sharing a luma.
    FillRandom(chroma, chromaSeed, -0.1f, 0.1f);
    ZoImage rgb(luma.Size, 3);
    Fill(rgb, [&](int p, int x, int y) {
        const double yuv[3] = {At(luma, 0, x, y), At(chroma, 0, x, y), At(chroma, 1, x, y)};
        return static_cast<float>(inv[p][0] * yuv[0] + inv[p][1] * yuv[1] + inv[p][2] * yuv[2]);
    });
    return rgb;
}

// Row 0 of RGBtoYUV in double: the same luma weights the algorithm uses.
double LumaOf(const ZoImage& rgb, int x, int y) {
    double v = 0;
    for (int c = 0; c < 3; ++c) v += static_cast<double>(RGBtoYUV[0][c]) * At(rgb, c, x, y);
    return v;
}

// Luma of 0.4 or 0.6 at random: every pixel is well above or below its blur,
// so the mask does not hang on rounding. The outputs' lumas agree up to the
// few 1e-5 by which the two matrices miss being inverses, while the
// enhancement moves them by far more.
TEST(Kestrune, InLuminosityModeTheEnhancedLumaDependsOnTheLumaAlone) {
    const IppiSize size{40, 32};
    ZoImage luma(size, 1);
    FillRandom(luma, 9);
    // Thresholds the random fill at 0.5, so every pixel's luma is either 0.4 or 0.6.
    Fill(luma, [&](int, int x, int y) { return At(luma, 0, x, y) < 0.5f ? 0.4f : 0.6f; });
    ZoImage first = FromLumaAndChroma(luma, 10);
    ZoImage second = FromLumaAndChroma(luma, 11);
    // Guards that the two chroma seeds really give different colours; otherwise the equal lumas
    // below would prove nothing.
    ASSERT_GT(std::abs(At(first, 0, 3, 3) - At(second, 0, 3, 3)), 1e-3f);
    Settings s{true, 1.0f, 10.0f, 75.0f, 2.0f, 0.5f};
    ZoImage firstOut, secondOut;
    Enhance(first, firstOut, s);
    Enhance(second, secondOut, s);
    double moved = 0;
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
            EXPECT_NEAR(LumaOf(firstOut, x, y), LumaOf(secondOut, x, y), 5e-5) << x << ", " << y;
            moved = std::max(moved, std::abs(LumaOf(firstOut, x, y) - At(luma, 0, x, y)));
        }
    // The enhancement must move some luma by more than 0.05, far above the 5e-5 tolerance.
    EXPECT_GT(moved, 0.05);
}

// --- plane counts and destinations the plug-in never passes ------------------------

TEST(Kestrune, LuminosityModeOnFewerThanThreePlanesEnhancesThePlanesAsTheyAre) {
    // One and two planes are too few for the colour matrices, so luminosity mode must fall back to
    // the colour path.
    for (int planes : {1, 2}) {
        ZoImage src(IppiSize{20, 14}, planes);
        FillRandom(src, 4);
        // A separate copy for the second call, because the first call scales src in place.
        ZoImage srcColour = CopyOf(src);
        ZoImage luminosityOut, colourOut;
        Settings s;
        s.sigma = 2.0f;
        s.luminosity = true;
        Enhance(src, luminosityOut, s);
        s.luminosity = false;
        Enhance(srcColour, colourOut, s);
        ASSERT_EQ(luminosityOut.NumPlanes, planes);
        for (int p = 0; p < planes; ++p) EXPECT_EQ(At(luminosityOut, p, 8, 5), At(colourOut, p, 8, 5));
    }
}

TEST(Kestrune, PlanesPastTheThirdPassThroughTheLumaEnhancementUnenhanced) {
    ZoImage src(IppiSize{20, 14}, 4);
    FillRandom(src, 6);
    const ZoImage input = CopyOf(src);
    ZoImage threePlanes(IppiSize{20, 14}, 3);
    // The expected first three planes come from the same input without its fourth plane.
    for (int p = 0; p < 3; ++p) threePlanes.Plane(p) = input.Plane(p);
    ZoImage dst, expected;
    Settings s;
    s.sigma = 2.0f;
    s.luminosity = true;
    Enhance(src, dst, s);
    Enhance(threePlanes, expected, s);
    ASSERT_EQ(dst.NumPlanes, 4);
    for (int y = 0; y < 14; ++y)
        for (int x = 0; x < 20; ++x) {
            for (int p = 0; p < 3; ++p) ASSERT_EQ(At(dst, p, x, y), At(expected, p, x, y));
            const float v = At(input, 3, x, y);
            // Plane 3 skips the enhancement and gets only the default 0.5 blend of itself with
            // itself.
            ASSERT_EQ(At(dst, 3, x, y), v * 0.5f + v * 0.5f);
        }
}

TEST(Kestrune, DestinationOfAnotherShapeIsRefusedAndNothingChanges) {
    ZoImage src = Frame(10, 8, 8);
    const ZoImage input = CopyOf(src);
    // The destinations differ from src in width, in plane count, or by being a one-plane view into
    // another image.
    ZoImage smaller(IppiSize{9, 8}, 3), fewer(IppiSize{10, 8}, 2), parent(IppiSize{10, 8}, 3);
    Fill(smaller, [](int, int, int) { return -1.0f; });
    Fill(fewer, [](int, int, int) { return -1.0f; });
    Fill(parent, [](int, int, int) { return -1.0f; });
    ZoImage view = parent.Plane(0);
    for (bool luminosity : {false, true}) {
        Settings s;
        s.luminosity = luminosity;
        EXPECT_EQ(Enhance(src, smaller, s), 0);
        EXPECT_EQ(Enhance(src, fewer, s), 0);
        EXPECT_EQ(Enhance(src, view, s), 0);
    }
    // The −1 fill is still in place, so nothing was written to any refused destination.
    EXPECT_EQ(At(smaller, 2, 8, 7), -1.0f);
    EXPECT_EQ(At(fewer, 1, 9, 7), -1.0f);
    EXPECT_EQ(At(parent, 0, 9, 7), -1.0f);
    // src is unchanged too, so the refusal happens before src is scaled.
    EXPECT_EQ(At(src, 2, 9, 7), At(input, 2, 9, 7));
}

// --- failure ----------------------------------------------------------------------

// Each allocation in turn fails: NO_MEMORY_ERROR leaves the call, nothing
// leaks (sanitizer build), and src is still unscaled.
TEST_P(BothModes, EveryFailedAllocationLeavesTheSourceUnscaled) {
    Settings s;
    s.luminosity = GetParam();
    s.sigma = 1.0f;
    ZoImage src = Frame(16, 12, 12);
    const ZoImage input = CopyOf(src);
    int total = 0;
    {
        ZoImage scratchSrc = CopyOf(src), scratchDst;
        // A budget large enough never to fail, used only to count the allocations one full call
        // makes.
        AllocationBudget unlimited(1 << 30);
        Enhance(scratchSrc, scratchDst, s);
        total = AllocationBudget::Made();
    }
    // More than six allocations means each step of the call has its own failure point to test.
    ASSERT_GT(total, 6);
    // A budget of `allowed` makes allocation number allowed + 1 fail, so the loop hits every
    // allocation exactly once.
    for (int allowed = 0; allowed < total; ++allowed) {
        ZoImage dst;
        AllocationBudget budget(allowed);
        EXPECT_THROW(Enhance(src, dst, s), NO_MEMORY_ERROR) << allowed;
        for (int p = 0; p < 3; ++p) ASSERT_EQ(At(src, p, 11, 9), At(input, p, 11, 9)) << allowed;
    }
}

}  // namespace
