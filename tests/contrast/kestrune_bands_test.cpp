#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <tuple>

#include "../image/WholePlaneChains.h"
#include "../image/ZoImageTesting.h"
#include "KestruneFilter.h"

namespace {

using namespace zo::test;

struct Settings {
    bool luminosity;
    float intensity;
    float sigma;
    float localLevel;
    float globalContrast;
    float midpoint;
};

// Kestrune as a chain of whole-plane steps, its local step and sigmoid too.
void WholePlaneKestrune(ZoImage& src, ZoImage& dst, const Settings& s) {
    const auto enhanced = [&](const ZoImage& frame) {
        return s.localLevel > 0 ? WholePlaneLocalContrast(frame, s.localLevel, s.sigma, 0.0f) : CopyOf(frame);
    };
    const auto curved = [&](const ZoImage& work, ZoImage& out) {
        if (s.globalContrast > 0.001f) {
            WholePlaneSigmoid(work, out, s.globalContrast, s.midpoint);
        } else {
            out = work;
        }
    };
    if (s.luminosity && src.NumPlanes >= 3) {
        ZoImage yuv(src.Size, src.NumPlanes);
        yuv = src.ColorTwist_R(RGBtoYUV);
        const ZoImage work = enhanced(yuv.Layer1());
        ZoImage luma = yuv.Layer1();
        curved(work, luma);
        dst = yuv.ColorTwist_R(YUVtoRGB);
        for (int i = 3; i < src.NumPlanes; ++i) {
            ZoImage plane = dst.Plane(i);
            plane = src.Plane(i);
        }
    } else {
        curved(enhanced(src), dst);
    }
    dst.Threshold_I(1.0f);
    dst *= s.intensity;
    src *= 1.0f - s.intensity;
    dst += src;
}

struct Shape {
    int width;
    int height;
    int planes;
};

void PrintTo(const Shape& k, std::ostream* os) { *os << k.width << "x" << k.height << "x" << k.planes; }

class BandedKestrune : public ::testing::TestWithParam<std::tuple<Shape, bool>> {};

// The whole frame in bands, against the whole-plane chain, bit for bit: the
// enhanced frame and the scaled source. Values below 0 and above 1 reach the
// clamp on both sides.
TEST_P(BandedKestrune, GivesTheBitsOfTheWholePlaneChain) {
    const auto [k, luminosity] = GetParam();
    for (const Settings& s : {Settings{luminosity, 0.5f, 1.5f, 75.0f, 2.0f, 0.5f},
                              Settings{luminosity, 0.3f, 1.0f, 0.0f, 0.001f, 0.5f}}) {
        ZoImage src(IppiSize{k.width, k.height}, k.planes);
        FillRandom(src, 8, -0.2f, 1.3f);
        ZoImage expectedSrc = CopyOf(src), expected, dst;
        WholePlaneKestrune(expectedSrc, expected, s);
        EXPECT_EQ(Kestrune(src, dst, s.luminosity, s.intensity, s.sigma, s.localLevel, s.globalContrast, s.midpoint),
                  1);
        EXPECT_TRUE(SameRows(dst, expected)) << "local level " << s.localLevel;
        EXPECT_TRUE(SameRows(src, expectedSrc)) << "local level " << s.localLevel;
    }
}

// Widths off the vector width, heights that leave a short last band, one and
// several bands, and planes past the three colour planes.
INSTANTIATE_TEST_SUITE_P(ShapesAndModes, BandedKestrune,
                         ::testing::Combine(::testing::Values(Shape{1, 1, 3}, Shape{1, 3100, 1}, Shape{37, 2100, 3},
                                                              Shape{333, 257, 3}, Shape{1000, 61, 3},
                                                              Shape{17, 900, 5}),
                                            ::testing::Bool()));

}  // namespace
