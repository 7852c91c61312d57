/*
 * Checks ippiColorTwist_32f_P3R, which maps three float planes through a 3x4 matrix into three
 * output planes. PlaneSet gives the call its pointer arrays and the shared row step, and Twisted
 * computes the expected value for each pixel. The tests compare exact bit patterns, check that
 * destination padding is left alone, cover identity and offset-only matrices and in-place use, and
 * check that each refused argument writes nothing.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <vector>

#include "TestPlanes.h"
#include "ZoPrimitives.h"

namespace {

using zo::test::Bits;
using zo::test::TestPlane;

// Three planes sharing one step, as the twist addresses them.
struct PlaneSet {
    // All three planes are built with the same width, height and pad, so planes[0].step() serves
    // as the step for every plane.
    PlaneSet(int width, int height, int pad) : planes{{width, height, pad}, {width, height, pad}, {width, height, pad}} {}
    TestPlane planes[3];
    std::array<const float*, 3> In() const { return {planes[0].data(), planes[1].data(), planes[2].data()}; }
    std::array<float*, 3> Out() { return {planes[0].data(), planes[1].data(), planes[2].data()}; }
    int step() const { return planes[0].step(); }
    IppiSize size() const { return planes[0].size(); }
};

// Each row produces one output plane: columns 0 to 2 weight the three inputs and column 3 is added
// as an offset.
const float kRgbToYuv[3][4] = {{0.299f, 0.587f, 0.114f, 0.0f},
                               {-0.14713f, -0.28886f, 0.436f, 0.25f},
                               {0.615f, -0.51499f, -0.10001f, -3.5f}};

// The documented order: ((m0 a + m1 b) + m2 c) + m3, each step rounded to float.
float Twisted(const float (&m)[3][4], int c, float a, float b, float d) {
    // The sum is split into separate float statements so that the same rounding order the kernel
    // must follow is forced; a fused or reassociated sum could differ in the last bit.
    const float ab = m[c][0] * a + m[c][1] * b;
    const float abd = ab + m[c][2] * d;
    return abd + m[c][3];
}

struct Shape {
    int width;
    int height;
};

void PrintTo(const Shape& s, std::ostream* os) { *os << s.width << "x" << s.height; }

class Twist : public ::testing::TestWithParam<Shape> {};

TEST_P(Twist, EveryPixelFollowsTheFixedOrderAndPaddingIsUntouched) {
    const Shape s = GetParam();
    // Input and output get different pads, so their steps differ and a kernel that used one step
    // for both sides would read or write the wrong rows.
    PlaneSet in(s.width, s.height, 3), out(s.width, s.height, 6);
    // Values lie in [-0.1, 0.87]; for example x=1, y=0, k=2 gives (7+10)%31/31-0.1 = 17/31-0.1.
    for (int k = 0; k < 3; ++k)
        in.planes[k].Fill([k](int x, int y) { return static_cast<float>((x * 7 + y * 13 + k * 5) % 31) / 31.0f - 0.1f; });
    ASSERT_EQ(ippiColorTwist_32f_P3R(in.In().data(), in.step(), out.Out().data(), out.step(), out.size(), kRgbToYuv),
              ippStsNoErr);
    for (int c = 0; c < 3; ++c) {
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x)
                ASSERT_EQ(Bits(out.planes[c].at(x, y)),
                          Bits(Twisted(kRgbToYuv, c, in.planes[0].at(x, y), in.planes[1].at(x, y),
                                       in.planes[2].at(x, y))))
                    << "plane " << c << " at " << x << "," << y;
        EXPECT_TRUE(out.planes[c].PaddingIntact());
    }
}

// Widths 1, 5, 17 and 45 leave a partial group of pixels at the end of a row for most vector
// widths.
INSTANTIATE_TEST_SUITE_P(Shapes, Twist, ::testing::Values(Shape{1, 1}, Shape{5, 2}, Shape{17, 3}, Shape{45, 4}));

TEST(Twist, IdentityCopiesExactlyAndOffsetsAloneGiveConstants) {
    PlaneSet in(11, 2, 2), out(11, 2, 2);
    for (int k = 0; k < 3; ++k) in.planes[k].Fill([k](int x, int y) { return 1.0f / static_cast<float>(x + y + k + 3); });
    // Each output takes 1*a + 0*b + 0*c + 0, which must round to a exactly, so the planes must
    // match bit for bit.
    const float identity[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    ASSERT_EQ(ippiColorTwist_32f_P3R(in.In().data(), in.step(), out.Out().data(), out.step(), out.size(), identity),
              ippStsNoErr);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(out.planes[k].RegionBits(), in.planes[k].RegionBits());

    // Zero weights on finite inputs give zero, so every pixel must equal its row's offset.
    const float offsets[3][4] = {{0, 0, 0, 0.5f}, {0, 0, 0, -2.0f}, {0, 0, 0, 7.25f}};
    ASSERT_EQ(ippiColorTwist_32f_P3R(in.In().data(), in.step(), out.Out().data(), out.step(), out.size(), offsets),
              ippStsNoErr);
    for (int k = 0; k < 3; ++k)
        for (int x = 0; x < 11; ++x) EXPECT_EQ(out.planes[k].at(x, 1), offsets[k][3]);
}

TEST(Twist, DestinationMayBeTheSourcePlanes) {
    PlaneSet p(19, 2, 1);
    for (int k = 0; k < 3; ++k) p.planes[k].Fill([k](int x, int y) { return static_cast<float>(x - y * k); });
    // Rotate the planes: each output reads another plane than the one it overwrites.
    const float rotate[3][4] = {{0, 1, 0, 0}, {0, 0, 1, 0}, {1, 0, 0, 0}};
    const auto before0 = p.planes[0].RegionBits();
    const auto before1 = p.planes[1].RegionBits();
    const auto before2 = p.planes[2].RegionBits();
    ASSERT_EQ(ippiColorTwist_32f_P3R(p.In().data(), p.step(), p.Out().data(), p.step(), p.size(), rotate), ippStsNoErr);
    EXPECT_EQ(p.planes[0].RegionBits(), before1);
    EXPECT_EQ(p.planes[1].RegionBits(), before2);
    EXPECT_EQ(p.planes[2].RegionBits(), before0);
}

TEST(Twist, RefusalsWriteNothing) {
    PlaneSet in(9, 3, 2), out(9, 3, 2);
    // Each value is distinct, so a stray write by any refused call shows up in the bit comparison
    // below.
    for (int k = 0; k < 3; ++k) out.planes[k].Fill([k](int x, int y) { return static_cast<float>(100 * k + 10 * y + x); });
    std::vector<std::uint32_t> before[3];
    for (int k = 0; k < 3; ++k) before[k] = out.planes[k].RegionBits();

    auto src = in.In();
    auto dst = out.Out();
    const IppiSize roi = out.size();
    const int ss = in.step(), ds = out.step();
    EXPECT_EQ(ippiColorTwist_32f_P3R(nullptr, ss, dst.data(), ds, roi, kRgbToYuv), ippStsNullPtrErr);
    EXPECT_EQ(ippiColorTwist_32f_P3R(src.data(), ss, nullptr, ds, roi, kRgbToYuv), ippStsNullPtrErr);
    EXPECT_EQ(ippiColorTwist_32f_P3R(src.data(), ss, dst.data(), ds, roi, nullptr), ippStsNullPtrErr);
    for (int k = 0; k < 3; ++k) {
        auto badSrc = src;
        badSrc[k] = nullptr;
        EXPECT_EQ(ippiColorTwist_32f_P3R(badSrc.data(), ss, dst.data(), ds, roi, kRgbToYuv), ippStsNullPtrErr);
        auto badDst = dst;
        badDst[k] = nullptr;
        EXPECT_EQ(ippiColorTwist_32f_P3R(src.data(), ss, badDst.data(), ds, roi, kRgbToYuv), ippStsNullPtrErr);
    }
    // A zero width and a negative height must both be refused as size errors.
    EXPECT_EQ(ippiColorTwist_32f_P3R(src.data(), ss, dst.data(), ds, {0, 3}, kRgbToYuv), ippStsSizeErr);
    EXPECT_EQ(ippiColorTwist_32f_P3R(src.data(), ss, dst.data(), ds, {9, -1}, kRgbToYuv), ippStsSizeErr);
    // 4*9-4 = 32 bytes is less than the 36 bytes one row of 9 floats needs.
    EXPECT_EQ(ippiColorTwist_32f_P3R(src.data(), 4 * 9 - 4, dst.data(), ds, roi, kRgbToYuv), ippStsStepErr);
    EXPECT_EQ(ippiColorTwist_32f_P3R(src.data(), ss, dst.data(), 4 * 9 - 4, roi, kRgbToYuv), ippStsStepErr);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(out.planes[k].RegionBits(), before[k]);
        EXPECT_TRUE(out.planes[k].PaddingIntact());
    }
}

}  // namespace
